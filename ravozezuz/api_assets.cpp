// The exports that load a player or play an SE from memory or from the
// caller's own stream (the state they share: api_state.h). As every export,
// each holds g_apiLock throughout.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api_state.h"
#include "engine.h"

namespace {

using namespace rvz_api;

// The most an SE read from a caller's stream may take in memory.
constexpr int64_t kMostSeStreamBytes = int64_t{256} << 20;

constexpr const char* kCallersStream = "the caller's stream";

rvz::CallerIo CallerIoOf(const VorbisIoCallbacks& io, void* user) {
  return {io.read, io.seek, io.tell, io.close, user};
}

// The checks on a block of memory; false with `function` failed.
bool MemoryGiven(const void* data, int64_t bytes, const char* function) {
  if (!data) {
    Fail(function, "no data given");
    return false;
  }
  if (bytes < 0) {
    Fail(function, "a negative byte count (" + std::to_string(bytes) + ")");
    return false;
  }
  return true;
}

// The checks on a caller's stream; false with `function` failed and the
// stream closed (the caller hands it over with the call).
bool StreamGiven(const VorbisIoCallbacks* io, void* user, const char* function) {
  if (!io) {
    Fail(function, "no callbacks given");
    return false;
  }
  if (!io->read || !io->seek || !io->tell) {
    if (io->close) io->close(user);
    Fail(function, "a read, seek or tell callback is missing");
    return false;
  }
  return true;
}

void CloseStream(const VorbisIoCallbacks& io, void* user) {
  if (io.close) io.close(user);
}

// The checks every SE play starts with.
bool SePoolReady(const char* function) {
  if (!ReadyLibrary(function)) return false;
  if (!g_library->mixer->sePool.ready) {
    Fail(function, rvz::kSePoolNotRunning);
    return false;
  }
  return true;
}


}  // namespace

extern "C" {

int32_t VorbisPlayer_LoadMemory(PlayerHandle player, const void* data, int64_t bytes, int32_t copy) {
  constexpr const char* kFunction = "VorbisPlayer_LoadMemory";
  std::lock_guard apiLock(g_apiLock);
  if (!Exists(player, kFunction) || !MemoryGiven(data, bytes, kFunction)) return 0;
  const auto* first = static_cast<const unsigned char*>(data);
  const rvz::ByteOrigin origin =
      copy != 0 ? rvz::OwnedOrigin(std::make_shared<const std::vector<unsigned char>>(first, first + bytes))
                : rvz::BorrowedMemoryOrigin(data, bytes);
  return LoadPlayer(player, kFunction, origin, "the data given (" + std::to_string(bytes) + " bytes)");
}

int32_t VorbisPlayer_LoadCallbacks(PlayerHandle player, const VorbisIoCallbacks* io, void* user) {
  constexpr const char* kFunction = "VorbisPlayer_LoadCallbacks";
  std::lock_guard apiLock(g_apiLock);
  if (!StreamGiven(io, user, kFunction)) return 0;
  if (!Exists(player, kFunction)) {
    CloseStream(*io, user);
    return 0;
  }
  return LoadPlayer(player, kFunction, rvz::CallerOrigin(CallerIoOf(*io, user)), kCallersStream);
}

int32_t VorbisSePool_PlayMemory(const void* data, int64_t bytes, const VorbisSePlayOptions* options) {
  constexpr const char* kFunction = "VorbisSePool_PlayMemory";
  std::lock_guard apiLock(g_apiLock);
  if (!SePoolReady(kFunction) || !MemoryGiven(data, bytes, kFunction)) return -1;
  rvz::SeOrigin source;
  source.fromBytes = true;
  source.bytes = std::span(static_cast<const unsigned char*>(data), static_cast<size_t>(bytes));
  source.name = "the data given (" + std::to_string(bytes) + " bytes)";
  return PlaySe(kFunction, rvz::SeBytesSource(source), SeOptions(options));
}

int32_t VorbisSePool_PlayCallbacks(const VorbisIoCallbacks* io, void* user, const VorbisSePlayOptions* options) {
  constexpr const char* kFunction = "VorbisSePool_PlayCallbacks";
  std::lock_guard apiLock(g_apiLock);
  if (!StreamGiven(io, user, kFunction)) return -1;
  if (!SePoolReady(kFunction)) {
    CloseStream(*io, user);
    return -1;
  }
  // Read whole here (and closed): the sound plays from a copy, never cached.
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  std::string error;
  if (!rvz::ReadCallerStream(CallerIoOf(*io, user), kMostSeStreamBytes, *bytes, error)) {
    Fail(kFunction, std::string("cannot play ") + kCallersStream + ": " + error);
    return -1;
  }
  rvz::SeOrigin source;
  source.fromBytes = true;
  source.owned = std::move(bytes);
  source.cached = false;
  source.name = kCallersStream;
  return PlaySe(kFunction, rvz::SeBytesSource(source), SeOptions(options));
}

}  // extern "C"
