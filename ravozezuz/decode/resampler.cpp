#include "decode/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace rvz {

bool ResetResampler(Resampler& r, int inRate, int outRate, std::string& error) {
  if (r.soxr && r.inRate == inRate && r.outRate == outRate) {
    // soxr_clear builds the whole filter again; a converter that has not
    // run yet (a load's, which the decoder starts with) is kept as it is.
    if (r.used) soxr_clear(r.soxr);
    r.used = false;
    return true;
  }
  FreeResampler(r);
  r.inRate = inRate;
  r.outRate = outRate;
  if (inRate == outRate) return true;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t e = nullptr;
  r.soxr = soxr_create(inRate, outRate, 2, &e, &io, &quality, nullptr);
  if (e) {
    error = "cannot resample " + std::to_string(inRate) + " Hz to " + std::to_string(outRate) +
            " Hz: " + e;
    r.soxr = nullptr;
    r.inRate = r.outRate = 0;
    return false;
  }
  return true;
}

bool CanResample(int inRate, int outRate, std::string& error) {
  // Each pair is tried once: a load should not build a filter only to see
  // that it can (the decoder builds its own).
  static std::mutex mutex;
  static std::vector<std::pair<int, int>> known;
  const std::pair<int, int> pair{inRate, outRate};
  {
    std::lock_guard lock(mutex);
    if (std::find(known.begin(), known.end(), pair) != known.end()) return true;
  }
  Resampler probe;
  const bool ok = ResetResampler(probe, inRate, outRate, error);
  FreeResampler(probe);
  if (ok) {
    std::lock_guard lock(mutex);
    // Only successes are remembered, at most 64; beyond that a pair is simply probed again. The
    // lock is not held while probing, so two threads may try the same pair and store it twice,
    // which does no harm.
    if (known.size() < 64) known.push_back(pair);
  }
  return ok;
}

void FreeResampler(Resampler& r) {
  if (r.soxr) soxr_delete(r.soxr);
  r.soxr = nullptr;
}

int Resample(Resampler& r, const float* in, int inFrames, int* consumed, float* out, int outCapacity) {
  if (!r.soxr) {
    if (r.inRate == 0) {  // never set up, or soxr refused: drop the input
      *consumed = in ? inFrames : 0;
      return 0;
    }
    const int n = in ? std::min(inFrames, outCapacity) : 0;
    if (n > 0) std::memcpy(out, in, sizeof(float) * 2 * static_cast<size_t>(n));
    *consumed = n;
    return n;
  }
  size_t idone = 0, odone = 0;
  r.used = true;
  soxr_process(r.soxr, in, in ? static_cast<size_t>(inFrames) : 0, &idone, out,
               static_cast<size_t>(outCapacity), &odone);
  *consumed = static_cast<int>(idone);
  return static_cast<int>(odone);
}

double OutputFramesFor(const Resampler& r, double inFrames) {
  if (r.inRate == r.outRate || r.inRate == 0) return inFrames;
  return inFrames * r.outRate / r.inRate;
}

int OutputLookAhead(const Resampler& r) {
  if (!r.soxr) return 0;
  // Measured from 1 kHz to 384 kHz in and out: the HQ filter reaches about
  // 93 input frames ahead when it raises the rate, about 90 output frames
  // when it lowers it. Nearly three times that.
  return static_cast<int>(std::ceil(256.0 * std::max(1.0, static_cast<double>(r.outRate) / r.inRate)));
}

}  // namespace rvz

namespace rvz {

namespace {

// Room for at least `frames` more frames at the end of `out`; returns where
// they start.
size_t Grow(std::vector<float>& out, size_t frames) {
  const size_t at = out.size();
  out.resize(at + frames * 2);
  return at;
}

}  // namespace

void ResampleAppend(Resampler& r, const float* in, int inFrames, std::vector<float>& out) {
  while (inFrames > 0) {
    // An estimate with a margin: 441 frames from 44100 to 48000 Hz give 480 + 64 = 544. If that
    // falls short, the loop goes round again with the input left over.
    const int room = static_cast<int>(OutputFramesFor(r, inFrames)) + 64;
    const size_t at = Grow(out, static_cast<size_t>(room));
    int consumed = 0;
    const int made = Resample(r, in, inFrames, &consumed, out.data() + at, room);
    out.resize(at + static_cast<size_t>(made) * 2);
    in += static_cast<size_t>(consumed) * 2;
    inFrames -= consumed;
    if (consumed == 0 && made == 0) break;  // soxr made no progress: drop the rest
  }
}

void DrainAppend(Resampler& r, std::vector<float>& out) {
  if (!r.soxr) return;
  for (;;) {
    const int room = 1024;
    const size_t at = Grow(out, room);
    int consumed = 0;
    const int made = Resample(r, nullptr, 0, &consumed, out.data() + at, room);
    out.resize(at + static_cast<size_t>(made) * 2);
    if (made == 0) break;
  }
  // Having been told of the end, soxr needs clearing before it can take a new stream.
  soxr_clear(r.soxr);
}

}  // namespace rvz
