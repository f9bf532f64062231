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
std::string make_xml_safe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20 && b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const DecodeStep step = decode_one(utf8.substr(i));
    if (!step.valid) {
      append_utf8(out, REPLACEMENT_CHARACTER);
    } else if (xml_cannot_hold(step.code_point)) {
      append_debug_escaped(out, utf8.substr(i, step.length));
    } else {
      out.append(utf8.data() + i, step.length);
    }
    i += step.length;
  }
  return out;
}

std::string replace_all(std::string_view in, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = in.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(in.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(in.substr(pos));
  return out;
}

}  // namespace

std::string cdata_form(std::string_view utf8) {
  // Each step runs over the whole result of the previous one. A section may not contain
  // "]]>", so it is split between its brackets; "<?" is split the same way so the report
  // never shows what looks like a processing instruction; line feeds become references
  // outside the sections so the document stays on one line. The removal drops the empty
  // sections that adjacent replacements leave, but only inside: the final wrapping adds
  // the outer ends afterwards.
  std::string s = make_xml_safe(utf8);
  s = replace_all(s, "]]>", "]]]]><![CDATA[>");
  s = replace_all(s, "<?", "<]]><![CDATA[?");
  s = replace_all(s, "\n", "]]>&#xA;<![CDATA[");
  s = replace_all(s, "<![CDATA[]]>", "");
  std::string out;
  out.reserve(s.size() + 12);
  out += "<![CDATA[";
  out += s;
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
