// Runs a whole repair on every input, taken as an image of 0 to
// kLargestImage bytes written to a real file, and checks what a repair must
// never break: a short image is refused untouched; any other keeps its
// length, changes in at most the six checksum bytes, and a second repair
// computes the same and changes nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/repair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// fuzzing/run reads this bound from here for libFuzzer and the seeds.
constexpr std::size_t kLargestImage = 20000;

// What one repair reported, if anything.
struct Report {
  std::uint16_t checksums[kSlotCount] = {};
  bool made = false;
};

void keep_report(const std::uint16_t (&checksums)[kSlotCount], void* context) {
  Report& report = *static_cast<Report*>(context);
  std::memcpy(report.checksums, checksums, sizeof report.checksums);
  report.made = true;
}

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "repair_fuzzer: %s\n", what);
  std::abort();
}

const std::string& image_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::atexit([] { std::remove(image_path().c_str()); });
    return std::string(dir != nullptr ? dir : "/tmp") + "/repair_fuzzer-" +
           std::to_string(getpid()) + ".sram";
  }();
  return path;
}

void write_image(const Bytes& bytes) {
  std::FILE* file = std::fopen(image_path().c_str(), "wb");
  require(file != nullptr, "cannot create the image file");
  require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
          "cannot write the image file");
  require(std::fclose(file) == 0, "cannot close the image file");
}

Bytes read_image() {
  std::FILE* file = std::fopen(image_path().c_str(), "rb");
  require(file != nullptr, "cannot reopen the image file");
  Bytes bytes;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  std::fclose(file);
  return bytes;
}

// The image format's own definition, over bytes in memory.
std::uint16_t reference_checksum(const Bytes& image, long slot) {
  std::uint32_t total = kChecksumAddend;
  const std::size_t body = slot * kSlotSize + kSlotHeaderSize;
  for (long word = 0; word < kWordsPerSlotBody; ++word) {
    total += image[body + 2 * word] + 256u * image[body + 2 * word + 1];
  }
  return static_cast<std::uint16_t>(total);
}

bool is_checksum_byte(std::size_t offset) {
  const std::size_t in_slot = offset % kSlotSize;
  return offset < kImageMinSize &&
         (in_slot == kChecksumOffset || in_slot == kChecksumOffset + 1);
}

RepairOutcome repair(Report& report, unsigned long long* size) {
  report = Report();
  return repair_image(image_path().c_str(), {keep_report, &report}, size);
}

void check_short_image_refused(const Bytes& before) {
  unsigned long long size = 0;
  Report report;
  require(repair(report, &size) == RepairOutcome::kTooShort, "short image not refused");
  require(size == before.size(), "wrong size of a short image");
  require(!report.made, "checksums of a short image reported");
  require(read_image() == before, "short image changed");
}

void check_repaired(const Bytes& before) {
  unsigned long long size = 0;
  Report first;
  require(repair(first, &size) == RepairOutcome::kRepaired, "image not repaired");
  require(size == before.size() && first.made, "repair not reported");
  const Bytes after = read_image();
  require(after.size() == before.size(), "image changed its length");
  for (std::size_t i = 0; i < after.size(); ++i) {
    require(after[i] == before[i] || is_checksum_byte(i), "a byte outside the checksums changed");
  }
  for (long slot = 0; slot < kSlotCount; ++slot) {
    const std::uint16_t expected = reference_checksum(before, slot);
    const std::size_t at = slot * kSlotSize + kChecksumOffset;
    require(first.checksums[slot] == expected, "wrong checksum reported");
    require(after[at] == (expected & 0xFF) && after[at + 1] == (expected >> 8),
            "wrong checksum stored");
  }

  Report second;
  require(repair(second, &size) == RepairOutcome::kRepaired, "second repair failed");
  require(second.made &&
              std::memcmp(first.checksums, second.checksums, sizeof first.checksums) == 0,
          "second repair computed other checksums");
  require(read_image() == after, "second repair changed the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestImage) return -1;  // keeps such inputs out of the corpus
  const Bytes image(data, data + size);
  write_image(image);
  if (size < kImageMinSize) {
    check_short_image_refused(image);
  } else {
    check_repaired(image);
  }
  return 0;
}
