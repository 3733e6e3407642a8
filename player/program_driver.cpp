/*
 * Runs the player as one straight sequence: arguments, library, SE pool, player, file, playback,
 * key loop, teardown. A failure at any stage but the SE pool ends the run with 1, after the stages
 * already completed have been undone. The api table is filled by LoadVorbisApi and passed to the
 * helpers and the loop; it can be called through only until ReleaseVorbisApi, so error texts are
 * printed before that.
 */
#include "player/program_driver.h"

#include <optional>
#include <string_view>

#include "binding/vorbis_api.h"
#include "platform/console.h"
#include "player/command_loop.h"
#include "player/console_print.h"
#include "player/platform_library.h"
#include "ravozezuz/outside_text.h"
#include "ravozezuz/wide_path.h"

namespace {

constexpr int32_t kSeVoiceCount = 8;
constexpr float kStartVolume = 0.8f;
constexpr std::string_view kRule = "------------------------------------------------------";

void PrintWide(std::wstring_view wide) { PrintText(widepath::BytesFromWidePath(wide)); }

// The library's text for its latest failure, fetched right after the
// failing call and shown as data.
void PrintFailure(const VorbisApi& api, std::string_view prefix) {
  const std::string reason = EscapeOutsideText(api.Vorbis_GetLastError());
  PrintText(std::string(prefix) + reason + "\n");
}

// The figures come from the constants the commands use, so 5000 ms shows as 5秒 and the step as
// 10%. The S line is left out without an SE path, though the key still answers with a message.
void PrintHelp(bool hasSePath) {
  PrintLine(kRule);
  PrintLine("  Space  : 一時停止 / 再開");
  const std::string seek = SecondsText(kSeekStepMs);
  const std::string step = std::to_string(kVolumeStepPercent) + "%";
  PrintLine("  Left   : " + seek + " 巻き戻し    Right  : " + seek + " 早送り");
  PrintLine("  Up     : 音量 +" + step + "       Down   : 音量 -" + step);
  PrintLine("  M      : ミュート切り替え");
  PrintLine("  L      : ループ切り替え");
  PrintLine("  I      : フェードイン（" + SecondsText(kFadeMs) + "）");
  PrintLine("  O      : フェードアウト（" + SecondsText(kFadeMs) + "）");
  PrintLine("  P      : パン切り替え（左→中央→右）");
  if (hasSePath) PrintLine("  S      : SE 再生");
  PrintLine("  Q / ESC : 終了");
  PrintLine(kRule);
}

// Called once VorbisPlayer_LoadFile has succeeded, when the player has a file to describe.
void PrintProperties(const VorbisApi& api, PlayerHandle player) {
  const int32_t sampleRate = api.VorbisPlayer_GetSampleRate(player);
  const int32_t channels = api.VorbisPlayer_GetChannels(player);
  const int32_t bitrate = api.VorbisPlayer_GetBitrate(player);
  const int32_t totalMs = api.VorbisPlayer_GetTotalMs(player);
  const int64_t totalSamples = api.VorbisPlayer_GetTotalSamples(player);
  PrintText("[INFO] サンプルレート: " + std::to_string(sampleRate) +
            " Hz  チャンネル: " + std::to_string(channels) +
            "  ビットレート: " + std::to_string(bitrate) + " bps\n");
  PrintText("[INFO] 総再生時間: " + FormatTimeMs(totalMs) + "  (" +
            std::to_string(totalSamples) + " サンプル)\n");
}

// A player that was created but never reached the loop.
int AbandonPlayer(VorbisApi& api, const LibraryLoader& loader, PlayerHandle player) {
  // Player, then library, then module: the function pointers lead into the module and cannot be
  // called once it is released. The 1 is RunProgram's own exit status.
  api.VorbisPlayer_Destroy(player);
  api.Vorbis_FinalizeAll();
  ReleaseVorbisApi(api, loader);
  return 1;
}

}  // namespace

int RunProgram(const std::vector<std::wstring>& args) {
  platform::InitConsoleLocale();
  // Checked before the library is loaded, so this return has nothing to undo.
  if (args.empty()) {
    PrintWide(L"使い方: davoridud_eravav.exe <BGM.ogg> [SE.ogg]\n");
    PrintWide(L"例:     davoridud_eravav.exe bgm.ogg  se.ogg\n");
    return 1;
  }
  const std::wstring& bgmPath = args[0];
  // Only presence counts: an empty second argument is an SE path too.
  const std::optional<std::wstring> sePath =
      args.size() >= 2 ? std::optional<std::wstring>(args[1]) : std::nullopt;

  const LibraryLoader& loader = PlatformLibraryLoader();
  VorbisApi api{};
  // PrintText is handed over for the loader's messages; the driver adds none and has nothing to
  // release on this path.
  if (!LoadVorbisApi(api, loader, PrintText)) return 1;

  // The reason must be printed before the release, since the function that supplies it lives in
  // the library.
  if (!api.Vorbis_InternalInit()) {
    PrintFailure(api, "[ERROR] Vorbis_InternalInit 失敗: ");
    ReleaseVorbisApi(api, loader);
    return 1;
  }
  PrintLine("[INFO] DLL 初期化完了");

  // Without a pool the run goes on; playing an SE then fails and says so.
  if (api.VorbisSePool_Init(kSeVoiceCount)) {
    PrintLine("[INFO] SE プール初期化完了 (" + std::to_string(kSeVoiceCount) + " ボイス)");
  } else {
    PrintFailure(api, "[WARN] VorbisSePool_Init 失敗（SE 再生は無効）: ");
  }

  const PlayerHandle player = api.VorbisPlayer_Create();
  if (!player) {
    PrintFailure(api, "[ERROR] VorbisPlayer_Create 失敗: ");
    api.Vorbis_FinalizeAll();
    ReleaseVorbisApi(api, loader);
    return 1;
  }
  if (!api.VorbisPlayer_LoadFile(player, bgmPath.c_str())) {
    PrintFailure(api, "[ERROR] VorbisPlayer_LoadFile 失敗: ");
    return AbandonPlayer(api, loader, player);
  }
  PrintProperties(api, player);
  // Set before playback starts, so the first sound already has this volume; the status line shows
  // it as 80%.
  api.VorbisPlayer_SetVolume(player, kStartVolume);
  if (!api.VorbisPlayer_Play(player)) {
    PrintFailure(api, "[ERROR] VorbisPlayer_Play 失敗: ");
    return AbandonPlayer(api, loader, player);
  }
  PrintLine("[INFO] 再生開始");
  PrintHelp(sePath.has_value());

  // A lastStatusTick of 0 makes the first status due at once, unless the tick count itself is
  // still below 200.
  LoopState state;
  RunCommandLoop(api, player, sePath, state);

  PrintLine("[INFO] 停止・破棄処理中...");
  // The player is stopped and destroyed while the library is still initialised, then the SE pool
  // is closed, then the library. Nothing may use api after ReleaseVorbisApi, so the last message
  // needs only the console.
  api.VorbisPlayer_Stop(player);
  api.VorbisPlayer_Destroy(player);
  api.VorbisSePool_StopAll();
  api.VorbisSePool_Finalize();
  api.Vorbis_FinalizeAll();
  ReleaseVorbisApi(api, loader);
  PrintLine("[INFO] 終了しました");
  return 0;
}
