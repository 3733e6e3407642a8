/*
 * Builds the texts and call-log lines that a normal run is compared with. StartupOutput begins
 * with BindingOutput, and the suites put key echoes and then QuitOutput after it; StartupCalls and
 * ShutdownCalls frame a case's own calls the same way, glued by Joined.
 */
#include "expected_run.h"

namespace e2e {

std::string BindingOutput(const StartupText& text) {
  return "[INFO] ravozezuz.dll ロード成功 (version: " + text.version + ")\n" +
         "[INFO] ビルド情報: " + text.build + "\n";
}

std::string StartupOutput(const StartupText& text) {
  std::string out = BindingOutput(text) + "[INFO] DLL 初期化完了\n" + text.pool +
                    "[INFO] サンプルレート: 44100 Hz  チャンネル: 2  ビットレート: 128000 bps\n" +
                    text.totalLine + "[INFO] 再生開始\n";
  const std::string rule = "------------------------------------------------------\n";
  out += rule;
  out +=
      "  Space  : 一時停止 / 再開\n"
      "  Left   : 5秒 巻き戻し    Right  : 5秒 早送り\n"
      "  Up     : 音量 +10%       Down   : 音量 -10%\n"
      "  M      : ミュート切り替え\n"
      "  L      : ループ切り替え\n"
      "  I      : フェードイン（2秒）\n"
      "  O      : フェードアウト（2秒）\n"
      "  P      : パン切り替え（左→中央→右）\n";
  if (text.seLine) out += "  S      : SE 再生\n";
  out += "  Q / ESC : 終了\n";
  out += rule;
  return out;
}

std::string QuitOutput() {
  return "\n[KEY] 終了\n[INFO] 停止・破棄処理中...\n[INFO] 終了しました\n";
}

// Order and positions matter: the start-up suite inserts a call at index 5, just after
// VorbisSePool_Init(8) at index 4. The VorbisPlayer_Get* lines belong here because they come
// before Play, and PlayerSession::Calls() drops queries after it.
std::vector<std::string> StartupCalls(const std::string& bgmLogged) {
  return {"<load>",
          "Vorbis_GetVersionString()",
          "Vorbis_GetBuildInfo()",
          "Vorbis_InternalInit()",
          "VorbisSePool_Init(8)",
          "VorbisPlayer_Create()",
          "VorbisPlayer_LoadFile(p1, " + bgmLogged + ")",
          "VorbisPlayer_GetSampleRate(p1)",
          "VorbisPlayer_GetChannels(p1)",
          "VorbisPlayer_GetBitrate(p1)",
          "VorbisPlayer_GetTotalMs(p1)",
          "VorbisPlayer_GetTotalSamples(p1)",
          "VorbisPlayer_SetVolume(p1, 0.8)",
          "VorbisPlayer_Play(p1)"};
}

std::vector<std::string> ShutdownCalls() {
  return {"VorbisPlayer_Stop(p1)", "VorbisPlayer_Destroy(p1)", "VorbisSePool_StopAll()",
          "VorbisSePool_Finalize()", "Vorbis_FinalizeAll()", "<unload>"};
}

// Keeps the order of the lists and of their entries, so the result can be compared directly with a
// log.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace e2e
