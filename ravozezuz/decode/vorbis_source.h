// One opened Ogg Vorbis file: its links, loop tags, and reads of stereo
// frames at the file's own rate.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/byte_source.h"
#include "decode/downmix.h"
#include "decode/loop_tags.h"

namespace rvz {

// Sample rates a file may declare. Outside them libvorbis and the
// resampler stop being sane (a few hertz asks for gigabytes of output per
// chunk), and nothing real is encoded there.
constexpr long kMinSampleRate = 1000;
constexpr long kMaxSampleRate = 384000;

struct LinkInfo {
  int rate = 0;
  int channels = 0;
  int64_t startFrame = 0;  // first frame of the link in the whole file
  int64_t frames = 0;
  double startMs = 0;      // sum of earlier links' durations, each at its rate
  // libvorbisfile's exact seek can reach the link's start without harm: its
  // first page is the link's own and has a granule position.
  bool startIsSafe = false;
};

struct VorbisSource {
  ByteOrigin origin;  // where its bytes come from (opened again after damage)
  OggVorbis_File vf{};
  bool open = false;
  std::vector<LinkInfo> links;
  // Where decoding ends. Worked out from the last pages when the file is
  // opened; decoding that ends at or after endCountedFrom and before it meets
  // what was not counted there (the file cut or damaged since).
  int64_t totalFrames = 0;
  double totalMs = 0;
  int64_t endCountedFrom = 0;
  int32_t bitrate = 0;
  LoopRegion loop;
  // Set once the decoder reported a broken link: libvorbisfile may then hang
  // in a seek on this handle, so seeking reopens the file first (a block of
  // memory at its start, a caller's stream sought there).
  bool damaged = false;
  int currentLink = -1;
  DownmixMatrix downmix;
  int64_t nextFrame = 0;  // frame the next read returns
};

// Decoded Vorbis may overshoot full scale a little; far beyond it is damage.
constexpr float kMaxDecodedLevel = 8.0f;

// Opens `path`; on failure returns false with the reason (without the path)
// in `error`. Only regular files are opened, so a FIFO or device never blocks.
bool OpenVorbisSource(const std::string& path, VorbisSource& src, std::string& error);
// The same from any origin: memory and a caller's stream are read as a file
// is, from byte 0 (a failing read is a file's read error).
bool OpenVorbisSource(const ByteOrigin& origin, VorbisSource& src, std::string& error);
void CloseVorbisSource(VorbisSource& src);

// Reads up to maxFrames interleaved stereo frames at the current link's
// rate, never across a link boundary nor past `stopFrame`. Returns the
// frame count, 0 at the end of what can be played (file end, stopFrame, or
// damage the decoder cannot pass). *link receives the link read from.
// Samples are finite and within [-kMaxDecodedLevel, kMaxDecodedLevel]: a
// packet that decodes to anything else is silence.
int ReadStereo(VorbisSource& src, float* out, int maxFrames, int64_t stopFrame, int* link);

// Sample-exact seek to a frame of the whole file (clamped to [0, total]).
// False when the file cannot be positioned there (it is then damaged).
bool SeekFrame(VorbisSource& src, int64_t frame);

// Index of the link holding `frame` (the last link for the total).
int LinkOfFrame(const VorbisSource& src, int64_t frame);
// Millisecond time <-> frame of the whole file, each link at its own rate.
int64_t FrameOfMs(const VorbisSource& src, double ms);
double MsOfFrame(const VorbisSource& src, int64_t frame);

}  // namespace rvz
