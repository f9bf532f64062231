/*
 * Formats notices as single escaped lines and writes them to one target, with concurrent callers
 * taking turns.
 */
#include "runner/notice_sink.hpp"

#include "text/debug_form.hpp"

namespace runner {

std::string notice_line(std::string_view kind, std::string_view body) {
  std::string line(kind);
  line += ": ";
  text::append_line_escaped(line, body);
  line += '\n';
  return line;
}

void NoticeSink::case_warning(std::string_view name, std::string_view line) {
  std::string body(name);
  body += ": ";
  body += line;
  write("warning", body);
}

void NoticeSink::write(std::string_view kind, std::string_view body) {
  const std::string line = notice_line(kind, body);
  // Taken once the line is built, so threads wait only for the write itself.
  const std::lock_guard<std::mutex> hold(mutex_);
  static_cast<void>(target_.write(line));
}

}  // namespace runner
