// End-to-end tests of what only a POSIX system has: FIFOs, leases, users
// and the permissions of folders, file names that are any bytes. They run
// against the native build and the emulated ones; the first part of each
// name says what the tool meets, as in pelmora_test.cpp, but for the
// unusual names, which begin PosixOnly (pelmora_test.cpp's: EverySystem).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "peers.h"
#include "test_support.h"
#include "tool_on_pipes.h"
#include "tool_texts.h"
#include "unusual_names.h"

namespace {

// Refused without being opened: whoever waits at the FIFO's other end keeps
// waiting, and what it sends or expects is not lost.
class FifoIsRefused : public ::testing::TestWithParam<int> {};

TEST_P(FifoIsRefused, WithoutReleasingItsPeer) {
  const int peer_mode = GetParam();
  TempDir dir;
  const std::string fifo = dir.file("image.sram");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FifoPeer peer(fifo, peer_mode);

  const ToolRun run = run_tool({fifo});
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + open_failure(fifo));
  EXPECT_TRUE(peer.still_blocked()) << "the tool released the FIFO's peer";

  // The test takes the tool's place at the other end.
  if (peer_mode == O_WRONLY) {
    EXPECT_EQ(peer.receive(), kFifoData);
  } else {
    EXPECT_TRUE(peer.send()) << "the reader is gone";
  }
  EXPECT_EQ(peer.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusal, FifoIsRefused, ::testing::Values(O_WRONLY, O_RDONLY),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == O_WRONLY ? "BlockedWriter" : "BlockedReader";
                         });

// A file server or a synchronising program holds a read lease on the
// image, and gives it up when another program opens the file for writing:
// the tool waits for that, as any program that opens the file does. Where
// the file system grants no lease, the case is skipped with the reason.
TEST(OtherProgram, ImageUnderAReadLeaseIsRepaired) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = write_stale_image(path, 15);
  ToolRun run;
  {
    ReadLease lease(path);
    if (!lease.refusal().empty()) GTEST_SKIP() << lease.refusal();
    run = run_tool({path});
  }
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(path), repaired(before));
}

// The user "nobody" runs the tool, on an image that the user may not write,
// or may not reach for want of search permission on its folder.
enum class Lacking { kWritePermission, kSearchPermissionOnTheFolder };

class UserWithoutPermission : public ::testing::TestWithParam<Lacking> {};

TEST_P(UserWithoutPermission, GetsTheOpenFailure) {
  const bool out_of_reach = GetParam() == Lacking::kSearchPermissionOnTheFolder;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);  // a folder that "nobody" may enter
  const std::string locked_dir = dir.file("locked");
  const std::string path =
      out_of_reach ? locked_dir + "/image.sram" : dir.file("read-only.sram");
  const Bytes before = random_bytes(kImageMinSize, 12);
  if (out_of_reach) {
    ASSERT_EQ(mkdir(locked_dir.c_str(), 0777), 0);
    write_file(path, before);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked_dir.c_str(), 0666), 0);  // no search permission
  } else {
    write_file(path, before);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }

  Options unprivileged;
  unprivileged.unprivileged = true;
  // The checkout may lie in a folder that "nobody" cannot enter.
  unprivileged.exe = copy_tool_into(dir.path());
  const ToolRun run = run_tool({path}, unprivileged);
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + open_failure(path));
  if (out_of_reach) chmod(locked_dir.c_str(), 0755);
  EXPECT_EQ(read_file(path), before);
}

INSTANTIATE_TEST_SUITE_P(SystemRefusal, UserWithoutPermission,
                         ::testing::Values(Lacking::kWritePermission,
                                           Lacking::kSearchPermissionOnTheFolder),
                         [](const ::testing::TestParamInfo<Lacking>& info) {
                           return info.param == Lacking::kSearchPermissionOnTheFolder
                                      ? "ToReachTheImage"
                                      : "ToWriteTheImage";
                         });

// Windows allows neither in a file name; POSIX passes the bytes through.
INSTANTIATE_TEST_SUITE_P(PosixOnly, UnusualName,
                         ::testing::Values(NameCase{"LineBreak", "line\nbreak.sram"},
                                           NameCase{"NotUtf8", "not-utf8-\xff\xfe\x80.sram"}),
                         name_case_name);

}  // namespace
