// PulseAudio (and PipeWire's server for its protocol): libpulse's
// asynchronous API on its threaded main loop. The server asks for data
// (the write callback, on the main loop's thread) in large pieces and keeps
// a long buffer, so that it and we wake seldom; when the caller changes
// what is heard, we mix again what the server has not played yet and write
// it over the old (mix_history.h), so the change is heard within a few
// milliseconds all the same.
//
// The first stream starts corked: the server holds what we write and plays
// nothing until something is meant to sound and the decoder has its first
// frames, so the first sound is written at the very start of the server's
// buffer instead of a margin after what it plays, and is heard at once.
//
// A thread of ours watches the connection: when the server goes away it
// keeps the mix running at real-time pace (the position goes on) and tries
// to connect again every quarter second.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "mix/mix_events.h"
#include "mix/mixer.h"
#include "mix/rewind.h"
#include "output/output.h"
#include "output/paced_render.h"
#include "output/socket_probe.h"
#include "output/system_library.h"

namespace rvz {

namespace {

#define PULSE_FUNCTIONS(X)          \
  X(pa_threaded_mainloop_new)       \
  X(pa_threaded_mainloop_free)      \
  X(pa_threaded_mainloop_start)     \
  X(pa_threaded_mainloop_stop)      \
  X(pa_threaded_mainloop_lock)      \
  X(pa_threaded_mainloop_unlock)    \
  X(pa_threaded_mainloop_get_api)   \
  X(pa_context_new)                 \
  X(pa_context_unref)               \
  X(pa_context_connect)             \
  X(pa_context_disconnect)          \
  X(pa_context_set_state_callback)  \
  X(pa_context_get_state)           \
  X(pa_context_errno)               \
  X(pa_context_get_server_info)     \
  X(pa_context_get_sink_info_by_name) \
  X(pa_operation_unref)             \
  X(pa_strerror)                    \
  X(pa_stream_new)                  \
  X(pa_stream_unref)                \
  X(pa_stream_connect_playback)     \
  X(pa_stream_disconnect)           \
  X(pa_stream_set_state_callback)   \
  X(pa_stream_set_write_callback)   \
  X(pa_stream_get_state)            \
  X(pa_stream_begin_write)          \
  X(pa_stream_write)                \
  X(pa_stream_get_latency)          \
  X(pa_stream_update_timing_info)   \
  X(pa_stream_get_timing_info)      \
  X(pa_stream_cork)

struct PulseApi {
  void* module = nullptr;
  PULSE_FUNCTIONS(SYSTEM_LIBRARY_FIELD)
};

// Once loaded, libpulse stays for the rest of the process: it keeps
// process-wide state (its configuration, thread-local pieces) that
// unloading it would lose, and loading it again costs more than keeping it.
bool LoadPulse(PulseApi& api, std::string& error) {
  api.module = OpenSystemLibrary("libpulse.so.0", error);
  return api.module && true PULSE_FUNCTIONS(SYSTEM_LIBRARY_BIND);
}

constexpr int kFallbackRate = 48000;
// The server's buffer for us, and how much room it waits for before asking
// for more: large, for few wake-ups and no underrun on a loaded machine.
// A change is written over it instead of waiting behind it.
constexpr int kTargetMs = 200;
constexpr int kRequestMs = 50;
// What is rewritten starts a margin after what is heard: the server needs
// the time to take the new data in before it plays there (what its sink has
// made ahead of the listener it takes back and makes again). A short margin
// is heard sooner, but on a loaded machine a rewrite can come after the
// server has played into it, a step where the change comes in. So each
// rewrite asks the server where it was reading once the rewrite was in, and
// each time that was past the rewrite's start, or within kSpareMs of it,
// the margin grows (it never shrinks while the output is open). It starts
// where a quiet machine never came too late.
constexpr int kFirstMarginMs = 10;
constexpr int kSpareMs = 2;
constexpr int kMarginStepMs = 5;
// Just after the stream starts to play, the server's reckoning of what it
// holds is still rough (its first timing updates have not come): rewrites
// then start at least this far after what is heard.
constexpr int kSettlingMarginMs = 30;
constexpr int64_t kSettlingNs = 1500 * int64_t{1000000};
constexpr int kMaxMarginMs = 40;
// Rewrites whose arrival the server is being asked about, at most.
constexpr int kChecksInFlight = 8;
// The mixer's state is kept every chunk, for as long as the buffer holds.
constexpr int kChunkMs = 5;
constexpr int kHistoryMs = kTargetMs + 2 * kRequestMs;
// After a seek or a load the decoder needs a moment to reach the new start:
// until then the rewrite is made again, from a little later each time.
constexpr auto kDecoderPoll = std::chrono::milliseconds(2);
constexpr auto kDecoderWait = std::chrono::milliseconds(100);
// How long connecting, or starting the stream, may take.
constexpr auto kConnectTimeout = std::chrono::seconds(1);
constexpr auto kRetryEvery = std::chrono::milliseconds(250);

enum class Link { kPending, kReady, kFailed };

struct PulseState {
  PulseApi api;
  Mixer* mixer = nullptr;
  int rate = kFallbackRate;

