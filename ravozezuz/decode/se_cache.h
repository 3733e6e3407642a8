// Sound effects decoded once, whole, at the mix rate, and kept by path in a
// bounded cache (least recently used out first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace rvz {

struct SeSample {
  std::vector<float> frames;  // interleaved stereo at the mix rate
  int64_t frameCount = 0;
};

struct SeCache {
  struct Entry {
    std::string path;
    int64_t fileSize = 0;
    int64_t fileTimeNs = 0;
    std::shared_ptr<const SeSample> sample;
  };
  std::list<Entry> entries;  // most recently used first
  size_t bytes = 0;
  size_t maxBytes = size_t{64} << 20;
  size_t maxEntries = 64;
};

// Longest sound effect decoded, in seconds of the mix.
constexpr int kMaxSeSeconds = 120;

// The sound at `path`, from the cache or decoded now (on the caller's
// thread). Null with `error` when it cannot be decoded. A file changed on
// disk since it was cached is decoded again.
std::shared_ptr<const SeSample> GetSeSample(SeCache& cache, const std::string& path, int mixRate,
                                            std::string& error);

void ClearSeCache(SeCache& cache);

}  // namespace rvz
