/*
 * Opens, stamps and positions files through POSIX descriptors and stdio. An open goes from
 * descriptor to fstat checks to stream, so type and size come from the very file that was opened;
 * *size is written only on success. Stamps go by path instead and need no open stream.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode/file_access.h"

namespace rvz {

// O_NONBLOCK keeps open() itself from waiting on a FIFO with no writer;
// fstat then refuses anything irregular.
std::FILE* OpenRegularFile(const std::string& path, std::string& error, int64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Copied first, since building the message may change errno.
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) {
      error = "file not found";
    } else if (e == EACCES || e == EPERM) {
      error = "cannot read the file (permission denied)";
    } else {
      error = std::string("cannot open the file (") + std::strerror(e) + ")";
    }
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::string("cannot examine the file (") + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "the path is a directory, not a file";
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file (a pipe, socket or device cannot be played)";
    ::close(fd);
    return nullptr;
  }
  // Regular files ignore O_NONBLOCK, but clear it for good measure.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns fd and fclose closes both; on failure fd is still ours to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    error = std::string("cannot open the file (") + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  *size = st.st_size;
  return f;
}

FileStamp StampOfFile(const std::string& path) {
  struct stat st {};
  // A failed stat leaves known false, which GetSeSample never takes as a match.
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
  return {true, int64_t{st.st_size}, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

bool SeekFileTo(std::FILE* f, int64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int SeekFile(std::FILE* f, int64_t offset, int whence) {
  return fseeko(f, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t FileOffset(std::FILE* f) { return ftello(f); }

}  // namespace rvz
