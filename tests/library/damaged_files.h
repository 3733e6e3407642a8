// Bytes that cannot be played and damage that must never stop playback:
// the cases a file and a block of memory meet alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library_test_support.h"

namespace rvz_test {

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

// Bytes a load refuses, made from a good file's bytes, with the reason.
struct BadBytesCase {
  const char* name;
  std::function<std::string(const std::string& good)> make;
  const char* error;
};
std::vector<BadBytesCase> BadBytesCases();

// Damage after the headers, done to a file's bytes.
struct DamageCase {
  const char* name;
  std::function<void(std::string&)> damage;
};
std::vector<DamageCase> DamageCases();

// Stereo white noise at 44100 Hz, within [-0.5, 0.5], the same for a seed.
std::vector<float> Noise(int64_t frames, uint32_t seed);

// NoisyFile with each of DamageCases done to it, each in a file of its own.
struct DamagedFile {
  const char* name;
  std::string path;
};
std::vector<DamagedFile> DamagedFiles(const TempDir& dir);

// A tone with some noise: enough audio pages to damage some in the middle
// (3 s, 44100 Hz, stereo).
std::string NoisyFile(const TempDir& dir);

}  // namespace rvz_test
