// PipeWire spoken natively: a pw_stream of float stereo at the graph's
// rate, through libpipewire-0.3. The graph calls us once per period on its
// data thread and plays what we render then in that same period, so a
// change is heard within a period with nothing written ahead, and nothing
// to write over (unlike pulse's long buffer). The node's latency, the
// period we ask for, is the lever between keys and CPU: the whole graph
// wakes at the shortest period any node asks for.
//
// Control (connecting, the stream's state) runs on a pw_thread_loop, never
// the caller's thread. A thread of ours watches the connection: when the
// daemon goes away it keeps the mix running at real-time pace and connects
// again every quarter second.
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "mix/mix_events.h"
#include "mix/mixer.h"
#include "output/output.h"
#include "output/paced_render.h"
#include "output/socket_probe.h"
#include "output/system_library.h"

namespace rvz {

namespace {

// Only real exports: the pw_core_*, pw_registry_* and spa_* helpers used
// below are inline in the headers and call through the objects' own tables.
#define PIPEWIRE_FUNCTIONS(X)     \
  X(pw_init)                      \
  X(pw_thread_loop_new)           \
  X(pw_thread_loop_destroy)       \
  X(pw_thread_loop_start)         \
  X(pw_thread_loop_stop)          \
  X(pw_thread_loop_lock)          \
  X(pw_thread_loop_unlock)        \
  X(pw_thread_loop_get_loop)      \
  X(pw_context_new)               \
  X(pw_context_destroy)           \
  X(pw_context_load_module)       \
  X(pw_context_add_spa_lib)       \
  X(pw_context_get_data_loop)     \
  X(pw_data_loop_start)           \
  X(pw_data_loop_stop)            \
  X(pw_context_connect)           \
  X(pw_core_disconnect)           \
  X(pw_proxy_destroy)             \
  X(pw_properties_new)            \
  X(pw_stream_new)                \
  X(pw_stream_destroy)            \
  X(pw_stream_add_listener)       \
  X(pw_stream_connect)            \
  X(pw_stream_dequeue_buffer)     \
  X(pw_stream_queue_buffer)       \
  X(pw_stream_get_time_n)

struct PipeWireApi {
  void* module = nullptr;
  PIPEWIRE_FUNCTIONS(SYSTEM_LIBRARY_FIELD)
};

// Once loaded (and pw_init run), libpipewire stays for the rest of the
// process, as libpulse does: another user of it in the process may share
// its process-wide state.
bool LoadPipeWire(PipeWireApi& api, std::string& error) {
  api.module = OpenSystemLibrary("libpipewire-0.3.so.0", error);
  if (!api.module || !(true PIPEWIRE_FUNCTIONS(SYSTEM_LIBRARY_BIND))) return false;
  api.pw_init(nullptr, nullptr);
  return true;
}

// Whether a daemon answers on the socket libpipewire would use (the remote's
// name from PIPEWIRE_REMOTE, in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR, or
// the system's folder), so that a machine without PipeWire neither loads
// libpipewire nor waits for it. A list of remotes is left for libpipewire
// to try.
bool DaemonAnswers() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  const std::string name = remote && *remote ? remote : "pipewire-0";
  if (name[0] == '[') return true;
  if (name[0] == '/' || name[0] == '@') return UnixSocketAnswers(name);
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!dir) dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir) dir = std::getenv("USERPROFILE");
  return (dir && UnixSocketAnswers(std::string(dir) + "/" + name)) || UnixSocketAnswers("/run/pipewire/" + name);
}

constexpr int kFallbackRate = 48000;
// The node's latency, in frames at 48 kHz (scaled to the graph's rate): the
// graph's period when no other node asks for less. 1024 frames (21 ms,
// PipeWire's own default period) has keys heard in about 10-20 ms, and
// costs the daemon and us less than the pulse output through PipeWire's
// pulse server; 512 halves the wait but costs about 1.4 times that pulse
// path's CPU (bench/RESULTS.md).
constexpr int kLatencyFrames48k = 1024;
constexpr size_t kFrameBytes = 2 * sizeof(float);
constexpr auto kConnectTimeout = std::chrono::seconds(1);
constexpr auto kRetryEvery = std::chrono::milliseconds(250);

struct PipeWireState {
  PipeWireApi api;
  int rate = kFallbackRate;
  int latencyFrames = kLatencyFrames48k;
  std::atomic<Mixer*> mixer{nullptr};  // null until start: silence until then

  // The connection; replaced only on the watcher's thread (open's, before
  // start), with the loop stopped.
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  std::atomic<pw_stream*> stream{nullptr};  // read on the data thread
  spa_hook coreListener{};
  spa_hook streamListener{};

