/*
 * Holds the one library instance and carries players across the time the output takes to open.
 * Until the opening thread is joined, files and settings collect in `early`; WaitForOutput then
 * joins it, makes the missing voices, hands over what was collected and empties the map. Find,
 * FindLoaded and PlaySe go through that wait, while Exists and Early never block on it. Nothing
 * here takes g_apiLock, so the caller must already hold it.
 */
#include "api_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/last_error.h"
#include "ravozezuz/outside_text.h"

namespace rvz_api {

std::mutex g_apiLock;
Library* g_library = nullptr;

void Fail(const char* function, const std::string& why) {
  rvz::SetLastError(std::string(function) + ": " + why);
}

std::string PathText(const std::string& bytes) { return QuotedOutsidePath(bytes); }

// A finished thread stays joinable until WaitForOutput joins it, so `opened` tells a running one
// from one whose join returns at once.
bool StillOpening(const Library& lib) { return lib.opening.joinable() && !lib.opened.load(); }

namespace {

// Gives a new voice what its player was told before it had one.
void GiveEarly(Library& lib, uintptr_t id, rvz::BgmVoice& voice) {
  auto it = lib.early.find(id);
  if (it == lib.early.end()) return;
  EarlyPlayer& early = it->second;
  rvz::PlayerSetVolume(voice, early.volume);
  rvz::PlayerSetPan(voice, early.pan);
  rvz::PlayerSetMute(voice, early.muted);
  rvz::PlayerSetLoop(voice, early.loop);
  std::string error;
  // Tested only after the settings, which a voice gets even when no file was loaded early.
  if (!early.file) return;
  // Kept before the stream is moved away, since a failed load must still shut what the caller
  // lent.
  const std::shared_ptr<rvz::BorrowedBytes> lent = early.file->source.origin.borrowed;
  if (!rvz::LoadPlayerFile(*lib.mixer, voice, std::move(early.file), error, &lib.reaper)) {
    rvz::ShutBorrowedBytes(lent.get());
    // The early load already returned 1 to its caller, so the reason is stored for FindLoaded to
    // report later.
    lib.lostLoads[id] = "cannot load " + early.name + ": " + error;
  }
}

}  // namespace

bool WaitForOutput(Library& lib) {
  // True once per opening thread: after the join, later calls skip to the mixer test.
  if (lib.opening.joinable()) {
    lib.opening.join();
    if (lib.mixer) {
      std::string ignored;  // the count was checked when it was asked for
      if (lib.pendingSeVoices > 0) rvz::SePoolInit(*lib.mixer, lib.pendingSeVoices, ignored);
      for (auto& [id, p] : lib.players) {
        if (p) continue;
        p = rvz::AddPlayer(*lib.mixer);
        p->eventTag = id;
        GiveEarly(lib, id, *p);
      }
    }
    lib.pendingSeVoices = 0;
    // With no mixer none of these files was handed over, so borrowed bytes are shut here before
    // the entries go.
    for (auto& [id, early] : lib.early) EndUse(early.file);  // those no voice took
    lib.early.clear();
  }
  return lib.mixer != nullptr;
}

bool Ready(Library& lib, const char* function) {
  if (WaitForOutput(lib)) return true;
  Fail(function, lib.noOutput);
  return false;
}

bool Exists(PlayerHandle handle, const char* function) {
  if (!g_library) {
    Fail(function, "the library is not initialised");
    return false;
  }
  if (!g_library->players.contains(reinterpret_cast<uintptr_t>(handle))) {
    Fail(function, handle ? "unknown or destroyed player handle" : "null player handle");
    return false;
  }
  return true;
}

rvz::BgmVoice* Find(PlayerHandle handle, const char* function) {
  // Exists comes first, so a bad handle fails without waiting for the output and the lookup below
  // cannot insert a new entry.
  if (!Exists(handle, function) || !Ready(*g_library, function)) return nullptr;
  return g_library->players[reinterpret_cast<uintptr_t>(handle)];
}

rvz::BgmVoice* FindLoaded(PlayerHandle handle, const char* function) {
  rvz::BgmVoice* p = Find(handle, function);
  if (p && !p->loaded) {
    const auto lost = g_library->lostLoads.find(reinterpret_cast<uintptr_t>(handle));
    Fail(function, lost == g_library->lostLoads.end() ? "no file is loaded" : lost->second);
    return nullptr;
  }
  return p;
}

EarlyPlayer* Early(PlayerHandle handle) {
  const auto id = reinterpret_cast<uintptr_t>(handle);
  if (!g_library || !StillOpening(*g_library) || !g_library->players.contains(id)) return nullptr;
  // The first use creates an entry with default settings. WaitForOutput clears the map, so the
  // pointer must not be kept across a call that waits.
  return &g_library->early[id];
}

rvz::SePlayOptions SeOptions(const VorbisSePlayOptions* options) {
  if (!options) return {};
  return {options->volume, options->pan, options->pitch, options->priority,
          std::max<int64_t>(options->startClockSample, 0)};
}

int32_t PlaySe(const char* function, const rvz::SeSource& source, const rvz::SePlayOptions& options) {
  if (!ReadyLibrary(function)) return -1;
  std::string error;
  const int32_t handle = rvz::SePoolPlay(*g_library->mixer, source, options, error);
  if (handle < 0) Fail(function, error);
  return handle;
}

void EndUse(const std::shared_ptr<rvz::BgmStream>& stream) {
  if (stream) rvz::ShutBorrowedBytes(stream->source.origin.borrowed.get());
}

int32_t LoadPlayer(PlayerHandle handle, const char* function, const rvz::ByteOrigin& origin, const std::string& name) {
  std::string error;
  // `told` means Find has already left its own error text, which a second Fail would replace.
  const auto fail = [&](bool told) {
    rvz::ShutBorrowedBytes(origin.borrowed.get());
    if (!told) Fail(function, "cannot load " + name + ": " + error);
    return 0;
  };
  // The file is opened while the output may still be opening; then it
  // waits for the voice, and the first call that needs the mix waits instead.
  std::shared_ptr<rvz::BgmStream> opened = rvz::OpenBgmSource(origin, error);
  if (!opened) return fail(false);
  // Asked after the file is opened: if the output became ready meanwhile, this is null and the
  // load goes to the voice below.
  if (EarlyPlayer* early = Early(handle)) {
    // The earlier file is given up only now that its replacement has opened, so a failed open
    // leaves it in place.
    EndUse(early->file);
    early->file = std::move(opened);
    early->name = name;
    return 1;
  }
  rvz::BgmVoice* p = Find(handle, function);
  if (!p) return fail(true);
  const std::shared_ptr<rvz::BgmStream> before = p->stream;
  if (!rvz::LoadPlayerFile(*g_library->mixer, *p, std::move(opened), error, &g_library->reaper)) return fail(false);
  // Shut only after the new load succeeded; `before` kept the old stream reachable until here.
  EndUse(before);
  g_library->lostLoads.erase(reinterpret_cast<uintptr_t>(handle));
  return 1;
}

int32_t ToMs(double ms) {
  // The small addition absorbs rounding: 2.9999999 gives 3, while 2.5 still gives 2. The limits
  // are tested as doubles because casting an out-of-range value is undefined.
  const double floored = std::floor(ms + 1e-6);
  if (floored >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return floored <= 0 ? 0 : static_cast<int32_t>(floored);
}

bool ReadyLibrary(const char* function) {
  if (!g_library) {
    Fail(function, "the library is not initialised");
    return false;
  }
  return Ready(*g_library, function);
}

}  // namespace rvz_api
