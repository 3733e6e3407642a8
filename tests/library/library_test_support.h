// Shared pieces of the library tests: a private temporary folder, fixture
// files, the decoder's own straight decode, offline rendering and measures
// taken on rendered samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/se_cache.h"
#include "engine.h"
#include "mix/mixer.h"
#include "temp_folder.h"

namespace rvz_test {

using TempDir = fixture::TempFolder;

// Writes a tone file (one frequency and amplitude per channel) or fails the
// test.
std::string ToneFile(const TempDir& dir, const std::string& name, int rate, int channels,
                     double seconds, const std::vector<double>& freqHz,
                     const std::vector<float>& amplitude,
                     const std::vector<std::string>& comments = {});

// A stereo tone of one second that starts at its peak (a cosine at 0.5):
// its first decoded frame is far from silence.
std::string CosineFile(const TempDir& dir, const std::string& name, int rate, double freqHz);

// Every frame of the file as libvorbisfile decodes it, interleaved stereo
// (the file must be mono or stereo; mono is doubled).
std::vector<float> StraightDecode(const std::string& path);
// Frames at `rate` converted to `mixRate` in one run of the resampler, as
// a voice's decoder converts them (interleaved stereo).
std::vector<float> AtMixRate(const std::vector<float>& frames, int rate, int mixRate);

// An engine with no device and no threads, and one player with `path`
// loaded at volume 1.
struct Rig {
  explicit Rig(int mixRate = 48000);
  rvz::BgmVoice* Load(const std::string& path);
  std::vector<float> Render(int frames);

  std::unique_ptr<rvz::Mixer> engine;
  rvz::BgmVoice* player = nullptr;
};

// The frames of a sound effect decoded so far (all of it once complete).
std::vector<float> SampleFrames(const rvz::SeSample& sample);

// Channel `ch` (0 left, 1 right) of interleaved stereo, frames [from, to).
std::vector<float> Channel(const std::vector<float>& stereo, int ch, size_t from = 0,
                           size_t to = SIZE_MAX);
double Rms(const std::vector<float>& samples);
double Peak(const std::vector<float>& samples);
// Largest |x[i+1] - x[i]|.
double MaxStep(const std::vector<float>& samples);
// Frequency from the count of rising zero crossings (sine input).
double EstimateFrequency(const std::vector<float>& samples, int rate);

}  // namespace rvz_test
