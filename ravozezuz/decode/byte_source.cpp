/*
 * Puts files, memory blocks and caller streams behind the same set of reader functions. OpenBytes
 * chooses the set by origin; the handle is a FILE* or a heap-allocated Cursor, which the reader
 * owns until CloseBytes. Readers of one borrowed origin share its gate, and each read, seek or
 * tell locks it and checks `shut` first, so ShutBorrowedBytes can cut them all off while they are
 * still open. A block's position lives in the cursor, but a caller's stream keeps its own, so
 * readers of the same stream would move each other.
 */
#include "decode/byte_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "decode/file_access.h"

namespace rvz {

namespace {

// A file: the handle is its FILE*, read as libvorbisfile's own callbacks do.
int64_t FileRead(void* handle, void* buffer, int64_t bytes) {
  auto* f = static_cast<std::FILE*>(handle);
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(bytes), f);
  // Bytes that arrived before an error are still returned; the error shows on a later read that
  // gets none.
  if (got == 0 && std::ferror(f)) return -1;
  return static_cast<int64_t>(got);
}
int FileSeek(void* handle, int64_t offset, int whence) {
  return SeekFile(static_cast<std::FILE*>(handle), offset, whence);
}
int64_t FileTell(void* handle) { return FileOffset(static_cast<std::FILE*>(handle)); }
void FileClose(void* handle) { std::fclose(static_cast<std::FILE*>(handle)); }

// A cursor of its own over a block (owned, or borrowed behind its gate) or
// over a caller's stream (through its gate).
struct Cursor {
  // Keeps an owned block alive for as long as the cursor points into it.
  std::shared_ptr<const std::vector<unsigned char>> owned;
  std::shared_ptr<BorrowedBytes> gate;
  const unsigned char* data = nullptr;
  int64_t size = 0;
  // Used for blocks only, and may lie past `size` after a seek.
  int64_t at = 0;
};

// Holds the gate, if any, for one operation; false when it is shut.
bool Enter(const Cursor& c, std::unique_lock<std::mutex>& lock) {
  if (!c.gate) return true;
  // The lock lives in the caller's variable so that it covers the whole operation. Released on
  // return from here, it would let the gate shut between the check and the copy or callback.
  lock = std::unique_lock(c.gate->mutex);
  return !c.gate->shut;
}

int64_t MemoryRead(void* handle, void* buffer, int64_t bytes) {
  auto* c = static_cast<Cursor*>(handle);
  std::unique_lock<std::mutex> lock;
  if (!Enter(*c, lock)) return -1;
  if (bytes <= 0 || c->at >= c->size) return 0;
  // With 100 bytes and the position at 90, a request for 64 copies 10, and the next read returns
  // 0.
  const int64_t n = std::min(bytes, c->size - c->at);
  std::memcpy(buffer, c->data + c->at, static_cast<size_t>(n));
  c->at += n;
  return n;
}

int MemorySeek(void* handle, int64_t offset, int whence) {
  auto* c = static_cast<Cursor*>(handle);
  std::unique_lock<std::mutex> lock;
  if (!Enter(*c, lock)) return -1;
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c->at : whence == SEEK_END ? c->size : -1;
  // An unknown `whence` ends here.
  if (base < 0) return -1;
  // As a file: anywhere from the start on, past the end too (reads there end).
  if (offset < -base || (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) return -1;
  // With 100 bytes and the position at 40, SEEK_CUR with -40 lands on 0, -41 is refused, and +100
  // lands on 140, where reads return 0.
  c->at = base + offset;
  return 0;
}

int64_t MemoryTell(void* handle) {
  auto* c = static_cast<Cursor*>(handle);
  std::unique_lock<std::mutex> lock;
  return Enter(*c, lock) ? c->at : -1;
}

int64_t CallerRead(void* handle, void* buffer, int64_t bytes) {
  auto* c = static_cast<Cursor*>(handle);
  std::unique_lock<std::mutex> lock;
  if (!Enter(*c, lock)) return -1;
  if (bytes <= 0) return 0;
  // The callback runs with the gate's mutex held, so it must not come back to this gate: the mutex
  // is not recursive.
  const int64_t got = c->gate->io.read(c->gate->io.user, buffer, bytes);
  // More than asked for is as broken as an error.
  return got >= 0 && got <= bytes ? got : -1;
}

int CallerSeek(void* handle, int64_t offset, int whence) {
  auto* c = static_cast<Cursor*>(handle);
  std::unique_lock<std::mutex> lock;
  if (!Enter(*c, lock)) return -1;
  return c->gate->io.seek(c->gate->io.user, offset, whence) == 0 ? 0 : -1;
}

int64_t CallerTell(void* handle) {
  auto* c = static_cast<Cursor*>(handle);
  std::unique_lock<std::mutex> lock;
  if (!Enter(*c, lock)) return -1;
  const int64_t at = c->gate->io.tell(c->gate->io.user);
  return at >= 0 ? at : -1;
}

// Drops the cursor's share in the block or gate; closing a caller's stream is left to
// ShutBorrowedBytes.
void CursorClose(void* handle) { delete static_cast<Cursor*>(handle); }

}  // namespace

ByteOrigin FileOrigin(const std::string& path) {
  ByteOrigin o;
  o.path = path;
  return o;
}

ByteOrigin OwnedOrigin(std::shared_ptr<const std::vector<unsigned char>> bytes) {
  ByteOrigin o;
  o.owned = std::move(bytes);
  return o;
}

ByteOrigin BorrowedMemoryOrigin(const void* data, int64_t size) {
  ByteOrigin o;
  o.borrowed = std::make_shared<BorrowedBytes>();
  o.borrowed->data = static_cast<const unsigned char*>(data);
  o.borrowed->size = size;
  return o;
}

ByteOrigin CallerOrigin(const CallerIo& io) {
  ByteOrigin o;
  o.borrowed = std::make_shared<BorrowedBytes>();
  o.borrowed->io = io;
  return o;
}

bool OpenBytes(const ByteOrigin& origin, ByteReader& reader, int64_t* size, std::string& error) {
  // Emptied first, so after a failure CloseBytes on this reader does nothing.
  reader = ByteReader{};
  if (!origin.owned && !origin.borrowed) {
    std::FILE* f = OpenRegularFile(origin.path, error, size);
    if (!f) return false;
    reader = {FileRead, FileSeek, FileTell, FileClose, f};
    return true;
  }
  auto c = std::make_unique<Cursor>();
  c->owned = origin.owned;
  c->gate = origin.borrowed;
  if (c->owned) {
    c->data = c->owned->data();
    c->size = static_cast<int64_t>(c->owned->size());
  } else if (!c->gate->io.read) {
    c->data = c->gate->data;
    c->size = c->gate->size;
  }
  if (c->owned || !c->gate->io.read) {
    *size = c->size;
    reader = {MemoryRead, MemorySeek, MemoryTell, CursorClose, c.release()};
    return true;
  }
  // The unique_ptr keeps the cursor until the size is known, so a failure below frees it, and the
  // reader is emptied to leave no dangling handle.
  reader = {CallerRead, CallerSeek, CallerTell, CursorClose, c.get()};
  // Its size from its end; then it is read from its start, as a file is.
  const bool sized = CallerSeek(c.get(), 0, SEEK_END) == 0 && (*size = CallerTell(c.get())) >= 0;
  if (!sized || CallerSeek(c.get(), 0, SEEK_SET) != 0) {
    std::unique_lock<std::mutex> lock;
    // Entering again tells the two causes apart: an open gate means the stream itself refused, a
    // shut one that its use has ended.
    error = Enter(*c, lock) ? "the stream cannot be seeked" : "read error";
    reader = ByteReader{};
    return false;
  }
  // From here the reader owns the cursor.
  c.release();
  return true;
}

void CloseBytes(ByteReader& reader) {
  if (reader.close && reader.handle) reader.close(reader.handle);
  reader = ByteReader{};
}

int64_t ReadFully(ByteReader& reader, void* buffer, int64_t bytes) {
  int64_t done = 0;
  while (done < bytes) {
    // A short read is not the end: 100 bytes may come as 60 and then 40. An error after some bytes
    // still makes the whole result -1.
    const int64_t got = reader.read(reader.handle, static_cast<unsigned char*>(buffer) + done, bytes - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

void ShutBorrowedBytes(BorrowedBytes* borrowed) {
  if (!borrowed) return;
  std::lock_guard lock(borrowed->mutex);
  // `shut` is set under the mutex and its old value tested, so a repeated call never closes the
  // stream twice.
  if (std::exchange(borrowed->shut, true)) return;
  if (borrowed->io.close) borrowed->io.close(borrowed->io.user);
}

bool ReadCallerStream(const CallerIo& io, int64_t mostBytes, std::vector<unsigned char>& out, std::string& error) {
  const ByteOrigin origin = CallerOrigin(io);
  ByteReader reader;
  int64_t size = 0;
  bool ok = OpenBytes(origin, reader, &size, error);
  if (ok && size > mostBytes) {
    // A limit of 2097152 is told as "2 MiB", one of 1000 as "1000 bytes".
    const bool mebibytes = mostBytes % (int64_t{1} << 20) == 0;
    error = "too large (more than " + std::to_string(mebibytes ? mostBytes >> 20 : mostBytes) +
            (mebibytes ? " MiB)" : " bytes)");
    ok = false;
  }
  if (ok) {
    // Allocated only after the size has passed the limit.
    out.resize(static_cast<size_t>(size));
    // A stream shorter than its end said is taken as it is.
    const int64_t got = ReadFully(reader, out.data(), size);
    if (got < 0) {
      error = "read error";
      ok = false;
    } else {
      out.resize(static_cast<size_t>(got));
    }
  }
  // Both calls run on failure too, so the caller's stream is closed even when it could not be
  // opened for reading.
  CloseBytes(reader);
  ShutBorrowedBytes(origin.borrowed.get());
  return ok;
}

uint64_t DigestBytes(std::span<const unsigned char> bytes) {
  // Eight bytes at a time, each word multiplied in and folded.
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  // The length goes into the start value because the tail is padded with zeros: the blocks {1} and
  // {1, 0} give the same last word and differ only here.
  uint64_t h = 0xCBF29CE484222325ull ^ (bytes.size() * kMultiplier);
  const auto mix = [&h](uint64_t word) {
    h = (h ^ word) * kMultiplier;
    // Multiplying carries bits upwards only; the shift brings high bits back down.
    h ^= h >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word = 0;
    // Copied in the machine's byte order, so digests compare only between machines that share it.
    std::memcpy(&word, bytes.data() + i, 8);
    mix(word);
  }
  uint64_t last = 0;
  if (i < bytes.size()) std::memcpy(&last, bytes.data() + i, bytes.size() - i);
  // Mixed in even when nothing is left over, as 0. Twenty bytes give two full words, then four
  // bytes padded with zeros.
  mix(last);
  h ^= h >> 32;
  return h * kMultiplier;
}

}  // namespace rvz
