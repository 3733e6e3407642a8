// Runs the built player from a fresh folder of its own, beside one variant
// of the test library, in a pseudo-terminal; and the texts and calls a
// normal run is expected to show.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expected_run.h"
#include "pty_session.h"
#include "temp_folder.h"

namespace e2e {

// Which ravozezuz.dll lies beside the player.
inline constexpr const char* kNoLibrary = "";
inline constexpr const char* kNotALibrary = "text";  // a text file of that name
inline constexpr const char* kRealLibrary = "real";  // the playback library itself

struct PlayerRun {
  std::string library = "full";  // a test library variant, kNoLibrary, kNotALibrary or kRealLibrary
  std::vector<std::string> args = {"bgm.ogg"};
  std::string script;             // RAVOZEZUZ_FAKE_SCRIPT
  std::vector<std::string> env;   // more NAME=value entries (LANG, ...)
  std::string shellCommand;       // when set, run through /bin/sh -c in the folder
};

class PlayerSession {
 public:
  explicit PlayerSession(PlayerRun run);
  ~PlayerSession();
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  // Sets up the folder and starts the player; false with error() set.
  bool Start();
  const std::string& error() const { return error_; }

  // Waits until the player reads keys (the terminal is in raw mode).
  bool WaitUntilReading();

  // Each entry is one write; the next follows 20 ms later.
  void Type(const std::vector<std::string>& writes);

  std::optional<ExitStatus> Finish(int timeoutMs = 10000) { return pty_.WaitExit(timeoutMs); }

  // The whole run: start, type the writes once keys are read (none: type
  // nothing), wait for the end. Null with error() set when a step failed.
  std::optional<ExitStatus> Run(const std::vector<std::string>& writes);

  PtySession& pty() { return pty_; }
  // Empty before Start().
  const std::filesystem::path& folder() const { return folder_ ? folder_->path() : kNoFolder; }

  // The output with every status line taken out (they come with the clock).
  std::string Transcript() const;

  // The library's call log. Calls() drops the queries made after playback
  // started: the status line repeats them with the clock.
  std::vector<std::string> RawCalls() const;
  std::vector<std::string> Calls() const;

 private:
  PlayerRun run_;
  inline static const std::filesystem::path kNoFolder;
  std::unique_ptr<fixture::TempFolder> folder_;  // made by Start()
  PtySession pty_;
  std::string error_;
};

bool IsRaw(const termios& mode);     // no echo, not line by line
bool IsCooked(const termios& mode);  // echo and lines, as before the player

}  // namespace e2e
