// End-to-end tests on a pseudo-terminal: the wait for a key after a refusal,
// as a console user, a shell's job control and other programs meet it. They
// run against the native build and the emulated ones; on Windows the
// command interpreter's "pause" does the waiting. Every case is a case of
// the Terminal fixture, and is skipped where no pseudo-terminal can be
// opened; the first part of a table's names says what its rows vary.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proc_probes.h"
#include "terminal_session.h"
#include "test_support.h"
#include "tool_on_pipes.h"
#include "tool_texts.h"
#include "waits.h"

namespace {

const std::string kRefusal = kTitle + kUsage + kEnding;

bool waits_for_one_key(const termios& settings) {
  return (settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
         (settings.c_iflag & IXON) == 0;
}

// The signal has been taken and the tool sleeps again, in its read of a key.
bool handled(pid_t pid, int signal_number) {
  return !signal_pending(pid, signal_number) && process_state(pid) == 'S';
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// One key ends the wait, whatever its length in bytes; what the user typed
// after it is left on the terminal for the next program. A lone Escape is
// told from the start of a longer key by the pause after it.
struct KeyCase {
  const char* name;
  std::string key;
  std::string typed_after;
};

class RefusalWaitsForOneKey : public Terminal, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RefusalWaitsForOneKey, WithoutEcho) {
  const KeyCase& k = GetParam();
  Placement placement;
  placement.show_unread_input = true;
  start({}, placement);
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  EXPECT_EQ(screen_, with_crlf(kRefusal) + kPrompt);
  EXPECT_TRUE(waits_for_one_key(settings()));

  ASSERT_TRUE(type(k.key + k.typed_after));
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(screen_,
            with_crlf(kRefusal) + kPrompt + "\r\n" + with_crlf(unread_line(k.typed_after)));
  expect_same_settings(settings(), before_);
}

const std::string kLater = "ls\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, RefusalWaitsForOneKey,
    ::testing::Values(
        KeyCase{"k", "k", kLater}, KeyCase{"Enter", "\n", kLater},
        KeyCase{"CtrlC", "\x03", kLater}, KeyCase{"CtrlZ", "\x1a", kLater},
        KeyCase{"CtrlBackslash", "\x1c", kLater}, KeyCase{"CtrlS", "\x13", kLater},
        KeyCase{"CtrlQ", "\x11", kLater}, KeyCase{"CtrlV", "\x16", kLater},
        KeyCase{"CtrlD", "\x04", kLater}, KeyCase{"UpArrow", "\x1b[A", kLater},
        KeyCase{"F1", "\x1bOP", kLater}, KeyCase{"F5", "\x1b[15~", kLater},
        KeyCase{"ShiftF5", "\x1b[15;2~", kLater}, KeyCase{"AltX", "\x1bx", kLater},
        KeyCase{"EAcute", "\xc3\xa9", kLater}, KeyCase{"EuroSign", "\xe2\x82\xac", kLater},
        KeyCase{"Escape", "\x1b", ""}),
    case_name<KeyCase>);

TEST_F(Terminal, OpenFailureWaitsToo) {
  start({"/nonexistent/image.sram"});
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  EXPECT_EQ(screen_, with_crlf(kTitle + open_failure("/nonexistent/image.sram")) + kPrompt);
  ASSERT_TRUE(type(" "));
  EXPECT_EQ(wait_for_exit().status, 1);
}

// Whether whoever started the tool left the signal blocked.
enum class Blocked { kNot, kByTheParent };

// A signal that would end the tool, sent by another program during the
// wait: the terminal is as it was, and the tool ended by that signal. Whoever
// started the tool may have left the signal blocked: during the wait it is
// taken all the same.
struct SignalCase {
  const char* name;
  int number;
  Blocked blocked;
};

class SignalDuringWait : public Terminal, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalDuringWait, EndsTheToolAndRestoresTerminal) {
  const SignalCase& s = GetParam();
  Placement placement;
  if (s.blocked == Blocked::kByTheParent) placement.blocked_signals = {s.number};
  start({}, placement);
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  ASSERT_EQ(kill(tool_pid_, s.number), 0);
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.signal, s.number);
  expect_same_settings(settings(), before_);
}

