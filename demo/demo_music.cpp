#include "demo_music.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace demo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

constexpr int kBgmRate = 44100;
constexpr double kBeatSeconds = 0.5;  // 120 beats a minute, four to a bar
constexpr int kLoopBeats = 32;        // four chords of two bars each
constexpr int kIntroBeats = 8;        // the loop's last two bars, swelling in

double MidiHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// A stereo bus the length of the loop. Notes running past its end wrap to its
// start, so that the loop's last sample leads into its first one as the music
// would go on.
struct LoopBus {
  int64_t frames = 0;
  std::vector<float> left, right;

  explicit LoopBus(int64_t n) : frames(n), left(n), right(n) {}

  void Add(int64_t frame, double sample, double pan) {
    const int64_t i = ((frame % frames) + frames) % frames;
    // Equal-power pan, -1 left .. +1 right.
    const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
    left[i] += static_cast<float>(sample * std::cos(angle));
    right[i] += static_cast<float>(sample * std::sin(angle));
  }
};

struct Note {
  double beat;
  double beats;
  int midi;
};

int64_t FrameAt(double beat) { return std::llround(beat * kBeatSeconds * kBgmRate); }

// Attack and release ramps around a held note, shaped by a raised cosine so
// neither end clicks. Time t is seconds from the note's start.
double HeldEnvelope(double t, double held, double attack, double release) {
  if (t < 0.0) return 0.0;
  if (t < attack) return 0.5 - 0.5 * std::cos(std::numbers::pi * t / attack);
  if (t < held) return 1.0;
  const double r = t - held;
  if (r >= release) return 0.0;
  return 0.5 + 0.5 * std::cos(std::numbers::pi * r / release);
}

// Soft pad: a few harmonics, two slightly detuned copies for width.
void AddPad(LoopBus& bus, const Note& n, double gain) {
  const double held = n.beats * kBeatSeconds;
  const double attack = 0.45, release = 0.7;
  const int64_t start = FrameAt(n.beat);
  const int64_t length = std::llround((held + release) * kBgmRate);
  const double f = MidiHz(n.midi);
  for (int64_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kBgmRate;
    const double env = HeldEnvelope(t, held, attack, release);
    double l = 0.0, r = 0.0;
    for (int h = 1; h <= 5; ++h) {
      const double a = 1.0 / std::pow(h, 1.6);
      l += a * std::sin(kTwoPi * f * h * 0.9985 * t);
      r += a * std::sin(kTwoPi * f * h * 1.0015 * t + 0.7 * h);
    }
    bus.Add(start + i, gain * env * l, -0.6);
    bus.Add(start + i, gain * env * r, 0.6);
  }
}

// Round bass: a plucked sine with a little second and third harmonic.
void AddBass(LoopBus& bus, const Note& n, double gain) {
  const double held = n.beats * kBeatSeconds;
  const double release = 0.06;
  const int64_t start = FrameAt(n.beat);
  const int64_t length = std::llround((held + release) * kBgmRate);
  const double f = MidiHz(n.midi);
  for (int64_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kBgmRate;
    const double env = HeldEnvelope(t, held, 0.006, release) * std::exp(-t / 0.45);
    const double s = std::sin(kTwoPi * f * t) + 0.3 * std::sin(kTwoPi * 2 * f * t) +
                     0.08 * std::sin(kTwoPi * 3 * f * t);
    bus.Add(start + i, gain * env * s, 0.0);
  }
}

// Electric-piano-like bell: two-operator FM whose brightness fades with the note.
void AddBell(LoopBus& bus, const Note& n, double gain, double pan) {
  const double held = n.beats * kBeatSeconds;
  const double release = 0.25;
  const int64_t start = FrameAt(n.beat);
  const int64_t length = std::llround((held + release) * kBgmRate);
  const double f = MidiHz(n.midi);
  for (int64_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kBgmRate;
    const double env = HeldEnvelope(t, held, 0.004, release) * std::exp(-t / 0.5);
    const double index = 0.3 + 1.4 * std::exp(-t / 0.12);
    const double s = std::sin(kTwoPi * f * t + index * std::sin(kTwoPi * 2.0 * f * t));
    bus.Add(start + i, gain * env * s, pan);
  }
}

