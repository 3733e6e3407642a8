#include "fixtures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ogg_fixture.h"
#include "ravozezuz/wide_path.h"
#include "straight_decode.h"

namespace listening {

namespace {

constexpr double kSweepStartHz = 200;
constexpr double kSweepHzPerSecond = 25;

// Measures the written file; `topHz` is the highest frequency it holds.
bool Measure(Sound& s, double topHz, std::string* error) {
  fixture::Decoded decoded;
  if (!fixture::DecodeFile(s.path, &decoded)) {
    *error = "cannot decode " + s.path;
    return false;
  }
  const std::vector<float>& pcm = decoded.interleaved;
  const int channels = decoded.channels, rate = decoded.rate;
  double peak = 0, step = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(pcm[i])));
    if (i >= static_cast<size_t>(channels)) {
      step = std::max(step, std::fabs(static_cast<double>(pcm[i]) - pcm[i - channels]));
    }
  }
  // A sine's step shrinks as the rate grows: the decode's, taken to the mix rate.
  const double toMixRate = std::sin(std::numbers::pi * topHz / kMixRate) / std::sin(std::numbers::pi * topHz / rate);
  s.amplitude = peak;
  if (s.freqHz > 0) {  // one DFT bin over whole cycles of the middle
    const int64_t frames = static_cast<int64_t>(pcm.size()) / channels;
    const int64_t cycles = static_cast<int64_t>(s.freqHz * static_cast<double>(frames) / rate / 2);
    const int64_t length = static_cast<int64_t>(static_cast<double>(cycles) * rate / s.freqHz);
    double re = 0, im = 0;
    for (int64_t i = frames / 4; i < frames / 4 + length; ++i) {
      const double phase = 2 * std::numbers::pi * s.freqHz * static_cast<double>(i) / rate;
      re += pcm[i * channels] * std::cos(phase);
      im += pcm[i * channels] * std::sin(phase);
    }
    s.toneLevel = 2 * std::hypot(re, im) / static_cast<double>(length);
  }
  s.stepBound = step * std::max(1.0, toMixRate) + peak / kRampFrames;
  for (size_t i = pcm.size() - std::min(pcm.size(), static_cast<size_t>(2 * channels)); i < pcm.size(); ++i) {
    s.endStep = std::max(s.endStep, std::fabs(static_cast<double>(pcm[i])));
  }
  s.totalMs = static_cast<int64_t>(pcm.size() / channels) * 1000 / rate;
  if (s.loopEndMs == 0) s.loopEndMs = s.totalMs;
  s.widePath = widepath::WidePathFromBytes(s.path);
  return true;
}

bool Tone(const std::string& path, int rate, int channels, double seconds, double hz, float amplitude, Sound* out,
          std::string* error) {
  out->path = path;
  out->freqHz = hz;
  if (!fixture::WriteToneFile(path, rate, channels, seconds, std::vector<double>(channels, hz),
                              std::vector<float>(channels, amplitude))) {
    *error = "cannot write " + path;
    return false;
  }
  return Measure(*out, hz, error);
}

}  // namespace

double SweepHz(double positionMs) { return kSweepStartHz + kSweepHzPerSecond * positionMs / 1000; }
double SweepPositionMs(double hz) { return (hz - kSweepStartHz) / kSweepHzPerSecond * 1000; }

bool MakeFixtures(const std::string& dir, Fixtures* out, std::string* error) {
  out->bgms.resize(2);
  out->ses.resize(3);
  // Whole cycles everywhere, so that a loop's seam and an SE's end are
  // continuous: 440 Hz x 20 s, the SEs' lengths x their frequencies.
  if (!Tone(dir + "/sine.ogg", 44100, 2, 20.0, 440, 0.5f, &out->bgms[0], error)) return false;
  if (!Tone(dir + "/se_short.ogg", 48000, 1, 0.14, 700, 0.4f, &out->ses[0], error)) return false;
  if (!Tone(dir + "/se_long.ogg", 48000, 1, 1.0, 990, 0.3f, &out->ses[1], error)) return false;
  if (!Tone(dir + "/se_high.ogg", 48000, 1, 0.14, 1250, 0.3f, &out->ses[2], error)) return false;

  // The sweep: 200 Hz rising 25 Hz a second over 14 s, looping from 2 s to
  // 12 s, where the phase has turned a whole number of times (450 and 4200
  // cycles), so that the loop's seam is continuous.
  Sound& sweep = out->bgms[1];
  sweep.path = dir + "/sweep.ogg";
  sweep.sweep = true;
  sweep.loopStartMs = 2000;
  sweep.loopEndMs = 12000;
  fixture::OggLink link;
  link.sampleRate = kMixRate;
  link.channels = 2;
  link.comments = {"LOOPSTART=96000", "LOOPLENGTH=480000"};
  constexpr int64_t kFrames = 14 * kMixRate;
  for (int64_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kMixRate;
    const double cycles = kSweepStartHz * t + kSweepHzPerSecond / 2 * t * t;
    const float x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (cycles - std::floor(cycles))));
    link.interleaved.push_back(x);
    link.interleaved.push_back(x);
  }
  if (!fixture::WriteOggVorbis(sweep.path, {link}, error)) return false;
  return Measure(sweep, SweepHz(14000), error);
}

}  // namespace listening
