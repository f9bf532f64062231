#include "io/stack.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "io/windows.hpp"
// After windows.hpp, which it needs.
#include <dbghelp.h>

namespace io {

namespace {

// The symbol handler of this process, started once: names undecorated, each module's symbols
// read when a frame first falls in it. DbgHelp is not thread-safe: callers hold the lock.
std::mutex symbols_lock;

bool symbols_ready() {
  static const bool ready = [] {
    ::SymSetOptions(::SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
    return ::SymInitializeW(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

// "C:\dir\prog.exe(name+0x1c) [0x00007ff6...]" as glibc writes a frame, or
// "C:\dir\prog.exe(+0x1a2b) [0x...]", the offset in the module, where no symbol is known;
// empty for an address in no module.
std::string frame_line(void* frame) {
  const auto address = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(frame));
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(frame), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  std::string line = narrow(path);

  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  std::memset(storage, 0, sizeof storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  char offset[48];
  if (symbols_ready() && ::SymFromAddr(::GetCurrentProcess(), address, &displacement, symbol)) {
    std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(displacement));
    line += '(' + std::string(symbol->Name, symbol->NameLen) + offset + ')';
  } else {
    const DWORD64 base = reinterpret_cast<std::uintptr_t>(module);
    std::snprintf(offset, sizeof offset, "(+0x%llx)", static_cast<unsigned long long>(address - base));
    line += offset;
  }
  char at[40];
  std::snprintf(at, sizeof at, " [0x%llx]", static_cast<unsigned long long>(address));
  return line + at;
}

}  // namespace

int stack_frames(void** frames, int most) {
  // Less this function's own frame: the first is the caller's.
  return ::CaptureStackBackTrace(1, static_cast<DWORD>(most), frames, nullptr);
}

// As backtrace_symbols() gives them: the array of pointers, then the lines they point to,
// in one block that std::free releases.
FrameLines frame_lines(void* const* frames, int count) {
  if (count <= 0) return FrameLines(nullptr, std::free);
  std::vector<std::string> lines;
  {
    const std::lock_guard<std::mutex> hold(symbols_lock);
    for (int i = 0; i < count; ++i) lines.push_back(frame_line(frames[i]));
  }
  std::size_t size = sizeof(char*) * static_cast<std::size_t>(count);
  for (const std::string& line : lines) size += line.size() + 1;
  auto* block = static_cast<char**>(std::malloc(size));
  if (block == nullptr) return FrameLines(nullptr, std::free);
  char* text = reinterpret_cast<char*>(block + count);
  for (int i = 0; i < count; ++i) {
    block[i] = text;
    std::memcpy(text, lines[static_cast<std::size_t>(i)].c_str(), lines[static_cast<std::size_t>(i)].size() + 1);
    text += lines[static_cast<std::size_t>(i)].size() + 1;
  }
  return FrameLines(block, std::free);
}

}  // namespace io
