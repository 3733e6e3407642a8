// Raw mode on the terminal behind standard input, and its restoration.
#pragma once

namespace platform {

// When standard input is a terminal, switches it (once) to raw mode: no
// echo, not line by line, no flow control (Ctrl+S, Ctrl+Q), signal keys and
// output processing kept. From then on the saved mode comes back on every
// way out: exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT (the process then still
// dies by that signal) and Ctrl+Z (raw mode returns on SIGCONT). Returns
// whether standard input is a terminal.
bool EnterRawMode();

}  // namespace platform
