/*
 * Checks a document in one forward scan by recursive descent: element() and content() call each
 * other for nested tags, while smaller steps consume names, values, references and comments. They
 * share the cursor pos_, and the first failure, kept in problem_, comes back as false and unwinds
 * the recursion. The characters of the whole document are checked before any markup, so later
 * steps can look at single bytes. A checker serves one call of problem(), since nothing rewinds
 * the cursor, and the text must outlive it because only a view is kept.
 */
#pragma once
// A minimal checker of XML 1.0 well-formedness for the documents the report writers make:
// an optional XML declaration, one root element, attributes, character data, CDATA sections,
// entity and character references, comments and processing instructions. No DTD. Every
// character must be one XML can hold, in valid UTF-8.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace fuzz {

class XmlChecker {
 public:
  explicit XmlChecker(std::string_view doc) : doc_(doc) {}

  // The first problem found, with its byte offset; absent when the document is well-formed.
  std::optional<std::string> problem() {
    // Success leaves pos_ at 0, so the markup scan still starts at the first byte.
    if (!characters_allowed()) return problem_;
    if (starts("<?xml") && !skip_past("?>", "unterminated XML declaration")) return problem_;
    // Returns nothing on failure, but problem_ then holds the message and whatever element()
    // reports next cannot replace it.
    skip_misc();
    if (!element(0)) return problem_;
    skip_misc();
    if (pos_ != doc_.size()) fail("content after the root element");
    return problem_;
  }

 private:
  // The root has depth 0, so 257 nested elements pass and one more fails; the bound keeps the
  // recursion from exhausting the stack.
  static constexpr std::size_t MAX_DEPTH = 256;

  static bool is_xml_char(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  }
  // Each byte of a multi-byte character is 0x80 or above, so such characters pass whole without
  // being decoded again.
  static bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Keeps the first message only, and returns false so that callers can leave in the same
  // statement. The offset is where the cursor stands: for "<a>&x;</a>" that is byte 6, just past
  // the reference.
  bool fail(std::string_view what) {
    if (!problem_) problem_ = std::string(what) + " at byte " + std::to_string(pos_);
    return false;
  }
  // substr throws when pos_ exceeds the size, so every step moves the cursor only over bytes it
  // has matched or found.
  bool starts(std::string_view s) const { return doc_.substr(pos_).starts_with(s); }
  bool at_end() const { return pos_ >= doc_.size(); }
  void skip_space() {
    while (!at_end() && is_space(doc_[pos_])) ++pos_;
  }
  bool skip_past(std::string_view end, std::string_view what) {
    const std::size_t found = doc_.find(end, pos_);
    if (found == std::string_view::npos) return fail(what);
    pos_ = found + end.size();
    return true;
  }

  bool characters_allowed() {
    std::size_t i = 0;
    while (i < doc_.size()) {
      const text::DecodeStep step = text::decode_one(doc_.substr(i));
      if (!step.valid || !is_xml_char(step.code_point)) {
        pos_ = i;
        return fail("a character XML cannot hold");
      }
      i += step.length;
    }
    return true;
  }

  // Comments, processing instructions and white space around the root.
  void skip_misc() {
    while (true) {
      skip_space();
      if (starts("<!--")) {
        if (!comment()) return;
      } else if (starts("<?")) {
        if (!skip_past("?>", "unterminated processing instruction")) return;
      } else {
        return;
      }
    }
  }

  bool comment() {
    pos_ += 4;
    // The search starts past "<!--", so the opening dashes cannot close the comment. The first
    // "--" found must begin "-->", hence "a--->" is refused.
    const std::size_t end = doc_.find("--", pos_);
    if (end == std::string_view::npos) return fail("unterminated comment");
    pos_ = end;
    if (!starts("-->")) return fail("\"--\" inside a comment");
    pos_ += 3;
    return true;
  }

  bool name(std::string_view& out) {
    const std::size_t start = pos_;
    if (at_end() || !is_name_start(doc_[pos_])) return fail("expected a name");
    while (!at_end() && is_name_char(doc_[pos_])) ++pos_;
    out = doc_.substr(start, pos_ - start);
    return true;
  }

