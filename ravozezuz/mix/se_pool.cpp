#include "mix/se_pool.h"

#include <algorithm>

namespace rvz {

bool CheckSeVoiceCount(int32_t voiceCount, std::string& error) {
  if (voiceCount >= 1 && voiceCount <= kMaxSeVoices) return true;
  error = "voice count " + std::to_string(voiceCount) + " out of range (1 to " +
          std::to_string(kMaxSeVoices) + ")";
  return false;
}

int32_t StartSeVoice(SePool& pool, std::shared_ptr<const SeSample> sample, float volume, int64_t heardFrame,
                     SeSound& released) {
  const int32_t handle = pool.nextHandle++;
  // A free voice (nothing of it heard any more, which a rewind could bring
  // back), else the one that started longest ago.
  const auto voices = pool.voices.begin();
  const auto end = std::find_if(voices, pool.voices.end(), [](const SeVoice& v) { return v.retired; });
  auto voice = std::find_if(voices, end, [heardFrame](const SeVoice& v) { return !SeVoiceHeld(v, heardFrame); });
  if (voice == end) {
    voice = std::min_element(voices, end,
                             [](const SeVoice& a, const SeVoice& b) { return a.startSerial < b.startSerial; });
  }
  // What the voice played fades out as its tail instead of stopping dead.
  released = std::move(voice->tail);
  voice->tail = std::move(voice->sound);
  voice->tail.stopping = true;
  const SeSample* raw = sample.get();
  voice->sound = SeSound{raw, std::move(sample), 0, volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f,
                         true, false, GainRamp{}, pool.nextSerial};
  voice->handle = voice->sound.handle = handle;
  voice->startSerial = pool.nextSerial++;
  return handle;
}

bool StopSeVoice(SePool& pool, int32_t handle, int64_t heardFrame) {
  for (SeVoice& v : pool.voices) {
    // Mixed to its end but not heard there yet, a rewind mixes it again:
    // stopping, from there it fades.
    if (!v.retired && v.handle == handle && SeSoundHeld(v.sound, heardFrame)) {
      v.sound.stopping = true;
      return true;
    }
  }
  return false;
}

void StopAllSeVoices(SePool& pool) {
  for (SeVoice& v : pool.voices) v.sound.stopping = true;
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
                      [](const SeVoice& v) { return v.sound.active || v.tail.active; });
}

void PublishSilence(SePool& pool) {
  pool.silentFrom.store(SeVoicesSilent(pool) ? pool.soundsUntil : -1, std::memory_order_release);
}

bool SeVoicesHeardSilent(const SePool& pool, const OutputClock& clock, int rate) {
  const int64_t from = pool.silentFrom.load(std::memory_order_acquire);
  return from >= 0 && HeardFrameNow(clock, rate) >= from;
}

}  // namespace rvz
