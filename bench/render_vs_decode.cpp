// Offline render of a BGM through the library (decode, resample to the mix
// rate, mix) against a bare ov_read_float loop over the same file, run in
// turns in one process. Reports the best and the median time of each and
// the ratio of the best times (the run least disturbed by other load).
//
//   bench_render_vs_decode FILE.ogg [MIX_RATE [ROUNDS]]
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "mix/mixer.h"
#include "mix/bgm_voice.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
  double seconds = -1.0;  // negative: failed
  double checksum = 0.0;  // keeps the work from being optimised away
};

// Opening and closing the file are inside the timed span, as set-up and teardown are in
// `RenderThroughLibrary`, so the two times cover comparable work.
Timed DecodeOnly(const std::string& path) {
  OggVorbis_File vf;
  const auto start = Clock::now();
  if (ov_fopen(path.c_str(), &vf) != 0) return {};
  Timed t;
  float** pcm = nullptr;
  int bitstream = 0;
  for (;;) {
    const long frames = ov_read_float(&vf, &pcm, 1024, &bitstream);
    // A hole is a gap in the data, reported as a negative code; it has to be tested before the
    // check below, which would end the loop.
    if (frames == OV_HOLE) continue;
    if (frames <= 0) break;
    // Asked again after each read, since a chained file may change its channel count from one link
    // to the next.
    const int channels = ov_info(&vf, -1)->channels;
    for (int c = 0; c < channels; ++c) t.checksum += pcm[c][frames - 1];
  }
  ov_clear(&vf);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return t;
}

// Times the whole life of an engine: creation, load, rendering and destruction. It renders in this
// thread as fast as it can, with `decoderThreads` off.
Timed RenderThroughLibrary(const std::string& path, int mixRate, double fileSeconds) {
  const auto start = Clock::now();
  auto engine = rvz::CreateMixer({.mixRate = mixRate, .decoderThreads = false});
  rvz::BgmVoice* bgm = rvz::AddPlayer(*engine);
  std::string error;
  if (!rvz::LoadPlayerFile(*engine, *bgm, path, error)) {
    std::fprintf(stderr, "load: %s\n", error.c_str());
    return {};
  }
  rvz::PlayerPlay(*bgm);
  // Rounded up so that a fraction of a frame is still rendered. The loop works in whole blocks:
  // 576000 frames take 563 blocks, the last running 512 frames past the end.
  const int64_t total = static_cast<int64_t>(std::ceil(fileSeconds * mixRate));
  constexpr int kBlock = 1024;
  std::vector<float> out(2 * kBlock);
  Timed t;
  for (int64_t done = 0; done < total; done += kBlock) {
    rvz::RenderMix(*engine, out.data(), kBlock);
    t.checksum += out[2 * kBlock - 1];
  }
  // The voice is removed while its engine still exists; the clock is read only after both are
  // gone.
  rvz::RemovePlayer(*engine, bgm);
  engine.reset();
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return t;
}

// Takes a copy, so the caller's order is kept. `v` must not be empty; with an even count the upper
// middle value is returned, 3 for {1, 2, 3, 4}.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.ogg [MIX_RATE [ROUNDS]]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int mixRate = argc > 2 ? std::atoi(argv[2]) : 48000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 11;

  // Opened once outside the timing, for the length that sets how much to render and for the rate
  // of the first link, which is only printed.
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  const double fileSeconds = ov_time_total(&vf, -1);
  const int fileRate = static_cast<int>(ov_info(&vf, 0)->rate);
  ov_clear(&vf);

  std::vector<double> decode, render;
  double sink = 0.0;
  // Both sides run in every round, so a slow change in the machine's load falls on both.
  for (int r = 0; r < rounds; ++r) {
    const Timed d = DecodeOnly(path);
    const Timed m = RenderThroughLibrary(path, mixRate, fileSeconds);
    if (d.seconds < 0.0 || m.seconds < 0.0) return 1;
    decode.push_back(d.seconds);
    render.push_back(m.seconds);
    sink += d.checksum + m.checksum;
  }
  const double d = Best(decode), m = Best(render);
  std::printf("file: %.1f s at %d Hz, mix rate %d Hz, %d rounds (checksum %.3g)\n", fileSeconds,
              fileRate, mixRate, rounds, sink);
  // The speed is playing time over run time: 12 s decoded in 0.05 s prints as 240x.
  std::printf("ov_read_float loop: best %.1f ms (%.0fx real time), median %.1f ms\n", d * 1e3,
              fileSeconds / d, Median(decode) * 1e3);
  std::printf("library render:     best %.1f ms (%.0fx real time), median %.1f ms\n", m * 1e3,
              fileSeconds / m, Median(render) * 1e3);
  // Above 1 the library took longer than the bare loop; 1.50 means half as long again.
  std::printf("ratio render/decode (best): %.2f\n", m / d);
  return 0;
}
