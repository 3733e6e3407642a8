#include "schedule.h"

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>

namespace listening {

namespace {

struct OpName {
  Op op;
  const char* name;
  int args;  // 0, 1 (arg), 2 (arg and value) or 3 (and arg2); -1: a value only
};

constexpr OpName kOps[] = {
    {Op::kPlay, "play", 0},        {Op::kStop, "stop", 0},          {Op::kPause, "pause", 0},
    {Op::kResume, "resume", 0},    {Op::kSeek, "seek", 1},          {Op::kVolume, "volume", -1},
    {Op::kMute, "mute", 0},        {Op::kUnmute, "unmute", 0},      {Op::kPan, "pan", -1},
    {Op::kFadeIn, "fadein", 1},    {Op::kFadeOut, "fadeout", 1},    {Op::kLoopOn, "loop", 0},
    {Op::kLoopOff, "noloop", 0},   {Op::kLoad, "load", 1},          {Op::kSePlay, "se", 2},
    {Op::kSeStop, "sestop", 0},    {Op::kSeStopAll, "sestopall", 0}, {Op::kPoolInit, "poolinit", 1},
    {Op::kRecreate, "recreate", 2}, {Op::kRestart, "restart", 0},  {Op::kLoopRegion, "region", 2},
    {Op::kPlayAt, "playat", 1},
    {Op::kSePlayEx, "seex", 3},
    {Op::kSeVolume, "sevolume", -1}, {Op::kSePan, "sepan", -1},      {Op::kSePitch, "sepitch", -1},
    {Op::kSeStopFade, "sestopfade", 1}, {Op::kSeMaster, "semaster", -1}, {Op::kBgmMaster, "bgmmaster", -1},
};

bool TakesValue(int args) { return args >= 2 || args == -1; }

const OpName& NameOf(Op op) {
  for (const OpName& n : kOps) {
    if (n.op == op) return n;
  }
  return kOps[0];
}

}  // namespace

std::string Describe(const Command& c) {
  const OpName& n = NameOf(c.op);
  std::ostringstream text;
  text << n.name;
  if (n.args >= 1) text << ' ' << c.arg;
  if (TakesValue(n.args)) text << ' ' << c.value;
  if (n.args == 3) text << ' ' << c.arg2;
  return text.str();
}

bool ParseSchedule(const std::string& text, Schedule* out, std::string* error) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    Command c;
    std::string name;
    if (!(words >> c.atMs)) continue;
    bool known = false;
    if (words >> name) {
      for (const OpName& n : kOps) {
        if (name != n.name) continue;
        known = true;
        c.op = n.op;
        if (n.args >= 1 && !(words >> c.arg)) known = false;
        if (TakesValue(n.args) && !(words >> c.value)) known = false;
        if (n.args == 3 && !(words >> c.arg2)) known = false;
      }
    }
    if (!known) {
      if (error) *error = line;
      return false;
    }
    out->push_back(c);
  }
  std::stable_sort(out->begin(), out->end(), [](const Command& a, const Command& b) { return a.atMs < b.atMs; });
  return true;
}

namespace {

// An SE played with options, one steered, or a master volume, at `atMs`.
template <typename Uniform>
Command SteeringCommand(int64_t atMs, Uniform& uniform, int seCount) {
  // Pitches from the slowest to the fastest, most near the sound's own.
  constexpr double kPitch[] = {0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0};
  constexpr int64_t kStopFadeMs[] = {-10, 0, 20, 150, 600};
  Command c;
  c.atMs = atMs;
  const int64_t pick = uniform(0, 99);
  if (pick < 35) {
    c.op = Op::kSePlayEx;
    // Mostly the long one, so that the steering after it finds it sounding.
    c.arg = uniform(0, 99) < 70 && seCount > 1 ? 1 : uniform(0, seCount - 1);
    c.value = kPitch[uniform(0, std::size(kPitch) - 1)];
    c.arg2 = uniform(0, 2);
  } else if (pick < 50) {
    c.op = Op::kSePitch;
    c.value = kPitch[uniform(0, std::size(kPitch) - 1)];
  } else if (pick < 62) {
    c.op = Op::kSeVolume;
    c.value = static_cast<double>(uniform(0, 10)) / 10;
  } else if (pick < 74) {
    c.op = Op::kSePan;
    c.value = static_cast<double>(uniform(-10, 10)) / 10;
  } else if (pick < 86) {
    c.op = Op::kSeStopFade;
    c.arg = kStopFadeMs[uniform(0, std::size(kStopFadeMs) - 1)];
  } else if (pick < 93) {
    c.op = Op::kSeMaster;
    c.value = static_cast<double>(uniform(2, 10)) / 10;
  } else {
    c.op = Op::kBgmMaster;
    c.value = static_cast<double>(uniform(4, 10)) / 10;
  }
  return c;
}

}  // namespace

