// gen_docs: the manual pages and the shell completions of the suite, from their one source
// each.
//
//   gen_docs man SOURCE.md VERSION   the manual page written in SOURCE.md, as roff
//   gen_docs bash|zsh|fish           the completion script for that shell, from option_table
//
// The term lines of a page's Options and Environment sections, "- `--color` *auto*|..." and
// "- `VCL_LEAK` *warn*|... (default: warn)", are written from the option table and the
// variable table (runner/options.hpp, runner/settings.hpp): an item whose first code span
// names an option or a variable of the tables gets the tables' term line, and a source whose
// line says otherwise is refused with the line to write. The prose below each term is the
// source's.
//
// Writes the result on standard output; on a problem with the source it writes
// "gen_docs: SOURCE:LINE: what" on standard error and exits with status 1, so the build
// stops rather than install a page that says less than its source.
//
// A manual page's source is Markdown that reads well as it is (the contract page is also the
// repository's Markdown copy of the contract), kept to what a manual page can show:
//
//   # NAME(SECTION)            the first line: the page's name and section
//   NAME - summary             the first paragraph: the NAME line of the page
//   ## Heading                 a section (.SH, in capitals); ### Heading a subsection (.SS)
//   paragraph                  lines up to a blank line, filled
//   - item                     a list item, continued by lines indented two spaces; an item
//                              whose first paragraph is one line and which goes on after a
//                              blank line is a tagged paragraph (.TP) with that line as tag
//   ```                        a code block, kept line for line (also inside an item)
//   `code` **bold** *italic*   inline; [text](address) keeps the text
//   <!-- ... -->               a comment on lines of its own, left out
//
// Tables, nested lists and characters outside ASCII other than the em dash are refused:
// they would not show, or show wrongly, on a terminal.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/options.hpp"
#include "runner/settings.hpp"

namespace {

namespace opt = runner::options;

// ---- Manual pages ------------------------------------------------------------------------

struct SourceError {
  std::size_t line;
  std::string what;
};

struct Line {
  std::size_t number;  // from 1
  std::string text;
};

bool is_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// The roff form of text inside a code span or block: backslashes and hyphens as roff needs
// them, so a reader who copies an option copies the character typed.
std::string escape_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// A code span's text: as escape_literal, with a place to break the line after each slash
// (\:), so that a long path fits the page, and \% at the start of each of its words, which
// keeps them from being hyphenated. `at_word_start` tells whether the span begins a word: in
// the middle of one, \% would be a place to hyphenate instead.
std::string escape_code_span(std::string_view text, bool at_word_start) {
  std::string out = at_word_start ? "\\%" : "";
  for (const char c : text) {
    out += escape_literal(std::string_view(&c, 1));
    if (c == '/') out += "\\:";
    if (c == ' ') out += "\\%";
  }
  return out;
}

// One source line's inline markup as roff; errors name the line.
std::optional<std::string> inline_roff(const Line& line, std::string_view text, std::vector<SourceError>& errors) {
  std::string out;
  bool bold = false;
  bool italic = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '`') {
      const std::size_t close = text.find('`', i + 1);
      if (close == std::string_view::npos) {
        errors.push_back({line.number, "a code span does not end on its line"});
        return std::nullopt;
      }
      const bool at_word_start = i == 0 || text[i - 1] == ' ';
      out += "\\fB" + escape_code_span(text.substr(i + 1, close - i - 1), at_word_start) + (italic ? "\\fI" : "\\fR");
      i = close + 1;
    } else if (text.substr(i, 2) == "**") {
      bold = !bold;
      out += bold ? "\\fB" : (italic ? "\\fI" : "\\fR");
      i += 2;
    } else if (c == '*') {
      italic = !italic;
      out += italic ? "\\fI" : (bold ? "\\fB" : "\\fR");
      i += 1;
    } else if (c == '[') {
      const std::size_t middle = text.find("](", i);
      const std::size_t close = middle == std::string_view::npos ? middle : text.find(')', middle);
      if (close == std::string_view::npos) {
        out += '[';
        i += 1;
        continue;
      }
      // The text of a link stays, the address goes: a page names what it points to.
      const std::optional<std::string> inner = inline_roff(line, text.substr(i + 1, middle - i - 1), errors);
      if (!inner) return std::nullopt;
      out += *inner;
      i = close + 1;
    } else if (c == '\\') {
      out += "\\e";
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x80\x94") {
      out += "\\(em";
      i += 3;
    } else if (static_cast<unsigned char>(c) >= 0x80 || (static_cast<unsigned char>(c) < 0x20 && c != '\t')) {
      errors.push_back({line.number, "a character outside printable ASCII (only the em dash is allowed)"});
      return std::nullopt;
    } else {
      out += c;
      i += 1;
    }
  }
  if (bold || italic) {
    errors.push_back({line.number, "emphasis does not end on its line"});
    return std::nullopt;
  }
  return out;
}

