// Writes the media of a game's load into a folder, synthesised at bench time
// from the demo's music so that none ships (44.1 kHz stereo, as a game's):
//   bgm_00.ogg .. bgm_15.ogg  64 s each: the demo BGM's loop repeated, each
//                             file starting a second later into it;
//   se_0.ogg .. se_7.ogg      1.09 to 6.1 s cut from the same music, with a
//                             short fade at each end;
//   cache_short_NN.ogg, cache_long_NN.ogg (NN 00..16)
//                             copies of se_0 (1.09 s) and se_7 (6.1 s) under
//                             names of their own, for caches kept by path.
//
//   make_game_media <out-dir>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "demo_music.h"
#include "ogg_fixture.h"

namespace {

constexpr int kBgmCount = 16;
constexpr int kBgmSeconds = 64;
constexpr int kCacheCopies = 17;
constexpr double kSeSeconds[] = {1.09, 1.8, 2.5, 3.2, 3.9, 4.6, 5.3, 6.1};
constexpr double kFadeSeconds = 0.01;

bool Write(const std::string& path, const fixture::OggLink& link) {
  std::string error;
  if (!fixture::WriteOggVorbis(path, {link}, &error, 0.5f)) {
    std::fprintf(stderr, "make_game_media: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// `seconds` of the loop section from `fromSeconds` in, wrapping at its end.
fixture::OggLink FromLoop(const fixture::OggLink& bgm, double fromSeconds, double seconds) {
  const size_t rate = static_cast<size_t>(bgm.sampleRate);
  const size_t introFrames = 4 * rate;  // the loop starts after the 4-second intro
  const size_t loopFrames = bgm.interleaved.size() / 2 - introFrames;
  const size_t from = static_cast<size_t>(fromSeconds * static_cast<double>(rate));
  const size_t frames = static_cast<size_t>(seconds * static_cast<double>(rate));
  fixture::OggLink link;
  link.sampleRate = bgm.sampleRate;
  link.interleaved.resize(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    const size_t at = introFrames + (from + f) % loopFrames;
    link.interleaved[2 * f] = bgm.interleaved[2 * at];
    link.interleaved[2 * f + 1] = bgm.interleaved[2 * at + 1];
  }
  return link;
}

void FadeEnds(fixture::OggLink* link) {
  const size_t frames = link->interleaved.size() / 2;
  const size_t fade = std::min(frames / 2, static_cast<size_t>(kFadeSeconds * link->sampleRate));
  for (size_t f = 0; f < fade; ++f) {
    const float g = static_cast<float>(f) / static_cast<float>(fade);
    for (size_t c = 0; c < 2; ++c) {
      link->interleaved[2 * f + c] *= g;
      link->interleaved[2 * (frames - 1 - f) + c] *= g;
    }
  }
}

std::string Numbered(const std::string& stem, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.ogg", i);
  return stem + buf;
}

bool Copies(const std::string& from, const std::string& stem) {
  std::error_code error;
  for (int i = 0; i < kCacheCopies; ++i) {
    std::filesystem::copy_file(from, Numbered(stem, i),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "make_game_media: %s\n", error.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_game_media <out-dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const fixture::OggLink bgm = demo::SynthesizeBgm();
  for (int i = 0; i < kBgmCount; ++i) {
    if (!Write(Numbered(dir + "/bgm_", i), FromLoop(bgm, i, kBgmSeconds))) return 1;
  }
  int i = 0;
  for (const double seconds : kSeSeconds) {
    fixture::OggLink se = FromLoop(bgm, 0.7 * i, seconds);
    FadeEnds(&se);
    if (!Write(dir + "/se_" + std::to_string(i++) + ".ogg", se)) return 1;
  }
  return Copies(dir + "/se_0.ogg", dir + "/cache_short_") &&
                 Copies(dir + "/se_7.ogg", dir + "/cache_long_")
             ? 0
             : 1;
}
