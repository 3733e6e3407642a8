// One run of the Windows player under Wine. The player runs through the
// test launcher on a pseudo-terminal, which Wine turns into its console, so
// keys typed on the terminal reach _kbhit/_getch. Its standard output goes
// to a file and is read back byte for byte (code page 932, CR LF): what Wine
// renders on the terminal is redrawn character by character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"

namespace wine {

// Where Wine and the Windows build are.
struct WineSetup {
  std::string wine;      // the wine64 loader
  std::string prefix;    // WINEPREFIX, made by the suite's fixture
  std::string launcher;  // wine_launcher.exe
};

// What the console shows, as the bytes the player writes: the text in code
// page 932, each newline as CR LF.
std::string Console(const std::string& utf8);

// "Z:\..." for a Unix path (Wine maps the Unix root to drive Z:).
std::string WindowsPath(const std::string& unixPath);

class WineSession {
 public:
  // Runs dir/davoridud_eravav.exe with args (UTF-8 here; Wine hands them to
  // wmain as UTF-16) and extra environment entries ("NAME=value").
  WineSession(const WineSetup& setup, const std::string& dir,
              const std::vector<std::string>& args, const std::vector<std::string>& env);

  // The player's standard output so far.
  std::string Output() const;

  // Waits until the output holds needle `count` times; false on timeout.
  bool WaitForOutput(std::string_view needle, int count = 1, int timeoutMs = 20000);

  // Types bytes on the terminal.
  void Type(std::string_view bytes);

  // The player's exit status; -1 when it did not end in time (then it is
  // killed) or did not exit normally.
  int WaitForExit(int timeoutMs = 20000);

 private:
  std::string outputPath_;
  e2e::PtySession pty_;
};

}  // namespace wine
