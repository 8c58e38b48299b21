/*
 * Starts the tool under test in one of two ways and watches it end. run_tool forks a child that
 * takes two pipes as its standard output and error, then execs the tool; collect reads both pipes
 * and finish waits for the child, each with a deadline that only a hang reaches. The Terminal
 * fixture opens a pseudo-terminal and forks the test's shell. That shell makes a session on the
 * terminal, places the tool as a job and reports the tool's pid back through a pipe. Each case
 * calls start first; only then can it use read_until, settings and wait_for_exit on the master
 * side, and TearDown closes that master. The rest are probes for the cases: process state and
 * pending signals read from /proc, a polling wait, an ignored SIGPIPE, a read lease and a peer
 * process on a FIFO.
 */
#include "tool_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// The tools a build can test: its own, started directly or under the
// emulator of a cross build, and Pelmora.exe under Wine where it names one.
#ifndef PELMORA_LAUNCHER
#define PELMORA_LAUNCHER ""
#endif
#ifndef PELMORA_WINE_PREFIX
#define PELMORA_WINE_PREFIX ""
#endif

// One tool a build can test: the name PELMORA_TOOL selects it by, the launcher words put before
// it, its executable, and whether it runs under Wine.
struct ToolVariant {
  const char* name;
  const char* launcher;
  const char* exe;
  bool windows;
};

// "build" is always listed; "windows" is listed only when the build defines PELMORA_WINDOWS_EXE.
constexpr ToolVariant kToolVariants[] = {
    {"build", PELMORA_LAUNCHER, PELMORA_EXE, false},
#ifdef PELMORA_WINDOWS_EXE
    {"windows", PELMORA_WINDOWS_LAUNCHER, PELMORA_WINDOWS_EXE, true},
#endif
};

