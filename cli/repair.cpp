// One repair of an open image: the three slot checksums summed, handed to
// the report, written back and synced, and the image closed, each step's
// failure an outcome of its own; an image that changed its size meanwhile
// is refused after the write.
#include "repair.h"

namespace {

RepairOutcome close_untouched(std::FILE* image, RepairOutcome refusal) {
  std::fclose(image);
  return refusal;
}

// An image that another program truncated or extended while the tool held
// it was lengthened by the write-back, or its checksums were computed over
// bytes that are no longer there: either way the repair cannot be trusted.
bool kept_its_size(std::FILE* image, unsigned long long size) {
  unsigned long long now = 0;
  return stream_size(image, &now) && now == size;
}

}  // namespace

RepairOutcome repair_image(const PathChar* path, ChecksumReport report,
                           unsigned long long* size) {
  std::FILE* image = open_for_update(path);
  if (image == nullptr) return RepairOutcome::kCannotOpen;
  // Where the system opens a path before it can tell what it names
  // (Windows), a named pipe or a device may be open here: reading a pipe
  // would wait for its writer and a device would be written to, so anything
  // but a regular file is closed untouched. Writing the checksums of a short
  // image would lengthen it with zeros.
  if (!regular_file_size(image, size)) {
    return close_untouched(image, RepairOutcome::kCannotOpen);
  }
  if (*size < kImageMinSize) {
    return close_untouched(image, RepairOutcome::kTooShort);
  }
  return repair_open_image(image, *size, report, sync_to_disk);
}

RepairOutcome repair_open_image(std::FILE* image, unsigned long long size,
                                ChecksumReport report, ImageSync sync) {
  std::uint16_t checksums[kSlotCount];
  for (std::uint16_t& checksum : checksums) checksum = read_slot_checksum(image);
  // The size was checked, so an end of file here means the image shrank
  // while it was read: its checksums are not to be trusted either.
  if (std::ferror(image) || std::feof(image)) {
    return close_untouched(image, RepairOutcome::kCannotRead);
  }
  report.show(checksums, report.context);
  // Repaired only once the checksums are on the disk: a card pulled or the
  // power cut after the tool has ended must not lose the repair, so a sync
  // that fails is a write that failed.
  const bool written = write_slot_checksums(image, checksums) &&
                       kept_its_size(image, size) && sync(image);
  const bool closed = std::fclose(image) == 0;
  return written && closed ? RepairOutcome::kRepaired : RepairOutcome::kCannotWrite;
}
