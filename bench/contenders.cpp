/*
 * Builds the list of programs to compare and plays a file through one of them at a time.
 * MakeContenders fills in command lines and environments; PlayOnce adds the log paths and the
 * stdin pipe to the chosen entry, then starts and waits for it.
 */
#include "contenders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

std::vector<Contender> MakeContenders(const std::string& player, const std::string& file,
                                      const Floors& floors, const std::string& base) {
  std::vector<Contender> c(3);
  c[0].name = "davoridud_eravav";
  c[0].spec.argv = {player, file};
  const char* output = std::getenv("BENCH_PLAYER_OUTPUT");  // empty: the library's choice
  c[0].spec.env = {std::string("RAVOZEZUZ_AUDIO=") + (output ? output : "")};
  c[0].quitsWithKey = true;
  c[1].name = "sox play";
  c[1].spec.argv = {"play", "-q", file};
  c[1].spec.env = {"AUDIODRIVER=pulseaudio"};  // libsox-fmt-pulse, straight to the server
  c[2].name = "ogg123";
  c[2].spec.argv = {"ogg123", "-q", "-d", "pulse", file};
  const auto floor = [&](const char* name, const std::string& path) {
    if (path.empty()) return;
    Contender f;
    f.name = name;
    f.spec.argv = {path, file};
    c.push_back(f);
  };
  floor("floor pulse", floors.pulse);
  floor("floor pipewire", floors.pipewire);
  if (!base.empty()) {
    // Copies the environment and quitsWithKey too, so the two builds differ only in the binary
    // run.
    c.push_back(c[0]);
    c.back().name = "base player";
    c.back().spec.argv[0] = base;
  }
  return c;
}

ChildUsage PlayOnce(Contender& who, double seconds, const std::string& logStem,
                    double* startSeconds) {
  who.spec.stdoutPath = logStem + ".out";
  who.spec.stderrPath = logStem + ".err";
  who.spec.pipeStdin = who.quitsWithKey;
  std::string error;
  const Child child = StartChild(who.spec, &error);
  // On this path *startSeconds is left untouched and the usage returned has exited false.
  if (child.pid < 0) {
    std::fprintf(stderr, "%s: %s\n", who.name.c_str(), error.c_str());
    return {};
  }
  *startSeconds = child.startSeconds;
  if (who.quitsWithKey) {
    SleepUntil(child.startSeconds + seconds + 0.5);
    SendKeys(child, "q");
  }
  // For a 12 s file, "q" goes out at 12.5 s and the kill comes at 32 s.
  return WaitChild(child, child.startSeconds + seconds + 20.0);
}

// Sorts its own copy; an even count averages the middle two, so {1, 2, 3, 10} gives 2.5.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace bench
