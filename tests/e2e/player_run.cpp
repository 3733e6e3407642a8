/*
 * Runs the player on a pseudo-terminal in a temporary folder of its own, then gives back what it
 * showed and which library calls were logged. Start() must come first: it makes the folder, puts
 * the player and the chosen library in it and spawns the process. Run() chains start, wait, typing
 * and finish, and tests that need to act in between call those steps themselves. Transcript() and
 * Calls() read the terminal output and calls.log, leaving out what depends on timing.
 */
#include "player_run.h"


#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "status_filters.h"

namespace e2e {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPlayerName = "davoridud_eravav";
constexpr const char* kLibraryName = "ravozezuz.dll";

// rfind from position 0 compares at the start only, without searching the rest of the string.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool IsStatusQuery(const std::string& call) {
  return StartsWith(call, "VorbisPlayer_Get") || StartsWith(call, "VorbisPlayer_Is") ||
         StartsWith(call, "VorbisSePool_GetActiveCount(");
}

}  // namespace

PlayerSession::PlayerSession(PlayerRun run) : run_(std::move(run)) {}

PlayerSession::~PlayerSession() = default;

bool PlayerSession::Start() {
  folder_ = std::make_unique<fixture::TempFolder>("e2e");
  if (folder_->path().empty()) {
    error_ = "no temporary folder";
    return false;
  }
  const fs::path& folder = folder_->path();
  std::error_code ec;
  // The error_code overloads clear ec on success, so each later copy is tried only while ec is
  // unset; otherwise it would wipe out this failure. With kNoLibrary no branch below runs and the
  // player stands alone.
  fs::copy_file(PLAYER_EXE, folder / kPlayerName, ec);
  if (!ec && run_.library == kNotALibrary) {
    std::ofstream(folder / kLibraryName) << "this is not a library\n";
#ifdef REAL_LIBRARY
  } else if (!ec && run_.library == kRealLibrary) {
    fs::copy_file(REAL_LIBRARY, folder / kLibraryName, ec);
#endif
  } else if (!ec && run_.library != kNoLibrary) {
    fs::copy_file(fs::path(FAKELIB_DIR) / run_.library / kLibraryName, folder / kLibraryName, ec);
  }
  if (ec) {
    error_ = "copy: " + ec.message();
    return false;
  }

  SpawnOptions options;
  options.cwd = folder.string();
  if (run_.shellCommand.empty()) {
    options.argv.push_back((folder / kPlayerName).string());
    options.argv.insert(options.argv.end(), run_.args.begin(), run_.args.end());
  } else {
    // run_.args is not used here: the command must name the player and its arguments itself, with
    // the session's folder as working directory.
    options.argv = {"/bin/sh", "-c", run_.shellCommand};
  }
  options.env = {"PATH=/usr/bin:/bin",
                 "RAVOZEZUZ_FAKE_LOG=" + (folder / "calls.log").string()};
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
    // Keeps the writes apart so that the player can read them separately; run together, a sequence
    // split on purpose would arrive whole.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty_.Write(writes[i]);
  }
}

std::optional<ExitStatus> PlayerSession::Run(const std::vector<std::string>& writes) {
  if (!Start()) return std::nullopt;
  // With nothing to type there is no wait for raw mode, so a player that ends before reading keys
  // can still be run.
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
  return fixture::WithoutStatusLines(pty_.output());
}

// A log that was never written gives an empty list, not an error.
std::vector<std::string> PlayerSession::RawCalls() const {
  std::ifstream log(folder() / "calls.log", std::ios::binary);
  std::vector<std::string> calls;
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

std::vector<std::string> PlayerSession::Calls() const {
  std::vector<std::string> calls;
  // Set after Play itself is kept, so queries made before it stay in the list and only later ones
  // are dropped.
  bool playing = false;
  // The commands' own queries are set aside too: the cases list what the
  // keys changed.
  for (const std::string& call : fixture::WithoutStatusDrawings(RawCalls())) {
    if (playing && IsStatusQuery(call)) continue;
    calls.push_back(call);
    if (StartsWith(call, "VorbisPlayer_Play(")) playing = true;
  }
  return calls;
}

// Echo and line mode must both be off here and both on in IsCooked(), so a mode with just one of
// them is neither.
bool IsRaw(const termios& mode) { return (mode.c_lflag & (ECHO | ICANON)) == 0; }

bool IsCooked(const termios& mode) { return (mode.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON); }

}  // namespace e2e
