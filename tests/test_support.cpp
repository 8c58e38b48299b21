#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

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
  std::filesystem::remove_all(path_, ignored);
}

Bytes random_bytes(std::size_t size, unsigned seed) {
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

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint16_t reference_checksum(const Bytes& image, int slot) {
  const std::size_t body = slot * kTestSlotSize + 8;
  unsigned long total = 0x6502;
  for (std::size_t i = body; i < body + 2040; i += 2) {
    total += image.at(i) + 256ul * image.at(i + 1);
  }
  return static_cast<std::uint16_t>(total % 65536);
}

void force_checksum(Bytes& image, int slot, std::uint16_t checksum) {
  const std::size_t first_word = slot * kTestSlotSize + 8;
  image[first_word] = 0;
  image[first_word + 1] = 0;
  const std::uint16_t word =
      static_cast<std::uint16_t>(checksum - reference_checksum(image, slot));
  image[first_word] = static_cast<unsigned char>(word & 0xFF);
  image[first_word + 1] = static_cast<unsigned char>(word >> 8);
}

Bytes image_with_checksums(std::size_t size,
                           const std::array<std::uint16_t, 3>& checksums,
                           unsigned seed) {
  Bytes image = random_bytes(size, seed);
  for (int slot = 0; slot < 3; ++slot) force_checksum(image, slot, checksums[slot]);
  return image;
}

Bytes repaired(Bytes image) {
  for (int slot = 0; slot < 3; ++slot) {
    const std::uint16_t checksum = reference_checksum(image, slot);
    image[kChecksumByteOffsets[2 * slot]] = checksum & 0xFF;
    image[kChecksumByteOffsets[2 * slot + 1]] = checksum >> 8;
  }
  return image;
}
