// What a device would have played, written to a WAV file: 32-bit float
// stereo at the mix rate. Real-time pace unless RAVOZEZUZ_WAV_SPEED says
// otherwise (a multiple of real time; 0 renders as fast as it can), with
// the same samples.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output/output.h"
#include "output/paced_render.h"

namespace rvz {

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 100;  // 10 ms
constexpr uint32_t kHeaderBytes = 58;      // RIFF, fmt (18), fact, data

struct WavState {
  std::FILE* file = nullptr;
  uint64_t frames = 0;  // written, on the render thread until it stops
  double speed = 1.0;
  PacedRender render;
};

void Put16(unsigned char*& at, uint32_t v) {
  for (int i = 0; i < 2; ++i) *at++ = static_cast<unsigned char>(v >> (8 * i));
}
void Put32(unsigned char*& at, uint32_t v) {
  for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(v >> (8 * i));
}
void PutTag(unsigned char*& at, const char* tag) {
  std::memcpy(at, tag, 4);
  at += 4;
}

// The header for `frames` frames; sizes saturate past what RIFF can hold.
bool WriteHeader(std::FILE* f, uint64_t frames) {
  const uint64_t bytes = frames * 8;
  const uint32_t data = bytes > UINT32_MAX - kHeaderBytes ? UINT32_MAX - kHeaderBytes : static_cast<uint32_t>(bytes);
  unsigned char header[kHeaderBytes];
  unsigned char* at = header;
  PutTag(at, "RIFF");
  Put32(at, kHeaderBytes - 8 + data);
  PutTag(at, "WAVE");
  PutTag(at, "fmt ");
  Put32(at, 18);
  Put16(at, 3);  // IEEE float
  Put16(at, 2);
  Put32(at, kRate);
  Put32(at, kRate * 8);
  Put16(at, 8);
  Put16(at, 32);
  Put16(at, 0);
  PutTag(at, "fact");
  Put32(at, 4);
  Put32(at, static_cast<uint32_t>(frames > UINT32_MAX ? UINT32_MAX : frames));
  PutTag(at, "data");
  Put32(at, data);
  return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, f) == sizeof header;
}

double SpeedFromEnvironment() {
  const char* text = std::getenv("RAVOZEZUZ_WAV_SPEED");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  const double speed = std::strtod(text, &end);
  return *end == '\0' && speed >= 0 ? speed : 1.0;
}

bool WavOpen(OutputDevice* device, const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no file named (use wav:PATH)";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || !WriteHeader(f, 0)) {
    error = "cannot write \"" + path + "\": " + std::strerror(errno);
    if (f) std::fclose(f);
    return false;
  }
  auto* s = new WavState;
  s->file = f;
  s->speed = SpeedFromEnvironment();
  device->mixRate = kRate;
  device->state = s;
  return true;
}

void WavStart(OutputDevice* device, Mixer* mixer) {
  auto* s = static_cast<WavState*>(device->state);
  // Faster than real time, each block waits for the decoders, so that what
  // is written is what real time plays. In real time (or slower) the file
  // is what a device hears, a decoder that falls behind it included.
  const bool faster = s->speed == 0 || s->speed > 1;
  StartPacedRender(
      s->render, *mixer, kBlockFrames, s->speed,
      [s](const float* block, int frames) {
        // The samples as they are in memory: little-endian on every target.
        s->frames += std::fwrite(block, 8, static_cast<size_t>(frames), s->file);
      },
      faster);
}

void WavClose(OutputDevice* device) {
  auto* s = static_cast<WavState*>(device->state);
  if (!s) return;
  StopPacedRender(s->render);
  WriteHeader(s->file, s->frames);
  std::fclose(s->file);
  delete s;
  device->state = nullptr;
}

}  // namespace

const OutputBackend kWavOutput = {"wav", WavOpen, WavStart, WavClose, nullptr, nullptr, false};

}  // namespace rvz
