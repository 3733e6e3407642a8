// Ogg Vorbis files made at test time with libvorbisenc, so no media ships.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// One logical stream of a (possibly chained) file.
struct OggLink {
  int sampleRate = 44100;
  int channels = 2;
  std::vector<float> interleaved;        // frames * channels samples
  std::vector<std::string> comments;     // "KEY=value", e.g. "LOOPSTART=1000"
};

// A sine per channel: channel c gets freqHz[c] at amplitude[c] (0 = silent).
std::vector<float> MakeTones(int sampleRate, int channels, int64_t frames,
                             const std::vector<double>& freqHz,
                             const std::vector<float>& amplitude);

// Writes the links one after another (more than one makes a chained file).
// Returns false and leaves a message in *error on failure.
bool WriteOggVorbis(const std::string& path, const std::vector<OggLink>& links,
                    std::string* error = nullptr, float quality = 0.5f);

// Convenience: one link of tones.
bool WriteToneFile(const std::string& path, int sampleRate, int channels, double seconds,
                   const std::vector<double>& freqHz, const std::vector<float>& amplitude,
                   const std::vector<std::string>& comments = {});

}  // namespace fixture
