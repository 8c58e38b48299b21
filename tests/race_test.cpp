// End-to-end tests whose fault shows only when a race goes one way: each
// run tries the race many times, and may still miss it. CTest labels them
// `race`, so that they can be repeated until they fail. The first part of
// each name is that of its kind of case: OtherProgram for the path that
// another program swaps, as in posix_test.cpp, and Terminal for the wait
// on a pseudo-terminal, as in terminal_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "peers.h"
#include "terminal_session.h"
#include "test_support.h"
#include "tool_on_pipes.h"
#include "tool_texts.h"

namespace {

// Another program turns the path from a symbolic link to an image into one
// to a FIFO and back, as fast as it can, while the tool opens it: the tool
// looks the path up once, so whatever it finds, the FIFO's peer keeps
// waiting.
TEST(OtherProgram, PathTurnedIntoAFifoDuringTheOpenIsNeverOpenedAsOne) {
  TempDir dir;
  const std::string image = dir.file("image.sram");
  const std::string fifo = dir.file("fifo");
  const std::string link = dir.file("link.sram");
  write_file(image, random_bytes(kImageMinSize, 14));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  FifoPeer peer(fifo, O_WRONLY);

  bool released = false;
  {
    const AlternatingLink swapping(link, fifo, image);
    for (int attempt = 0; attempt < 200 && !released; ++attempt) {
      const ToolRun run = run_tool({link});
      EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
      released = !peer.still_blocked();
    }
  }
  ASSERT_FALSE(released) << "the tool released the FIFO's peer";

  EXPECT_EQ(peer.receive(), kFifoData);
  EXPECT_EQ(peer.exit_status(), 0);
}

// Stop and continue signals sent without pause, as a CPU limiter or a
// supervisor sends them, while the key ends the wait: whichever moment of
// the ending one of them hits, the terminal is left as it was found. The
// moment is a matter of chance, so each flood is tried many times.
struct Flood {
  const char* name;
  // Sent in rounds, each ending with SIGCONT, so that the tool is never
  // left stopped.
  std::vector<int> signals;
  useconds_t pause;
};

class StopAndContinueFloodAsTheKeyEndsTheWait : public Terminal,
                                               public ::testing::WithParamInterface<Flood> {};

TEST_P(StopAndContinueFloodAsTheKeyEndsTheWait, LeavesTheTerminalAsFound) {
  const Flood& flood = GetParam();
  constexpr int kTries = 24;
  // The flood is about the end of the wait, not the exit, where a stop
  // signal of its last round can leave a sanitized build's leak check
  // waiting for ever.
  Placement placement;
  placement.leak_check_at_exit = false;
  // Long enough that on a quiet machine the key ends the wait well inside
  // the flood; on a loaded one, where a flood without pause can keep the
  // tool in its handlers throughout, the key ends it once the flood is over.
  constexpr std::chrono::seconds kFloodLasting{3};
  int left_switched = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    start({}, placement);
    ASSERT_TRUE(read_until(kPrompt)) << screen_;
    SignalFlood sender(tool_pid_, flood.signals, flood.pause, kFloodLasting);
    // The line break after the prompt comes once the wait has ended and
    // the tool has put back what it changed: there the flood can stop. A
    // key typed while the flood holds the tool stopped is echoed before
    // it, as the terminal is the shell's then.
    const bool typed = type("k");
    const bool ended = typed && read_until("\r\n");
    sender.stop();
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

INSTANTIATE_TEST_SUITE_P(
    Terminal, StopAndContinueFloodAsTheKeyEndsTheWait,
    ::testing::Values(Flood{"SIGCONT", {SIGCONT}, 0},
                      Flood{"SIGSTOP_and_SIGCONT", {SIGSTOP, SIGCONT}, 500},
                      Flood{"SIGTSTP_and_SIGCONT", {SIGTSTP, SIGCONT}, 0}),
    [](const ::testing::TestParamInfo<Flood>& info) { return info.param.name; });

}  // namespace
