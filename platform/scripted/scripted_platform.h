// Control of the scripted platform that unit tests link instead of the real
// one: a virtual clock that only sleeping advances, key codes released at
// given virtual times, captured output, and a library loader that returns
// what the test set up.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace scripted {

// Back to the start: clock at tick 0, no keys, no output, no library.
void Reset();

// The tick count the virtual clock starts from (to test the wrap-around).
void SetStartTick(uint32_t tick);

// Milliseconds slept since the start (not wrapped).
uint64_t ElapsedMs();

// Key codes that become waiting once ElapsedMs() reaches atElapsedMs, after
// every code queued earlier.
void QueueKeys(uint64_t atElapsedMs, std::initializer_list<int> codes);

// Everything written, and how often output was flushed.
const std::string& Output();
int FlushCount();
bool LocaleInitialized();
// True when text was written before InitConsoleLocale.
bool OutputBeforeLocale();

// What LoadDynamicLibrary returns, and the exports FindExport finds.
void SetLibrary(void* module, uint32_t errorCode);
void SetExports(std::map<std::string, void*> exports);

struct LoaderLog {
  std::vector<std::string> loaded;   // file names asked for (UTF-8)
  std::vector<std::string> lookedUp; // export names asked for, in order
  std::vector<void*> freed;          // modules freed
};
const LoaderLog& Loader();

}  // namespace scripted
