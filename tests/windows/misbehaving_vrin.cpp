// A vrin that misbehaves, for the Windows build's checks under Wine (.ci/run). By the first
// argument after the command vrin is given:
//   hang           never ends
//   break-stay     never ends; at Ctrl-Break writes "break" and, a moment later, "still here"
//                  to standard output, and goes on
//   break-exit     never ends but at Ctrl-Break: writes "break" and exits 5
//   leave          starts a copy of itself ("hold") that inherits its outputs, then exits 0
//   hold           sleeps a minute with the outputs it was given
//   echo           copies standard input to standard output, its arguments and the variable
//                  VALUE to standard error one a line, and exits with EXIT_CODE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const char* line) {
  DWORD put = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &put, nullptr);
}

BOOL WINAPI stay_at_break(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  say("break\n");
  ::Sleep(200);
  say("still here\n");
  return TRUE;
}

BOOL WINAPI exit_at_break(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  say("break\n");
  ::ExitProcess(5);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = _wgetenv(L"MISBEHAVE") != nullptr ? _wgetenv(L"MISBEHAVE") : L"";
  if (mode == L"break-stay" || mode == L"break-exit") {
    ::SetConsoleCtrlHandler(mode == L"break-stay" ? stay_at_break : exit_at_break, TRUE);
  }
  if (mode == L"hang" || mode == L"break-stay" || mode == L"break-exit") {
    for (;;) ::Sleep(1000);
  }
  if (mode == L"leave") {
    ::SetEnvironmentVariableW(L"MISBEHAVE", L"hold");
    std::wstring line = L"\"" + std::wstring(argv[0]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The standard handles are inherited as they are: the copy holds vrin's outputs.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
      return 3;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 0;
  }
  if (mode == L"hold") {
    ::Sleep(60000);
    return 0;
  }
  if (mode == L"echo") {
    char buffer[4096];
    DWORD got = 0;
    DWORD put = 0;
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) ::WriteFile(out, buffer, got, &put, nullptr);
    const auto line = [&](const std::wstring& text) {
      char utf8[4096];
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8,
                                          sizeof utf8 - 1, nullptr, nullptr);
      utf8[n] = '\n';
      ::WriteFile(err, utf8, static_cast<DWORD>(n + 1), &put, nullptr);
    };
    for (int i = 1; i < argc; ++i) line(argv[i]);
    const wchar_t* value = _wgetenv(L"VALUE");
    line(value != nullptr ? value : L"(unset)");
    const wchar_t* code = _wgetenv(L"EXIT_CODE");
    return code != nullptr ? static_cast<int>(std::wcstoul(code, nullptr, 10)) : 0;
  }
  return 2;
}