namespace {

// Deadlines that only a hang reaches: an emulated tool on a loaded 2-core
// machine takes a fraction of a second.
constexpr auto kOutputDeadline = std::chrono::seconds(60);
// Also bounds finish, eventually, and the wait in start for the shell's report of the tool's pid.
constexpr auto kEndDeadline = std::chrono::seconds(30);

// expect_output takes a text ending with this as one after which the Windows "pause" prints its
// own prompt.
const std::string kEnding = "terminating...\n";

// Splits on any run of whitespace; an empty launcher gives no words, so the executable itself
// becomes argv[0].
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// A variable that is set but empty counts as unset.
std::string environment_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The command that starts the tool, made before the fork: the child only
// hands it to execve. Its pointers point into its own strings, so it moves
// but is never copied.
struct Command {
  Command() = default;
  Command(Command&&) = default;
  Command(const Command&) = delete;
  std::vector<std::string> words;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// `environment` with `setting` ("NAME=value") in place of the one of that name.
void set(std::vector<std::string>& environment, const std::string& setting) {
  // The name keeps its '=', so "LANG=C" replaces an existing "LANG=..." entry but leaves
  // "LANGUAGE=..." alone.
  const std::string name = setting.substr(0, setting.find('=') + 1);
  for (std::string& existing : environment) {
    if (existing.compare(0, name.size(), name) == 0) {
      existing = setting;
      return;
    }
  }
  environment.push_back(setting);
}

// Builds the words as launcher, executable, arguments, and the environment as the test's own plus
// overrides. Everything is built before the fork, so the child only has to call execve.
Command tool_command(const std::string& exe, std::vector<std::string> args,
                     bool leak_check_at_exit = true) {
  Command command;
  command.words = tool().launcher;
  command.words.push_back(exe.empty() ? tool().exe : exe);
  command.words.insert(command.words.end(), args.begin(), args.end());
  for (char** setting = environ; *setting != nullptr; ++setting) {
    command.environment.emplace_back(*setting);
  }
  // Wine takes the arguments from the Unix side in the locale's encoding, so
  // the locale must be UTF-8 for names beyond ASCII to arrive intact.
  if (tool().windows) {
    set(command.environment, std::string("WINEPREFIX=") + PELMORA_WINE_PREFIX);
    set(command.environment, "WINEDEBUG=-all");
    set(command.environment, "LANG=C.UTF-8");
    set(command.environment, "LC_ALL=C.UTF-8");
  }
  // Appends to any ASAN_OPTIONS the test already had, so that its other options survive;
  // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
  if (!leak_check_at_exit) {
    const std::string found = environment_or("ASAN_OPTIONS", "");
    set(command.environment,
        "ASAN_OPTIONS=" + found + (found.empty() ? "" : ":") + "detect_leaks=0");
  }
  // The pointer arrays are filled only after every string is final: adding a string afterwards
  // could reallocate the vector and leave these pointers dangling.
  for (std::string& word : command.words) command.argv.push_back(word.data());
  command.argv.push_back(nullptr);
  for (std::string& setting : command.environment) command.envp.push_back(setting.data());
  command.envp.push_back(nullptr);
  return command;
}

// A child starts with every signal at its default and none blocked, as from
// a shell; the test runner's own settings must not reach the tool.
void reset_signals() {
  // signal() fails for SIGKILL and SIGSTOP, whose handling cannot change; the loop goes on past
  // them.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // With a core size limit of zero, the cases that end the tool by SIGSEGV, SIGABRT and the like
  // leave no core files behind.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

[[noreturn]] void exec_tool(const Command& command) {
  // execve does no PATH search, so argv[0] must be a path. 127 tells the parent the exec failed,
  // as a shell reports it.
  execve(command.argv[0], command.argv.data(), command.envp.data());
  _exit(127);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs in the forked child before exec. A write past the file size limit would raise SIGXFSZ; with
// that signal ignored, the write fails with EFBIG instead and the tool sees the error. Privileges
// drop in the order groups, gid, uid, because once the uid is no longer root the gid can no longer
// change. 126 marks a failed drop.
void set_up_child(const Options& options, int out, int err) {
  reset_signals();
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (options.input == Input::kClosed) {
    close(STDIN_FILENO);
  } else {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
  }
  if (options.file_size_limit) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.unprivileged && getuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(126);
    }
  }
}

// Reads both pipes until the tool has ended and left nothing more in them:
// a tool that waits for a key where nobody can press one fails the test
// instead of hanging it. Under Wine, processes that the first run starts in
// a prefix keep the pipes open after the tool has ended.
bool collect(pid_t pid, int out, int err, ToolRun& run, int& status) {
  // A failed read and the end of a pipe are treated alike: either one takes that pipe out of the
  // set.
  pollfd fds[] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + kOutputDeadline;
  int open_pipes = 2;
  bool ended = false;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    // The child is reaped only once: `ended` is latched, so waitpid is not called again after a
    // successful reap. was_ended is taken before the poll. If the child had already ended and the
    // next 100 ms bring no output, the loop stops even with a pipe still open, as under Wine.
    const bool was_ended = ended || (ended = waitpid(pid, &status, WNOHANG) == pid);
    if (poll(fds, 2, 100) <= 0) {
      if (was_ended) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe set to -1 is ignored by poll and skipped here.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Reports a hang only when the child neither ended nor closed both pipes. The caller uses the
  // returned flag to choose between the status reaped here and a call to finish.
  if (!ended && open_pipes > 0) {
    ADD_FAILURE() << "hang guard: the tool kept its output open for "
                  << kOutputDeadline.count() << " s; it printed: " << run.out;
  }
  return ended;
}

ToolRun ended_with(int status) {
  ToolRun run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Waits for the process to end, and kills it once the deadline has passed.
ToolRun finish(pid_t pid) {
  // Checks every millisecond for up to kEndDeadline. After that it sends SIGKILL and waits without
  // a limit, so the run reports signal 9 as well as the failure.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "hang guard: the tool did not end by itself within "
                  << kEndDeadline.count() << " s";
  }
  return ended_with(status);
}

}  // namespace

// Chosen once per process. An unknown name only marks a failure and leaves the executable empty,
// unless PELMORA_TOOL_EXE names one.
const Tool& tool() {
  static const Tool chosen = [] {
    const std::string name = environment_or("PELMORA_TOOL", "build");
    Tool t;
    bool known = false;
    for (const ToolVariant& variant : kToolVariants) {
      if (name != variant.name) continue;
      t.launcher = words(variant.launcher);
      t.exe = variant.exe;
      t.windows = variant.windows;
      known = true;
    }
    if (!known) ADD_FAILURE() << "this build has no tool named " << name;
    t.exe = environment_or("PELMORA_TOOL_EXE", t.exe);
    return t;
  }();
  return chosen;
}

ToolRun run_tool(std::vector<std::string> args, const Options& options) {
  const Command command = tool_command(options.exe, std::move(args));
  int out[2], err[2];
  // Both pipes are made before the fork so that the child inherits their write ends.
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    set_up_child(options, out[1], err[1]);
    exec_tool(command);
  }
  // The parent closes its write ends so that end of file arrives once the child side has closed
  // its own; otherwise collect would never see the pipes end.
  close(out[1]);
  close(err[1]);
  ToolRun collected;
  int status = 0;
  const bool ended = collect(pid, out[0], err[0], collected, status);
  close(out[0]);
  close(err[0]);
  // When collect has already reaped the child, its status is used as it is; otherwise finish
  // waits, or kills once the deadline passes.
  ToolRun run = ended ? ended_with(status) : finish(pid);
  run.out = std::move(collected.out);
  run.err = std::move(collected.err);
  return run;
}

// The copy keeps the executable's file name. copy_file with default options fails when the copy
// already exists, and that fails the test. chmod then makes sure the copy can run.
std::string copy_tool_into(const std::string& folder) {
  const std::string copy =
      folder + "/" + std::filesystem::path(tool().exe).filename().string();
  std::error_code error;
  std::filesystem::copy_file(tool().exe, copy, error);
  EXPECT_FALSE(error) << "cannot copy " << tool().exe << ": " << error.message();
  chmod(copy.c_str(), 0755);
  return copy;
}

// The text as a terminal with its usual output settings shows it; "a\nb" becomes "a\r\nb".
std::string with_crlf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Standard error must be empty. The Windows tool's output is compared in CRLF form. After kEnding
// the check only requires some further output, the prompt of "pause", without fixing its words.
void expect_output(const ToolRun& run, const std::string& text) {
  EXPECT_EQ(run.err, "");
  if (!tool().windows) {
    EXPECT_EQ(run.out, text);
    return;
  }
  const std::string shown = with_crlf(text);
  if (!ends_with(text, kEnding)) {
    EXPECT_EQ(run.out, shown);
    return;
  }
  EXPECT_EQ(run.out.substr(0, shown.size()), shown);
  EXPECT_GT(run.out.size(), shown.size()) << "no prompt of \"pause\"";
}

namespace {

// The job of the test's shell: a process group of its own, the terminal's
// foreground or not, on the terminal's standard streams. A session leader
// already leads its own group.
[[noreturn]] void start_job(int terminal, const Placement& placement,
                            const Command& command) {
  // Signals are reset first, so that the mask set below is the one execve hands to the tool.
  // setpgid runs here and again in the shell, so the group exists whichever process runs first.
  reset_signals();
  if (placement.job != Job::kSessionLeader) setpgid(0, 0);
  if (placement.job == Job::kForeground) {
    // Until the group is the foreground one, taking the terminal would stop it.
    signal(SIGTTOU, SIG_IGN);
    // tcsetpgrp from a background group raises SIGTTOU unless that signal is ignored, so it is
    // ignored here for this one call.
    tcsetpgrp(terminal, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  // An ignored disposition survives execve, so the tool in the background can change the terminal
  // without being stopped.
  if (placement.job == Job::kBackgroundIgnoringTtou) signal(SIGTTOU, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : placement.blocked_signals) sigaddset(&blocked, signal_number);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (placement.nonblocking_terminal) {
    // The flag belongs to the open file description, so all three standard streams duplicated from
    // it below share it.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
  }
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(terminal, stream);
  close(terminal);
  // Only standard output moves to the file; input and standard error stay on the terminal.
  if (!placement.output_file.empty()) {
    const int out = open(placement.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    close(out);
  }
  exec_tool(command);
}

// What the tool left in the terminal's input, read as the next program on
// the terminal would find it, and shown there; the settings stay as found.
void show_unread_input(int terminal) {
  // The shell's own group is a background one while the job holds the foreground, so it takes the
  // foreground back with SIGTTOU ignored. With ICANON off and VMIN and VTIME at zero, the read
  // returns at once with whatever is queued, or 0 bytes. The settings are then restored so that
  // expect_same_settings still sees them as found. For example, "ls\n" left unread is shown as
  // "unread: 6c730a".
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(terminal, getpgrp());
  termios found{};
  tcgetattr(terminal, &found);
  termios no_wait = found;
  no_wait.c_lflag &= ~ICANON;
  no_wait.c_cc[VMIN] = 0;
  no_wait.c_cc[VTIME] = 0;
  tcsetattr(terminal, TCSANOW, &no_wait);
  char buffer[256];
  const ssize_t n = read(terminal, buffer, sizeof buffer);
  tcsetattr(terminal, TCSANOW, &found);
  const std::string shown =
      "unread: " + hex(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0))) + "\n";
  if (write(terminal, shown.data(), shown.size()) < 0) _exit(123);
}

// setsid gives the shell a new session. TIOCSCTTY makes the terminal that session's controlling
// terminal, except for the case that wants none. As a session leader the shell reports its own pid
// and execs the tool itself, so the tool has no parent in its session. Exit codes 125 and 124 mark
// a failure to take the terminal and to report.
[[noreturn]] void run_shell(int terminal, int report, const Placement& placement,
                            const Command& command) {
  setsid();
  if (placement.job != Job::kWithoutControllingTerminal &&
      ioctl(terminal, TIOCSCTTY, 0) != 0) {
    _exit(125);
  }
  if (placement.job == Job::kSessionLeader) {
    const pid_t self = getpid();
    const bool sent = write(report, &self, sizeof self) == sizeof self;
    close(report);
    if (!sent) _exit(124);
    start_job(terminal, placement, command);
  }
  const pid_t job = fork();
  if (job == 0) {
    close(report);
    start_job(terminal, placement, command);
  }
  // setpgid and tcsetpgrp are repeated here so that the job's group and foreground are in place
  // before the pid is reported, whichever process runs first.
  setpgid(job, job);
  if (placement.job == Job::kForeground) tcsetpgrp(terminal, job);
  // wait_for_exit waits for the master side to see every slave descriptor closed, so the shell
  // keeps its copy only when it still has to show unread input.
  if (!placement.show_unread_input) close(terminal);
  const ssize_t sent = write(report, &job, sizeof job);
  close(report);
  int status = 0;
  // Retries a wait interrupted by a signal.
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  if (sent != sizeof job) _exit(124);
  if (placement.show_unread_input) show_unread_input(terminal);
  // The job's end is passed on as the shell's exit status, with 128 plus the signal number when a
  // signal ended it: SIGTERM, 15, becomes 143, which wait_for_exit turns back into 15.
  _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

}  // namespace

void Terminal::SetUp() {
  // A build chroot may have no /dev/pts: nothing here can run there.
  int master = -1, terminal = -1;
  // GTEST_SKIP in SetUp skips the case's body as well.
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here: " << std::strerror(errno);
  }
  close(master);
  close(terminal);
}

void Terminal::TearDown() { close_terminal(); }

// Can be called twice: once closed, master_ is -1.
void Terminal::close_terminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void Terminal::start(std::vector<std::string> args, const Placement& placement) {
  screen_.clear();
  const Command command = tool_command("", std::move(args), placement.leak_check_at_exit);
  int terminal = -1;
  // before_ is read before anything has run on the terminal; it is the baseline every
  // expect_same_settings compares against.
  ASSERT_EQ(openpty(&master_, &terminal, nullptr, nullptr, nullptr), 0);
  before_ = settings();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  shell_pid_ = fork();
  ASSERT_GE(shell_pid_, 0);
  if (shell_pid_ == 0) {
    close(master_);
    close(report[0]);
    run_shell(terminal, report[1], placement, command);
  }
  close(terminal);
  close(report[1]);
  pollfd fd = {report[0], POLLIN, 0};
  // The poll timeout is in milliseconds, 30000 here; a shell that dies before reporting leaves the
  // pipe at end of file, so the read fails.
  const bool reported = poll(&fd, 1, static_cast<int>(kEndDeadline.count() * 1000)) > 0 &&
                        read(report[0], &tool_pid_, sizeof tool_pid_) == sizeof tool_pid_;
  close(report[0]);
  ASSERT_TRUE(reported) << "the test's shell did not start the tool";
}

// The deadline restarts with each new byte, so a failure means 60 s with no new output, not 60 s
// in total. A read of 0 bytes or an error, as when the other side is gone, ends the wait with
// false.
bool Terminal::read_until(const std::string& expected) {
  auto deadline = std::chrono::steady_clock::now() + kOutputDeadline;
  while (!ends_with(screen_, expected)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "hang guard: nothing new on the terminal for "
                    << kOutputDeadline.count() << " s";
      return false;
    }
    pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(n));
    deadline = std::chrono::steady_clock::now() + kOutputDeadline;
  }
  return true;
}

