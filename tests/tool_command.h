// Which tool the end-to-end tests run, and the command that starts it: the
// tool as built, directly or under the emulator of a cross build, or
// Pelmora.exe under Wine; and how one run of it ended.
#ifndef TESTS_TOOL_COMMAND_H
#define TESTS_TOOL_COMMAND_H

#include <string>
#include <vector>

// The executable under test and the command that starts it (the words of
// `launcher`, then `exe`). PELMORA_TOOL in the environment names which
// ("build", the default, or "windows"); PELMORA_TOOL_EXE puts another copy
// of that executable in its place.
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

// The status and signal of a run that ended with wait status `status`.
ToolRun ended_with(int status);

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

// The command that runs `exe` (the executable under test when empty) with
// `args`, in the test's environment with what the tool under test needs.
// A sanitized build checks for leaks as it exits, holding itself still with
// ptrace, which a stop signal that arrives then leaves waiting for ever:
// `leak_check_at_exit` false turns that check off for the tool alone.
Command tool_command(const std::string& exe, std::vector<std::string> args,
                     bool leak_check_at_exit = true);

// In a child: every signal at its default and none blocked, as from a
// shell, and no core dump; the test runner's own settings must not reach
// the tool.
void reset_signals();

// In a child: becomes the tool; exits with 127 when it cannot.
[[noreturn]] void exec_tool(const Command& command);

#endif  // TESTS_TOOL_COMMAND_H
