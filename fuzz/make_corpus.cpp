// Writes the fuzzing seed corpus with the fixture writer: short files of
// every shape the library meets (loop tags, chains changing rate and
// channels, 1 to 8 channels, extreme rates declared, cut and lying files),
// and a few inputs for the key and path target.
// Usage: make_fuzz_corpus DIR   (writes DIR/file and DIR/input)
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ogg_fixture.h"
#include "ogg_pages.h"

namespace {

using fixture::OggLink;

// The frame count is truncated to whole frames: 0.05 s at 8000 Hz gives 400. Loop tags count in
// these frames, so a 0.5 s tone at 44100 Hz has 22050 to place them in.
OggLink Tone(int rate, int channels, double seconds, std::vector<std::string> tags = {}) {
  const auto frames = static_cast<int64_t>(seconds * rate);
  return {rate, channels, fixture::MakeTones(rate, channels, frames, {440.0, 660.0, 880.0}, {0.5f}),
          std::move(tags)};
}

// The fixture writer only writes to a path, so the bytes go through a scratch file, removed again
// before returning. Several links become one chained stream. A failed encode ends the whole
// program.
std::string Encode(const std::string& dir, const std::vector<OggLink>& links) {
  const std::string path = dir + "/.encoding.ogg";
  std::string error;
  if (!fixture::WriteOggVorbis(path, links, &error, 0.1f)) {
    std::fprintf(stderr, "make_fuzz_corpus: %s\n", error.c_str());
    std::exit(1);
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return bytes;
}

void Write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

void Files(const std::string& dir) {
  for (int channels = 1; channels <= 8; ++channels) {
    Write(dir, "channels" + std::to_string(channels), Encode(dir, {Tone(44100, channels, 0.2)}));
  }
  for (int rate : {8000, 22050, 48000, 96000, 192000}) {
    Write(dir, "rate" + std::to_string(rate), Encode(dir, {Tone(rate, 2, 0.2)}));
  }
  Write(dir, "loop_length", Encode(dir, {Tone(44100, 2, 0.5, {"LOOPSTART=4410", "LOOPLENGTH=8820"})}));
  Write(dir, "loop_end", Encode(dir, {Tone(44100, 1, 0.5, {"LOOPSTART=100", "LOOPEND=20000"})}));
  // Start plus length, 100 + INT64_MAX, does not fit in a signed 64-bit integer.
  Write(dir, "loop_overflow",
        Encode(dir, {Tone(22050, 2, 0.3, {"LOOPSTART=100", "LOOPLENGTH=9223372036854775807"})}));
  Write(dir, "chain", Encode(dir, {Tone(44100, 2, 0.3), Tone(22050, 1, 0.2), Tone(48000, 6, 0.2)}));
  Write(dir, "chain_short_first", Encode(dir, {Tone(8000, 1, 0.05), Tone(44100, 2, 0.3)}));

  const std::string plain = Encode(dir, {Tone(44100, 2, 0.6)});
  Write(dir, "cut_half", plain.substr(0, plain.size() / 2));
  Write(dir, "cut_headers", plain.substr(0, plain.size() / 8));
  // 1000 and 384000 are the limits the library accepts, 999 and 384001 lie just outside, and
  // 0x80000000 is negative when read as signed 32-bit. Each pass edits a fresh copy of the plain
  // file, so changes never add up.
  for (const uint32_t rate : {1000u, 999u, 384000u, 384001u, 0x80000000u, 3u}) {
    std::string b = plain;
    fixture::SetDeclaredRate(b, rate);
    Write(dir, "declared_rate" + std::to_string(rate), b);
  }
  // Only the last page's granule grows, so the file claims audio it does not hold: 100000 more
  // samples is about 2.3 s at 44100 Hz.
  for (const int64_t extra : {int64_t{100000}, int64_t{1} << 62}) {
    std::string b = plain;
    const fixture::OggPageSpan last = fixture::FindOggPages(b).back();
    fixture::SetPageGranule(b, last, fixture::PageGranule(b, last) + extra);
    Write(dir, "claims_more" + std::to_string(extra), b);
  }
}

void Inputs(const std::string& dir) {
  using namespace std::string_literals;
  // The s suffix keeps the leading NUL, which would otherwise end the string at once. The key
  // target takes the first byte as its timeout pattern: 0x00 never expires an escape before the
  // end, 0xff after every byte.
  Write(dir, "keys", "\x00q+-\x1b[A\x1b[B\x1bOC\x1b[[A\x1b[15~\x1b"s);
  // The literal is split before the a, which the hex escape would otherwise take in as a digit.
  Write(dir, "expiring", "\xff\x1b\x1b[\x1b" "a\x1b[1;5D"s);
  Write(dir, "utf8_path", "/tmp/\xe6\x9b\xb2/\xc3\xa9t\xc3\xa9.ogg"s);
  // Bytes that never occur in UTF-8, then an encoded surrogate (U+D800), then U+110000, one past
  // the last code point.
  Write(dir, "invalid_path", "/m\xff\xfe/\xed\xa0\x80/\xf4\x90\x80\x80"s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  // The root comes first because mkdir makes one level at a time. Its result is ignored, so
  // existing folders are simply reused.
  for (const std::string& d : {root, root + "/file", root + "/input"}) ::mkdir(d.c_str(), 0755);
  Files(root + "/file");
  Inputs(root + "/input");
  return 0;
}
