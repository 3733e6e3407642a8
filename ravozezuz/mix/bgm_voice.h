// One BGM voice, what a VorbisPlayer_* handle names: the caller's commands
// and queries (the Player* functions below), its decoder thread, and the
// state the mixer keeps for it. It knows the mix rate, whether decoder
// threads run and the output's clock, nothing else of the mixer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mix/bgm_stream.h"
#include "mix/gain_ramp.h"
#include "mix/heard_marks.h"
#include "mix/output_clock.h"

namespace rvz {

// What a decoder thread shares with its player. The thread holds it (and
// its stream) by shared_ptr, so a thread that does not come back in time
// can be let go without leaving it anything freed.
struct DecoderControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool wakeUp = false;  // under mutex
  bool quit = false;    // under mutex
  bool done = false;    // under mutex
  // Told when a start's or a seek's first frames are ready, and again once
  // it has decoded ahead of them, until quit: an output waiting for them
  // (one that plays nothing until a whole start is there) need not poll.
  OutputClock* clock = nullptr;
};

// A fade as the caller hands it to the mixer in one atomic word: a sequence
// number (so the same fade twice is seen twice), the direction and the
// length in frames.
struct FadeCommand {
  uint32_t sequence = 0;  // 16 bits kept
  bool fadeIn = false;
  int64_t frames = 0;     // 1 to 2^47 - 1
};

inline constexpr int kFadeFrameBits = 47;
inline constexpr int64_t kMaxFadeFrames = (int64_t{1} << kFadeFrameBits) - 1;

inline uint64_t PackFadeCommand(const FadeCommand& c) {
  const uint64_t frames = static_cast<uint64_t>(std::clamp<int64_t>(c.frames, 1, kMaxFadeFrames));
  return uint64_t{c.sequence & 0xFFFFu} << (kFadeFrameBits + 1) |
         uint64_t{c.fadeIn} << kFadeFrameBits | frames;
}

inline FadeCommand UnpackFadeCommand(uint64_t word) {
  return {static_cast<uint32_t>(word >> (kFadeFrameBits + 1)), (word >> kFadeFrameBits & 1) != 0,
          static_cast<int64_t>(word & static_cast<uint64_t>(kMaxFadeFrames))};
}

// A new start heard without the fades asked before it: the generation it
// starts and the sequence number of the latest fade at the time, in one
// atomic word (fades asked after it are heard after it).
struct FadeReset {
  uint32_t gen = 0;
  uint32_t fadeSequence = 0;  // 16 bits kept, as in FadeCommand
};

inline uint64_t PackFadeReset(const FadeReset& r) { return uint64_t{r.gen} << 32 | (r.fadeSequence & 0xFFFFu); }

inline FadeReset UnpackFadeReset(uint64_t word) {
  return {static_cast<uint32_t>(word >> 32), static_cast<uint32_t>(word & 0xFFFFu)};
}

struct BgmVoice {
  BgmVoice(int mixRate, bool decoderThreads, OutputClock& clock)
      : mixRate(mixRate), decoderThreads(decoderThreads), clock(clock) {}
  ~BgmVoice();

  const int mixRate;
  const bool decoderThreads;  // false: the mixer decodes (offline rendering)
  OutputClock& clock;
  uint64_t eventTag = 0;  // names the voice in the events it makes (event_queue.h)
  // The mix the output may take back (mix_history.h), which the ring keeps
  // too; set before a file is loaded.
  size_t keptFrames = 0;
  // Replaced only under the mix lock, with the decoder thread stopped.
  std::shared_ptr<BgmStream> stream;
  uint32_t streamSerial = 0;  // counts the replacements (under the mix lock)

  // The loaded file (caller's thread only). Its length as found at load:
  // PlayerTotalMs and PlayerTotalSamples say where decoding really ends.
  bool loaded = false;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitrate = 0;
  int64_t totalSamples = 0;
  double totalMs = 0;
  uint32_t fadeSeq = 0;
  bool loop = false;  // kept across loads; the stream gets a copy
  // The file's tagged region, and the one set from code until the next load.
  LoopRegion tagRegion;
  bool regionSet = false;
  LoopRegion region;

