// End-to-end tests on a pseudo-terminal: the wait for a key after a refusal,
// as a console user, a shell's job control and other programs meet it.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_harness.h"
#include "tool_texts.h"

namespace {

const std::string kRefusal = kTitle + kUsage + kEnding;

// Polls `condition` until it holds, for as long as a hang guard allows.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(10000);
  }
  return true;
}

bool waits_for_one_key(const termios& settings) {
  return (settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
         (settings.c_iflag & IXON) == 0;
}

// The process state that Linux shows in /proc: 'T' while it is stopped.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= line.size()
             ? '?'
             : line[end_of_name + 2];
}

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

// The signal has been taken and the tool sleeps again, in its read of a key.
bool handled(pid_t pid, int signal_number) {
  return !signal_pending(pid, signal_number) && process_state(pid) == 'S';
}

TEST_F(Terminal, FailureWaitsForOneKeyWithoutEcho) {
  const struct {
    const char* name;
    char key;
  } keys[] = {{"k", 'k'},          {"Enter", '\n'},   {"Ctrl-C", '\x03'},
              {"Ctrl-Z", '\x1a'},  {"Ctrl-\\", '\x1c'}, {"Ctrl-S", '\x13'},
              {"Ctrl-Q", '\x11'},  {"Ctrl-V", '\x16'},  {"Ctrl-D", '\x04'}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    start({});
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    EXPECT_EQ(screen_, with_crlf(kRefusal) + kPrompt);
    EXPECT_TRUE(waits_for_one_key(settings()));

    ASSERT_EQ(write(master_, &k.key, 1), 1);
    ASSERT_TRUE(read_until(kPrompt + "\r\n")) << screen_;
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.status, 1);
    expect_same_settings(settings(), before_);
    close_terminal();
  }
}

TEST_F(Terminal, OpenFailureWaitsToo) {
  start({"/nonexistent/image.sram"});
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  EXPECT_EQ(screen_, with_crlf(kTitle + "couldn't open file /nonexistent/image.sram\n\n" +
                               kEnding) +
                         kPrompt);
  ASSERT_EQ(write(master_, " ", 1), 1);
  EXPECT_EQ(wait_for_exit().status, 1);
}

// Every signal that would end the tool, sent by another program during the
// wait: the terminal is as it was, and the tool ended by that signal. Of the
// real-time signals, qemu-user cannot pass the highest ones to its guest.
std::vector<int> ending_signals() {
  return {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,  SIGBUS,
          SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM,  SIGTERM,
          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGSTKFLT, SIGIO,
          SIGPWR,  SIGRTMIN, SIGRTMIN + 1, (SIGRTMIN + SIGRTMAX) / 2};
}

TEST_F(Terminal, EndingSignalDuringWaitRestoresTerminal) {
  for (int signal_number : ending_signals()) {
    SCOPED_TRACE(strsignal(signal_number));
    start({});
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    ASSERT_EQ(kill(tool_pid_, signal_number), 0);
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.signal, signal_number);
    expect_same_settings(settings(), before_);
    close_terminal();
  }
}

// Stopped during the wait, the tool gives the shell its terminal back as it
// was; continued, it waits for one key again.
TEST_F(Terminal, StopAndContinueDuringWait) {
  for (int stop_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(stop_signal));
    start({});
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    ASSERT_EQ(kill(tool_pid_, stop_signal), 0);
    EXPECT_TRUE(eventually([&] { return process_state(tool_pid_) == 'T'; }))
        << "the tool did not stop";
    expect_same_settings(settings(), before_);

    ASSERT_EQ(kill(tool_pid_, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return waits_for_one_key(settings()); }))
        << "the tool did not take up its wait again";
    ASSERT_EQ(write(master_, "k", 1), 1);
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.status, 1);
    expect_same_settings(settings(), before_);
    close_terminal();
  }
}

// A process group without a parent in its session is never stopped: the
// tool, as the terminal's session leader, goes on waiting for one key.
TEST_F(Terminal, StopSignalWithoutEffectLeavesTheWaitAsItWas) {
  Placement placement;
  placement.job = Job::kSessionLeader;
  start({}, placement);
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  ASSERT_EQ(kill(tool_pid_, SIGTSTP), 0);
  EXPECT_TRUE(eventually([&] { return handled(tool_pid_, SIGTSTP); }));
  EXPECT_TRUE(waits_for_one_key(settings()))
      << "the tool left the terminal without its one-key settings";
  ASSERT_EQ(write(master_, "k", 1), 1);
  EXPECT_EQ(wait_for_exit().status, 1);
  expect_same_settings(settings(), before_);
}

// Where the tool does not own the terminal's foreground, it neither changes
// the terminal nor waits: it prints its refusal and ends at once.
TEST_F(Terminal, NoWaitWithoutTheTerminalsForeground) {
  const struct {
    const char* name;
    Job job;
  } jobs[] = {{"background job", Job::kBackground},
              {"background job ignoring SIGTTOU", Job::kBackgroundIgnoringTtou},
              {"no controlling terminal", Job::kWithoutControllingTerminal}};
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.name);
    Placement placement;
    placement.job = j.job;
    start({}, placement);
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(screen_, with_crlf(kRefusal));
    expect_same_settings(settings(), before_);
    close_terminal();
  }
}

TEST_F(Terminal, NoWaitWhenOutputIsNotTheTerminal) {
  TempDir dir;
  Placement placement;
  placement.output_file = dir.file("log.txt");
  start({}, placement);
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(screen_, "");
  const Bytes log = read_file(placement.output_file);
  EXPECT_EQ(std::string(log.begin(), log.end()), kRefusal);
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
