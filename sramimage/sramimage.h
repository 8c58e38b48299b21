// The SRAM image: where its slots lie, what a slot checksum covers and where
// it is stored.
#ifndef SRAMIMAGE_SRAMIMAGE_H
#define SRAMIMAGE_SRAMIMAGE_H

#include <cstdint>
#include <cstdio>

// The image is a flat byte file of 2,048-byte slots. Each slot starts with an
// 8-byte header whose bytes 6 and 7 hold the slot checksum, low byte first;
// the 2,040 bytes after the header are 1,020 little-endian 16-bit words.
// Counts and offsets alike are long, the type that fseek takes.
constexpr long kSlotCount = 3;
constexpr long kSlotSize = 2048;
constexpr long kSlotHeaderSize = 8;
constexpr long kChecksumOffset = 6;
constexpr long kWordsPerSlotBody = 1020;
constexpr std::uint16_t kChecksumAddend = 0x6502;

// The smallest image that holds every slot the tool repairs: 6,144 bytes.
constexpr long kImageMinSize = kSlotCount * kSlotSize;

static_assert(kSlotHeaderSize + 2 * kWordsPerSlotBody == kSlotSize,
              "a slot is its header and its body");
static_assert(kChecksumOffset + 2 == kSlotHeaderSize,
              "the checksum is the last word of the header");

// Consumes one whole slot (header, then body) from the stream's current
// position, one byte at a time, and returns its checksum: 0x6502 plus the sum
// of the body's words, mod 2^16. A byte past the end of the stream reads as
// EOF, which makes a word with a missing first byte 0xFFFF and one with only
// its second byte missing 0xFF00 plus the first. Leaves the stream at the
// first byte of the next slot; read errors are left in ferror(image).
std::uint16_t read_slot_checksum(std::FILE* image);

// Rewinds the stream and writes each checksum, low byte then high byte, at
// bytes 6 and 7 of its slot; no other byte is written. Flushes the stream but
// does not close it. Returns false when a seek, a write or the flush failed.
bool write_slot_checksums(std::FILE* image,
                          const std::uint16_t (&checksums)[kSlotCount]);

#endif  // SRAMIMAGE_SRAMIMAGE_H
