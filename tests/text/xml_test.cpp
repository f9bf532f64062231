#include <gtest/gtest.h>

#include <string_view>

#include "text/xml.hpp"

namespace {

using namespace std::string_view_literals;

struct Row {
  std::string_view name;
  std::string_view input;
  std::string_view expected;
};

constexpr Row CDATA_ROWS[] = {
    {"empty", ""sv, "<![CDATA[]]>"sv},
    {"plain", "ok"sv, "<![CDATA[ok]]>"sv},
    {"line feeds at both ends keep empty sections",
     "\nA\nB\n"sv, "<![CDATA[]]>&#xA;<![CDATA[A]]>&#xA;<![CDATA[B]]>&#xA;<![CDATA[]]>"sv},
    {"adjacent line feeds leave no empty section between them", "a\n\nb"sv,
     "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"sv},
    {"section end split", "x]]>y"sv, "<![CDATA[x]]]]><![CDATA[>y]]>"sv},
    {"processing instruction start split", "<?xml?>"sv, "<![CDATA[<]]><![CDATA[?xml?>]]>"sv},
    {"section end before a line feed", "]]>\n"sv, "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"sv},
    {"section start text before a line feed survives", "x<![CDATA[\ny"sv,
     "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>"sv},
    {"carriage returns as references", "a\r\nb\rc"sv, "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>&#xD;<![CDATA[c]]>"sv},
    {"tab and markup kept", "\t<b>&amp;</b>"sv, "<![CDATA[\t<b>&amp;</b>]]>"sv},
    {"characters XML cannot hold", "\x1b[31m\x01\xEF\xBF\xBE\xEF\xBF\xBF"sv,
     R"(<![CDATA[\u{1b}[31m\u{1}\u{fffe}\u{ffff}]]>)"sv},
    {"non-ASCII kept", "\xC3\xA9\xEF\xBF\xBD"sv, "<![CDATA[\xC3\xA9\xEF\xBF\xBD]]>"sv},
};

TEST(XmlTest, CdataForm) {
  for (const auto& row : CDATA_ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::xml::cdata_form(row.input), row.expected);
  }
}

constexpr Row ATTRIBUTE_ROWS[] = {
    {"plain", "boom"sv, "boom"sv},
    {"predefined entities", R"(a & b < c > d "e")"sv, "a &amp; b &lt; c &gt; d &quot;e&quot;"sv},
    {"line ends as references", "l1\nl2\r\n"sv, "l1&#xA;l2&#xD;&#xA;"sv},
    {"single quote, tab and non-ASCII copied", "it's\t\xC3\xA9"sv, "it's\t\xC3\xA9"sv},
    {"characters XML cannot hold", "\x1b[0m\xEF\xBF\xBE"sv, R"(\u{1b}[0m\u{fffe})"sv},
};

TEST(XmlTest, EscapeAttribute) {
  for (const auto& row : ATTRIBUTE_ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::xml::escape_attribute(row.input), row.expected);
  }
}

}  // namespace
