// The image module's unit tests: the checksum of known bodies, the header
// left out of it, consecutive slots read in file order, bytes past the end,
// read and write errors left in the stream, and exactly the six checksum
// bytes written.
#include "sramimage/sramimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

// A real file stream on an image written into a temporary folder.
class ImageFile : public ::testing::Test {
 protected:
  std::FILE* open(const Bytes& bytes, const char* mode) {
    write_file(path_, bytes);
    stream_ = std::fopen(path_.c_str(), mode);
    EXPECT_NE(stream_, nullptr) << path_;
    return stream_;
  }
  void close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
  }
  void TearDown() override { close(); }
  Bytes contents() const { return read_file(path_); }

  TempDir dir_;
  const std::string path_ = dir_.file("image.sram");
  std::FILE* stream_ = nullptr;
};

// A slot of zeros in its header and `filler` in every byte of its body.
Bytes slot_with_body(unsigned char filler) {
  Bytes slot(kSlotSize, filler);
  std::fill(slot.begin(), slot.begin() + kSlotHeaderSize, 0);
  return slot;
}

constexpr std::size_t kFirstBodyByte = kSlotHeaderSize;

Bytes with_byte(Bytes slot, std::size_t offset, unsigned char value) {
  slot[offset] = value;
  return slot;
}

// A stream's bytes and the checksum that read_slot_checksum makes of them.
struct StreamCase {
  const char* name;
  Bytes bytes;
  std::uint16_t checksum;
};

std::string case_name(const ::testing::TestParamInfo<StreamCase>& info) {
  return info.param.name;
}

// Bodies whose checksums are known by hand, each in one slot.
class KnownBody : public ImageFile, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(KnownBody, HasItsChecksum) {
  std::FILE* image = open(GetParam().bytes, "rb");
  EXPECT_EQ(read_slot_checksum(image), GetParam().checksum);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, KnownBody,
    ::testing::Values(
        StreamCase{"ZeroBody", slot_with_body(0x00), 0x6502},
        StreamCase{"AllFFBodyTheLargestSum", slot_with_body(0xFF), 0x6106},
        StreamCase{"FirstBodyByteIsALowByte", with_byte(slot_with_body(0), kFirstBodyByte, 1),
                   0x6503},
        StreamCase{"SecondBodyByteIsAHighByte",
                   with_byte(slot_with_body(0), kFirstBodyByte + 1, 1), 0x6602},
        StreamCase{"LastBodyWordCounts", with_byte(slot_with_body(0), kSlotSize - 1, 0x10),
                   0x7502},
        StreamCase{"SumWrapsMod2To16", with_byte(slot_with_body(0), kFirstBodyByte + 1, 0x9B),
                   0x0002}),
    case_name);

// The same body under headers of every kind: the checksum of each is the one
// under the first header, and the image format's own.
class Header : public ImageFile, public ::testing::WithParamInterface<unsigned> {
 protected:
  std::uint16_t checksum_with_header(unsigned seed) {
    Bytes slot = random_bytes(kSlotSize, 7);
    const Bytes header = random_bytes(kSlotHeaderSize, seed);
    std::copy(header.begin(), header.end(), slot.begin());
    const std::uint16_t checksum = read_slot_checksum(open(slot, "rb"));
    EXPECT_EQ(checksum, reference_checksum(slot, 0)) << "header seed " << seed;
    close();
    return checksum;
  }
};

TEST_P(Header, DoesNotEnterChecksum) {
  EXPECT_EQ(checksum_with_header(GetParam()), checksum_with_header(0));
}

INSTANTIATE_TEST_SUITE_P(Seeds, Header, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

TEST_F(ImageFile, ConsecutiveCallsReadSlotsInFileOrder) {
  const Bytes bytes = image_with_checksums((kSlotCount + 1) * kSlotSize,
                                           {0x1111, 0x2222, 0x3333}, 3);
  std::FILE* image = open(bytes, "rb");
  EXPECT_EQ(read_slot_checksum(image), 0x1111);
  EXPECT_EQ(std::ftell(image), kSlotSize);
  EXPECT_EQ(read_slot_checksum(image), 0x2222);
  EXPECT_EQ(std::ftell(image), 2 * kSlotSize);
  EXPECT_EQ(read_slot_checksum(image), 0x3333);
  EXPECT_EQ(std::ftell(image), kImageMinSize);
  EXPECT_FALSE(std::feof(image));
  EXPECT_FALSE(std::ferror(image));
}

// Streams that end inside the first slot: the bytes past the end read as
// all ones.
class PastTheEnd : public ImageFile, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PastTheEnd, BytesReadAsAllOnes) {
  std::FILE* image = open(GetParam().bytes, "rb");
  EXPECT_EQ(read_slot_checksum(image), GetParam().checksum);
  EXPECT_TRUE(std::feof(image));
}

