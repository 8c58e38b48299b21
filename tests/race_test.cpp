// End-to-end tests whose fault shows only when a race goes one way: each
// run tries the race many times, and may still miss it. CTest labels them
// `race`, so that they can be repeated until they fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tool_harness.h"
#include "tool_texts.h"

namespace {

// Another program turns the path from a symbolic link to an image into one
// to a FIFO and back, as fast as it can, while the tool opens it: the tool
// looks the path up once, so whatever it finds, the FIFO's peer keeps
// waiting.
TEST(Failure, PathTurnedIntoAFifoDuringTheOpenIsNeverOpenedAsOne) {
  TempDir dir;
  const std::string image = dir.file("image.sram");
  const std::string fifo = dir.file("fifo");
  const std::string link = dir.file("link.sram");
  write_file(image, random_bytes(kTestImageMinSize, 14));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  FifoPeer peer(fifo, O_WRONLY);

  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const std::string next = dir.file("next");
    for (bool to_fifo = true; swapping; to_fifo = !to_fifo) {
      if (symlink((to_fifo ? fifo : image).c_str(), next.c_str()) == 0) {
        rename(next.c_str(), link.c_str());
      }
    }
  });
  bool released = false;
  for (int attempt = 0; attempt < 200 && !released; ++attempt) {
    const ToolRun run = run_tool({link});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
    released = !peer.still_blocked();
  }
  swapping = false;
  swapper.join();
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
  std::vector<int> signals;
  useconds_t pause;
};

class StopAndContinueFlood : public Terminal, public ::testing::WithParamInterface<Flood> {};

TEST_P(StopAndContinueFlood, AsTheKeyEndsTheWait) {
  const Flood& flood = GetParam();
  constexpr int kTries = 24;
  // The flood is about the end of the wait, not the exit, where a stop
  // signal of its last round can leave a sanitized build's leak check
  // waiting for ever.
  Placement placement;
  placement.leak_check_at_exit = false;
  int left_switched = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    start({}, placement);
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

INSTANTIATE_TEST_SUITE_P(
    Terminal, StopAndContinueFlood,
    ::testing::Values(Flood{"SIGCONT", {SIGCONT}, 0},
                      Flood{"SIGSTOP_and_SIGCONT", {SIGSTOP, SIGCONT}, 500},
                      Flood{"SIGTSTP_and_SIGCONT", {SIGTSTP, SIGCONT}, 0}),
    [](const ::testing::TestParamInfo<Flood>& info) { return info.param.name; });

}  // namespace
