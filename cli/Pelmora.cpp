// Pelmora: repairs the checksums of the first three slots of an SRAM image,
// in place, and prints them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "repair.h"
#include "system.h"

static void print_title();
static void print_checksum_report(const std::uint16_t (&checksums)[kSlotCount], void*);
[[noreturn]] static void fail_and_exit();

#if defined(_WIN32)
int wmain(int argc, wchar_t* argv[]) {
#else
int main(int argc, char* argv[]) {
#endif
  prepare_console();
  print_title();
  if (argc != 2) {
    std::printf("incorrect number of arguments\n");
    std::printf("to use this tool, type\n\n");
    std::printf("\tPelmora.exe <sram-file>\n\n");
    fail_and_exit();
  }
  const char* path = printable_path(argv[1]);
  unsigned long long size = 0;
  switch (repair_image(argv[1], {print_checksum_report, nullptr}, &size)) {
    case RepairOutcome::kRepaired:
      return 0;
    case RepairOutcome::kCannotOpen:
      std::printf("couldn't open file %s\n\n", path);
      break;
    case RepairOutcome::kTooShort:
      std::printf("file %s is too short: %llu bytes, three slots need %ld\n\n",
                  path, size, kImageMinSize);
      break;
    case RepairOutcome::kCannotRead:
      std::printf("couldn't read file %s\n\n", path);
      break;
    case RepairOutcome::kCannotWrite:
      std::printf("couldn't write file %s\n\n", path);
      break;
  }
  fail_and_exit();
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
// each byte. The report needs no context of its own.
static void print_checksum_report(const std::uint16_t (&checksums)[kSlotCount], void*) {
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
