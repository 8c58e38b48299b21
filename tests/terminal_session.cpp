// The Terminal fixture: a pseudo-terminal whose other end the test holds,
// the tool started on it by a small shell in the session place a case asks
// for, the keys typed at it and what it printed read back, and the
// terminal's settings compared before and after.
#include "terminal_session.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "test_support.h"
#include "waits.h"

namespace {

// Each byte becomes two lowercase hexadecimal digits, zero-padded, so a byte 0x0a gives "0a";
// `digits` holds three chars because snprintf also writes the terminating NUL.
std::string hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

}  // namespace

std::string unread_line(const std::string& bytes) { return "unread: " + hex(bytes) + "\n"; }

namespace {

// The job of the test's shell: a process group of its own, the terminal's
// foreground or not, on the terminal's standard streams. A session leader
// already leads its own group.
[[noreturn]] void start_job(int terminal, const Placement& placement,
                            const Command& command) {
  reset_signals();
  if (placement.job != Job::kSessionLeader) setpgid(0, 0);
  if (placement.job == Job::kForeground) {
    // Until the group is the foreground one, taking the terminal would stop it.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, getpgrp());
    // Back to the default once the terminal is taken, so the tool inherits SIGTTOU ignored only
    // under kBackgroundIgnoringTtou.
    signal(SIGTTOU, SIG_DFL);
  }
  if (placement.job == Job::kBackgroundIgnoringTtou) signal(SIGTTOU, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : placement.blocked_signals) sigaddset(&blocked, signal_number);
  // SIG_SETMASK replaces the whole mask, so only the listed signals stay blocked, and the mask is
  // kept across exec.
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (placement.nonblocking_terminal) {
    // The flag is on the open file description, which the three standard streams share after the
    // dup2 calls below.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
  }
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(terminal, stream);
  // The original descriptor is closed so the tool holds the terminal only through its standard
  // streams.
  close(terminal);
  // Opened after the dup2 calls, so only standard output leaves the terminal; input and errors
  // stay on it.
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
  // The shell may be in a background group; with SIGTTOU ignored, taking the foreground cannot
  // stop it.
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(terminal, getpgrp());
  termios found{};
  tcgetattr(terminal, &found);
  termios no_wait = found;
  no_wait.c_lflag &= ~ICANON;
  // With VMIN and VTIME both 0 outside canonical mode, read returns at once with what is queued,
  // or 0 when nothing is.
  no_wait.c_cc[VMIN] = 0;
  no_wait.c_cc[VTIME] = 0;
  tcsetattr(terminal, TCSANOW, &no_wait);
  char buffer[256];
  const ssize_t n = read(terminal, buffer, sizeof buffer);
  // The found settings go back before anything is written, so the test's before-and-after
  // comparison is not disturbed by this probe.
  tcsetattr(terminal, TCSANOW, &found);
  const std::string shown =
      unread_line(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
  if (write(terminal, shown.data(), shown.size()) < 0) _exit(123);
}

// Exits 125 when the terminal cannot become the controlling one and 124 when the tool's pid cannot
// be reported. For kSessionLeader the shell reports its own pid and becomes the job itself,
// without a fork.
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
  // The child also calls setpgid(0, 0); setting the group from both sides makes it exist whichever
  // process runs first.
  setpgid(job, job);
  if (placement.job == Job::kForeground) tcsetpgrp(terminal, job);
  // Without this copy closed, the terminal would not end when the tool closes it, and
  // wait_for_exit would wait for the shell instead.
  if (!placement.show_unread_input) close(terminal);
  const ssize_t sent = write(report, &job, sizeof job);
  close(report);
  int status = 0;
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked only after the job is reaped, so a failed report never leaves the tool unwaited.
  if (sent != sizeof job) _exit(124);
  if (placement.show_unread_input) show_unread_input(terminal);
  // A signal N becomes 128 + N, so SIGTERM (15) gives 143; wait_for_exit turns it back.
  _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

}  // namespace

void Terminal::SetUp() {
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here: " << std::strerror(errno);
  }
  close(master);
  close(terminal);
}

void Terminal::TearDown() { close_terminal(); }

void Terminal::close_terminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void Terminal::start(std::vector<std::string> args, const Placement& placement) {
  screen_.clear();
  const Command command = tool_command(placement.exe, std::move(args), placement.leak_check_at_exit);
  int terminal = -1;
  ASSERT_EQ(openpty(&master_, &terminal, nullptr, nullptr, nullptr), 0);
  // Taken before the fork, so the tool cannot yet have changed these settings.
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
  // The parent closes its copy of the report pipe's write end, so the read below sees end of file
  // if the shell dies before reporting.
  close(terminal);
  close(report[1]);
  std::string reported;
  Deadline deadline(kEndAllowance);
  read_streams({{report[0], &reported}}, [&] { return reported.size() >= sizeof tool_pid_; },
               deadline);
  close(report[0]);
  ASSERT_EQ(reported.size(), sizeof tool_pid_) << "the test's shell did not start the tool";
  std::memcpy(&tool_pid_, reported.data(), sizeof tool_pid_);
}

bool Terminal::read_until(const std::string& expected) {
  Deadline deadline(kOutputAllowance, Deadline::Kind::kQuiet);
  const Reading reading = read_streams(
      {{master_, &screen_}}, [&] { return ends_with(screen_, expected); }, deadline);
  if (reading == Reading::kTimedOut) {
    ADD_FAILURE() << "hang guard: nothing new on the terminal for " << deadline.seconds()
                  << " s";
  }
  // Checked again because the reading can also end with the terminal closed or the deadline
  // passed, without a match.
  return ends_with(screen_, expected);
}

bool Terminal::type(const std::string& keys) {
  return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

termios Terminal::settings() const {
  termios now{};
  EXPECT_EQ(tcgetattr(master_, &now), 0);
  return now;
}

ToolRun Terminal::wait_for_exit() {
  // The end of the terminal: every process on it has closed it.
  Deadline deadline(kOutputAllowance);
  // The `never` condition reads until end of input on the master, which comes once every holder of
  // the terminal end has closed it.
  if (read_streams({{master_, &screen_}}, never, deadline) == Reading::kTimedOut) {
    ADD_FAILURE() << "hang guard: the tool kept the terminal open for " << deadline.seconds()
                  << " s";
  }
  ToolRun run = ended_with(Child(shell_pid_, "the tool's shell").wait());
  // 143 becomes signal 15 with status -1.
  if (run.status >= 128) {
    run.signal = run.status - 128;
    run.status = -1;
  }
  return run;
}

void expect_same_settings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

SecondTerminal::SecondTerminal() {
  if (openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open a second pseudo-terminal: " << std::strerror(errno);
    // Both reset so is_open is false and the destructor closes nothing.
    master_ = terminal_ = -1;
    return;
  }
  path_ = ptsname(master_);
}

SecondTerminal::~SecondTerminal() {
  if (terminal_ >= 0) close(terminal_);
  if (master_ >= 0) close(master_);
}

std::string SecondTerminal::shown() {
  std::string text;
  if (!is_open()) return text;
  // The test's own terminal end is closed first, or the master would never see the end.
  if (terminal_ >= 0) close(terminal_);
  terminal_ = -1;
  Deadline deadline(kOutputAllowance);
  if (read_streams({{master_, &text}}, never, deadline) == Reading::kTimedOut) {
    ADD_FAILURE() << "hang guard: the second terminal was kept open for " << deadline.seconds()
                  << " s";
  }
  return text;
}