  // The connection; replaced only on the watcher's thread (open's, before
  // start), with the main loop stopped.
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;

  // Set from the main loop's callbacks; the watcher waits on them.
  std::atomic<Link> contextLink{Link::kPending};
  std::atomic<Link> streamLink{Link::kPending};
  std::atomic<int> serverRate{0};
  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;     // under mutex
  bool changed = false;  // under mutex: the caller changed the mix

  // The stream plays nothing until the first sound is written (the first
  // stream only: after a reconnection the mix is already running).
  bool corked = true;  // watcher's thread

  // Loop lock held: the rewrite margin, the output frame the stream's byte 0
  // holds, and the stream bytes where the rewrites asked about start (a
  // queue, answered in order).
  int marginMs = kFirstMarginMs;
  int64_t playingSinceNs = 0;  // when the stream started to play (SteadyNs)
  int64_t originFrame = 0;
  int64_t checkBytes[kChecksInFlight] = {};
  int checksFirst = 0;
  int checksCount = 0;
  std::thread watcher;
  PacedRender fallback;  // runs while there is no server
};

void Notify(PulseState& s) {
  { std::lock_guard lock(s.mutex); }
  s.wake.notify_all();
}

// Waits for `done` (or a quit) at most `timeout`; true when done.
template <typename Done>
bool WaitFor(PulseState& s, std::chrono::steady_clock::duration timeout, Done done) {
  std::unique_lock lock(s.mutex);
  s.wake.wait_for(lock, timeout, [&] { return s.quit || done(); });
  return !s.quit && done();
}

Link LinkOf(pa_context_state_t state) {
  if (state == PA_CONTEXT_READY) return Link::kReady;
  return PA_CONTEXT_IS_GOOD(state) ? Link::kPending : Link::kFailed;
}

Link LinkOf(pa_stream_state_t state) {
  if (state == PA_STREAM_READY) return Link::kReady;
  return PA_STREAM_IS_GOOD(state) ? Link::kPending : Link::kFailed;
}

// Main loop thread, loop lock held.
void OnContextState(pa_context* c, void* user) {
  auto& s = *static_cast<PulseState*>(user);
  s.contextLink.store(LinkOf(s.api.pa_context_get_state(c)));
  Notify(s);
}

void OnStreamState(pa_stream* st, void* user) {
  auto& s = *static_cast<PulseState*>(user);
  s.streamLink.store(LinkOf(s.api.pa_stream_get_state(st)));
  Notify(s);
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto& s = *static_cast<PulseState*>(user);
  if (eol < 0 || (eol > 0 && s.serverRate.load() == 0)) s.serverRate.store(-1);
  if (info && info->sample_spec.rate > 0) s.serverRate.store(static_cast<int>(info->sample_spec.rate));
  Notify(s);
}

// The default sink's rate, or else the server's.
void OnServerInfo(pa_context* c, const pa_server_info* info, void* user) {
  auto& s = *static_cast<PulseState*>(user);
  pa_operation* op = info && info->default_sink_name
                         ? s.api.pa_context_get_sink_info_by_name(c, info->default_sink_name, OnSinkInfo, &s)
                         : nullptr;
  if (op) {
    s.api.pa_operation_unref(op);
    return;
  }
  s.serverRate.store(info && info->sample_spec.rate > 0 ? static_cast<int>(info->sample_spec.rate) : -1);
  Notify(s);
}

// Caller's thread (any export that changes the mix), or the main loop's
// when the decoder fell behind.
void OnMixChange(void* user) {
  auto& s = *static_cast<PulseState*>(user);
  {
    std::lock_guard lock(s.mutex);
    s.changed = true;
  }
  s.wake.notify_all();
}

constexpr size_t kFrameBytes = 2 * sizeof(float);

// Frames the server holds that the listener has not heard yet; -1 when
// the server has not told us yet.
int64_t HeldFrames(PulseState& s, pa_stream* st) {
  pa_usec_t latency = 0;
  int negative = 0;
  if (s.api.pa_stream_get_latency(st, &latency, &negative) != 0) return -1;
  return negative ? 0 : static_cast<int64_t>(latency * static_cast<uint64_t>(s.rate) / 1000000);
}

// Writes `frames` of the mix at the server's write index moved by
// `offsetFrames` (negative: over what was written before).
void WriteMix(PulseState& s, pa_stream* st, int64_t frames, int64_t offsetFrames) {
  size_t bytes = static_cast<size_t>(frames) * kFrameBytes;
  int64_t offset = offsetFrames * static_cast<int64_t>(kFrameBytes);
  while (bytes >= kFrameBytes) {
    void* data = nullptr;
    size_t n = bytes;
    if (s.api.pa_stream_begin_write(st, &data, &n) < 0 || !data) return;
    n = std::min(n, bytes) / kFrameBytes * kFrameBytes;
    RenderMixKept(*s.mixer, static_cast<float*>(data), static_cast<int>(n / kFrameBytes));
    if (s.api.pa_stream_write(st, data, n, nullptr, offset, PA_SEEK_RELATIVE) < 0) return;
    offset = 0;
    bytes -= n;
  }
  // What was just written and what the server still holds: the listener
  // hears the mix that much later.
  const int64_t held = HeldFrames(s, st);
  if (held >= 0) SetOutputDelay(s.mixer->clock, held);
}

// Main loop thread, loop lock held: the server has room for `bytes`.
// Takes the mixer's mix lock inside the mixer.
void OnWrite(pa_stream* st, size_t bytes, void* user) {
  auto& s = *static_cast<PulseState*>(user);
  const int64_t held = HeldFrames(s, st);
  if (held >= 0) ForgetMixBefore(*s.mixer, s.mixer->clock.mixedFrames.load() - held);
  WriteMix(s, st, static_cast<int64_t>(bytes / kFrameBytes), 0);
  // A decoder behind (at the start, after a seek, under load) left silence
  // in what was written: the watcher writes it again once it has caught up.
  if (MixAwaitsDecoder(*s.mixer)) OnMixChange(&s);
}

// Main loop thread: where the server was reading once a rewrite was in.
void OnTiming(pa_stream* st, int success, void* user) {
  auto& s = *static_cast<PulseState*>(user);
  if (s.checksCount == 0) return;
  const int64_t start = s.checkBytes[s.checksFirst];
  s.checksFirst = (s.checksFirst + 1) % kChecksInFlight;
  --s.checksCount;
  const pa_timing_info* timing = success ? s.api.pa_stream_get_timing_info(st) : nullptr;
  const int64_t spare = static_cast<int64_t>(s.rate) * kSpareMs / 1000 * static_cast<int64_t>(kFrameBytes);
  if (timing && !timing->read_index_corrupt && timing->read_index + spare > start) {
    s.marginMs = std::min(s.marginMs + kMarginStepMs, kMaxMarginMs);
  }
}

// Loop lock held: asks where the server reads once the rewrite from output
// frame `from`, just written, is in (the server answers in order).
void CheckInTime(PulseState& s, pa_stream* st, int64_t from) {
  if (s.checksCount == kChecksInFlight) return;
  pa_operation* op = s.api.pa_stream_update_timing_info(st, OnTiming, &s);
  if (!op) return;
  s.api.pa_operation_unref(op);
  s.checkBytes[(s.checksFirst + s.checksCount++) % kChecksInFlight] =
      (from - s.originFrame) * static_cast<int64_t>(kFrameBytes);
}

// Loop lock held: the caller changed the mix. What the server has not
// played yet, from a margin after what is heard, is mixed again and written
// over the old. False when the server has not told us yet what it holds.
bool Rewrite(PulseState& s) {
  pa_stream* st = s.stream;
  if (!st || s.streamLink.load() != Link::kReady) return false;
  const int64_t held = HeldFrames(s, st);
  if (held < 0) return false;
  const int64_t mixed = s.mixer->clock.mixedFrames.load();
  // Corked, the server plays nothing: all it holds can be written over.
  const bool settling = SteadyNs() - s.playingSinceNs < kSettlingNs;
  const int marginMs = settling ? std::max(s.marginMs, kSettlingMarginMs) : s.marginMs;
  const int64_t margin = s.corked ? 0 : s.rate * marginMs / 1000;
  const int64_t from = RewindMix(*s.mixer, mixed - held + margin);
  if (from < mixed) {
    WriteMix(s, st, mixed - from, from - mixed);
    if (!s.corked) CheckInTime(s, st, from);
  }
  return true;
}


// Watcher thread (or open's), main loop not locked.
void Disconnect(PulseState& s) {
  if (!s.loop) return;
  s.api.pa_threaded_mainloop_stop(s.loop);  // no callback runs after this
  if (s.stream) {
    s.api.pa_stream_disconnect(s.stream);
    s.api.pa_stream_unref(s.stream);
    s.stream = nullptr;
  }
  if (s.context) {
    s.api.pa_context_disconnect(s.context);
    s.api.pa_context_unref(s.context);
    s.context = nullptr;
  }
  s.api.pa_threaded_mainloop_free(s.loop);
  s.loop = nullptr;
}

std::string ContextError(PulseState& s) {
  return s.api.pa_strerror(s.api.pa_context_errno(s.context));
}

// Connects to the server (PULSE_SERVER, or the user's), never starting one.
bool Connect(PulseState& s, std::string& error) {
  s.loop = s.api.pa_threaded_mainloop_new();
  if (!s.loop) {
    error = "out of memory";
    return false;
  }
  s.context = s.api.pa_context_new(s.api.pa_threaded_mainloop_get_api(s.loop), "ravozezuz");
  s.contextLink.store(Link::kPending);
  s.api.pa_context_set_state_callback(s.context, OnContextState, &s);
  if (s.api.pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = "cannot connect to a sound server (" + ContextError(s) + ")";
    Disconnect(s);
    return false;
  }
  s.api.pa_threaded_mainloop_start(s.loop);
  if (!WaitFor(s, kConnectTimeout, [&s] { return s.contextLink.load() != Link::kPending; }) ||
      s.contextLink.load() != Link::kReady) {
    s.api.pa_threaded_mainloop_lock(s.loop);
    error = "cannot connect to a sound server (" +
            (s.contextLink.load() == Link::kFailed ? ContextError(s) : std::string("no answer")) + ")";
    s.api.pa_threaded_mainloop_unlock(s.loop);
    Disconnect(s);
    return false;
  }
  return true;
}

// The rate the server plays at, so that it need not resample us.
int ServerRate(PulseState& s) {
  s.serverRate.store(0);
  s.api.pa_threaded_mainloop_lock(s.loop);
  pa_operation* op = s.api.pa_context_get_server_info(s.context, OnServerInfo, &s);
  s.api.pa_threaded_mainloop_unlock(s.loop);
  if (!op) return kFallbackRate;
  WaitFor(s, kConnectTimeout, [&s] { return s.serverRate.load() != 0; });
  s.api.pa_threaded_mainloop_lock(s.loop);
  s.api.pa_operation_unref(op);
  s.api.pa_threaded_mainloop_unlock(s.loop);
  const int rate = s.serverRate.load();
  return rate > 0 ? rate : kFallbackRate;
}

// Starts the stream; from here on the write callback pulls the mix.
bool StartStream(PulseState& s) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(s.rate), 2};
  const auto bytesFor = [&s](int ms) { return static_cast<uint32_t>(s.rate * ms / 1000 * 2 * sizeof(float)); };
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = bytesFor(kTargetMs);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = bytesFor(kRequestMs);
  attr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY |
                                                    (s.corked ? PA_STREAM_START_CORKED : 0));
  s.streamLink.store(Link::kPending);
  s.api.pa_threaded_mainloop_lock(s.loop);
  // The first write is at the stream's byte 0; no render runs meanwhile
  // (the fallback has stopped, the write callback is not set yet).
  s.originFrame = s.mixer->clock.mixedFrames.load();
  s.checksFirst = s.checksCount = 0;
  s.playingSinceNs = SteadyNs();  // uncorked, it plays from the start
  s.stream = s.api.pa_stream_new(s.context, "playback", &spec, nullptr);
  bool ok = s.stream != nullptr;
  if (ok) {
    s.api.pa_stream_set_state_callback(s.stream, OnStreamState, &s);
    s.api.pa_stream_set_write_callback(s.stream, OnWrite, &s);
    ok = s.api.pa_stream_connect_playback(s.stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
  }
  s.api.pa_threaded_mainloop_unlock(s.loop);
  return ok && WaitFor(s, kConnectTimeout, [&s] { return s.streamLink.load() != Link::kPending; }) &&
         s.streamLink.load() == Link::kReady;
}

