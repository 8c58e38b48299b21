#include "system.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>

// Wildcard patterns in the arguments are expanded by the C runtime before
// the arguments are counted: a pattern matching one file names it, one
// matching several gives too many arguments, one matching none stays as
// typed.
extern "C" {
int _dowildcard = -1;
}

std::FILE* open_for_update(const PathChar* path) { return _wfopen(path, L"r+b"); }

const char* printable_path(const PathChar* path) {
  // The longest Windows path is 32,767 UTF-16 units, at most 3 bytes each.
  static char utf8[32768 * 3];
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr,
                          nullptr) == 0) {
    utf8[0] = '\0';
  }
  return utf8;
}

namespace {

UINT console_code_page = 0;

void restore_console_code_page() { SetConsoleOutputCP(console_code_page); }

}  // namespace

void prepare_console() {
  // The console outlives the tool, so its code page is put back at the end.
  console_code_page = GetConsoleOutputCP();
  if (console_code_page != 0 && console_code_page != CP_UTF8 &&
      SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(restore_console_code_page);
  }
}

bool regular_file_size(std::FILE* image, unsigned long long* size) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(image)));
  LARGE_INTEGER file_size;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file, &file_size)) {
    return false;
  }
  *size = static_cast<unsigned long long>(file_size.QuadPart);
  return true;
}

bool stream_size(std::FILE* image, unsigned long long* size) {
  if (_fseeki64(image, 0, SEEK_END) != 0) return false;
  const long long end = _ftelli64(image);
  if (end < 0) return false;
  *size = static_cast<unsigned long long>(end);
  return true;
}

// _commit is FlushFileBuffers on the stream's file.
bool sync_to_disk(std::FILE* image) { return _commit(_fileno(image)) == 0; }

// The command interpreter's own "pause" prompts and waits; all the tool has
// printed must be on the console before it does.
void wait_for_key() {
  std::fflush(stdout);
  std::system("pause");
}
