// End-to-end tests: the built tool, run as a user runs it, on images in a
// temporary folder.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kTitle =
    "Tavek-Pelmora v1.0 by the Tavek-Pelmora developers"
    "          SRAM checksum repair" +
    std::string(80, '-');
const std::string kUsage =
    "incorrect number of arguments\n"
    "to use this tool, type\n\n"
    "\tPelmora.exe <sram-file>\n\n";
const std::string kEnding = "terminating...\n";
const std::string kPrompt = "Press any key to continue . . . ";

struct ToolRun {
  int status = -1;  // exit status, or -1 when the tool did not exit
  int signal = 0;   // the signal that ended it, if any
  std::string out;
  std::string err;
};

enum class Input { kNull, kClosed };

struct Options {
  Input input = Input::kNull;
  // Largest file size the tool may write, with SIGXFSZ ignored so that a
  // write past it fails instead of killing the tool.
  std::optional<rlim_t> file_size_limit;
  // Runs the tool as the user "nobody" when the tests run as root, who may
  // open any file for writing.
  bool unprivileged = false;
};

constexpr uid_t kNobody = 65534;

// The executable under test: the native tool, or, when the environment
// names it, the Windows one under Wine, in the prefix of this test run.
#ifndef PELMORA_WINE64
#define PELMORA_WINE64 ""
#define PELMORA_OBJDUMP ""
#define PELMORA_WINE_PREFIX ""
#endif

struct Tool {
  std::string exe = PELMORA_EXE;
  bool windows = false;
};

const Tool& tool() {
  static const Tool chosen = [] {
    Tool t;
    const char* exe = std::getenv("PELMORA_WINDOWS_EXE");
    if (exe != nullptr && *exe != '\0') {
      t.exe = exe;
      t.windows = true;
    }
    return t;
  }();
  return chosen;
}

// Wine takes the arguments from the Unix side in the locale's encoding, so
// the locale must be UTF-8 for names beyond ASCII to arrive intact.
void set_wine_environment() {
  setenv("WINEPREFIX", PELMORA_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
}

#define NATIVE_ONLY(why) \
  if (tool().windows) GTEST_SKIP() << why

[[noreturn]] void exec_tool(std::vector<std::string> args) {
  std::vector<std::string> command;
  if (tool().windows) {
    set_wine_environment();
    command.push_back(PELMORA_WINE64);
  }
  command.push_back(tool().exe);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string with_crlf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// The tool's text as the platform under test prints it, and nothing on
// standard error. Windows turns each line break into CR LF, and after
// "terminating..." the command interpreter's "pause" shows a prompt of its
// own.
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

void set_up_child(const Options& options, int out, int err) {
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

// Reads both pipes until the tool closes them, for at most ten seconds: a
// tool that waits for a key where nobody can press one fails the test
// instead of hanging it.
void collect(int out, int err, ToolRun& run) {
  pollfd fds[] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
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
}

// Waits up to five seconds for the tool to end, then kills it.
ToolRun finish(pid_t pid) {
  ToolRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the tool did not end by itself";
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

ToolRun run_tool(std::vector<std::string> args, const Options& options = {}) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    set_up_child(options, out[1], err[1]);
    exec_tool(std::move(args));
  }
  close(out[1]);
  close(err[1]);
  ToolRun collected;
  collect(out[0], err[0], collected);
  close(out[0]);
  close(err[0]);
  ToolRun run = finish(pid);
  run.out = std::move(collected.out);
  run.err = std::move(collected.err);
  return run;
}

std::string report_line_pair(int slot, const char* first, const char* second) {
  return std::to_string(slot) + ". " + first + "\n   " + second + "\n\n";
}

// The report for slots whose checksums are 0x1234, 0x0512 and 0x1205, then
// 0x1200, 0x6502 and 0x6106: each byte in file order, zeros dropped per word
// on the first line and per byte on the second.
struct ReportCase {
  std::array<std::uint16_t, 3> checksums;
  std::string report;
};

const ReportCase kReportCases[] = {
    {{0x1234, 0x0512, 0x1205},
     "\nChecksums:\n" + report_line_pair(1, "3412", "3412") +
         report_line_pair(2, "1205", "125") + report_line_pair(3, "512", "512")},
    {{0x1200, 0x6502, 0x6106},
     "\nChecksums:\n" + report_line_pair(1, "12", "012") +
         report_line_pair(2, "265", "265") + report_line_pair(3, "661", "661")},
    {{0x0000, 0x00FF, 0xFF00},
     "\nChecksums:\n" + report_line_pair(1, "0", "00") +
         report_line_pair(2, "ff00", "ff0") + report_line_pair(3, "ff", "0ff")},
};

TEST(Repair, PrintsAndStoresChecksums) {
  for (const ReportCase& c : kReportCases) {
    TempDir dir;
    const std::string path = dir.file("image.sram");
    const Bytes before = image_with_checksums(kTestImageMinSize, c.checksums, 21);
    write_file(path, before);

    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 0);
    expect_output(run, kTitle + c.report);
    EXPECT_EQ(read_file(path), repaired(before));
  }
}

TEST(Repair, OnlyChecksumBytesChangeWhateverTheSize) {
  const std::size_t sizes[] = {kTestImageMinSize, kTestImageMinSize + 1, 8192,
                               1 << 20};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string path = dir.file("image.sram");
    const Bytes before = random_bytes(size, static_cast<unsigned>(size));
    write_file(path, before);

    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 0);
    const Bytes after = read_file(path);
    const Bytes expected = repaired(before);
    ASSERT_EQ(after.size(), expected.size());
    // Offsets rather than whole images, which would fill the log.
    std::vector<std::size_t> wrong;
    for (std::size_t i = 0; i < size; ++i) {
      if (after[i] != expected[i]) wrong.push_back(i);
    }
    EXPECT_EQ(wrong, std::vector<std::size_t>{});
  }
}

TEST(Repair, SecondRunPrintsTheSameAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  write_file(path, random_bytes(10000, 33));

  const ToolRun first = run_tool({path});
  const Bytes once = read_file(path);
  const ToolRun second = run_tool({path});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(read_file(path), once);
}

TEST(Repair, SparseImagesOverFourGibibytes) {
  // 4 GiB + 100 bytes is 100 bytes in 32 bits: it must not read as short.
  const off_t sizes[] = {(4ll << 30) + 100, 5ll << 30};
  for (off_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string path = dir.file("large.sram");
    const Bytes head = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 8);
    write_file(path, head);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
    close(fd);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 0);
    expect_output(run, kTitle + kReportCases[0].report);

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, size);
    // Nothing past the three slots was written: the hole is still a hole.
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    const int check = open(path.c_str(), O_RDONLY);
    unsigned char tail[3] = {};
    unsigned char head_after[kTestImageMinSize];
    EXPECT_EQ(pread(check, tail, 3, size - 3), 3);
    EXPECT_EQ(pread(check, head_after, sizeof head_after, 0),
              static_cast<ssize_t>(sizeof head_after));
    close(check);
    EXPECT_EQ(std::memcmp(tail, "end", 3), 0);
    EXPECT_EQ(Bytes(head_after, head_after + sizeof head_after), repaired(head));
  }
}

TEST(Failure, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = random_bytes(kTestImageMinSize, 1);
  write_file(path, before);
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {path, path}, {path, path, path}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args.size());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + kUsage + kEnding);
  }
  EXPECT_EQ(read_file(path), before);
}

TEST(Failure, PathThatCannotBeOpenedAsAnImage) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {dir.file("missing.sram"), "", dir.path(), fifo,
                               "/dev/null", "/dev/zero"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "couldn't open file " + path + "\n\n" + kEnding);
  }
  struct stat missing;
  EXPECT_NE(stat(dir.file("missing.sram").c_str(), &missing), 0)
      << "the tool created the image";
}

TEST(Failure, ImageTooShortForThreeSlotsIsLeftAlone) {
  const std::size_t sizes[] = {0, 1, 2048, 4104, kTestImageMinSize - 1};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string path = dir.file("short.sram");
    const Bytes before = random_bytes(size, 2);
    write_file(path, before);

    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "file " + path + " is too short: " +
                           std::to_string(size) + " bytes, three slots need 6144\n\n" +
                           kEnding);
    EXPECT_EQ(read_file(path), before);
  }
}

TEST(Failure, WriteRefusedBySystemIsReported) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 5);
  write_file(path, before);
  Options no_writes;
  no_writes.file_size_limit = 0;

  const ToolRun run = run_tool({path}, no_writes);
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + kReportCases[0].report + "couldn't write file " +
                         path + "\n\n" + kEnding);
  EXPECT_EQ(read_file(path), before);
}

TEST(Failure, NoWaitWhenInputIsNotATerminal) {
  for (Input input : {Input::kNull, Input::kClosed}) {
    Options options;
    options.input = input;
    const ToolRun run = run_tool({}, options);
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + kUsage + kEnding);
  }
}

