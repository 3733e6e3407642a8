// What a device plays, frame by frame, fed by an output that keeps 200 ms
// written ahead of what is heard and rewrites on a change (as the pulse
// output does), all on the test's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "mix/mixer.h"
#include "mix/output_clock.h"
#include "mix/rewind.h"

namespace rvz_test {

struct WriteAheadOutput {
  static constexpr int kRate = 48000;
  static constexpr int kChunk = kRate / 200;   // a snapshot every 5 ms
  static constexpr int kAhead = kRate / 5;     // written 200 ms ahead of what is heard
  static constexpr int kPeriod = kRate / 100;  // the server takes 10 ms at a time
  static constexpr int kMargin = kRate / 100;  // rewritten from 10 ms after what is heard

  // The mixer keeps the history for it from before any voice.
  static void KeepHistory(rvz::Mixer& e) { rvz::EnableMixHistory(e, kChunk, 80); }

  explicit WriteAheadOutput(rvz::Mixer& e) : engine(e) {}

  void Write(int frames) {
    std::vector<float> block(2 * static_cast<size_t>(frames));
    rvz::RenderMixKept(engine, block.data(), frames);
    timeline.insert(timeline.end(), block.begin(), block.end());
    rvz::SetOutputDelay(engine.clock, Written() - heard);
  }
  // The listener hears `frames` more; the output tops its buffer up.
  void Play(int frames) {
    heard += frames;
    rvz::ForgetMixBefore(engine, heard);
    if (Written() < heard + kAhead) Write(static_cast<int>(heard + kAhead - Written()));
  }
  // Mixes again from a margin after what is heard; returns where from.
  int64_t Rewrite() {
    const int64_t from = rvz::RewindMix(engine, heard + kMargin);
    const int64_t end = Written();
    timeline.resize(2 * static_cast<size_t>(from));
    Write(static_cast<int>(end - from));
    return from;
  }
  int64_t Written() const { return static_cast<int64_t>(timeline.size() / 2); }

  rvz::Mixer& engine;
  std::vector<float> timeline;  // interleaved stereo, from output frame 0
  int64_t heard = 0;
};

}  // namespace rvz_test
