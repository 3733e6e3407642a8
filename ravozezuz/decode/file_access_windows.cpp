/*
 * Opens, stamps and positions files through Win32 handles and the C runtime's 64-bit seeks. An
 * opened handle is checked for its type, then wrapped in a descriptor, and that in a stream. Each
 * wrapping takes over the layer below, so a failure closes just the outermost layer made so far.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "decode/file_access.h"
#include "ravozezuz/wide_path.h"
#include "base/windows_error.h"

namespace rvz {

namespace {

// The path as the caller gave it in UTF-16, so names outside the ANSI code
// page open too.
std::wstring WidePath(const std::string& path) { return widepath::WidePathFromBytes(path); }

std::string OpenErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // A malformed name or a server that cannot be found leads to no file, so both read as not
    // found.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return "file not found";
    case ERROR_ACCESS_DENIED:
      return "cannot read the file (permission denied)";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "cannot read the file (another program holds it locked)";
    default:
      return "cannot open the file (" + WindowsErrorText(code) + ")";
  }
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::string& error, int64_t* size) {
  // Backup semantics let a directory open, so it is told apart below
  // instead of failing as "access denied".
  const HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenErrorText(GetLastError());
    return nullptr;
  }
  // Directories count as disk too, so they pass here and are refused by the attribute test below.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    error = "not a regular file (a pipe, socket or device cannot be played)";
    CloseHandle(h);
    return nullptr;
  }
  // Asked of the handle, not the path, so attributes and size belong to the opened file even if it
  // is renamed meanwhile.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    // The text is made before CloseHandle, which could replace the last error.
    error = "cannot examine the file (" + WindowsErrorText(GetLastError()) + ")";
    CloseHandle(h);
    return nullptr;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "the path is a directory, not a file";
    CloseHandle(h);
    return nullptr;
  }
  // Binary mode keeps the runtime from translating line ends, which would alter the audio data and
  // shift offsets.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = "cannot open the file (no file descriptor left)";
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (!f) {
    error = "cannot open the file (no stream left)";
    _close(fd);  // closes the handle too
    return nullptr;
  }
  *size = (int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return f;
}

FileStamp StampOfFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // On failure known stays false, so no cached entry matches.
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return {};
  const int64_t ticks = (int64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  return {true, (int64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, ticks * 100};
}

// fseek takes a long, 32 bits on Windows; an offset of 3221225472 (3 GiB) needs this call.
bool SeekFileTo(std::FILE* f, int64_t offset) { return _fseeki64(f, offset, SEEK_SET) == 0; }

int SeekFile(std::FILE* f, int64_t offset, int whence) { return _fseeki64(f, offset, whence) == 0 ? 0 : -1; }

int64_t FileOffset(std::FILE* f) { return _ftelli64(f); }

}  // namespace rvz
