// The C interface of ravozezuz.dll: one function type per export.
// The library implements these; the player's binding types its record from
// them, so a signature cannot drift between the two.
//
// Threads: any thread may call any export at any time, several at once.
// Calls run one after another (one lock, which the library's audio and
// decoder threads never wait on); a call that opens or decodes a file holds
// the others up meanwhile. Playback, fades and SE voices progress on the
// library's own threads, which never call back into the caller. While
// initialised the library keeps itself loaded, so unloading it without
// Vorbis_FinalizeAll cannot crash the threads still running in it; after
// Vorbis_FinalizeAll it can be unloaded.
//
// Failures: every export fails softly, with the value named below, and
// leaves a text for Vorbis_GetLastError ("Function: why"): before
// Vorbis_InternalInit, after Vorbis_FinalizeAll, and with a null, made-up
// or destroyed handle. Vorbis_GetLastError returns the text of the latest
// failed call (of any thread); the pointer stays valid until the same
// thread calls Vorbis_GetLastError again.
#pragma once

#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#define RAVOZEZUZ_EXPORT __declspec(dllexport)
#else
#define RAVOZEZUZ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opaque, pointer-sized handle of one player; null means none.
typedef struct VorbisPlayer* PlayerHandle;

// Flags and success results: 0 is false or failure, anything else true.
// Texts returned are never null, NUL-terminated, owned by the library.
// The error text is UTF-8; version and build texts and paths are wide
// (paths as mapped by wide_path.h).
// 1 when initialised (again: no-op), 0 when no audio output opens.
typedef int32_t Vorbis_InternalInit_Fn(void);
// Ramps down and frees everything; harmless when not initialised.
typedef void Vorbis_FinalizeAll_Fn(void);
// Version and build texts: available at any time, even uninitialised.
typedef const wchar_t* Vorbis_GetVersionString_Fn(void);
typedef const wchar_t* Vorbis_GetBuildInfo_Fn(void);
// "" until something failed.
typedef const char* Vorbis_GetLastError_Fn(void);

// A new player, or null when not initialised. Handles are never reused.
typedef PlayerHandle VorbisPlayer_Create_Fn(void);
// Ramps the player down and frees it (the handle is gone at once; the ramp
// is heard and the player freed on the library's own thread); nothing for
// an unknown handle.
typedef void VorbisPlayer_Destroy_Fn(PlayerHandle player);
// 0 for a null, empty or unopenable path (not a regular file, not Ogg
// Vorbis, 1 to 8 channels and 1000 to 384000 Hz only), keeping the file
// loaded before; else 1, stopped at the start. Paths as mapped by
// wide_path.h (lone surrogates and values past U+10FFFF become U+FFFD).
typedef int32_t VorbisPlayer_LoadFile_Fn(PlayerHandle player, const wchar_t* path);
// The commands below return 1, or 0 for an unknown handle; Play and
// SeekMs also 0 with no file loaded.
typedef int32_t VorbisPlayer_Play_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_Stop_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_Pause_Fn(PlayerHandle player, int32_t pause);
typedef int32_t VorbisPlayer_SetLoop_Fn(PlayerHandle player, int32_t loop);
// Clamped to [0, length]; past the end it stays at the end.
typedef int32_t VorbisPlayer_SeekMs_Fn(PlayerHandle player, int64_t positionMs);
// Queries return 0 (false) for an unknown handle, the file's facts also
// with no file loaded; never NaN. Position and length agree with what is heard: the end is where
// decoding ends, whatever the file claims. Times saturate at INT32_MAX.
typedef int32_t VorbisPlayer_GetPositionMs_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_GetTotalMs_Fn(PlayerHandle player);
typedef int64_t VorbisPlayer_GetTotalSamples_Fn(PlayerHandle player);
// Volume clamped to [0, 1], pan to [-1, 1]; NaN becomes 0 and -0 reads
// back as +0.
typedef int32_t VorbisPlayer_SetVolume_Fn(PlayerHandle player, float volume);
typedef float VorbisPlayer_GetVolume_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_IsPlaying_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_IsPaused_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_SetMute_Fn(PlayerHandle player, int32_t mute);
typedef int32_t VorbisPlayer_IsMuted_Fn(PlayerHandle player);
// Durations below 0 count as 0 (still ramped, never a click).
typedef int32_t VorbisPlayer_StartFadeIn_Fn(PlayerHandle player, int32_t durationMs);
typedef int32_t VorbisPlayer_StartFadeOut_Fn(PlayerHandle player, int32_t durationMs);
typedef int32_t VorbisPlayer_GetSampleRate_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_GetChannels_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_GetBitrate_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_SetPan_Fn(PlayerHandle player, float pan);
typedef float VorbisPlayer_GetPan_Fn(PlayerHandle player);