// Flute-like lead with a delayed, gentle vibrato.
void AddLead(LoopBus& bus, const Note& n, double gain) {
  const double held = n.beats * kBeatSeconds - 0.03;
  const double release = 0.15;
  const int64_t start = FrameAt(n.beat);
  const int64_t length = std::llround((held + release) * kBgmRate);
  const double f = MidiHz(n.midi);
  double phase = 0.0;
  for (int64_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kBgmRate;
    const double depth = 0.004 * std::clamp((t - 0.25) / 0.3, 0.0, 1.0);
    phase += kTwoPi * f * (1.0 + depth * std::sin(kTwoPi * 5.2 * t)) / kBgmRate;
    const double env = HeldEnvelope(t, held, 0.04, release);
    const double s = std::sin(phase) + 0.22 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase);
    bus.Add(start + i, gain * env * s, 0.0);
  }
}

// Soft closed hi-hat: a short burst of high-passed noise.
void AddHat(LoopBus& bus, double beat, double gain, uint32_t& seed) {
  const int64_t start = FrameAt(beat);
  const int64_t length = std::llround(0.05 * kBgmRate);
  double previous = 0.0;
  for (int64_t i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double high = noise - previous;  // first difference: mostly hiss
    previous = noise;
    const double t = static_cast<double>(i) / kBgmRate;
    const double env = std::exp(-t / 0.012) * HeldEnvelope(t, 0.045, 0.001, 0.005);
    bus.Add(start + i, gain * env * high, 0.3);
  }
}

// Ping-pong echo over the loop, run until it settles into its periodic state,
// so the echoes of the loop's end sound over its start.
void AddEcho(LoopBus& dry, const LoopBus& send) {
  const int64_t delay = std::llround(0.75 * kBeatSeconds * kBgmRate);  // dotted eighth
  const double feedback = 0.32, wet = 0.28;
  std::vector<double> lineLeft(static_cast<size_t>(delay)), lineRight(static_cast<size_t>(delay));
  std::vector<float> outLeft(static_cast<size_t>(dry.frames)), outRight(static_cast<size_t>(dry.frames));
  size_t cursor = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (int64_t i = 0; i < dry.frames; ++i) {
      const double echoLeft = lineLeft[cursor], echoRight = lineRight[cursor];
      const double in = 0.5 * (send.left[i] + send.right[i]);
      lineLeft[cursor] = in + feedback * echoRight;
      lineRight[cursor] = feedback * echoLeft;
      cursor = (cursor + 1) % lineLeft.size();
      outLeft[i] = static_cast<float>(wet * echoLeft);
      outRight[i] = static_cast<float>(wet * echoRight);
    }
  }
  for (int64_t i = 0; i < dry.frames; ++i) {
    dry.left[i] += send.left[i] + outLeft[i];
    dry.right[i] += send.right[i] + outRight[i];
  }
}

struct Chord {
  int root;                // bass note
  std::vector<int> voices; // pad voicing, close to the previous chord's
};

LoopBus ComposeLoop() {
  LoopBus dry(FrameAt(kLoopBeats));
  LoopBus send(dry.frames);

  // I - V - vi - IV in C major, two bars each.
  const std::vector<Chord> chords = {
      {36, {60, 64, 67}}, {43, {59, 62, 67}}, {45, {57, 60, 64}}, {41, {57, 60, 65}}};
  const double chordBeats = 8.0;
  uint32_t seed = 20261216u;
  for (size_t c = 0; c < chords.size(); ++c) {
    const double at = chordBeats * static_cast<double>(c);
    for (int v : chords[c].voices) AddPad(dry, {at, chordBeats, v}, 0.035);
    for (int bar = 0; bar < 2; ++bar) {
      const double b = at + 4.0 * bar;
      const int r = chords[c].root;
      for (const Note& n : {Note{b, 0.75, r}, Note{b + 1.5, 0.5, r}, Note{b + 2.0, 0.75, r + 7},
                            Note{b + 3.0, 0.5, r + 12}})
        AddBass(dry, n, 0.16);
      const std::vector<int>& v = chords[c].voices;
      const int pattern[8] = {v[0], v[1], v[2], v[0] + 12, v[1] + 12, v[0] + 12, v[2], v[1]};
      for (int e = 0; e < 8; ++e)
        AddBell(send, {b + 0.5 * e, 0.5, pattern[e]}, 0.045, e % 2 == 0 ? -0.45 : 0.45);
      for (int beat = 0; beat < 4; ++beat) AddHat(dry, b + beat + 0.5, 0.018, seed);
    }
  }

  const Note melody[] = {
      {0, 1.5, 76},  {1.5, 0.5, 74},  {2, 1, 72},  {3, 1, 74},  {4, 3, 76},  {7, 1, 79},
      {8, 1.5, 79},  {9.5, 0.5, 77},  {10, 1, 74}, {11, 1, 71}, {12, 2, 74}, {14, 1, 67},
      {15, 1, 71},   {16, 1.5, 72},   {17.5, 0.5, 71}, {18, 1, 69}, {19, 1, 76}, {20, 3, 72},
      {23, 1, 69},   {24, 1.5, 69},   {25.5, 0.5, 72}, {26, 1, 77}, {27, 1, 76}, {28, 2, 72},
      {30, 1, 74},   {31, 1, 67}};
  for (const Note& n : melody) AddLead(send, n, 0.11);

  AddEcho(dry, send);
  return dry;
}

