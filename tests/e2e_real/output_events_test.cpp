// The output lost and found again, as a game polling the built library's
// events meets it: a private sound server killed while the music loops, and
// started again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api_binding.h"
#include "ogg_fixture.h"
#include "pulse_server.h"
#include "ravozezuz/wide_path.h"
#include "temp_folder.h"

namespace {

using pulse_test::Flavour;

class OutputEvents : public testing::TestWithParam<Flavour> {};

INSTANTIATE_TEST_SUITE_P(Servers, OutputEvents, testing::Values(Flavour::kPulseAudio, Flavour::kPipeWire),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           return std::string(pulse_test::FlavourName(info.param));
                         });

struct Poller {
  Vorbis_PollEvent_Fn* poll = nullptr;
  std::vector<VorbisEvent> seen;
  // Polls as a game does, once a frame, until an event of `type` comes
  // (false after `timeout`).
  bool WaitFor(int32_t type, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      VorbisEvent e{};
      while (poll(&e)) {
        seen.push_back(e);
        if (e.type == type) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
  }
};

// LOST once the server is gone, FOUND once it is back, each once; the mix
// clock runs on between (the loop's seams keep coming a file's length apart,
// counted on without a gap), and every event comes in clock order.
TEST_P(OutputEvents, LostWhenTheServerGoesAndFoundWhenItComesBack) {
  fixture::TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string bgm = (dir.path() / "loop.ogg").string();
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 48000, 2, 0.5, {440.0}, {0.3f}));
  pulse_test::PulseServer server(dir.path().string(), GetParam());
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  pulse_test::ClientEnvironment environment(server);

  rvz_test::Api api;
  ASSERT_TRUE(rvz_test::Bind(api)) << dlerror();
  Poller events;
  events.poll = reinterpret_cast<Vorbis_PollEvent_Fn*>(dlsym(api.module, "Vorbis_PollEvent"));
  ASSERT_NE(events.poll, nullptr) << dlerror();
  auto* mixRate = reinterpret_cast<Vorbis_GetMixRate_Fn*>(dlsym(api.module, "Vorbis_GetMixRate"));
  ASSERT_NE(mixRate, nullptr) << dlerror();
  VorbisEvent none{};
  EXPECT_EQ(events.poll(&none), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "Vorbis_PollEvent: the library is not initialised");
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  PlayerHandle player = api.VorbisPlayer_Create();
  const std::wstring path = widepath::WidePathFromBytes(bgm);
  ASSERT_NE(api.VorbisPlayer_LoadFile(player, path.c_str()), 0) << api.Vorbis_GetLastError();
  api.VorbisPlayer_SetLoop(player, 1);
  ASSERT_NE(api.VorbisPlayer_Play(player), 0) << api.Vorbis_GetLastError();
  EXPECT_EQ(events.poll(nullptr), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "Vorbis_PollEvent: null event");
  ASSERT_TRUE(events.WaitFor(VORBIS_EVENT_BGM_LOOPED, std::chrono::seconds(3)));

  server.Kill();
  ASSERT_TRUE(events.WaitFor(VORBIS_EVENT_OUTPUT_LOST, std::chrono::seconds(3)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // two seams while gone
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_TRUE(events.WaitFor(VORBIS_EVENT_OUTPUT_FOUND, std::chrono::seconds(5)));
  // Two seams after (the server takes a while to play again once it is back).
  ASSERT_TRUE(events.WaitFor(VORBIS_EVENT_BGM_LOOPED, std::chrono::seconds(5)));
  ASSERT_TRUE(events.WaitFor(VORBIS_EVENT_BGM_LOOPED, std::chrono::seconds(5)));
  const int32_t rate = mixRate();
  api.Vorbis_FinalizeAll();
  dlclose(api.module);

  int lost = 0, found = 0;
  int64_t loops = 0, lastSeam = -1;
  for (size_t i = 0; i < events.seen.size(); ++i) {
    const VorbisEvent& e = events.seen[i];
    if (i > 0) {
      EXPECT_GE(e.clockSample, events.seen[i - 1].clockSample) << "event " << i;
    }
    lost += e.type == VORBIS_EVENT_OUTPUT_LOST;
    found += e.type == VORBIS_EVENT_OUTPUT_FOUND;
    if (e.type != VORBIS_EVENT_BGM_LOOPED) continue;
    EXPECT_EQ(e.player, player);
    EXPECT_EQ(e.count, ++loops);
    if (lastSeam >= 0 && rate == 48000) {
      EXPECT_EQ(e.clockSample - lastSeam, 24000) << "loop " << loops;
    }
    lastSeam = e.clockSample;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(found, 1);
  EXPECT_GE(loops, 5) << "the loops went on while the server was gone";
}

}  // namespace