// Loop lock held, stream corked, the mix just written: lets the server play
// once something is meant to sound and the decoder has reached it (or has
// had its time: what it has not made yet is written again when it has).
void UncorkWhenSounding(PulseState& s, bool decoderAwaited) {
  if (decoderAwaited || !MixerHasVoicesOn(*s.mixer)) return;
  if (pa_operation* op = s.api.pa_stream_cork(s.stream, 0, nullptr, nullptr)) s.api.pa_operation_unref(op);
  s.corked = false;
  s.playingSinceNs = SteadyNs();
}

bool Lost(PulseState& s) { return s.contextLink.load() == Link::kFailed || s.streamLink.load() == Link::kFailed; }

// The watcher: plays through the server while it is there, runs the mix
// silently at real-time pace while it is not, and connects again.
void Watch(PulseState& s) {
  bool connected = true;  // by open
  bool lost = false;      // told so, not yet found again
  for (;;) {
    if (connected) {
      StopPacedRender(s.fallback);
      if (StartStream(s)) {
        // Heard again from the stream's first byte.
        if (std::exchange(lost, false)) RecordOutputEvent(*s.mixer, MixEventType::kOutputFound, s.originFrame);
        std::unique_lock lock(s.mutex);
        const auto woken = [&s] { return s.quit || Lost(s) || s.changed; };
        auto pollUntil = std::chrono::steady_clock::time_point::min();
        bool poll = false;
        for (;;) {
          if (poll) {
            s.wake.wait_for(lock, kDecoderPoll, woken);
          } else {
            s.wake.wait(lock, woken);
          }
          if (s.quit || Lost(s)) break;
          if (std::exchange(s.changed, false)) pollUntil = std::chrono::steady_clock::now() + kDecoderWait;
          lock.unlock();
          const bool waiting = std::chrono::steady_clock::now() < pollUntil;
          s.api.pa_threaded_mainloop_lock(s.loop);
          const bool written = Rewrite(s);
          const bool awaits = MixAwaitsDecoder(*s.mixer);
          // Past the wait, whatever is there plays rather than nothing at all.
          if (s.corked && (written || !waiting)) UncorkWhenSounding(s, awaits && waiting);
          s.api.pa_threaded_mainloop_unlock(s.loop);
          poll = waiting && (awaits || (s.corked && !written));
          lock.lock();
        }
      }
      Disconnect(s);
      s.corked = false;
      SetOutputDelay(s.mixer->clock, 0);
      // Nothing written is played any more: the fallback mixes straight on.
      ForgetMixBefore(*s.mixer, INT64_MAX);
      {
        std::lock_guard lock(s.mutex);
        if (s.quit) return;
      }
      if (!std::exchange(lost, true)) RecordOutputEvent(*s.mixer, MixEventType::kOutputLost);
      StartPacedRender(s.fallback, *s.mixer, s.rate / 100, 1.0, {});
    }
    {
      std::unique_lock lock(s.mutex);
      if (s.wake.wait_for(lock, kRetryEvery, [&s] { return s.quit; })) break;
    }
    std::string ignored;
    connected = Connect(s, ignored);
  }
  StopPacedRender(s.fallback);
  Disconnect(s);
}

