// The system's part on Linux and other POSIX systems: opening only a
// regular file, and only the one that was looked at; the path and the
// console as they are; the image's size; the sync to the disk.
#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool same_file(int fd, const struct stat& looked_at) {
  struct stat opened;
  return fstat(fd, &opened) == 0 && opened.st_dev == looked_at.st_dev &&
         opened.st_ino == looked_at.st_ino;
}

// Where the path is looked up twice, first for what it names and then to
// open it, another program can put a FIFO or a device there in between. So
// the open itself can neither block nor take a terminal, and what it opened
// must be the regular file that was looked at.
int open_looked_up_again(const char* path, const struct stat& looked_at) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0 && (!same_file(fd, looked_at) || !clear_nonblocking(fd))) {
    close(fd);
    return -1;
  }
  return fd;
}

#if defined(O_PATH)
// Linux looks the path up once: a descriptor that only names the file and
// opens nothing (no FIFO's peer is released, no lease is broken) is checked,
// and that same file is then opened through /proc, with a plain open that
// waits for a lease to be given up. Without /proc the path is looked up
// again, and checked.
int open_regular_file(const char* path) {
  const int named = open(path, O_PATH | O_CLOEXEC);
  if (named < 0) return -1;
  struct stat status;
  int fd = -1;
  if (fstat(named, &status) == 0 && S_ISREG(status.st_mode)) {
    char same_file_path[32];
    std::snprintf(same_file_path, sizeof same_file_path, "/proc/self/fd/%d", named);
    fd = open(same_file_path, O_RDWR | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) fd = open_looked_up_again(path, status);
  }
  close(named);
  return fd;
}
#else
int open_regular_file(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return open_looked_up_again(path, status);
}
#endif

}  // namespace

// Opening a FIFO for reading and writing releases whoever waits at its other
// end, a terminal can become the tool's controlling terminal, and a serial
// line can block: so only a regular file is opened.
std::FILE* open_for_update(const PathChar* path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return nullptr;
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

bool sync_to_disk(std::FILE* image) { return fsync(fileno(image)) == 0; }