// Every signal whose default action ends the tool. Of the real-time
// signals, qemu-user cannot pass the highest ones to its guest.
INSTANTIATE_TEST_SUITE_P(
    Ending, SignalDuringWait,
    ::testing::Values(
        SignalCase{"SIGHUP", SIGHUP, Blocked::kNot},
        SignalCase{"SIGINT", SIGINT, Blocked::kNot},
        SignalCase{"SIGQUIT", SIGQUIT, Blocked::kNot},
        SignalCase{"SIGILL", SIGILL, Blocked::kNot},
        SignalCase{"SIGTRAP", SIGTRAP, Blocked::kNot},
        SignalCase{"SIGABRT", SIGABRT, Blocked::kNot},
        SignalCase{"SIGBUS", SIGBUS, Blocked::kNot},
        SignalCase{"SIGFPE", SIGFPE, Blocked::kNot},
        SignalCase{"SIGUSR1", SIGUSR1, Blocked::kNot},
        SignalCase{"SIGSEGV", SIGSEGV, Blocked::kNot},
        SignalCase{"SIGUSR2", SIGUSR2, Blocked::kNot},
        SignalCase{"SIGPIPE", SIGPIPE, Blocked::kNot},
        SignalCase{"SIGALRM", SIGALRM, Blocked::kNot},
        SignalCase{"SIGTERM", SIGTERM, Blocked::kNot},
        SignalCase{"SIGXCPU", SIGXCPU, Blocked::kNot},
        SignalCase{"SIGXFSZ", SIGXFSZ, Blocked::kNot},
        SignalCase{"SIGVTALRM", SIGVTALRM, Blocked::kNot},
        SignalCase{"SIGPROF", SIGPROF, Blocked::kNot},
        SignalCase{"SIGSYS", SIGSYS, Blocked::kNot},
        SignalCase{"SIGSTKFLT", SIGSTKFLT, Blocked::kNot},
        SignalCase{"SIGIO", SIGIO, Blocked::kNot},
        SignalCase{"SIGPWR", SIGPWR, Blocked::kNot},
        SignalCase{"SIGRTMIN", SIGRTMIN, Blocked::kNot},
        SignalCase{"SIGRTMIN_plus_1", SIGRTMIN + 1, Blocked::kNot},
        SignalCase{"Midway_between_SIGRTMIN_and_SIGRTMAX",
                   (SIGRTMIN + SIGRTMAX) / 2, Blocked::kNot}),
    case_name<SignalCase>);

INSTANTIATE_TEST_SUITE_P(BlockedByTheParent, SignalDuringWait,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, Blocked::kByTheParent},
                                           SignalCase{"SIGHUP", SIGHUP, Blocked::kByTheParent},
                                           SignalCase{"SIGINT", SIGINT, Blocked::kByTheParent}),
                         case_name<SignalCase>);

// Stopped during the wait, the tool gives the shell its terminal back as it
// was; continued, it waits for one key again, also where its parent left
// the stop and continue signals blocked.
class StopAndContinueDuringWait : public Terminal,
                                  public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StopAndContinueDuringWait, GivesTheTerminalBackAndWaitsAgain) {
  const SignalCase& s = GetParam();
  Placement placement;
  if (s.blocked == Blocked::kByTheParent) placement.blocked_signals = {s.number, SIGCONT};
  start({}, placement);
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  ASSERT_EQ(kill(tool_pid_, s.number), 0);
  EXPECT_TRUE(eventually([&] { return process_state(tool_pid_) == 'T'; }))
      << "the tool did not stop";
  expect_same_settings(settings(), before_);

  ASSERT_EQ(kill(tool_pid_, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return waits_for_one_key(settings()); }))
      << "the tool did not take up its wait again";
  ASSERT_TRUE(type("k"));
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 1);
  expect_same_settings(settings(), before_);
}

// The signals that stop a process on a terminal, unblocked or left blocked
// by the parent.
std::vector<SignalCase> stop_signals(Blocked blocked) {
  return {SignalCase{"SIGTSTP", SIGTSTP, blocked}, SignalCase{"SIGTTIN", SIGTTIN, blocked},
          SignalCase{"SIGTTOU", SIGTTOU, blocked}};
}

INSTANTIATE_TEST_SUITE_P(NotBlocked, StopAndContinueDuringWait,
                         ::testing::ValuesIn(stop_signals(Blocked::kNot)), case_name<SignalCase>);