// A roff text line: one that starts with a control character is protected.
std::string text_line(std::string text) {
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) text.insert(0, "\\&");
  return text + "\n";
}

// A block of a page or of a list item.
struct Block {
  enum class Kind { paragraph, code, item } kind;
  std::vector<Line> lines;        // paragraph and code: the lines; item: unused
  std::vector<Block> children;    // item: its blocks
};

// Splits `lines` (already without the indentation of their container) into blocks. Headings
// are handled by the caller; here they are errors.
std::vector<Block> parse_blocks(const std::vector<Line>& lines, bool in_item, std::vector<SourceError>& errors) {
  std::vector<Block> blocks;
  std::size_t i = 0;
  while (i < lines.size()) {
    const Line& line = lines[i];
    if (is_blank(line.text)) {
      ++i;
      continue;
    }
    if (line.text.starts_with("```")) {
      Block code{Block::Kind::code, {}, {}};
      ++i;
      while (i < lines.size() && !lines[i].text.starts_with("```")) code.lines.push_back(lines[i++]);
      if (i == lines.size()) errors.push_back({line.number, "a code block does not end"});
      ++i;
      blocks.push_back(std::move(code));
    } else if (line.text.starts_with("- ")) {
      if (in_item) errors.push_back({line.number, "a list inside a list item"});
      // The item: its first line, then lines indented two spaces, blank lines between them.
      std::vector<Line> inner{{line.number, line.text.substr(2)}};
      ++i;
      while (i < lines.size()) {
        if (is_blank(lines[i].text)) {
          std::size_t next = i;
          while (next < lines.size() && is_blank(lines[next].text)) ++next;
          if (next == lines.size() || !lines[next].text.starts_with("  ")) break;
          for (; i < next; ++i) inner.push_back({lines[i].number, ""});
          continue;
        }
        if (!lines[i].text.starts_with("  ")) break;
        inner.push_back({lines[i].number, lines[i].text.substr(2)});
        ++i;
      }
      blocks.push_back({Block::Kind::item, {}, parse_blocks(inner, true, errors)});
    } else if (line.text.starts_with("#")) {
      errors.push_back({line.number, in_item ? "a heading inside a list item" : "a heading level other than 1 to 3"});
      ++i;
    } else if (line.text.starts_with("|")) {
      errors.push_back({line.number, "a table (write it as a list)"});
      ++i;
    } else {
      Block paragraph{Block::Kind::paragraph, {}, {}};
      // A paragraph ends at a blank line and at the start of any other block.
      while (i < lines.size() && !is_blank(lines[i].text) && !lines[i].text.starts_with("```") &&
             !lines[i].text.starts_with("- ") && !lines[i].text.starts_with("#")) {
        paragraph.lines.push_back(lines[i++]);
      }
      blocks.push_back(std::move(paragraph));
    }
  }
  return blocks;
}

void emit_text(std::string& out, const std::vector<Line>& lines, std::vector<SourceError>& errors) {
  for (const Line& line : lines) {
    std::string_view text = line.text;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (std::optional<std::string> roff = inline_roff(line, text, errors)) out += text_line(*roff);
  }
}

