#pragma once
// The deprecated --logfile: a writer that logs one line per result of a run and one per
// case of a listing, and the file it writes to.
#include <memory>
#include <string>

#include "io/result.hpp"
#include "runner/output.hpp"
#include "runner/report_writer.hpp"

namespace runner {

// Creates the file at `path` empty (truncating an existing one) on a descriptor above the
// three standard ones, so a closed standard output or error is never taken over by the
// log; the error when it cannot.
io::Result<std::unique_ptr<Output>> open_log_file(const std::string& path);

// Lines "ok <name>", "failed <name>", "failed: <message> <name>", "ignored: <message>
// <name>", "failed (time limit exceeded) <name>", with " <1.234s>" when the duration was
// measured; for a listing "<kind word> <name>". Every other event writes nothing. Keeps a
// reference to `out`, which must outlive it.
std::unique_ptr<ReportWriter> make_log_writer(Output& out);

}  // namespace runner
