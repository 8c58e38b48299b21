#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

bool names_regular_file(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

bool is_regular(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// Opening a FIFO for reading and writing releases whoever waits at its other
// end, a terminal can become the tool's controlling terminal, and a serial
// line can block: so only a path that names a regular file is opened, and
// the open itself can neither block nor take a terminal, in case the path
// changes in between.
std::FILE* open_for_update(const PathChar* path) {
  if (!names_regular_file(path)) return nullptr;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (!is_regular(fd) || !clear_nonblocking(fd)) {
    close(fd);
    return nullptr;
  }
  std::FILE* image = fdopen(fd, "r+b");
  if (image == nullptr) close(fd);
  return image;
}

const char* printable_path(const PathChar* path) { return path; }

void prepare_console() {}

bool regular_file_size(std::FILE* image, unsigned long long* size) {
  struct stat status;
  if (fstat(fileno(image), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  *size = static_cast<unsigned long long>(status.st_size);
  return true;
}

bool stream_size(std::FILE* image, unsigned long long* size) {
  if (fseeko(image, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(image);
  if (end < 0) return false;
  *size = static_cast<unsigned long long>(end);
  return true;
}