  // After "&": a predefined entity or a character reference naming an XML character.
  bool reference() {
    ++pos_;
    const std::size_t end = doc_.find(';', pos_);
    if (end == std::string_view::npos) return fail("unterminated reference");
    const std::string_view body = doc_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (body == "lt" || body == "gt" || body == "amp" || body == "quot" || body == "apos") return true;
    if (!body.starts_with('#')) return fail("unknown entity");
    const bool hex = body.starts_with("#x");
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // Eight hex digits reach at most 0xFFFFFFFF, so cp cannot wrap round to an allowed character.
    if (digits.empty() || digits.size() > 8) return fail("malformed character reference");
    char32_t cp = 0;
    for (const char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return fail("malformed character reference");
      }
      // For "#x1F" cp is 1, then 1 * 16 + 15 = 31, which is_xml_char refuses; for "#65" it is 6,
      // then 65.
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (!is_xml_char(cp)) return fail("character reference to a character XML cannot hold");
    return true;
  }

  bool attribute_value() {
    if (at_end() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) return fail("expected a quoted value");
    const char quote = doc_[pos_++];
    while (true) {
      if (at_end()) return fail("unterminated attribute value");
      const char c = doc_[pos_];
      if (c == quote) break;
      if (c == '<') return fail("\"<\" in an attribute value");
      if (c == '&') {
        if (!reference()) return false;
      } else {
        ++pos_;
      }
    }
    ++pos_;
    return true;
  }

  // At "<" of a start tag, through the matching end tag.
  bool element(std::size_t depth) {
    if (depth > MAX_DEPTH) return fail("nesting too deep");
    if (at_end() || doc_[pos_] != '<') return fail("expected an element");
    ++pos_;
    std::string_view tag;
    if (!name(tag)) return false;
    std::set<std::string_view> attributes;
    while (true) {
      // Remembers whether white space was skipped: the tag may end without any, but an attribute
      // needs it, so in <a b="1"c="2"> the scan stops at c.
      const std::size_t before = pos_;
      skip_space();
      if (starts("/>")) {
        pos_ += 2;
        return true;
      }
      if (starts(">")) {
        ++pos_;
        break;
      }
      if (pos_ == before) return fail("expected white space before an attribute");
      std::string_view attribute;
      if (!name(attribute)) return false;
      if (!attributes.insert(attribute).second) return fail("repeated attribute");
      skip_space();
      if (at_end() || doc_[pos_] != '=') return fail("expected \"=\"");
      ++pos_;
      skip_space();
      if (!attribute_value()) return false;
    }
    if (!content(depth)) return false;
    // content() returns true only when the cursor is at "</", so these two bytes are there.
    pos_ += 2;  // "</"
    std::string_view end_tag;
    if (!name(end_tag)) return false;
    if (end_tag != tag) return fail("end tag does not match its start tag");
    skip_space();
    if (at_end() || doc_[pos_] != '>') return fail("expected \">\"");
    ++pos_;
    return true;
  }

  // Up to the "</" of the enclosing element's end tag.
  bool content(std::size_t depth) {
    while (true) {
      if (at_end()) return fail("unterminated element");
      if (starts("</")) return true;
      // The longer markers are tested before the plain "<", which would otherwise send them to
      // element() and fail on the name.
      if (starts("<![CDATA[")) {
        if (!skip_past("]]>", "unterminated CDATA section")) return false;
      } else if (starts("<!--")) {
        if (!comment()) return false;
      } else if (starts("<?")) {
        if (!skip_past("?>", "unterminated processing instruction")) return false;
      } else if (starts("<")) {
        if (!element(depth + 1)) return false;
      } else if (starts("&")) {
        if (!reference()) return false;
      } else if (starts("]]>")) {
        return fail("\"]]>\" in character data");
      } else {
        ++pos_;
      }
    }
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::optional<std::string> problem_;
};

}  // namespace fuzz
