// Starts the built tool as its users do: on pipes or on a pseudo-terminal,
// natively, under Wine or under an emulator, and collects what it printed
// and how it ended; and the other programs that the cases set around it (a
// FIFO's peer, a lease holder) and their views of a process in /proc. Every wait here has a deadline that only a hang reaches,
// even under an emulator on a loaded machine, and says so when it is hit.
#ifndef TESTS_TOOL_HARNESS_H
#define TESTS_TOOL_HARNESS_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <functional>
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

// Runs `command` in a shell and returns what it printed; a failure of the
// test when it cannot run or fails.
std::string output_of(const std::string& command);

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
  // A sanitized build checks for leaks as it exits, holding itself still
  // with ptrace, which a stop signal that arrives then leaves waiting for
  // ever. Off, the tool's environment turns that check off; the test
  // runner's own environment is left as it is.
  bool leak_check_at_exit = true;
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

// What a terminal has shown so far, once the programs on it have written it.
std::string read_available(int master);

// Polls `condition` until it holds, for as long as a hang guard allows.
bool eventually(const std::function<bool()>& condition);

// The state in which Linux shows the process in /proc: 'S' asleep, 'T'
// stopped, '?' once it is gone.
char process_state(pid_t pid);

// Whether `signal_number` waits to be delivered to the process.
bool signal_pending(pid_t pid, int signal_number);

// SIGPIPE ignored while it lives, so that a write to a FIFO or pipe whose
// reader is gone fails instead of killing the test.
class SigpipeIgnored {
 public:
  SigpipeIgnored();
  ~SigpipeIgnored();
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction previous_;
};

// A read lease on a file, as a file server or a synchronising program holds
// one: given up, from a handler of SIGIO, as soon as another program opens
// the file for writing. Only one lives at a time.
class ReadLease {
 public:
  explicit ReadLease(const std::string& path);
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  // Why no lease is held, or "" when one is: not every file system has them.
  const std::string& refusal() const { return refusal_; }

 private:
  struct sigaction previous_;
  std::string refusal_;
};

// A FIFO's other end: a child blocked in its open of the FIFO, that then
// writes kFifoData (a writer) or reads and ends with 0 when it read exactly
// kFifoData (a reader). Whatever opens the FIFO in its place is seen at
// once, so that a peer released by mistake needs no time to show it.
extern const std::string kFifoData;

class FifoPeer {
 public:
  // `mode` is O_WRONLY for a writer, O_RDONLY for a reader.
  FifoPeer(const std::string& fifo, int mode);
  ~FifoPeer();
  FifoPeer(const FifoPeer&) = delete;
  FifoPeer& operator=(const FifoPeer&) = delete;
  // Nothing has opened the FIFO since the peer started, the peer's own open
  // included, and the peer has not ended.
  bool still_blocked();
  // Takes the other end as the tool would have, without blocking or being
  // killed where the peer is gone: what the writer sent, or whether all of
  // kFifoData went to the reader.
  std::string receive();
  bool send();
  // Waits for the peer to end: its exit status, or 128 + N for signal N.
  int exit_status();

 private:
  std::string fifo_;
  int opens_ = -1;
  bool opened_ = false;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Everything `fd` yields until its end.
std::string read_to_end(int fd);

// `bytes` in lowercase hexadecimal, two digits a byte: "ls\n" is "6c730a".
std::string hex(const std::string& bytes);

#endif  // TESTS_TOOL_HARNESS_H