  // Settings, written by the caller, read by the mixer.
  std::atomic<float> volume{1.0f};
  std::atomic<float> pan{0.0f};
  std::atomic<bool> muted{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> paused{false};
  // The output frame a scheduled Play's first frame sounds at; before it the
  // voice waits as if stopped. -1 (or a frame mixed already): at once.
  std::atomic<int64_t> startFrame{-1};
  std::atomic<uint32_t> seekGen{0};
  std::atomic<double> seekTargetMs{0};
  // The latest fade, packed by PackFadeCommand.
  std::atomic<uint64_t> fadeCommand{0};
  // The generation at whose start the fade gain returns to 1 (Stop, load),
  // packed by PackFadeReset.
  std::atomic<uint64_t> fadeReset{0};

  // Mixer-owned.
  struct Mix {
    GainRamp run{0, 0};  // playing vs. stopped, paused or switching
    GainRamp left, right;      // volume x mute x pan
    GainRamp fade;
    uint64_t fadeSeen = 0;
    int64_t awaitedFrames = 0;  // mixed of the old start while a new one is not ready
    bool silent = true;        // nothing of it sounds at the end of what was mixed
    int64_t soundsUntil = 0;   // the output frame it last sounded at (as mixed)
    int64_t loops = 0;         // loop seams passed since a start after a stop, a load or the end
    bool endTold = false;      // its end recorded as an event (mix_events.h)
  } mix;

  // The file before the latest load, heard ramping out after the load as
  // the old position is after a seek (the mixer's, under the mix lock). Freed
  // outside the lock: by the next load, the reaper once it is heard silent,
  // or with the voice.
  struct Outgoing {
    std::shared_ptr<BgmStream> stream;
    uint32_t streamSerial = 0;
    Mix mix;                   // its gains as they were, and its ramp out
    int64_t soundsUntil = 0;   // the output frame it last sounded at (as mixed)
  } outgoing;
  // The output frame from which nothing of it sounds, -1 while it does.
  std::atomic<int64_t> outgoingSilentFrom{0};

  // Published by the mixer after each block (as mixed, not yet heard).
  std::atomic<double> heardMs{0};
  std::atomic<uint32_t> heardGen{UINT32_MAX};
  std::atomic<bool> heardEnd{false};
  // The output frame from which nothing of it sounds, -1 while it does;
  // written after each render.
  std::atomic<int64_t> silentFrom{0};
  // The position and generation after each render, by output frame.
  HeardMarks heard;

  // The mixer's state at the start of a chunk of output, for going back to
  // it (mix_history.h); one per history slot, under the mix lock.
  struct Snapshot {
    int64_t frame = -1;  // the output frame it was taken at
    uint32_t streamSerial = 0;
    uint64_t ringRead = 0;
    uint64_t markerHead = 0;
    BgmStream::Reader reader;
    Mix mix;
    double heardMs = 0;
    uint32_t heardGen = UINT32_MAX;
    bool heardEnd = false;
    // The file before a load, while it sounds.
    struct {
      bool sounds = false;
      uint32_t streamSerial = 0;
      uint64_t ringRead = 0;
      uint64_t markerHead = 0;
      BgmStream::Reader reader;
      Mix mix;
    } outgoing;
  };
  std::vector<Snapshot> snapshots;

  // Decoder thread (only when the mixer runs decoder threads).
  std::thread decoder;
  std::shared_ptr<DecoderControl> control;
  // The same control, set under the mix lock: an output that waits for the
  // decoder wakes it through this (mix_ready.h).
  std::shared_ptr<DecoderControl> wakeable;
};

// A decoder thread told to stop, not waited for yet.
struct RetiredDecoder {
  std::thread thread;
  std::shared_ptr<DecoderControl> control;
};

// A file opened for a voice, not given to one yet: opening needs no voice
// and no mix rate, so it can go on while the output is still opening.
// Null on failure, with `error` saying why.
std::shared_ptr<BgmStream> OpenBgmFile(const std::string& path, std::string& error);
// The same from memory or a caller's stream (decode/byte_source.h).
std::shared_ptr<BgmStream> OpenBgmSource(const ByteOrigin& origin, std::string& error);

// Replaces the voice's file with `opened` (stopped, at its start), swapping
// the stream under `mixLock`; the file before is heard ramping out first
// (BgmVoice::outgoing). On failure (a rate the mix cannot take) the
// voice is left as it was and `error` says why. With `old`, the decoder
// thread of the file before is handed over there instead of being waited
// for.
bool LoadBgmFile(BgmVoice& p, std::shared_ptr<BgmStream> opened, std::mutex& mixLock, std::string& error,
                 RetiredDecoder* old = nullptr);
// Both at once.
bool LoadBgmFile(BgmVoice& p, const std::string& path, std::mutex& mixLock, std::string& error,
                 RetiredDecoder* old = nullptr);

void PlayerPlay(BgmVoice& p);
// Play, its first frame at output frame `frame` (PlayerPlay when that is
// mixed already). A voice playing already (or waiting to) plays on as it is.
void PlayerPlayAt(BgmVoice& p, int64_t frame);
void PlayerStop(BgmVoice& p);
void PlayerPause(BgmVoice& p, bool pause);
void PlayerSeekMs(BgmVoice& p, int64_t ms);
void PlayerSetLoop(BgmVoice& p, bool loop);
// Loops over [start, end) in frames of the file until the next load, or
// over the tags' region again with -1/-1; false (nothing changes) when the
// region does not lie inside the file. Stopped, the voice starts over where
// it stands, so it loops there from its first frame; playing or paused, it
// takes effect as a change of the loop setting does (bgm_stream.h).
bool PlayerSetLoopRegion(BgmVoice& p, int64_t start, int64_t end);
// The region in use: set from code, tagged, or the whole file.
void PlayerLoopRegion(const BgmVoice& p, int64_t& start, int64_t& end);
void PlayerSetVolume(BgmVoice& p, float volume);
void PlayerSetPan(BgmVoice& p, float pan);
// What PlayerSetVolume and PlayerSetPan keep of the value they are given.
float VolumeSetting(float volume);
float PanSetting(float pan);
void PlayerSetMute(BgmVoice& p, bool mute);
void PlayerStartFade(BgmVoice& p, bool fadeIn, int64_t durationMs);

double PlayerPositionMs(const BgmVoice& p);
// The length: as found at load, shortened when the decoder meets the end
// sooner (what is heard).
double PlayerTotalMs(const BgmVoice& p);
int64_t PlayerTotalSamples(const BgmVoice& p);
bool PlayerIsPlaying(const BgmVoice& p);
// True once the listener hears nothing of it (as of the latest render).
bool PlayerHeardSilent(const BgmVoice& p);
// True while the file before a load still sounds (as mixed; mix lock).
inline bool OutgoingSounds(const BgmVoice& p) {
  return p.outgoing.stream && !(p.outgoing.mix.run.value == 0 && Settled(p.outgoing.mix.run));
}
// True once the listener hears nothing of the file before a load.
bool OutgoingHeardSilent(const BgmVoice& p);
// Mixer: tells the others whether it sounds, after a render or a rewind.
inline void PublishSilence(BgmVoice& p) {
  p.silentFrom.store(p.mix.silent ? p.mix.soundsUntil : -1, std::memory_order_release);
  p.outgoingSilentFrom.store(OutgoingSounds(p) ? -1 : p.outgoing.soundsUntil, std::memory_order_release);
}
// The mix history's part of the file before a load (mix lock): kept in a
// snapshot, and taken back from one taken before or after the load.
void SaveOutgoing(const BgmVoice& p, BgmVoice::Snapshot& m);
void RestoreOutgoing(BgmVoice& p, const BgmVoice::Snapshot& m, bool atFrame);

// Tells the decoder thread to stop and hands it over, without waiting.
RetiredDecoder RetireDecoder(BgmVoice& p);
// Waits for a retired decoder thread to end. One stuck in libvorbisfile
// (some damaged files make its seeks never return) is waited for 2 s, then
// left behind.
void JoinDecoder(RetiredDecoder& d);
// Both.
void StopDecoder(BgmVoice& p);

}  // namespace rvz
