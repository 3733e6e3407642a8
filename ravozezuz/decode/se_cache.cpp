#include "decode/se_cache.h"

#include "decode/file_access.h"
#include "decode/sample_clamp.h"
#include "decode/resampler.h"
#include "decode/vorbis_source.h"

namespace rvz {

namespace {

std::shared_ptr<const SeSample> Decode(const std::string& path, int mixRate, std::string& error) {
  VorbisSource src;
  if (!OpenVorbisSource(path, src, error)) return nullptr;
  const int64_t maxFrames = int64_t{kMaxSeSeconds} * mixRate;
  if (src.totalMs > kMaxSeSeconds * 1000.0) {
    CloseVorbisSource(src);
    error = "too long for a sound effect (more than " + std::to_string(kMaxSeSeconds) + " s)";
    return nullptr;
  }
  auto sample = std::make_shared<SeSample>();
  sample->frames.reserve(static_cast<size_t>(std::min(maxFrames, int64_t{1} << 22)) * 2);
  Resampler rs;
  std::vector<float> chunk(2048 * 2);
  int link = 0;
  while (const int n = ReadStereo(src, chunk.data(), 2048, src.totalFrames, &link)) {
    const int rate = src.links[static_cast<size_t>(link)].rate;
    if (rate != rs.inRate) {
      DrainAppend(rs, sample->frames);
      if (!ResetResampler(rs, rate, mixRate, error)) {
        CloseVorbisSource(src);
        return nullptr;
      }
    }
    ResampleAppend(rs, chunk.data(), n, sample->frames);
  }
  DrainAppend(rs, sample->frames);
  FreeResampler(rs);
  CloseVorbisSource(src);
  // Cached samples are final: within full scale, whatever the resampler made.
  ClampSamples(sample->frames.data(), static_cast<int>(sample->frames.size()));
  sample->frames.shrink_to_fit();
  sample->frameCount = static_cast<int64_t>(sample->frames.size() / 2);
  return sample;
}

size_t SizeOf(const SeSample& s) { return s.frames.size() * sizeof(float); }

}  // namespace

std::shared_ptr<const SeSample> GetSeSample(SeCache& cache, const std::string& path, int mixRate,
                                            std::string& error) {
  const FileStamp stamp = StampOfFile(path);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->path != path) continue;
    if (stamp.known && it->fileSize == stamp.size && it->fileTimeNs == stamp.timeNs) {
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return it->sample;
    }
    cache.bytes -= SizeOf(*it->sample);
    cache.entries.erase(it);
    break;
  }
  std::shared_ptr<const SeSample> sample = Decode(path, mixRate, error);
  if (!sample) return nullptr;
  const size_t size = SizeOf(*sample);
  if (size <= cache.maxBytes) {
    cache.entries.push_front({path, stamp.size, stamp.timeNs, sample});
    cache.bytes += size;
    while (cache.bytes > cache.maxBytes || cache.entries.size() > cache.maxEntries) {
      cache.bytes -= SizeOf(*cache.entries.back().sample);
      cache.entries.pop_back();
    }
  }
  return sample;
}

void ClearSeCache(SeCache& cache) {
  cache.entries.clear();
  cache.bytes = 0;
}

}  // namespace rvz
