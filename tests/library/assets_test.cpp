// Files loaded from memory (copied or borrowed) and from a caller's stream
// play exactly as the same file loaded by path: the same samples, chained
// links, loop tags, seeks, and the same damaged-file guarantees; sound
// effects from memory are cached by their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "damaged_files.h"
#include "decode/byte_source.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "ogg_fixture.h"
#include "ogg_pages.h"

namespace rvz_test {
namespace {

// A caller's stream over bytes in memory, counting what it is asked.
struct Stream {
  const std::string* bytes = nullptr;
  int64_t at = 0;
  int calls = 0;
  int closes = 0;
};

int64_t StreamRead(void* user, void* buffer, int64_t bytes) {
  auto* s = static_cast<Stream*>(user);
  ++s->calls;
  const int64_t size = static_cast<int64_t>(s->bytes->size());
  const int64_t n = s->at >= size ? 0 : std::min(bytes, size - s->at);
  if (n > 0) std::memcpy(buffer, s->bytes->data() + s->at, static_cast<size_t>(n));
  s->at += n;
  return n;
}
int32_t StreamSeek(void* user, int64_t offset, int32_t whence) {
  auto* s = static_cast<Stream*>(user);
  ++s->calls;
  const int64_t base = whence == 0 ? 0 : whence == 1 ? s->at : static_cast<int64_t>(s->bytes->size());
  if (base + offset < 0) return -1;
  s->at = base + offset;
  return 0;
}
int64_t StreamTell(void* user) {
  auto* s = static_cast<Stream*>(user);
  ++s->calls;
  return s->at;
}
void StreamClose(void* user) { ++static_cast<Stream*>(user)->closes; }

rvz::CallerIo IoOf(Stream& s) { return {StreamRead, StreamSeek, StreamTell, StreamClose, &s}; }

// The ways the same bytes reach a player.
enum class Way { kFile, kCopy, kBorrowed, kCallbacks };
constexpr Way kWays[] = {Way::kFile, Way::kCopy, Way::kBorrowed, Way::kCallbacks};
const char* NameOf(Way way) {
  switch (way) {
    case Way::kFile: return "file";
    case Way::kCopy: return "copied memory";
    case Way::kBorrowed: return "borrowed memory";
    case Way::kCallbacks: return "callbacks";
  }
  return "";
}

// The file at `path` as an origin of the given way; `bytes` and `stream`
// outlive its use.
rvz::ByteOrigin OriginOf(Way way, const std::string& path, const std::string& bytes, Stream& stream) {
  switch (way) {
    case Way::kFile: return rvz::FileOrigin(path);
    case Way::kCopy:
      return rvz::OwnedOrigin(std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end()));
    case Way::kBorrowed: return rvz::BorrowedMemoryOrigin(bytes.data(), static_cast<int64_t>(bytes.size()));
    case Way::kCallbacks:
      stream.bytes = &bytes;
      return rvz::CallerOrigin(IoOf(stream));
  }
  return {};
}

// An offline engine with the file loaded one way; null voice with `error`
// when the load fails.
struct WayRig {
  WayRig(Way way, const std::string& path, int mixRate = 48000) : rig(mixRate), bytes(ReadAll(path)) {
    voice = rvz::AddPlayer(*rig.engine);
    std::shared_ptr<rvz::BgmStream> opened = rvz::OpenBgmSource(OriginOf(way, path, bytes, stream), error);
    if (!opened || !rvz::LoadPlayerFile(*rig.engine, *voice, std::move(opened), error)) voice = nullptr;
  }
  Rig rig;
  std::string bytes;
  Stream stream;
  rvz::BgmVoice* voice = nullptr;
  std::string error;
};

// Plays through a seek, to the end, back from the start with the loop on
// and round the loop (its tags', or the whole file's) twice.
std::vector<float> PlaySchedule(WayRig& w, int mixRate) {
  rvz::BgmVoice& p = *w.voice;
  std::vector<float> all;
  const auto render = [&](double seconds) {
    const std::vector<float> out = w.rig.Render(static_cast<int>(seconds * mixRate));
    all.insert(all.end(), out.begin(), out.end());
  };
  rvz::PlayerPlay(p);
  render(0.3);
  rvz::PlayerSeekMs(p, static_cast<int64_t>(p.totalMs * 0.6));
  render(0.2);
  rvz::PlayerSeekMs(p, 100);
  render(p.totalMs / 1000 + 0.2);
  rvz::PlayerSetLoop(p, true);
  rvz::PlayerSeekMs(p, 0);
  rvz::PlayerPlay(p);
  render(2 * p.totalMs / 1000 + 0.3);
  return all;
}

class AssetsTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(AssetsTest, MemoryAndCallbacksPlayBitForBitAsTheFile) {
  const int kRate = 48000;
  fixture::OggLink first{44100, 2, fixture::MakeTones(44100, 2, 44100 / 2, {440.0, 660.0}, {0.5f, 0.3f}), {}};
  fixture::OggLink second{32000, 1, fixture::MakeTones(32000, 1, 32000 / 3, {550.0}, {0.4f}), {}};
  const std::string chained = dir_.Path("chained.ogg");
  ASSERT_TRUE(fixture::WriteOggVorbis(chained, {first, second}));
  const std::string files[] = {
      ToneFile(dir_, "plain.ogg", 44100, 2, 0.8, {440.0}, {0.5f}),
      chained,
      ToneFile(dir_, "tagged.ogg", 48000, 2, 1.0, {330.0}, {0.5f}, {"LOOPSTART=12000", "LOOPLENGTH=24000"}),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    WayRig byPath(Way::kFile, file);
    ASSERT_TRUE(byPath.voice) << byPath.error;
    const std::vector<float> expected = PlaySchedule(byPath, kRate);
    ASSERT_GT(Peak(expected), 0.2);
    for (const Way way : kWays) {
      SCOPED_TRACE(NameOf(way));
      WayRig w(way, file);
      ASSERT_TRUE(w.voice) << w.error;
      EXPECT_EQ(w.voice->totalSamples, byPath.voice->totalSamples);
      EXPECT_EQ(w.voice->bitrate, byPath.voice->bitrate);
      EXPECT_EQ(w.voice->stream->source.links.size(), byPath.voice->stream->source.links.size());
      EXPECT_EQ(w.voice->stream->source.loop.start, byPath.voice->stream->source.loop.start);
      EXPECT_EQ(PlaySchedule(w, kRate), expected);
      EXPECT_EQ(w.stream.calls > 0, way == Way::kCallbacks);
      EXPECT_EQ(w.stream.closes, 0);  // the engine never closes a caller's stream
    }
  }
}

TEST_F(AssetsTest, BadBytesFromMemoryOrAStreamAreRefusedAsTheFileIs) {
  const std::string good = ReadAll(ToneFile(dir_, "good.ogg", 44100, 2, 2.0, {440.0}, {0.5f}));
  for (const BadBytesCase& c : BadBytesCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path("bad.ogg");
    WriteAll(path, c.make(good));
    for (const Way way : kWays) {
      SCOPED_TRACE(NameOf(way));
      WayRig w(way, path);
      EXPECT_FALSE(w.voice);
      EXPECT_EQ(w.error, c.error);
    }
  }
}

TEST_F(AssetsTest, DamagedBytesFromMemoryOrAStreamPlayAsTheDamagedFile) {
  for (const auto& [name, path] : DamagedFiles(dir_)) {
    SCOPED_TRACE(name);
    WayRig byPath(Way::kFile, path, 44100);
    ASSERT_TRUE(byPath.voice) << byPath.error;
    const std::vector<float> expected = PlaySchedule(byPath, 44100);
    EXPECT_GT(Peak(Channel(expected, 0, 4410, 13230)), 0.3);
    for (const Way way : kWays) {
      SCOPED_TRACE(NameOf(way));
      WayRig w(way, path, 44100);
      ASSERT_TRUE(w.voice) << w.error;
      EXPECT_EQ(PlaySchedule(w, 44100), expected);
      EXPECT_EQ(rvz::PlayerTotalSamples(*w.voice), rvz::PlayerTotalSamples(*byPath.voice));
    }
  }
}

// A stream whose reads fail from some byte on: what was decoded plays and
// it ends there, as a file's read error does; a seek back plays again.
TEST_F(AssetsTest, AFailingReadEndsWhatCanBePlayed) {
  const std::string bytes = ReadAll(ToneFile(dir_, "tone.ogg", 44100, 2, 3.0, {440.0}, {0.5f}));
  struct Failing {
    Stream stream;
    int64_t failFrom = INT64_MAX;
  } failing;
  failing.stream.bytes = &bytes;
  rvz::CallerIo io = IoOf(failing.stream);
  io.read = [](void* user, void* buffer, int64_t n) -> int64_t {
    auto* f = static_cast<Failing*>(user);
    return f->stream.at >= f->failFrom ? -1 : StreamRead(&f->stream, buffer, n);
  };
  io.user = &failing;
  Rig rig(44100);
  rvz::BgmVoice* p = rvz::AddPlayer(*rig.engine);
  std::string error;
  std::shared_ptr<rvz::BgmStream> opened = rvz::OpenBgmSource(rvz::CallerOrigin(io), error);
  ASSERT_TRUE(opened && rvz::LoadPlayerFile(*rig.engine, *p, std::move(opened), error)) << error;
  rvz::PlayerPlay(*p);
  EXPECT_GT(Peak(Channel(rig.Render(44100 / 2), 0, 4410)), 0.3);
  failing.failFrom = 0;  // from here on every read fails
  const std::vector<float> out = rig.Render(44100 * 4);
  // It ends where what was read ahead ends, well before the file's end.
  EXPECT_EQ(Peak(Channel(out, 0, 44100 * 2)), 0.0);
  EXPECT_FALSE(rvz::PlayerIsPlaying(*p));
  EXPECT_LT(rvz::PlayerTotalMs(*p), 2500.0);
  EXPECT_EQ(rvz::PlayerPositionMs(*p), rvz::PlayerTotalMs(*p));
  failing.failFrom = INT64_MAX;
  rvz::PlayerSeekMs(*p, 500);
  rvz::PlayerPlay(*p);
  EXPECT_GT(Peak(rig.Render(4410)), 0.3);
}

std::span<const unsigned char> BytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

rvz::SeOrigin MemorySource(const std::string& bytes) {
  rvz::SeOrigin source;
  source.fromBytes = true;
  source.bytes = BytesOf(bytes);
  source.name = "the data given";
  return source;
}

TEST_F(AssetsTest, SoundEffectsFromMemoryAreTheFileAndAreCachedByTheirBytes) {
  constexpr int kMix = 48000;
  const std::string path = ToneFile(dir_, "se.ogg", 44100, 2, 0.3, {1000.0}, {0.5f});
  const std::string bytes = ReadAll(path);
  const std::string elsewhere = bytes;  // the same bytes at another address
  // The same size, other bytes: audio packets changed, checksums right.
  std::string other = bytes;
  const std::vector<fixture::OggPageSpan> pages = fixture::FindOggPages(other);
  const fixture::OggPageSpan& audio = pages.back();
  for (size_t i = 0; i < audio.bodyLen; i += 2) other[audio.at + audio.headerLen + i] ^= 0x5A;
  fixture::RepairOggChecksums(other);
  ASSERT_EQ(other.size(), bytes.size());

  rvz::SeCache cache;
  std::string error;
  const auto byPath = rvz::GetSeSample(cache, path, kMix, error);
  ASSERT_TRUE(byPath) << error;
  const auto fromMemory = rvz::GetSeSample(cache, MemorySource(bytes), kMix, error);
  ASSERT_TRUE(fromMemory) << error;
  EXPECT_EQ(SampleFrames(*fromMemory), SampleFrames(*byPath));
  EXPECT_NE(fromMemory, byPath);  // a path and bytes are apart
  EXPECT_EQ(rvz::GetSeSample(cache, MemorySource(elsewhere), kMix, error), fromMemory);
  const auto fromOther = rvz::GetSeSample(cache, MemorySource(other), kMix, error);
  ASSERT_TRUE(fromOther) << error;
  EXPECT_NE(fromOther, fromMemory);
  EXPECT_NE(SampleFrames(*fromOther), SampleFrames(*fromMemory));
  EXPECT_EQ(cache.entries.size(), 3u);
  // Never cached: decoded again, and nothing kept.
  rvz::SeOrigin uncached = MemorySource(bytes);
  uncached.cached = false;
  const auto once = rvz::GetSeSample(cache, uncached, kMix, error);
  ASSERT_TRUE(once) << error;
  EXPECT_NE(once, fromMemory);
  EXPECT_EQ(SampleFrames(*once), SampleFrames(*byPath));
  EXPECT_EQ(cache.entries.size(), 3u);

  // Played: the same samples heard.
  std::vector<float> renders[2];
  for (int i = 0; i < 2; ++i) {
    Rig rig(kMix);
    ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 2, error)) << error;
    const int32_t handle = i == 0 ? rvz::SePoolPlay(*rig.engine, path, 0.7f, error)
                                  : rvz::SePoolPlay(*rig.engine, rvz::SeBytesSource(MemorySource(bytes)), {.volume = 0.7f}, error);
    ASSERT_GT(handle, 0) << error;
    renders[i] = rig.Render(kMix / 2);
  }
  EXPECT_GT(Peak(renders[0]), 0.2);
  EXPECT_EQ(renders[1], renders[0]);

  Rig rig(kMix);
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 2, error));
  EXPECT_LT(rvz::SePoolPlay(*rig.engine, rvz::SeBytesSource(MemorySource("not audio")), {}, error), 0);
  EXPECT_EQ(error, "cannot play the data given: not an Ogg file");
}