INSTANTIATE_TEST_SUITE_P(BlockedByTheParent, StopAndContinueDuringWait,
                         ::testing::ValuesIn(stop_signals(Blocked::kByTheParent)),
                         case_name<SignalCase>);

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
  ASSERT_TRUE(type("k"));
  EXPECT_EQ(wait_for_exit().status, 1);
  expect_same_settings(settings(), before_);
}

// Where the tool does not own the terminal's foreground, it neither changes
// the terminal nor waits: it prints its refusal and ends at once.
struct JobCase {
  const char* name;
  Job job;
};

class RefusalWithoutTheTerminalsForeground : public Terminal,
                                             public ::testing::WithParamInterface<JobCase> {};

TEST_P(RefusalWithoutTheTerminalsForeground, EndsWithoutWaiting) {
  Placement placement;
  placement.job = GetParam().job;
  start({}, placement);
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(screen_, with_crlf(kRefusal));
  expect_same_settings(settings(), before_);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, RefusalWithoutTheTerminalsForeground,
    ::testing::Values(JobCase{"InABackgroundJob", Job::kBackground},
                      JobCase{"InABackgroundJobIgnoringSIGTTOU", Job::kBackgroundIgnoringTtou},
                      JobCase{"InAProcessWithoutControllingTerminal",
                              Job::kWithoutControllingTerminal}),
    case_name<JobCase>);

// Output to a file, or to a terminal other than the one the key would be
// typed on: no prompt, no wait, and the input's terminal left alone.
enum class Output { kToAFile, kToAnotherTerminal };

class RefusalPrintedElsewhere : public Terminal, public ::testing::WithParamInterface<Output> {};

TEST_P(RefusalPrintedElsewhere, EndsWithoutWaiting) {
  const bool to_terminal = GetParam() == Output::kToAnotherTerminal;
  TempDir dir;
  std::optional<SecondTerminal> other;
  Placement placement;
  placement.output_file = dir.file("log.txt");
  if (to_terminal) {
    other.emplace();
    ASSERT_TRUE(other->is_open());
    placement.output_file = other->path();
  }
  start({}, placement);
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(screen_, "");
  expect_same_settings(settings(), before_);
  close_terminal();
  if (to_terminal) {
    EXPECT_EQ(other->shown(), with_crlf(kRefusal));
  } else {
    const Bytes log = read_file(placement.output_file);
    EXPECT_EQ(std::string(log.begin(), log.end()), kRefusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, RefusalPrintedElsewhere,
                         ::testing::Values(Output::kToAFile, Output::kToAnotherTerminal),
                         [](const ::testing::TestParamInfo<Output>& info) {
                           return info.param == Output::kToAnotherTerminal ? "ToAnotherTerminal"
                                                                            : "ToAFile";
                         });

// An earlier program left the terminal's open file description
// non-blocking: the tool waits for the key all the same, and reads it. A
// tool that did not wait would have ended before the key came, and left it
// unread.
TEST_F(Terminal, WaitsOnATerminalLeftNonBlocking) {
  Placement placement;
  placement.nonblocking_terminal = true;
  placement.show_unread_input = true;
  start({}, placement);
  ASSERT_TRUE(read_until(kPrompt)) << screen_;
  EXPECT_TRUE(eventually([&] { return process_state(tool_pid_) == 'S'; }))
      << "the tool did not wait";
  EXPECT_TRUE(waits_for_one_key(settings()));
  ASSERT_TRUE(type("k"));
  EXPECT_EQ(wait_for_exit().status, 1);
  EXPECT_EQ(screen_, with_crlf(kRefusal) + kPrompt + "\r\n" + with_crlf(unread_line("")));
  expect_same_settings(settings(), before_);
}

// A signal that arrives the moment the wait has switched the terminal, before
// the tool is back from the call that switched it: the terminal is put back
// all the same. A build of the tool of the tests' own raises it there.
TEST_F(Terminal, SignalRightAfterTheSwitchRestoresTerminal) {
  Placement placement;
  placement.exe = PELMORA_SIGNAL_AT_SWITCH_EXE;
  start({}, placement);
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.signal, SIGTERM);
  expect_same_settings(settings(), before_);
}

TEST_F(Terminal, RepairEndsWithoutWaiting) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = write_stale_image(path, 4);
  start({path});
  const ToolRun run = wait_for_exit();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(screen_, with_crlf(kTitle + kReportCases[0].report));
  EXPECT_EQ(read_file(path), repaired(before));
}

}  // namespace