  // Set from the loop's callbacks; the watcher (or open) waits on them.
  std::atomic<bool> lost{false};
  std::atomic<bool> synced{false};
  std::atomic<bool> hasSink{false};
  std::atomic<int> graphRate{0};
  int syncSeq = 0;  // loop thread and open's, under the loop lock

  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;  // under mutex
  std::thread watcher;
  PacedRender fallback;  // runs while there is no daemon
};

void Notify(PipeWireState& s) {
  { std::lock_guard lock(s.mutex); }
  s.wake.notify_all();
}

// Waits for `done` (or a quit) at most `timeout`; true when done.
template <typename Done>
bool WaitFor(PipeWireState& s, std::chrono::steady_clock::duration timeout, Done done) {
  std::unique_lock lock(s.mutex);
  s.wake.wait_for(lock, timeout, [&] { return s.quit || done(); });
  return !s.quit && done();
}

// Loop thread. The daemon's own errors on the core are fatal to the
// connection (it went away, or refused us).
void OnCoreError(void* user, uint32_t id, int, int res, const char*) {
  auto& s = *static_cast<PipeWireState*>(user);
  if (id != PW_ID_CORE || res >= 0) return;
  s.lost.store(true);
  Notify(s);
}

void OnCoreInfo(void* user, const pw_core_info* info) {
  auto& s = *static_cast<PipeWireState*>(user);
  const char* rate = info && info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
  if (rate && std::atoi(rate) > 0) s.graphRate.store(std::atoi(rate));
}

void OnCoreDone(void* user, uint32_t id, int seq) {
  auto& s = *static_cast<PipeWireState*>(user);
  if (id != PW_ID_CORE || seq != s.syncSeq) return;
  s.synced.store(true);
  Notify(s);
}

void OnGlobal(void* user, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  auto& s = *static_cast<PipeWireState*>(user);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
  const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
  if (mediaClass && std::strcmp(mediaClass, "Audio/Sink") == 0) s.hasSink.store(true);
}

pw_core_events MakeCoreEvents() {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.info = OnCoreInfo;
  e.done = OnCoreDone;
  e.error = OnCoreError;
  return e;
}
const pw_core_events kCoreEvents = MakeCoreEvents();

pw_registry_events MakeRegistryEvents() {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = OnGlobal;
  return e;
}
const pw_registry_events kRegistryEvents = MakeRegistryEvents();

void OnStreamState(void* user, pw_stream_state old, pw_stream_state state, const char*) {
  auto& s = *static_cast<PipeWireState*>(user);
  if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != state)) {
    s.lost.store(true);
    Notify(s);
  }
}

// The graph's data thread, once a period: one buffer of the mix, no
// waiting but RenderMix's mix lock.
void OnProcess(void* user) {
  auto& s = *static_cast<PipeWireState*>(user);
  pw_stream* stream = s.stream.load(std::memory_order_acquire);
  pw_buffer* b = stream ? s.api.pw_stream_dequeue_buffer(stream) : nullptr;
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (!d.data) {
    s.api.pw_stream_queue_buffer(stream, b);
    return;
  }
  uint32_t frames = d.maxsize / kFrameBytes;
  if (b->requested > 0 && b->requested < frames) frames = static_cast<uint32_t>(b->requested);
  Mixer* m = s.mixer.load(std::memory_order_acquire);
  if (m) {
    RenderMix(*m, static_cast<float*>(d.data), static_cast<int>(frames));
  } else {
    std::memset(d.data, 0, frames * kFrameBytes);
  }
  d.chunk->offset = 0;
  d.chunk->stride = kFrameBytes;
  d.chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
  b->size = frames;  // what the stream reports queued, in frames
  s.api.pw_stream_queue_buffer(stream, b);
  if (!m) return;
  // The listener hears what was just queued after what is queued before it,
  // what the converter holds and the graph's way to the device.
  pw_time t{};
  if (s.api.pw_stream_get_time_n(stream, &t, sizeof t) != 0) return;
  int64_t delay = static_cast<int64_t>(t.queued + t.buffered);
  if (t.rate.denom > 0 && t.delay > 0) {
    delay += t.delay * static_cast<int64_t>(t.rate.num) * s.rate / static_cast<int64_t>(t.rate.denom);
  }
  SetOutputDelay(m->clock, delay);
}

pw_stream_events MakeStreamEvents() {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStreamState;
  e.process = OnProcess;
  return e;
}
const pw_stream_events kStreamEvents = MakeStreamEvents();

