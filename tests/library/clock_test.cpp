// Loops and starts on the sample, by rendered samples: a loop region set
// from code loops exactly there and joins as seamlessly as a tagged one
// (checked against the decoder's own straight decode, resampled in one
// unbroken run), and a player started at an output frame sounds from that
// very frame, mixed straight or written ahead and mixed again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "engine.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "mix/mixer.h"
#include "ogg_fixture.h"
#include "write_ahead_output.h"

namespace rvz_test {
namespace {

constexpr int kMixRate = WriteAheadOutput::kRate;
constexpr int kBlock = 256;

// Three seconds whose every stretch differs from every other (a rising
// level, tones that glide), so a loop that joins anywhere else than asked
// shows; tagged over [0.5 s, 1.5 s) unless `tagged` is false.
std::string GlideFile(const TempDir& dir, int rate, bool tagged) {
  fixture::OggLink link;
  link.sampleRate = rate;
  if (tagged) link.comments = {"LOOPSTART=" + std::to_string(rate / 2), "LOOPEND=" + std::to_string(rate * 3 / 2)};
  double left = 0, right = 0;
  const int frames = rate * 3;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / frames;
    link.interleaved.push_back(static_cast<float>((0.2 + 0.4 * t) * std::sin(left)));
    link.interleaved.push_back(static_cast<float>((0.5 - 0.3 * t) * std::sin(right)));
    left += 2 * std::numbers::pi * (300 + 400 * t) / rate;
    right += 2 * std::numbers::pi * (900 - 300 * t) / rate;
  }
  const std::string path = dir.Path(std::string(tagged ? "tagged" : "plain") + std::to_string(rate) + ".ogg");
  std::string error;
  EXPECT_TRUE(fixture::WriteOggVorbis(path, {link}, &error)) << error;
  return path;
}

// The straight decode played as [0, firstEnd), then over [start, end) for
// ever, at the mix rate, `frames` long.
std::vector<float> Looped(const std::string& path, int rate, int64_t firstEnd, int64_t start, int64_t end,
                          int frames) {
  const std::vector<float> straight = StraightDecode(path);
  std::vector<float> played(straight.begin(), straight.begin() + 2 * firstEnd);
  while (static_cast<double>(played.size()) / 2 * kMixRate / rate < frames + kMixRate / 10) {
    played.insert(played.end(), straight.begin() + 2 * start, straight.begin() + 2 * end);
  }
  return AtMixRate(played, rate, kMixRate);
}

double WorstApart(const std::vector<float>& heard, const std::vector<float>& expected, size_t& at) {
  double worst = 0;
  for (size_t i = 0; i < heard.size() && i < expected.size(); ++i) {
    const double d = std::fabs(double{heard[i]} - expected[i]);
    if (d > worst) worst = d, at = i / 2;
  }
  return worst;
}

// Renders in blocks, offline or through an output that writes 200 ms ahead
// and mixes again on a change; `at(frame)` runs when `frame` is being heard.
struct Listener {
  Listener(rvz::Mixer& e, bool ahead) : engine(e), ahead(ahead), out(e) {
    if (ahead) out.Write(WriteAheadOutput::kAhead);
  }
  void HearUntil(int64_t frame) {
    while (heard < frame) {
      const int n = static_cast<int>(std::min<int64_t>(ahead ? WriteAheadOutput::kPeriod : kBlock, frame - heard));
      if (ahead) {
        out.Play(n);
        if (rvz::MixAwaitsDecoder(engine)) out.Rewrite();
      } else {
        std::vector<float> block(2 * static_cast<size_t>(n));
        rvz::RenderMix(engine, block.data(), n);
        offline.insert(offline.end(), block.begin(), block.end());
      }
      heard += n;
    }
  }
  // What a change asks of the output (the pulse output's NoteMixChange hook).
  int64_t Changed() { return ahead ? out.Rewrite() : heard; }
  std::vector<float> Heard() const {
    const std::vector<float>& all = ahead ? out.timeline : offline;
    return {all.begin(), all.begin() + 2 * heard};
  }
  rvz::Mixer& engine;
  bool ahead;
  WriteAheadOutput out;
  std::vector<float> offline;
  int64_t heard = 0;
};

std::unique_ptr<rvz::Mixer> Engine(bool ahead) {
  auto engine = rvz::CreateMixer({kMixRate, false});
  if (ahead) WriteAheadOutput::KeepHistory(*engine);
  return engine;
}

rvz::BgmVoice& Loaded(rvz::Mixer& e, const std::string& path) {
  rvz::BgmVoice& p = *rvz::AddPlayer(e);
  std::string error;
  EXPECT_TRUE(rvz::LoadPlayerFile(e, p, path, error)) << error;
  return p;
}

TEST(ClockTest, ALoopRegionSetFromCodeLoopsExactlyThere) {
  TempDir dir;
  for (const int rate : {44100, 48000}) {
    const std::string tagged = GlideFile(dir, rate, true);
    const std::string plain = GlideFile(dir, rate, false);
    const int64_t r = rate;
    // Where the player is heard when the region is set (-1: before Play).
    const struct Case {
      const char* name;
      const std::string& path;
      double setAtS;
      int64_t start, end;  // in frames of the file; -1/-1 the tags'
      int64_t firstEnd, loopStart, loopEnd;  // what is heard then
    } cases[] = {
        {"set before play", tagged, -1, r / 4, 2 * r, 2 * r, r / 4, 2 * r},
        {"set, then -1/-1 before play", tagged, -2, -1, -1, 3 * r / 2, r / 2, 3 * r / 2},
        {"a region on a file with no tags", plain, -1, r / 3, 5 * r / 2, 5 * r / 2, r / 3, 5 * r / 2},
        // 100 ms before the tagged end, which the decoder has passed: it
        // decodes again from there, on to the region's end.
        {"set while playing, the end moved on", tagged, 1.4, r / 4, 2 * r, 2 * r, r / 4, 2 * r},
        // The decoder is past the new end: this pass ends where it was
        // going to, then the new region loops.
        {"set while playing, past its end", tagged, 1.2, r / 4, 13 * r / 10, 3 * r / 2, r / 4, 13 * r / 10},
        // 100 ms before the file's end, past which the decoder has jumped
        // back to its start: it goes to the region's start instead.
        {"set while playing, before the file's end", plain, 2.9, r / 4, 2 * r, 3 * r, r / 4, 2 * r},
    };
    for (const Case& c : cases) {
      for (const bool ahead : {false, true}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + c.name + (ahead ? ", written ahead" : ", offline"));
        auto engine = Engine(ahead);
        rvz::BgmVoice& p = Loaded(*engine, c.path);
        rvz::PlayerSetLoop(p, true);
        if (c.setAtS == -2) {
          ASSERT_TRUE(rvz::PlayerSetLoopRegion(p, r / 4, 2 * r));
        }
        if (c.setAtS < 0) {
          ASSERT_TRUE(rvz::PlayerSetLoopRegion(p, c.start, c.end));
        }
        Listener listener(*engine, ahead);
        rvz::PlayerPlay(p);
        const int64_t playedFrom = listener.Changed();  // written ahead: a margin after what is heard
        if (c.setAtS >= 0) {
          listener.HearUntil(playedFrom + static_cast<int64_t>(c.setAtS * kMixRate));
          ASSERT_TRUE(rvz::PlayerSetLoopRegion(p, c.start, c.end));
          listener.Changed();
        }
        int64_t start = 0, end = 0;
        rvz::PlayerLoopRegion(p, start, end);
        EXPECT_EQ(start, c.start < 0 ? r / 2 : c.start);
        EXPECT_EQ(end, c.end < 0 ? 3 * r / 2 : c.end);
        const int frames = kMixRate * 5;
        listener.HearUntil(playedFrom + frames);
        const std::vector<float> expected = Looped(c.path, rate, c.firstEnd, c.loopStart, c.loopEnd, frames);
        const std::vector<float> all = listener.Heard();
        const std::vector<float> heard(all.begin() + 2 * playedFrom, all.end());
        // From past the start's ramp in: the same run of the resampler as
        // the straight decode's, only rounding apart.
        const size_t from = 2 * kMixRate / 100;
        size_t at = 0;
        EXPECT_LT(WorstApart({heard.begin() + from, heard.end()}, {expected.begin() + from, expected.end()}, at),
                  1e-5)
            << "worst at frame " << at + from / 2 << " of the file's playing";
        rvz::ClearMixer(*engine);
      }
    }
  }
}

