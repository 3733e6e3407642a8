/*
 * Polls the keyboard, turns a key press into library calls and echoes the outcome. RunCommandLoop
 * draws the status when it is due and otherwise waits for a key; ReadCommand looks the key up in
 * one of two tables, and RunCommand acts on the result, its false ending the loop. Volume,
 * position, pause and mute are read back from the player for each command, while looping and pan
 * are remembered in the caller's LoopState. Echoes start with a newline because the status line
 * leaves the cursor on its own row.
 */
#include "player/command_loop.h"

#include <string>

#include "ravozezuz/outside_text.h"
#include "platform/clock.h"
#include "platform/keys.h"
#include "player/console_print.h"
#include "player/time_text.h"
#include "player/status_line.h"

namespace {

constexpr uint32_t kStatusIntervalMs = 200;
constexpr uint32_t kIdleWaitMs = 20;
constexpr float kSePlayVolume = 1.0f;
// 0.1 in single precision: the division is exact to the nearest float.
constexpr float kVolumeStep = kVolumeStepPercent / 100.0f;

// None stands for a key without a binding and does nothing; Quit is the one value that makes
// RunCommand return false.
enum class Command {
  None,
  VolumeUp,
  VolumeDown,
  SeekBack,
  SeekForward,
  PauseResume,
  FadeIn,
  LoopToggle,
  MuteToggle,
  FadeOut,
  PanCycle,
  PlaySe,
  Quit,
};

struct KeyCommand {
  int code;
  Command command;
};

// Codes are compared exactly, so a letter needs one entry for each case.
constexpr KeyCommand kKeyCommands[] = {
    {' ', Command::PauseResume},
    {'I', Command::FadeIn},    {'i', Command::FadeIn},
    {'L', Command::LoopToggle}, {'l', Command::LoopToggle},
    {'M', Command::MuteToggle}, {'m', Command::MuteToggle},
    {'O', Command::FadeOut},   {'o', Command::FadeOut},
    {'P', Command::PanCycle},  {'p', Command::PanCycle},
    {'S', Command::PlaySe},    {'s', Command::PlaySe},
    {platform::kKeyEscape, Command::Quit},
    {'Q', Command::Quit},      {'q', Command::Quit},
};

// Second codes after a prefix.
constexpr KeyCommand kCursorCommands[] = {
    {platform::kKeyUp, Command::VolumeUp},
    {platform::kKeyDown, Command::VolumeDown},
    {platform::kKeyLeft, Command::SeekBack},
    {platform::kKeyRight, Command::SeekForward},
};

// Linear search in which the first match wins. N is deduced from the array, so a table can grow
// without a count to keep in step.
template <size_t N>
Command Lookup(const KeyCommand (&table)[N], int code) {
  for (const KeyCommand& entry : table) {
    if (entry.code == code) return entry.command;
  }
  return Command::None;
}

// Cursor keys arrive as a prefix code and a second code, which is read at
// once: the console delivers both together.
Command ReadCommand() {
  const int code = platform::ReadKey();
  // The second code has a table of its own because it can equal a letter: _getch gives 77 for
  // Right, which is also 'M'. Looked up in the other table, it would toggle mute.
  if (code == platform::kKeyPrefix || code == platform::kKeyPrefixKeypad) {
    return Lookup(kCursorCommands, platform::ReadKey());
  }
  return Lookup(kKeyCommands, code);
}

// The echo shows the volume that was asked for, not one read back from the player.
void SetVolume(const VorbisApi& api, PlayerHandle player, float volume) {
  api.VorbisPlayer_SetVolume(player, volume);
  PrintText("\n[KEY] 音量: " + std::to_string(VolumePercent(volume)) + "%\n");
}

// Callers pass a target they have already clamped; the echo names that target, not the position
// the player reaches.
void Seek(const VorbisApi& api, PlayerHandle player, int32_t targetMs, const char* label) {
  api.VorbisPlayer_SeekMs(player, static_cast<int64_t>(targetMs));
  PrintText(std::string("\n[KEY] ") + label + " -> " + FormatTimeMs(targetMs) + "\n");
}

// Signed 32-bit arithmetic as the library counts; a position near the
// type's end must not overflow.
int32_t ClampedSum(int32_t a, int32_t b) {
  // In 64 bits two 32-bit values cannot overflow: 2147483000 + 5000 is formed exactly and then cut
  // to 2147483647.
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(sum);
}

// A path that is present but empty still goes to the library. A negative handle means failure, and
// the reason is fetched before any further library call.
void PlaySe(const VorbisApi& api, const std::optional<std::wstring>& sePath) {
  if (!sePath) {
    PrintLine("\n[KEY] SE ファイルが指定されていません");
    return;
  }
  const int32_t seHandle = api.VorbisSePool_Play(sePath->c_str(), kSePlayVolume);
  if (seHandle < 0) {
    PrintText("\n[KEY] SE 再生 失敗: " + EscapeOutsideText(api.Vorbis_GetLastError()) + "\n");
    return;
  }
  const int32_t active = api.VorbisSePool_GetActiveCount();
  PrintText("\n[KEY] SE 再生 (handle=" + std::to_string(seHandle) +
            ", 再生中=" + std::to_string(active) + ")\n");
}

// Returns false for the quit command.
bool RunCommand(Command command, const VorbisApi& api, PlayerHandle player,
                const std::optional<std::wstring>& sePath, LoopState& state) {
  switch (command) {
    case Command::None:
      break;
    case Command::VolumeUp:
      SetVolume(api, player, VolumeAfterUp(api.VorbisPlayer_GetVolume(player)));
      break;
    case Command::VolumeDown:
      SetVolume(api, player, VolumeAfterDown(api.VorbisPlayer_GetVolume(player)));
      break;
    case Command::SeekBack: {
      // At 3000 ms a step back gives -2000, which becomes 0, the start of the track.
      int32_t target = ClampedSum(api.VorbisPlayer_GetPositionMs(player), -kSeekStepMs);
      if (target < 0) target = 0;
      Seek(api, player, target, "巻き戻し");
      break;
    }
    case Command::SeekForward: {
      int32_t target = ClampedSum(api.VorbisPlayer_GetPositionMs(player), kSeekStepMs);
      const int32_t total = api.VorbisPlayer_GetTotalMs(player);
      // The end of the track is the limit: at 58000 of 60000 ms the target 63000 becomes 60000.
      if (total < target) target = total;
      Seek(api, player, target, "早送り");
      break;
    }
    case Command::PauseResume: {
      // The player is asked for its present state, so the toggle and its echo follow the player
      // and not a copy kept here.
      const bool wasPaused = api.VorbisPlayer_IsPaused(player) != 0;
      api.VorbisPlayer_Pause(player, wasPaused ? 0 : 1);
      PrintText(std::string("\n[KEY] ") + (wasPaused ? "再開" : "一時停止") + "\n");
      break;
    }
    case Command::MuteToggle: {
      const bool wasMuted = api.VorbisPlayer_IsMuted(player) != 0;
      api.VorbisPlayer_SetMute(player, wasMuted ? 0 : 1);
      PrintText(std::string("\n[KEY] ミュート: ") + (wasMuted ? "OFF" : "ON") + "\n");
      break;
    }
    case Command::LoopToggle:
      // The flag is flipped first and then sent, so the library and the echo both get the new
      // value.
      state.loop = !state.loop;
      api.VorbisPlayer_SetLoop(player, state.loop ? 1 : 0);
      PrintText(std::string("\n[KEY] ループ: ") + (state.loop ? "ON" : "OFF") + "\n");
      break;
    case Command::FadeIn:
      api.VorbisPlayer_StartFadeIn(player, kFadeMs);
      PrintLine("\n[KEY] フェードイン 開始 (" + SecondsText(kFadeMs) + ")");
      break;
    case Command::FadeOut:
      api.VorbisPlayer_StartFadeOut(player, kFadeMs);
      PrintLine("\n[KEY] フェードアウト 開始 (" + SecondsText(kFadeMs) + ")");
      break;
    case Command::PanCycle: {
      // The remainder wraps the index within the table: with three entries, 2 goes to (2 + 1) % 3
      // = 0.
      state.panIndex = (state.panIndex + 1) % static_cast<int32_t>(kPanPositions.size());
      const PanPosition& position = kPanPositions[static_cast<size_t>(state.panIndex)];
      api.VorbisPlayer_SetPan(player, position.pan);
      PrintText(std::string("\n[KEY] パン: ") + position.label + "\n");
      break;
    }
    case Command::PlaySe:
      PlaySe(api, sePath);
      break;
    case Command::Quit:
      PrintLine("\n[KEY] 終了");
      return false;
  }
  return true;
}

}  // namespace

