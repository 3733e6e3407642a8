// Key input from standard input: a raw-mode terminal, or any other stream
// whose bytes are taken as keys.
#include "platform/keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "key_decoder.h"
#include "platform/clock.h"
#include "terminal_posix.h"

namespace platform {
namespace {

// A terminal sends a whole escape sequence at once; an ESC with nothing
// after it for this long was the Esc key.
constexpr uint32_t kEscapeTimeoutMs = 75;

struct KeyInput {
  bool started = false;
  bool ended = false;        // standard input reached its end (or failed)
  uint32_t lastByteMs = 0;   // when the latest byte arrived
  KeyDecoder decoder;
};

KeyInput g_input;

// Waits up to timeoutMs (-1: no limit) for input, then decodes what came.
void ReadInput(int timeoutMs) {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&pfd, 1, timeoutMs);
  if (ready <= 0) return;
  unsigned char bytes[64];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    g_input.ended = true;
    ExpireEscape(g_input.decoder);
    return;
  }
  g_input.lastByteMs = TickCountMs();
  for (ssize_t i = 0; i < n; ++i) FeedByte(g_input.decoder, bytes[i]);
}

// Milliseconds left before a pending escape counts as complete.
uint32_t EscapeTimeLeftMs() {
  const uint32_t waited = TickCountMs() - g_input.lastByteMs;
  return waited >= kEscapeTimeoutMs ? 0 : kEscapeTimeoutMs - waited;
}

void Poll() {
  if (!g_input.started) {
    g_input.started = true;
    EnterRawMode();
  }
  if (g_input.ended || !g_input.decoder.codes.empty()) return;
  ReadInput(0);
  if (EscapePending(g_input.decoder) && EscapeTimeLeftMs() == 0) ExpireEscape(g_input.decoder);
}

}  // namespace

bool KeyWaiting() {
  Poll();
  return !g_input.decoder.codes.empty();
}

int ReadKey() {
  while (!KeyWaiting()) {
    // After the end of input no key can come: -1 is no key the player knows.
    if (g_input.ended) return -1;
    ReadInput(EscapePending(g_input.decoder) ? static_cast<int>(EscapeTimeLeftMs()) : -1);
  }
  const int code = g_input.decoder.codes.front();
  g_input.decoder.codes.pop_front();
  return code;
}

void WaitForKeyMs(uint32_t ms) {
  const uint32_t start = TickCountMs();
  while (!KeyWaiting()) {
    const uint32_t waited = TickCountMs() - start;
    if (waited >= ms) return;
    uint32_t left = ms - waited;
    // At the end of input poll() wakes at once, every time: sleep instead of spinning.
    if (g_input.ended) {
      SleepMs(left);
      return;
    }
    // A lone ESC becomes the Esc key when its time is up, not a turn later.
    if (EscapePending(g_input.decoder)) left = std::min(left, EscapeTimeLeftMs());
    ReadInput(static_cast<int>(left));
  }
}

}  // namespace platform
