// Images and temporary folders for the tests. Every image is made here, from
// a seed, so that a failing case can be made again.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kTestSlotSize = 2048;
constexpr std::size_t kTestImageMinSize = 3 * kTestSlotSize;

// The header offsets of the six checksum bytes, low byte of each first.
constexpr std::array<std::size_t, 6> kChecksumByteOffsets = {6,    7,    2054,
                                                             2055, 4102, 4103};

// A folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes random_bytes(std::size_t size, unsigned seed);
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// The checksum a slot of `image` ought to carry, computed over a byte vector
// as the image format defines it: 0x6502 plus the body's little-endian words.
std::uint16_t reference_checksum(const Bytes& image, int slot);

// Sets the first body word of `slot` so that the slot's checksum becomes
// `checksum`; the rest of the image is left as it was.
void force_checksum(Bytes& image, int slot, std::uint16_t checksum);

// A random image of `size` bytes (at least three slots) whose slots ought
// to carry `checksums`; the stored checksums are random, so stale.
Bytes image_with_checksums(std::size_t size,
                           const std::array<std::uint16_t, 3>& checksums,
                           unsigned seed);

// `image` as a repair should leave it: the three checksums stored low byte
// first, everything else unchanged.
Bytes repaired(Bytes image);

#endif  // TESTS_TEST_SUPPORT_H
