// The run's outcomes on streams that fail the way a file system can: reads
// refused, writes refused, a close that fails after every write went out.
#include "cli/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

    EXPECT_EQ(repair_open_image(image.open(), note_report), c.outcome);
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
  EXPECT_EQ(repair_open_image(image.open(), note_report), RepairOutcome::kCannotRead);
  EXPECT_FALSE(reported);
  EXPECT_EQ(image.bytes_written, 0u);
}

}  // namespace
