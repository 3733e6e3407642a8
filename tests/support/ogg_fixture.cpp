/*
 * Synthesizes sine tones and encodes them into Ogg Vorbis files. WriteToneFile builds one link
 * from MakeTones and passes it to WriteOggVorbis, which opens the file and runs WriteLink once per
 * link. WriteLink sets up a new encoder and stream each time, so chained links may differ in rate
 * and channel count. Within a link the three headers go first, then the audio in chunks, then the
 * end of stream, and WritePages moves finished pages to the file along the way.
 */
#include "ogg_fixture.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace fixture {

// Both lists need at least one entry, because a channel past the end of a list takes its last
// value: {440} puts 440 Hz on every channel.
std::vector<float> MakeTones(int sampleRate, int channels, int64_t frames,
                             const std::vector<double>& freqHz,
                             const std::vector<float>& amplitude) {
  std::vector<float> out(static_cast<size_t>(frames * channels));
  for (int c = 0; c < channels; ++c) {
    const double f = c < static_cast<int>(freqHz.size()) ? freqHz[c] : freqHz.back();
    const float a = c < static_cast<int>(amplitude.size()) ? amplitude[c] : amplitude.back();
    // Phase advance per frame: 441 Hz at 44100 gives 2*pi/100, a period of 100 frames.
    const double step = 2.0 * std::numbers::pi * f / sampleRate;
    for (int64_t i = 0; i < frames; ++i) {
      out[static_cast<size_t>(i * channels + c)] = a * static_cast<float>(std::sin(step * i));
    }
  }
  return out;
}

namespace {

// Pageout gives a page only once enough data has gathered, while flush forces out whatever is
// pending, however short.
void WritePages(ogg_stream_state& os, FILE* f, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
    fwrite(page.header, 1, static_cast<size_t>(page.header_len), f);
    fwrite(page.body, 1, static_cast<size_t>(page.body_len), f);
  }
}

bool WriteLink(FILE* f, const OggLink& link, int serial, float quality, std::string* error) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, link.channels, link.sampleRate, quality) != 0) {
    if (error) *error = "vorbis_encode_init_vbr refused the rate/channels";
    vorbis_info_clear(&vi);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "test fixture");
  for (const std::string& c : link.comments) vorbis_comment_add(&vc, c.c_str());

  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);

  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&vd, &vc, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &headerComment);
  ogg_stream_packetin(&os, &headerCode);
  WritePages(os, f, true);  // audio starts on a fresh page

  const int64_t frames = static_cast<int64_t>(link.interleaved.size()) / link.channels;
  const int64_t chunk = 1024;
  // The pass that finds no samples left ends the stream. 2500 frames give n = 1024, 1024, 452 and
  // then -572; an empty link ends on its first pass.
  for (int64_t done = 0;; done += chunk) {
    const int64_t n = std::min(chunk, frames - done);
    if (n > 0) {
      // The encoder wants one array per channel, so the interleaved samples are split up here.
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < link.channels; ++c)
          buffer[c][i] = link.interleaved[static_cast<size_t>((done + i) * link.channels + c)];
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
    } else {
      vorbis_analysis_wrote(&vd, 0);  // end of stream
    }
    // Also runs after the end-of-stream mark, since the encoder then gives up its last blocks;
    // leaving the outer loop sooner would lose the tail.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        WritePages(os, f, false);
      }
    }
    if (n <= 0) break;
  }
  WritePages(os, f, true);

  // The reverse of the setup order: the block and the analysis state refer to vi, so vi is cleared
  // last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return true;
}

}  // namespace

bool WriteOggVorbis(const std::string& path, const std::vector<OggLink>& links,
                    std::string* error, float quality) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  // Links in a chained file need serial numbers of their own, so each takes the next one.
  int serial = 0x5eed;
  for (const OggLink& link : links) {
    if (!WriteLink(f, link, serial++, quality, error)) {
      ok = false;
      break;
    }
  }
  if (fclose(f) != 0) ok = false;
  return ok;
}

bool WriteToneFile(const std::string& path, int sampleRate, int channels, double seconds,
                   const std::vector<double>& freqHz, const std::vector<float>& amplitude,
                   const std::vector<std::string>& comments) {
  OggLink link;
  link.sampleRate = sampleRate;
  link.channels = channels;
  // Rounded, not cut, so a product just below a whole number of frames does not lose one.
  link.interleaved = MakeTones(sampleRate, channels,
                               static_cast<int64_t>(std::llround(seconds * sampleRate)), freqHz,
                               amplitude);
  link.comments = comments;
  return WriteOggVorbis(path, {link});
}

}  // namespace fixture
