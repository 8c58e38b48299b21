// The tool on a pseudo-terminal, as a console user, a shell's job control
// and other programs meet its wait for a key: started by a small shell of
// the test's own, in a chosen place of the terminal's session, and watched
// through the terminal's other end.
#ifndef TESTS_TERMINAL_SESSION_H
#define TESTS_TERMINAL_SESSION_H

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "tool_command.h"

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
  // terminal, as unread_line puts it.
  bool show_unread_input = false;
  // Off, the tool runs without a sanitized build's leak check at its exit
  // (see tool_command).
  bool leak_check_at_exit = true;
  // Another build of the tool in its place; the one under test when empty.
  std::string exe;
};

// The tool on a new pseudo-terminal, started by a small shell of the test's
// own: a session leader that owns the terminal, puts the tool in a process
// group of its own and reports how it ended, 128 + N for signal N. Where no
// pseudo-terminal can be opened (a build chroot without /dev/pts), every
// case of this fixture is skipped, with that reason.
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
  // Types `keys` on the terminal, as its user would; false when not all of
  // them went in.
  bool type(const std::string& keys);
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

// A pseudo-terminal other than the tool's own, for its output to go to.
class SecondTerminal : NotCopyable {
 public:
  SecondTerminal();
  ~SecondTerminal();
  bool is_open() const { return master_ >= 0; }
  // The name of its terminal end, for a program to open.
  const std::string& path() const { return path_; }
  // Everything shown on it, once every program that opened it has ended:
  // the test closes its own terminal end, and reads until the terminal has
  // been closed by all.
  std::string shown();

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
};

// The line on which the test's shell shows `bytes`, left unread on the
// terminal: "unread: " and the bytes in lowercase hexadecimal, two digits a
// byte ("ls\n" is "6c730a").
std::string unread_line(const std::string& bytes);

#endif  // TESTS_TERMINAL_SESSION_H