// Watcher thread (or open's), loop not locked.
void Disconnect(PipeWireState& s) {
  if (!s.loop) return;
  s.api.pw_thread_loop_stop(s.loop);  // no control callback runs after this
  if (pw_stream* stream = s.stream.load()) {
    spa_hook_remove(&s.streamListener);
    s.api.pw_stream_destroy(stream);  // leaves the data thread first
    s.stream.store(nullptr);
  }
  if (s.core) {
    spa_hook_remove(&s.coreListener);
    s.api.pw_core_disconnect(s.core);
    s.core = nullptr;
  }
  if (s.context) s.api.pw_context_destroy(s.context);
  s.context = nullptr;
  s.api.pw_thread_loop_destroy(s.loop);
  s.loop = nullptr;
}

// A context with only what one playback stream needs, and no configuration
// file: the protocol, the client-node a stream is made of, the adapter and
// its converter, and module-rt, which makes the data thread real-time
// (directly when allowed, else through RTKit): at a period of a few
// milliseconds an ordinary thread misses periods on a busy machine.
// PipeWire's client configuration also loads the session-manager,
// client-device and metadata modules, which a stream never uses, and the
// context its D-Bus plugin (module-rt speaks to RTKit over libdbus itself):
// about 0.5 MiB of RSS for nothing. Null where a module is missing or
// renamed (another PipeWire), for the caller to fall back on a
// configuration file.
pw_context* NewLeanContext(PipeWireApi& api, pw_loop* loop) {
  pw_context* context = api.pw_context_new(
      loop, api.pw_properties_new(PW_KEY_CONFIG_NAME, "null", "log.level", "0", "support.dbus", "false", nullptr), 0);
  if (!context) return nullptr;
  bool ok = api.pw_context_add_spa_lib(context, "audio.convert.*", "audioconvert/libspa-audioconvert") == 0 &&
            api.pw_context_add_spa_lib(context, "support.*", "support/libspa-support") == 0;
  // Not on every system; the stream still plays without it. The context
  // started its data thread before module-rt was there to make it
  // real-time: started again, it is (no node runs on it yet).
  if (ok && api.pw_context_load_module(context, "libpipewire-module-rt", nullptr, nullptr)) {
    pw_data_loop* data = api.pw_context_get_data_loop(context);
    ok = data && api.pw_data_loop_stop(data) == 0 && api.pw_data_loop_start(data) == 0;
  }
  for (const char* name : {"libpipewire-module-protocol-native", "libpipewire-module-client-node",
                           "libpipewire-module-adapter"}) {
    ok = ok && api.pw_context_load_module(context, name, nullptr, nullptr) != nullptr;
  }
  if (ok) return context;
  api.pw_context_destroy(context);
  return nullptr;
}

// Connects to the daemon, never starting one. With `checkSink` it also
// waits for the daemon's list of objects, and fails when no audio sink is
// among them (a daemon that serves video only, beside another sound server).
bool Connect(PipeWireState& s, bool checkSink, std::string& error) {
  s.lost.store(false);
  s.synced.store(false);
  s.hasSink.store(false);
  s.loop = s.api.pw_thread_loop_new("ravozezuz-pw", nullptr);
  if (s.loop) {
    s.context = NewLeanContext(s.api, s.api.pw_thread_loop_get_loop(s.loop));
    // client-rt.conf loads what the lean context does and more (the
    // session-manager, client-device and metadata modules) with the same
    // log level and module-rt. Where that file is gone (newer PipeWire
    // folds it into client.conf), the default configuration.
    if (!s.context) {
      s.context = s.api.pw_context_new(s.api.pw_thread_loop_get_loop(s.loop),
                                       s.api.pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    }
    if (!s.context) s.context = s.api.pw_context_new(s.api.pw_thread_loop_get_loop(s.loop), nullptr, 0);
  }
  if (!s.context) {
    error = "cannot set up libpipewire";
    Disconnect(s);
    return false;
  }
  s.api.pw_thread_loop_lock(s.loop);
  s.api.pw_thread_loop_start(s.loop);
  s.core = s.api.pw_context_connect(s.context, nullptr, 0);
  const int why = errno;
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  if (s.core) {
    pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
    if (checkSink) {
      registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
      if (registry) pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, &s);
    }
    s.syncSeq = pw_core_sync(s.core, PW_ID_CORE, 0);
  }
  s.api.pw_thread_loop_unlock(s.loop);
  if (!s.core) {
    error = std::string("cannot connect to the PipeWire daemon (") + std::strerror(why) + ")";
    Disconnect(s);
    return false;
  }
  const bool answered = WaitFor(s, kConnectTimeout, [&s] { return s.synced.load() || s.lost.load(); });
  if (registry) {
    s.api.pw_thread_loop_lock(s.loop);
    spa_hook_remove(&registryListener);
    s.api.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    s.api.pw_thread_loop_unlock(s.loop);
  }
  if (!answered || s.lost.load()) {
    error = "cannot connect to the PipeWire daemon (no answer)";
  } else if (checkSink && !s.hasSink.load()) {
    error = "the PipeWire daemon has no audio sink";
  } else {
    return true;
  }
  Disconnect(s);
  return false;
}

