// The library's loads with any bytes, by path, from memory (owned and
// borrowed) and through a caller's stream: load, play, seek everywhere,
// loop across the end, and play the same bytes as a sound effect (by path
// and from memory), checking its promises on the way (samples finite and
// in range, the end reached, every file closed). Memory and time per input are libFuzzer's limits
// (scripts/fuzz sets them).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/byte_source.h"
#include "engine.h"
#include "mix/mixer.h"
#include "ogg_mutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr int kMixRate = 48000;

void Check(bool ok, const char* promise) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::string InputPath() {
  // /dev/shm keeps the many small writes off the disk.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/rvz_fuzz_" + std::to_string(getpid()) + ".ogg";
}

// Renders `frames` frames and checks every sample.
void Render(rvz::Mixer& e, int frames) {
  static std::vector<float> out;
  out.assign(static_cast<size_t>(frames) * 2, 0.0f);
  rvz::RenderMix(e, out.data(), frames);
  for (float s : out) Check(std::fabs(s) <= 1.0f, "every sample finite and within [-1, 1]");
}

void CheckQueries(const rvz::BgmVoice& p) {
  const double pos = rvz::PlayerPositionMs(p);
  const double length = rvz::PlayerTotalMs(p);
  Check(std::isfinite(pos) && pos >= 0 && pos <= length, "position within [0, length]");
  Check(std::isfinite(length) && length >= 0 && length <= p.totalMs && rvz::PlayerTotalSamples(p) >= 0,
        "a sane length, never more than found at load");
  Check(p.sampleRate >= 1000 && p.sampleRate <= 384000, "a rate in the accepted range");
}

// A caller's stream over the input.
struct Stream {
  std::span<const uint8_t> bytes;
  int64_t at = 0;
};

int64_t StreamRead(void* user, void* buffer, int64_t bytes) {
  auto* s = static_cast<Stream*>(user);
  const auto size = static_cast<int64_t>(s->bytes.size());
  Check(bytes > 0, "a read asks for bytes");
  const int64_t n = s->at >= size ? 0 : std::min(bytes, size - s->at);
  if (n > 0) std::memcpy(buffer, s->bytes.data() + s->at, static_cast<size_t>(n));
  s->at += n;
  return n;
}
int32_t StreamSeek(void* user, int64_t offset, int32_t whence) {
  auto* s = static_cast<Stream*>(user);
  const int64_t base = whence == 0 ? 0 : whence == 1 ? s->at : static_cast<int64_t>(s->bytes.size());
  if (offset < -base) return -1;
  s->at = base + offset;
  return 0;
}
int64_t StreamTell(void* user) { return static_cast<Stream*>(user)->at; }

void PlayAsBgm(rvz::Mixer& e, const rvz::ByteOrigin& origin) {
  rvz::BgmVoice* p = rvz::AddPlayer(e);
  std::string error;
  std::shared_ptr<rvz::BgmStream> opened = rvz::OpenBgmSource(origin, error);
  if (!opened || !rvz::LoadPlayerFile(e, *p, std::move(opened), error)) {
    Check(!error.empty(), "a failed load says why");
    rvz::RemovePlayer(e, p);
    return;
  }
  CheckQueries(*p);
  rvz::PlayerPlay(*p);
  Render(e, 4096);
  CheckQueries(*p);
  const int64_t total = static_cast<int64_t>(rvz::PlayerTotalMs(*p));
  const int64_t seeks[] = {0, total / 2, total - 30, total, total + 1, INT64_MAX, INT64_MIN, -1};
  for (const int64_t ms : seeks) {
    rvz::PlayerSeekMs(*p, ms);
    rvz::PlayerPlay(*p);
    Render(e, 2048);
    CheckQueries(*p);
  }
  // Loop off: a seek near the end ends within its remaining length, the
  // anti-click ramp and a block or two.
  rvz::PlayerSeekMs(*p, total - 30);
  rvz::PlayerPlay(*p);
  Render(e, kMixRate / 5);
  Check(!rvz::PlayerIsPlaying(*p), "loop off ends after a seek near the end");
  CheckQueries(*p);
  // Loop on, across the end (and the tagged loop's end, if any).
  rvz::PlayerSetLoop(*p, true);
  rvz::PlayerSeekMs(*p, total - 30);
  rvz::PlayerPlay(*p);
  Render(e, kMixRate / 5);
  CheckQueries(*p);
  rvz::PlayerSetVolume(*p, 1.0f);
  rvz::PlayerSetPan(*p, -1.0f);
  rvz::PlayerStartFade(*p, true, INT64_MAX);
  Render(e, 1024);
  rvz::RemovePlayer(e, p);
}

void PlayAsSoundEffect(rvz::Mixer& e, const rvz::SeSource& source) {
  std::string error;
  Check(rvz::SePoolInit(e, 2, error), "the pool starts");
  const int32_t handle = rvz::SePoolPlay(e, source, {}, error);
  Check(handle >= 0 || !error.empty(), "a failed play says why");
  Render(e, 4096);
  Check(rvz::SePoolActiveCount(e) <= 2, "no more voices than the pool has");
  rvz::SePoolFinalize(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = InputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int descriptors = OpenDescriptors();
  {
    const std::span<const uint8_t> bytes(data, size);
    Stream stream{bytes};
    const rvz::ByteOrigin origins[] = {
        rvz::FileOrigin(path),
        rvz::OwnedOrigin(std::make_shared<const std::vector<unsigned char>>(data, data + size)),
        rvz::BorrowedMemoryOrigin(data, static_cast<int64_t>(size)),
        rvz::CallerOrigin({StreamRead, StreamSeek, StreamTell, nullptr, &stream}),
    };
    rvz::SeOrigin fromMemory;
    fromMemory.fromBytes = true;
    fromMemory.bytes = bytes;
    auto engine = rvz::CreateMixer({kMixRate, false});
    for (const rvz::ByteOrigin& origin : origins) PlayAsBgm(*engine, origin);
    PlayAsSoundEffect(*engine, rvz::SeFileSource(path));
    PlayAsSoundEffect(*engine, rvz::SeBytesSource(fromMemory));
    rvz::ClearMixer(*engine);
  }
  Check(OpenDescriptors() == descriptors, "every opened file closed");
  std::remove(path.c_str());
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  return fuzz::MutateOgg(data, size, maxSize, seed, LLVMFuzzerMutate);
}
