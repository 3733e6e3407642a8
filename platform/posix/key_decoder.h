// Turns the bytes a terminal sends into the key codes of platform/keys.h.
// Pure: no I/O and no clock; the caller says when the escape timeout ran out.
#pragma once

#include <deque>
#include <string>

#include "platform/keys.h"

namespace platform {

struct KeyDecoder {
  std::deque<int> codes;  // decoded key codes, oldest first
  std::string pending;    // an escape sequence not complete yet
};

// Takes one input byte. Complete keys are appended to decoder.codes.
void FeedByte(KeyDecoder& decoder, unsigned char byte);

// Nothing followed the pending bytes in time (or input ended): a lone ESC
// becomes the Esc key, an unfinished sequence is dropped.
void ExpireEscape(KeyDecoder& decoder);

// True while an escape sequence has started and is not complete.
inline bool EscapePending(const KeyDecoder& decoder) { return !decoder.pending.empty(); }

}  // namespace platform
