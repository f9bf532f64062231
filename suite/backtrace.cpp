#include "suite/backtrace.hpp"

// The C++ ABI's demangler where the compiler has one (GCC, Clang); MSVC's symbols come
// undecorated from the system already.
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VCL_HAS_DEMANGLER 1
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/stack.hpp"

namespace suite {

namespace {

constexpr int MAX_FRAMES = 128;

// Frames of the reporting machinery itself, the checks' templates among them ("void
// suite::fail<...>(...)"): the last of them, from the top of the stack, is where a short
// backtrace begins.
bool is_reporting_frame(std::string_view name) {
  if (name.starts_with("void ")) name.remove_prefix(5);
  return name.starts_with("suite::fail") || name.starts_with("suite::ensure") ||
         name.starts_with("suite::assert_") || name.starts_with("suite::detail::fail_") ||
         name.starts_with("suite::write_failure_report(") || name.starts_with("suite::append_backtrace(");
}

// Frames below the program's own code (process and thread start-up, Windows' among them);
// short backtraces leave them out.
bool is_startup_frame(std::string_view name) {
  return name.starts_with("__libc_start") || name == "_start" || name == "start_thread" ||
         name.starts_with("clone") || name.starts_with("__clone") || name == "BaseThreadInitThunk" ||
         name == "RtlUserThreadStart" || name.ends_with("mainCRTStartup");
}

std::string demangle(const std::string& mangled) {
#ifdef VCL_HAS_DEMANGLER
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && plain ? std::string(plain.get()) : mangled;
#else
  return mangled;
#endif
}

void append_index(std::string& out, std::size_t index) {
  char buffer[32];  // room for any size_t
  std::snprintf(buffer, sizeof buffer, "%4zu: ", index);
  out += buffer;
}

// Set once by the entry, before any other thread starts, and read by failure reports on any.

// The name part of one backtrace_symbols() line, demangled when possible: for
// "./prog(_ZN5suite4failEv+0x1c) [0x4011]" it is "suite::fail()"; empty when the line
// carries no symbol.
std::string symbol_name_of(std::string_view frame_line) {
  const std::size_t open = frame_line.find('(');
  if (open == std::string_view::npos) return {};
  const std::size_t close = frame_line.find(')', open);
  std::string_view inside = frame_line.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                        : close - open - 1);
  const std::size_t plus = inside.rfind('+');
  if (plus != std::string_view::npos) inside = inside.substr(0, plus);
  if (inside.empty()) return {};
  return demangle(std::string(inside));
}

// backtrace_symbols() for `frames`, each taken one byte back from the return address it
// is, inside the call that made it: a call to a function that never returns may be the last
// instruction of its caller, and then its return address is already past that caller.
io::FrameLines symbols_of(void* const* frames, int count) {
  std::vector<void*> calls(frames, frames + count);
  for (void*& call : calls) call = static_cast<char*>(call) - 1;
  return io::frame_lines(calls.data(), count);
}

// Every frame with its address and its symbol; the raw line when it names no symbol, and
// "<unknown>" without one. `lines` holds one line per frame, or is null.
void append_all_frames(std::string& out, std::span<void* const> frames, const char* const* lines) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    append_index(out, i);
    char address[32];
    std::snprintf(address, sizeof address, "0x%016jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(frames[i])));
    out += address;
    out += " - ";
    const std::string raw = lines != nullptr ? std::string(lines[i]) : std::string();
    const std::string name = symbol_name_of(raw);
    out += name.empty() ? (raw.empty() ? std::string("<unknown>") : raw) : name;
    out += '\n';
  }
}

// The symbol name of each of `count` frames (empty where there is none, and everywhere
// when `lines` is null).
std::vector<std::string> symbol_names(const char* const* lines, int count) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(lines != nullptr ? symbol_name_of(lines[i]) : std::string());
  return names;
}

// The named frames of the program's own code: those below the last reporting frame, down
// to main, numbered from 0.
void append_own_frames(std::string& out, const std::vector<std::string>& names) {
  std::size_t first = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_reporting_frame(names[i])) first = i + 1;
  }
  // Frames without a symbol (local functions, library internals) say nothing by name;
  // everything below main is process start-up.
  std::size_t shown = 0;
  for (std::size_t i = first; i < names.size(); ++i) {
    if (names[i].empty() || is_startup_frame(names[i])) continue;
    append_index(out, shown++);
    out += names[i];
    out += '\n';
    if (names[i] == "main") break;
  }
}

}  // namespace

void append_backtrace(std::string& out, BacktraceStyle style) {
  if (style == BacktraceStyle::off) return;
  // Taken here, before any helper runs, so that the first frame is this function's.
  void* frames[MAX_FRAMES];
  const int count = io::stack_frames(frames, MAX_FRAMES);
  const io::FrameLines lines = symbols_of(frames, count);

  out += "stack backtrace:\n";
  if (style == BacktraceStyle::full) {
    append_all_frames(out, std::span<void* const>(frames, static_cast<std::size_t>(count)), lines.get());
    return;
  }
  append_own_frames(out, symbol_names(lines.get(), count));
  out += "note: Some details are omitted, run with `VCL_BACKTRACE=full` for a verbose backtrace.\n";
}

}  // namespace suite