// Whether a server answers where libpulse looks first: the unix sockets
// PULSE_SERVER names, else the user's own (PULSE_RUNTIME_PATH, or
// XDG_RUNTIME_DIR/pulse). A TCP address, or a server named only in
// client.conf, is not looked for here: false then says "not known".
bool PulseServerAnswers() {
  const char* servers = std::getenv("PULSE_SERVER");
  if (servers && *servers) {
    // Entries apart by spaces: "{machine id}unix:/path", "unix:/path" or
    // "/path" (no string streams: they would bring the C++ runtime's locale
    // machinery into the library).
    const std::string list = servers;
    for (size_t at = 0; at < list.size();) {
      const size_t end = std::min(list.find_first_of(" \t", at), list.size());
      std::string entry = list.substr(at, end - at);
      at = end + 1;
      if (!entry.empty() && entry[0] == '{') entry.erase(0, std::min(entry.find('}'), entry.size() - 1) + 1);
      if (entry.rfind("unix:", 0) == 0) entry.erase(0, 5);
      if (!entry.empty() && entry[0] == '/' && UnixSocketAnswers(entry)) return true;
    }
    return false;
  }
  const char* runtime = std::getenv("PULSE_RUNTIME_PATH");
  const char* user = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return UnixSocketAnswers(std::string(runtime) + "/native");
  return user && *user && UnixSocketAnswers(std::string(user) + "/pulse/native");
}

