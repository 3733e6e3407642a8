// What the wav output wrote, read back for the tests of the real library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rvz_test {

// The samples of a WAV file the wav output wrote, after checking that its
// header says 32-bit float stereo at 48 kHz and counts them all.
inline std::vector<float> ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  };
  const auto u16 = [&bytes](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  constexpr size_t kHeader = 58;
  EXPECT_GE(bytes.size(), kHeader);
  if (bytes.size() < kHeader) return {};
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u16(20), 3u) << "IEEE float";
  EXPECT_EQ(u16(22), 2u) << "channels";
  EXPECT_EQ(u32(24), 48000u) << "rate";
  EXPECT_EQ(u16(34), 32u) << "bits";
  EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 54), "data");
  EXPECT_EQ(u32(54), bytes.size() - kHeader);
  EXPECT_EQ(u32(46), (bytes.size() - kHeader) / 8) << "fact: frames";
  std::vector<float> samples((bytes.size() - kHeader) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + kHeader, samples.size() * sizeof(float));
  return samples;
}

}  // namespace rvz_test
