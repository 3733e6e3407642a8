#include "platform/scripted/scripted_platform.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/library_loader.h"

namespace {

// A loop that waits for keys that never come would spin forever on the
// virtual clock; a day of virtual time is far beyond any test.
constexpr uint64_t kRunawayMs = 24ull * 60 * 60 * 1000;

struct TimedKey {
  uint64_t atElapsedMs;
  int code;
};

struct State {
  uint32_t startTick = 0;
  uint64_t elapsedMs = 0;
  std::deque<TimedKey> keys;
  std::string output;
  int flushCount = 0;
  bool localeInitialized = false;
  bool outputBeforeLocale = false;
  void* module = nullptr;
  uint32_t errorCode = 2;
  std::map<std::string, void*> exports;
  scripted::LoaderLog loader;
};

State& TheState() {
  static State state;
  return state;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "scripted platform: %s\n", what);
  std::abort();
}

}  // namespace

namespace scripted {

void Reset() { TheState() = State{}; }

void SetStartTick(uint32_t tick) { TheState().startTick = tick; }

uint64_t ElapsedMs() { return TheState().elapsedMs; }

void QueueKeys(uint64_t atElapsedMs, std::initializer_list<int> codes) {
  for (int code : codes) TheState().keys.push_back({atElapsedMs, code});
}

const std::string& Output() { return TheState().output; }
int FlushCount() { return TheState().flushCount; }
bool LocaleInitialized() { return TheState().localeInitialized; }
bool OutputBeforeLocale() { return TheState().outputBeforeLocale; }

void SetLibrary(void* module, uint32_t errorCode) {
  TheState().module = module;
  TheState().errorCode = errorCode;
}

void SetExports(std::map<std::string, void*> exports) {
  TheState().exports = std::move(exports);
}

const LoaderLog& Loader() { return TheState().loader; }

}  // namespace scripted

namespace platform {

uint32_t TickCountMs() {
  const State& s = TheState();
  return static_cast<uint32_t>(s.startTick + s.elapsedMs);
}

void SleepMs(uint32_t ms) {
  State& s = TheState();
  s.elapsedMs += ms;
  if (s.elapsedMs > kRunawayMs) Fail("a day of virtual time passed; the key script ran out");
}

bool KeyWaiting() {
  const State& s = TheState();
  return !s.keys.empty() && s.keys.front().atElapsedMs <= s.elapsedMs;
}

int ReadKey() {
  State& s = TheState();
  if (s.keys.empty()) Fail("ReadKey with no key left in the script");
  const TimedKey key = s.keys.front();
  s.keys.pop_front();
  // Waiting for a key that is due later lets the clock run up to it.
  if (key.atElapsedMs > s.elapsedMs) s.elapsedMs = key.atElapsedMs;
  return key.code;
}

// The whole wait passes on the virtual clock, so the loop's turns fall on the
// same ticks with or without keys due in between.
void WaitForKeyMs(uint32_t ms) { SleepMs(ms); }

void InitConsoleLocale() { TheState().localeInitialized = true; }

void WriteText(std::string_view utf8) {
  State& s = TheState();
  if (!s.localeInitialized) s.outputBeforeLocale = true;
  s.output.append(utf8);
}

void FlushOutput() { ++TheState().flushCount; }

LoadedLibrary LoadDynamicLibrary(std::string_view fileName) {
  State& s = TheState();
  s.loader.loaded.emplace_back(fileName);
  if (!s.module) return {nullptr, s.errorCode};
  return {s.module, 0};
}

void* FindExport(void* module, const char* name) {
  State& s = TheState();
  s.loader.lookedUp.emplace_back(name);
  if (module != s.module) return nullptr;
  const auto found = s.exports.find(name);
  return found == s.exports.end() ? nullptr : found->second;
}

void FreeDynamicLibrary(void* module) { TheState().loader.freed.push_back(module); }

}  // namespace platform