void emit_code(std::string& out, const std::vector<Line>& lines) {
  out += ".nf\n";
  for (const Line& line : lines) out += text_line(escape_literal(line.text));
  out += ".fi\n";
}

void emit_blocks(std::string& out, const std::vector<Block>& blocks, std::vector<SourceError>& errors) {
  for (const Block& block : blocks) {
    switch (block.kind) {
      case Block::Kind::paragraph:
        out += ".PP\n";
        emit_text(out, block.lines, errors);
        break;
      case Block::Kind::code:
        out += ".PP\n.RS 4\n";
        emit_code(out, block.lines);
        out += ".RE\n";
        break;
      case Block::Kind::item: {
        const std::vector<Block>& parts = block.children;
        const bool tagged = parts.size() > 1 && parts[0].kind == Block::Kind::paragraph && parts[0].lines.size() == 1;
        for (std::size_t p = 0; p < parts.size(); ++p) {
          // A tag's first paragraph follows the tag line directly.
          if (p == 0) out += tagged ? ".TP\n" : ".IP \\(bu 2\n";
          else if (!(tagged && p == 1)) out += ".IP\n";
          if (parts[p].kind == Block::Kind::code) {
            emit_code(out, parts[p].lines);
          } else {
            emit_text(out, parts[p].lines, errors);
          }
        }
        break;
      }
    }
  }
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A macro argument: in double quotes, which roff arguments cannot hold themselves.
std::string quoted(std::string_view text, std::vector<SourceError>& errors, std::size_t line) {
  if (text.find('"') != std::string_view::npos) errors.push_back({line, "a heading with a double quote"});
  return "\"" + std::string(text) + "\"";
}

// `values` split at '|', each part in italics: "*auto*|*always*|*never*".
std::string italic_choices(std::string_view values) {
  std::string out;
  for (;;) {
    const std::size_t bar = values.find('|');
    out += "*" + std::string(values.substr(0, bar)) + "*";
    if (bar == std::string_view::npos) return out;
    out += '|';
    values.remove_prefix(bar + 1);
  }
}

// The term line the tables give the option or variable named `key` (a spelling of an
// option, "--color" or "-Z", or a variable's name); none when the tables have no such one.
std::optional<std::string> table_term(std::string_view key) {
  for (const opt::OptionSpec& spec : opt::option_table) {
    const bool named = (key.starts_with("--") && key.substr(2) == spec.long_name) ||
                       (key.size() == 2 && key[0] == '-' && key[1] == spec.short_name && key[1] != '-');
    if (!named || spec.hidden) continue;
    std::string term = "- ";
    if (spec.short_name != '\0') term += std::string("`-") + spec.short_name + "`";
    if (spec.short_name != '\0' && !spec.long_name.empty()) term += ", ";
    if (!spec.long_name.empty()) term += "`--" + std::string(spec.long_name) + "`";
    if (spec.arity != opt::Arity::flag) term += " " + italic_choices(spec.value_name);
    return term;
  }
  for (const runner::EnvSpec& spec : runner::environment_table) {
    if (spec.name != key) continue;
    return "- `" + std::string(spec.name) + "` " + italic_choices(spec.values) + " (default: " +
           std::string(spec.default_value) + ")";
  }
  return std::nullopt;
}

// A line of the section `section`: in Options and Environment, an item's first line that
// names an entry of the tables is the tables' term line.
Line with_table_term(const Line& line, std::string_view section, std::vector<SourceError>& errors) {
  if ((section != "Options" && section != "Environment") || !line.text.starts_with("- `")) return line;
  const std::size_t close = line.text.find('`', 3);
  if (close == std::string::npos) return line;
  const std::optional<std::string> term = table_term(std::string_view(line.text).substr(3, close - 3));
  if (!term) return line;
  if (line.text != *term) errors.push_back({line.number, "the term line is not the tables': write \"" + *term + "\""});
  return {line.number, *term};
}

std::string man_page(const std::vector<Line>& all, std::string_view version, std::vector<SourceError>& errors) {
  std::vector<Line> lines;
  // Comments first: they may stand anywhere between blocks.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].text.starts_with("<!--")) {
      while (i < all.size() && all[i].text.find("-->") == std::string::npos) ++i;
      continue;
    }
    lines.push_back(all[i]);
  }
  if (lines.empty() || !lines[0].text.starts_with("# ")) {
    errors.push_back({1, "the first line is not \"# NAME(SECTION)\""});
    return {};
  }
  const std::string title = lines[0].text.substr(2);
  const std::size_t open = title.find('(');
  if (open == std::string::npos || title.back() != ')') {
    errors.push_back({lines[0].number, "the first line is not \"# NAME(SECTION)\""});
    return {};
  }
  const std::string name = title.substr(0, open);
  const std::string section = title.substr(open + 1, title.size() - open - 2);

  std::string out;
  out += ".\\\" Generated by tools/gen_docs.cpp from doc/" + title.substr(0, open) + "." + section +
         ".md; edit that file.\n";
  out += ".TH " + upper(name) + " " + section + " \"\" \"version-changelog " + std::string(version) +
         "\" \"version-changelog\"\n";

  // The NAME line: the first paragraph, "name - summary".
  std::size_t i = 1;
  while (i < lines.size() && is_blank(lines[i].text)) ++i;
  if (i == lines.size() || lines[i].text.find(" - ") == std::string::npos) {
    errors.push_back({i < lines.size() ? lines[i].number : lines.back().number,
                      "the first paragraph is not \"NAME - summary\""});
    return {};
  }
  std::string name_line;
  for (; i < lines.size() && !is_blank(lines[i].text); ++i) {
    const std::string& text = lines[i].text;
    name_line += (name_line.empty() ? "" : " ") + text.substr(text.find_first_not_of(' '));
  }
  const std::size_t dash = name_line.find(" - ");
  out += ".SH NAME\n" + escape_literal(name_line.substr(0, dash)) + " \\- " + name_line.substr(dash + 3) + "\n";

  // Then sections and subsections, each a run of blocks.
  std::vector<Line> body;
  std::string heading_now;  // the section the lines belong to
  const auto flush = [&] {
    emit_blocks(out, parse_blocks(body, false, errors), errors);
    body.clear();
  };
  for (; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.text.starts_with("## ") || line.text.starts_with("### ")) {
      flush();
      const bool sub = line.text.starts_with("### ");
      const std::string heading = line.text.substr(sub ? 4 : 3);
      if (!sub) heading_now = heading;
      if (heading.find('`') != std::string::npos || heading.find('*') != std::string::npos) {
        errors.push_back({line.number, "markup in a heading"});
      }
      out += (sub ? ".SS " + quoted(heading, errors, line.number) : ".SH " + quoted(upper(heading), errors, line.number)) +
             "\n";
    } else if (line.text.starts_with("# ")) {
      errors.push_back({line.number, "a second title"});
    } else {
      body.push_back(with_table_term(line, heading_now, errors));
    }
  }
  flush();
  return out;
}

