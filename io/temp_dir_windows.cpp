#include "io/temp_dir.hpp"

#include "io/windows.hpp"

namespace io {

namespace {

using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11, Server 2022) where the system has it, else GetTempPathW: both
// read TMP, then TEMP, then USERPROFILE, then the Windows directory.
std::wstring system_temp_path() {
  static const auto get2 = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    return reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(found));
  }();
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = get2 != nullptr ? get2(MAX_PATH + 2, buffer) : ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return L"C:\\Windows\\Temp";
  std::wstring path(buffer, length);
  // Without its final separator, as the name of a directory is written everywhere else.
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

}  // namespace

std::string temp_directory() {
  // TMPDIR first, as everywhere; then what the system itself takes for its temporary directory.
  for (const char* name : {"TMPDIR"}) {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = ::GetEnvironmentVariableW(widen(name).c_str(), value, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) return narrow(std::wstring_view(value, length));
  }
  return narrow(system_temp_path());
}

}  // namespace io
