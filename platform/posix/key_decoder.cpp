#include "key_decoder.h"

namespace platform {
namespace {

// Cursor key final bytes (ESC [ x or ESC O x) and their second codes.
int CursorCode(char final) {
  switch (final) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    default: return 0;
  }
}

bool IsFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// Takes the sequence in decoder.pending as complete: a cursor key becomes
// its two codes; anything else (function keys, Home, Delete, Alt+letter) is
// dropped whole.
void FinishSequence(KeyDecoder& decoder) {
  const std::string& s = decoder.pending;
  const bool plain = s.size() == 3 && (s[1] == '[' || s[1] == 'O');
  if (plain) {
    if (const int code = CursorCode(s[2]); code != 0) {
      decoder.codes.push_back(kKeyPrefix);
      decoder.codes.push_back(code);
    }
  }
  decoder.pending.clear();
}

}  // namespace

void FeedByte(KeyDecoder& decoder, unsigned char byte) {
  std::string& s = decoder.pending;
  if (s.empty()) {
    if (byte == 0x1B) {
      s.push_back(static_cast<char>(byte));
    } else if (byte != 0 && byte < 0x80) {
      // NUL and bytes above ASCII never reach the player: kKeyPrefixKeypad
      // and kKeyPrefix are prefix codes there, and must come only from cursor keys.
      decoder.codes.push_back(byte);
    }
    return;
  }
  if (byte == 0x1B) {
    // A new sequence starts: a lone ESC before it was the Esc key, an
    // unfinished sequence is dropped.
    if (s.size() == 1) decoder.codes.push_back(kKeyEscape);
    s.assign(1, static_cast<char>(byte));
    return;
  }
  if (s.size() == 1) {
    s.push_back(static_cast<char>(byte));
    // ESC [ and ESC O open a longer sequence; ESC + any other byte is
    // Alt+key, complete already.
    if (byte != '[' && byte != 'O') FinishSequence(decoder);
    return;
  }
  // No key sends a longer sequence: past this, bytes are only looked at
  // for the sequence's end, so an endless one costs no memory.
  constexpr size_t kLongestSequence = 32;
  if (s.size() < kLongestSequence) s.push_back(static_cast<char>(byte));
  if (s[1] == '[' && s.size() == 3 && byte == '[') return;  // Linux console F1..F5: ESC [ [ x
  if (s[1] == '[' && s.size() == 4 && s[2] == '[') {
    FinishSequence(decoder);
    return;
  }
  // Parameter and intermediate bytes (0x20..0x3F) continue the sequence;
  // a final byte ends it. Anything else is not a sequence a key sends:
  // drop what came so far.
  if (IsFinalByte(byte) || byte < 0x20 || byte > 0x7E) FinishSequence(decoder);
}

void ExpireEscape(KeyDecoder& decoder) {
  if (decoder.pending.size() == 1) decoder.codes.push_back(kKeyEscape);
  decoder.pending.clear();
}

}  // namespace platform
