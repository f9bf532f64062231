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
    {.name = "empty", .input = ""sv, .expected = "<![CDATA[]]>"sv},
    {.name = "plain", .input = "ok"sv, .expected = "<![CDATA[ok]]>"sv},
    {.name = "line feeds at both ends keep empty sections",
     .input = "\nA\nB\n"sv,
     .expected = "<![CDATA[]]>&#xA;<![CDATA[A]]>&#xA;<![CDATA[B]]>&#xA;<![CDATA[]]>"sv},
    {.name = "adjacent line feeds leave no empty section between them",
     .input = "a\n\nb"sv,
     .expected = "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"sv},
    {.name = "section end split", .input = "x]]>y"sv, .expected = "<![CDATA[x]]]]><![CDATA[>y]]>"sv},
    {.name = "processing instruction start split",
     .input = "<?xml?>"sv,
     .expected = "<![CDATA[<]]><![CDATA[?xml?>]]>"sv},
    {.name = "section end before a line feed",
     .input = "]]>\n"sv,
     .expected = "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"sv},
    {.name = "section start text before a line feed survives",
     .input = "x<![CDATA[\ny"sv,
     .expected = "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>"sv},
    {.name = "carriage returns as references",
     .input = "a\r\nb\rc"sv,
     .expected = "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>&#xD;<![CDATA[c]]>"sv},
    {.name = "tab and markup kept", .input = "\t<b>&amp;</b>"sv, .expected = "<![CDATA[\t<b>&amp;</b>]]>"sv},
    {.name = "characters XML cannot hold",
     .input = "\x1b[31m\x01\xEF\xBF\xBE\xEF\xBF\xBF"sv,
     .expected = R"(<![CDATA[\u{1b}[31m\u{1}\u{fffe}\u{ffff}]]>)"sv},
    {.name = "non-ASCII kept", .input = "\xC3\xA9\xEF\xBF\xBD"sv, .expected = "<![CDATA[\xC3\xA9\xEF\xBF\xBD]]>"sv},
};

TEST(XmlTest, CdataForm) {
  for (const auto& row : CDATA_ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::xml::cdata_form(row.input), row.expected);
  }
}

constexpr Row ATTRIBUTE_ROWS[] = {
    {.name = "plain", .input = "boom"sv, .expected = "boom"sv},
    {.name = "predefined entities",
     .input = R"(a & b < c > d "e")"sv,
     .expected = "a &amp; b &lt; c &gt; d &quot;e&quot;"sv},
    {.name = "line ends as references", .input = "l1\nl2\r\n"sv, .expected = "l1&#xA;l2&#xD;&#xA;"sv},
    {.name = "single quote, tab and non-ASCII copied", .input = "it's\t\xC3\xA9"sv, .expected = "it's\t\xC3\xA9"sv},
    {.name = "characters XML cannot hold", .input = "\x1b[0m\xEF\xBF\xBE"sv, .expected = R"(\u{1b}[0m\u{fffe})"sv},
};

TEST(XmlTest, EscapeAttribute) {
  for (const auto& row : ATTRIBUTE_ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::xml::escape_attribute(row.input), row.expected);
  }
}

}  // namespace
