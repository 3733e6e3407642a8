/*
 * Makes the Ogg files the library tests play, the reference samples they compare with, and the
 * measures they take. A test writes a file, gets its reference from StraightDecode (through
 * AtMixRate where the rates differ), and sets that against what Rig::Load and Rig::Render give.
 * Stereo buffers are interleaved, so a frame is two floats and sizes are halved to count frames.
 * The checks here don't stop a test: after a failure the helper still returns, and the test goes
 * on with what it got.
 */
#include "library_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "decode/resampler.h"
#include "levels.h"
#include "ogg_fixture.h"
#include "straight_decode.h"

namespace rvz_test {

std::string ToneFile(const TempDir& dir, const std::string& name, int rate, int channels,
                     double seconds, const std::vector<double>& freqHz,
                     const std::vector<float>& amplitude, const std::vector<std::string>& comments) {
  const std::string path = dir.Path(name);
  EXPECT_TRUE(fixture::WriteToneFile(path, rate, channels, seconds, freqHz, amplitude, comments))
      << path;
  return path;
}

std::string CosineFile(const TempDir& dir, const std::string& name, int rate, double freqHz) {
  fixture::OggLink link;
  link.sampleRate = rate;
  for (int i = 0; i < rate; ++i) {
    const float v = static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * freqHz * i / rate));
    link.interleaved.push_back(v);
    link.interleaved.push_back(v);
  }
  const std::string path = dir.Path(name);
  std::string error;
  EXPECT_TRUE(fixture::WriteOggVorbis(path, {link}, &error)) << error;
  return path;
}

std::vector<float> StraightDecode(const std::string& path) {
  fixture::Decoded decoded;
  if (!fixture::DecodeFile(path, &decoded)) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  std::vector<float> out;
  for (size_t at = 0; at < decoded.interleaved.size(); at += decoded.channels) {
    out.push_back(decoded.interleaved[at]);
    // A mono file has no second sample in the frame, so offset 0 puts its only one on both sides.
    out.push_back(decoded.interleaved[at + (decoded.channels > 1 ? 1 : 0)]);
  }
  return out;
}

std::vector<float> AtMixRate(const std::vector<float>& frames, int rate, int mixRate) {
  rvz::Resampler r;
  std::string error;
  EXPECT_TRUE(rvz::ResetResampler(r, rate, mixRate, error)) << error;
  std::vector<float> out;
  rvz::ResampleAppend(r, frames.data(), static_cast<int>(frames.size() / 2), out);
  // The drain comes after the last input and before the free: it appends the tail the resampler
  // still holds.
  rvz::DrainAppend(r, out);
  rvz::FreeResampler(r);
  return out;
}

Rig::Rig(int mixRate) : engine(rvz::CreateMixer({mixRate, false})) {}

rvz::BgmVoice* Rig::Load(const std::string& path) {
  // Each call adds another player; `player` follows the newest.
  player = rvz::AddPlayer(*engine);
  std::string error;
  EXPECT_TRUE(rvz::LoadPlayerFile(*engine, *player, path, error)) << error;
  return player;
}

std::vector<float> Rig::Render(int frames) {
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  rvz::RenderMix(*engine, out.data(), frames);
  return out;
}

std::vector<float> SampleFrames(const rvz::SeSample& sample) {
  const float* frames = sample.frames.get();
  return {frames, frames + sample.readyFrames.load() * 2};
}

std::vector<float> Channel(const std::vector<float>& stereo, int ch, size_t from, size_t to) {
  // Limits the SIZE_MAX default to the frames there are; a `from` at or past that gives an empty
  // result.
  to = std::min(to, stereo.size() / 2);
  std::vector<float> out;
  for (size_t i = from; i < to; ++i) out.push_back(stereo[i * 2 + static_cast<size_t>(ch)]);
  return out;
}

double Rms(const std::vector<float>& samples) { return levels::Rms({samples}); }

double Peak(const std::vector<float>& samples) { return levels::Peak({samples}); }

double MaxStep(const std::vector<float>& samples) { return levels::MaxStep({samples}); }

double EstimateFrequency(const std::vector<float>& samples, int rate) {
  // Between the first and last rising crossing, interpolated within a sample.
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // From -0.1 at sample 9 to 0.3 at sample 10 the crossing is at 9 + 0.1 / 0.4 = 9.25.
      const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      // The first crossing only opens the span, so `crossings` counts whole periods.
      if (first < 0) first = at; else ++crossings;
      last = at;
    }
  }
  // With fewer than two crossings there is no span to divide by.
  if (crossings == 0) return 0;
  // Crossings at 10 and 110 at 48000 Hz: 1 * 48000 / 100 = 480 Hz.
  return crossings * rate / (last - first);
}

}  // namespace rvz_test
