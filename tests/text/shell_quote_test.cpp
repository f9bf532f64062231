// Shell words: the exact forms, and what /bin/sh reads back from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "text/shell_quote.hpp"

namespace {

struct Row {
  const char* name;
  std::string input;
  // From shell_quoted, which puts even plain text in quotes.
  std::string quoted;
  // From shell_word, bare when no byte needs quoting; empty input still gives '', or the argument
  // would vanish.
  std::string word;
};

// A quote inside is written by closing, escaping and reopening: it's becomes 'it', then \', then
// 's'.
const Row ROWS[] = {
    {"empty", "", "''", "''"},
    {"plain", "hook-idle", "'hook-idle'", "hook-idle"},
    {"every literal byte", "/a/b.c:d,e@f%g+h_i-J0", "'/a/b.c:d,e@f%g+h_i-J0'", "/a/b.c:d,e@f%g+h_i-J0"},
    {"space", "a b", "'a b'", "'a b'"},
    {"single quote", "it's", "'it'\\''s'", "'it'\\''s'"},
    {"only a quote", "'", "''\\'''", "''\\'''"},
    {"assignment", "A=b", "'A=b'", "'A=b'"},
    {"tilde", "~root", "'~root'", "'~root'"},
    {"comment", "#x", "'#x'", "'#x'"},
    {"line feeds", "a\nb\n", "'a\nb\n'", "'a\nb\n'"},
    {"substitutions", "$(echo x) `echo y` ${HOME}", "'$(echo x) `echo y` ${HOME}'", "'$(echo x) `echo y` ${HOME}'"},
    {"backslashes", "\\n\\\\", "'\\n\\\\'", "'\\n\\\\'"},
    {"double quotes", "\"q\"", "'\"q\"'", "'\"q\"'"},
    {"not UTF-8", "\xff\xfe", "'\xff\xfe'", "'\xff\xfe'"},
    {"patterns and operators", "*?[a];&|<>()!", "'*?[a];&|<>()!'", "'*?[a];&|<>()!'"},
};

// What `sh -c 'printf %s WORD'` prints.
std::string read_back(const std::string& word) {
  // %s prints the word unchanged and adds no line feed, so the output can equal the input byte for
  // byte.
  const std::string command = "printf %s " + word;
  // popen runs the script in a shell of its own, which strips this outer quoting before the inner
  // sh parses the word, so quotes in the word are escaped twice.
  const std::string script = "/bin/sh -c " + text::shell_quoted(command);
  FILE* pipe = ::popen(script.c_str(), "r");
  if (pipe == nullptr) return "(cannot start /bin/sh)";
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(ShellQuoteTest, FormsAndWhatTheShellReadsBack) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::shell_quoted(row.input), row.quoted);
    EXPECT_EQ(text::shell_word(row.input), row.word);
    // Both spellings must read back as the same input, even where they differ.
    EXPECT_EQ(read_back(row.quoted), row.input);
    EXPECT_EQ(read_back(row.word), row.input);
  }
}

}  // namespace