// A folder that the user "nobody" may enter, for the tests that drop root.
void open_to_everyone(const TempDir& dir) { chmod(dir.path().c_str(), 0755); }

TEST(Fault, ImageTheUserMayNotWriteOrReach) {
  NATIVE_ONLY("Wine refuses a prefix that another user owns");
  TempDir dir;
  open_to_everyone(dir);
  const std::string read_only = dir.file("read-only.sram");
  const std::string locked_dir = dir.file("locked");
  const std::string locked = locked_dir + "/image.sram";
  const Bytes before = random_bytes(kTestImageMinSize, 12);
  write_file(read_only, before);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  ASSERT_EQ(mkdir(locked_dir.c_str(), 0777), 0);
  write_file(locked, before);
  ASSERT_EQ(chmod(locked.c_str(), 0666), 0);
  ASSERT_EQ(chmod(locked_dir.c_str(), 0666), 0);  // no search permission

  Options unprivileged;
  unprivileged.unprivileged = true;
  for (const std::string& path : {read_only, locked}) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool({path}, unprivileged);
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "couldn't open file " + path + "\n\n" + kEnding);
  }
  chmod(locked_dir.c_str(), 0755);
  EXPECT_EQ(read_file(read_only), before);
  EXPECT_EQ(read_file(locked), before);
}

TEST(Fault, PathLongerThanTheSystemTakes) {
  TempDir dir;
  const std::string path = dir.path() + "/" + std::string(5000, 'a') + ".sram";
  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + "couldn't open file " + path + "\n\n" + kEnding);
}

// Names are printed as they were given: a conversion in a name stays text,
// and names beyond ASCII show as the UTF-8 they were typed in.
std::vector<std::string> unusual_names() {
  std::vector<std::string> names = {"100%s%n%x.sram", "with  blanks .sram",
                                    "-starts-with-a-dash.sram", "caf\u00e9 \u00e0 la cr\u00e8me.sram",
                                    "\u65e5\u672c\u8a9e\u306e\u30a4\u30e1\u30fc\u30b8.sram"};
  // Windows allows neither in a file name; POSIX passes the bytes through.
  if (!tool().windows) {
    names.push_back("line\nbreak.sram");
    names.push_back("not-utf8-\xff\xfe\x80.sram");
  }
  return names;
}

TEST(Fault, UnusualNamesAreRepaired) {
  for (const std::string& name : unusual_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.file(name);
    const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 13);
    write_file(path, before);
    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 0);
    expect_output(run, kTitle + kReportCases[0].report);
    EXPECT_EQ(read_file(path), repaired(before));
  }
}

TEST(Fault, UnusualNamesAppearVerbatimInMessages) {
  for (const std::string& name : unusual_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string missing = dir.file(name);
    expect_output(run_tool({missing}), kTitle + "couldn't open file " + missing + "\n\n" + kEnding);
    const std::string short_image = dir.file("short-" + name);
    write_file(short_image, Bytes(10, 0));
    expect_output(run_tool({short_image}), kTitle + "file " + short_image + " is too short: 10 bytes, three slots need 6144\n\n" +
                  kEnding);
  }
}

#define WINDOWS_ONLY(why) \
  if (!tool().windows) GTEST_SKIP() << why

// On Windows the C runtime, not a shell, expands wildcards, before the
// arguments are counted.
TEST(Windows, WildcardPatternsAreExpandedBeforeCounting) {
  WINDOWS_ONLY("on POSIX systems the shell expands wildcards");
  TempDir dir;
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 14);
  write_file(dir.file("one.sram"), before);
  write_file(dir.file("two.img"), before);
  write_file(dir.file("three.img"), before);

  const ToolRun one = run_tool({dir.path() + "/*.sram"});
  EXPECT_EQ(one.status, 0);
  expect_output(one, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(dir.file("one.sram")), repaired(before));

  const ToolRun two = run_tool({dir.path() + "/*.img"});
  EXPECT_EQ(two.status, 1);
  expect_output(two, kTitle + kUsage + kEnding);
  EXPECT_EQ(read_file(dir.file("two.img")), before);
  EXPECT_EQ(read_file(dir.file("three.img")), before);

  const std::string none = dir.path() + "/*.none";
  const ToolRun no_match = run_tool({none});
  EXPECT_EQ(no_match.status, 1);
  expect_output(no_match, kTitle + "couldn't open file " + none + "\n\n" + kEnding);
}

