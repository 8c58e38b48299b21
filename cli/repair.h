// One repair of an image, from the open to the close, without the messages:
// the front end turns each outcome into its text.
#ifndef CLI_REPAIR_H
#define CLI_REPAIR_H

#include <cstdint>
#include <cstdio>

#include "sramimage/sramimage.h"
#include "system.h"

enum class RepairOutcome {
  kRepaired,     // the six checksum bytes were written and the image closed
  kCannotOpen,   // missing, not openable for update, or not a regular file
  kTooShort,     // too short for three slots; nothing read or written
  kCannotRead,   // a slot could not be read; nothing written
  kCannotWrite,  // a seek, write, flush, sync or the close failed, or the size changed
};

// Shows the computed checksums, in slot order, before they are written;
// `context` is the caller's own, handed to `show` unchanged.
struct ChecksumReport {
  void (*show)(const std::uint16_t (&checksums)[kSlotCount], void* context);
  void* context;
};

// A step that does what sync_to_disk (system.h) does.
using ImageSync = bool (*)(std::FILE* image);

// Opens the image at `path` with open_for_update, refuses anything but a
// regular file of at least three slots, then repairs it with
// repair_open_image and the system's sync_to_disk. Stores the
// image's size in `size` once known.
RepairOutcome repair_image(const PathChar* path, ChecksumReport report,
                           unsigned long long* size);

// Reads the three slot checksums from the start of `image`, reports them,
// writes them back, hands them to the disk with `sync` and closes the
// stream, whatever the outcome. `size` is the image's size when it was
// opened; an image whose size differs after the write-back was changed
// under the tool, and yields kCannotWrite.
RepairOutcome repair_open_image(std::FILE* image, unsigned long long size,
                                ChecksumReport report, ImageSync sync);

#endif  // CLI_REPAIR_H
