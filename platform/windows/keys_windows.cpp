// Key presses from the console through the C runtime: no echo, no line
// editing, cursor keys as a prefix code and a second code.
#include "platform/keys.h"

#include <conio.h>
#include <windows.h>

#include "platform/clock.h"
#include "platform/windows/key_prefix.h"

namespace platform {

namespace {

KeyPrefixState keyState;

// A record _getch passes over without returning anything: not a key press
// (mouse, focus, size, menu), a key let go, or a modifier pressed alone.
bool SkippedByGetch(const INPUT_RECORD& r) {
  if (r.EventType != KEY_EVENT) return true;
  if (!r.Event.KeyEvent.bKeyDown) return true;
  switch (r.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      return r.Event.KeyEvent.uChar.UnicodeChar == 0;
    default:
      return false;
  }
}

// Takes such records off the front of the queue, so that the handle signals
// again only for new input.
void DropSkippedRecords(HANDLE input) {
  INPUT_RECORD record;
  DWORD count = 0;
  while (PeekConsoleInputW(input, &record, 1, &count) && count == 1 && SkippedByGetch(record)) {
    if (!ReadConsoleInputW(input, &record, 1, &count)) return;
  }
}

}  // namespace

bool KeyWaiting() { return _kbhit() != 0; }

int ReadKey() { return NormalizeKeyCode(keyState, _getch()); }

// Waits on the console input handle, which signals while any record is
// queued (the loop has just found no key): records _getch would pass over
// are dropped, and when one it would not pass over is left that the C
// runtime does not count as a key, the rest of the turn is slept, as
// without a console. An idle turn is one wait: under Wine every console
// call is a round trip to its console process.
void WaitForKeyMs(uint32_t ms) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    SleepMs(ms);
    return;
  }
  const uint32_t start = TickCountMs();
  for (;;) {
    const uint32_t waited = TickCountMs() - start;
    if (waited >= ms || WaitForSingleObject(input, ms - waited) != WAIT_OBJECT_0) return;
    DropSkippedRecords(input);
    if (_kbhit()) return;
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(input, &pending) || pending > 0) {
      const uint32_t now = TickCountMs() - start;
      if (now < ms) SleepMs(ms - now);
      return;
    }
  }
}

}  // namespace platform