// ---- Completions -------------------------------------------------------------------------

std::string_view key_of(const opt::OptionSpec& spec) {
  return spec.long_name.empty() ? std::string_view(&spec.short_name, 1) : spec.long_name;
}

// The fixed values of a choices option: its value name split at '|' ("auto|always|never").
std::vector<std::string> choices_of(const opt::OptionSpec& spec) {
  std::vector<std::string> out;
  std::string_view rest = spec.value_name;
  for (;;) {
    const std::size_t bar = rest.find('|');
    out.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

// The description's first line, without a final colon: what a completion menu shows.
std::string summary_of(const opt::OptionSpec& spec) {
  std::string first(spec.description.substr(0, spec.description.find('\n')));
  if (!first.empty() && (first.back() == ':' || first.back() == '.')) first.pop_back();
  return first;
}

// `text` in single quotes for a POSIX shell, zsh and fish alike.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Every visible option, in the help's order; hidden ones (--nocapture) are accepted but
// not offered, as the help does not show them.
std::vector<const opt::OptionSpec*> visible_options() {
  std::vector<const opt::OptionSpec*> out;
  for (const opt::OptionSpec& spec : opt::option_table) {
    if (!spec.hidden) out.push_back(&spec);
  }
  return out;
}

std::vector<std::string> spellings(const opt::OptionSpec& spec) {
  std::vector<std::string> out;
  if (spec.short_name != '\0') out.push_back(std::string("-") + spec.short_name);
  if (!spec.long_name.empty()) out.push_back("--" + std::string(spec.long_name));
  return out;
}

constexpr std::string_view header =
    "Generated by tools/gen_docs.cpp from the suite's option table; edit that.\n"
    "Case names come from `SUITE --list` when completing, SUITE being the command as typed,\n"
    "so another build's cases complete too.";

std::string commented(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    out += "# " + std::string(text.substr(start, end - start)) + "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string bash_completion() {
  std::vector<std::string> words;
  std::string value_cases;
  for (const opt::OptionSpec* spec : visible_options()) {
    for (const std::string& spelling : spellings(*spec)) words.push_back(spelling);
    if (spec->arity == opt::Arity::flag) continue;
    std::string action;
    switch (spec->completion) {
      case opt::Completion::choices:
        action = "COMPREPLY=($(compgen -P \"$prefix\" -W " + single_quoted(joined(choices_of(*spec))) +
                 " -- \"$value\"))";
        break;
      case opt::Completion::file:
        action = "COMPREPLY=($(compgen -f -- \"$value\")); compopt -o filenames 2>/dev/null";
        break;
      case opt::Completion::cases:
        action = "COMPREPLY=($(compgen -P \"$prefix\" -W \"$(_version_changelog_cases \"${words[0]}\")\" -- \"$value\"))";
        break;
      case opt::Completion::number:
      case opt::Completion::none:  // not for an option with a value (options.hpp)
        action = "COMPREPLY=()";
        break;
    }
    std::string pattern;
    for (const std::string& spelling : spellings(*spec)) pattern += (pattern.empty() ? "" : "|") + spelling;
    value_cases += "      " + pattern + ")\n        " + action + "\n        return ;;\n";
  }
  std::string out = "# bash completion for version_changelog\n" + commented(header) + R"sh(
# The cases of the suite at $1, one a line.
_version_changelog_cases() {
  local suite=$1
  [[ $suite == "~"/* ]] && suite=$HOME/${suite#"~"/}
  "$suite" --list 2>/dev/null </dev/null | sed -n 's/: test$//p'
}

_version_changelog() {
  local cur prev words cword split=false
  # -s: "--color=al" is the value "al" of "--color", as readline replaces only "al".
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    if [[ $prev == = && $cword -ge 2 ]]; then
      prev=${words[cword - 2]} split=true
    fi
  fi
  local i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      COMPREPLY=($(compgen -W "$(_version_changelog_cases "${words[0]}")" -- "$cur"))
      return
    fi
  done

  # The value of an option: the word after it (or after its "="), or the rest of "-Z...".
  local option=$prev prefix="" value=$cur
  if [[ $cur == -Z?* ]]; then
    option=-Z prefix=-Z value=${cur#-Z}
  fi
  if [[ $option == -* ]]; then
    case $option in
)sh" + value_cases +
                    R"sh(    esac
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W ')sh" +
                    joined(words) + R"sh(' -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -W "$(_version_changelog_cases "${words[0]}")" -- "$cur"))
}
complete -F _version_changelog version_changelog
)sh";
  return out;
}

// A description inside zsh's _arguments brackets: brackets and colons need a backslash.
std::string zsh_description(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zsh_completion() {
  std::string specs;
  for (const opt::OptionSpec* spec : visible_options()) {
    const std::vector<std::string> names = spellings(*spec);
    std::string exclusion;
    if (names.size() > 1) exclusion = "(" + joined(names) + ")";
    if (spec->arity == opt::Arity::repeatable) exclusion = "*";
    std::string action;
    if (spec->arity != opt::Arity::flag) {
      switch (spec->completion) {
        case opt::Completion::choices: action = ":" + std::string(key_of(*spec)) + ":(" + joined(choices_of(*spec)) + ")"; break;
        case opt::Completion::file: action = ":" + std::string(spec->value_name) + ":_files"; break;
        case opt::Completion::cases: action = ":" + std::string(spec->value_name) + ":_version_changelog_cases"; break;
        case opt::Completion::number:
        case opt::Completion::none: action = ":" + std::string(spec->value_name) + ": "; break;
      }
    }
    for (const std::string& name : names) {
      // A long option's value may follow "=" or stand in the next word; a letter's value
      // may follow it directly or stand in the next word.
      const std::string form = spec->arity == opt::Arity::flag ? name : (name.size() == 2 ? name + "+" : name + "=");
      specs += "  " + single_quoted(exclusion + form + "[" + zsh_description(summary_of(*spec)) + "]" + action) +
               " \\\n";
    }
  }
  return "#compdef version_changelog\n" + commented(header) + R"sh(
# The cases of the suite being completed.
_version_changelog_cases() {
  local suite=${~words[1]}
  local -a cases
  cases=(${(f)"$("$suite" --list 2>/dev/null </dev/null | sed -n 's/: test$//p')"})
  _wanted cases expl case compadd -a cases
}

_arguments -s -S \
)sh" + specs + R"sh(  '*:case:_version_changelog_cases'
)sh";
}

std::string fish_completion() {
  std::string lines;
  for (const opt::OptionSpec* spec : visible_options()) {
    std::string line = "complete -c version_changelog";
    if (spec->short_name != '\0') line += std::string(" -s ") + spec->short_name;
    if (!spec->long_name.empty()) line += " -l " + std::string(spec->long_name);
    if (spec->arity != opt::Arity::flag) {
      switch (spec->completion) {
        case opt::Completion::choices: line += " -x -a " + single_quoted(joined(choices_of(*spec))); break;
        case opt::Completion::file: line += " -r -F"; break;
        case opt::Completion::cases: line += " -x -a '(__version_changelog_cases)'"; break;
        case opt::Completion::number:
        case opt::Completion::none: line += " -x"; break;
      }
    }
    lines += line + " -d " + single_quoted(summary_of(*spec)) + "\n";
  }
  return "# fish completion for version_changelog\n" + commented(header) + R"sh(
# The cases of the suite being completed.
function __version_changelog_cases
    set -l suite (commandline -opc)[1]
    set suite (string replace -r '^~/' "$HOME/" -- $suite)
    command $suite --list 2>/dev/null </dev/null | string replace -r -f ': test$' ''
end

complete -c version_changelog -f
complete -c version_changelog -a '(__version_changelog_cases)' -d 'case'
)sh" + lines;
}

int usage() {
  std::fputs("usage: gen_docs man SOURCE.md VERSION | gen_docs bash|zsh|fish\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "man") {
    std::ifstream in{std::string(args[1])};
    if (!in) {
      std::fprintf(stderr, "gen_docs: cannot read %s\n", argv[2]);
      return 1;
    }
    std::vector<Line> lines;
    std::string text;
    while (std::getline(in, text)) lines.push_back({lines.size() + 1, text});
    std::vector<SourceError> errors;
    const std::string page = man_page(lines, args[2], errors);
    for (const SourceError& error : errors) {
      std::fprintf(stderr, "gen_docs: %s:%zu: %s\n", argv[2], error.line, error.what.c_str());
    }
    if (!errors.empty()) return 1;
    std::fputs(page.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (args.size() == 1 && (args[0] == "bash" || args[0] == "zsh" || args[0] == "fish")) {
    const std::string script = args[0] == "bash" ? bash_completion() : args[0] == "zsh" ? zsh_completion() : fish_completion();
    std::fputs(script.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return usage();
}
