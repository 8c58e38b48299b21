// Pelmora: repairs the checksums of the first three slots of an SRAM image,
// in place, and prints them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sramimage/sramimage.h"
#include "system.h"

static void print_title();
static void print_checksum_report(const std::uint16_t (&checksums)[kSlotCount]);
[[noreturn]] static void fail_and_exit();
static std::FILE* open_image(const char* path);

int main(int argc, char* argv[]) {
  print_title();
  if (argc != 2) {
    std::printf("incorrect number of arguments\n");
    std::printf("to use this tool, type\n\n");
    std::printf("\tPelmora.exe <sram-file>\n\n");
    fail_and_exit();
  }
  const char* path = argv[1];
  std::FILE* image = open_image(path);

  std::uint16_t checksums[kSlotCount];
  for (std::uint16_t& checksum : checksums) checksum = read_slot_checksum(image);
  // The size was checked, so an end of file here means the image shrank
  // while it was read: its checksums are not to be trusted either.
  if (std::ferror(image) || std::feof(image)) {
    std::fclose(image);
    std::printf("couldn't read file %s\n\n", path);
    fail_and_exit();
  }

  print_checksum_report(checksums);
  const bool written = write_slot_checksums(image, checksums);
  if (std::fclose(image) != 0 || !written) {
    std::printf("couldn't write file %s\n\n", path);
    fail_and_exit();
  }
  return 0;
}

// Two lines that each fill one row of an 80-column console, which wraps
// them; hence no line breaks.
static void print_title() {
  static const char title[] =
      "Tavek-Pelmora v1.0 by the Tavek-Pelmora developers"
      "          SRAM checksum repair";
  static const char rule[] =
      "----------------------------------------"
      "----------------------------------------";
  static_assert(sizeof title - 1 == 80 && sizeof rule - 1 == 80,
                "each title line fills one console row");
  std::fputs(title, stdout);
  std::fputs(rule, stdout);
}

// Both lines show the checksum's bytes in file order, low byte first; the
// first drops the leading zeros of the swapped word, the second those of
// each byte.
static void print_checksum_report(const std::uint16_t (&checksums)[kSlotCount]) {
  std::printf("\nChecksums:\n");
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const unsigned low = checksums[slot] & 0xFFu;
    const unsigned high = checksums[slot] >> 8;
    std::printf("%d. %x\n", slot + 1, low << 8 | high);
    std::printf("   %x%x\n\n", low, high);
  }
}

[[noreturn]] static void fail_and_exit() {
  std::printf("terminating...\n");
  std::fflush(stdout);
  wait_for_key();
  std::exit(1);
}

// Opens the image for update without creating or truncating it. Refuses,
// through the common failure ending, anything but a regular file (a FIFO
// would hang the reads, a device would be written to) and an image too short
// for three slots (writing past its end would lengthen it with zeros).
static std::FILE* open_image(const char* path) {
  std::FILE* image = std::fopen(path, "r+b");
  unsigned long long size = 0;
  if (image != nullptr && !regular_file_size(image, &size)) {
    std::fclose(image);
    image = nullptr;
  }
  if (image == nullptr) {
    std::printf("couldn't open file %s\n\n", path);
    fail_and_exit();
  }
  if (size < static_cast<unsigned long long>(kImageMinSize)) {
    std::fclose(image);
    std::printf("file %s is too short: %llu bytes, three slots need %ld\n\n",
                path, size, kImageMinSize);
    fail_and_exit();
  }
  return image;
}
