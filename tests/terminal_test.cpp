// End-to-end tests on a pseudo-terminal: the wait for a key after a refusal,
// as a console user, a shell's job control and other programs meet it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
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

// What a terminal has shown so far, once the programs on it have written it.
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

// One key ends the wait, whatever its length in bytes; what the user typed
// after it is left on the terminal for the next program. A lone Escape is
// told from the start of a longer key by the pause after it.
TEST_F(Terminal, FailureWaitsForOneKeyWithoutEcho) {
  const std::string later = "ls\n";
  const struct {
    const char* name;
    std::string key;
    std::string typed_after;
  } keys[] = {{"k", "k", later},           {"Enter", "\n", later},
              {"Ctrl-C", "\x03", later},    {"Ctrl-Z", "\x1a", later},
              {"Ctrl-\\", "\x1c", later},   {"Ctrl-S", "\x13", later},
              {"Ctrl-Q", "\x11", later},    {"Ctrl-V", "\x16", later},
              {"Ctrl-D", "\x04", later},    {"Up arrow", "\x1b[A", later},
              {"F1", "\x1bOP", later},      {"F5", "\x1b[15~", later},
              {"Shift-F5", "\x1b[15;2~", later}, {"Alt-x", "\x1bx", later},
              {"e acute", "\xc3\xa9", later}, {"euro sign", "\xe2\x82\xac", later},
              {"Escape", "\x1b", ""}};
  Placement placement;
  placement.show_unread_input = true;
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    start({}, placement);
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    EXPECT_EQ(screen_, with_crlf(kRefusal) + kPrompt);
    EXPECT_TRUE(waits_for_one_key(settings()));

    const std::string typed = k.key + k.typed_after;
    ASSERT_EQ(write(master_, typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(screen_, with_crlf(kRefusal) + kPrompt + "\r\nunread: " +
                           hex(k.typed_after) + "\r\n");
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

// Whoever started the tool may have left signals blocked: during the wait
// they are taken all the same, and the terminal is put back.
TEST_F(Terminal, SignalBlockedByTheParentEndsTheWaitAsAnyOther) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    Placement placement;
    placement.blocked_signals = {signal_number};
    start({}, placement);
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    ASSERT_EQ(kill(tool_pid_, signal_number), 0);
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.signal, signal_number);
    expect_same_settings(settings(), before_);
    close_terminal();
  }
}

// Stopped during the wait, the tool gives the shell its terminal back as it
// was; continued, it waits for one key again, also where its parent left
// the stop and continue signals blocked.
TEST_F(Terminal, StopAndContinueDuringWait) {
  for (bool blocked : {false, true}) {
    for (int stop_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
      SCOPED_TRACE(strsignal(stop_signal));
      SCOPED_TRACE(blocked ? "blocked by the parent" : "not blocked");
      Placement placement;
      if (blocked) placement.blocked_signals = {stop_signal, SIGCONT};
      start({}, placement);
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
}

// Stop and continue signals sent without pause, as a CPU limiter or a
// supervisor sends them, while the key ends the wait: whichever moment of
// the ending one of them hits, the terminal is left as it was found. The
// moment is a matter of chance, so each flood is tried many times.
TEST_F(Terminal, StopAndContinueFloodAsTheKeyEndsTheWait) {
  const struct {
    const char* name;
    std::vector<int> signals;
    useconds_t pause;
  } floods[] = {{"SIGCONT", {SIGCONT}, 0},
                {"SIGSTOP and SIGCONT", {SIGSTOP, SIGCONT}, 500},
                {"SIGTSTP and SIGCONT", {SIGTSTP, SIGCONT}, 0}};
  constexpr int kTries = 24;
  // A sanitized build checks for leaks as it exits, holding itself still
  // with ptrace, which a stop signal of the flood's last round can leave
  // waiting for ever. The flood is about the end of the wait, not the exit.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const bool had_options = sanitizer_options != nullptr;
  const std::string kept = had_options ? sanitizer_options : "";
  setenv("ASAN_OPTIONS", (kept + (kept.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    int left_switched = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      start({});
      ASSERT_TRUE(read_until(kPrompt)) << screen_;
      std::atomic<bool> flooding{true};
      const pid_t pid = tool_pid_;
      // Every round ends with SIGCONT, so that the tool is never left stopped.
      std::thread sender([&] {
        while (flooding) {
          for (int signal_number : flood.signals) {
            if (kill(pid, signal_number) != 0) return;
          }
          if (flood.pause > 0) usleep(flood.pause);
        }
      });
      // The line break after the prompt comes once the wait has ended and
      // the tool has put back what it changed: there the flood can stop. A
      // key typed while the flood holds the tool stopped is echoed before
      // it, as the terminal is the shell's then.
      const bool typed = write(master_, "k", 1) == 1;
      const bool ended = typed && read_until("\r\n");
      flooding = false;
      sender.join();
      const ToolRun run = wait_for_exit();
      ASSERT_TRUE(ended) << screen_ << "\nstatus " << run.status << ", signal " << run.signal;
      EXPECT_EQ(run.status, 1) << "signal " << run.signal;
      const termios after = settings();
      if (after.c_lflag != before_.c_lflag || after.c_iflag != before_.c_iflag) {
        ++left_switched;
      }
      close_terminal();
    }
    EXPECT_EQ(left_switched, 0) << "of " << kTries << " runs";
  }
  if (had_options) {
    setenv("ASAN_OPTIONS", kept.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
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

// Output to a file, or to a terminal other than the one the key would be
// typed on: no prompt, no wait, and the input's terminal left alone.
TEST_F(Terminal, NoWaitWhenOutputIsNotTheTerminal) {
  for (bool to_terminal : {false, true}) {
    SCOPED_TRACE(to_terminal ? "another terminal" : "a file");
    TempDir dir;
    int other_master = -1, other = -1;
    Placement placement;
    placement.output_file = dir.file("log.txt");
    if (to_terminal) {
      ASSERT_EQ(openpty(&other_master, &other, nullptr, nullptr, nullptr), 0);
      placement.output_file = ptsname(other_master);
    }
    start({}, placement);
    const ToolRun run = wait_for_exit();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(screen_, "");
    expect_same_settings(settings(), before_);
    close_terminal();
    if (to_terminal) {
      EXPECT_EQ(read_available(other_master), with_crlf(kRefusal));
      close(other);
      close(other_master);
    } else {
      const Bytes log = read_file(placement.output_file);
      EXPECT_EQ(std::string(log.begin(), log.end()), kRefusal);
    }
  }
}

// An earlier program left the terminal's open file description
// non-blocking: the tool waits for the key all the same.
TEST_F(Terminal, WaitsOnATerminalLeftNonBlocking) {
  Placement placement;
  placement.nonblocking_terminal = true;
  start({}, placement);
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  usleep(500000);  // a tool that does not wait has ended by now
  EXPECT_EQ(process_state(tool_pid_), 'S') << "the tool did not wait";
  EXPECT_TRUE(waits_for_one_key(settings()));
  ASSERT_EQ(write(master_, "k", 1), 1);
  EXPECT_EQ(wait_for_exit().status, 1);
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
