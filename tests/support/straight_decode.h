// A file as libvorbisfile decodes it from the start, every channel
// interleaved: what the library's output is compared against (Vorbis is
// lossy). Needs libvorbisfile (codec_vorbisfile).
#pragma once

#include <vorbis/vorbisfile.h>

#include <string>
#include <vector>

namespace fixture {

struct Decoded {
  std::vector<float> interleaved;
  int channels = 0;
  int rate = 0;
};

// False when the file does not open.
inline bool DecodeFile(const std::string& path, Decoded* out) {
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return false;
  ov_pcm_seek(&vf, 0);  // libvorbisfile may skip a first link of one page without it
  out->channels = ov_info(&vf, -1)->channels;
  out->rate = static_cast<int>(ov_info(&vf, -1)->rate);
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long n = ov_read_float(&vf, &pcm, 4096, &link);
    if (n == OV_HOLE) continue;
    if (n <= 0) break;
    const int channels = ov_info(&vf, link)->channels;
    for (long i = 0; i < n; ++i) {
      for (int c = 0; c < out->channels; ++c) out->interleaved.push_back(pcm[c < channels ? c : 0][i]);
    }
  }
  ov_clear(&vf);
  return true;
}

}  // namespace fixture