TEST(ClockTest, ARegionOutsideTheFileIsRefusedAndChangesNothing) {
  TempDir dir;
  const std::string path = GlideFile(dir, 48000, true);
  auto engine = Engine(false);
  rvz::BgmVoice& p = Loaded(*engine, path);
  const int64_t total = rvz::PlayerTotalSamples(p);
  ASSERT_EQ(total, 3 * 48000);
  ASSERT_TRUE(rvz::PlayerSetLoopRegion(p, 1000, 2000));
  const int64_t bad[][2] = {{-1, 2000}, {1000, -1}, {-2, -2}, {500, 500}, {600, 500},
                            {0, total + 1}, {total, total + 1}, {INT64_MIN, INT64_MAX}};
  for (const auto& region : bad) {
    SCOPED_TRACE(std::to_string(region[0]) + ", " + std::to_string(region[1]));
    EXPECT_FALSE(rvz::PlayerSetLoopRegion(p, region[0], region[1]));
    int64_t start = 0, end = 0;
    rvz::PlayerLoopRegion(p, start, end);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(end, 2000);
  }
  // The whole file is a region too; a load goes back to the tags.
  EXPECT_TRUE(rvz::PlayerSetLoopRegion(p, 0, total));
  std::string error;
  ASSERT_TRUE(rvz::LoadPlayerFile(*engine, p, path, error)) << error;
  int64_t start = 0, end = 0;
  rvz::PlayerLoopRegion(p, start, end);
  EXPECT_EQ(start, 24000);
  EXPECT_EQ(end, 72000);
  rvz::ClearMixer(*engine);
}

