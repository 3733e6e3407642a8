// Reaching a file by the library's path bytes (UTF-8 as mapped by
// wide_path.h), the one place that differs between platforms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace rvz {

// Opens a regular file for reading. A FIFO, device or directory is refused
// without blocking; on failure returns null with the reason (without the
// path) in `error`.
std::FILE* OpenRegularFile(const std::string& path, std::string& error, int64_t* size);

// Moves to byte `offset` from the start, past 2 GiB too.
bool SeekFileTo(std::FILE* f, int64_t offset);
// Moves as fseek does (SEEK_SET, SEEK_CUR, SEEK_END), past 2 GiB too: 0, or -1.
int SeekFile(std::FILE* f, int64_t offset, int whence);
// The byte offset the next read starts at; -1 when unknown.
int64_t FileOffset(std::FILE* f);

// What tells a changed file from the one read before.
struct FileStamp {
  bool known = false;
  int64_t size = -1;
  int64_t timeNs = 0;
};
FileStamp StampOfFile(const std::string& path);

}  // namespace rvz
