// Files that cannot be played name the reason; damage after the headers
// never stops, hangs or crashes playback.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <fstream>
#include <iterator>

#include "library_test_support.h"
#include "ogg_fixture.h"
#include "bgm_voice.h"
#include "platform_files.h"

namespace rvz_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Page {
  size_t at;
  size_t headerLen;
  size_t bodyLen;
};

std::vector<Page> Pages(const std::string& b) {
  std::vector<Page> pages;
  for (size_t at = 0; at + 27 <= b.size() && b.compare(at, 4, "OggS") == 0;) {
    const size_t segments = static_cast<unsigned char>(b[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(b[at + 27 + i]);
    pages.push_back({at, 27 + segments, body});
    at += 27 + segments + body;
  }
  return pages;
}

// Makes every page's checksum right again after its bytes were changed.
void FixChecksums(std::string& b) {
  for (const Page& p : Pages(b)) {
    ogg_page page;
    page.header = reinterpret_cast<unsigned char*>(&b[p.at]);
    page.header_len = static_cast<long>(p.headerLen);
    page.body = reinterpret_cast<unsigned char*>(&b[p.at + p.headerLen]);
    page.body_len = static_cast<long>(p.bodyLen);
    ogg_page_checksum_set(&page);
  }
}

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

class BadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = ToneFile(dir_, "good.ogg", 44100, 2, 2.0, {440.0}, {0.5f});
    bytes_ = ReadAll(good_);
  }
  std::string LoadError(const std::string& path) {
    Rig rig;
    rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
    std::string error;
    EXPECT_FALSE(rvz::LoadPlayerFile(*rig.engine, *p, path, error));
    EXPECT_FALSE(p->loaded);
    return error;
  }
  TempDir dir_;
  std::string good_;
  std::string bytes_;
};

struct BadCase {
  const char* name;
  std::function<std::string(BadFilesTest&, const TempDir&, const std::string&)> make;
  const char* error;
};

TEST_F(BadFilesTest, EachKindOfBadFileHasItsOwnText) {
  const std::vector<BadCase> cases = {
      {"missing", [](auto&, const TempDir& d, auto&) { return d.Path("nothing.ogg"); }, "file not found"},
      {"missing folder", [](auto&, const TempDir& d, auto&) { return d.Path("no/where.ogg"); }, "file not found"},
      {"directory", [](auto&, const TempDir& d, auto&) { return d.Path(""); }, "the path is a directory, not a file"},
      {"empty", [](auto&, const TempDir& d, auto&) {
         WriteAll(d.Path("empty.ogg"), "");
         return d.Path("empty.ogg");
       }, "the file is empty"},
      {"text", [](auto&, const TempDir& d, auto&) {
         WriteAll(d.Path("text.ogg"), "just some text, not audio\n");
         return d.Path("text.ogg");
       }, "not an Ogg file"},
      {"other codec", [](auto&, const TempDir& d, auto&) {
         WriteAll(d.Path("opus.ogg"), OggOfAnotherCodec());
         return d.Path("opus.ogg");
       }, "an Ogg file, but not Ogg Vorbis audio"},
      {"broken setup header", [](auto&, const TempDir& d, const std::string& good) {
         std::string b = good;
         const Page second = Pages(b)[1];
         for (size_t i = second.bodyLen / 2; i < second.bodyLen; ++i) b[second.at + second.headerLen + i] ^= 0x5A;
         FixChecksums(b);
         WriteAll(d.Path("setup.ogg"), b);
         return d.Path("setup.ogg");
       }, "damaged Vorbis headers"},
      {"broken id header page", [](auto&, const TempDir& d, const std::string& good) {
         std::string b = good;
         b[Pages(b)[0].at + 40] ^= 0x77;  // checksum now wrong
         WriteAll(d.Path("id.ogg"), b);
         return d.Path("id.ogg");
       }, "damaged Vorbis headers"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError(c.make(*this, dir_, bytes_)), c.error);
  }
  for (const NonRegularPath& p : NonRegularPaths(dir_)) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(LoadError(p.path), "not a regular file (a pipe, socket or device cannot be played)");
  }
}

TEST_F(BadFilesTest, UnreadableFileSaysPermissionDenied) {
  const std::string path = dir_.Path("locked.ogg");
  WriteAll(path, bytes_);
  if (!MakeUnreadable(path)) GTEST_SKIP() << "these rights read every file";
  EXPECT_EQ(LoadError(path), "cannot read the file (permission denied)");
}

TEST_F(BadFilesTest, AFailedLoadKeepsTheFileBefore) {
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(good_);
  std::string error;
  EXPECT_FALSE(rvz::LoadPlayerFile(*rig.engine, p, dir_.Path("nothing.ogg"), error));
  EXPECT_TRUE(p.loaded);
  rvz::PlayerPlay(p);
  EXPECT_GT(Peak(rig.Render(4800)), 0.3);
}

struct DamageCase {
  const char* name;
  std::function<void(std::string&)> damage;
};

// A tone with some noise: enough audio pages to damage some in the middle.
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

TEST_F(BadFilesTest, DamageAfterTheHeadersNeverStopsOrHangsPlayback) {
  const std::string noisy = ReadAll(NoisyFile(dir_));
  const DamageCase cases[] = {
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"zeroed bytes (bad checksum)", [](std::string& b) {
         for (size_t i = b.size() / 3; i < b.size() / 3 + 600; ++i) b[i] = 0;
       }},
      {"corrupt packets, checksums right", [](std::string& b) {
         const std::vector<Page> pages = Pages(b);
         for (size_t k = pages.size() / 3; k < pages.size() / 3 + 3; ++k) {
           const Page& p = pages[k];
           for (size_t i = 0; i < p.bodyLen; i += 3) b[p.at + p.headerLen + i] ^= 0xA5;
         }
         FixChecksums(b);
       }},
      {"garbage tail", [](std::string& b) { b.append(5000, '\x7f'); }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = noisy;
    c.damage(b);
    const std::string path = dir_.Path("damaged.ogg");
    WriteAll(path, b);
    Rig rig(44100);
    rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
    std::string error;
    ASSERT_TRUE(rvz::LoadPlayerFile(*rig.engine, *p, path, error)) << error;
    rvz::PlayerPlay(*p);
    const std::vector<float> out = rig.Render(44100 * 3);
    EXPECT_GT(Peak(Channel(out, 0, 4410, 22050)), 0.3);  // the start plays
    EXPECT_FALSE(rvz::PlayerIsPlaying(*p));               // and it ends
    // Seeking (after the decoder gave up, for some) and looping still work.
    for (int64_t ms : {1500, 200, 0}) {
      rvz::PlayerSeekMs(*p, ms);
      rvz::PlayerPlay(*p);
      rig.Render(4410);
    }
    rvz::PlayerSetLoop(*p, true);
    EXPECT_GT(Peak(Channel(rig.Render(44100 * 5), 0, 44100 * 4)), 0.3);
  }
}

}  // namespace
}  // namespace rvz_test