// The first frame of `ch` at or after `from` that is not silent.
int64_t FirstSound(const std::vector<float>& stereo, int ch, int64_t from = 0) {
  for (size_t i = static_cast<size_t>(from); i < stereo.size() / 2; ++i) {
    if (stereo[2 * i + static_cast<size_t>(ch)] != 0.0f) return static_cast<int64_t>(i);
  }
  return -1;
}

TEST(ClockTest, APlayerStartedAtAnOutputFrameSoundsFromThatFrame) {
  TempDir dir;
  const std::string first = GlideFile(dir, 48000, false);
  const std::string second = CosineFile(dir, "cosine.ogg", kMixRate, 500);
  const std::vector<float> b = StraightDecode(second);
  ASSERT_NE(b[1], 0.0f);
  // Asked before anything is mixed, mid-way, and (written ahead) for a
  // frame mixed already but not yet heard.
  const struct {
    int64_t askAt;
    int64_t startAt;
  } cases[] = {{0, 12345}, {6000, 12345}, {4800, 4800 + 4800 + 123}};
  for (const auto& c : cases) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE("asked at " + std::to_string(c.askAt) + " for " + std::to_string(c.startAt) +
                   (ahead ? ", written ahead" : ", offline"));
      auto engine = Engine(ahead);
      // The first on the left, the second on the right only.
      rvz::BgmVoice& a = Loaded(*engine, first);
      rvz::BgmVoice& p = Loaded(*engine, second);
      rvz::PlayerSetPan(a, -1);
      rvz::PlayerSetPan(p, 1);
      Listener listener(*engine, ahead);
      rvz::PlayerPlay(a);
      listener.Changed();
      listener.HearUntil(c.askAt);
      rvz::PlayerPlayAt(p, c.startAt);
      listener.Changed();
      listener.HearUntil(c.startAt + kMixRate / 2);
      const std::vector<float> heard = listener.Heard();
      EXPECT_EQ(FirstSound(heard, 1), c.startAt);
      // At full gain from its first frame: the file itself.
      double worst = 0;
      for (int64_t i = 0; i < kMixRate / 2; ++i) {
        worst = std::max(worst, std::fabs(double{heard[2 * (c.startAt + i) + 1]} - b[2 * i + 1]));
      }
      EXPECT_EQ(worst, 0.0);
      EXPECT_GT(Rms(Channel(heard, 0, 0, c.startAt)), 0.05) << "the first plays on meanwhile";
      rvz::ClearMixer(*engine);
    }
  }
}

