#include "player_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPlayerName = "davoridud_eravav";
constexpr const char* kLibraryName = "ravozezuz.dll";

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool IsStatusQuery(const std::string& call) {
  return StartsWith(call, "VorbisPlayer_Get") || StartsWith(call, "VorbisPlayer_Is") ||
         StartsWith(call, "VorbisSePool_GetActiveCount(");
}

}  // namespace

PlayerSession::PlayerSession(PlayerRun run) : run_(std::move(run)) {}

PlayerSession::~PlayerSession() {
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

bool PlayerSession::Start() {
  const fs::path base = fs::temp_directory_path() / "e2e-XXXXXX";
  std::string pattern = base.string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return false;
  }
  folder_ = pattern;
  std::error_code ec;
  fs::copy_file(PLAYER_EXE, folder_ / kPlayerName, ec);
  if (!ec && run_.library == kNotALibrary) {
    std::ofstream(folder_ / kLibraryName) << "this is not a library\n";
  } else if (!ec && run_.library != kNoLibrary) {
    fs::copy_file(fs::path(FAKELIB_DIR) / run_.library / kLibraryName, folder_ / kLibraryName, ec);
  }
  if (ec) {
    error_ = "copy: " + ec.message();
    return false;
  }

  SpawnOptions options;
  options.cwd = folder_.string();
  if (run_.shellCommand.empty()) {
    options.argv.push_back((folder_ / kPlayerName).string());
    options.argv.insert(options.argv.end(), run_.args.begin(), run_.args.end());
  } else {
    options.argv = {"/bin/sh", "-c", run_.shellCommand};
  }
  options.env = {"PATH=/usr/bin:/bin",
                 "RAVOZEZUZ_FAKE_LOG=" + (folder_ / "calls.log").string()};
  if (!run_.script.empty()) options.env.push_back("RAVOZEZUZ_FAKE_SCRIPT=" + run_.script);
  options.env.insert(options.env.end(), run_.env.begin(), run_.env.end());
  if (!pty_.Start(options)) {
    error_ = pty_.error();
    return false;
  }
  return true;
}

bool PlayerSession::WaitUntilReading() { return pty_.WaitForMode(IsRaw); }

void PlayerSession::Type(const std::vector<std::string>& writes) {
  for (size_t i = 0; i < writes.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty_.Write(writes[i]);
  }
}

std::optional<ExitStatus> PlayerSession::Run(const std::vector<std::string>& writes) {
  if (!Start()) return std::nullopt;
  if (!writes.empty()) {
    if (!WaitUntilReading()) {
      error_ = "never read keys; output:\n" + pty_.output();
      return std::nullopt;
    }
    Type(writes);
  }
  auto status = Finish();
  if (!status) error_ = "still running; output:\n" + pty_.output();
  return status;
}

std::string PlayerSession::Transcript() const {
  // A status line starts with "\r  [" and runs to the next carriage return.
  const std::string& out = pty_.output();
  std::string text;
  size_t at = 0;
  while (true) {
    const size_t status = out.find("\r  [", at);
    text.append(out, at, status == std::string::npos ? std::string::npos : status - at);
    if (status == std::string::npos) break;
    const size_t end = out.find('\r', status + 1);
    if (end == std::string::npos) break;
    at = end;
  }
  return text;
}

std::vector<std::string> PlayerSession::RawCalls() const {
  std::ifstream log(folder_ / "calls.log", std::ios::binary);
  std::vector<std::string> calls;
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

std::vector<std::string> PlayerSession::Calls() const {
  std::vector<std::string> calls;
  bool playing = false;
  for (const std::string& call : RawCalls()) {
    if (playing && IsStatusQuery(call)) continue;
    calls.push_back(call);
    if (StartsWith(call, "VorbisPlayer_Play(")) playing = true;
  }
  return calls;
}

bool IsRaw(const termios& mode) { return (mode.c_lflag & (ECHO | ICANON)) == 0; }

bool IsCooked(const termios& mode) { return (mode.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON); }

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

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace e2e
