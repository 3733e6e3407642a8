// Writes the benchmarks' media into a folder, synthesised at bench time so
// that none ships:
//   music.ogg  12 s of the demo BGM's loop (44.1 kHz stereo, sound from the
//              first sample: the fading intro is left out);
//   noise_20s.ogg, noise_60s.ogg
//              steady white noise (44.1 kHz stereo): every window has the
//              same level, so a key's effect and a dropout show;
//   se.ogg     0.3 s of a 1 kHz tone that starts at full level.
//
//   make_bench_media <out-dir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "demo_music.h"
#include "ogg_fixture.h"

namespace {

constexpr int kRate = 44100;

bool Write(const std::string& path, const fixture::OggLink& link) {
  std::string error;
  if (!fixture::WriteOggVorbis(path, {link}, &error, 0.5f)) {
    std::fprintf(stderr, "make_bench_media: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

fixture::OggLink Music() {
  const fixture::OggLink bgm = demo::SynthesizeBgm();
  fixture::OggLink link;
  link.sampleRate = bgm.sampleRate;
  const size_t from = static_cast<size_t>(4 * bgm.sampleRate * 2);
  const size_t count = static_cast<size_t>(12 * bgm.sampleRate * 2);
  link.interleaved.assign(bgm.interleaved.begin() + static_cast<ptrdiff_t>(from),
                          bgm.interleaved.begin() + static_cast<ptrdiff_t>(from + count));
  return link;
}

fixture::OggLink Noise(int seconds) {
  fixture::OggLink link;
  link.sampleRate = kRate;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);  // about -15 dBFS RMS
  link.interleaved.resize(static_cast<size_t>(seconds * kRate * 2));
  for (float& s : link.interleaved) s = uniform(random);
  return link;
}

fixture::OggLink Se() {
  fixture::OggLink link;
  link.sampleRate = kRate;
  link.interleaved = fixture::MakeTones(kRate, 2, kRate * 3 / 10, {1000.0, 1000.0}, {0.5f, 0.5f});
  return link;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_media <out-dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = Write(dir + "/music.ogg", Music()) && Write(dir + "/noise_20s.ogg", Noise(20)) &&
                  Write(dir + "/noise_60s.ogg", Noise(60)) &&
                  Write(dir + "/se.ogg", Se());
  return ok ? 0 : 1;
}
