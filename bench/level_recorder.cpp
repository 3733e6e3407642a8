/*
 * Reads raw PCM from a `parec` child on a background thread, cuts it into fixed windows and later
 * gives each window a time. `Start` launches the child and then the thread running `ReadLoop`,
 * which appends levels and read times under `mutex_`. `Snapshot` copies them under the same lock,
 * so it can be called while recording goes on. The free functions then search or average such a
 * copy and need no lock.
 */
#include "level_recorder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {
constexpr size_t kFrameBytes = 2 * sizeof(int16_t);
constexpr double kArrivalSpan = 2.0;  // seconds of later reads that bound a window's time
}  // namespace

bool LevelRecorder::Start(const std::string& monitorSource) {
  ChildSpec spec;
  // 10 ms unless BENCH_RECORDER_MS says: under PipeWire the shortest latency
  // any client asks for sets the period of the whole graph.
  const char* latency = std::getenv("BENCH_RECORDER_MS");
  spec.argv = {"parec", "-d", monitorSource, "--latency-msec=" + std::string(latency ? latency : "10"),
               "--format=s16le", "--rate=" + std::to_string(kMonitorRate), "--channels=2", "--raw"};
  spec.pipeStdout = true;
  std::string error;
  parec_ = StartChild(spec, &error);
  if (parec_.pid < 0) {
    std::fprintf(stderr, "recorder: %s\n", error.c_str());
    return false;
  }
  // Reading begins before the wait, so the pipe is drained meanwhile and the first two seconds are
  // recorded as well.
  reader_ = std::thread([this] { ReadLoop(); });
  SleepUntil(MonotonicSeconds() + 2.0);
  return true;
}

// The order matters: once the child ends, its side of the pipe closes and `read` returns 0, which
// lets the join finish. Setting the pid to -1 makes a second call, such as the destructor's,
// return at once.
void LevelRecorder::Stop() {
  if (parec_.pid < 0) return;
  kill(parec_.pid, SIGTERM);
  if (reader_.joinable()) reader_.join();
  WaitChild(parec_, MonotonicSeconds() + 5.0);
  parec_.pid = -1;
}

void LevelRecorder::ReadLoop() {
  // Holds 16 windows, 7680 bytes or 40 ms. Less than one window is ever carried over, so the read
  // below always has room and a 0 means end of stream.
  std::vector<unsigned char> buffer(kWindowFrames * kFrameBytes * 16);
  size_t filled = 0;
  int64_t frames = 0;
  for (;;) {
    const ssize_t n = read(parec_.stdoutFd, buffer.data() + filled, buffer.size() - filled);
    if (n <= 0) return;
    const double now = MonotonicSeconds();
    filled += static_cast<size_t>(n);
    const size_t windowBytes = kWindowFrames * kFrameBytes;
    size_t used = 0;
    std::vector<LevelWindow> done;
    for (; filled - used >= windowBytes; used += windowBytes) {
      // An int, because the absolute value of -32768 does not fit in 16 bits; that sample gives a
      // peak of exactly 1.0.
      int peak = 0;
      double sum = 0.0;
      for (size_t i = used; i < used + windowBytes; i += 2) {
        const int s = static_cast<int16_t>(buffer[i] | (buffer[i + 1] << 8));
        peak = std::max(peak, std::abs(s));
        sum += static_cast<double>(s) * s;
      }
      const double rms = std::sqrt(sum / (windowBytes / 2)) / 32768.0;
      done.push_back({static_cast<float>(peak) / 32768.0f, static_cast<float>(rms)});
    }
    frames += static_cast<int64_t>(used / kFrameBytes);
    // Moves the unfinished window to the front. After a first read of 1000 bytes, two windows use
    // 960 and 40 stay, so `endFrame` is 240 + 10 = 250.
    std::copy(buffer.begin() + static_cast<ptrdiff_t>(used),
              buffer.begin() + static_cast<ptrdiff_t>(filled), buffer.begin());
    filled -= used;
    // The bytes left over arrived too: they end the stretch this read brought.
    const int64_t endFrame = frames + static_cast<int64_t>(filled / kFrameBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.insert(windows_.end(), done.begin(), done.end());
    arrivals_.push_back({endFrame, now});
  }
}

Recording LevelRecorder::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Recording r;
  r.windows = windows_;
  r.times.resize(windows_.size());
  // offset = arrival - frames/rate; its minimum over nearby reads is the
  // delay of the quickest read, the best estimate of when frame 0 sounded.
  size_t a = 0;
  for (size_t w = 0; w < windows_.size(); ++w) {
    // The first read reaching this frame is the earliest that could have delivered the whole
    // window. Window ends only grow, so `a` never has to move back.
    const int64_t end = static_cast<int64_t>((w + 1) * kWindowFrames);
    while (a < arrivals_.size() && arrivals_[a].endFrame < end) ++a;
    double best = 1e300;
    for (size_t k = a; k < arrivals_.size(); ++k) {
      const double span = static_cast<double>(arrivals_[k].endFrame - end) / kMonitorRate;
      if (span > kArrivalSpan) break;
      best = std::min(best, arrivals_[k].seconds -
                                static_cast<double>(arrivals_[k].endFrame) / kMonitorRate);
    }
    // With reads ending at frame 4800 at 10.13 s and frame 9600 at 10.21 s, the offsets are 10.03
    // and 10.01; window 39 starts 0.0975 s in and gets 10.1075.
    r.times[w] = static_cast<double>(w * kWindowFrames) / kMonitorRate + best;
  }
  return r;
}

// The floor keeps silence finite, at -180 dB.
double ToDbfs(double level) { return 20.0 * std::log10(std::max(level, 1e-9)); }

namespace {

size_t FirstWindowFrom(const Recording& r, double fromSeconds) {
  return static_cast<size_t>(std::lower_bound(r.times.begin(), r.times.end(), fromSeconds) -
                             r.times.begin());
}

}  // namespace

long FirstWindowAbove(const Recording& r, double fromSeconds, double dbfs) {
  // -54 dBFS becomes about 0.002, some 65 steps of a 16-bit sample.
  const float threshold = static_cast<float>(std::pow(10.0, dbfs / 20.0));
  for (size_t w = FirstWindowFrom(r, fromSeconds); w < r.windows.size(); ++w) {
    if (r.windows[w].peak >= threshold) return static_cast<long>(w);
  }
  return -1;
}

long FirstWindowRmsBelow(const Recording& r, double fromSeconds, double level) {
  for (size_t w = FirstWindowFrom(r, fromSeconds); w < r.windows.size(); ++w) {
    if (r.windows[w].rms <= level) return static_cast<long>(w);
  }
  return -1;
}

double RmsBetween(const Recording& r, double fromSeconds, double toSeconds) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t w = FirstWindowFrom(r, fromSeconds); w < r.windows.size() && r.times[w] < toSeconds;
       ++w, ++n) {
    sum += static_cast<double>(r.windows[w].rms) * r.windows[w].rms;
  }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

}  // namespace bench
