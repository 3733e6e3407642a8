/*
 * Joins a line and its newline before writing, so one write carries both.
 */
#include "player/console_print.h"

#include <string>

#include "platform/console.h"

void PrintText(std::string_view utf8) {
  platform::WriteText(utf8);
  platform::FlushOutput();
}

void PrintLine(std::string_view utf8) {
  std::string line(utf8);
  line += '\n';
  PrintText(line);
}