// The words after the first, all missing: each is 0xFFFF, -1 mod 2^16.
constexpr std::uint16_t kRestMissing =
    static_cast<std::uint16_t>(kChecksumAddend - (kWordsPerSlotBody - 1));

INSTANTIATE_TEST_SUITE_P(
    Streams, PastTheEnd,
    ::testing::Values(
        StreamCase{"EmptyStream", {}, 0x6106},
        StreamCase{"HeaderOnly", Bytes(kSlotHeaderSize, 0), 0x6106},
        StreamCase{"SecondByteOfTheFirstWordMissing",
                   with_byte(Bytes(kFirstBodyByte + 1, 0), kFirstBodyByte, 0x12),
                   static_cast<std::uint16_t>(kRestMissing + 0xFF12)},
        StreamCase{"FirstWordWhole",
                   with_byte(Bytes(kFirstBodyByte + 2, 0), kFirstBodyByte + 1, 0x01),
                   static_cast<std::uint16_t>(kRestMissing + 0x0100)},
        StreamCase{"LastByteMissing", Bytes(kSlotSize - 1, 0), 0x6402}),
    case_name);

TEST_F(ImageFile, ReadErrorIsLeftInStream) {
  // A stream opened for appending only refuses every read.
  std::FILE* image = open(random_bytes(kImageMinSize, 1), "ab");
  read_slot_checksum(image);
  EXPECT_TRUE(std::ferror(image));
}

// `image` with its six checksum bytes, in file order, set to `stored`.
Bytes with_checksum_bytes(Bytes image, const std::array<unsigned char, 2 * kSlotCount>& stored) {
  for (std::size_t i = 0; i < kChecksumByteOffsets.size(); ++i) {
    image[kChecksumByteOffsets[i]] = stored[i];
  }
  return image;
}

TEST_F(ImageFile, OnlyChecksumBytesChange) {
  // A fourth slot and half a fifth past the three: no byte of theirs is written.
  const Bytes before = random_bytes((kSlotCount + 1) * kSlotSize + kSlotSize / 2, 11);
  std::FILE* image = open(before, "r+b");
  ASSERT_TRUE(write_slot_checksums(image, {0x1234, 0xABCD, 0x00FF}));
  close();

  EXPECT_EQ(contents(), with_checksum_bytes(before, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}));
}

TEST_F(ImageFile, WriteAfterReadingPastTheEnd) {
  // Reading a fourth slot leaves the stream at end of file; the write-back
  // must still land, and the image must not grow.
  const Bytes before = random_bytes(kImageMinSize, 5);
  std::FILE* image = open(before, "r+b");
  for (int slot = 0; slot <= kSlotCount; ++slot) read_slot_checksum(image);
  ASSERT_TRUE(std::feof(image));
  ASSERT_TRUE(write_slot_checksums(image, {0x0102, 0x0304, 0x0506}));
  close();

  EXPECT_EQ(contents(), with_checksum_bytes(before, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
}

TEST_F(ImageFile, WriteLeavesStreamOpen) {
  std::FILE* image = open(random_bytes(kImageMinSize, 2), "r+b");
  ASSERT_TRUE(write_slot_checksums(image, {0xBEEF, 0, 0}));
  ASSERT_EQ(std::fseek(image, kChecksumOffset, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(image), 0xEF);
  EXPECT_EQ(std::fgetc(image), 0xBE);
}

TEST_F(ImageFile, WriteToReadOnlyStreamFails) {
  const Bytes before = random_bytes(kImageMinSize, 4);
  std::FILE* image = open(before, "rb");
  EXPECT_FALSE(write_slot_checksums(image, {1, 2, 3}));
  close();
  EXPECT_EQ(contents(), before);
}

TEST_F(ImageFile, RepairedImageReadsTheSameAgain) {
  const Bytes before = random_bytes(kImageMinSize + kSlotSize / 2, 9);
  std::FILE* image = open(before, "r+b");
  std::uint16_t first[kSlotCount];
  for (std::uint16_t& checksum : first) checksum = read_slot_checksum(image);
  ASSERT_TRUE(write_slot_checksums(image, first));
  std::rewind(image);
  for (std::uint16_t checksum : first) EXPECT_EQ(read_slot_checksum(image), checksum);
  close();
  EXPECT_EQ(contents(), repaired(before));
}

}  // namespace
