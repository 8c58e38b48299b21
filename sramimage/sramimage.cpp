// The slot checksum summed from the stream one byte at a time, through its
// buffer, and the three checksums written back into the slot headers.
#include "sramimage.h"

namespace {

// The tool is single-threaded, so a byte is taken from the stream's buffer
// without locking the stream: the lock would cost more than the byte.
int next_byte(std::FILE* image) {
#if defined(_WIN32)
  return _getc_nolock(image);
#else
  return getc_unlocked(image);
#endif
}

// OR-ing, not adding, the high byte lets a missing byte's EOF, -1, set every
// bit it covers, whichever of the two bytes is missing.
std::uint16_t read_body_word(std::FILE* image) {
  const unsigned low = static_cast<unsigned>(next_byte(image));
  const unsigned high = static_cast<unsigned>(next_byte(image));
  return static_cast<std::uint16_t>(low | (high << 8));
}

bool write_checksum_at(std::FILE* image, long offset, std::uint16_t checksum) {
  if (std::fseek(image, offset, SEEK_SET) != 0) return false;
  return std::fputc(checksum & 0xFF, image) != EOF &&
         std::fputc(checksum >> 8, image) != EOF;
}

}  // namespace

std::uint16_t read_slot_checksum(std::FILE* image) {
  // The header, old checksum included, is read past rather than skipped by a
  // seek, so that the stream moves through the image in one forward pass.
  for (long i = 0; i < kSlotHeaderSize; ++i) next_byte(image);

  // 1,020 words of at most 0xFFFF plus the addend fit in 32 bits; only the
  // low 16 bits of the total are the checksum.
  std::uint32_t sum = 0;
  for (long i = 0; i < kWordsPerSlotBody; ++i) sum += read_body_word(image);
  return static_cast<std::uint16_t>(sum + kChecksumAddend);
}

bool write_slot_checksums(std::FILE* image,
                          const std::uint16_t (&checksums)[kSlotCount]) {
  // Rewinding clears the end-of-file state of the reads and lets the stream
  // turn from reading to writing.
  std::rewind(image);
  // Once one step has failed the stream's position is unknown, so nothing
  // more is written.
  for (long slot = 0; slot < kSlotCount; ++slot) {
    const long offset = slot * kSlotSize + kChecksumOffset;
    if (!write_checksum_at(image, offset, checksums[slot])) return false;
  }
  return std::fflush(image) == 0;
}