TEST(Windows, StandardOutputEndsLinesWithCrLf) {
  WINDOWS_ONLY("POSIX text streams end lines with LF alone");
  const ToolRun run = run_tool({});
  EXPECT_NE(run.out.find("incorrect number of arguments\r\nto use this tool, type\r\n\r\n"),
            std::string::npos);
  for (std::size_t i = run.out.find('\n'); i != std::string::npos;
       i = run.out.find('\n', i + 1)) {
    EXPECT_EQ(run.out[i - 1], '\r') << "bare LF at " << i;
  }
}

// The executable runs on a bare Windows: it imports only from DLLs that
// Windows itself has, so no compiler runtime has to travel with it.
TEST(Windows, ImportsOnlyFromSystemDlls) {
  WINDOWS_ONLY("a check of the Windows executable");
  const std::string command = std::string(PELMORA_OBJDUMP) + " -p '" + tool().exe + "'";
  std::FILE* listing = popen(command.c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> dlls;
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    const char* name = std::strstr(line, "DLL Name: ");
    if (name != nullptr) dlls.emplace_back(name + 10, std::strcspn(name + 10, "\r\n"));
  }
  EXPECT_EQ(pclose(listing), 0);
  ASSERT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) {
    std::string lower;
    for (char c : dll) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower == "kernel32.dll" || lower == "msvcrt.dll") << dll;
  }
}

// The tool on a pseudo-terminal, as a console user meets it.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    NATIVE_ONLY("on Windows the command interpreter's \"pause\" does the waiting");
  }
  // Starts the tool on a new terminal, keeping the terminal's settings from
  // before the tool could change them in `before_`.
  void start(std::vector<std::string> args) {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    before_ = settings();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(126);
      exec_tool(std::move(args));
    }
    close(slave);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }

  // Reads what the tool shows until `expected` ends it, or the tool stops.
  bool read_until(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen_.size() >= expected.size() &&
          screen_.compare(screen_.size() - expected.size(), expected.size(),
                          expected) == 0) {
        return true;
      }
      pollfd fd = {master_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }
  termios settings() const {
    termios now{};
    EXPECT_EQ(tcgetattr(master_, &now), 0);
    return now;
  }
  ToolRun wait_for_exit() {
    char buffer[256];
    pollfd fd = {master_, POLLIN, 0};
    ssize_t n = 0;
    while (poll(&fd, 1, 2000) > 0 && (n = read(master_, buffer, sizeof buffer)) > 0) {
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return finish(pid_);
  }

  pid_t pid_ = -1;
  int master_ = -1;
  termios before_{};
  std::string screen_;
};


void expect_same_settings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

TEST_F(Terminal, FailureWaitsForOneKeyWithoutEcho) {
  for (const char* key : {"k", "\n", "\x03" /* Ctrl-C */, "\x1a" /* Ctrl-Z */}) {
    SCOPED_TRACE(static_cast<int>(key[0]));
    screen_.clear();
    start({});
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    EXPECT_EQ(screen_, with_crlf(kTitle + kUsage + kEnding) + kPrompt);
    const termios waiting = settings();
    EXPECT_EQ(waiting.c_lflag & (ECHO | ICANON), 0u);

    ASSERT_EQ(write(master_, key, 1), 1);
    ASSERT_TRUE(read_until(kPrompt + "\r\n")) << screen_;
    const termios after = settings();
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.status, 1);
    expect_same_settings(after, before_);
    close(master_);
    master_ = -1;
  }
}

TEST_F(Terminal, OpenFailureWaitsToo) {
  start({"/nonexistent/image.sram"});
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  EXPECT_EQ(screen_, with_crlf(kTitle +
                                 "couldn't open file /nonexistent/image.sram\n\n" +
                                 kEnding) +
                         kPrompt);
  ASSERT_EQ(write(master_, " ", 1), 1);
  EXPECT_EQ(wait_for_exit().status, 1);
}

TEST_F(Terminal, SignalDuringWaitRestoresTerminal) {
  start({});
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  kill(pid_, SIGTERM);
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.signal, SIGTERM);
  expect_same_settings(settings(), before_);
}

TEST_F(Terminal, RepairEndsWithoutWaiting) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 4);
  write_file(path, before);
  start({path});
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(screen_, with_crlf(kTitle + kReportCases[0].report));
  EXPECT_EQ(read_file(path), repaired(before));
}

}  // namespace
