// The game's calls on OpenAL Soft as a game streams with it: one source per
// BGM fed from libvorbisfile through four queued buffers of 4096 frames,
// which the game's own frame refills (Frame); each SE decoded whole into a
// static buffer at load, each voice a source of its own. Output:
// ALSOFT_DRIVERS; the resampler is ALSOFT_CONF's.
#include <AL/al.h>
#include <AL/alc.h>
#include <vorbis/vorbisfile.h>

#include <memory>
#include <string>
#include <vector>

#include "game_harness.h"

namespace gameload {

namespace {

// Plays looping music and one-shot effects through OpenAL, with libvorbisfile as the decoder. All
// state sits in one object behind S(): Open sets up the device, context and effect sources, AddBgm
// and AddSe append to lists whose positions are the indices the caller passes back, and Close
// empties it again. Music depends on regular calls of Frame, which puts played buffers back into
// the queue with new data; effects need no upkeep once AddSe has decoded them. Open has to succeed
// before anything is added or played, as the AL calls work on the current context.
constexpr int kStreamBuffers = 4;
// Four such buffers hold 16384 frames, about 371 ms at 44.1 kHz; that is how late a refill may
// come before the source runs dry.
constexpr int kBufferFrames = 4096;

// Held through unique_ptr, so the open OggVorbis_File keeps its address when the vector of streams
// grows.
struct Stream {
  OggVorbis_File vf{};
  // Set once ov_fopen has succeeded and the file is stereo; the destructor must not clear a file
  // that OpenStereo rejected, as that one is already cleared or was never open.
  bool open = false;
  ALuint source = 0;
  ALuint buffers[kStreamBuffers] = {};
  int rateHz = 44100;
  long playedFrames = 0;  // in the buffers played out and taken back
  // Four bytes a frame, two channels of 16 bits, so 16384 bytes for one buffer.
  std::vector<char> pcm = std::vector<char>(kBufferFrames * 4);
  ~Stream() {
    if (open) ov_clear(&vf);
  }
};

struct State {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<ALuint> seBuffers;
  std::vector<ALuint> seSources;
};

State& S() {
  static State s;
  return s;
}

// Reads up to `bytes` of 16-bit stereo; with `loop`, from the start again at
// the end. Returns the bytes read.
long Read(OggVorbis_File* vf, char* out, long bytes, bool loop) {
  long got = 0;
  int link = 0;
  while (got < bytes) {
    // One call usually returns less than asked for, hence the loop. The arguments 0, 2, 1 ask for
    // little-endian, 16-bit, signed samples.
    const long n = ov_read(vf, out + got, static_cast<int>(bytes - got), 0, 2, 1, &link);
    // A hole is a gap in the data, after which decoding can go on; it is not the end of the
    // stream.
    if (n == OV_HOLE) continue;
    if (n > 0) {
      got += n;
    } else if (loop && got > 0 && ov_pcm_seek(vf, 0) == 0) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

// The stream's pcm block can be used again for the next buffer because alBufferData copies the
// samples.
void Fill(Stream& s, ALuint buffer) {
  const long bytes = Read(&s.vf, s.pcm.data(), static_cast<long>(s.pcm.size()), true);
  alBufferData(buffer, AL_FORMAT_STEREO16, s.pcm.data(), static_cast<ALsizei>(bytes), s.rateHz);
}

bool Failed(std::string* error, const char* what) {
  // alGetError returns the recorded error and clears it, so one check covers the AL calls made
  // since the last one.
  const ALenum e = alGetError();
  if (e == AL_NO_ERROR) return false;
  *error = std::string(what) + ": OpenAL error " + std::to_string(e);
  return true;
}

bool OpenStereo(const std::string& path, OggVorbis_File* vf, std::string* error) {
  if (ov_fopen(path.c_str(), vf) != 0) {
    *error = "libvorbisfile cannot open " + path;
    return false;
  }
  // The callers size their memory by 4 bytes a frame and pass AL_FORMAT_STEREO16, so anything but
  // two channels is turned away here, with the file closed again.
  if (ov_info(vf, -1)->channels != 2) {
    ov_clear(vf);
    *error = "not stereo: " + path;
    return false;
  }
  return true;
}

}  // namespace

const char* LibraryName() { return "OpenAL Soft"; }

bool Open(const Setup& setup, std::string* error) {
  State& s = S();
  s.device = alcOpenDevice(nullptr);
  if (!s.device) {
    *error = "alcOpenDevice failed";
    return false;
  }
  // The list is pairs of key and value, ended by 0; the rate is a request to the device.
  const ALCint attributes[] = {ALC_FREQUENCY, setup.rateHz, 0};
  s.context = alcCreateContext(s.device, attributes);
  if (!s.context || !alcMakeContextCurrent(s.context)) {
    *error = "alcCreateContext failed";
    return false;
  }
  // One source per voice is made up front, so PlaySe creates nothing while the game runs.
  s.seSources.resize(static_cast<size_t>(setup.seVoices));
  if (!s.seSources.empty()) alGenSources(static_cast<ALsizei>(s.seSources.size()), s.seSources.data());
  return !Failed(error, "alGenSources");
}

bool AddBgm(const std::string& path, std::string* error) {
  auto stream = std::make_unique<Stream>();
  Stream& st = *stream;
  if (!OpenStereo(path, &st.vf, error)) return false;
  st.open = true;
  st.rateHz = static_cast<int>(ov_info(&st.vf, -1)->rate);
  alGenSources(1, &st.source);
  alGenBuffers(kStreamBuffers, st.buffers);
  // All four buffers are filled and queued before the start, so playback begins with a full
  // reserve.
  for (const ALuint b : st.buffers) Fill(st, b);
  alSourceQueueBuffers(st.source, kStreamBuffers, st.buffers);
  alSourcePlay(st.source);
  if (Failed(error, "streaming source")) return false;
  S().streams.push_back(std::move(stream));
  return true;
}

bool AddSe(const std::string& path, std::string* error) {
  OggVorbis_File vf;
  if (!OpenStereo(path, &vf, error)) return false;
  const int rate = static_cast<int>(ov_info(&vf, -1)->rate);
  // Room for the whole effect: frames times 4 bytes. Read returns what was really decoded, and
  // just that much goes into the buffer.
  std::vector<char> pcm(static_cast<size_t>(ov_pcm_total(&vf, -1)) * 4);
  const long bytes = Read(&vf, pcm.data(), static_cast<long>(pcm.size()), false);
  ov_clear(&vf);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_STEREO16, pcm.data(), static_cast<ALsizei>(bytes), rate);
  if (Failed(error, "SE buffer")) return false;
  S().seBuffers.push_back(buffer);
  return true;
}

// Takes indices as AddSe and Open laid them out, without a range check. A sound still playing on
// the voice is cut off.
bool PlaySe(int se, int voice, float volume) {
  State& s = S();
  const ALuint source = s.seSources[static_cast<size_t>(voice)];
  alSourceStop(source);  // a buffer cannot change while it plays
  alSourcei(source, AL_BUFFER, static_cast<ALint>(s.seBuffers[static_cast<size_t>(se)]));
  alSourcef(source, AL_GAIN, volume);
  alSourcePlay(source);
  return alGetError() == AL_NO_ERROR;
}

bool SetBgmVolume(int bgm, float volume) {
  alSourcef(S().streams[static_cast<size_t>(bgm)]->source, AL_GAIN, volume);
  return true;
}

bool BgmPlaying(int bgm) {
  ALint state = 0;
  alGetSourcei(S().streams[static_cast<size_t>(bgm)]->source, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

long BgmPositionMs() {
  State& s = S();
  if (s.streams.empty()) return 0;
  const Stream& st = *s.streams[0];
  ALint offset = 0;
  // The offset counts from the start of the oldest buffer still queued, so the frames already
  // taken back must be added. With 8192 taken back and an offset of 1024 at 44100 Hz the result is
  // 9216 * 1000 / 44100 = 208 ms. The sum grows on through each loop of the music and does not
  // return to 0.
  alGetSourcei(st.source, AL_SAMPLE_OFFSET, &offset);
  return (st.playedFrames + offset) * 1000L / st.rateHz;
}

int ActiveSeCount() {
  int playing = 0;
  for (const ALuint source : S().seSources) {
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // A comparison adds 1 or 0; voices that have finished or were never started are not in the
    // playing state.
    playing += state == AL_PLAYING;
  }
  return playing;
}

// Refills come first and the state check second: a source that ran dry has all its buffers played,
// so it must have new ones queued before it is started again.
int Frame() {
  int dry = 0;
  for (const auto& stream : S().streams) {
    Stream& st = *stream;
    ALint processed = 0;
    alGetSourcei(st.source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0; --processed) {
      ALuint buffer = 0;
      alSourceUnqueueBuffers(st.source, 1, &buffer);
      // Counted when the buffer leaves the queue, which is when AL_SAMPLE_OFFSET stops including
      // it; moving just one of the two would make BgmPositionMs jump.
      st.playedFrames += kBufferFrames;
      Fill(st, buffer);
      alSourceQueueBuffers(st.source, 1, &buffer);
    }
    ALint state = 0;
    alGetSourcei(st.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {  // ran dry before the refill: start again
      alSourcePlay(st.source);
      ++dry;
    }
  }
  return dry;
}

void Close() {
  State& s = S();
  // With no device there is nothing to release, so a second call, or one without Open, does
  // nothing.
  if (!s.device) return;
  for (const auto& st : s.streams) {
    alSourceStop(st->source);
    alDeleteSources(1, &st->source);
    alDeleteBuffers(kStreamBuffers, st->buffers);
  }
  // Destroys the Stream objects, whose destructors close the Vorbis files.
  s.streams.clear();
  // Sources go before the buffers, since OpenAL refuses to delete a buffer that is still attached
  // to a source.
  if (!s.seSources.empty()) {
    alDeleteSources(static_cast<ALsizei>(s.seSources.size()), s.seSources.data());
  }
  if (!s.seBuffers.empty()) {
    alDeleteBuffers(static_cast<ALsizei>(s.seBuffers.size()), s.seBuffers.data());
  }
  // The context must not be current when it is destroyed, and it has to be gone before the device
  // is closed.
  alcMakeContextCurrent(nullptr);
  if (s.context) alcDestroyContext(s.context);
  alcCloseDevice(s.device);
  // Clears the handles and lists, so a later Open starts from nothing and indices count from 0
  // again.
  s = State{};
}

}  // namespace gameload
