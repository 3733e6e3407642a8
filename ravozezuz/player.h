// One BGM player: the caller's commands and queries, its decoder thread, and
// the state the mixer keeps for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bgm_stream.h"
#include "gain_ramp.h"

namespace rvz {

struct Engine;

// What a decoder thread shares with its player. The thread holds it (and
// its stream) by shared_ptr, so a thread that does not come back in time
// can be let go without leaving it anything freed.
struct DecoderControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool wakeUp = false;  // under mutex
  bool quit = false;    // under mutex
  bool done = false;    // under mutex
};

struct Player {
  explicit Player(Engine& e) : engine(e) {}
  ~Player();

  Engine& engine;
  // Replaced only under engine.mixLock, with the decoder thread stopped.
  std::shared_ptr<BgmStream> stream;

  // The loaded file (caller's thread only).
  bool loaded = false;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitrate = 0;
  int64_t totalSamples = 0;
  double totalMs = 0;
  int32_t fadeSeq = 0;
  bool loop = false;  // kept across loads; the stream gets a copy

  // Settings, written by the caller, read by the mixer.
  std::atomic<float> volume{1.0f};
  std::atomic<float> pan{0.0f};
  std::atomic<bool> muted{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> paused{false};
  std::atomic<uint32_t> seekGen{0};
  std::atomic<double> seekTargetMs{0};
  // Fade command: sequence << 48 | fade-in bit << 47 | duration in frames.
  std::atomic<uint64_t> fadeCommand{0};
  // The generation at whose start the fade gain returns to 1 (Stop, load).
  std::atomic<uint32_t> fadeResetGen{0};

  // Mixer-owned.
  struct Mix {
    GainRamp run{0, 0, 0, 0};  // playing vs. stopped, paused or switching
    GainRamp left, right;      // volume x mute x pan
    GainRamp fade;
    uint64_t fadeSeen = 0;
  } mix;

  // Published by the mixer after each block.
  std::atomic<double> heardMs{0};
  std::atomic<uint32_t> heardGen{UINT32_MAX};
  std::atomic<bool> heardEnd{false};
  std::atomic<bool> heardSilent{true};  // nothing of it sounds any more

  // Decoder thread (only when the engine runs decoder threads).
  std::thread decoder;
  std::shared_ptr<DecoderControl> control;
};

// Opens and replaces the player's file (stopped, at its start). On failure
// the player is left as it was and `error` says why.
bool LoadPlayerFile(Player& p, const std::string& path, std::string& error);

void PlayerPlay(Player& p);
void PlayerStop(Player& p);
void PlayerPause(Player& p, bool pause);
void PlayerSeekMs(Player& p, int64_t ms);
void PlayerSetLoop(Player& p, bool loop);
void PlayerSetVolume(Player& p, float volume);
void PlayerSetPan(Player& p, float pan);
void PlayerSetMute(Player& p, bool mute);
void PlayerStartFade(Player& p, bool fadeIn, int64_t durationMs);

// Stops the player and waits (at most `wait`) until the device has ramped
// it down, so taking it out of the mix then cannot click.
void PlayerQuiesce(Player& p, std::chrono::milliseconds wait);

double PlayerPositionMs(const Player& p);
bool PlayerIsPlaying(const Player& p);

// Stops the decoder thread. One stuck in libvorbisfile (some damaged files
// make its seeks never return) is waited for 2 s, then left behind.
void StopDecoder(Player& p);

}  // namespace rvz
