#include "decode/se_cache.h"

#include <algorithm>
#include <climits>

#include "decode/byte_source.h"
#include "decode/file_access.h"
#include "decode/sample_clamp.h"

namespace rvz {

namespace {

constexpr int kChunkFrames = 2048;
// What the worker decodes between looks at whether it should stop.
constexpr int64_t kWorkerStepFrames = 8192;

// Room for the whole sound at the mix rate: each link's frames converted,
// and what the resampler may add where the rate changes.
int64_t CapacityFor(const VorbisSource& src, int mixRate) {
  constexpr int64_t kSlack = 64;
  int64_t frames = kSlack;
  for (const LinkInfo& l : src.links) frames += (l.frames * mixRate + l.rate - 1) / l.rate + kSlack;
  const int64_t most = int64_t{kMaxSeSeconds} * mixRate + kSlack * static_cast<int64_t>(src.links.size() + 1);
  return std::min(frames, most);
}

// Converts `inFrames` frames (null: what the resampler still holds) into the
// sample after what is written, and lets the mixer have them. Stops where
// the room ends.
void Put(SeDecode& d, const float* in, int inFrames) {
  SeSample& s = *d.sample;
  for (;;) {
    const int64_t room = s.capacityFrames - d.written;
    if (room <= 0) return;
    float* out = s.frames.get() + d.written * 2;
    int consumed = 0;
    const int capacity = static_cast<int>(std::min<int64_t>(room, INT_MAX / 2));
    const int made = Resample(d.resampler, in, inFrames, &consumed, out, capacity);
    // Final as they are: within full scale, whatever the resampler made.
    ClampSamples(out, made * 2);
    d.written += made;
    s.readyFrames.store(d.written, std::memory_order_release);
    if (!in) {
      if (made == 0) return;
      continue;
    }
    in += static_cast<size_t>(consumed) * 2;
    inFrames -= consumed;
    if (inFrames <= 0 || (consumed == 0 && made == 0)) return;  // soxr made no progress: drop the rest
  }
}

void Drain(SeDecode& d) {
  Put(d, nullptr, 0);
  if (d.resampler.soxr) soxr_clear(d.resampler.soxr);
}

// Opens the file and makes room for the sound; null with `error` when it
// cannot be played.
SeDecodeJob StartSeDecode(const ByteOrigin& origin, int mixRate, std::string& error) {
  auto d = std::make_unique<SeDecode>();
  VorbisSource& src = d->source;
  if (!OpenVorbisSource(origin, src, error)) return nullptr;
  if (src.totalMs > kMaxSeSeconds * 1000.0) {
    error = "too long for a sound effect (more than " + std::to_string(kMaxSeSeconds) + " s)";
    return nullptr;
  }
  // The first link's rate here; any other is checked now, as the rest may be
  // decoded where no one can be told.
  if (!ResetResampler(d->resampler, src.links[0].rate, mixRate, error)) return nullptr;
  for (const LinkInfo& l : src.links) {
    if (l.rate != src.links[0].rate && !CanResample(l.rate, mixRate, error)) return nullptr;
  }
  d->sample = std::make_shared<SeSample>();
  d->sample->capacityFrames = CapacityFor(src, mixRate);
  // Not cleared: only what is written is ever read.
  const auto floats = static_cast<size_t>(d->sample->capacityFrames) * 2;
  d->sample->frames = std::make_unique_for_overwrite<float[]>(floats);
  d->chunk.resize(static_cast<size_t>(kChunkFrames) * 2);
  return d;
}

size_t SizeOf(const SeSample& s) { return static_cast<size_t>(s.capacityFrames) * 2 * sizeof(float); }

// What an entry holds: its sample, and the bytes it was decoded from.
size_t SizeOf(const SeCache::Entry& e) { return SizeOf(*e.sample) + (e.bytes ? e.bytes->size() : 0); }

// Decodes the job's first frames (the rest left in *rest) or all of it.
void DecodeFirst(SeDecodeJob& job, int mixRate, SeDecodeJob* rest) {
  if (rest) {
    const bool more = ContinueSeDecode(*job, int64_t{mixRate} * kSeFirstMs / 1000);
    *rest = more ? std::move(job) : nullptr;
  } else {
    FinishSeDecode(*job);
  }
}

// Keeps the entry, first, as long as it fits, letting the least recently
// used go.
void Keep(SeCache& cache, SeCache::Entry entry) {
  const size_t size = SizeOf(entry);
  if (size > cache.maxBytes) return;
  cache.entries.push_front(std::move(entry));
  cache.bytes += size;
  while (cache.bytes > cache.maxBytes || cache.entries.size() > cache.maxEntries) {
    cache.bytes -= SizeOf(cache.entries.back());
    cache.entries.pop_back();
  }
}

std::shared_ptr<const SeSample> GetSeSampleFromBytes(SeCache& cache, const SeOrigin& source, int mixRate,
                                                     std::string& error, SeDecodeJob* rest) {
  const std::span<const unsigned char> bytes = source.owned ? std::span<const unsigned char>(*source.owned) : source.bytes;
  const uint64_t digest = source.cached ? DigestBytes(bytes) : 0;
  for (auto it = cache.entries.begin(); source.cached && it != cache.entries.end(); ++it) {
    if (!it->bytes || it->digest != digest || !std::ranges::equal(*it->bytes, bytes)) continue;
    cache.entries.splice(cache.entries.begin(), cache.entries, it);
    return it->sample;
  }
  std::shared_ptr<const std::vector<unsigned char>> owned =
      source.owned ? source.owned : std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end());
  SeDecodeJob job = StartSeDecode(OwnedOrigin(owned), mixRate, error);
  if (!job) return nullptr;
  std::shared_ptr<const SeSample> sample = job->sample;
  DecodeFirst(job, mixRate, rest);
  if (source.cached) Keep(cache, {{}, 0, 0, std::move(owned), digest, sample});
  return sample;
}

}  // namespace

