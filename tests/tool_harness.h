// Starts the built tool as its users do: on pipes or on a pseudo-terminal,
// natively, under Wine or under an emulator, and collects what it printed
// and how it ended. Every wait here has a deadline that only a hang reaches,
// even under an emulator on a loaded machine, and says so when it is hit.
#ifndef TESTS_TOOL_HARNESS_H
#define TESTS_TOOL_HARNESS_H

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// The executable under test and the command that starts it (the words of
// `launcher`, then `exe`): the tool as built, directly or under the emulator
// of a cross build, or Pelmora.exe under Wine. PELMORA_TOOL in the
// environment names which ("build", the default, or "windows");
// PELMORA_TOOL_EXE puts another copy of that executable in its place.
struct Tool {
  std::vector<std::string> launcher;
  std::string exe;
  bool windows = false;
};

const Tool& tool();

#define NATIVE_ONLY(why) \
  if (tool().windows) GTEST_SKIP() << why
#define WINDOWS_ONLY(why) \
  if (!tool().windows) GTEST_SKIP() << why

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
  // Another copy of the executable under test, started the same way.
  std::string exe;
};

constexpr uid_t kNobody = 65534;

// Runs the tool with `args` on pipes and returns what it printed on each.
ToolRun run_tool(std::vector<std::string> args, const Options& options = {});

// Copies the executable under test into `folder`, which the user "nobody"
// can enter wherever the checkout lies, and returns the copy's path.
std::string copy_tool_into(const std::string& folder);

// `text` with each line break as CR LF, as Windows prints it.
std::string with_crlf(const std::string& text);

// The tool's text as the platform under test prints it, and nothing on
// standard error. After "terminating..." the Windows command interpreter's
// "pause" shows a prompt of its own.
void expect_output(const ToolRun& run, const std::string& text);

// Where the tool runs on a pseudo-terminal, as a shell would start it.
enum class Job {
  kForeground,               // the terminal's foreground job
  kBackground,               // a background job ("Pelmora ... &")
  kBackgroundIgnoringTtou,   // the same, with SIGTTOU ignored
  kWithoutControllingTerminal,  // the terminal on its standard streams only
  kSessionLeader,  // the terminal's own session leader, as under `script`
};

struct Placement {
  Job job = Job::kForeground;
  // Standard output goes to this file (or another terminal) instead.
  std::string output_file;
  // The terminal's open file description left non-blocking, as an earlier
  // program can leave it.
  bool nonblocking_terminal = false;
  // Signals the tool inherits blocked.
  std::vector<int> blocked_signals;
  // Once the tool has ended, the shell shows what it left unread on the
  // terminal: "unread: " and the bytes in hexadecimal, on a line of its own.
  bool show_unread_input = false;
};

// The tool on a new pseudo-terminal, started by a small shell of the test's
// own: a session leader that owns the terminal, puts the tool in a process
// group of its own and reports how it ended, 128 + N for signal N.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the tool; `before_` keeps the terminal's settings from before it
  // could change them, `tool_pid_` the tool's own process.
  void start(std::vector<std::string> args, const Placement& placement = {});
  // Reads what the tool shows until `expected` ends it; fails the test when
  // the tool closes the terminal or shows nothing new for a long time.
  bool read_until(const std::string& expected);
  termios settings() const;
  // Reads the terminal until the tool and its shell have closed it, then
  // returns how the tool ended.
  ToolRun wait_for_exit();
  void close_terminal();

  pid_t shell_pid_ = -1;
  pid_t tool_pid_ = -1;
  int master_ = -1;
  termios before_{};
  std::string screen_;
};

void expect_same_settings(const termios& a, const termios& b);

// `bytes` in lowercase hexadecimal, two digits a byte: "ls\n" is "6c730a".
std::string hex(const std::string& bytes);

#endif  // TESTS_TOOL_HARNESS_H
