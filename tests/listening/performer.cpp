/*
 * Drives one schedule through the library's exports and returns a log of calls, position polls and
 * marks to align with the recording. Perform waits for each command's time, and Issue stamps the
 * wall clock around Call, which maps the command to an export. The waits double as the position
 * poller, so everything runs on one thread. A restart finalizes the library, moves to the next
 * segment and repeats the start sequence. The recording is finished only after the last finalize,
 * and a failed start returns the log so far with its error set.
 */
#include "performer.h"

#include <chrono>
#include <thread>

#include "api_binding.h"

namespace listening {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 5;
constexpr int kMarkQuietMs = 300;  // the mark sounds alone this long
constexpr int kTailMs = 1000;      // heard after the last command
// A server's stream starting is heard later than changes once it runs; it
// settles within this.
constexpr int kStreamSettleMs = 1000;

struct Run {
  rvz_test::Api& api;
  const Fixtures& media;
  Recording& recording;
  Performance out;
  // Zero for every logged time; taken when the Run is built, before the first InternalInit.
  Clock::time_point start = Clock::now();
  PlayerHandle player = nullptr;
  // Target of the SE volume, pan, pitch and stop commands. A play that returns no positive handle
  // leaves it alone, so these still address the previous voice. The mark is played through Issue
  // too, so at a segment's start it holds the mark's handle.
  int32_t lastSe = -1;
  int segment = 0;
  // The exports for games it calls, beside the 35.
  VorbisPlayer_SetLoopRegion_Fn* setLoopRegion =
      reinterpret_cast<VorbisPlayer_SetLoopRegion_Fn*>(dlsym(api.module, "VorbisPlayer_SetLoopRegion"));
  VorbisPlayer_PlayAtClockSample_Fn* playAtClockSample =
      reinterpret_cast<VorbisPlayer_PlayAtClockSample_Fn*>(dlsym(api.module, "VorbisPlayer_PlayAtClockSample"));
  Vorbis_GetMixClockSamples_Fn* mixClock =
      reinterpret_cast<Vorbis_GetMixClockSamples_Fn*>(dlsym(api.module, "Vorbis_GetMixClockSamples"));

  double NowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

