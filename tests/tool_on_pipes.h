// The tool run on pipes, as a script or another program runs it: its exit
// status and the exact bytes it printed on each stream; and the other
// commands that the end-to-end tests read the output of.
#ifndef TESTS_TOOL_ON_PIPES_H
#define TESTS_TOOL_ON_PIPES_H

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tool_command.h"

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
  // The folder the tool starts in, where it is not the runner's own.
  std::string folder;
};

constexpr uid_t kNobody = 65534;

// Runs the tool with `args` on pipes and returns what it printed on each,
// once it has ended: a tool that waits for a key where nobody can press one
// fails the test instead of hanging it.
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

#endif  // TESTS_TOOL_ON_PIPES_H
