// Sound effects decoded once, whole, at the mix rate, and kept by path (or,
// from memory, by their bytes) in a bounded cache (least recently used out
// first). A sound can start before
// it is wholly decoded: its first frames are decoded at once, the rest later
// (on an SeWorker's thread), into room that never moves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "decode/resampler.h"
#include "decode/vorbis_source.h"

namespace rvz {

struct SeSample {
  // Interleaved stereo at the mix rate, with room for the whole sound from
  // the start. Frames are written once, in order: [0, readyFrames) are final
  // and may be read while the rest is being decoded. Every one is finite
  // and within [-1, 1].
  std::unique_ptr<float[]> frames;
  int64_t capacityFrames = 0;
  std::atomic<int64_t> readyFrames{0};
  // Set once readyFrames is the whole sound (it is stored before).
  std::atomic<bool> complete{false};
};

// A sound effect whose decoding goes on after its first frames: the file,
// the resampler's run and the sample it fills. Let go unfinished, its sample
// ends where it is.
struct SeDecode {
  SeDecode() = default;
  SeDecode(const SeDecode&) = delete;
  SeDecode& operator=(const SeDecode&) = delete;
  ~SeDecode();
  VorbisSource source;
  Resampler resampler;
  std::vector<float> chunk;  // one read, at the file's rate
  std::shared_ptr<SeSample> sample;
  int64_t written = 0;  // frames of the sample made so far
};
using SeDecodeJob = std::unique_ptr<SeDecode>;

struct SeCache {
  struct Entry {
    std::string path;
    int64_t fileSize = 0;
    int64_t fileTimeNs = 0;
    // From memory instead of a path: its bytes (kept to be compared) and
    // their digest.
    std::shared_ptr<const std::vector<unsigned char>> bytes;
    uint64_t digest = 0;
    std::shared_ptr<const SeSample> sample;
  };
  std::list<Entry> entries;  // most recently used first
  size_t bytes = 0;
  size_t maxBytes = size_t{64} << 20;
  size_t maxEntries = 64;
};

// Longest sound effect decoded, in seconds of the mix.
constexpr int kMaxSeSeconds = 120;
// What is decoded of a sound before it may start, when the rest is left for
// later: more than an output's buffer, so the rest is there before it is
// needed.
constexpr int kSeFirstMs = 50;

// What a sound effect is read from: a file by path, cached by path and
// decoded again once it changes on disk; or bytes (`owned`, else a copy of
// `bytes`, which are only read during the call), cached by their content
// unless `cached` is false.
struct SeOrigin {
  std::string path;
  std::span<const unsigned char> bytes;
  std::shared_ptr<const std::vector<unsigned char>> owned;
  bool fromBytes = false;
  bool cached = true;
  std::string name;  // bytes as error texts name them
};

// The sound at `path`, from the cache or decoded now (on the caller's
// thread). Null with `error` when it cannot be decoded. A file changed on
// disk since it was cached is decoded again. With `rest`, only the first
// kSeFirstMs are decoded now and the rest is left in *rest (null when there
// is none) for FinishSeDecode; the sample is cached all the same.
std::shared_ptr<const SeSample> GetSeSample(SeCache& cache, const std::string& path, int mixRate,
                                            std::string& error, SeDecodeJob* rest = nullptr);
// The same from any source: the same bytes anywhere are one entry, and two
// different blocks never share one.
std::shared_ptr<const SeSample> GetSeSample(SeCache& cache, const SeOrigin& source, int mixRate,
                                            std::string& error, SeDecodeJob* rest = nullptr);

// Decodes about `frames` more frames of the mix into the job's sample.
// False once the sample is complete (the job is then done with).
bool ContinueSeDecode(SeDecode& job, int64_t frames);
// Decodes the rest of the job's sample.
void FinishSeDecode(SeDecode& job);

void ClearSeCache(SeCache& cache);

// A thread of its own that finishes the sounds GetSeSample left partly
// decoded, in the order given. Started with the first; the shared part is
// held by the thread too.
struct SeWorker {
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SeDecodeJob> jobs;  // under mutex
    bool busy = false;             // under mutex: a job is being decoded
    bool quit = false;             // under mutex
  };
  std::shared_ptr<Shared> shared;
  std::thread thread;
  SeWorker() = default;
  SeWorker(const SeWorker&) = delete;
  SeWorker& operator=(const SeWorker&) = delete;
  ~SeWorker();
};

// Hands a job to the worker (starting its thread if need be).
void FinishLater(SeWorker& worker, SeDecodeJob job);
// Waits until every job handed over is done.
void WaitForSeWorker(SeWorker& worker);
// Stops the thread; the sounds it has not finished end where they are.
void StopSeWorker(SeWorker& worker);

}  // namespace rvz
