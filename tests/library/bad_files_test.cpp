// Files that cannot be played name the reason; damage after the headers
// never stops, hangs or crashes playback.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "library_test_support.h"
#include "ogg_fixture.h"
#include "mix/bgm_voice.h"
#include "ogg_pages.h"
#include "damaged_files.h"
#include "platform_files.h"

namespace rvz_test {
namespace {

std::vector<fixture::OggPageSpan> Pages(const std::string& b) { return fixture::FindOggPages(b); }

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
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError(c.make(*this, dir_, bytes_)), c.error);
  }
  for (const BadBytesCase& c : BadBytesCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path("bad.ogg");
    WriteAll(path, c.make(bytes_));
    EXPECT_EQ(LoadError(path), c.error);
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

TEST_F(BadFilesTest, DamageAfterTheHeadersNeverStopsOrHangsPlayback) {
  for (const auto& [name, path] : DamagedFiles(dir_)) {
    SCOPED_TRACE(name);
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

// A page of `serial` holding one packet of `body`.
std::string OnePacketPage(const std::string& body, uint32_t serial, uint32_t pageNo, int64_t granule) {
  std::string lacing(body.size() / 255, '\xff');
  lacing += static_cast<char>(body.size() % 255);
  std::string page = "OggS";
  page += '\0';
  page += '\x04';  // last page of the stream
  for (int i = 0; i < 8; ++i) page += static_cast<char>((static_cast<uint64_t>(granule) >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) page += static_cast<char>((serial >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) page += static_cast<char>((pageNo >> (8 * i)) & 0xff);
  page.append(4, '\0');  // checksum
  page += static_cast<char>(lacing.size());
  return page + lacing + body;
}

// libvorbisfile's exact seek, when the first audio page has no granule
// position, falls back on the page it read first from a buffer it has
// reused since; with a damaged copy of the next page lying there, libogg
// takes a wrong body length and moves a negative number of bytes. Such a
// file may play or not, but it never brings the host down, and it ends.
TEST_F(BadFilesTest, AFirstAudioPageWithoutAGranuleNeverBreaksASeek) {
  fixture::OggLink link{44100, 2, Noise(44100 / 5, 7), {}};
  const std::string made = dir_.Path("noise.ogg");
  ASSERT_TRUE(fixture::WriteOggVorbis(made, {link}));
  const std::string good = ReadAll(made);
  const std::vector<fixture::OggPageSpan> pages = Pages(good);
  // The first audio page, and the file cut after it.
  size_t first = 0;
  while (first < pages.size() && fixture::PageGranule(good, pages[first]) <= 0) ++first;
  ASSERT_LT(first, pages.size());
  const fixture::OggPageSpan audio = pages[first];

  std::string b = good.substr(0, audio.End());
  fixture::SetPageGranule(b, audio, -1);
  const std::string body = good.substr(audio.at + audio.headerLen, audio.bodyLen);
  uint32_t serial = 0, pageNo = 0;
  std::memcpy(&serial, good.data() + audio.at + 14, 4);
  std::memcpy(&pageNo, good.data() + audio.at + 18, 4);
  b += OnePacketPage(body, serial, pageNo, fixture::PageGranule(good, audio));
  fixture::RepairOggChecksums(b);
  // Before that last page, a copy of it with 35 bytes more, whose checksum
  // is left wrong.
  b.insert(audio.End(), OnePacketPage(body + std::string(35, '\x01'), serial, pageNo,
                                      fixture::PageGranule(good, audio)));
  const std::string path = dir_.Path("no_granule.ogg");
  WriteAll(path, b);

  Rig rig(44100);
  rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
  std::string error;
  if (!rvz::LoadPlayerFile(*rig.engine, *p, path, error)) {
    EXPECT_FALSE(error.empty());
    return;
  }
  for (const int64_t ms : {0, 100, 0}) {
    rvz::PlayerSeekMs(*p, ms);
    rvz::PlayerPlay(*p);
    rig.Render(44100);
    EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
  }
}

// Every sample finite and within full scale.
bool AllInRange(const std::vector<float>& samples) {
  for (float s : samples) {
    if (!(std::fabs(s) <= 1.0f)) return false;
  }
  return true;
}

// The end is found from the file's last pages (and its start, when they
// are all there is to it) without decoding them; a few shapes of file, and
// last pages that claim more samples than they decode to or fewer (down to
// none): whatever they claim, the end is where decoding ends.
TEST_F(BadFilesTest, TheEndIsWhereDecodingEndsWhateverTheLastGranuleClaims) {
  const std::string files[] = {good_, NoisyFile(dir_),
                               ToneFile(dir_, "short.ogg", 44100, 2, 0.15, {440.0}, {0.5f})};
  // The last page's granule, from its true one and the page's before it.
  const struct {
    const char* name;
    int64_t (*claim)(int64_t granule, int64_t before);
  } claims[] = {
      {"the end", [](int64_t g, int64_t) { return g; }},
      {"more", [](int64_t g, int64_t) { return g + 100000; }},
      {"far more", [](int64_t g, int64_t) { return g + (int64_t{1} << 40); }},
      {"the most", [](int64_t, int64_t) { return INT64_MAX; }},
      {"fewer", [](int64_t g, int64_t before) { return std::max(before, g - 1000); }},
      {"none past the page before", [](int64_t, int64_t before) { return before; }},
      {"three samples", [](int64_t, int64_t) { return int64_t{3}; }},
      {"none", [](int64_t, int64_t) { return int64_t{0}; }},
  };
  for (const std::string& file : files) {
    for (const auto& claim : claims) {
      std::string b = ReadAll(file);
      const std::vector<fixture::OggPageSpan> pages = Pages(b);
      const int64_t granule = fixture::PageGranule(b, pages.back());
      const int64_t before = std::max<int64_t>(fixture::PageGranule(b, pages[pages.size() - 2]), 0);
      const int64_t claimed = claim.claim(granule, before);
      SCOPED_TRACE(file + ", the last page claims " + claim.name + ": " + std::to_string(claimed));
      fixture::SetPageGranule(b, pages.back(), claimed);
      const std::string path = dir_.Path("claims.ogg");
      WriteAll(path, b);
      const size_t decoded = StraightDecode(path).size() / 2;
      ASSERT_GT(decoded, 4410u);

      Rig rig(44100);
      rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
      std::string error;
      ASSERT_TRUE(rvz::LoadPlayerFile(*rig.engine, *p, path, error)) << error;
      EXPECT_EQ(p->totalSamples, static_cast<int64_t>(decoded));
      EXPECT_NEAR(p->totalMs, decoded * 1000.0 / 44100, 1e-6);
      // Bits per second over what plays: no more than the whole file's
      // bytes make, and not far less (the headers are a large part of a
      // short tone's).
      const double fileBitrate = static_cast<double>(b.size()) * 8 * 44100 / static_cast<double>(decoded);
      if (decoded >= 44100) {
        EXPECT_LE(p->bitrate, fileBitrate);
        EXPECT_GE(p->bitrate, fileBitrate / 10);
      } else {
        EXPECT_GT(p->bitrate, 1000);
        EXPECT_LT(p->bitrate, 10 * fileBitrate);
      }
      // Loop off: it ends after what can be decoded, and stays ended.
      rvz::PlayerPlay(*p);
      const std::vector<float> out = rig.Render(static_cast<int>(decoded) + 44100);
      EXPECT_GT(Peak(Channel(out, 0, decoded - 4410, decoded - 2205)), 0.3);
      EXPECT_EQ(Peak(Channel(out, 0, decoded)), 0.0);
      EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
      EXPECT_EQ(rvz::PlayerPositionMs(*p), p->totalMs);
      EXPECT_EQ(rvz::PlayerTotalSamples(*p), static_cast<int64_t>(decoded));
      EXPECT_EQ(rvz::PlayerTotalMs(*p), p->totalMs);
      // A seek just before the end ends there too; past it holds at the end.
      for (const int64_t ms : {static_cast<int64_t>(p->totalMs) - 50, int64_t{1} << 40}) {
        rvz::PlayerSeekMs(*p, ms);
        rvz::PlayerPlay(*p);
        EXPECT_EQ(Peak(Channel(rig.Render(44100), 0, 4410)), 0.0);
        EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
        EXPECT_EQ(rvz::PlayerPositionMs(*p), p->totalMs);
      }
      // Loop on: back to the start.
      rvz::PlayerSetLoop(*p, true);
      rvz::PlayerSeekMs(*p, static_cast<int64_t>(p->totalMs) - 50);
      rvz::PlayerPlay(*p);
      EXPECT_GT(Peak(Channel(rig.Render(44100), 0, 22050)), 0.3);
      EXPECT_TRUE(rvz::PlayerIsPlaying(*p));
    }
  }
}

// A page whose position runs behind what its packets decode to (the only
// audio page saying 0), then that page again, last, claiming the lowest
// position: the count cannot be trusted past what the last page claims.
// Played through, it ends where the load said; a seek near the end ends
// within its remaining length and a block or two.
TEST_F(BadFilesTest, PositionsThatRunBehindTheSamplesNeverStretchTheEnd) {
  std::string b = ReadAll(ToneFile(dir_, "short.ogg", 44100, 2, 0.4, {440.0}, {0.5f}));
  const fixture::OggPageSpan audio = Pages(b).back();
  std::string again = b.substr(audio.at, audio.End() - audio.at);
  b[audio.at + 5] = static_cast<char>(b[audio.at + 5] & ~4);  // not the stream's end
  fixture::SetPageGranule(b, audio, 0);
  fixture::SetPageGranule(again, Pages(again).back(), INT64_MIN);
  b += again;
  fixture::RepairOggChecksums(b);
  const std::string path = dir_.Path("behind.ogg");
  WriteAll(path, b);
  Rig rig(44100);
  rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
  std::string error;
  ASSERT_TRUE(rvz::LoadPlayerFile(*rig.engine, *p, path, error)) << error;
  // Played through, it ends where the load said.
  const double loadedMs = rvz::PlayerTotalMs(*p);
  rvz::PlayerPlay(*p);
  EXPECT_TRUE(AllInRange(rig.Render(44100)));
  EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
  EXPECT_EQ(rvz::PlayerTotalMs(*p), loadedMs);
  EXPECT_EQ(rvz::PlayerPositionMs(*p), loadedMs);
  rvz::PlayerSeekMs(*p, static_cast<int64_t>(loadedMs) - 30);
  rvz::PlayerPlay(*p);
  EXPECT_TRUE(AllInRange(rig.Render(44100 / 5)));
  EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
  EXPECT_LE(rvz::PlayerPositionMs(*p), rvz::PlayerTotalMs(*p));
}

// Positions at the ends of the 64-bit range on the last pages, where the
// end is counted: the file loads or is refused with a reason, and plays to
// an end with every sample in range.
TEST_F(BadFilesTest, GranulesAtTheEndsOfTheRangeNeverBreakTheCount) {
  const std::string noisy = ReadAll(NoisyFile(dir_));
  const size_t count = Pages(noisy).size();
  for (const size_t fromEnd : {size_t{1}, size_t{2}}) {
    for (const int64_t granule : {INT64_MIN, INT64_MIN + 1, int64_t{-2}, INT64_MAX}) {
      SCOPED_TRACE(std::to_string(fromEnd) + " from the end: " + std::to_string(granule));
      std::string b = noisy;
      fixture::SetPageGranule(b, Pages(b)[count - fromEnd], granule);
      fixture::RepairOggChecksums(b);
      const std::string path = dir_.Path("range.ogg");
      WriteAll(path, b);
      Rig rig(44100);
      rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
      std::string error;
      if (!rvz::LoadPlayerFile(*rig.engine, *p, path, error)) {
        EXPECT_FALSE(error.empty());
        continue;
      }
      rvz::PlayerPlay(*p);
      EXPECT_TRUE(AllInRange(rig.Render(44100 * 4)));
      EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
      EXPECT_EQ(rvz::PlayerPositionMs(*p), rvz::PlayerTotalMs(*p));
    }
  }
}

// Shorter than the resampler's delay: each pass of the loop gives less
// output than the filter holds back.
TEST_F(BadFilesTest, AFileShorterThanTheResamplersDelayEndsAndLoops) {
  for (const int frames : {1, 40}) {
    SCOPED_TRACE(frames);
    const std::string path = ToneFile(dir_, "tiny.ogg", 44100, 2, frames / 44100.0, {440.0}, {0.5f});
    Rig rig(48000);
    rvz::BgmVoice& p = *rig.Load(path);
    rvz::PlayerPlay(p);
    EXPECT_TRUE(AllInRange(rig.Render(4800)));
    EXPECT_FALSE(rvz::PlayerIsPlaying(p));
    EXPECT_EQ(rvz::PlayerPositionMs(p), p.totalMs);
    rvz::PlayerSetLoop(p, true);
    rvz::PlayerPlay(p);
    EXPECT_TRUE(AllInRange(rig.Render(48000)));
    EXPECT_TRUE(rvz::PlayerIsPlaying(p));
  }
}

TEST_F(BadFilesTest, AFileCutWhilePlayingEndsWhereItWasCut) {
  const std::string path = NoisyFile(dir_);
  const auto size = static_cast<std::uintmax_t>(ReadAll(path).size());
  Rig rig(44100);
  rvz::BgmVoice& p = *rig.Load(path);
  rvz::PlayerPlay(p);
  EXPECT_GT(Peak(rig.Render(22050)), 0.3);
  std::error_code cut;
  std::filesystem::resize_file(path, size / 2, cut);
  ASSERT_FALSE(cut) << cut.message();
  const std::vector<float> out = rig.Render(44100 * 4);
  EXPECT_EQ(Peak(Channel(out, 0, 44100 * 2)), 0.0);  // a 3 s file cut to half
  EXPECT_FALSE(rvz::PlayerIsPlaying(p));
  const double endMs = rvz::PlayerPositionMs(p);
  EXPECT_GT(endMs, 1000.0);
  EXPECT_LT(endMs, 2000.0);
  rig.Render(44100);
  EXPECT_EQ(rvz::PlayerPositionMs(p), endMs);  // no silent restart from 0
  // The length is where it ended, and a seek past it holds there.
  EXPECT_EQ(rvz::PlayerTotalMs(p), endMs);
  EXPECT_EQ(rvz::PlayerTotalSamples(p), std::llround(endMs * 44100 / 1000));
  rvz::PlayerSeekMs(p, 2500);
  rvz::PlayerPlay(p);
  EXPECT_EQ(Peak(rig.Render(4410)), 0.0);
  EXPECT_EQ(rvz::PlayerPositionMs(p), endMs);
}

// The end found at load cannot foresee a file cut while it plays: once the
// decoder meets the cut in the last pages, the length is where it ended,
// and every query agrees with what was heard.
TEST_F(BadFilesTest, AFileCutInItsLastPagesWhilePlayingIsAsLongAsWhatWasHeard) {
  const std::string path = NoisyFile(dir_);
  const std::string whole = ReadAll(path);
  const std::vector<fixture::OggPageSpan> pages = Pages(whole);
  ASSERT_GT(pages.size(), 4u);
  const std::string cut = whole.substr(0, pages.back().at);  // its last page gone
  WriteAll(dir_.Path("cut.ogg"), cut);
  const size_t heard = StraightDecode(dir_.Path("cut.ogg")).size() / 2;
  ASSERT_LT(heard, StraightDecode(path).size() / 2);

  Rig rig(44100);
  rvz::BgmVoice& p = *rig.Load(path);
  const int64_t atLoad = rvz::PlayerTotalSamples(p);
  EXPECT_GT(atLoad, static_cast<int64_t>(heard));
  rvz::PlayerPlay(p);
  rig.Render(44100);
  std::error_code error;
  std::filesystem::resize_file(path, cut.size(), error);
  ASSERT_FALSE(error) << error.message();
  const std::vector<float> out = rig.Render(44100 * 3);
  const size_t end = heard - 44100;  // in `out`
  EXPECT_GT(Peak(Channel(out, 0, end - 2205, end)), 0.3);
  EXPECT_EQ(Peak(Channel(out, 0, end)), 0.0);
  EXPECT_FALSE(rvz::PlayerIsPlaying(p));
  EXPECT_EQ(rvz::PlayerTotalSamples(p), static_cast<int64_t>(heard));
  EXPECT_EQ(rvz::PlayerPositionMs(p), rvz::PlayerTotalMs(p));
  // Seeking past the end holds at the end, as for any file.
  rvz::PlayerSeekMs(p, 10000);
  rvz::PlayerPlay(p);
  EXPECT_EQ(Peak(rig.Render(4410)), 0.0);
  EXPECT_EQ(rvz::PlayerPositionMs(p), rvz::PlayerTotalMs(p));
}

struct RateCase {
  uint32_t rate;
  const char* error;  // null: plays
};

TEST_F(BadFilesTest, DeclaredRatesOutsideTheRangeAreRefused) {
  const RateCase cases[] = {
      {999, "unsupported sample rate 999 Hz (1000 to 384000 Hz can be played)"},
      {1000, nullptr},
      {384000, nullptr},
      {384001, "unsupported sample rate 384001 Hz (1000 to 384000 Hz can be played)"},
      {0x80000000u, "unsupported sample rate 2147483648 Hz (1000 to 384000 Hz can be played)"},
      {0xFFFFFFFFu, "unsupported sample rate 4294967295 Hz (1000 to 384000 Hz can be played)"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    std::string b = bytes_;
    ASSERT_TRUE(fixture::SetDeclaredRate(b, c.rate));
    const std::string path = dir_.Path("rate.ogg");
    WriteAll(path, b);
    Rig rig(48000);
    rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
    std::string error;
    std::string seError;
    ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 2, seError)) << seError;
    const bool loaded = rvz::LoadPlayerFile(*rig.engine, *p, path, error);
    const int32_t se = rvz::SePoolPlay(*rig.engine, path, 1.0f, seError);
    if (c.error) {
      // Where long is 32 bits (Windows), libvorbis reads a rate above 2^31 as
      // negative and refuses the headers itself.
      const std::string expected =
          (sizeof(long) < 8 && c.rate > 0x7FFFFFFFu) ? "damaged Vorbis headers" : c.error;
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, expected);
      EXPECT_LT(se, 0);
      EXPECT_EQ(seError, "cannot play \"" + path + "\": " + expected);
      continue;
    }
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(p->sampleRate, static_cast<int32_t>(c.rate));
    rvz::PlayerSetLoop(*p, true);
    rvz::PlayerPlay(*p);
    const std::vector<float> out = rig.Render(48000);
    EXPECT_TRUE(AllInRange(out));
    EXPECT_GT(Peak(out), 0.3);
  }
}

}  // namespace
}  // namespace rvz_test
