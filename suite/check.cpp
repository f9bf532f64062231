#include "suite/check.hpp"

#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "io/os.hpp"
#include "io/thread_slot.hpp"
#include "suite/backtrace.hpp"
#include "suite/capture.hpp"
#include "suite/run_notice.hpp"
#include "suite/config.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace {

// Keeps reports of cases failing at the same moment from interleaving.
std::mutex report_lock;
// The note goes with the first report of the process only; guarded by report_lock.
bool note_written = false;

// Where the message of the last failed check on this thread went.
io::ThreadSlot<TakenFailure> last_failures;

constexpr std::size_t REPORT_BUFFER = 512;
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The first line of a report: "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n",
// the file as the build names it, with the system's path separator.
std::string report_head(const std::source_location& where) {
  std::string head = "\nthread '";
  head += current_thread_name();
  head += "' (";
  head += std::to_string(io::thread_id());
  head += ") panicked at ";
  for (const char* c = where.file_name(); *c != '\0'; ++c) head += *c == '/' ? io::PATH_SEPARATOR : *c;
  head += ':';
  head += std::to_string(where.line());
  head += ':';
  head += std::to_string(where.column());
  head += ":\n";
  return head;
}

// What follows the message when no backtrace is asked for: the note, with the first report
// of the process only. Called with report_lock held.
std::string_view note_once() {
  const bool first = !note_written;
  note_written = true;
  return first ? "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n" : "";
}

// Writes a message to standard error as the reports show it: a message may quote invalid
// UTF-8 as it is, and standard error gets it decoded, in pieces. A capture sink takes the
// bytes as they are; its readers decode them.
void print_err_shown(std::string_view message) {
  if (capture_sink() != nullptr || text::is_valid_utf8(message)) {
    print_err(message);
    return;
  }
  text::LossyDecoder decoder;
  std::string shown;
  constexpr std::size_t piece = std::size_t{64} << 10;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    shown.clear();
    decoder.feed(message.substr(at, piece), shown);
    print_err(shown);
  }
  shown.clear();
  decoder.finish(shown);
  print_err(shown);
}

// `parts` with a sequence left unfinished at the end of a part replaced by U+FFFD, as that
// part decoded on its own shows it: no part can complete a sequence of the one before.
std::vector<std::string_view> closed_parts(std::span<const std::string_view> parts) {
  std::vector<std::string_view> closed;
  closed.reserve(parts.size() + 1);
  for (const std::string_view part : parts) {
    const std::size_t cut = text::unfinished_end_size(part);
    closed.push_back(part.substr(0, part.size() - cut));
    if (cut != 0) closed.push_back(REPLACEMENT_CHARACTER);
  }
  return closed;
}

std::size_t total_size(std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  return size;
}

// The report for the message made of `parts` joined: the head, the parts, a line feed, then
// the note or the backtrace. Steps up to the message go out in one write when they fit the
// buffer, so a report is never split by another writer of standard error; a longer one goes
// out piece by piece, and a message quoting megabytes is never built whole. Returns where
// the message starts in the thread's capture sink (when there is one). Being in this
// unnamed namespace, the function has no symbol of its own, so a short backtrace starts at
// the check that failed.
std::size_t write_report(std::span<const std::string_view> parts, const std::source_location& where) {
  const std::lock_guard<std::mutex> hold(report_lock);
  const BacktraceStyle style = config().backtrace;
  std::string tail;
  if (style == BacktraceStyle::off) {
    tail = note_once();
  } else {
    note_written = true;
    append_backtrace(tail, style);
  }
  std::string head = report_head(where);
  const std::size_t head_size = head.size();
  CaptureBuffer* const sink = capture_sink();
  const std::size_t before = sink != nullptr ? sink->size() : 0;
  if (head.size() + total_size(parts) + 1 <= REPORT_BUFFER) {
    for (const std::string_view part : parts) head += part;
    head += '\n';
    print_err_shown(head);
  } else {
    print_err(head);
    for (const std::string_view part : parts) print_err_shown(part);
    print_err("\n");
  }
  if (!tail.empty()) print_err(tail);
  return before + head_size;
}

// Ends the case with the message made of `parts` joined: writes its report, records where
// the message went and throws CaseFailure.
[[noreturn]] void fail_parts(std::span<const std::string_view> given, const std::source_location& where) {
  const std::vector<std::string_view> parts = closed_parts(given);
  const std::size_t at = write_report(parts, where);
  if (capture_sink() != nullptr) {
    // The sink holds the only copy of the message.
    last_failures.get() = {TakenFailure::Place{at, total_size(parts)}, {}};
  } else {
    std::string message;
    message.reserve(total_size(parts));
    for (const std::string_view part : parts) message += part;
    last_failures.get() = {std::nullopt, std::move(message)};
  }
  throw CaseFailure{};
}

}  // namespace

std::string TakenFailure::message(const io::Spool& captured) const {
  std::string message = in_capture ? captured.copy(in_capture->at, in_capture->size) : text;
  if (text::is_valid_utf8(message)) return message;
  return text::decode_lossy(message);
}

TakenFailure take_failure() { return std::exchange(last_failures.get(), TakenFailure()); }

void write_failure_report(std::string_view message, const std::source_location& where) {
  const std::string_view parts[] = {message};
  static_cast<void>(write_report(parts, where));
}

namespace detail {

void fail_filled(const Located& tmpl, std::span<const text::Plain> values) {
  for (const text::Plain& value : values) note_quoted(value.view());
  std::vector<std::string_view> parts;
  text::for_each_rendered_piece(tmpl.text, values, [&](std::string_view piece) { parts.push_back(piece); });
  fail_parts(parts, tmpl.where);
}

void fail_equality(const Located& tmpl, std::span<const text::Plain> values, const std::string& left,
                   const std::string& right) {
  for (const text::Plain& value : values) note_quoted(value.view());
  std::vector<std::string_view> parts{"assertion `left == right` failed"};
  const std::size_t head = parts.size();
  parts.emplace_back(": ");
  text::for_each_rendered_piece(tmpl.text, values, [&](std::string_view piece) { parts.push_back(piece); });
  // No message, and no ": ", when the message is empty.
  if (total_size(std::span(parts).subspan(head + 1)) == 0) parts.resize(head);
  parts.insert(parts.end(), {"\n  left: ", left, "\n right: ", right});
  fail_parts(parts, tmpl.where);
}

}  // namespace detail

}  // namespace suite
