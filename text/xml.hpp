#pragma once
// XML forms used by the JUnit report.
#include <cstddef>
#include <string>
#include <string_view>

namespace text::xml {

// The captured output as a run of CDATA sections joined by &#xA; and &#xD; references:
// "]]>" split, "<?" split, line feeds and carriage returns written as references (so a
// reader gets back exactly these bytes), empty sections removed except at either end.
// Characters XML 1.0 cannot hold (C0 controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF) are written in the diagnostic escape form, e.g. \u{1b}.
std::string cdata_form(std::string_view utf8);

// cdata_form over text that arrives in pieces, each valid UTF-8 (cut at character
// boundaries): what the calls append, together, is exactly cdata_form of the pieces joined.
class CdataWriter {
 public:
  void feed(std::string_view utf8, std::string& out);
  void finish(std::string& out);  // closes the form; a writer is used for one text

 private:
  void start(std::string& out);
  void open_section(std::string& out);
  std::size_t write_next(std::string_view rest, std::string& out);

  bool started_ = false;
  bool section_open_ = false;
  // The end of the last piece when it could be the start of "]]>" or "<?": "]", "]]" or "<".
  char pending_[2] = {};
  std::size_t pending_size_ = 0;
};

// An attribute value: & < > " as entities, line feed and carriage return as &#xA; and &#xD;,
// characters XML cannot hold as in cdata_form, everything else copied.
std::string escape_attribute(std::string_view utf8);

}  // namespace text::xml
