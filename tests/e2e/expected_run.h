// What a normal run of the player against the test library shows and
// calls: the texts (UTF-8, "\n" as the player writes them) and the call-log
// lines. Shared by every suite that runs the player on the test library.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace e2e {

// What the start-up prints varies with these.
struct StartupText {
  std::string version = "1.0.0-fake";
  std::string build = "fake test library";
  std::string pool = "[INFO] SE プール初期化完了 (8 ボイス)\n";
  std::string totalLine = "[INFO] 総再生時間: 03:20.000  (8820000 サンプル)\n";
  bool seLine = false;
};
std::string BindingOutput(const StartupText& text = {});
std::string StartupOutput(const StartupText& text = {});
std::string QuitOutput();

// The calls up to the start of playback, and those of the quit. After Play
// the status line's queries (VorbisPlayer_Get*, VorbisPlayer_Is*,
// VorbisSePool_GetActiveCount) are left out of comparisons.
std::vector<std::string> StartupCalls(const std::string& bgmLogged = "bgm.ogg");
std::vector<std::string> ShutdownCalls();

// The lists one after another.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts);

}  // namespace e2e