void NormalizePeak(LoopBus& bus, float peak) {
  float highest = 0.0f;
  for (int64_t i = 0; i < bus.frames; ++i)
    highest = std::max({highest, std::fabs(bus.left[i]), std::fabs(bus.right[i])});
  if (highest <= 0.0f) return;
  const float gain = peak / highest;
  for (int64_t i = 0; i < bus.frames; ++i) {
    bus.left[i] *= gain;
    bus.right[i] *= gain;
  }
}

}  // namespace

fixture::OggLink SynthesizeBgm() {
  LoopBus loop = ComposeLoop();
  NormalizePeak(loop, 0.7f);

  // The intro is the loop's last two bars fading in, so it runs into the
  // loop's start exactly as the loop's end does.
  const int64_t introFrames = FrameAt(kIntroBeats);
  const int64_t introFrom = loop.frames - introFrames;
  const double swellSeconds = 3.0;

  fixture::OggLink link;
  link.sampleRate = kBgmRate;
  link.channels = 2;
  link.interleaved.reserve(static_cast<size_t>(2 * (introFrames + loop.frames)));
  for (int64_t i = 0; i < introFrames; ++i) {
    const double t = static_cast<double>(i) / kBgmRate;
    const double x = std::min(t / swellSeconds, 1.0);
    const float gain = static_cast<float>(x * x * (3.0 - 2.0 * x));
    link.interleaved.push_back(gain * loop.left[introFrom + i]);
    link.interleaved.push_back(gain * loop.right[introFrom + i]);
  }
  for (int64_t i = 0; i < loop.frames; ++i) {
    link.interleaved.push_back(loop.left[i]);
    link.interleaved.push_back(loop.right[i]);
  }
  link.comments = {"TITLE=Demo loop", "LOOPSTART=" + std::to_string(introFrames),
                   "LOOPLENGTH=" + std::to_string(loop.frames)};
  return link;
}

fixture::OggLink SynthesizeSe() {
  constexpr int kRate = 48000;
  constexpr double kSeconds = 0.35;
  const int64_t frames = std::llround(kSeconds * kRate);

  // Two quick bell strikes a fifth apart, the second a little later.
  struct Strike {
    double at;
    double hz;
    double gain;
  };
  const Strike strikes[] = {{0.0, MidiHz(88), 0.6}, {0.06, MidiHz(95), 0.5}};

  std::vector<double> mix(static_cast<size_t>(frames), 0.0);
  for (const Strike& s : strikes) {
    for (int64_t i = std::llround(s.at * kRate); i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate - s.at;
      const double attack = std::min(t / 0.002, 1.0);
      const double env = attack * std::exp(-t / 0.07);
      const double index = 0.2 + 1.8 * std::exp(-t / 0.03);
      mix[static_cast<size_t>(i)] +=
          s.gain * env * std::sin(kTwoPi * s.hz * t + index * std::sin(kTwoPi * 3.5 * s.hz * t));
    }
  }
  // Close on silence so the voice ends without a click.
  const int64_t tail = std::llround(0.04 * kRate);
  for (int64_t i = 0; i < tail; ++i)
    mix[static_cast<size_t>(frames - 1 - i)] *= 0.5 - 0.5 * std::cos(std::numbers::pi * i / tail);

  double highest = 0.0;
  for (double v : mix) highest = std::max(highest, std::fabs(v));
  fixture::OggLink link;
  link.sampleRate = kRate;
  link.channels = 1;
  link.comments = {"TITLE=Demo chime"};
  for (double v : mix) link.interleaved.push_back(static_cast<float>(0.6 * v / highest));
  return link;
}

}  // namespace demo
