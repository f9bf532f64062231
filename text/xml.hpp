#pragma once
// XML forms used by the JUnit report.
#include <string>
#include <string_view>

namespace text::xml {

// The captured output as a run of CDATA sections joined by &#xA; and &#xD; references:
// "]]>" split, "<?" split, line feeds and carriage returns written as references (so a
// reader gets back exactly these bytes), empty sections removed except at either end.
// Characters XML 1.0 cannot hold (C0 controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF) are written in the diagnostic escape form, e.g. \u{1b}.
std::string cdata_form(std::string_view utf8);

// An attribute value: & < > " as entities, line feed and carriage return as &#xA; and &#xD;,
// characters XML cannot hold as in cdata_form, everything else copied.
std::string escape_attribute(std::string_view utf8);

}  // namespace text::xml
