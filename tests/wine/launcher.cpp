// Test-only launcher for the Wine runs:
//   wine_launcher.exe <stdout file> <program.exe> [args...]
// Wine's console starts reading the terminal only once some process on it
// makes a blocking console read, so a program that only polls _kbhit would
// never see a key. The launcher injects one key event and reads it back,
// then runs the program on the same console with its standard output going
// to the given file, and returns the program's exit status.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

bool WakeConsoleInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.uChar.UnicodeChar = L'w';
  DWORD count = 0;
  if (!WriteConsoleInputW(input, &record, 1, &count) || count != 1) return false;
  return ReadConsoleInputW(input, &record, 1, &count) && count == 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: wine_launcher.exe <stdout file> <program.exe> [args...]\n");
    return 125;
  }
  if (!WakeConsoleInput()) {
    fwprintf(stderr, L"wine_launcher: console input not available (error %lu)\n",
             GetLastError());
    return 125;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    fwprintf(stderr, L"wine_launcher: cannot create %ls (error %lu)\n", argv[1],
             GetLastError());
    return 125;
  }
  std::wstring commandLine = QuoteArgument(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += L" " + QuoteArgument(argv[i]);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    fwprintf(stderr, L"wine_launcher: cannot start %ls (error %lu)\n", argv[2],
             GetLastError());
    return 125;
  }
  CloseHandle(output);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
