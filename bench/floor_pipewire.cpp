// A floor to measure the player against under PipeWire: the least a program
// can do to play an Ogg Vorbis file as a native PipeWire client. One
// pw_stream whose process callback (on PipeWire's realtime thread) fills
// each buffer it is asked for with ov_read's s16 frames; at the end of the
// file it drains the stream and exits. The stream takes the file's rate and
// PipeWire converts it to the graph's.
//
//   bench_floor_pipewire FILE.ogg
//
// Reaches the server of PIPEWIRE_RUNTIME_DIR (or XDG_RUNTIME_DIR).
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ravozezuz/outside_text.h"

namespace {

struct Floor {
  OggVorbis_File vf;
  int channels = 2;
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  bool ended = false;
  bool failed = false;
};

void Fill(Floor* f, char* out, uint32_t bytes, uint32_t* filled) {
  *filled = 0;
  int link = 0;
  while (*filled < bytes && !f->ended) {
    const long n =
        ov_read(&f->vf, out + *filled, static_cast<int>(bytes - *filled), 0, 2, 1, &link);
    if (n == OV_HOLE) continue;
    if (n <= 0) {
      f->ended = true;
      break;
    }
    *filled += static_cast<uint32_t>(n);
  }
}

void OnProcess(void* data) {
  Floor* f = static_cast<Floor*>(data);
  if (f->ended) return;  // draining: nothing more to give
  pw_buffer* b = pw_stream_dequeue_buffer(f->stream);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (!d.data) return;
  const uint32_t stride = static_cast<uint32_t>(sizeof(int16_t) * f->channels);
  uint32_t frames = d.maxsize / stride;
  if (b->requested) frames = SPA_MIN(static_cast<uint32_t>(b->requested), frames);
  uint32_t filled = 0;
  Fill(f, static_cast<char*>(d.data), frames * stride, &filled);
  d.chunk->offset = 0;
  d.chunk->stride = static_cast<int32_t>(stride);
  d.chunk->size = filled - filled % stride;
  pw_stream_queue_buffer(f->stream, b);
  if (f->ended) pw_stream_flush(f->stream, true);
}

void OnDrained(void* data) { pw_main_loop_quit(static_cast<Floor*>(data)->loop); }

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  Floor* f = static_cast<Floor*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "bench_floor_pipewire: stream %s: %s\n",
                 pw_stream_state_as_string(state),
                 EscapeOutsideText(error ? error : "").c_str());
    f->failed = true;
    pw_main_loop_quit(f->loop);
  }
}

pw_stream_events Events() {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStateChanged;
  e.process = OnProcess;
  e.drained = OnDrained;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_floor_pipewire FILE.ogg\n");
    return 2;
  }
  Floor f;
  if (ov_fopen(argv[1], &f.vf) != 0) {
    std::fprintf(stderr, "bench_floor_pipewire: not an Ogg Vorbis file: %s\n",
                 EscapeOutsideText(argv[1]).c_str());
    return 1;
  }
  const vorbis_info* info = ov_info(&f.vf, -1);
  f.channels = info->channels;
  if (f.channels < 1 || f.channels > 2) {
    std::fprintf(stderr, "bench_floor_pipewire: mono or stereo files only\n");
    ov_clear(&f.vf);
    return 1;
  }

  pw_init(&argc, &argv);
  f.loop = pw_main_loop_new(nullptr);
  static const pw_stream_events events = Events();
  f.stream = pw_stream_new_simple(
      pw_main_loop_get_loop(f.loop), "bench_floor_pipewire",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                        PW_KEY_MEDIA_ROLE, "Music", nullptr),
      &events, &f);

  spa_audio_info_raw raw{};
  raw.format = SPA_AUDIO_FORMAT_S16;
  raw.rate = static_cast<uint32_t>(info->rate);
  raw.channels = static_cast<uint32_t>(f.channels);
  if (f.channels == 2) {
    raw.position[0] = SPA_AUDIO_CHANNEL_FL;
    raw.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else {
    raw.position[0] = SPA_AUDIO_CHANNEL_MONO;
  }
  uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
  const int connected = pw_stream_connect(
      f.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_RT_PROCESS),
      params, 1);
  if (connected < 0) {
    std::fprintf(stderr, "bench_floor_pipewire: cannot connect a stream (%d)\n", connected);
    f.failed = true;
  } else {
    pw_main_loop_run(f.loop);
  }
  pw_stream_destroy(f.stream);
  pw_main_loop_destroy(f.loop);
  pw_deinit();
  ov_clear(&f.vf);
  return f.failed ? 1 : 0;
}
