// A floor to measure the player against: the least a program can do to play
// an Ogg Vorbis file through a PulseAudio-protocol server. ov_read into
// pa_simple_write with the server's default buffering, drain, exit; no
// threads, no mixing, no resampling of its own.
//
//   bench_floor_pulse FILE.ogg
#include <pulse/error.h>
#include <pulse/simple.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <string>

#include "ravozezuz/outside_text.h"

namespace {

void Fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "bench_floor_pulse: %s: %s\n", what, EscapeOutsideText(why).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_floor_pulse FILE.ogg\n");
    return 2;
  }
  OggVorbis_File vf;
  if (ov_fopen(argv[1], &vf) != 0) {
    Fail("not an Ogg Vorbis file", argv[1]);
    return 1;
  }
  const vorbis_info* info = ov_info(&vf, -1);
  pa_sample_spec format{};
  format.format = PA_SAMPLE_S16LE;
  format.rate = static_cast<uint32_t>(info->rate);
  format.channels = static_cast<uint8_t>(info->channels);
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "bench_floor_pulse", PA_STREAM_PLAYBACK, nullptr,
                                 "music", &format, nullptr, nullptr, &error);
  if (!out) {
    Fail("pa_simple_new", pa_strerror(error));
    ov_clear(&vf);
    return 1;
  }
  char buffer[8192];
  int link = 0;
  int status = 0;
  for (;;) {
    const long bytes = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link);
    if (bytes == OV_HOLE) continue;
    if (bytes <= 0) break;
    if (pa_simple_write(out, buffer, static_cast<size_t>(bytes), &error) < 0) {
      Fail("pa_simple_write", pa_strerror(error));
      status = 1;
      break;
    }
  }
  if (status == 0 && pa_simple_drain(out, &error) < 0) {
    Fail("pa_simple_drain", pa_strerror(error));
    status = 1;
  }
  pa_simple_free(out);
  ov_clear(&vf);
  return status;
}
