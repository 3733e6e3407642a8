/*
 * Starts the player under Wine on a pseudo-terminal, sends it keys and polls the file that
 * receives its output. Input goes through the terminal, while checks reread that file from the
 * start, so matches accumulate over the whole run. Console turns expected UTF-8 text into the
 * bytes to look for in it.
 */
#include "wine_session.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace wine {

std::string Console(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // A CP932 character takes at most two bytes, so this is ample room. iconv lowers outLeft as it
  // writes: "a\n" becomes 3 bytes, the buffer holds 22, 19 stay unused and the result is cut to 3.
  std::string out(crlf.size() * 2 + 16, '\0');
  char* in = crlf.data();
  size_t inLeft = crlf.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  EXPECT_NE(done, static_cast<size_t>(-1)) << "not representable in CP932: " << utf8;
  out.resize(out.size() - outLeft);
  return out;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

WineSession::WineSession(const WineSetup& setup, const std::string& dir,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env)
    : outputPath_(dir + "/stdout.txt") {
  e2e::SpawnOptions options;
  // The order matters: Wine runs the launcher, which gets the output file first, then the player,
  // then the player's own arguments.
  options.argv = {setup.wine, setup.launcher, WindowsPath(outputPath_),
                  WindowsPath(dir + "/davoridud_eravav.exe")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {"WINEPREFIX=" + setup.prefix, "WINEDEBUG=-all",
                 // A crash must end with a nonzero status, not in the debugger.
                 "WINEDLLOVERRIDES=winedbg.exe=d",
                 // Without a Japanese locale Wine picks code page 1252.
                 "LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8", "TERM=xterm"};
  for (const char* name : {"PATH", "HOME", "USER"}) {
    if (const char* value = std::getenv(name)) options.env.push_back(std::string(name) + "=" + value);
  }
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.cwd = dir;
  pty_.Start(options);
}

// Gives an empty string while the file can't be opened, so polling may begin before it exists.
std::string WineSession::Output() const {
  std::ifstream in(outputPath_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa".
static int Count(const std::string& text, std::string_view needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The count covers the whole run, not the time since the last call: to await a second identical
// prompt, pass 2. Output is checked before the deadline, so text already there succeeds even with
// a zero timeout.
bool WineSession::WaitForOutput(std::string_view needle, int count, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Count(Output(), needle) < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Wine's console writes to the terminal too; reading it keeps it going.
    // Once the terminal has closed this returns at once: then just wait.
    pty_.Drain(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void WineSession::Type(std::string_view bytes) { pty_.Write(bytes); }

int WineSession::WaitForExit(int timeoutMs) {
  const std::optional<e2e::ExitStatus> status = pty_.WaitExit(timeoutMs);
  return status && status->exited ? status->code : -1;
}

}  // namespace wine
