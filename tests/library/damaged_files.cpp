#include "damaged_files.h"

#include <ogg/ogg.h>

#include <fstream>
#include <iterator>

#include "ogg_fixture.h"
#include "ogg_pages.h"

namespace rvz_test {

namespace {

// One Ogg stream whose first packet is not a Vorbis header.
std::string OggOfAnotherCodec() {
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  unsigned char data[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
  ogg_packet packet{data, sizeof data, 1, 0, 0, 0};
  ogg_stream_packetin(&os, &packet);
  std::string out;
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) {
    out.append(reinterpret_cast<char*>(page.header), static_cast<size_t>(page.header_len));
    out.append(reinterpret_cast<char*>(page.body), static_cast<size_t>(page.body_len));
  }
  ogg_stream_clear(&os);
  return out;
}

// Gives the setup header's first codebook a code length that makes its
// Huffman tree impossible, leaving every other bit in place: the header
// still parses, but libvorbis cannot build the book when decoding starts.
// False when that book's lengths are not stored one fixed field per entry.
bool BreakFirstCodebook(std::string& bytes) {
  const size_t setup = bytes.find(std::string("\x05vorbis", 7));
  if (setup == std::string::npos) return false;
  // After the packet type, "vorbis" and the book count (8 bits): sync (24),
  // dimensions (16), entries (24), ordered (1), sparse (1), then 5 bits per
  // entry holding its length minus one, least significant bit first.
  const size_t flags = 7 * 8 + 8 + 24 + 16 + 24;
  auto bit = [&](size_t i) { return (static_cast<unsigned char>(bytes[setup + i / 8]) >> (i % 8)) & 1; };
  auto set = [&](size_t i, int v) {
    unsigned char& c = reinterpret_cast<unsigned char&>(bytes[setup + i / 8]);
    c = static_cast<unsigned char>(v ? c | (1u << (i % 8)) : c & ~(1u << (i % 8)));
  };
  if (bit(flags) || bit(flags + 1)) return false;
  const size_t first = flags + 2;
  int stored = 0;
  for (int k = 0; k < 5; ++k) stored |= bit(first + k) << k;
  // Length 1 over a full tree overfills it; length 2 where it was 1 leaves a gap.
  const int broken = stored == 0 ? 1 : 0;
  for (int k = 0; k < 5; ++k) set(first + k, (broken >> k) & 1);
  fixture::RepairOggChecksums(bytes);
  return true;
}

}  // namespace

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<BadBytesCase> BadBytesCases() {
  return {
      {"empty", [](const std::string&) { return std::string(); }, "the file is empty"},
      {"text", [](const std::string&) { return std::string("just some text, not audio\n"); }, "not an Ogg file"},
      {"other codec", [](const std::string&) { return OggOfAnotherCodec(); }, "an Ogg file, but not Ogg Vorbis audio"},
      {"broken setup header", [](const std::string& good) {
         std::string b = good;
         const fixture::OggPageSpan second = fixture::FindOggPages(b)[1];
         for (size_t i = second.bodyLen / 2; i < second.bodyLen; ++i) b[second.at + second.headerLen + i] ^= 0x5A;
         fixture::RepairOggChecksums(b);
         return b;
       }, "damaged Vorbis headers"},
      {"codebook that cannot be built", [](const std::string& good) {
         std::string b = good;
         EXPECT_TRUE(BreakFirstCodebook(b));
         return b;
       }, "damaged Vorbis headers"},
      {"broken id header page", [](const std::string& good) {
         std::string b = good;
         b[fixture::FindOggPages(b)[0].at + 40] ^= 0x77;  // checksum now wrong
         return b;
       }, "damaged Vorbis headers"},
  };
}

std::vector<DamageCase> DamageCases() {
  return {
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"zeroed bytes (bad checksum)", [](std::string& b) {
         for (size_t i = b.size() / 3; i < b.size() / 3 + 600; ++i) b[i] = 0;
       }},
      {"corrupt packets, checksums right", [](std::string& b) {
         const std::vector<fixture::OggPageSpan> pages = fixture::FindOggPages(b);
         for (size_t k = pages.size() / 3; k < pages.size() / 3 + 3; ++k) {
           const fixture::OggPageSpan& p = pages[k];
           for (size_t i = 0; i < p.bodyLen; i += 3) b[p.at + p.headerLen + i] ^= 0xA5;
         }
         fixture::RepairOggChecksums(b);
       }},
      {"garbage tail", [](std::string& b) { b.append(5000, '\x7f'); }},
  };
}

std::string NoisyFile(const TempDir& dir) {
  fixture::OggLink link{44100, 2, fixture::MakeTones(44100, 2, 3 * 44100, {440.0}, {0.5f}), {}};
  uint32_t seed = 1;
  for (float& s : link.interleaved) {
    seed = seed * 1103515245u + 12345u;
    s += static_cast<float>(static_cast<int>((seed >> 16) % 2001) - 1000) / 1000.0f * 0.05f;
  }
  const std::string path = dir.Path("noisy.ogg");
  EXPECT_TRUE(fixture::WriteOggVorbis(path, {link}));
  return path;
}

std::vector<float> Noise(int64_t frames, uint32_t seed) {
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  for (float& s : out) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<float>(static_cast<int>((seed >> 16) % 2001) - 1000) / 2000.0f;
  }
  return out;
}

std::vector<DamagedFile> DamagedFiles(const TempDir& dir) {
  const std::string noisy = ReadAll(NoisyFile(dir));
  std::vector<DamagedFile> files;
  for (const DamageCase& c : DamageCases()) {
    std::string b = noisy;
    c.damage(b);
    files.push_back({c.name, dir.Path("damaged-" + std::to_string(files.size()) + ".ogg")});
    WriteAll(files.back().path, b);
  }
  return files;
}

}  // namespace rvz_test
