// The events export: what the mixer recorded (mix/mix_events.h), handed to
// the caller once heard, in the order heard.
#include <mutex>

#include "api_state.h"
#include "mix/mix_events.h"

namespace {

using namespace rvz_api;

static_assert(static_cast<int32_t>(rvz::MixEventType::kBgmEnded) == VORBIS_EVENT_BGM_ENDED);
static_assert(static_cast<int32_t>(rvz::MixEventType::kBgmLooped) == VORBIS_EVENT_BGM_LOOPED);
static_assert(static_cast<int32_t>(rvz::MixEventType::kFadeFinished) == VORBIS_EVENT_FADE_FINISHED);
static_assert(static_cast<int32_t>(rvz::MixEventType::kSeEnded) == VORBIS_EVENT_SE_ENDED);
static_assert(static_cast<int32_t>(rvz::MixEventType::kOutputLost) == VORBIS_EVENT_OUTPUT_LOST);
static_assert(static_cast<int32_t>(rvz::MixEventType::kOutputFound) == VORBIS_EVENT_OUTPUT_FOUND);
static_assert(static_cast<int32_t>(rvz::MixEventType::kDropped) == VORBIS_EVENT_DROPPED);

}  // namespace

extern "C" {

int32_t Vorbis_PollEvent(VorbisEvent* event) {
  constexpr const char* kFunction = "Vorbis_PollEvent";
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail(kFunction, "the library is not initialised");
    return 0;
  }
  if (!event) {
    Fail(kFunction, "null event");
    return 0;
  }
  // Nothing has happened while the output opens: no need to wait for it.
  if (StillOpening(*g_library) || !Ready(*g_library, kFunction)) return 0;
  rvz::MixEvent e;
  while (rvz::PollHeardEvent(*g_library->mixer, e)) {
    // A destroyed player's handle is gone at once, and so are its events.
    if (e.player != 0 && !g_library->players.contains(static_cast<uintptr_t>(e.player))) continue;
    *event = VorbisEvent{static_cast<int32_t>(e.type), e.seHandle, reinterpret_cast<PlayerHandle>(e.player),
                         e.count, e.frame};
    return 1;
  }
  return 0;
}

}  // extern "C"
