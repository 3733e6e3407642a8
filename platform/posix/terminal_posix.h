// Raw mode on the terminal behind standard input, and its restoration.
#pragma once

namespace platform {

// When standard input is a terminal, switches it (once) to raw mode: no
// echo, not line by line, no flow control (Ctrl+S, Ctrl+Q), signal keys and
// output processing kept. From then on the saved mode comes back on every
// way out: exit, every signal that ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, a crash's...; the process then still dies by that
// signal) and Ctrl+Z (raw mode returns on SIGCONT). Returns whether
// standard input is a terminal.
bool EnterRawMode();

// Restores the terminal (when raw mode was entered) and ends the process as
// killed by sig, also when sig was ignored or blocked: for a failure that
// stands for the signal, as a write into a closed pipe (EPIPE) does.
[[noreturn]] void EndBySignal(int sig);

}  // namespace platform