TEST(ClockTest, AStartForAFrameHeardAlreadyIsAtOnceAndRamped) {
  TempDir dir;
  const std::string second = CosineFile(dir, "cosine.ogg", kMixRate, 500);
  auto engine = Engine(true);
  rvz::BgmVoice& p = Loaded(*engine, second);
  Listener listener(*engine, true);
  listener.HearUntil(9600);
  rvz::PlayerPlayAt(p, 4800);
  const int64_t from = listener.Changed();
  listener.HearUntil(from + kMixRate / 10);
  const std::vector<float> heard = listener.Heard();
  EXPECT_EQ(FirstSound(heard, 0), from + 1);  // the ramp's first gain is 0
  // The anti-click ramp: 5 ms from silence.
  EXPECT_LT(std::fabs(heard[2 * (from + 24)]), 0.5 * 0.11);
  rvz::ClearMixer(*engine);
}

TEST(ClockTest, ACrossfadeOnTheClockSumsBothAsTheirFadesSay) {
  TempDir dir;
  const std::string first = GlideFile(dir, 48000, false);
  const std::string second = CosineFile(dir, "cosine.ogg", kMixRate, 500);
  const std::vector<float> a = StraightDecode(first);
  const std::vector<float> b = StraightDecode(second);
  constexpr int64_t kAt = 30000;
  constexpr int kFadeMs = 100;
  constexpr int64_t kFade = kMixRate * kFadeMs / 1000;
  auto engine = Engine(false);
  rvz::BgmVoice& outgoing = Loaded(*engine, first);
  rvz::BgmVoice& incoming = Loaded(*engine, second);
  Listener listener(*engine, false);
  rvz::PlayerPlay(outgoing);
  rvz::PlayerPlayAt(incoming, kAt);
  rvz::PlayerStartFade(incoming, true, kFadeMs);
  listener.HearUntil(kAt);
  rvz::PlayerStartFade(outgoing, false, kFadeMs);
  listener.HearUntil(kAt + 2 * kFade);
  const std::vector<float> heard = listener.Heard();
  double worst = 0;
  int64_t worstAt = 0;
  for (int64_t i = kMixRate / 100; i < kAt + 2 * kFade; ++i) {
    const double t = i < kAt ? 0 : std::min(1.0, static_cast<double>(i - kAt) / kFade);
    for (int ch = 0; ch < 2; ++ch) {
      const size_t k = static_cast<size_t>(2 * i + ch);
      const double want = a[k] * (1 - t) + (i < kAt ? 0 : b[static_cast<size_t>(2 * (i - kAt) + ch)] * t);
      if (std::fabs(heard[k] - want) > worst) worst = std::fabs(heard[k] - want), worstAt = i;
    }
  }
  EXPECT_LT(worst, 1e-5) << "worst at frame " << worstAt;
  rvz::ClearMixer(*engine);
}

}  // namespace
}  // namespace rvz_test
