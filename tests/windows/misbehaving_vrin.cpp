// A vrin that misbehaves, for the Windows build's checks under Wine (.ci/run). By the first
// argument after the command vrin is given:
//   hang           never ends
//   leave          starts a copy of itself ("hold") that inherits its outputs, then exits 0
//   hold           sleeps a minute with the outputs it was given
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = _wgetenv(L"MISBEHAVE") != nullptr ? _wgetenv(L"MISBEHAVE") : L"";
  if (mode == L"hang") {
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
  (void)argc;
  return 2;
}