Schedule RandomSchedule(uint64_t seed, int64_t durationMs, const std::vector<BgmFacts>& bgms, int seCount) {
  std::mt19937_64 random(seed);
  const auto uniform = [&random](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random);
  };
  const auto chance = [&](int percent) { return uniform(0, 99) < percent; };
  // Every length a caller may give, from none (and below) to the longest.
  constexpr int64_t kFadeMs[] = {-500, 0, 1, 5, 30, 200, 700, 2000, 5000, 60000, 300000, 700000, INT32_MAX};
  std::mt19937_64 steerRandom(seed ^ 0x5e5e5e5e5e5e5e5eull);
  const auto steer = [&steerRandom](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(steerRandom);
  };
  const auto steering = [&](int percent) { return steer(0, 99) < percent; };
  Schedule s;
  int bgm = 0;  // the BGM the start sequence loads
  int64_t loopEndMs = bgms[0].loopEndMs;  // the end of the loop region in use
  // A region for the BGM loaded, its end at `minEndMs` or later; the tags'
  // when it cannot be (or one time in four).
  const auto region = [&](Command& c, int64_t minEndMs) {
    const BgmFacts& f = bgms[bgm];
    c.op = Op::kLoopRegion;
    c.arg = c.value = -1;
    if (f.anyRegion && minEndMs <= f.totalMs && chance(75)) {
      const int64_t length = uniform(1, f.totalMs / 50) * 50;
      const int64_t end = uniform((std::max(minEndMs, length) + 9) / 10, f.totalMs / 10) * 10;
      c.arg = end - length;
      c.value = static_cast<double>(end);
    } else if (!f.anyRegion && chance(50)) {
      c.arg = f.loopStartMs, c.value = static_cast<double>(f.loopEndMs);  // the tags' own, set from code
    }
    loopEndMs = c.arg < 0 ? f.loopEndMs : static_cast<int64_t>(c.value);
  };
  int64_t at = 0;
  while ((at += uniform(50, 400)) < durationMs) {
    Command c;
    c.atMs = at;
    const int64_t pick = uniform(0, 99);
    if (pick < 14) {
      c.op = Op::kSeek;
      // Mostly inside, sometimes near or past the end or before the start.
      c.arg = chance(15) ? bgms[bgm].totalMs - uniform(-500, 800) : uniform(-300, bgms[bgm].totalMs);
    } else if (pick < 22) {
      c.op = chance(50) ? Op::kPause : Op::kResume;
    } else if (pick < 30) {
      c.op = Op::kVolume;
      c.value = chance(70) ? static_cast<double>(uniform(3, 10)) / 10 : static_cast<double>(uniform(0, 2)) / 10;
    } else if (pick < 35) {
      c.op = chance(50) ? Op::kMute : Op::kUnmute;
    } else if (pick < 40) {
      c.op = Op::kPan;
      c.value = static_cast<double>(uniform(-10, 10)) / 10;
    } else if (pick < 50) {
      c.op = chance(50) ? Op::kFadeIn : Op::kFadeOut;
      c.arg = kFadeMs[uniform(0, std::size(kFadeMs) - 1)];
    } else if (pick < 56) {
      c.op = chance(50) ? Op::kLoopOn : Op::kLoopOff;
    } else if (pick < 60) {
      // A loop switched just before the loop's end or the file's: a seek
      // there, then the switch about 100 ms before it is heard.
      const bool toLoopEnd = chance(50);
      const int64_t end = toLoopEnd ? bgms[bgm].loopEndMs : bgms[bgm].totalMs;
      const int64_t lead = uniform(60, 200);
      s.push_back({at, Op::kSeek, end - 400, 0});
      at += 400 - lead;
      c.atMs = at;
      c.op = chance(50) ? Op::kLoopOff : Op::kLoopOn;
    } else if (pick < 65) {
      c.op = chance(60) ? Op::kPlay : Op::kStop;
    } else if (pick < 68) {
      c.op = Op::kLoad;
      bgm = static_cast<int>(uniform(0, static_cast<int64_t>(bgms.size()) - 1));
      loopEndMs = bgms[bgm].loopEndMs;
      c.arg = bgm;
      if (chance(70)) {
        s.push_back(c);
        c.atMs = at += uniform(0, 120);
        c.op = Op::kPlay;
      }
    } else if (pick < 83) {
      c.op = Op::kSePlay;
      c.arg = uniform(0, seCount - 1);
      c.value = static_cast<double>(uniform(3, 10)) / 10;
    } else if (pick < 84) {
      // A loop region while playing: its end no sooner than the one in use,
      // so the loop is heard going on (or back) as before, then over it.
      const int64_t inUse = loopEndMs;
      region(c, inUse);
      if (c.arg < 0 && bgms[bgm].loopEndMs < inUse) {
        c = {at, Op::kPlayAt, uniform(0, 300), 0};  // the tags' would end sooner
        loopEndMs = inUse;
      }
    } else if (pick < 85) {
      // Stopped, any region, then a start on the clock.
      s.push_back({at, Op::kStop, 0, 0});
      c.atMs = at += uniform(20, 100);
      region(c, 0);
      s.push_back(c);
      c = {at += uniform(0, 50), Op::kPlayAt, uniform(0, 400), 0};
    } else if (pick < 86) {
      s.push_back({at, Op::kPause, 0, 0});
      c = {at += uniform(50, 200), Op::kPlayAt, uniform(0, 400), 0};
    } else if (pick < 90) {
      c.op = chance(60) ? Op::kSeStop : Op::kSeStopAll;
    } else if (pick < 94) {
      c.op = Op::kPoolInit;
      c.arg = uniform(1, 8);
    } else if (pick < 97) {
      c.op = Op::kRecreate;
      bgm = static_cast<int>(uniform(0, static_cast<int64_t>(bgms.size()) - 1));
      loopEndMs = bgms[bgm].loopEndMs;
      c.arg = bgm;
    } else {
      c.op = Op::kRestart;
      bgm = 0;
      loopEndMs = bgms[0].loopEndMs;
    }
    s.push_back(c);
    // Steering the voices, from a stream of its own: the commands above
    // stay those the seed always made.
    if (steering(40)) s.push_back(SteeringCommand(at + steer(5, 45), steer, seCount));
  }
  return s;
}

}  // namespace listening