  // Polls the position until `untilMs`.
  void WaitUntil(double untilMs) {
    // Polls before looking at the time, so a deadline already past still logs one position. The
    // sleep is cut to what is left: a 12 ms wait sleeps about 5, 5 and 2 ms.
    for (;;) {
      if (player) out.polls.push_back({NowMs(), api.VorbisPlayer_GetPositionMs(player), segment});
      const double left = untilMs - NowMs();
      if (left <= 0) return;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min<double>(left, kPollMs)));
    }
  }

  int64_t Call(const Command& c) {
    // Indexes wrap around the fixtures: with two BGMs, load 3 takes BGM 1. Stays null for commands
    // that load nothing.
    const Sound* bgm = c.op == Op::kLoad || c.op == Op::kRecreate ? &media.bgms[c.arg % media.bgms.size()] : nullptr;
    switch (c.op) {
      case Op::kPlay: return api.VorbisPlayer_Play(player);
      case Op::kStop: return api.VorbisPlayer_Stop(player);
      case Op::kPause: return api.VorbisPlayer_Pause(player, 1);
      case Op::kResume: return api.VorbisPlayer_Pause(player, 0);
      case Op::kSeek: return api.VorbisPlayer_SeekMs(player, c.arg);
      case Op::kVolume: return api.VorbisPlayer_SetVolume(player, static_cast<float>(c.value));
      case Op::kMute: return api.VorbisPlayer_SetMute(player, 1);
      case Op::kUnmute: return api.VorbisPlayer_SetMute(player, 0);
      case Op::kPan: return api.VorbisPlayer_SetPan(player, static_cast<float>(c.value));
      case Op::kFadeIn: return api.VorbisPlayer_StartFadeIn(player, static_cast<int32_t>(c.arg));
      case Op::kFadeOut: return api.VorbisPlayer_StartFadeOut(player, static_cast<int32_t>(c.arg));
      case Op::kLoopOn: return api.VorbisPlayer_SetLoop(player, 1);
      case Op::kLoopOff: return api.VorbisPlayer_SetLoop(player, 0);
      case Op::kLoad: return api.VorbisPlayer_LoadFile(player, bgm->widePath.c_str());
      case Op::kSePlay: {
        const int32_t handle =
            api.VorbisSePool_Play(media.ses[c.arg % media.ses.size()].widePath.c_str(), static_cast<float>(c.value));
        if (handle > 0) lastSe = handle;
        return handle;
      }
      case Op::kSePlayEx: {
        const VorbisSePlayOptions options{0.7f, 0.0f, static_cast<float>(c.value), static_cast<int32_t>(c.arg2), 0};
        const int32_t handle = api.VorbisSePool_PlayEx(media.ses[c.arg % media.ses.size()].widePath.c_str(), &options);
        if (handle > 0) lastSe = handle;
        return handle;
      }
      case Op::kSeVolume: return api.VorbisSePool_SetVolume(lastSe, static_cast<float>(c.value));
      case Op::kSePan: return api.VorbisSePool_SetPan(lastSe, static_cast<float>(c.value));
      case Op::kSePitch: return api.VorbisSePool_SetPitch(lastSe, static_cast<float>(c.value));
      case Op::kSeStopFade: return api.VorbisSePool_StopFade(lastSe, static_cast<int32_t>(c.arg));
      case Op::kSeMaster: return api.VorbisSePool_SetMasterVolume(static_cast<float>(c.value));
      case Op::kBgmMaster: return api.Vorbis_SetBgmMasterVolume(static_cast<float>(c.value));
      case Op::kSeStop: return api.VorbisSePool_Stop(lastSe);
      case Op::kSeStopAll: return api.VorbisSePool_StopAll();
      case Op::kPoolInit: return api.VorbisSePool_Init(static_cast<int32_t>(c.arg));
      // A nonzero value mutes the new player before it loads and plays, so none of its sound gets
      // out ahead of the mark. The result is 1 only if both load and play succeed; a failed load
      // skips the play.
      case Op::kRecreate:
        api.VorbisPlayer_Destroy(player);
        player = api.VorbisPlayer_Create();
        if (c.value != 0) api.VorbisPlayer_SetMute(player, 1);
        return api.VorbisPlayer_LoadFile(player, bgm->widePath.c_str()) && api.VorbisPlayer_Play(player);
      // The handle is dropped with the library's state, so the next kRecreate does not pass the
      // old one to Destroy.
      case Op::kRestart:
        api.Vorbis_FinalizeAll();
        player = nullptr;
        return 1;
      // Milliseconds become samples at the loaded file's own rate: at 48000 Hz, 1000 to 3000 ms is
      // 48000 to 144000. A negative start passes -1, -1 unscaled.
      case Op::kLoopRegion: {
        if (c.arg < 0) return setLoopRegion(player, -1, -1);
        const int64_t rate = api.VorbisPlayer_GetSampleRate(player);
        return setLoopRegion(player, c.arg * rate / 1000, static_cast<int64_t>(c.value) * rate / 1000);
      }
      // The start is relative to the mix clock read at this moment, and counts in kMixRate
      // samples, not in the file's rate.
      case Op::kPlayAt:
        return playAtClockSample(player, mixClock() + c.arg * kMixRate / 1000);
    }
    return 0;
  }

  // The segment is stored before the call, so a restart is logged under the segment it ends.
  int64_t Issue(const Command& c) {
    Issued entry{c, NowMs(), 0, 0, segment};
    entry.result = Call(c);
    entry.afterMs = NowMs();
    out.issued.push_back(entry);
    return entry.result;
  }

  // InternalInit, a pool of 8, BGM 0 playing muted (the output's stream
  // running and settled), the mark alone, then the BGM unmuted.
  bool StartSegment() {
    recording.BeforeInit(segment);
    if (!api.Vorbis_InternalInit()) {
      out.error = std::string("Vorbis_InternalInit: ") + api.Vorbis_GetLastError();
      return false;
    }
    Issue({0, Op::kPoolInit, 8, 0});
    // Value 1 asks for the muted start; BGM 0 must be running before the mark, so that the mark
    // does not meet a stream still starting.
    if (!Issue({0, Op::kRecreate, 0, 1})) {
      out.error = std::string("the BGM did not play: ") + api.Vorbis_GetLastError();
      return false;
    }
    WaitUntil(NowMs() + kStreamSettleMs);
    // Read before the mark is played, so its onset cannot lie earlier than this frame.
    const int64_t searchFrom = recording.FramesNow();
    if (Issue({0, Op::kSePlay, 0, 1.0}) <= 0) {
      out.error = std::string("the mark did not play: ") + api.Vorbis_GetLastError();
      return false;
    }
    // The last entry is still the mark's own call, as nothing is issued in between.
    out.marks.push_back({out.issued.back().afterMs, searchFrom});
    WaitUntil(NowMs() + kMarkQuietMs);
    Issue({0, Op::kUnmute, 0, 0});
    return true;
  }
};

}  // namespace

Performance Perform(rvz_test::Api& api, const Schedule& schedule, const Fixtures& media, Recording& recording) {
  Run run{api, media, recording, {}};
  if (!run.StartSegment()) return run.out;
  // Schedule times count from the end of the first start sequence and are not shifted by a
  // restart. A start sequence waits at least 1300 ms, so after a restart at 5000 a command due at
  // 5500 goes out at about 6300, as soon as the new segment is ready.
  const double scheduleStart = run.NowMs();
  for (const Command& c : schedule) {
    run.WaitUntil(scheduleStart + static_cast<double>(c.atMs));
    run.Issue(c);
    if (c.op == Op::kRestart) {
      ++run.segment;
      if (!run.StartSegment()) return run.out;
    }
  }
  run.WaitUntil(run.NowMs() + kTailMs);
  // Finalizes through Issue so that the call is logged like the others; no new segment is started
  // after it.
  run.Issue({0, Op::kRestart, 0, 0});
  // Taken before Finish, whose own wait for the servers is not part of the run.
  run.out.endMs = run.NowMs();
  std::string error;
  // Segments count from 0, so the number of them is one more than the last index.
  if (!recording.Finish(run.segment + 1, &error)) run.out.error = error;
  return run.out;
}

}  // namespace listening
