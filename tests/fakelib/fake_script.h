// Scripted behaviour, read once from RAVOZEZUZ_FAKE_SCRIPT: items separated
// by ';', each key=value. Values may carry \xNN escapes (for ';', control
// characters, any byte) and \\ for a backslash.
//
//   fail=Name,Name,...   these exports fail: flags return 0, Create null,
//                        VorbisSePool_Play -1; each sets the error text
//   error=TEXT           the error text of a scripted failure
//                        (default "<Name> failed")
//   version=TEXT build=TEXT    the two wide info texts (UTF-8 here)
//   volume=F pan=F       what GetVolume / GetPan report, whatever was set
//   total_ms=N total_samples=N sample_rate=N channels=N bitrate=N
//   active_count=N       fixed reports
//   position_ms=N        where a new player starts (seeks move it)
//   advance=1            the position runs with the clock while playing
//   se_handle=N          the first SE handle (then +1 per play)
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace fakelib {

inline constexpr const char* kScriptVariable = "RAVOZEZUZ_FAKE_SCRIPT";

struct FakeScript {
  std::set<std::string> failing;
  std::optional<std::string> errorText;
  std::string version = "1.0.0-fake";
  std::string build = "fake test library";
  std::optional<float> volume;
  std::optional<float> pan;
  int32_t totalMs = 200000;
  int64_t totalSamples = 8820000;
  int32_t sampleRate = 44100;
  int32_t channels = 2;
  int32_t bitrate = 128000;
  std::optional<int32_t> activeCount;
  int32_t startPositionMs = 0;
  bool advance = false;
  int32_t firstSeHandle = 1;
};

// Parses a script text; unknown keys and unreadable values are ignored.
FakeScript ParseScript(const std::string& text);

// The script of this process (parsed at first use).
const FakeScript& Script();

}  // namespace fakelib