SeDecode::~SeDecode() {
  FreeResampler(resampler);
  CloseVorbisSource(source);
  // Never finished: the sound ends where it is.
  if (sample) sample->complete.store(true, std::memory_order_release);
}

bool ContinueSeDecode(SeDecode& d, int64_t frames) {
  VorbisSource& src = d.source;
  const int64_t target = d.written + frames;
  while (d.written < target && !d.sample->complete.load(std::memory_order_relaxed)) {
    int link = 0;
    const int n = ReadStereo(src, d.chunk.data(), kChunkFrames, src.totalFrames, &link);
    if (n == 0) {
      Drain(d);
      d.sample->complete.store(true, std::memory_order_release);
      break;
    }
    const int rate = src.links[static_cast<size_t>(link)].rate;
    if (rate != d.resampler.inRate) {
      // A chained link at another rate: finish the old run exactly.
      Drain(d);
      std::string ignored;  // every rate was checked at the start
      if (!ResetResampler(d.resampler, rate, d.resampler.outRate, ignored)) {
        d.sample->complete.store(true, std::memory_order_release);
        break;
      }
    }
    Put(d, d.chunk.data(), n);
    if (d.written >= d.sample->capacityFrames) {
      // Longer than its links said it could be (a damaged file): it ends here.
      d.sample->complete.store(true, std::memory_order_release);
    }
  }
  if (!d.sample->complete.load(std::memory_order_relaxed)) return true;
  FreeResampler(d.resampler);
  CloseVorbisSource(d.source);
  return false;
}

void FinishSeDecode(SeDecode& job) {
  while (ContinueSeDecode(job, kWorkerStepFrames)) {
  }
}

std::shared_ptr<const SeSample> GetSeSample(SeCache& cache, const std::string& path, int mixRate,
                                            std::string& error, SeDecodeJob* rest) {
  const FileStamp stamp = StampOfFile(path);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->bytes || it->path != path) continue;
    if (stamp.known && it->fileSize == stamp.size && it->fileTimeNs == stamp.timeNs) {
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return it->sample;
    }
    cache.bytes -= SizeOf(*it);
    cache.entries.erase(it);
    break;
  }
  SeDecodeJob job = StartSeDecode(FileOrigin(path), mixRate, error);
  if (!job) return nullptr;
  std::shared_ptr<const SeSample> sample = job->sample;
  DecodeFirst(job, mixRate, rest);
  Keep(cache, {path, stamp.size, stamp.timeNs, nullptr, 0, sample});
  return sample;
}

std::shared_ptr<const SeSample> GetSeSample(SeCache& cache, const SeOrigin& source, int mixRate,
                                            std::string& error, SeDecodeJob* rest) {
  if (source.fromBytes) return GetSeSampleFromBytes(cache, source, mixRate, error, rest);
  return GetSeSample(cache, source.path, mixRate, error, rest);
}

void ClearSeCache(SeCache& cache) {
  cache.entries.clear();
  cache.bytes = 0;
}

namespace {

void WorkerLoop(std::shared_ptr<SeWorker::Shared> w) {
  std::unique_lock lock(w->mutex);
  for (;;) {
    w->wake.wait(lock, [&] { return w->quit || !w->jobs.empty(); });
    if (w->quit) break;
    SeDecodeJob job = std::move(w->jobs.front());
    w->jobs.pop_front();
    w->busy = true;
    lock.unlock();
    for (bool more = true; more;) {
      more = ContinueSeDecode(*job, kWorkerStepFrames);
      lock.lock();
      more = more && !w->quit;
      lock.unlock();
    }
    job.reset();  // the file closed here, off the caller's thread
    lock.lock();
    w->busy = false;
    w->wake.notify_all();
  }
  // What is left ends where it is (each job's sample is marked complete).
  std::deque<SeDecodeJob> left;
  left.swap(w->jobs);
  lock.unlock();
}

}  // namespace

SeWorker::~SeWorker() { StopSeWorker(*this); }

void FinishLater(SeWorker& worker, SeDecodeJob job) {
  if (!worker.thread.joinable()) {
    worker.shared = std::make_shared<SeWorker::Shared>();
    worker.thread = std::thread(WorkerLoop, worker.shared);
  }
  {
    std::lock_guard lock(worker.shared->mutex);
    worker.shared->jobs.push_back(std::move(job));
  }
  worker.shared->wake.notify_all();
}

void WaitForSeWorker(SeWorker& worker) {
  if (!worker.shared) return;
  std::unique_lock lock(worker.shared->mutex);
  worker.shared->wake.wait(lock, [&] {
    return worker.shared->quit || (worker.shared->jobs.empty() && !worker.shared->busy);
  });
}

void StopSeWorker(SeWorker& worker) {
  if (!worker.thread.joinable()) return;
  {
    std::lock_guard lock(worker.shared->mutex);
    worker.shared->quit = true;
  }
  worker.shared->wake.notify_all();
  worker.thread.join();
}

}  // namespace rvz
