#include "level_recorder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace bench {

namespace {
constexpr int kRate = 48000;
constexpr size_t kBlockBytes = kRate / 100 * 2 * sizeof(int16_t);  // 10 ms, stereo s16
}  // namespace

bool LevelRecorder::Start(const std::string& monitorSource, std::string* error) {
  ChildSpec spec;
  spec.argv = {"parec", "-d", monitorSource, "--latency-msec=10", "--format=s16le",
               "--rate=" + std::to_string(kRate), "--channels=2", "--raw"};
  spec.pipeStdout = true;
  parec_ = StartChild(spec, error);
  if (parec_.pid < 0) return false;
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

void LevelRecorder::Stop() {
  if (parec_.pid < 0) return;
  kill(parec_.pid, SIGTERM);
  if (reader_.joinable()) reader_.join();
  WaitChild(parec_, MonotonicSeconds() + 5.0);
  parec_.pid = -1;
}

void LevelRecorder::ReadLoop() {
  std::vector<unsigned char> block(kBlockBytes);
  size_t filled = 0;
  for (;;) {
    const ssize_t n = read(parec_.stdoutFd, block.data() + filled, block.size() - filled);
    if (n <= 0) return;
    filled += static_cast<size_t>(n);
    if (filled < block.size()) continue;
    const double now = MonotonicSeconds();
    int peak = 0;
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
      const int16_t s = static_cast<int16_t>(block[i] | (block[i + 1] << 8));
      peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    filled = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back({now, static_cast<float>(peak) / 32768.0f});
  }
}

double LevelRecorder::FirstAudibleAfter(double fromSeconds, double thresholdDbfs) const {
  const float threshold = static_cast<float>(std::pow(10.0, thresholdDbfs / 20.0));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Block& b : blocks_) {
    if (b.arrivedSeconds >= fromSeconds && b.peak >= threshold) return b.arrivedSeconds - fromSeconds;
  }
  return -1.0;
}

}  // namespace bench
