// Records a sound server's monitor in 10 ms blocks and notes when each block
// arrived, so the first audible block of a run can be timed from its start.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace bench {

class LevelRecorder {
 public:
  // Starts `parec` on the monitor source at 48 kHz s16 stereo.
  bool Start(const std::string& monitorSource, std::string* error);
  void Stop();

  // Seconds from `fromSeconds` (monotonic) to the arrival of the first block
  // whose peak reaches `thresholdDbfs`; negative when none arrived yet.
  double FirstAudibleAfter(double fromSeconds, double thresholdDbfs) const;

  ~LevelRecorder() { Stop(); }

 private:
  struct Block {
    double arrivedSeconds;
    float peak;  // 0..1
  };
  void ReadLoop();

  Child parec_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<Block> blocks_;
};

}  // namespace bench
