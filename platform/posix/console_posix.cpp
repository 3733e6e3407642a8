// Console output: the player's UTF-8 goes out in the locale's encoding.
#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "terminal_posix.h"

namespace platform {
namespace {

// Conversion state for a locale whose codeset is neither UTF-8 nor ASCII;
// (iconv_t)-1 when the text goes out unchanged.
iconv_t g_toLocale = reinterpret_cast<iconv_t>(-1);

bool PassesUnchanged(const char* codeset) {
  // The C/POSIX locale declares ASCII, but a terminal run under it is
  // almost always UTF-8: sending UTF-8 shows the text there.
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

// Length of the UTF-8 sequence starting with lead (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string ConvertToLocale(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buffer[256];
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(g_toLocale, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // A character the codeset cannot show (or a broken sequence): show '?'
    // and go on after it.
    out.push_back('?');
    const size_t skip = std::min(inLeft, Utf8SequenceLength(static_cast<unsigned char>(*in)));
    in += skip;
    inLeft -= skip;
    iconv(g_toLocale, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state the target codeset keeps.
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(g_toLocale, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  return out;
}

// A reader of the output that went away ends the player as SIGPIPE would
// have, terminal restored, also when SIGPIPE is ignored: nobody sees what
// it shows any more, and the keys it reads would answer into nothing.
void EndIfReaderGone(bool failed) {
  if (failed && errno == EPIPE) EndBySignal(SIGPIPE);
}

void Write(std::string_view bytes) {
  EndIfReaderGone(std::fwrite(bytes.data(), 1, bytes.size(), stdout) < bytes.size());
}

}  // namespace

void InitConsoleLocale() {
  // Only the character set is the user's: numbers keep their C form, and
  // the other categories are not loaded at start-up (a tenth of a
  // millisecond under C.UTF-8).
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || PassesUnchanged(codeset)) return;
  g_toLocale = iconv_open(codeset, "UTF-8");
}

void WriteText(std::string_view utf8) {
  if (g_toLocale == reinterpret_cast<iconv_t>(-1)) {
    Write(utf8);
  } else {
    Write(ConvertToLocale(utf8));
  }
}

void FlushOutput() { EndIfReaderGone(std::fflush(stdout) != 0); }

}  // namespace platform