// 1 to 256 voices (0 otherwise); again: re-sized, what sounds stops.
typedef int32_t VorbisSePool_Init_Fn(int32_t voiceCount);
// Ramps every voice down and stops the pool (at once for the caller; the
// voices are freed on the library's own thread); harmless when not running.
typedef void VorbisSePool_Finalize_Fn(void);
// A new handle (> 0, counted up, never reused), or -1: not initialised,
// pool not running, or the file cannot be played (as LoadFile; at most
// 120 s). Volume clamped to [0, 1], NaN to 0. With every voice busy the
// oldest is taken over.
typedef int32_t VorbisSePool_Play_Fn(const wchar_t* path, float volume);
// Stop and StopAll return 1, or 0: not initialised, pool not running or
// (Stop) no sounding voice with that handle.
typedef int32_t VorbisSePool_Stop_Fn(int32_t seHandle);
typedef int32_t VorbisSePool_StopAll_Fn(void);
// Voices sounding, 0 when not running; never above the pool size.
typedef int32_t VorbisSePool_GetActiveCount_Fn(void);

// ---------------------------------------------------------------------------
// For games: the exports beside the sample player's 35. Same rules as above
// (any thread, failures set Vorbis_GetLastError, 0 / -1 on failure). Units:
// "Samples" of a file are frames at the file's own rate; "ClockSamples" are
// frames of the mix clock, at Vorbis_GetMixRate, counted from 0 when
// Vorbis_InternalInit opened the output; the clock runs on while nothing
// sounds.

// Assets from anywhere.
//
// A caller's own stream (a pack file, an archive entry). read returns the
// bytes read into `buffer` (0 at the end, -1 on an error); seek moves to
// `offset` from the start (whence 0), the position (1) or the end (2) and
// returns 0, or -1 when it cannot; tell returns the position, or -1. read,
// seek and tell are required. The library reads the stream from offset 0
// (it seeks there first, and again when it opens it anew after damage); a
// failing read or seek is a read error of a file: what was decoded plays,
// and it ends there. close, which may be null, is called once when the
// library is done with the stream: within the call when that fails (any
// failure, a missing callback or a bad handle too), else within the call
// that ends their use. The callbacks are called on the calling thread and
// on the library's own decoder thread, one at a time, never after the call
// that ends their use (a later successful load into the same player,
// VorbisPlayer_Destroy, Vorbis_FinalizeAll) has returned.
typedef struct VorbisIoCallbacks {
  int64_t (*read)(void* user, void* buffer, int64_t bytes);
  int32_t (*seek)(void* user, int64_t offset, int32_t whence);
  int64_t (*tell)(void* user);
  void (*close)(void* user);
} VorbisIoCallbacks;

// Loads `bytes` bytes of Ogg Vorbis from memory, as VorbisPlayer_LoadFile
// does a file. copy != 0: the library copies them and the caller may free
// or change them when the call returns. copy == 0: they are borrowed and
// must stay as they are until the call that ends their use (as for the
// callbacks) has returned, or the call itself when it fails.
typedef int32_t VorbisPlayer_LoadMemory_Fn(PlayerHandle player, const void* data, int64_t bytes,
                                           int32_t copy);
typedef int32_t VorbisPlayer_LoadCallbacks_Fn(PlayerHandle player, const VorbisIoCallbacks* io,
                                              void* user);

