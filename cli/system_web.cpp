// The tool in a web page, compiled to WebAssembly. The page writes the head
// of the chosen image, its first 6,144 bytes (or all of it, when it is
// shorter), into the module's memory file system and runs main on it; the
// rest of the image never enters the module, and the page tells its length.
#include "system.h"

#include <emscripten.h>
#include <sys/stat.h>

#include "sramimage/sramimage.h"

namespace {

// The bytes of the chosen image past the head that the page wrote.
EM_JS(double, image_bytes_past_head, (), { return Module.imageBytesPastHead || 0; });

unsigned long long bytes_past_head() {
  return static_cast<unsigned long long>(image_bytes_past_head());
}

}  // namespace

// The image's layout as the page needs it: how much of an image to hand the
// module, and where each slot's checksum lies, to show what it carried.
extern "C" {
EMSCRIPTEN_KEEPALIVE long web_image_head_size() { return kImageMinSize; }
EMSCRIPTEN_KEEPALIVE long web_slot_size() { return kSlotSize; }
EMSCRIPTEN_KEEPALIVE long web_checksum_offset() { return kChecksumOffset; }
}

std::FILE* open_for_update(const PathChar* path) { return std::fopen(path, "r+b"); }

const char* printable_path(const PathChar* path) { return path; }

void prepare_console() {}

bool regular_file_size(std::FILE* image, unsigned long long* size) {
  struct stat status;
  if (fstat(fileno(image), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *size = static_cast<unsigned long long>(status.st_size) + bytes_past_head();
  return true;
}

// Nothing but the tool writes the memory file system, and the write-back
// has flushed the stream: its file's size now is what a seek would find.
bool stream_size(std::FILE* image, unsigned long long* size) {
  return regular_file_size(image, size);
}

// The page writes the repaired bytes to the user's file itself.
bool sync_to_disk(std::FILE*) { return true; }

// The page shows the refusal and takes the next file; nobody waits for a key.
void wait_for_key() {}