// Creates the stream; the graph pulls it from then on. Its format is fixed
// at the rate the mix runs at: after a restart the daemon converts when its
// graph now runs at another.
bool StartStream(PipeWireState& s) {
  const std::string latency = std::to_string(s.latencyFrames) + "/" + std::to_string(s.rate);
  s.api.pw_thread_loop_lock(s.loop);
  pw_stream* stream = s.api.pw_stream_new(
      s.core, "playback",
      s.api.pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                              "Game", PW_KEY_NODE_NAME, "ravozezuz", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
  bool ok = stream != nullptr;
  if (ok) {
    s.stream.store(stream, std::memory_order_release);
    s.api.pw_stream_add_listener(stream, &s.streamListener, &kStreamEvents, &s);
    uint8_t podSpace[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podSpace, sizeof podSpace);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<uint32_t>(s.rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    ok = s.api.pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
  }
  s.api.pw_thread_loop_unlock(s.loop);
  return ok;
}

// The watcher: waits while the stream plays, runs the mix silently at
// real-time pace while the daemon is gone, and connects again.
void Watch(PipeWireState& s) {
  for (;;) {
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&s] { return s.quit || s.lost.load(); });
      if (s.quit) break;
    }
    Disconnect(s);
    SetOutputDelay(s.mixer.load()->clock, 0);
    RecordOutputEvent(*s.mixer.load(), MixEventType::kOutputLost);
    StartPacedRender(s.fallback, *s.mixer.load(), s.rate / 100, 1.0, {});
    for (;;) {
      {
        std::unique_lock lock(s.mutex);
        if (s.wake.wait_for(lock, kRetryEvery, [&s] { return s.quit; })) break;
      }
      std::string ignored;
      if (!DaemonAnswers() || !Connect(s, false, ignored)) continue;
      StopPacedRender(s.fallback);
      if (StartStream(s)) {
        RecordOutputEvent(*s.mixer.load(), MixEventType::kOutputFound);
        break;
      }
      Disconnect(s);
      StartPacedRender(s.fallback, *s.mixer.load(), s.rate / 100, 1.0, {});
    }
  }
  StopPacedRender(s.fallback);
  Disconnect(s);
}

// The argument, when given, is the node's latency in frames at 48 kHz.
bool PipeWireOpen(OutputDevice* device, const std::string& argument, std::string& error) {
  int latency = kLatencyFrames48k;
  if (!argument.empty()) {
    char* end = nullptr;
    const long n = std::strtol(argument.c_str(), &end, 10);
    if (*end != '\0' || n < 16 || n > 8192) {
      error = "the argument is a period in frames, 16 to 8192";
      return false;
    }
    latency = static_cast<int>(n);
  }
  auto* s = new PipeWireState;
  if (!DaemonAnswers()) {
    error = "no PipeWire daemon answers";
    delete s;
    return false;
  }
  if (!LoadPipeWire(s->api, error) || !Connect(*s, true, error)) {
    delete s;
    return false;
  }
  if (s->graphRate.load() > 0) s->rate = s->graphRate.load();
  s->latencyFrames = std::max(16, latency * s->rate / 48000);
  if (!StartStream(*s)) {
    error = "cannot create a PipeWire stream";
    Disconnect(*s);
    delete s;
    return false;
  }
  device->mixRate = s->rate;
  device->state = s;
  return true;
}

void PipeWireStart(OutputDevice* device, Mixer* mixer) {
  auto* s = static_cast<PipeWireState*>(device->state);
  s->mixer.store(mixer, std::memory_order_release);
  s->watcher = std::thread(Watch, std::ref(*s));
}

void PipeWireClose(OutputDevice* device) {
  auto* s = static_cast<PipeWireState*>(device->state);
  if (!s) return;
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

const OutputBackend kPipeWireOutput = {"pipewire", PipeWireOpen, PipeWireStart, PipeWireClose, nullptr, DaemonAnswers, true};

}  // namespace rvz
