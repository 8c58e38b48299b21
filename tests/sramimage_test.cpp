#include "sramimage/sramimage.h"

#include <gtest/gtest.h>

#include <cstdio>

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

Bytes slot_with_body(unsigned char filler) {
  Bytes slot(kTestSlotSize, filler);
  for (int i = 0; i < 8; ++i) slot[i] = 0;
  return slot;
}

struct BodyCase {
  const char* name;
  Bytes slot;
  std::uint16_t checksum;
};

Bytes with_byte(Bytes slot, std::size_t offset, unsigned char value) {
  slot[offset] = value;
  return slot;
}

TEST_F(ImageFile, ChecksumOfKnownBodies) {
  const BodyCase cases[] = {
      {"zero body", slot_with_body(0x00), 0x6502},
      {"all 0xFF body, the largest sum", slot_with_body(0xFF), 0x6106},
      {"first body byte is a low byte", with_byte(slot_with_body(0), 8, 1), 0x6503},
      {"second body byte is a high byte", with_byte(slot_with_body(0), 9, 1), 0x6602},
      {"last body word counts", with_byte(slot_with_body(0), 2047, 0x10), 0x7502},
      {"sum wraps mod 2^16", with_byte(slot_with_body(0), 9, 0x9B), 0x0002},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* image = open(c.slot, "rb");
    EXPECT_EQ(read_slot_checksum(image), c.checksum);
    close();
  }
}

TEST_F(ImageFile, HeaderDoesNotEnterChecksum) {
  const Bytes body_source = random_bytes(kTestSlotSize, 7);
  std::uint16_t first = 0;
  for (unsigned seed = 0; seed < 4; ++seed) {
    Bytes slot = body_source;
    const Bytes header = random_bytes(8, seed);
    std::copy(header.begin(), header.end(), slot.begin());
    std::FILE* image = open(slot, "rb");
    const std::uint16_t checksum = read_slot_checksum(image);
    if (seed == 0) first = checksum;
    EXPECT_EQ(checksum, first) << "header seed " << seed;
    EXPECT_EQ(checksum, reference_checksum(slot, 0));
    close();
  }
}

TEST_F(ImageFile, ConsecutiveCallsReadSlotsInFileOrder) {
  const Bytes bytes = image_with_checksums(8192, {0x1111, 0x2222, 0x3333}, 3);
  std::FILE* image = open(bytes, "rb");
  EXPECT_EQ(read_slot_checksum(image), 0x1111);
  EXPECT_EQ(std::ftell(image), 2048);
  EXPECT_EQ(read_slot_checksum(image), 0x2222);
  EXPECT_EQ(std::ftell(image), 4096);
  EXPECT_EQ(read_slot_checksum(image), 0x3333);
  EXPECT_EQ(std::ftell(image), 6144);
  EXPECT_FALSE(std::feof(image));
  EXPECT_FALSE(std::ferror(image));
}

TEST_F(ImageFile, BytesPastTheEndReadAsAllOnes) {
  // 1,019 words of 0xFFFF are -1,019 mod 2^16.
  const std::uint16_t rest_missing = static_cast<std::uint16_t>(0x6502 - 1019);
  const struct {
    const char* name;
    Bytes bytes;
    std::uint16_t checksum;
  } cases[] = {
      {"empty stream", {}, 0x6106},
      {"header only", Bytes(8, 0), 0x6106},
      {"second byte of the first word missing", with_byte(Bytes(9, 0), 8, 0x12),
       static_cast<std::uint16_t>(rest_missing + 0xFF12)},
      {"first word whole", with_byte(Bytes(10, 0), 9, 0x01),
       static_cast<std::uint16_t>(rest_missing + 0x0100)},
      {"last byte missing", Bytes(2047, 0), 0x6402},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* image = open(c.bytes, "rb");
    EXPECT_EQ(read_slot_checksum(image), c.checksum);
    EXPECT_TRUE(std::feof(image));
    close();
  }
}

TEST_F(ImageFile, ReadErrorIsLeftInStream) {
  // A stream opened for appending only refuses every read.
  std::FILE* image = open(random_bytes(kTestImageMinSize, 1), "ab");
  read_slot_checksum(image);
  EXPECT_TRUE(std::ferror(image));
}

TEST_F(ImageFile, OnlyChecksumBytesChange) {
  const Bytes before = random_bytes(9000, 11);
  std::FILE* image = open(before, "r+b");
  ASSERT_TRUE(write_slot_checksums(image, {0x1234, 0xABCD, 0x00FF}));
  close();

  Bytes expected = before;
  const unsigned char stored[] = {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00};
  for (std::size_t i = 0; i < kChecksumByteOffsets.size(); ++i) {
    expected[kChecksumByteOffsets[i]] = stored[i];
  }
  EXPECT_EQ(contents(), expected);
}

TEST_F(ImageFile, WriteAfterReadingPastTheEnd) {
  // Reading a fourth slot leaves the stream at end of file; the write-back
  // must still land, and the image must not grow.
  const Bytes before = random_bytes(kTestImageMinSize, 5);
  std::FILE* image = open(before, "r+b");
  for (int slot = 0; slot < 4; ++slot) read_slot_checksum(image);
  ASSERT_TRUE(std::feof(image));
  ASSERT_TRUE(write_slot_checksums(image, {0x0102, 0x0304, 0x0506}));
  close();

  const Bytes after = contents();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[6], 0x02);
  EXPECT_EQ(after[7], 0x01);
  EXPECT_EQ(after[4102], 0x06);
  EXPECT_EQ(after[4103], 0x05);
}

TEST_F(ImageFile, WriteLeavesStreamOpen) {
  std::FILE* image = open(random_bytes(kTestImageMinSize, 2), "r+b");
  ASSERT_TRUE(write_slot_checksums(image, {0xBEEF, 0, 0}));
  ASSERT_EQ(std::fseek(image, 6, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(image), 0xEF);
  EXPECT_EQ(std::fgetc(image), 0xBE);
}

TEST_F(ImageFile, WriteToReadOnlyStreamFails) {
  const Bytes before = random_bytes(kTestImageMinSize, 4);
  std::FILE* image = open(before, "rb");
  EXPECT_FALSE(write_slot_checksums(image, {1, 2, 3}));
  close();
  EXPECT_EQ(contents(), before);
}

TEST_F(ImageFile, RepairedImageReadsTheSameAgain) {
  const Bytes before = random_bytes(7000, 9);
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