bool PulseOpen(OutputDevice* device, const std::string&, std::string& error) {
  auto* s = new PulseState;
  if (!LoadPulse(s->api, error)) {
    delete s;
    return false;
  }
  if (!Connect(*s, error)) {
    delete s;
    return false;
  }
  s->rate = ServerRate(*s);
  device->mixRate = s->rate;
  device->state = s;
  return true;
}

void PulseStart(OutputDevice* device, Mixer* mixer) {
  auto* s = static_cast<PulseState*>(device->state);
  s->mixer = mixer;
  EnableMixHistory(*mixer, s->rate * kChunkMs / 1000, kHistoryMs / kChunkMs);
  mixer->clock.onChangeArg.store(s);
  mixer->clock.onChange.store(OnMixChange);
  s->watcher = std::thread(Watch, std::ref(*s));
}

void PulseClose(OutputDevice* device) {
  auto* s = static_cast<PulseState*>(device->state);
  if (!s) return;
  if (s->mixer) s->mixer->clock.onChange.store(nullptr);
  {
    std::lock_guard lock(s->mutex);
    s->quit = true;
  }
  s->wake.notify_all();
  if (s->watcher.joinable()) s->watcher.join();
  Disconnect(*s);  // opened but never started
  delete s;
  device->state = nullptr;
}

}  // namespace

const OutputBackend kPulseOutput = {"pulse", PulseOpen, PulseStart, PulseClose, nullptr, PulseServerAnswers, true};

}  // namespace rvz
