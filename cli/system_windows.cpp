// The system's part on Windows: the command line's wildcards expanded,
// every path opened as a \\?\ path so that Win32 trims nothing of it, only
// a regular file kept open, paths shown in UTF-8 on a console set to
// UTF-8, the image's size, the sync to the disk, and the wait for a key.
#include "system.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>

// Wildcard patterns in the arguments are expanded by the C runtime before
// the arguments are counted: a pattern matching one file names it, one
// matching several gives too many arguments, one matching none stays as
// typed.
extern "C" {
int _dowildcard = -1;
}

namespace {

// UTF-16 units in the longest path Windows opens, its terminating zero
// included.
constexpr std::size_t kLongestPath = 32768;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path that begins \\?\ reaches the file system as it is written.
bool is_verbatim(const wchar_t* path) {
  return path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\';
}

// Where the last part of the path begins: after its last separator, or
// after the drive of a drive-relative path such as C:save.sram.
const wchar_t* last_part(const wchar_t* path) {
  const wchar_t* part = path;
  if (path[0] != L'\0' && path[1] == L':') part = path + 2;
  for (const wchar_t* c = part; *c != L'\0'; ++c) {
    if (is_separator(*c)) part = c + 1;
  }
  return part;
}

// Win32 drops the dots and blanks that end the last part of a path, so that
// "dot.sram." would open its neighbour "dot.sram". "." and ".." name folders
// and are left to Win32.
bool win32_would_trim(const wchar_t* part) {
  const std::size_t length = std::wcslen(part);
  if (length == 0 || std::wcscmp(part, L".") == 0 || std::wcscmp(part, L"..") == 0) {
    return false;
  }
  return part[length - 1] == L'.' || part[length - 1] == L' ';
}

// Room before a full path for the longest prefix of a \\?\ path, \\?\UNC\.
constexpr std::size_t kPrefixRoom = 8;

// The full path of the folder that holds `part`, as Win32 makes it (the
// current folder or the current folder of a drive, "." and "..", forward
// slashes, UNC shares), written kPrefixRoom units into `out`; nullptr when
// it would be too long. The folder gets a "." after it, so that "" and "C:"
// name a current folder too.
wchar_t* full_folder(const wchar_t* path, const wchar_t* part, wchar_t* out) {
  static wchar_t folder[kLongestPath];
  const std::size_t length = static_cast<std::size_t>(part - path);
  if (length + 2 > kLongestPath) return nullptr;
  std::wmemcpy(folder, path, length);
  std::wmemcpy(folder + length, L".", 2);
  wchar_t* full = out + kPrefixRoom;
  const DWORD got = GetFullPathNameW(folder, static_cast<DWORD>(kLongestPath), full, nullptr);
  return got == 0 || got >= kLongestPath ? nullptr : full;
}

// Turns a full path, which has kPrefixRoom units free before it, into the
// \\?\ path of the same file, and returns where that begins.
wchar_t* with_verbatim_prefix(wchar_t* full) {
  if (full[0] == L'\\' && full[1] == L'\\' && (full[2] == L'.' || full[2] == L'?') &&
      full[3] == L'\\') {
    full[2] = L'?';  // a \\.\ path is normalised as any other, a \\?\ one is not
    return full;
  }
  if (full[0] == L'\\' && full[1] == L'\\') {  // \\server\share: \\?\UNC\server\share
    std::wmemcpy(full - 6, L"\\\\?\\UNC", 7);
    return full - 6;
  }
  std::wmemcpy(full - 4, L"\\\\?\\", 4);  // C:\folder: \\?\C:\folder
  return full - 4;
}

// The path as a \\?\ path, which Win32 hands on without trimming: its folder
// made full, then the last part as it was typed. nullptr when that would be
// longer than the longest path.
const wchar_t* verbatim_path(const wchar_t* path, const wchar_t* part) {
  static wchar_t verbatim[kPrefixRoom + kLongestPath];
  wchar_t* full = full_folder(path, part, verbatim);
  if (full == nullptr) return nullptr;
  wchar_t* start = with_verbatim_prefix(full);
  std::size_t length = std::wcslen(start);
  const bool separator = length > 0 && start[length - 1] == L'\\';
  const std::size_t part_length = std::wcslen(part);
  if (length + (separator ? 0 : 1) + part_length >= kLongestPath) return nullptr;
  if (!separator) start[length++] = L'\\';
  std::wmemcpy(start + length, part, part_length + 1);
  return start;
}

}  // namespace

// A name that Win32 would trim is opened as it was typed, or not at all:
// never its neighbour.
std::FILE* open_for_update(const PathChar* path) {
  const wchar_t* part = last_part(path);
  if (is_verbatim(path) || !win32_would_trim(part)) return _wfopen(path, L"r+b");
  const wchar_t* exact = verbatim_path(path, part);
  return exact == nullptr ? nullptr : _wfopen(exact, L"r+b");
}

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
