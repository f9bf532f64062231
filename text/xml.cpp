#include "text/xml.hpp"

#include <algorithm>
#include <cstring>

#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace text::xml {

namespace {

// XML 1.0 admits tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and
// U+10000 and above; valid UTF-8 rules out surrogates, so only these remain to refuse.
bool xml_cannot_hold(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

// Copies `utf8` with each character XML cannot hold written in the diagnostic escape
// form, so the report stays well-formed and still shows what was there. An invalid byte
// sequence (callers decode first) becomes U+FFFD, as decoding would have made it.
// Appends the first character of `rest` as XML can hold it; returns the bytes it took.
std::size_t append_xml_safe(std::string& out, std::string_view rest) {
  const DecodeStep step = decode_one(rest);
  if (!step.valid) {
    append_utf8(out, REPLACEMENT_CHARACTER);
  } else if (xml_cannot_hold(step.code_point)) {
    append_debug_escaped(out, rest.substr(0, step.length));
  } else {
    out.append(rest.data(), step.length);
  }
  return step.length;
}

std::string make_xml_safe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20 && b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else {
      i += append_xml_safe(out, utf8.substr(i));
    }
  }
  return out;
}

}  // namespace

// One writer fed the whole text, so the form has a single implementation.
std::string cdata_form(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 24);
  CdataWriter writer;
  writer.feed(utf8, out);
  writer.finish(out);
  return out;
}

// A section may not contain "]]>", so it is split between its brackets; "<?" is split the
// same way so the report never shows what looks like a processing instruction; line feeds
// become references between sections so the document stays on one line, and carriage
// returns too, since a reader normalises a raw one (or a carriage return and line feed
// pair) to a line feed and would not give back the bytes printed. Runs of line ends leave
// no empty section between them, but the first and last sections are always written, so an
// output that starts or ends with a line end keeps an empty section at that end.
//
// This is one pass rather than replacing "]]>", "<?" and line feeds in turn and then
// deleting every "<![CDATA[]]>": that deletion would also eat the text "<![CDATA[" when a
// captured output holds it right before a line end.
//
// The characters XML cannot hold are escaped as this pass goes rather than in a copy made
// first, so the writer keeps nothing of the text but a pending byte or two, and cdata_form
// holds a large output twice at most (input and form), not three times. The escapes and
// U+FFFD are free of "]", ">", "<" and "?", so the patterns above can only come from the
// input's own ASCII and are found in it directly. A piece may end partway into one of
// them; those one or two bytes wait for the next piece (or the end) to say which it is.
void CdataWriter::start(std::string& out) {
  if (started_) return;
  out += "<![CDATA[";
  started_ = true;
  section_open_ = true;
}

void CdataWriter::open_section(std::string& out) {
  if (!section_open_) out += "<![CDATA[";
  section_open_ = true;
}

// Writes the form of the character or pattern at the front of `rest` and returns the
// bytes it took, or 0 when `rest` is all a start of "]]>" or "<?" that the next piece
// may finish.
std::size_t CdataWriter::write_next(std::string_view rest, std::string& out) {
  const auto b = static_cast<unsigned char>(rest[0]);
  if (b == ']' || b == '<') {
    const std::string_view pattern = b == ']' ? "]]>" : "<?";
    if (rest.size() < pattern.size() && pattern.starts_with(rest)) return 0;
    if (rest.starts_with(pattern)) {
      open_section(out);
      out += b == ']' ? "]]]]><![CDATA[>" : "<]]><![CDATA[?";
      return pattern.size();
    }
  }
  if (b == '\n' || b == '\r') {
    if (section_open_) out += "]]>";
    out += b == '\n' ? "&#xA;" : "&#xD;";
    section_open_ = false;
    return 1;
  }
  open_section(out);
  if ((b >= 0x20 && b < 0x80) || b == '\t') {
    out.push_back(static_cast<char>(b));
    return 1;
  }
  return append_xml_safe(out, rest);
}

void CdataWriter::feed(std::string_view utf8, std::string& out) {
  start(out);
  std::size_t i = 0;
  if (pending_size_ > 0) {
    // The pending bytes and the front of this piece, enough to tell whether they begin a
    // pattern: the longest is three bytes and at least one of them is pending.
    char joined[4];
    std::memcpy(joined, pending_, pending_size_);
    const std::size_t taken = std::min<std::size_t>(utf8.size(), 2);
    std::memcpy(joined + pending_size_, utf8.data(), taken);
    const std::string_view front(joined, pending_size_ + taken);
    std::size_t done = 0;
    while (done < pending_size_) {
      const std::size_t length = write_next(front.substr(done), out);
      if (length == 0) {
        // Only when the piece was taken whole: with two bytes of it the rest of `front`
        // is three bytes or more, longer than any unfinished pattern.
        std::memcpy(pending_, front.data() + done, front.size() - done);
        pending_size_ = front.size() - done;
        return;
      }
      done += length;
    }
    i = done - pending_size_;
    pending_size_ = 0;
  }

  while (i < utf8.size()) {
    // Printable ASCII other than the pattern starts, the bulk of most outputs, is copied
    // in runs.
    std::size_t run_end = i;
    while (run_end < utf8.size()) {
      const auto b = static_cast<unsigned char>(utf8[run_end]);
      if (b < 0x20 || b >= 0x80 || b == ']' || b == '<') break;
      ++run_end;
    }
    if (run_end > i) {
      open_section(out);
      out.append(utf8.data() + i, run_end - i);
      i = run_end;
      if (i == utf8.size()) break;
    }
    const std::size_t length = write_next(utf8.substr(i), out);
    if (length == 0) {
      std::memcpy(pending_, utf8.data() + i, utf8.size() - i);
      pending_size_ = utf8.size() - i;
      return;
    }
    i += length;
  }
}

void CdataWriter::finish(std::string& out) {
  start(out);
  // Pending bytes that no piece completed are plain text.
  if (pending_size_ > 0) {
    open_section(out);
    out.append(pending_, pending_size_);
    pending_size_ = 0;
  }
  open_section(out);
  out += "]]>";
}

std::string escape_attribute(std::string_view utf8) {
  const std::string safe = make_xml_safe(utf8);
  std::string out;
  out.reserve(safe.size());
  for (const char c : safe) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

}  // namespace text::xml
