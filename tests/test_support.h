// Images and temporary folders for the tests. Every image is made here, from
// a seed, so that a failing case can be made again; every offset and size
// comes from the image's layout in sramimage/sramimage.h.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sramimage/sramimage.h"

using Bytes = std::vector<unsigned char>;

// The file offsets of the six checksum bytes, in file order: each slot's
// low byte, then its high byte.
constexpr std::array<std::size_t, 2 * kSlotCount> kChecksumByteOffsets = [] {
  std::array<std::size_t, 2 * kSlotCount> offsets{};
  for (long slot = 0; slot < kSlotCount; ++slot) {
    offsets[2 * slot] = slot * kSlotSize + kChecksumOffset;
    offsets[2 * slot + 1] = slot * kSlotSize + kChecksumOffset + 1;
  }
  return offsets;
}();

// A base of what gives back, once, something of the test's own that it
// holds (a folder, a descriptor, a process, a setting): never copied.
class NotCopyable {
 public:
  NotCopyable() = default;
  NotCopyable(const NotCopyable&) = delete;
  NotCopyable& operator=(const NotCopyable&) = delete;
};

// A folder under the system's temporary folder, removed with its contents.
class TempDir : NotCopyable {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes random_bytes(std::size_t size, unsigned seed);
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

bool ends_with(const std::string& text, const std::string& end);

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

// The last bytes of a sparse file, after its hole.
inline const std::string kSparseFileEnd = "end";

// Makes the file at `path` `size` bytes long: what it holds, then a hole
// that takes no room on the disk, then kSparseFileEnd. A failure of the test
// when it cannot.
void extend_with_a_hole(const std::string& path, off_t size);

// What a check of a sparse file looks at: its size, the room it takes on
// the disk, its first bytes and its last ones.
struct SparseFileView {
  off_t size = -1;
  blkcnt_t blocks = -1;
  Bytes head;
  std::string end;
};

// The view of the file at `path`, with its first `head_size` bytes and as
// many last ones as kSparseFileEnd has.
SparseFileView view_sparse_file(const std::string& path, std::size_t head_size);

#endif  // TESTS_TEST_SUPPORT_H