// How an SE is played. Zero-filled, with volume 1 and pitch 1, is
// VorbisSePool_Play's way. volume [0, 1]; pan [-1, 1], a balance; pitch the
// playback-rate ratio, 0.25 to 4; priority: when every voice is busy the
// sound takes the voice of the lowest priority below or equal to its own
// (the oldest among equals) and fails when every voice has a higher one;
// startClockSample: the mix clock sample its first frame sounds at, 0 (or
// one already heard) for at once; exact when asked before the output has
// mixed that far or, where it writes ahead and mixes again (pulse), more
// than its rewrite margin (5 to 40 ms) after what is heard; else as soon as
// the output can. VorbisSePool_Play plays at priority 0. Out of range:
// clamped; NaN volume or pan 0, NaN pitch 1.
typedef struct VorbisSePlayOptions {
  float volume;
  float pan;
  float pitch;
  int32_t priority;
  int64_t startClockSample;
} VorbisSePlayOptions;

// Plays an SE from a path, from memory (always copied: the caller may free
// it when the call returns; the cache keys it by its bytes, so the same
// bytes anywhere are decoded once), or from the caller's stream (read
// whole, at most 256 MiB, and closed on the calling thread during the call;
// never cached). Options may be null (VorbisSePool_Play's defaults). A
// handle, or -1.
typedef int32_t VorbisSePool_PlayEx_Fn(const wchar_t* path, const VorbisSePlayOptions* options);
typedef int32_t VorbisSePool_PlayMemory_Fn(const void* data, int64_t bytes, const VorbisSePlayOptions* options);
typedef int32_t VorbisSePool_PlayCallbacks_Fn(const VorbisIoCallbacks* io, void* user,
                                              const VorbisSePlayOptions* options);

// Voices a game can steer, by SE handle: 1, or 0 when no voice sounds with
// that handle. Every change is ramped (a pitch glides). Values as in
// VorbisSePlayOptions.
typedef int32_t VorbisSePool_SetVolume_Fn(int32_t seHandle, float volume);
typedef int32_t VorbisSePool_SetPan_Fn(int32_t seHandle, float pan);
typedef int32_t VorbisSePool_SetPitch_Fn(int32_t seHandle, float pitch);
// Fades the voice out over `durationMs` (0 or less: the anti-click ramp),
// then frees it.
typedef int32_t VorbisSePool_StopFade_Fn(int32_t seHandle, int32_t durationMs);
// Master volumes [0, 1]: one for every SE voice, one for every BGM player,
// on top of each one's own. 1 until set (the pool's survives
// VorbisSePool_Init; both go back to 1 at Vorbis_FinalizeAll). 1, or 0
// when not initialised.
typedef int32_t VorbisSePool_SetMasterVolume_Fn(float volume);
typedef int32_t Vorbis_SetBgmMasterVolume_Fn(float volume);

// Loops and starts on the sample.
//
// The loop region in samples of the file, [startSample, endSample): set
// from code, it overrides the file's tags until the next load;
// startSample = endSample = -1 goes back to the tags (or the whole file).
// 0 when it does not lie inside the file.
typedef int32_t VorbisPlayer_SetLoopRegion_Fn(PlayerHandle player, int64_t startSample, int64_t endSample);
// The region in use (tags, code, or the whole file); 0 with no file.
typedef int32_t VorbisPlayer_GetLoopRegion_Fn(PlayerHandle player, int64_t* startSample, int64_t* endSample);
// The mix clock sample being heard now; -1 when not initialised.
typedef int64_t Vorbis_GetMixClockSamples_Fn(void);
// The mix clock's rate in Hz; 0 when not initialised.
typedef int32_t Vorbis_GetMixRate_Fn(void);
// VorbisPlayer_Play whose first frame sounds at mix clock sample
// `clockSample` (one already heard: at once).
typedef int32_t VorbisPlayer_PlayAtClockSample_Fn(PlayerHandle player, int64_t clockSample);

// Events, without calling into the game: a bounded queue the caller polls.
// Each event comes when it is heard, in the order heard.
enum {
  VORBIS_EVENT_BGM_ENDED = 1,      // player: played to its end (not looping)
  VORBIS_EVENT_BGM_LOOPED = 2,     // player; count: loops so far since its Play
  VORBIS_EVENT_FADE_FINISHED = 3,  // player; count: 1 a fade-in, 0 a fade-out
  VORBIS_EVENT_SE_ENDED = 4,       // seHandle: played out, stopped or taken over
  VORBIS_EVENT_OUTPUT_LOST = 5,    // the sound system went away (playback goes on silently)
  VORBIS_EVENT_OUTPUT_FOUND = 6,   // and came back
  VORBIS_EVENT_DROPPED = 7         // count: events lost here because the queue was full
};
typedef struct VorbisEvent {
  int32_t type;
  int32_t seHandle;
  PlayerHandle player;
  int64_t count;
  int64_t clockSample;  // the mix clock sample it was heard at
} VorbisEvent;
// 1 with the oldest event moved into *event, 0 when there is none (or not
// initialised, or event is null).
typedef int32_t Vorbis_PollEvent_Fn(VorbisEvent* event);

