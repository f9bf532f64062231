#pragma once
// The kinds of check a case uses, their exact messages, and the failure report.
//
// A check that holds does nothing. A check that fails builds its message, writes the
// failure report (to the thread's capture sink, or standard error) while everything the
// case holds still exists, stores the message for the runner and throws CaseFailure; the
// case's destructors then release its EnvGuard, Sandbox and ENV_LOCK token in reverse
// order.
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "suite/capture.hpp"
#include "suite/os_error.hpp"
#include "text/debug_form.hpp"
#include "text/json.hpp"
#include "text/render.hpp"

namespace suite {

// Thrown by a failed check; deliberately not a std::exception so that nothing but the
// runner's failure guard catches it.
struct CaseFailure {};

// A template or fixed text together with the source position of the check that uses it.
// Converting a string literal records the caller's position.
struct Located {
  std::string_view text;
  std::source_location where;
  Located(const char* t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  Located(std::string_view t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
};

// Writes the failure report for `message` at `where`, stores the message as the thread's
// last failure message and throws CaseFailure.
[[noreturn]] void fail(std::string message, const std::source_location& where);

// The same for the message made of `parts` joined, which is never built whole when the report
// goes to a capture sink: a message that quotes tens of MiB of vrin's output goes to the
// sink part by part. A part may hold invalid UTF-8 (vrin's output as it was written) as
// long as it cannot run into the next one (text::close_unfinished_end); reports show the
// message decoded.
[[noreturn]] void fail(std::span<const std::string_view> parts, const std::source_location& where);

// The message of the last failed check on this thread (for should-fail cases), as given.
// When its report went to a capture sink, the message is read back from that sink, which
// must still be installed on this thread; otherwise it is empty.
const std::string& last_failure_message();

// The last failed check on this thread, taken: the thread's record is left empty. A message
// may quote tens of MiB of vrin's output, so when the report went to a capture sink the
// message is kept only there: `in_capture` is then its place in what the sink holds, and
// `message` is empty.
struct TakenFailure {
  struct Place {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::string message;
  std::optional<Place> in_capture;
};
TakenFailure take_last_failure();

// The failure report: "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n<message>\n",
// then, only for the first report of the process, the note naming VCL_BACKTRACE (or the
// backtrace when VCL_BACKTRACE asks for one; the variable is read at the first report of
// the process and that reading holds to its end). The thread's name comes from capture.hpp.
// Written with one write under the report lock when it fits 512 bytes; errors are ignored.
void write_failure_report(std::string_view message, const std::source_location& where);

// Plain assertion: "assertion failed: <condition_text>".
void assert_true(bool condition, Located condition_text);

// Formatted failure: the rendered template, nothing added.
template <typename... Args>
void ensure(bool condition, Located tmpl, const Args&... args) {
  if (!condition) fail(text::render(tmpl.text, args...), tmpl.where);
}

// Formatted failure for a condition the caller has already tested (when the arguments
// only exist on the failing path).
template <typename... Args>
[[noreturn]] void fail_formatted(Located tmpl, const Args&... args) {
  fail(text::render(tmpl.text, args...), tmpl.where);
}

namespace detail {
using text::debug_form;
using text::json::debug_form;
// "assertion `left == right` failed", then ": " and the message made of `message_parts`
// joined when there is one, then the two shown values; ends the case through fail.
[[noreturn]] void fail_equality(std::span<const std::string_view> message_parts, const std::string& left,
                                const std::string& right, const std::source_location& where);
template <typename T>
std::string show(const T& value) {
  return debug_form(value);
}
}  // namespace detail

// Equality assertion without message: "assertion `left == right` failed\n  left: L\n right: R".
template <typename L, typename R>
void assert_eq(const L& left, const R& right,
               std::source_location where = std::source_location::current()) {
  if (!(left == right)) detail::fail_equality({}, detail::show(left), detail::show(right), where);
}

// Equality assertion with message: "assertion `left == right` failed: MSG\n  left: L\n right: R".
template <typename L, typename R, typename... Args>
void assert_eq_msg(const L& left, const R& right, Located tmpl, const Args&... args) {
  if (!(left == right)) {
    const std::string message = text::render(tmpl.text, args...);
    const std::string_view parts[] = {message};
    detail::fail_equality(parts, detail::show(left), detail::show(right), tmpl.where);
  }
}

// The failure of assert_eq_msg when the caller has tested the values and made the message
// itself, in parts as fail takes them.
template <typename L, typename R>
[[noreturn]] void fail_unequal(const L& left, const R& right, std::span<const std::string_view> message_parts,
                               const std::source_location& where) {
  detail::fail_equality(message_parts, detail::show(left), detail::show(right), where);
}

// Success check without message: "called `Result::unwrap()` on an `Err` value: <error>".
template <typename T, typename E>
T unwrap(io::Result<T, E>&& result, std::source_location where = std::source_location::current()) {
  if (!result.ok()) fail("called `Result::unwrap()` on an `Err` value: " + detail::show(result.error()), where);
  return std::move(result.value());
}

// Success check with message: "<message>: <error>".
template <typename T, typename E>
T expect(io::Result<T, E>&& result, Located message) {
  if (!result.ok()) fail(std::string(message.text) + ": " + detail::show(result.error()), message.where);
  return std::move(result.value());
}

// Presence check without message: "called `Option::unwrap()` on a `None` value".
template <typename T>
T unwrap(std::optional<T>&& value, std::source_location where = std::source_location::current()) {
  if (!value) fail("called `Option::unwrap()` on a `None` value", where);
  return std::move(*value);
}

// Presence check with message: the message alone.
template <typename T>
T expect(std::optional<T>&& value, Located message) {
  if (!value) fail(std::string(message.text), message.where);
  return std::move(*value);
}

}  // namespace suite
