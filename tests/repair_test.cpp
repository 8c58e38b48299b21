// The run's outcomes on streams that fail the way a file system can: reads
// refused, writes refused, a close that fails after every write went out.
#include "cli/repair.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// An image in memory behind a real FILE* stream, whose reads, writes or
// close fail on request.
struct FailingImage {
  Bytes bytes;
  long position = 0;
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_close = false;
  std::size_t bytes_written = 0;
  bool closed = false;

  std::FILE* open() {
    const cookie_io_functions_t functions = {read, write, seek, close};
    return fopencookie(this, "r+", functions);
  }

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* image = static_cast<FailingImage*>(cookie);
    if (image->fail_reads) return -1;
    const std::size_t left = image->bytes.size() - static_cast<std::size_t>(image->position);
    const std::size_t n = std::min(size, left);
    std::memcpy(buffer, image->bytes.data() + image->position, n);
    image->position += static_cast<long>(n);
    return static_cast<ssize_t>(n);
  }
  static ssize_t write(void* cookie, const char* buffer, std::size_t size) {
    auto* image = static_cast<FailingImage*>(cookie);
    if (image->fail_writes) return -1;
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
    return image->fail_close ? -1 : 0;
  }
};

bool reported = false;
void note_report(const std::uint16_t (&)[kSlotCount]) { reported = true; }

TEST(RepairOpenImage, OutcomeOfEachFailure) {
  const struct {
    const char* name;
    bool fail_reads, fail_writes, fail_close;
    RepairOutcome outcome;
    bool reports;
  } cases[] = {
      {"nothing fails", false, false, false, RepairOutcome::kRepaired, true},
      {"reads refused", true, false, false, RepairOutcome::kCannotRead, false},
      {"writes refused", false, true, false, RepairOutcome::kCannotWrite, true},
      {"close fails", false, false, true, RepairOutcome::kCannotWrite, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingImage image;
    image.bytes = random_bytes(kTestImageMinSize, 3);
    const Bytes before = image.bytes;
    image.fail_reads = c.fail_reads;
    image.fail_writes = c.fail_writes;
    image.fail_close = c.fail_close;
    reported = false;

    EXPECT_EQ(repair_open_image(image.open(), before.size(), note_report), c.outcome);
    EXPECT_EQ(reported, c.reports);
    EXPECT_TRUE(image.closed);
    if (c.outcome == RepairOutcome::kRepaired || c.fail_close) {
      EXPECT_EQ(image.bytes, repaired(before));
    } else {
      EXPECT_EQ(image.bytes_written, 0u);
      EXPECT_EQ(image.bytes, before);
    }
  }
}

TEST(RepairOpenImage, ImageThatShrankIsNotWritten) {
  // Shorter than the size check saw: the reads hit the end of the file.
  FailingImage image;
  image.bytes = random_bytes(kTestImageMinSize - 1, 6);
  reported = false;
  EXPECT_EQ(repair_open_image(image.open(), kTestImageMinSize, note_report),
            RepairOutcome::kCannotRead);
  EXPECT_FALSE(reported);
  EXPECT_EQ(image.bytes_written, 0u);
}

// Another program changes the image's size between the reads and the
// write-back: the report callback runs exactly there.
std::string resized_path;
off_t resized_to = 0;
void resize_image(const std::uint16_t (&)[kSlotCount]) {
  ASSERT_EQ(truncate(resized_path.c_str(), resized_to), 0);
}

TEST(RepairOpenImage, ImageResizedBeforeTheWriteBackIsAFailure) {
  const off_t sizes[] = {0, 5000, 8192};
  for (off_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    resized_path = dir.file("image.sram");
    resized_to = size;
    write_file(resized_path, random_bytes(kTestImageMinSize, 7));
    std::FILE* image = std::fopen(resized_path.c_str(), "r+b");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(repair_open_image(image, kTestImageMinSize, resize_image),
              RepairOutcome::kCannotWrite);
  }
}

// A repair is reported only once it has reached the disk. /dev/zero reads
// as an image of zeros and takes the seeks and writes, but it cannot be
// synced.
TEST(RepairOpenImage, SyncRefusedIsAFailure) {
  std::FILE* image = std::fopen("/dev/zero", "r+b");
  ASSERT_NE(image, nullptr);
  reported = false;
  EXPECT_EQ(repair_open_image(image, 0, note_report), RepairOutcome::kCannotWrite);
  EXPECT_TRUE(reported);
}

TEST(RepairOpenImage, ImageOfUnchangedSizeIsRepaired) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = random_bytes(kTestImageMinSize + 10, 8);
  write_file(path, before);
  std::FILE* image = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(repair_open_image(image, before.size(), note_report), RepairOutcome::kRepaired);
  EXPECT_EQ(read_file(path), repaired(before));
}

}  // namespace
