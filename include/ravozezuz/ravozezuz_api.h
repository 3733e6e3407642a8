// The C interface of ravozezuz.dll: one function type per export.
// The library implements these; the player's binding types its record from
// them, so a signature cannot drift between the two.
//
// Threads: call the exports from one thread at a time (any thread, but
// never two calls at once; the player makes every call from its one
// thread). Playback, fades and SE voices progress on the library's own
// threads, which never call back into the caller. Vorbis_GetLastError
// returns the text of the latest failed call; the pointer stays valid until
// the same thread calls Vorbis_GetLastError again.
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
typedef int32_t Vorbis_InternalInit_Fn(void);
typedef void Vorbis_FinalizeAll_Fn(void);
typedef const wchar_t* Vorbis_GetVersionString_Fn(void);
typedef const wchar_t* Vorbis_GetBuildInfo_Fn(void);
typedef const char* Vorbis_GetLastError_Fn(void);

typedef PlayerHandle VorbisPlayer_Create_Fn(void);
typedef void VorbisPlayer_Destroy_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_LoadFile_Fn(PlayerHandle player, const wchar_t* path);
typedef int32_t VorbisPlayer_Play_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_Stop_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_Pause_Fn(PlayerHandle player, int32_t pause);
typedef int32_t VorbisPlayer_SetLoop_Fn(PlayerHandle player, int32_t loop);
typedef int32_t VorbisPlayer_SeekMs_Fn(PlayerHandle player, int64_t positionMs);
typedef int32_t VorbisPlayer_GetPositionMs_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_GetTotalMs_Fn(PlayerHandle player);
typedef int64_t VorbisPlayer_GetTotalSamples_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_SetVolume_Fn(PlayerHandle player, float volume);
typedef float VorbisPlayer_GetVolume_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_IsPlaying_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_IsPaused_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_SetMute_Fn(PlayerHandle player, int32_t mute);
typedef int32_t VorbisPlayer_IsMuted_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_StartFadeIn_Fn(PlayerHandle player, int32_t durationMs);
typedef int32_t VorbisPlayer_StartFadeOut_Fn(PlayerHandle player, int32_t durationMs);
typedef int32_t VorbisPlayer_GetSampleRate_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_GetChannels_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_GetBitrate_Fn(PlayerHandle player);
typedef int32_t VorbisPlayer_SetPan_Fn(PlayerHandle player, float pan);
typedef float VorbisPlayer_GetPan_Fn(PlayerHandle player);

typedef int32_t VorbisSePool_Init_Fn(int32_t voiceCount);
typedef void VorbisSePool_Finalize_Fn(void);
typedef int32_t VorbisSePool_Play_Fn(const wchar_t* path, float volume);
typedef int32_t VorbisSePool_Stop_Fn(int32_t seHandle);
typedef int32_t VorbisSePool_StopAll_Fn(void);
typedef int32_t VorbisSePool_GetActiveCount_Fn(void);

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

// An implementation of the library defines RAVOZEZUZ_IMPLEMENTATION before
// including this header: each export is then declared with its exact type,
// so a definition with another signature fails to compile.
#if defined(RAVOZEZUZ_IMPLEMENTATION)
#ifdef __cplusplus
extern "C" {
#endif
#define RAVOZEZUZ_DECLARE_EXPORT(name) RAVOZEZUZ_EXPORT name##_Fn name;
RAVOZEZUZ_EXPORTS(RAVOZEZUZ_DECLARE_EXPORT)
#undef RAVOZEZUZ_DECLARE_EXPORT
#ifdef __cplusplus
}
#endif
#endif
