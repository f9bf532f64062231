/*
 * Builds the text printed for --help: a usage line, a block for each option of
 * options::option_table that is not hidden, then FIXED_TEXT. help_text walks the table and block
 * lays out one option, its names on the left and its description in a column on the right. wrap
 * splits the description at line feeds and pack_line fills rows from the words of each line.
 * Widths are counted in decoded characters rather than bytes, so text outside ASCII does not shift
 * the column.
 */
#include "runner/help.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/options.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace runner {

namespace {

// Descriptions start after this many columns and their further rows are indented by as much, so a
// full row ends at column 24 + 54 = 78.
constexpr std::size_t HEAD_WIDTH = 24;
constexpr std::size_t DESCRIPTION_WIDTH = 54;

constexpr std::string_view FIXED_TEXT =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `CASE_TABLE` row - Registers a case: a `CaseRecord` whose `entry` runs a\n"
    "                       function without arguments.\n"
    "    `case_kind`      - Would mark a benchmark; this suite registers none, so\n"
    "                       --bench reports every case as ignored.\n"
    "    `should_fail`    - `yes`: the case passes only if it fails; `yes` with an\n"
    "                       expected text: the failure message must contain it.\n"
    "    `ignore = true`  - Skips the case in normal runs, reporting its\n"
    "                       `ignore_message` if any; --ignored or --include-ignored\n"
    "                       runs it.\n";

// Columns are characters.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  // Advances by the byte length of each decoded character: a two-byte "é" adds one column.
  for (std::size_t at = 0; at < s.size(); at += text::decode_one(s.substr(at)).length) ++n;
  return n;
}

// ASCII white space only: a no-break space, for one, stays inside its word and never becomes a
// place to wrap.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next word of `line` at or after `pos`, with `pos` moved past it; empty when only
// white space remains.
std::string_view next_word(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && is_space(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !is_space(line[pos])) ++pos;
  // With nothing left, start equals line.size(), for which substr gives an empty view instead of
  // throwing; pack_line ends its loop on that.
  return line.substr(start, pos - start);
}

// Appends the words of one line to `rows`, packed into rows of at most DESCRIPTION_WIDTH
// columns (a longer word stands on a row of its own), one space between words.
void pack_line(std::string_view line, std::vector<std::string>& rows) {
  std::string row;
  std::size_t row_columns = 0;
  std::size_t pos = 0;
  for (std::string_view word = next_word(line, pos); !word.empty(); word = next_word(line, pos)) {
    const std::size_t word_columns = columns(word);
    // The 1 is the space before the word: after 50 columns a word of 3 still fits (54), one of 4
    // starts a new row. The check for an empty row keeps an overlong word from pushing a blank row
    // ahead of itself.
    if (!row.empty() && row_columns + 1 + word_columns > DESCRIPTION_WIDTH) {
      rows.push_back(std::move(row));
      // A moved-from string has no guaranteed contents, so it is emptied before reuse.
      row.clear();
      row_columns = 0;
    }
    if (!row.empty()) {
      row += ' ';
      ++row_columns;
    }
    row += word;
    row_columns += word_columns;
  }
  if (!row.empty()) rows.push_back(std::move(row));
}

// Each line of the description is packed on its own, so the description's own line
// breaks survive while its indentation and blank lines do not.
std::vector<std::string> wrap(std::string_view description) {
  std::vector<std::string> rows;
  std::string_view rest = text::trim_white_space(description);
  if (rest.empty()) return rows;
  for (;;) {
    const std::size_t end = rest.find('\n');
    // On the last line end is npos and substr takes all that remains. A blank line has no words
    // and so adds no row.
    pack_line(rest.substr(0, end), rows);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return rows;
}

// For a flag with short name h and long name help the head is "    -h, --help ", 15 columns,
// padded with 9 spaces to 24. The result has no final line feed; help_text adds those.
std::string block(const options::OptionSpec& spec) {
  std::string head = "    ";
  if (spec.short_name != '\0') {
    head += '-';
    head += spec.short_name;
    head += spec.long_name.empty() ? " " : ", ";
  } else {
    // Stands in for "-h, ", so long names line up whether or not there is a short one.
    head += "    ";
  }
  if (!spec.long_name.empty()) {
    head += "--";
    head += spec.long_name;
    head += ' ';
  }
  if (spec.arity != options::Arity::flag) head += spec.value_name;

  const std::string separator = "\n" + std::string(HEAD_WIDTH, ' ');
  const std::size_t head_columns = columns(head);
  // A head of 23 columns still gets one space of padding; from 24 on the description starts on the
  // next line instead, at the same indent.
  if (head_columns < HEAD_WIDTH) {
    head.append(HEAD_WIDTH - head_columns, ' ');
  } else {
    head += separator;
  }
  const std::vector<std::string> rows = wrap(spec.description);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) head += separator;
    head += rows[i];
  }
  return head;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::string out = "Usage: ";
  out += program;
  out += " [OPTIONS] [FILTERS...]";
  out += "\n\nOptions:\n";
  bool first = true;
  for (const options::OptionSpec& spec : options::option_table) {
    if (spec.hidden) continue;
    // Separates blocks from the second shown one on; testing first rather than the table position
    // keeps a hidden leading option from leaving an empty line.
    if (!first) out += '\n';
    first = false;
    out += block(spec);
  }
  // This ends the last block's row; the two line feeds after it leave two blank lines before
  // FIXED_TEXT.
  out += '\n';
  out += "\n\n";
  out += FIXED_TEXT;
  return out;
}

}  // namespace runner
