// Records a sound server's monitor and keeps, for every 2.5 ms window, its
// peak and RMS level and the monotonic time at which it sounded, so that a
// change can be timed from the moment something was done to the program.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace bench {

constexpr int kMonitorRate = 48000;
constexpr int kWindowFrames = kMonitorRate / 400;  // 2.5 ms
constexpr double kWindowSeconds = 1.0 / 400.0;

struct LevelWindow {
  float peak;  // 0..1, both channels
  float rms;   // 0..1, both channels
};

struct Recording {
  std::vector<LevelWindow> windows;
  std::vector<double> times;  // monotonic seconds at which each window began to sound
};

// The time of a window is taken as when it could first have been read: the
// recorder's reads arrive late by varying amounts, so the earliest arrival
// near it, moved back by the frames between, bounds when it sounded.
class LevelRecorder {
 public:
  // Starts `parec` on the monitor source at 48 kHz s16 stereo and returns
  // after 2 s: a fresh null sink runs ahead of real time at first. False
  // (with a message on stderr) when it cannot start.
  bool Start(const std::string& monitorSource);
  void Stop();
  Recording Snapshot() const;
  ~LevelRecorder() { Stop(); }

 private:
  struct Arrival {
    int64_t endFrame;
    double seconds;
  };
  void ReadLoop();

  Child parec_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<LevelWindow> windows_;
  std::vector<Arrival> arrivals_;
};

double ToDbfs(double level);

// First window from `fromSeconds` on whose peak reaches `dbfs`; -1 if none.
long FirstWindowAbove(const Recording& r, double fromSeconds, double dbfs);

// First window from `fromSeconds` on whose RMS is at most `level`; -1 if none.
long FirstWindowRmsBelow(const Recording& r, double fromSeconds, double level);

// RMS over the windows sounding in [from, to) seconds.
double RmsBetween(const Recording& r, double fromSeconds, double toSeconds);

}  // namespace bench
