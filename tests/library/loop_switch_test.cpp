// Looping switched on or off shortly before a tagged loop end, while the
// decoder has already decoded past it: what follows the loop end is what the
// setting says when it is mixed (or, written ahead, when it is heard), and
// joins as seamlessly as if the setting had always been so. Checked against
// the decoder's own straight decode, resampled in one unbroken run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "mix/mix_ready.h"
#include "mix/mixer.h"
#include "mix/rewind.h"
#include "ogg_fixture.h"
#include "write_ahead_output.h"

namespace rvz_test {
namespace {

constexpr int kMixRate = WriteAheadOutput::kRate;
constexpr int kLoopEndOut = kMixRate * 3 / 2;     // the loop ends 1.5 s in
constexpr int kSwitchAt = kLoopEndOut - kMixRate / 10;  // 100 ms before it
constexpr int kAfter = kMixRate * 3 / 10;          // checked from there on

// Two seconds with a loop over [0.5 s, 1.5 s). Until the loop end the left
// channel is 441 Hz and the right 882 Hz, whole periods over the loop, so
// the jump back is smooth; past it they swap, phase-continuous, so the two
// ways on differ.
std::string LoopFile(const TempDir& dir, int rate) {
  fixture::OggLink link;
  link.sampleRate = rate;
  link.comments = {"LOOPSTART=" + std::to_string(rate / 2), "LOOPLENGTH=" + std::to_string(rate)};
  double left = 0, right = 0;
  for (int i = 0; i < rate * 2; ++i) {
    const bool past = i >= rate * 3 / 2;
    link.interleaved.push_back(0.5f * static_cast<float>(std::sin(left)));
    link.interleaved.push_back(0.3f * static_cast<float>(std::sin(right)));
    left += 2 * std::numbers::pi * (past ? 882.0 : 441.0) / rate;
    right += 2 * std::numbers::pi * (past ? 441.0 : 882.0) / rate;
  }
  const std::string path = dir.Path("loop" + std::to_string(rate) + ".ogg");
  std::string error;
  EXPECT_TRUE(fixture::WriteOggVorbis(path, {link}, &error)) << error;
  return path;
}

// What is heard with looping on all along (back to the loop's start at its
// end) or off all along (on past it).
std::vector<float> Expected(const std::string& path, int rate, bool loop) {
  std::vector<float> straight = StraightDecode(path);
  if (loop) {
    std::vector<float> looped(straight.begin(), straight.begin() + rate * 3);  // up to the loop end
    looped.insert(looped.end(), straight.begin() + rate, straight.end());      // from the loop start
    straight = looped;
  }
  return AtMixRate(straight, rate, kMixRate);
}

// kAsReady: as fast as the decoder threads go, each block mixed once they
// are ready for it (the wav output faster than real time).
enum class Path { kOffline, kDecoderThreads, kAsReady, kWrittenAhead, kWrittenAheadThreads };

const char* Name(Path path) {
  switch (path) {
    case Path::kOffline: return "offline";
    case Path::kDecoderThreads: return "decoder threads";
    case Path::kAsReady: return "decoder threads, as fast as they are ready";
    case Path::kWrittenAhead: return "written ahead";
    case Path::kWrittenAheadThreads: return "written ahead, decoder threads";
  }
  return "";
}

bool Threads(Path path) {
  return path == Path::kDecoderThreads || path == Path::kAsReady || path == Path::kWrittenAheadThreads;
}
bool Ahead(Path path) { return path == Path::kWrittenAhead || path == Path::kWrittenAheadThreads; }

// The voice's decoder has decoded as far ahead as it goes: past the loop end.
void AwaitDecodedAhead(const rvz::BgmVoice& p) {
  const rvz::BgmStream& s = *p.stream;
  for (int i = 0; i < 2000 && s.ring.UnreadFrames() < s.decodeAhead; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(s.ring.UnreadFrames(), s.decodeAhead);
}

// Plays the file with looping `from`, switches it at kSwitchAt, and returns
// the kAfter frames heard from there.
std::vector<float> PlaySwitched(const std::string& path, Path how, bool from) {
  auto engine = rvz::CreateMixer({kMixRate, Threads(how)});
  if (Ahead(how)) WriteAheadOutput::KeepHistory(*engine);
  rvz::BgmVoice& p = *rvz::AddPlayer(*engine);
  std::string error;
  EXPECT_TRUE(rvz::LoadPlayerFile(*engine, p, path, error)) << error;
  rvz::PlayerSetLoop(p, from);
  rvz::PlayerPlay(p);
  if (Threads(how)) AwaitDecodedAhead(p);  // heard from output frame 0 on
  // Decoder threads: never ahead of the decoder and, once switched, at the
  // pace a device takes it.
  constexpr int kBlock = 256;
  bool switched = false;
  rvz::DecoderWakes wakes;
  const auto paced = [&] {
    if (how == Path::kAsReady) {
      for (int i = 0; i < 20000 && rvz::MixReadyFor(*engine, kBlock, wakes) != rvz::MixReadiness::kReady; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return;
    }
    if (!Threads(how)) return;
    if (switched) std::this_thread::sleep_for(std::chrono::microseconds(1000000 * kBlock / kMixRate));
    for (int i = 0; i < 2000 && p.stream->ring.UnreadFrames() < kBlock; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  std::vector<float> heard;
  if (Ahead(how)) {
    WriteAheadOutput out(*engine);
    const auto play = [&](int frames) {
      for (int done = 0; done < frames; done += WriteAheadOutput::kPeriod) {
        paced();
        out.Play(WriteAheadOutput::kPeriod);
        // As the output does: what was mixed while the decoder was not there
        // yet is mixed again.
        if (rvz::MixAwaitsDecoder(*engine)) out.Rewrite();
      }
    };
    out.Write(WriteAheadOutput::kAhead);
    play(kSwitchAt);
    if (Threads(how)) AwaitDecodedAhead(p);
    rvz::PlayerSetLoop(p, !from);
    switched = true;
    out.Rewrite();
    play(kAfter);
    heard.assign(out.timeline.begin() + 2 * kSwitchAt, out.timeline.begin() + 2 * (kSwitchAt + kAfter));
  } else {
    const auto render = [&](int frames) {
      std::vector<float> all;
      for (int done = 0; done < frames; done += kBlock) {
        paced();
        std::vector<float> block(2 * static_cast<size_t>(std::min(kBlock, frames - done)));
        rvz::RenderMix(*engine, block.data(), static_cast<int>(block.size() / 2));
        all.insert(all.end(), block.begin(), block.end());
      }
      return all;
    };
    render(kSwitchAt);
    if (Threads(how)) AwaitDecodedAhead(p);
    rvz::PlayerSetLoop(p, !from);
    switched = true;
    heard = render(kAfter);
  }
  // Where it is by then: past the loop end, or back from its start.
  const double ms = (kSwitchAt + kAfter) * 1000.0 / kMixRate;
  EXPECT_NEAR(rvz::PlayerPositionMs(p), from ? ms : ms - 1000, 10.0);
  rvz::ClearMixer(*engine);
  return heard;
}

TEST(LoopSwitchTest, TheLoopEndGoesWhereTheSettingSaysWhenItIsHeard) {
  TempDir dir;
  for (const int rate : {44100, 48000}) {
    const std::string path = LoopFile(dir, rate);
    for (const bool from : {true, false}) {
      const std::vector<float> expected = Expected(path, rate, !from);
      for (const Path how : {Path::kOffline, Path::kDecoderThreads, Path::kAsReady, Path::kWrittenAhead,
                             Path::kWrittenAheadThreads}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, looping switched " + (from ? "off, " : "on, ") +
                     Name(how));
        const std::vector<float> heard = PlaySwitched(path, how, from);
        ASSERT_EQ(heard.size(), 2u * kAfter);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < heard.size(); ++i) {
          const double d = std::fabs(double{heard[i]} - expected[2 * kSwitchAt + i]);
          if (d > worst) worst = d, at = i / 2;
        }
        // The same run of the resampler as the straight decode's: only
        // rounding apart, so no step at the loop end but the music's own.
        EXPECT_LT(worst, 1e-5) << "worst at " << (kSwitchAt + at) << ", the loop end is at " << kLoopEndOut;
      }
    }
  }
}

}  // namespace
}  // namespace rvz_test
