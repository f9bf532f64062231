/*
 * Pins how text is written as CDATA sections and as attribute values, then uses the pinned
 * one-call form to judge a writer that gets the same text in pieces. Two tables give exact
 * expected strings for `cdata_form` and `escape_attribute`. The streaming tests list none: they
 * compare what `CdataWriter` builds with `cdata_form` of the whole text, so the table test is what
 * anchors them. Pieces go in order, and `finish` comes once, after the last.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cuttings.hpp"
#include "text/utf8.hpp"
#include "text/xml.hpp"

namespace {

using namespace std::string_view_literals;
using test_support::cuttings;
using test_support::every_byte;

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
    {.name = "bracket run before a section end",
     .input = "]]]>"sv,
     .expected = "<![CDATA[]]]]]><![CDATA[>]]>"sv},
    {.name = "less-than before a processing instruction start",
     .input = "<<?"sv,
     .expected = "<![CDATA[<<]]><![CDATA[?]]>"sv},
    {.name = "starts of the patterns left at the end", .input = "a]]"sv, .expected = "<![CDATA[a]]]]>"sv},
    {.name = "less-than at the end", .input = "x<"sv, .expected = "<![CDATA[x<]]>"sv},
};

TEST(XmlTest, CdataForm) {
  for (const auto& row : CDATA_ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::xml::cdata_form(row.input), row.expected);
  }
}

// Texts for the writer beyond CDATA_ROWS: the patterns and their near misses, which the
// cuts split at every place, and line ends and other characters right against them.
constexpr std::string_view STREAM_TEXTS[] = {
    "]]]>"sv,
    "]]]]>>"sv,
    "]>]]"sv,
    "<<??"sv,
    "<]]>?"sv,
    "a]]"sv,
    "]"sv,
    "]]"sv,
    "<"sv,
    "x<"sv,
    "]]>]]><?<?"sv,
    "\r\n\r\n"sv,
    "]]\n>"sv,
    "]\r]>"sv,
    "<\n?"sv,
    "\t]]\t>"sv,
    "\xC3\xA9]]>\xE2\x82\xAC<?\xF0\x9F\x98\x80"sv,
    "]\xE2\x82\xAC]>"sv,
    "<\xC3\xA9?"sv,
    "\x1b]]>\x7f\x01<?"sv,
    "]]\xEF\xBF\xBE>"sv,
};

// The places `text` can be cut: the start of each character, and its end.
std::vector<std::size_t> character_boundaries(std::string_view text) {
  // For `]`, a three-byte euro sign, `]` and `>` this gives 0, 1, 4, 5 and 6; for an empty text,
  // just 0. The loop ends only because the decoded length is at least 1.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size(); i += text::decode_one(text.substr(i)).length) at.push_back(i);
  at.push_back(text.size());
  return at;
}

// Feeds `pieces` to a new writer and finishes; each feed must leave a prefix of `whole`.
std::string write_pieces(const std::vector<std::string_view>& pieces, std::string_view whole) {
  text::xml::CdataWriter writer;
  std::string out;
  for (const std::string_view piece : pieces) {
    writer.feed(piece, out);
    // `out` gathers the output of all feeds so far, and nothing takes written text back. If the
    // writer decides too early, say after `]]` with the `>` still to come, it shows at that piece
    // and not just in the final comparison.
    EXPECT_TRUE(whole.starts_with(out)) << testing::PrintToString(std::string(piece));
  }
  writer.finish(out);
  return out;
}

TEST(XmlTest, CdataWriterMatchesCdataFormHoweverTheTextIsCut) {
  std::vector<std::string_view> texts;
  for (const auto& row : CDATA_ROWS) texts.push_back(row.input);
  for (const std::string_view text : STREAM_TEXTS) texts.push_back(text);
  for (const std::string_view text : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const std::string whole = text::xml::cdata_form(text);
    for (const auto& pieces : cuttings(text, character_boundaries(text))) {
      ASSERT_EQ(write_pieces(pieces, whole), whole) << pieces.size() << " pieces, first " << pieces[0].size()
                                                    << " bytes";
    }
  }

  text::xml::CdataWriter writer;
  std::string out;
  // With no feed at all, `finish` alone has to produce the single empty section that the "empty"
  // row expects.
  writer.finish(out);
  EXPECT_EQ(out, "<![CDATA[]]>") << "a text with no pieces";
}

// Captured bytes read in pieces go through the lossy decoder and then the writer; the
// result is the form of the whole output decoded, wherever the reads cut it.
TEST(XmlTest, DecodedPiecesWrittenMatchTheFormOfTheWholeDecoded) {
  // The first text breaks off a three-byte sequence between `]]` and `>`. The second ends halfway
  // through a four-byte one, so the decoder learns only at `finish` that the rest is not coming.
  constexpr std::string_view outputs[] = {
      "]]\xE2\x82>"sv,
      "\xE2\x82\xAC]]>\xF0\x9F"sv,
      "<\xFF?"sv,
      "a\r\xC0\n]]"sv,
      "\xED\xA0\x80<?\xE0\x80"sv,
      "]\xF0\x9F\x98\x80]>\x1b"sv,
  };
  for (const std::string_view output : outputs) {
    SCOPED_TRACE(testing::PrintToString(std::string(output)));
    const std::string whole = text::xml::cdata_form(text::decode_lossy(output));
    for (const auto& pieces : cuttings(output, every_byte(output))) {
      // Decoder and writer both carry state from piece to piece, so each cutting starts with new
      // ones.
      text::LossyDecoder decoder;
      text::xml::CdataWriter writer;
      std::string decoded;
      std::string out;
      for (const std::string_view piece : pieces) {
        // Emptied for each piece so that the writer is not handed earlier text a second time.
        decoded.clear();
        decoder.feed(piece, decoded);
        writer.feed(decoded, out);
      }
      decoded.clear();
      // The decoder finishes first: whatever it still held back has to pass through the writer
      // before the writer closes its last section.
      decoder.finish(decoded);
      writer.feed(decoded, out);
      writer.finish(out);
      ASSERT_EQ(out, whole) << pieces.size() << " pieces, first " << pieces[0].size() << " bytes";
    }
  }
}

// Line ends become references because a parser turns literal ones in an attribute value into
// spaces. Double quotes are escaped and single quotes are not, so the result fits only a value in
// double quotes.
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
