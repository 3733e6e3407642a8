// Test-only: keeps Wine's desktop process alive for the whole Wine suite.
// Without a user of the desktop, Wine ends its desktop process a few seconds
// after the last program; every console program then starts a new one,
// which waits about ten seconds on a service that never comes up here.
// Ended by `wineserver -k` when the suite's prefix goes away.
#include <windows.h>

int wmain() {
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
