#pragma once
// Stack backtraces for failure reports, from the C library's backtrace facility.
#include <string>
#include <string_view>

namespace suite {

enum class BacktraceStyle { off, short_form, full };

// Appends "stack backtrace:\n" and the calling thread's frames, numbered from 0.
// Short: demangled names only, without the reporting machinery's own frames (through the
// failing check's fail()), unnamed frames and start-up frames below main, and a closing
// note that VCL_BACKTRACE=full gives more.
// Full: every frame with its address and symbol. Nothing is appended for `off`.
void append_backtrace(std::string& out, BacktraceStyle style);

}  // namespace suite