// Read through the master: these are the terminal settings the tool on the slave side works with.
termios Terminal::settings() const {
  termios now{};
  EXPECT_EQ(tcgetattr(master_, &now), 0);
  return now;
}

// Reads output until a read on the master returns 0 bytes or an error, which comes once every
// process has closed the slave side. Then it waits for the shell, and turns its 128-plus exit
// codes back into the signal that ended the tool.
ToolRun Terminal::wait_for_exit() {
  const auto deadline = std::chrono::steady_clock::now() + kOutputDeadline;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      screen_.append(buffer, static_cast<std::size_t>(n));
    } else {
      closed = true;  // every process on the terminal has closed it
    }
  }
  if (!closed) {
    ADD_FAILURE() << "hang guard: the tool kept the terminal open for "
                  << kOutputDeadline.count() << " s";
  }
  ToolRun run = finish(shell_pid_);
  if (run.status >= 128) {
    run.signal = run.status - 128;
    run.status = -1;
  }
  return run;
}

// Two lowercase hex digits per byte; the buffer of 3 holds them and snprintf's terminating NUL.
std::string hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// Compares the four flag words and every control character; the line speeds are not compared.
void expect_same_settings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

// Keeps reading as long as new bytes arrive within a second of the last ones, and returns after
// one quiet second.
std::string read_available(int master) {
  std::string shown;
  pollfd fd = {master, POLLIN, 0};
  char buffer[256];
  while (poll(&fd, 1, 1000) > 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  return shown;
}

// Runs the command through the shell; any non-zero status from pclose fails the test.
std::string output_of(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// Tests the condition once before any sleep, then every 10 ms for up to kEndDeadline.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(10000);
  }
  return true;
}

