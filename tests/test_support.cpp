// The images and folders the tests share: temporary folders removed after
// the case, random images from a seed, the reference checksum and its
// bytes, sparse files.
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

// Falls back to /tmp only when TMPDIR is unset. mkdtemp rewrites the six X's in the string itself,
// which data() allows since C++17, and makes the folder with mode 0700. On failure the case fails,
// but path_ still takes the pattern.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") +
                        "/pelmora-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
  // left behind without a failure.
  std::filesystem::remove_all(path_, ignored);
}

Bytes random_bytes(std::size_t size, unsigned seed) {
  // A given seed and size give the same bytes on every run of one build, so a failing image can be
  // made again from its seed.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(generator));
  return bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened fails the case and gives an empty vector.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

namespace {

// The first body byte of a slot: for slot 2 that is 2 * kSlotSize + kSlotHeaderSize.
long body_of(int slot) { return slot * kSlotSize + kSlotHeaderSize; }

}  // namespace

// The sum is kept in an unsigned long and cut to 16 bits only at the end. at() throws
// std::out_of_range when the image is shorter than the slot's body. Bytes 0x34, 0x12 add the word
// 0x1234.
std::uint16_t reference_checksum(const Bytes& image, int slot) {
  unsigned long total = kChecksumAddend;
  for (long word = 0; word < kWordsPerSlotBody; ++word) {
    const long at = body_of(slot) + 2 * word;
    total += image.at(at) + 256ul * image.at(at + 1);
  }
  return static_cast<std::uint16_t>(total % 65536);
}

void force_checksum(Bytes& image, int slot, std::uint16_t checksum) {
  const long first_word = body_of(slot);
  // With the first word zeroed, reference_checksum gives the sum over the rest of the body alone.
  image[first_word] = 0;
  image[first_word + 1] = 0;
  // The wrap-around of the 16-bit subtraction is intended: if the rest gives 0x1000 and 0x0100 is
  // wanted, the word is 0xF100, since 0x1000 + 0xF100 = 0x10100, which is 0x0100 mod 65536.
  const std::uint16_t word =
      static_cast<std::uint16_t>(checksum - reference_checksum(image, slot));
  image[first_word] = static_cast<unsigned char>(word & 0xFF);
  image[first_word + 1] = static_cast<unsigned char>(word >> 8);
}

Bytes image_with_checksums(std::size_t size,
                           const std::array<std::uint16_t, 3>& checksums,
                           unsigned seed) {
  Bytes image = random_bytes(size, seed);
  for (int slot = 0; slot < kSlotCount; ++slot) force_checksum(image, slot, checksums[slot]);
  return image;
}

// Takes the image by value, so the caller's copy stays stale to compare against.
Bytes repaired(Bytes image) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const std::uint16_t checksum = reference_checksum(image, slot);
    image[kChecksumByteOffsets[2 * slot]] = checksum & 0xFF;
    image[kChecksumByteOffsets[2 * slot + 1]] = checksum >> 8;
  }
  return image;
}

void extend_with_a_hole(const std::string& path, off_t size) {
  // Fails the case through ASSERT, which only returns from this function; a caller that goes on
  // should check HasFatalFailure.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << "cannot open " << path;
  // With a 3-byte kSparseFileEnd and a size of 4096, the end is written at 4093.
  const off_t end_at = size - static_cast<off_t>(kSparseFileEnd.size());
  const bool extended = ftruncate(fd, size) == 0;
  const ssize_t written =
      extended ? pwrite(fd, kSparseFileEnd.data(), kSparseFileEnd.size(), end_at) : -1;
  // The descriptor is closed before the checks, since a failing ASSERT returns from the function
  // at once.
  close(fd);
  ASSERT_TRUE(extended) << "cannot make " << path << " " << size << " bytes long";
  ASSERT_EQ(written, static_cast<ssize_t>(kSparseFileEnd.size()));
}

SparseFileView view_sparse_file(const std::string& path, std::size_t head_size) {
  SparseFileView view;
  struct stat found = {};
  const bool stated = stat(path.c_str(), &found) == 0;
  EXPECT_TRUE(stated) << "cannot stat " << path;
  // With no stat, the view keeps size and blocks at -1 and both byte runs empty.
  if (!stated) return view;
  view.size = found.st_size;
  view.blocks = found.st_blocks;
  view.head.resize(head_size);
  view.end.resize(kSparseFileEnd.size());
  // The end is read from the file's last kSparseFileEnd.size() bytes, wherever its hole ends.
  const off_t end_at = view.size - static_cast<off_t>(view.end.size());
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(pread(fd, view.head.data(), head_size, 0), static_cast<ssize_t>(head_size));
  EXPECT_EQ(pread(fd, view.end.data(), view.end.size(), end_at),
            static_cast<ssize_t>(view.end.size()));
  close(fd);
  return view;
}