// The division drops any fraction: 2000 gives 2, and so does 2999.
std::string SecondsText(int32_t ms) { return std::to_string(ms / 1000) + "秒"; }

// From 0.95 the sum passes 1 and is cut to 1.0. A negative volume is only raised by the step, for
// instance from -0.5 to about -0.4.
float VolumeAfterUp(float current) {
  const float raised = current + kVolumeStep;
  return raised > 1.0f ? 1.0f : raised;
}

// From 0.05 the result would be negative and becomes 0.0. A volume of 1.5 is lowered to about 1.4,
// not cut to 1.0.
float VolumeAfterDown(float current) {
  const float lowered = current - kVolumeStep;
  return lowered < 0.0f ? 0.0f : lowered;
}

void RunCommandLoop(const VorbisApi& api, PlayerHandle player,
                    const std::optional<std::wstring>& sePath, LoopState& state) {
  for (;;) {
    const uint32_t now = platform::TickCountMs();
    // Unsigned difference: stays right when the tick count wraps around.
    if (static_cast<uint32_t>(now - state.lastStatusTick) >= kStatusIntervalMs) {
      // The tick taken before drawing is stored, so time spent on drawing counts toward the next
      // interval.
      PrintStatusLine(api, player);
      state.lastStatusTick = now;
    }
    // The short wait bounds how late a due status line can be noticed; a key press may end it
    // sooner.
    if (!platform::KeyWaiting()) {
      platform::WaitForKeyMs(kIdleWaitMs);
      continue;
    }
    // One command is run per turn, so the status check comes round between commands even while a
    // key is held down.
    if (!RunCommand(ReadCommand(), api, player, sePath, state)) return;
  }
}
