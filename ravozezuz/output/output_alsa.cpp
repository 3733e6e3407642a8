// ALSA's "default" PCM through libasound, for machines with no sound
// server. A thread of ours writes the mix in periods of about 5 ms into a
// buffer of about 20 ms, blocking in snd_pcm_writei. When the device goes
// away the mix goes on silently at real-time pace and the PCM is opened
// again every quarter second.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mix/mixer.h"
#include "output/output.h"
#include "output/paced_render.h"
#include "output/system_library.h"

namespace rvz {

namespace {

#define ALSA_FUNCTIONS(X)            \
  X(snd_lib_error_set_handler)       \
  X(snd_strerror)                    \
  X(snd_pcm_open)                    \
  X(snd_pcm_close)                   \
  X(snd_pcm_set_params)              \
  X(snd_pcm_get_params)              \
  X(snd_pcm_writei)                  \
  X(snd_pcm_recover)                 \
  X(snd_pcm_delay)                   \
  X(snd_config_update_free_global)

struct AlsaApi {
  void* module = nullptr;
  ALSA_FUNCTIONS(SYSTEM_LIBRARY_FIELD)
};

// libasound prints its complaints (no card, a bad configuration) on
// standard error unless told where else to put them: nowhere, here. The
// reason still reaches the caller through the return codes.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

bool LoadAlsa(AlsaApi& api, std::string& error) {
  api.module = OpenSystemLibrary("libasound.so.2", error);
  if (api.module && true ALSA_FUNCTIONS(SYSTEM_LIBRARY_BIND)) {
    api.snd_lib_error_set_handler(Quiet);
    return true;
  }
  if (api.module) dlclose(api.module);
  api.module = nullptr;
  return false;
}

void UnloadAlsa(AlsaApi& api) {
  // The configuration libasound keeps would be lost with the module.
  api.snd_config_update_free_global();
  // Another user of libasound in the process must not call into us later.
  api.snd_lib_error_set_handler(nullptr);
  dlclose(api.module);
}

constexpr int kRate = 48000;
constexpr unsigned kBufferUs = 20000;
constexpr auto kRetryEvery = std::chrono::milliseconds(250);

struct AlsaState {
  AlsaApi api;
  Mixer* mixer = nullptr;
  snd_pcm_t* pcm = nullptr;  // the writer's, once started
  snd_pcm_uframes_t period = 0;
  std::atomic<bool> quit{false};
  std::mutex mutex;
  std::condition_variable wake;  // quit, for the waits between retries
  std::thread writer;
  PacedRender fallback;  // runs while there is no device
};

bool OpenPcm(AlsaState& s, std::string& error) {
  int err = s.api.snd_pcm_open(&s.pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err == 0) {
    err = s.api.snd_pcm_set_params(s.pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1,
                                   kBufferUs);
  }
  snd_pcm_uframes_t buffer = 0;
  if (err == 0) err = s.api.snd_pcm_get_params(s.pcm, &buffer, &s.period);
  if (err == 0 && s.period == 0) s.period = kRate / 200;
  if (err < 0) {
    error = std::string("cannot open the \"default\" PCM (") + s.api.snd_strerror(err) + ")";
    if (s.pcm) s.api.snd_pcm_close(s.pcm);
    s.pcm = nullptr;
  }
  return err == 0;
}

// Writes one block, recovering from an underrun or a suspend; false when
// the device is gone.
bool WriteBlock(AlsaState& s, const float* block, snd_pcm_uframes_t frames) {
  while (frames > 0 && !s.quit.load(std::memory_order_relaxed)) {
    snd_pcm_sframes_t n = s.api.snd_pcm_writei(s.pcm, block, frames);
    if (n < 0) n = s.api.snd_pcm_recover(s.pcm, static_cast<int>(n), 1);
    if (n < 0) return false;
    block += 2 * n;
    frames -= static_cast<snd_pcm_uframes_t>(n);
  }
  snd_pcm_sframes_t delay = 0;
  if (s.api.snd_pcm_delay(s.pcm, &delay) == 0) SetOutputDelay(s.mixer->clock, delay);
  return true;
}

// The writer: the mix into the device while it is there, the mix at
// real-time pace while it is not.
void Write(AlsaState& s) {
  std::vector<float> block;
  while (!s.quit.load()) {
    if (s.pcm) {
      block.resize(s.period * 2);
      for (;;) {
        RenderMix(*s.mixer, block.data(), static_cast<int>(s.period));
        if (!WriteBlock(s, block.data(), s.period) || s.quit.load()) break;
      }
      s.api.snd_pcm_close(s.pcm);
      s.pcm = nullptr;
      SetOutputDelay(s.mixer->clock, 0);
      if (s.quit.load()) break;
      StartPacedRender(s.fallback, *s.mixer, kRate / 100, 1.0, {});
    }
    {
      std::unique_lock lock(s.mutex);
      if (s.wake.wait_for(lock, kRetryEvery, [&s] { return s.quit.load(); })) break;
    }
    std::string ignored;
    if (OpenPcm(s, ignored)) StopPacedRender(s.fallback);
  }
  StopPacedRender(s.fallback);
}

bool AlsaOpen(OutputDevice* device, const std::string&, std::string& error) {
  auto* s = new AlsaState;
  if (!LoadAlsa(s->api, error)) {
    delete s;
    return false;
  }
  if (!OpenPcm(*s, error)) {
    UnloadAlsa(s->api);
    delete s;
    return false;
  }
  device->mixRate = kRate;
  device->state = s;
  return true;
}

void AlsaStart(OutputDevice* device, Mixer* mixer) {
  auto* s = static_cast<AlsaState*>(device->state);
  s->mixer = mixer;
  s->writer = std::thread(Write, std::ref(*s));
}

void AlsaClose(OutputDevice* device) {
  auto* s = static_cast<AlsaState*>(device->state);
  if (!s) return;
  {
    std::lock_guard lock(s->mutex);
    s->quit.store(true);
  }
  s->wake.notify_all();
  if (s->writer.joinable()) s->writer.join();
  if (s->pcm) s->api.snd_pcm_close(s->pcm);  // opened but never started
  UnloadAlsa(s->api);
  delete s;
  device->state = nullptr;
}

}  // namespace

const OutputBackend kAlsaOutput = {"alsa", AlsaOpen, AlsaStart, AlsaClose, nullptr, nullptr, true};

}  // namespace rvz
