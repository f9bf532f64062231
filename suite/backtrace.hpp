#pragma once
// Stack backtraces for failure reports, from the C library's backtrace facility.
#include <string>
#include <string_view>

namespace suite {

enum class BacktraceStyle { off, short_form, full };

// The style that the VCL_BACKTRACE value asks for: absent or "0" is off, "full" is full,
// anything else (the empty value included) is short. `value` is null when the variable is
// absent.
BacktraceStyle backtrace_style_of(const char* value);

// The style of this process: VCL_BACKTRACE read at the first call, and that reading kept
// for the rest of the process.
BacktraceStyle configured_backtrace_style();

// Appends "stack backtrace:\n" and the calling thread's frames, numbered from 0.
// Short: demangled names only, without the reporting machinery's own frames (through the
// failing check's fail()), unnamed frames and start-up frames below main, and a closing
// note that VCL_BACKTRACE=full gives more.
// Full: every frame with its address and symbol. Nothing is appended for `off`.
void append_backtrace(std::string& out, BacktraceStyle style);

// The name part of one backtrace_symbols() line, demangled when possible: for
// "./prog(_ZN5suite4failEv+0x1c) [0x4011]" it is "suite::fail()"; empty when the line
// carries no symbol.
std::string symbol_name_of(std::string_view frame_line);

}  // namespace suite