// The command name in /proc/<pid>/stat is in parentheses and may itself hold ')' and spaces, so
// the state is taken two characters past the last ')'. For "42 (a) b) S 1 ..." this gives 'S'. A
// process that is gone gives '?'.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= line.size()
             ? '?'
             : line[end_of_name + 2];
}

// SigPnd holds signals pending for the thread, ShdPnd those pending for the whole process, both as
// hex masks. Signal n is bit n-1: SIGTERM, 15, is mask 0x4000. stoull skips the blanks after the
// seven-character label. An unreadable file gives false.
bool signal_pending(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ull << (signal_number - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
  }
  return false;
}

// Keeps the previous disposition and puts it back in the destructor. Meanwhile a write to a pipe
// without a reader fails with EPIPE instead of ending the test process.
SigpipeIgnored::SigpipeIgnored() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_);
}

SigpipeIgnored::~SigpipeIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }

namespace {

// The leased file, for the handler of SIGIO that gives its lease up.
int leased_file = -1;
// When another process opens the leased file for writing, the kernel sends SIGIO to the lease
// holder and holds that open back; releasing the lease here lets the open go on.
void give_up_lease(int) { fcntl(leased_file, F_SETLEASE, F_UNLCK); }

}  // namespace

// The handler is installed before the lease is taken, so a break that comes at once already finds
// it. A failed open or lease is kept as a refusal with errno's text.
ReadLease::ReadLease(const std::string& path) {
  leased_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct sigaction lease_broken = {};
  lease_broken.sa_handler = give_up_lease;
  sigemptyset(&lease_broken.sa_mask);
  sigaction(SIGIO, &lease_broken, &previous_);
  if (leased_file < 0 || fcntl(leased_file, F_SETLEASE, F_RDLCK) != 0) {
    refusal_ = std::string("no lease on ") + path + ": " + std::strerror(errno);
  }
}

