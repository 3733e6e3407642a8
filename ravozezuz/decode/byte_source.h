// Where an opened file's bytes come from: a file, a block of memory (owned
// or borrowed) or the caller's own read / seek / tell callbacks, behind one
// record of functions, so that libvorbisfile and the page readers of
// vorbis_source read each of them the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace rvz {

// A caller's stream, as the interface hands it over (VorbisIoCallbacks).
struct CallerIo {
  int64_t (*read)(void* user, void* buffer, int64_t bytes) = nullptr;
  int32_t (*seek)(void* user, int64_t offset, int32_t whence) = nullptr;
  int64_t (*tell)(void* user) = nullptr;
  void (*close)(void* user) = nullptr;
  void* user = nullptr;
};

// Bytes the library reads but does not own (a borrowed block, or a caller's
// stream), behind a gate: every read, seek and tell goes through it one at
// a time, and once it is shut (by the call that ends their use) nothing
// touches them any more; a read then fails as a file's read error would.
struct BorrowedBytes {
  std::mutex mutex;
  bool shut = false;  // under mutex
  // A block (`io.read` null) or a stream.
  const unsigned char* data = nullptr;
  int64_t size = 0;
  CallerIo io;
};

// Where a file's bytes come from, kept so that it can be opened again (at
// its start) after damage. One of the three.
struct ByteOrigin {
  std::string path;                                          // a file by path
  std::shared_ptr<const std::vector<unsigned char>> owned;   // a block of its own
  std::shared_ptr<BorrowedBytes> borrowed;                   // the caller's
};

ByteOrigin FileOrigin(const std::string& path);
ByteOrigin OwnedOrigin(std::shared_ptr<const std::vector<unsigned char>> bytes);
ByteOrigin BorrowedMemoryOrigin(const void* data, int64_t size);
ByteOrigin CallerOrigin(const CallerIo& io);

// One open reader: the functions and their handle.
struct ByteReader {
  // Up to `bytes` bytes into `buffer`: how many, 0 at the end, -1 on an error.
  int64_t (*read)(void* handle, void* buffer, int64_t bytes) = nullptr;
  // To `offset` from the start (SEEK_SET), the position (SEEK_CUR) or the
  // end (SEEK_END): 0, or -1.
  int (*seek)(void* handle, int64_t offset, int whence) = nullptr;
  int64_t (*tell)(void* handle) = nullptr;  // -1 when unknown
  void (*close)(void* handle) = nullptr;    // frees the handle, never the caller's stream
  void* handle = nullptr;
};

// Opens a reader at byte 0 (a caller's stream is sought there) and tells
// the size in bytes; false with the reason in `error`.
bool OpenBytes(const ByteOrigin& origin, ByteReader& reader, int64_t* size, std::string& error);
void CloseBytes(ByteReader& reader);
// Reads until `bytes` are read or the bytes end; the count, or -1 on an error.
int64_t ReadFully(ByteReader& reader, void* buffer, int64_t bytes);

// Shuts the gate (null: nothing): waits for a read under way, then nothing
// reads the bytes any more, and a caller's stream is closed, here, once.
void ShutBorrowedBytes(BorrowedBytes* borrowed);

// A caller's stream read whole from its start, at most `mostBytes`; false
// with the reason in `error`. The stream is closed before it returns.
bool ReadCallerStream(const CallerIo& io, int64_t mostBytes, std::vector<unsigned char>& out, std::string& error);

// A 64-bit digest of the bytes, for telling blocks apart quickly (equal
// digests are no proof: the bytes are compared).
uint64_t DigestBytes(std::span<const unsigned char> bytes);

}  // namespace rvz