TEST_F(AssetsTest, ACallersStreamIsReadWholeAndClosedOnce) {
  const std::string bytes = ReadAll(ToneFile(dir_, "se.ogg", 44100, 2, 0.3, {1000.0}, {0.5f}));
  Stream stream;
  stream.bytes = &bytes;
  stream.at = 17;  // read from its start whatever its position
  std::vector<unsigned char> read;
  std::string error;
  ASSERT_TRUE(rvz::ReadCallerStream(IoOf(stream), int64_t{1} << 20, read, error)) << error;
  EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
  EXPECT_EQ(stream.closes, 1);
  // Too large, or reads that fail: refused, and closed all the same.
  Stream big;
  big.bytes = &bytes;
  EXPECT_FALSE(rvz::ReadCallerStream(IoOf(big), 1000, read, error));
  EXPECT_EQ(error, "too large (more than 1000 bytes)");
  EXPECT_EQ(big.closes, 1);
  Stream broken;
  broken.bytes = &bytes;
  rvz::CallerIo io = IoOf(broken);
  io.read = [](void*, void*, int64_t) -> int64_t { return -1; };
  EXPECT_FALSE(rvz::ReadCallerStream(io, int64_t{1} << 20, read, error));
  EXPECT_EQ(error, "read error");
  EXPECT_EQ(broken.closes, 1);
}

}  // namespace
}  // namespace rvz_test