// The handler is restored before the file is closed; leased_file is reset so that a later lease
// starts clean.
ReadLease::~ReadLease() {
  sigaction(SIGIO, &previous_, nullptr);
  if (leased_file >= 0) close(leased_file);
  leased_file = -1;
}

const std::string kFifoData = "bytes on their way through the FIFO";

// Reads until end of file or an error, whichever comes first.
std::string read_to_end(int fd) {
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Every open of the FIFO is an event on this watch once it has succeeded,
// whoever made it; an open that only names the FIFO (O_PATH) is none.
FifoPeer::FifoPeer(const std::string& fifo, int mode) : fifo_(fifo) {
  // The watch is in place before the fork, so the child's open cannot succeed unseen. The child's
  // open blocks until the other end is opened. A writer sends kFifoData and exits 0, or 3 on a
  // short write; a reader exits 0 only when it reads exactly kFifoData, else 4; 2 means its open
  // failed.
  opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(opens_, 0) << "inotify: " << std::strerror(errno);
  EXPECT_GE(inotify_add_watch(opens_, fifo.c_str(), IN_OPEN), 0)
      << "inotify on " << fifo << ": " << std::strerror(errno);
  pid_ = fork();
  if (pid_ != 0) return;
  const int fd = open(fifo.c_str(), mode);
  if (fd < 0) _exit(2);
  if (mode == O_WRONLY) {
    const bool sent = write(fd, kFifoData.data(), kFifoData.size()) ==
                      static_cast<ssize_t>(kFifoData.size());
    _exit(sent ? 0 : 3);
  }
  _exit(read_to_end(fd) == kFifoData ? 0 : 4);
}

FifoPeer::~FifoPeer() {
  // A child still running is killed and reaped, so no case leaves it behind.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (opens_ >= 0) close(opens_);
}

// Neither read waits: the inotify descriptor is non-blocking, and waitpid uses WNOHANG. Any event
// means an open of the FIFO succeeded. Both flags stay set once seen, so a later call still
// reports the peer as unblocked.
bool FifoPeer::still_blocked() {
  alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
  if (read(opens_, events, sizeof events) > 0) opened_ = true;
  if (pid_ > 0 && !ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !opened_ && !ended_;
}

std::string FifoPeer::receive() {
  // A non-blocking open for reading succeeds even with no writer. The flag is then cleared so that
  // the reads wait for data until the writers close.
  const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0) << "cannot open " << fifo_ << " for reading";
  if (reader < 0) return "";
  fcntl(reader, F_SETFL, 0);
  const std::string got = read_to_end(reader);
  close(reader);
  return got;
}

bool FifoPeer::send() {
  // A non-blocking open for writing fails at once, with ENXIO, when no process has the FIFO open
  // for reading.
  const int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer < 0) return false;  // the reader is gone
  SigpipeIgnored sigpipe_ignored;
  const bool sent = write(writer, kFifoData.data(), kFifoData.size()) ==
                    static_cast<ssize_t>(kFifoData.size());
  close(writer);
  return sent;
}

int FifoPeer::exit_status() {
  // Waits without a limit if the child has not been reaped yet. It reports the status in the
  // shell's form, 128 plus the signal for a child a signal ended.
  if (pid_ > 0 && !ended_ && waitpid(pid_, &status_, 0) == pid_) ended_ = true;
  if (!ended_) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}
