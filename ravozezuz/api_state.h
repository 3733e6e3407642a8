// The exports' shared state: the library's one instance, the lock every
// export holds, the handle table and the checks each export starts with.
// The exports themselves are in api*.cpp, one file per area.
#pragma once

#define RAVOZEZUZ_IMPLEMENTATION
#include "ravozezuz/ravozezuz_api.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine.h"
#include "output/output.h"

namespace rvz_api {

// What a player made while the output opens is told before it has a voice:
// its file, opened at once (so a file that cannot play is refused by the
// load), and its settings, all given to the voice when the output is ready.
struct EarlyPlayer {
  std::shared_ptr<rvz::BgmStream> file;  // null until a file is loaded
  std::string name;                      // as error texts name it
  float volume = 1.0f;
  float pan = 0.0f;
  bool muted = false;
  bool loop = false;
};

struct Library {
  // With RAVOZEZUZ_AUDIO unset and a sound server listening, the sound
  // systems are tried on a thread of their own (loading a client library
  // and reaching the server take several milliseconds), while the caller
  // goes on creating players and opening files; the first call that needs
  // the mix waits for it there, and fails if none opened after all. Until
  // `opening` is joined only that thread touches these three.
  std::unique_ptr<rvz::Mixer> mixer;  // null when no output opened
  rvz::OutputDevice device;
  const rvz::OutputBackend* backend = nullptr;
  std::string noOutput;  // why no output opened
  std::thread opening;
  std::atomic<bool> opened{false};  // the thread is done with them
  // Asked for while the output was opening: made when it is ready.
  int32_t pendingSeVoices = 0;
  // Handles are numbers counted up, never addresses, so a destroyed or made
  // up handle finds nothing instead of freed memory. A player created while
  // the output was opening has no voice (null) until it is ready.
  std::map<uintptr_t, rvz::BgmVoice*> players;
  std::map<uintptr_t, EarlyPlayer> early;  // only while the output opens
  // Why a voice could not take the file it was loaded with early (a rate
  // the mix cannot resample), for the calls that need a file.
  std::map<uintptr_t, std::string> lostLoads;
  // What the calls leave to be done off the caller's thread (after the
  // mixer: it goes first).
  rvz::Reaper reaper;
};

// Held by every export that touches the state, throughout; the library's
// own threads never take it.
extern std::mutex g_apiLock;
extern Library* g_library;  // under g_apiLock

// Leaves "function: why" for Vorbis_GetLastError.
void Fail(const char* function, const std::string& why);
// A path's bytes as error texts show them.
std::string PathText(const std::string& bytes);

bool StillOpening(const Library& lib);
// Waits for the output if it is still opening, then makes what was asked
// for meanwhile. False when no output opened.
bool WaitForOutput(Library& lib);
// WaitForOutput, failing `function` with the reason when no output opened.
bool Ready(Library& lib, const char* function);
// Initialised and ready, or `function` fails.
bool ReadyLibrary(const char* function);

// Whether the handle names a player, without waiting for the output.
bool Exists(PlayerHandle handle, const char* function);
// The player's voice once the output is ready; null (and `function` failed)
// otherwise.
rvz::BgmVoice* Find(PlayerHandle handle, const char* function);
// The same, failing when no file is loaded.
rvz::BgmVoice* FindLoaded(PlayerHandle handle, const char* function);
// While the output opens, what the player named has been told so far; null
// once it has a voice (or names none), which then answers instead.
EarlyPlayer* Early(PlayerHandle handle);

// How an SE is to be played: null is VorbisSePool_Play's way.
rvz::SePlayOptions SeOptions(const VorbisSePlayOptions* options);
// Plays an SE for `function` (initialised and the output ready, or it
// fails): a handle, or -1 with the error left.
int32_t PlaySe(const char* function, const rvz::SeSource& source, const rvz::SePlayOptions& options);

// Bytes the caller lent a stream (borrowed memory, its callbacks) are shut
// by the call that ends their use (a load after it, VorbisPlayer_Destroy,
// Vorbis_FinalizeAll) before it returns: nothing reads them after that, and
// a caller's stream is closed there. Nothing for a file or a copy.
void EndUse(const std::shared_ptr<rvz::BgmStream>& stream);

// The load of a player that exists (Exists): opens `origin` and makes it the
// player's, as VorbisPlayer_LoadFile does a file, failing `function` with
// "cannot load <name>: why". On failure what the caller lent is shut.
int32_t LoadPlayer(PlayerHandle handle, const char* function, const rvz::ByteOrigin& origin, const std::string& name);


// Milliseconds as the queries give them: floored, within [0, INT32_MAX].
int32_t ToMs(double ms);

template <typename F>
int32_t Command(PlayerHandle handle, const char* function, F command) {
  rvz::BgmVoice* p = Find(handle, function);
  if (!p) return 0;
  command(*p);
  return 1;
}

}  // namespace rvz_api
