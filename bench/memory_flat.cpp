// Peak resident memory of the sample player over one file: it plays a little,
// seeks forward (Right cursor key, 5 s a press) to near the end, plays a
// little more and quits. Run it on a short and a long file: a streaming
// player's figure should not depend on the length.
//
//   bench_memory_flat --player PATH --file F.ogg --seek-presses N --log FILE
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

int CountOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a program that has ended takes no keys
  std::string player, file, log = "memory.out";
  int presses = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--player") player = value;
    else if (key == "--file") file = value;
    else if (key == "--seek-presses") presses = std::stoi(value);
    else if (key == "--log") log = value;
  }
  if (player.empty() || file.empty()) {
    std::fprintf(stderr, "usage: %s --player PATH --file F.ogg --seek-presses N --log FILE\n",
                 argv[0]);
    return 2;
  }
  bench::ChildSpec spec;
  spec.argv = {player, file};
  spec.env = {"RAVOZEZUZ_AUDIO=null"};
  spec.pipeStdin = true;
  spec.stdoutPath = log;
  std::string error;
  const bench::Child child = bench::StartChild(spec, &error);
  if (child.pid < 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bench::SleepUntil(child.startSeconds + 2.0);
  std::string keys;
  for (int i = 0; i < presses; ++i) keys += "\x1b[C";
  bench::SendKeys(child, keys);
  bench::SleepUntil(bench::MonotonicSeconds() + 3.0);
  bench::SendKeys(child, "q");
  const bench::ChildUsage usage = bench::WaitChild(child, bench::MonotonicSeconds() + 10.0);

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string out = text.str();
  const size_t last = out.rfind("早送り -> ");
  std::printf("peak_rss_kib=%ld seeks=%d last_seek=%s exit=%s\n", usage.peakRssKiB,
              CountOccurrences(out, "[KEY] 早送り"),
              last == std::string::npos ? "none" : out.substr(last + 13, 9).c_str(),
              usage.exited ? "quit" : "killed");
  return usage.exited ? 0 : 1;
}
