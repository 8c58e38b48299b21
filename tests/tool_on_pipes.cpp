// The tool run as a child on pipes, its streams read to the end within the
// deadline, and the outputs the cases compare with what they expect.
#include "tool_on_pipes.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"
#include "tool_texts.h"
#include "waits.h"

namespace {

// Runs in the forked child before exec. A failed chdir or privilege drop ends the child with
// status 126, so the tool never runs in the wrong folder or still as root.
void set_up_child(const Options& options, int out, int err) {
  reset_signals();
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // kClosed leaves descriptor 0 closed instead of pointing it at an empty file, so the tool finds
  // no standard input at all.
  if (options.input == Input::kClosed) {
    close(STDIN_FILENO);
  } else {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
  }
  if (options.file_size_limit) {
    signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are set, so the tool cannot raise its own limit.
    const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
  if (options.unprivileged && getuid() == 0) {
    // Groups and group id are dropped before the user id, because once the process runs as
    // "nobody" it may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(126);
    }
  }
}

}  // namespace

ToolRun run_tool(std::vector<std::string> args, const Options& options) {
  const Command command = tool_command(options.exe, std::move(args));
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    set_up_child(options, out[1], err[1]);
    exec_tool(command);
  }
  EXPECT_GT(pid, 0) << "fork";
  // The parent closes its copies of the write ends here; otherwise the pipes would stay open after
  // the tool ended and the reads could never see end of file.
  close(out[1]);
  close(err[1]);
  Child child(pid, "the tool");
  std::string printed, errors;
  Deadline deadline(kOutputAllowance);
  // Under Wine, processes that the first run starts in a prefix keep the
  // pipes open after the tool has ended: the output ends with the tool.
  const Reading reading = read_streams({{out[0], &printed}, {err[0], &errors}},
                                       [&] { return child.ended(); }, deadline);
  close(out[0]);
  close(err[0]);
  if (reading == Reading::kTimedOut) {
    ADD_FAILURE() << "hang guard: the tool kept its output open for " << deadline.seconds()
                  << " s; it printed: " << printed;
  }
  ToolRun run = ended_with(child.wait());
  run.out = std::move(printed);
  run.err = std::move(errors);
  return run;
}

std::string output_of(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return "";
  std::string output;
  Deadline deadline(kOutputAllowance);
  // `never` means the reading stops only when the command closes its output, or when the deadline
  // passes.
  EXPECT_NE(read_streams({{fileno(pipe), &output}}, never, deadline), Reading::kTimedOut)
      << "hang guard: " << command << " kept its output open for " << deadline.seconds()
      << " s";
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

std::string copy_tool_into(const std::string& folder) {
  const std::string copy =
      folder + "/" + std::filesystem::path(tool().exe).filename().string();
  std::error_code error;
  std::filesystem::copy_file(tool().exe, copy, error);
  EXPECT_FALSE(error) << "cannot copy " << tool().exe << ": " << error.message();
  // Gives everyone read and execute rights, whatever mode the original had, so "nobody" can run
  // the copy.
  chmod(copy.c_str(), 0755);
  return copy;
}

std::string with_crlf(const std::string& text) {
  std::string crlf;
  // Example: "a\nb\n" becomes "a\r\nb\r\n". Text that already holds "\r\n" would get "\r\r\n".
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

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
  // Only the start of the output is compared. The prompt after it must exist, but its wording is
  // not checked.
  EXPECT_EQ(run.out.substr(0, shown.size()), shown);
  EXPECT_GT(run.out.size(), shown.size()) << "no prompt of \"pause\"";
}
