// A thread that pulls the mix in fixed blocks at a chosen pace, for the
// outputs with no device to set it (null, wav) and for a sound server that
// has gone away (the position must go on at real time meanwhile).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace rvz {

struct Mixer;

struct PacedRender {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;  // under mutex
};

// Each block of `blockFrames` frames goes to `sink` (which may be empty)
// on the thread. `speed` is a multiple of real time; 0 renders as fast as
// the mix goes. With `waitForDecoders` (faster than real time, and no
// listener to keep pace with), a block waits, before it is mixed, for the
// decoders to have what it needs (mix_ready.h), so that it is what real
// time mixes; a decoder that has not got there after 2 s is given up on
// (mixed as silence, as a device would) until the mix is ready again.
void StartPacedRender(PacedRender& r, Mixer& e, int blockFrames, double speed,
                      std::function<void(const float* block, int frames)> sink, bool waitForDecoders = false);
// Ends the thread (a wait for the decoders too); no block is rendered after
// it returns.
void StopPacedRender(PacedRender& r);

}  // namespace rvz
