#include "text/xml.hpp"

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

std::string cdata_form(std::string_view utf8) {
  // A section may not contain "]]>", so it is split between its brackets; "<?" is split the
  // same way so the report never shows what looks like a processing instruction; line
  // feeds become references between sections so the document stays on one line, and
  // carriage returns too, since a reader normalises a raw one (or a carriage return and
  // line feed pair) to a line feed and would not give back the bytes printed. Runs of
  // line ends leave no empty section between them, but the first and last sections are
  // always written, so an output that starts or ends with a line end keeps an empty
  // section at that end.
  //
  // This is one pass rather than replacing "]]>", "<?" and line feeds in turn and then
  // deleting every "<![CDATA[]]>": that deletion would also eat the text "<![CDATA["
  // when a captured output holds it right before a line end.
  //
  // The characters XML cannot hold are escaped as this pass goes rather than in a copy
  // made first, so a large output is held twice at most (input and form), not three times.
  // The escapes and U+FFFD are free of "]", ">", "<" and "?", so the patterns above can
  // only come from the input's own ASCII and are found in it directly.
  std::string out;
  out.reserve(utf8.size() + 24);
  out += "<![CDATA[";
  bool section_open = true;
  const auto open_section = [&] {
    if (!section_open) out += "<![CDATA[";
    section_open = true;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (utf8.compare(i, 3, "]]>") == 0) {
      open_section();
      out += "]]]]><![CDATA[>";
      i += 3;
    } else if (utf8.compare(i, 2, "<?") == 0) {
      open_section();
      out += "<]]><![CDATA[?";
      i += 2;
    } else if (b == '\n' || b == '\r') {
      if (section_open) out += "]]>";
      out += b == '\n' ? "&#xA;" : "&#xD;";
      section_open = false;
      ++i;
    } else if ((b >= 0x20 && b < 0x80) || b == '\t') {
      open_section();
      out.push_back(static_cast<char>(b));
      ++i;
    } else {
      open_section();
      i += append_xml_safe(out, utf8.substr(i));
    }
  }
  open_section();
  out += "]]>";
  return out;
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
