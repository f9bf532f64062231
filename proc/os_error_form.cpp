/*
 * Renders an IoError as text, in a diagnostic and a plain form, and builds custom errors. A code
 * of 0 selects the custom wording, anything else the system's text for that code; when there is a
 * path, the bare form is then wrapped or extended with it.
 */
#include "proc/os_error.hpp"

#include <utility>

#include "proc/os_error_system.hpp"
#include "text/debug_form.hpp"

namespace proc {

namespace {

std::string bare_debug_form(const IoError& error) {
  if (error.code == 0) {
    return "Custom { kind: " + std::string(kind_name(error.kind)) + ", error: " + text::debug_form(error.message) +
           " }";
  }
  return "Os { code: " + std::to_string(error.code) + ", kind: " + std::string(kind_name(error.kind)) +
         ", message: " + text::debug_form(system_message(error.code)) + " }";
}

std::string bare_plain_form(const IoError& error) {
  if (error.code == 0) return error.message;
  return system_message(error.code) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace

// Leaves `code` at 0, which is what makes the bare forms print `message`.
IoError IoError::custom(ErrorKind kind, std::string message, std::optional<std::string> path) {
  IoError error;
  error.kind = kind;
  error.message = std::move(message);
  error.path = std::move(path);
  return error;
}

std::string debug_form(const IoError& error) {
  // Tests presence, not content: a path that is set but empty still gets the PathError wrapping.
  if (!error.path) return bare_debug_form(error);
  return "PathError { path: " + text::debug_form(*error.path) + ", err: " + bare_debug_form(error) + " }";
}

std::string plain_form(const IoError& error) {
  if (!error.path) return bare_plain_form(error);
  return bare_plain_form(error) + " at path " + text::debug_form(*error.path);
}

}  // namespace proc
