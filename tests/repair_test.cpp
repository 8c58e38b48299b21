// The run's outcomes on streams that fail the way a file system can: reads
// refused, writes refused, a sync refused, a close that fails after every
// write went out.
#include "cli/repair.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// What a stream refuses, where it refuses anything.
enum class Refused { kNothing, kReads, kWrites, kSync, kClose };

// An image in memory behind a real FILE* stream, whose reads, writes or
// close fail on request.
struct FailingImage {
  Bytes bytes;
  long position = 0;
  Refused refused = Refused::kNothing;
  std::size_t bytes_written = 0;
  bool closed = false;

  std::FILE* open() {
    const cookie_io_functions_t functions = {read, write, seek, close};
    return fopencookie(this, "r+", functions);
  }

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* image = static_cast<FailingImage*>(cookie);
    if (image->refused == Refused::kReads) return -1;
    const std::size_t left = image->bytes.size() - static_cast<std::size_t>(image->position);
    const std::size_t n = std::min(size, left);
    std::memcpy(buffer, image->bytes.data() + image->position, n);
    image->position += static_cast<long>(n);
    return static_cast<ssize_t>(n);
  }
  static ssize_t write(void* cookie, const char* buffer, std::size_t size) {
    auto* image = static_cast<FailingImage*>(cookie);
    if (image->refused == Refused::kWrites) return -1;
    const std::size_t end = static_cast<std::size_t>(image->position) + size;
    if (end > image->bytes.size()) image->bytes.resize(end);
    std::memcpy(image->bytes.data() + image->position, buffer, size);
    image->position += static_cast<long>(size);
    image->bytes_written += size;
    return static_cast<ssize_t>(size);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* image = static_cast<FailingImage*>(cookie);
    const long base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? image->position
                                           : static_cast<long>(image->bytes.size());
    image->position = base + static_cast<long>(*offset);
    *offset = image->position;
    return 0;
  }
  static int close(void* cookie) {
    auto* image = static_cast<FailingImage*>(cookie);
    image->closed = true;
    return image->refused == Refused::kClose ? -1 : 0;
  }
};

void note_report(const std::uint16_t (&)[kSlotCount], void* reported) {
  *static_cast<bool*>(reported) = true;
}

// A stream in memory has no disk to reach: its sync succeeds or fails as a
// case asks.
bool sync_done(std::FILE*) { return true; }
bool sync_refused(std::FILE*) { return false; }

// How far a run got before its outcome.
enum class Reached {
  kNothing,          // no report, and not a byte written
  kTheReport,        // the checksums reported, not a byte written
  kTheRepairedImage  // the checksums reported and written into the stream
};

// Each way the run can fail on a stream, and the run that fails nowhere.
struct FailureCase {
  const char* name;
  std::size_t image_size;  // the image's bytes; the run is told it has kImageMinSize
  Refused refused;
  RepairOutcome outcome;
  Reached reached;
};

// repair_open_image on a stream in memory that refuses what a row says.
class OutcomeOf : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutcomeOf, RepairOpenImage) {
  const FailureCase& c = GetParam();
  FailingImage image;
  image.bytes = random_bytes(c.image_size, 3);
  const Bytes before = image.bytes;
  image.refused = c.refused;
  bool reported = false;

  EXPECT_EQ(repair_open_image(image.open(), kImageMinSize, {note_report, &reported},
                              c.refused == Refused::kSync ? sync_refused : sync_done),
            c.outcome);
  EXPECT_EQ(reported, c.reached != Reached::kNothing);
  EXPECT_TRUE(image.closed);
  if (c.reached == Reached::kTheRepairedImage) {
    EXPECT_EQ(image.bytes, repaired(before));
  } else {
    EXPECT_EQ(image.bytes_written, 0u);
    EXPECT_EQ(image.bytes, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OutcomeOf,
    ::testing::Values(
        FailureCase{"NothingFails", kImageMinSize, Refused::kNothing, RepairOutcome::kRepaired,
                    Reached::kTheRepairedImage},
        FailureCase{"ReadsRefused", kImageMinSize, Refused::kReads, RepairOutcome::kCannotRead,
                    Reached::kNothing},
        // Shorter than the size check saw: the reads hit the end of the file.
        FailureCase{"ImageShrankBeforeTheReads", kImageMinSize - 1, Refused::kNothing,
                    RepairOutcome::kCannotRead, Reached::kNothing},
        FailureCase{"WritesRefused", kImageMinSize, Refused::kWrites,
                    RepairOutcome::kCannotWrite, Reached::kTheReport},
        FailureCase{"SyncRefused", kImageMinSize, Refused::kSync, RepairOutcome::kCannotWrite,
                    Reached::kTheRepairedImage},
        FailureCase{"CloseFails", kImageMinSize, Refused::kClose, RepairOutcome::kCannotWrite,
                    Reached::kTheRepairedImage}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Another program changes the image's size between the reads and the
// write-back: the report callback runs exactly there.
struct Resize {
  std::string path;
  off_t to;
};
void resize_image(const std::uint16_t (&)[kSlotCount], void* context) {
  const Resize& resize = *static_cast<const Resize*>(context);
  ASSERT_EQ(truncate(resize.path.c_str(), resize.to), 0);
}

class ImageResizedBeforeTheWriteBack : public ::testing::TestWithParam<off_t> {};

TEST_P(ImageResizedBeforeTheWriteBack, IsAFailure) {
  TempDir dir;
  Resize resize = {dir.file("image.sram"), GetParam()};
  write_file(resize.path, random_bytes(kImageMinSize, 7));
  std::FILE* image = std::fopen(resize.path.c_str(), "r+b");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(repair_open_image(image, kImageMinSize, {resize_image, &resize}, sync_to_disk),
            RepairOutcome::kCannotWrite);
}

// Emptied, cut inside the third slot, grown by a fourth slot.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageResizedBeforeTheWriteBack,
                         ::testing::Values(0, kImageMinSize - kSlotSize / 2,
                                           (kSlotCount + 1) * kSlotSize),
                         [](const ::testing::TestParamInfo<off_t>& info) {
                           return "To" + std::to_string(info.param) + "Bytes";
                         });

// RepairOpenImage: the run on the streams of real files, with the system's
// own sync.
//
// The system's own sync fails where the stream's file cannot reach a disk:
// /dev/zero reads as an image of zeros and takes the seeks and writes, but
// it cannot be synced, and the repair is not done.
TEST(RepairOpenImage, SyncRefusedBySystemIsAFailure) {
  std::FILE* image = std::fopen("/dev/zero", "r+b");
  ASSERT_NE(image, nullptr);
  bool reported = false;
  EXPECT_EQ(repair_open_image(image, 0, {note_report, &reported}, sync_to_disk),
            RepairOutcome::kCannotWrite);
  EXPECT_TRUE(reported);
}

TEST(RepairOpenImage, ImageOfUnchangedSizeIsRepaired) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = random_bytes(kImageMinSize + 10, 8);
  write_file(path, before);
  std::FILE* image = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(image, nullptr);
  bool reported = false;
  EXPECT_EQ(repair_open_image(image, before.size(), {note_report, &reported}, sync_to_disk),
            RepairOutcome::kRepaired);
  EXPECT_TRUE(reported);
  EXPECT_EQ(read_file(path), repaired(before));
}

}  // namespace
