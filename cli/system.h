// What differs between the systems the tool runs on: how a path is spelled
// and opened, how it is shown, the kind and size of the image file, how it
// reaches the disk, and the wait for a key press.
#ifndef CLI_SYSTEM_H
#define CLI_SYSTEM_H

#include <cstdio>

// Windows hands a program its command line in UTF-16.
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// Opens for reading and writing in binary mode; never creates or truncates.
// On POSIX systems only a regular file is opened for good: on Linux with
// /proc nothing else is opened at all; elsewhere, and on Linux without
// /proc, the path is looked up again to be opened, the open cannot block or
// take a terminal, and what it opened is refused unless it is the file that
// was looked at.
std::FILE* open_for_update(const PathChar* path);

// The path as the messages show it: UTF-8 on Windows, the bytes as given
// elsewhere.
const char* printable_path(const PathChar* path);

// Makes the console show the UTF-8 that the messages print, until the tool
// ends. Nothing to do where the console takes bytes as they are.
void prepare_console();

// Stores the image's size and returns true when the open stream is a
// regular file; a FIFO, a device or anything else yields false.
bool regular_file_size(std::FILE* image, unsigned long long* size);

// Stores the size of the file under the stream, as a seek to its end finds
// it now; leaves the stream at its end. Returns false when the seek fails.
bool stream_size(std::FILE* image, unsigned long long* size);

// Hands what the system holds of the file in its cache to the disk, and
// returns true once it is there.
bool sync_to_disk(std::FILE* image);

// Waits for one key press when a person can give one: on POSIX systems, when
// standard input and output are one terminal, whose foreground the tool has.
// The terminal's settings are put back whatever signal ends or stops it.
void wait_for_key();

#endif  // CLI_SYSTEM_H
