#include "mix/se_pool.h"

#include <algorithm>

#include "mix/bgm_voice.h"

namespace rvz {

bool CheckSeVoiceCount(int32_t voiceCount, std::string& error) {
  if (voiceCount >= 1 && voiceCount <= kMaxSeVoices) return true;
  error = "voice count " + std::to_string(voiceCount) + " out of range (1 to " +
          std::to_string(kMaxSeVoices) + ")";
  return false;
}

float PitchSetting(float pitch) {
  if (pitch != pitch) return 1.0f;  // NaN
  return std::clamp(pitch, kMinSePitch, kMaxSePitch);
}

namespace {

// Which busy voice a new sound takes first: one whose sound is going away
// anyway, then the lowest priority, then the one that started first.
struct TakeOrder {
  bool sounding = false;
  int32_t priority = 0;
  uint64_t startSerial = 0;
  auto operator<=>(const TakeOrder&) const = default;
};

TakeOrder OrderOf(const SeVoice& v, int64_t heardFrame) {
  const bool sounding = SeSoundHeld(v.sound, heardFrame) && !v.sound.stopping;
  return {sounding, sounding ? v.sound.priority : 0, v.startSerial};
}

}  // namespace

int32_t StartSeVoice(SePool& pool, std::shared_ptr<const SeSample> sample, const SePlayOptions& options,
                     int64_t heardFrame, SeSound& released) {
  // A free voice (nothing of it heard any more, which a rewind could bring
  // back), else the first to take.
  const auto voices = pool.voices.begin();
  const auto end = std::find_if(voices, pool.voices.end(), [](const SeVoice& v) { return v.retired; });
  if (voices == end) return -1;
  auto voice = std::find_if(voices, end, [heardFrame](const SeVoice& v) { return !SeVoiceHeld(v, heardFrame); });
  if (voice == end) {
    voice = std::min_element(voices, end, [heardFrame](const SeVoice& a, const SeVoice& b) {
      return OrderOf(a, heardFrame) < OrderOf(b, heardFrame);
    });
    const TakeOrder taken = OrderOf(*voice, heardFrame);
    if (taken.sounding && taken.priority > options.priority) return -1;
  }
  const int32_t handle = pool.nextHandle++;
  // What the voice played fades out as its tail instead of stopping dead.
  released = std::move(voice->tail);
  voice->tail = std::move(voice->sound);
  voice->tail.stopping = true;
  voice->tail.stopFrames = 0;
  SeSound& s = voice->sound;
  s = SeSound{};
  s.sample = sample.get();
  s.keep = std::move(sample);
  s.volume = VolumeSetting(options.volume);
  s.pan = PanSetting(options.pan);
  s.pitch = PitchSetting(options.pitch);
  s.priority = options.priority;
  s.startFrame = options.startFrame;
  s.mix.active = true;
  s.serial = pool.nextSerial;
  s.handle = voice->handle = handle;
  voice->startSerial = pool.nextSerial++;
  return handle;
}

SeSound* FindSeSound(SePool& pool, int32_t handle, int64_t heardFrame) {
  for (SeVoice& v : pool.voices) {
    if (!v.retired && v.handle == handle && SeSoundHeld(v.sound, heardFrame)) return &v.sound;
  }
  return nullptr;
}

bool StopSeVoice(SePool& pool, int32_t handle, int64_t heardFrame, int64_t fadeFrames) {
  // Mixed to its end but not heard there yet, a rewind mixes it again:
  // stopping, from there it fades.
  SeSound* s = FindSeSound(pool, handle, heardFrame);
  if (s) StopSeSound(*s, fadeFrames);
  return s != nullptr;
}

void StopSeSound(SeSound& s, int64_t fadeFrames) {
  s.stopFrames = s.stopping ? std::min(s.stopFrames, fadeFrames) : fadeFrames;
  s.stopping = true;
}

void StopAllSeVoices(SePool& pool) {
  for (SeVoice& v : pool.voices) {
    v.sound.stopping = true;
    v.sound.stopFrames = 0;
  }
}

int32_t ActiveSeVoiceCount(const SePool& pool, int64_t heardFrame) {
  return static_cast<int32_t>(std::count_if(pool.voices.begin(), pool.voices.end(), [heardFrame](const SeVoice& v) {
    return !v.retired && SeSoundHeld(v.sound, heardFrame);
  }));
}

bool SeVoiceHeld(const SeVoice& v, int64_t heardFrame) {
  return SeSoundHeld(v.sound, heardFrame) || SeSoundHeld(v.tail, heardFrame);
}

bool SeVoicesSilent(const SePool& pool) {
  return std::none_of(pool.voices.begin(), pool.voices.end(),
                      [](const SeVoice& v) { return v.sound.mix.active || v.tail.mix.active; });
}

void PublishSilence(SePool& pool) {
  // With soundsUntil at 4800 and all voices silent, listeners at frame 4799 still get false, at
  // 4800 true.
  pool.silentFrom.store(SeVoicesSilent(pool) ? pool.soundsUntil : -1, std::memory_order_release);
}

bool SeVoicesHeardSilent(const SePool& pool, const OutputClock& clock, int rate) {
  const int64_t from = pool.silentFrom.load(std::memory_order_acquire);
  return from >= 0 && HeardFrameNow(clock, rate) >= from;
}

}  // namespace rvz
