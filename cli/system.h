// What the tool needs of the system beyond the standard streams: the kind
// and size of the image file, and a wait for a key press.
#ifndef CLI_SYSTEM_H
#define CLI_SYSTEM_H

#include <cstdio>

// Stores the image's size and returns true when the open stream is a
// regular file; a FIFO, a device or anything else yields false.
bool regular_file_size(std::FILE* image, unsigned long long* size);

// Waits for one key press when a person can give one; returns at once when
// standard input is not a console.
void wait_for_key();

#endif  // CLI_SYSTEM_H
