// The manual pages against what the suite is: every case of CASE_TABLE, every option of the
// help and every variable the suite reads has its place in version_changelog(1), and every
// case its section in the contract, in the Markdown sources and in the pages generated from
// them; and the generator turns its Markdown into exactly the roff expected, refusing what
// a page cannot show.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cases/case_table.hpp"
#include "io/temp_dir.hpp"
#include "runner/options.hpp"
#include "runner/settings.hpp"
#include "suite/invocation.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Every environment variable the suite reads: the runner's table, the lookup of vrin and the
// temporary directory.
std::vector<std::string> suite_variables() {
  std::vector<std::string> names;
  for (const runner::EnvSpec& spec : runner::environment_table) names.emplace_back(spec.name);
  names.push_back(std::string(suite::BIN_EXE_PREFIX) + "vrin");
  names.emplace_back(suite::RUNNER_VARIABLE);
  for (const char* name : io::TEMP_VARIABLES) names.emplace_back(name);
  return names;
}

std::string source(std::string_view name) {
  return read_file(fs::path(VCL_SOURCE_DIR) / "doc" / name).value_or("");
}
std::string generated(std::string_view name) {
  return read_file(fs::path(VCL_BINARY_DIR) / "doc" / name).value_or("");
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The roff of a code span naming `text`, as the generator writes it.
std::string roff_literal(std::string_view text) {
  std::string out = "\\fB\\%";
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// An entry of a definition list: a line "- `TERM`..." in Markdown whose term begins with
// `spelling`.
bool has_term(std::string_view markdown, std::string_view spelling) {
  const std::string at_start = "\n- `" + std::string(spelling);
  const std::string after_comma = ", `" + std::string(spelling);
  std::size_t at = 0;
  while ((at = markdown.find(after_comma, at)) != std::string_view::npos) {
    const std::size_t line_start = markdown.rfind('\n', at);
    if (markdown.substr(line_start, 4) == "\n- `") return true;
    ++at;
  }
  return contains(markdown, at_start + "`") || contains(markdown, at_start + " ") ||
         contains(markdown, at_start + "`,");
}

TEST(DocsTest, ManualPageExplainsEveryOptionAndVariable) {
  const std::string markdown = source("version_changelog.1.md");
  const std::string roff = generated("version_changelog.1");
  ASSERT_FALSE(markdown.empty());
  ASSERT_FALSE(roff.empty()) << "build the target vcl_docs first";
  // Hidden options (--nocapture) are left out of the help; the page names them in the
  // text of the option they stand for.
  for (const runner::options::OptionSpec& option : runner::options::option_table) {
    const std::string spelling = option.long_name.empty() ? std::string("-") + option.short_name
                                                          : "--" + std::string(option.long_name);
    SCOPED_TRACE(spelling);
    if (option.hidden) {
      EXPECT_TRUE(contains(markdown, "`" + spelling + "`"));
      continue;
    }
    EXPECT_TRUE(has_term(markdown, spelling));
    EXPECT_TRUE(contains(roff, ".TP\n" + roff_literal(spelling)) || contains(roff, ", " + roff_literal(spelling)));
  }
  for (const std::string& variable : suite_variables()) {
    SCOPED_TRACE(variable);
    EXPECT_TRUE(has_term(markdown, variable));
    EXPECT_TRUE(contains(roff, roff_literal(variable)));
  }
}

TEST(DocsTest, BothPagesNameEveryCase) {
  const std::string manual = source("version_changelog.1.md");
  const std::string contract = source("version_changelog-contract.7.md");
  const std::string contract_roff = generated("version_changelog-contract.7");
  ASSERT_FALSE(contract_roff.empty()) << "build the target vcl_docs first";
  for (const suite::CaseRecord* record : cases::CASE_TABLE) {
    const std::string name(record->name);
    SCOPED_TRACE(name);
    EXPECT_TRUE(contains(manual, "\n- `" + name + "`: "));
    EXPECT_TRUE(contains(contract, "\n### " + name + "\n"));
    EXPECT_TRUE(contains(contract_roff, "\n.SS \"" + name + "\"\n"));
  }
}

// The contract holds the block reason's thirteen required texts and five placeholders as the
// cases test them, and the reference reason as the reference file holds it.
TEST(DocsTest, ContractHoldsTheBlockReasonAndTheReference) {
  const std::string contract = source("version_changelog-contract.7.md");
  for (const std::string_view text :
       {"<zor-version-changelog>", "</zor-version-changelog>", "<old>1.10.9</old>", "<new>1.10.10</new>",
        "<step_count>1</step_count>", "<changelog_path>$REZAZU_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
        "<invocation_for_remind>$VRIN version-remind 1.10.9</invocation_for_remind>", "\"Yes, full changelog\"",
        "\"Yes, highlights only\"", "\"Remind me later\"", "\"Skip\"", "read $REZAZU_PLUGIN_ROOT/CHANGELOG.md",
        "$VRIN version-remind 1.10.9", "{old}", "{new}", "{step_count}", "{old_date}", "{new_date}"}) {
    EXPECT_TRUE(contains(contract, "- `" + std::string(text) + "`\n") || contains(contract, "`" + std::string(text) + "`"))
        << text;
  }
  const std::optional<std::string> reference =
      read_file(fs::path(VCL_SOURCE_DIR) / "tests/fixtures/version_changelog_block_reference.txt");
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(contains(contract, "```\n" + *reference + "```\n")) << "the contract's reference reason is not the file's";
}

// The changelog's latest entry is the version being built.
TEST(DocsTest, ChangelogNamesThisVersion) {
  const std::string changelog = read_file(fs::path(VCL_SOURCE_DIR) / "packaging/changelog").value_or("");
  EXPECT_TRUE(changelog.starts_with("version-changelog (" VCL_PROJECT_VERSION ") ")) << changelog.substr(0, 80);
}

class GeneratorTest : public ::testing::Test {
 protected:
  test_support::ChildRun render(std::string_view markdown) {
    const fs::path page = dir_.path() / "page.md";
    EXPECT_TRUE(test_support::write_file(page, markdown));
    return test_support::run_child({.program = VCL_GEN_DOCS_EXE, .args = {"man", page.string(), "9.8.7"}});
  }
  test_support::TempDir dir_;
};

TEST_F(GeneratorTest, RendersEachConstruct) {
  const test_support::ChildRun run = render(
      "# tool-x(1)\n"
      "\n"
      "tool-x - does\n"
      "  a thing\n"
      "\n"
      "<!-- not shown\n"
      "     at all -->\n"
      "\n"
      "## Exit status\n"
      "\n"
      "Text with `--opt=a/b`, **bold**, *italic*, (`two words`) and [a link](https://example.invalid) \xE2\x80\x94 done.\n"
      ".dot at the start \\ and a backslash\n"
      "\n"
      "### Sub part\n"
      "\n"
      "- a bullet\n"
      "  going on\n"
      "- `--term` *VALUE*\n"
      "\n"
      "  Its text.\n"
      "\n"
      "  ```\n"
      "  code -x \\n\n"
      "  ```\n"
      "\n"
      "  More.\n"
      "\n"
      "```\n"
      "'quoted start\n"
      "```\n");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            ".\\\" Generated by tools/gen_docs.cpp from doc/tool-x.1.md; edit that file.\n"
            ".TH TOOL-X 1 \"\" \"version-changelog 9.8.7\" \"version-changelog\"\n"
            ".SH NAME\n"
            "tool\\-x \\- does a thing\n"
            ".SH \"EXIT STATUS\"\n"
            ".PP\n"
            "Text with \\fB\\%\\-\\-opt=a/\\:b\\fR, \\fBbold\\fR, \\fIitalic\\fR, (\\fBtwo \\%words\\fR) and a link \\(em "
            "done.\n"
            "\\&.dot at the start \\e and a backslash\n"
            ".SS \"Sub part\"\n"
            ".IP \\(bu 2\n"
            "a bullet\n"
            "going on\n"
            ".TP\n"
            "\\fB\\%\\-\\-term\\fR \\fIVALUE\\fR\n"
            "Its text.\n"
            ".IP\n"
            ".nf\n"
            "code \\-x \\en\n"
            ".fi\n"
            ".IP\n"
            "More.\n"
            ".PP\n"
            ".RS 4\n"
            ".nf\n"
            "\\&'quoted start\n"
            ".fi\n"
            ".RE\n");
}

TEST_F(GeneratorTest, RefusesWhatAPageCannotShow) {
  struct Row {
    std::string_view name;
    std::string_view body;  // after the title and the NAME paragraph
    std::string_view err;
  };
  const Row rows[] = {
      {"table", "| a | b |\n", "gen_docs: {page}:5: a table (write it as a list)\n"},
      {"open code span", "see `this\n", "gen_docs: {page}:5: a code span does not end on its line\n"},
      {"open emphasis", "very *much\n", "gen_docs: {page}:5: emphasis does not end on its line\n"},
      {"non-ASCII", "caf\xC3\xA9\n", "gen_docs: {page}:5: a character outside printable ASCII (only the em dash is allowed)\n"},
      {"nested list", "- outer\n  - inner\n", "gen_docs: {page}:6: a list inside a list item\n"},
      {"deep heading", "#### four\n", "gen_docs: {page}:5: a heading level other than 1 to 3\n"},
      {"open code block", "```\ncode\n", "gen_docs: {page}:5: a code block does not end\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::ChildRun run = render("# t(1)\n\nt - u\n\n" + std::string(row.body));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    std::string err(row.err);
    err.replace(err.find("{page}"), 6, (dir_.path() / "page.md").string());
    EXPECT_EQ(run.err, err);
  }
}

// In Options and Environment, an item that names an option or a variable of the tables has
// the tables' term line, its values and default: another one is refused with the line to
// write; elsewhere a term line is the page's own.
TEST_F(GeneratorTest, TermLinesOfOptionsAndVariablesAreTheTables) {
  struct Row {
    std::string_view name;
    std::string_view body;  // after the title and the NAME paragraph
    std::string_view err;   // empty: rendered
  };
  const Row rows[] = {
      {"an option's values", "## Options\n\n- `--color` *auto*|*never*\n\n  Colour.\n",
       "gen_docs: {page}:7: the term line is not the tables': write \"- `--color` *auto*|*always*|*never*\"\n"},
      {"a spelling left out", "## Options\n\n- `--help`\n\n  Help.\n",
       "gen_docs: {page}:7: the term line is not the tables': write \"- `-h`, `--help`\"\n"},
      {"a variable's default", "## Environment\n\n- `VCL_LEAK` *warn*|*fail*|*ignore*\n\n  Leaks.\n",
       "gen_docs: {page}:7: the term line is not the tables': write \"- `VCL_LEAK` *warn*|*fail*|*ignore* "
       "(default: warn)\"\n"},
      {"the tables' lines", "## Options\n\n- `-Z` *unstable-options*\n\n  Z.\n\n## Environment\n\n"
       "- `VCL_SLOW_MS` *0*|*N* (default: 1000)\n\n  Slow.\n", ""},
      {"another section's", "## Exit status\n\n- `--color` *x*\n\n  Its own.\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::ChildRun run = render("# t(1)\n\nt - u\n\n" + std::string(row.body));
    if (row.err.empty()) {
      EXPECT_EQ(run.code, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.code, 1);
    std::string err(row.err);
    err.replace(err.find("{page}"), 6, (dir_.path() / "page.md").string());
    EXPECT_EQ(run.err, err);
  }
  const test_support::ChildRun run = render("# t(1)\n\nt - u\n\n## Environment\n\n"
                                            "- `VCL_KEEP_SANDBOX` *failed*|*all* (default: unset)\n\n  Kept.\n");
  EXPECT_TRUE(contains(run.out, ".TP\n\\fB\\%VCL_KEEP_SANDBOX\\fR \\fIfailed\\fR|\\fIall\\fR (default: unset)\nKept.\n"))
      << run.out;
}

}  // namespace