#ifdef __cplusplus
}
#endif

// Every export, in binding order. X(name) is expanded once per export.
#define RAVOZEZUZ_EXPORTS(X)       \
  X(Vorbis_InternalInit)           \
  X(Vorbis_FinalizeAll)            \
  X(Vorbis_GetVersionString)       \
  X(Vorbis_GetBuildInfo)           \
  X(Vorbis_GetLastError)           \
  X(VorbisPlayer_Create)           \
  X(VorbisPlayer_Destroy)          \
  X(VorbisPlayer_LoadFile)         \
  X(VorbisPlayer_Play)             \
  X(VorbisPlayer_Stop)             \
  X(VorbisPlayer_Pause)            \
  X(VorbisPlayer_SetLoop)          \
  X(VorbisPlayer_SeekMs)           \
  X(VorbisPlayer_GetPositionMs)    \
  X(VorbisPlayer_GetTotalMs)       \
  X(VorbisPlayer_GetTotalSamples)  \
  X(VorbisPlayer_SetVolume)        \
  X(VorbisPlayer_GetVolume)        \
  X(VorbisPlayer_IsPlaying)        \
  X(VorbisPlayer_IsPaused)         \
  X(VorbisPlayer_SetMute)          \
  X(VorbisPlayer_IsMuted)          \
  X(VorbisPlayer_StartFadeIn)      \
  X(VorbisPlayer_StartFadeOut)     \
  X(VorbisPlayer_GetSampleRate)    \
  X(VorbisPlayer_GetChannels)      \
  X(VorbisPlayer_GetBitrate)       \
  X(VorbisPlayer_SetPan)           \
  X(VorbisPlayer_GetPan)           \
  X(VorbisSePool_Init)             \
  X(VorbisSePool_Finalize)         \
  X(VorbisSePool_Play)             \
  X(VorbisSePool_Stop)             \
  X(VorbisSePool_StopAll)          \
  X(VorbisSePool_GetActiveCount)

// The exports for games, beside the 35 (the sample player binds only those).
#define RAVOZEZUZ_GAME_EXPORTS(X)     \
  X(VorbisPlayer_LoadMemory)          \
  X(VorbisPlayer_LoadCallbacks)       \
  X(VorbisSePool_PlayEx)              \
  X(VorbisSePool_PlayMemory)          \
  X(VorbisSePool_PlayCallbacks)       \
  X(VorbisSePool_SetVolume)           \
  X(VorbisSePool_SetPan)              \
  X(VorbisSePool_SetPitch)            \
  X(VorbisSePool_StopFade)            \
  X(VorbisSePool_SetMasterVolume)     \
  X(Vorbis_SetBgmMasterVolume)        \
  X(VorbisPlayer_SetLoopRegion)       \
  X(VorbisPlayer_GetLoopRegion)       \
  X(Vorbis_GetMixClockSamples)        \
  X(Vorbis_GetMixRate)                \
  X(VorbisPlayer_PlayAtClockSample)   \
  X(Vorbis_PollEvent)

// An implementation of the library defines RAVOZEZUZ_IMPLEMENTATION before
// including this header: each export is then declared with its exact type,
// so a definition with another signature fails to compile.
#if defined(RAVOZEZUZ_IMPLEMENTATION)
#ifdef __cplusplus
extern "C" {
#endif
#define RAVOZEZUZ_DECLARE_EXPORT(name) RAVOZEZUZ_EXPORT name##_Fn name;
RAVOZEZUZ_EXPORTS(RAVOZEZUZ_DECLARE_EXPORT)
RAVOZEZUZ_GAME_EXPORTS(RAVOZEZUZ_DECLARE_EXPORT)
#undef RAVOZEZUZ_DECLARE_EXPORT
#ifdef __cplusplus
}
#endif
#endif
