#pragma once
// The kinds of check a case uses, their exact messages, and the failure report.
//
// A check that holds does nothing. A check that fails writes the failure report (to the
// thread's capture sink, or standard error) while everything the case holds still exists,
// records where its message went (take_failure) and throws CaseFailure; the case's
// destructors then release its EnvGuard, Sandbox and ENV_LOCK token in reverse order.
//
// Every check takes its message as a template and values: each {} is replaced by the plain
// form of the next value (texts as they are, integers in decimal). Texts are passed on as
// views and never copied, so a message that quotes tens of MiB of vrin's output costs no
// memory of its own. A text may hold any bytes (vrin's output as it was written): reports
// show every value decoded on its own, an invalid sequence as U+FFFD.
#include <array>
#include <cstddef>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "io/spool.hpp"
#include "proc/os_error.hpp"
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

// Where the message of the last failed check on a thread went, as take_failure hands it
// over: a place in what the thread's capture sink took, or, when the report went to
// standard error, the message itself.
struct TakenFailure {
  struct Place {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::optional<Place> in_capture;
  std::string text;

  // The message as reports show it (decoded). When the report went to a capture sink, it is
  // read back from `captured`, what that sink took; otherwise `captured` is not read.
  // Empty when no check failed.
  std::string message(const io::Spool& captured) const;
};

// The last failed check on this thread; the thread's record is left empty.
TakenFailure take_failure();

// The failure report: "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n<message>\n",
// then, only for the first report of the process, the note naming VCL_BACKTRACE (or the
// backtrace when VCL_BACKTRACE asks for one; the variable is read at the first report of
// the process and that reading holds to its end). The thread's name comes from capture.hpp.
// Written with one write under the report lock when it fits 512 bytes; errors are ignored.
void write_failure_report(std::string_view message, const std::source_location& where);

namespace detail {
using text::debug_form;
using text::json::debug_form;
template <typename T>
std::string show(const T& value) {
  return debug_form(value);
}
// The failure of a formatted check: `tmpl` filled with `values`.
[[noreturn]] void fail_filled(const Located& tmpl, std::span<const text::Plain> values);
// "assertion `left == right` failed", then ": " and `tmpl` filled with `values` unless that
// is empty, then the two shown values.
[[noreturn]] void fail_equality(const Located& tmpl, std::span<const text::Plain> values, const std::string& left,
                                const std::string& right);
}  // namespace detail

// Formatted failure, for a condition the caller has tested (when the values only exist on
// the failing path): the template with its values, nothing added.
template <typename... Values>
[[noreturn]] void fail(const Located& tmpl, const Values&... values) {
  const std::array<text::Plain, sizeof...(Values)> plain{text::Plain(values)...};
  detail::fail_filled(tmpl, plain);
}

// Formatted failure: the template with its values when `condition` does not hold.
template <typename... Values>
void ensure(bool condition, const Located& tmpl, const Values&... values) {
  if (!condition) fail(tmpl, values...);
}

// Plain assertion: "assertion failed: <condition_text>".
inline void assert_true(bool condition, const Located& condition_text) {
  if (!condition) fail(Located("assertion failed: {}", condition_text.where), condition_text.text);
}

// Equality assertion without message: "assertion `left == right` failed\n  left: L\n right: R".
template <typename L, typename R>
void assert_eq(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  if (!(left == right)) detail::fail_equality(Located("", where), {}, detail::show(left), detail::show(right));
}

// Equality assertion with message: "assertion `left == right` failed: MSG\n  left: L\n right: R",
// MSG being the template with its values.
template <typename L, typename R, typename... Values>
void assert_eq_msg(const L& left, const R& right, const Located& tmpl, const Values&... values) {
  if (!(left == right)) {
    const std::array<text::Plain, sizeof...(Values)> plain{text::Plain(values)...};
    detail::fail_equality(tmpl, plain, detail::show(left), detail::show(right));
  }
}

// Success check without message: "called `Result::unwrap()` on an `Err` value: <error>".
template <typename T, typename E>
T unwrap(io::Result<T, E>&& result, std::source_location where = std::source_location::current()) {
  if (!result.ok()) {
    fail(Located("called `Result::unwrap()` on an `Err` value: {}", where), detail::show(result.error()));
  }
  return std::move(result.value());
}

// Success check with message: "<message>: <error>".
template <typename T, typename E>
T expect(io::Result<T, E>&& result, const Located& message) {
  if (!result.ok()) fail(Located("{}: {}", message.where), message.text, detail::show(result.error()));
  return std::move(result.value());
}

// Presence check without message: "called `Option::unwrap()` on a `None` value".
template <typename T>
T unwrap(std::optional<T>&& value, std::source_location where = std::source_location::current()) {
  if (!value) fail(Located("called `Option::unwrap()` on a `None` value", where));
  return std::move(*value);
}

// Presence check with message: the message alone.
template <typename T>
T expect(std::optional<T>&& value, const Located& message) {
  if (!value) fail(Located("{}", message.where), message.text);
  return std::move(*value);
}

}  // namespace suite
