/*
 * Turns one RecordedRun into two texts, and touches no file or process while doing so.
 * rerun_script appends to one string: the common head, then either a single fail line with the
 * answer of refusal, or the shell variables, the checks for withheld values, the restore step and
 * the run. That order matters: later pieces use the variables set before them, and the checks must
 * end the script before the sandbox changes. run_block builds the report from the same record.
 * Paths, arguments and values pass through escaped there, so that none of them can break a line of
 * the block.
 */
#include "suite/rerun_text.hpp"

#include <algorithm>

#include "suite/restore.hpp"
#include "suite/withheld.hpp"
#include "text/debug_form.hpp"
#include "text/shell_quote.hpp"

namespace suite {

namespace {

// The most the block shows of each output, taken from its end; tail_of may drop up to three bytes
// more.
constexpr std::size_t TAIL_BYTES = 2048;
// The most the block shows of the standard input, taken from its start. This cut may fall inside a
// character, whose bytes then appear as escapes.
constexpr std::size_t STDIN_SHOWN = 200;

// ---- rerun.sh -------------------------------------------------------------------------------

// Entries that env can set: a name that is not empty, then "=". A process may have been
// given others; they cannot be given again.
bool settable(const std::string& entry) {
  // Only the first "=" counts: "A=b=c" is a variable A, while "=x" (position 0) and "x" (no "=")
  // are refused.
  const std::size_t eq = entry.find('=');
  return eq != std::string::npos && eq > 0;
}

// A name sh can take from its environment as a variable.
bool shell_name(std::string_view name) {
  // The name is written bare into "${NAME+set}" and "$NAME", so it must be one sh can parse: "A1"
  // passes, "1A" and "A.B" do not. Plain byte ranges keep the answer independent of the locale.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// What every rerun.sh says and does first, after its title line.
constexpr std::string_view SCRIPT_HEAD =
    "#\n"
    "# Puts the sandbox back as it was just before that run, then starts the same program with\n"
    "# the same arguments, exactly the same environment (nothing of the shell that runs this),\n"
    "# the same standard input, in the same working directory, and exits with its status; or\n"
    "# with 125 when it cannot. Start it as `sh PATH/rerun.sh`, from any directory, in any\n"
    "# environment; it reads the files beside it.\n"
    "set -u\n"
    "unset CDPATH\n"
    "PATH=/usr/bin:/bin${PATH:+:$PATH}\n"
    "fail() { printf 'rerun.sh: %s\\n' \"$1\" >&2; exit 125; }\n";

constexpr std::string_view RESTORE_HEAD =
    "\n"
    "# The sandbox as it was: whatever stands there goes, also what vrin closed to its owner;\n"
    "# the snapshot beside this script comes back, with the modes below. The suite does it\n"
    "# through descriptors from the sandbox root: it never crosses a mount, follows a link or\n"
    "# enters a directory of another user or one others may write to, and refuses (125) when it\n"
    "# would have to.\n";

// Why the run cannot be given again; empty when it can.
std::string refusal(const RecordedRun& run) {
  // The first reason found is the only one told.
  if (!run.snapshot.problem.empty()) {
    return "the sandbox was not saved before the run (" + run.snapshot.problem + "), so it cannot be put back";
  }
  // rerun_script dereferences cwd and suite once this function has returned an empty string, so
  // both tests for absence must stay.
  if (!run.cwd) return "the working directory of the run could not be told";
  // env takes every operand with a "=" before the program for a variable.
  if (run.program.find('=') != std::string::npos) {
    // Given /tmp/a=b/vrin, env would set a variable "/tmp/a" and start the first argument instead.
    return "the program's path holds \"=\", which env would take for a variable: " + run.program;
  }
  if (!run.suite) return "the suite that puts the sandbox back could not be told";
  return "";
}

void append_restore(std::string& out, const RecordedRun& run) {
  out += RESTORE_HEAD;
  if (!run.snapshot.not_saved.empty()) {
    out += "# Not saved, being mounts on the sandbox:";
    // This lands in a shell comment, where a raw line feed in a path would end the comment and
    // make the rest a command; hence the escaping on top of the quoting.
    for (const std::string& path : run.snapshot.not_saved) out += " " + escaped(text::shell_word(path));
    out += "\n";
  }
  // The quotes around MODES keep sh from expanding "$" and backslashes in the lines below, so the
  // octal escapes arrive as written. `|| exit 125` has to stand on this line, because the text of
  // the here-document starts on the next.
  out += "\"$suite\" --restore-sandbox \"$here/sandbox\" \"$sandbox\" <<'MODES' || exit 125\n";
  // No path can end the here-document early: each line starts with four octal digits, and a line
  // feed inside a path is escaped.
  out += mode_lines(run.snapshot.entries);
  out += "MODES\n";
}

// The checks, before anything changes, that each withheld variable is set.
void append_withheld_checks(std::string& out, const std::vector<std::string>& envp) {
  const std::vector<std::string> names = withheld_names(envp);
  if (names.empty()) return;
  out += "\n# Withheld from this bundle, their values taken from the environment this runs in:\n";
  for (const std::string& name : names) {
    if (!shell_name(name)) {
      // For such a name neither the test below nor the "$NAME" in append_run could work, so the
      // script fails whatever its environment holds.
      out += "fail " + text::shell_quoted(name + " was withheld from this bundle, and sh cannot take a variable "
                                                 "of that name from its environment") + "\n";
    } else {
      // "${NAME+set}" is "set" even for a variable with an empty value, so an empty secret passes.
      // It also expands without an error under `set -u`, where a plain "$NAME" would end the
      // script before fail could name the variable.
      out += "[ -n \"${" + name + "+set}\" ] || fail " +
             text::shell_quoted(name + " is not set: its value was withheld from this bundle, give it in the "
                                       "environment of the rerun") + "\n";
    }
  }
}

void append_run(std::string& out, const RecordedRun& run) {
  out += "\n# The run.\n";
  const auto unsettable =
      std::count_if(run.envp.begin(), run.envp.end(), [](const std::string& entry) { return !settable(entry); });
  if (unsettable != 0) {
    out += "# Left out: " + std::to_string(unsettable) +
           " entries of its environment without a name, which env cannot give.\n";
  }
  out += "cd \"$cwd\" || fail \"cannot enter the working directory $cwd\"\n";
  // `exec` lets env, and then the program, take the place of sh, so the program's status is the
  // script's. `-i` drops what sh would hand on, the PATH set in the head included, and `--` keeps
  // an entry that starts with "-" from being read as an option.
  out += "exec env -i -- \\\n";
  for (const std::string& entry : run.envp) {
    if (!settable(entry)) continue;
    if (withheld(entry)) {
      const std::string name = entry.substr(0, entry.find('='));
      // In double quotes sh puts in the value as one word, whatever spaces or line feeds it holds;
      // the script itself carries only the name.
      out += "  \"" + name + "=$" + name + "\" \\\n";
    } else {
      out += "  " + text::shell_quoted(entry) + " \\\n";
    }
  }
  // This line ends the chain of continued lines. The arguments start at index 1, since env takes
  // the program's path here and argv[0] is no operand of its own.
  out += "  " + text::shell_quoted(run.program);
  for (std::size_t i = 1; i < run.argv.size(); ++i) out += " " + text::shell_quoted(run.argv[i]);
  out += " <\"$here/stdin\"\n";
}

// ---- The block ------------------------------------------------------------------------------

std::string byte_count(std::size_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// The last TAIL_BYTES of `bytes`, from the first whole character.
std::string_view tail_of(std::string_view bytes) {
  if (bytes.size() <= TAIL_BYTES) return bytes;
  std::string_view tail = bytes.substr(bytes.size() - TAIL_BYTES);
  // The cut may fall inside a UTF-8 character, whose later bytes all have the form 10xxxxxx. A
  // character has at most four bytes, so three steps suffice, and binary output loses no more than
  // that. Of 3000 bytes the tail starts at offset 952; if the bytes at 952 and 953 continue a
  // character, 2046 remain.
  for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80; ++i) {
    tail.remove_prefix(1);
  }
  return tail;
}

// "  stderr:  N bytes" and the last TAIL_BYTES of `bytes`, a line of the output per line.
void append_tail(std::string& out, std::string_view label, std::string_view bytes) {
  out += "  " + std::string(label) + ":";
  // Aligns the text with the other lines of the block: "stderr" gets 8 - 6 = 2 spaces. A label
  // longer than 8 would make the unsigned difference wrap.
  out.append(8 - label.size(), ' ');
  if (bytes.empty()) {
    out += "empty\n";
    return;
  }
  out += byte_count(bytes.size());
  std::string_view tail = tail_of(bytes);
  if (tail.size() != bytes.size()) out += ", the last " + std::to_string(tail.size());
  if (!bytes.ends_with('\n')) out += ", no line feed at the end";
  out += "\n";
  // A final line feed leaves the tail empty and adds no blank line: "a\nb\n" and "a\nb" both give
  // two lines, and the heading tells them apart.
  while (!tail.empty()) {
    const std::size_t end = tail.find('\n');
    out += "    | ";
    text::append_line_escaped(out, tail.substr(0, end));
    out += "\n";
    if (end == std::string_view::npos) break;
    tail.remove_prefix(end + 1);
  }
}

// The entry of `name` in `envp`, or absent.
const std::string* entry_of(const std::vector<std::string>& envp, std::string_view name) {
  for (const std::string& entry : envp) {
    // The size test comes first so that the index stays inside the entry. The "=" right after the
    // name keeps PATH from matching "PATHEXT=x". Of several entries with one name the first is
    // returned.
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) return &entry;
  }
  return nullptr;
}

std::string rerun_line(const RecordedRun& run) {
  // The text is returned unescaped; run_block escapes the line as a whole.
  if (run.bundle.empty()) return "none, the bundle could not be made: " + run.problem;
  std::string rerun = "sh " + text::shell_word(run.bundle + "/rerun.sh");
  if (!run.snapshot.problem.empty()) {
    rerun += " (it refuses: the sandbox was not saved before the run, " + run.snapshot.problem + ")";
  }
  if (!run.snapshot.not_saved.empty()) {
    rerun += " (not saved, being mounts on the sandbox:";
    for (const std::string& path : run.snapshot.not_saved) rerun += " " + text::shell_word(path);
    rerun += ")";
  }
  if (!run.problem.empty()) rerun += " (the bundle is not whole: " + run.problem + ")";
  return rerun;
}

// The variables the case chose: its command's changes, then those its EnvGuard set in the
// suite's environment, with the values vrin got; then how many others it had, and which of
// all were withheld.
void append_env(std::string& text, const RecordedRun& run) {
  std::vector<std::string_view> names;
  for (const auto& change : run.changes) names.push_back(change.first);
  for (const std::string& guarded : run.guarded) {
    // A variable the command changed as well is already listed. Its value comes from envp in
    // either case.
    if (std::find(names.begin(), names.end(), guarded) == names.end()) names.push_back(guarded);
  }
  std::string unset;
  std::size_t shown = 0;
  // Heads the first line written; after that it becomes as many spaces, so the lines stay aligned.
  const char* lead = "  env:     ";
  for (const std::string_view name : names) {
    const std::string* entry = entry_of(run.envp, name);
    // vrin did not get this variable, whatever the change asked for. Such names are gathered for
    // one line after those that have a value.
    if (entry == nullptr) {
      unset += " " + escaped(text::shell_word(name));
      continue;
    }
    ++shown;
    const std::string_view value =
        withheld(*entry) ? WITHHELD_VALUE : std::string_view(*entry).substr(name.size() + 1);
    text += lead + escaped(text::shell_word(name)) + "=" + escaped(text::shell_word(value)) + "\n";
    lead = "           ";
  }
  if (!unset.empty()) text += lead + std::string("unset:") + unset + "\n";
  // The bound keeps the unsigned difference from wrapping. With 12 entries and 3 shown, the line
  // says 9 other variables.
  const std::size_t others = run.envp.size() - std::min(shown, run.envp.size());
  text += std::string(unset.empty() && shown == 0 ? "  env:     " : "           ") + "and " + std::to_string(others) +
          (others == 1 ? " other variable" : " other variables") + " as the suite had them, all in rerun.sh\n";
  // Taken from the whole environment, so a secret the case never touched is named too.
  const std::vector<std::string> secret = withheld_names(run.envp);
  if (secret.empty()) return;
  text += "           withheld:";
  for (const std::string& name : secret) text += " " + escaped(text::shell_word(name));
  text += " (not in the bundle: rerun.sh takes them from its environment)\n";
}

}  // namespace

std::string escaped(std::string_view bytes) {
  std::string out;
  text::append_line_escaped(out, bytes);
  return out;
}

std::string rerun_script(const RecordedRun& run) {
  // The title stands in a shell comment, so a line feed in it must not get through.
  std::string out = "#!/bin/sh\n# " + escaped(run.title) + ", again.\n";
  out += SCRIPT_HEAD;
  // A script that refuses is still complete: fail, defined in the head, prints the reason and
  // exits with 125.
  if (const std::string why = refusal(run); !why.empty()) {
    out += "fail " + text::shell_quoted(why) + "\n";
    return out;
  }
  // `cd` and `pwd` make the path absolute, which "$here/stdin" needs after append_run has changed
  // the directory. The head unsets CDPATH because `cd` could otherwise print a path of its own
  // into this result.
  out += "here=$(cd -- \"$(dirname -- \"$0\")\" && pwd) || fail 'cannot find the directory of rerun.sh'\n";
  out += "sandbox=" + text::shell_quoted(run.sandbox) + "\n";
  out += "cwd=" + text::shell_quoted(*run.cwd) + "\n";
  out += "suite=" + text::shell_quoted(*run.suite) + "\n";
  append_withheld_checks(out, run.envp);
  append_restore(out, run);
  append_run(out, run);
  return out;
}

std::string run_block(const RecordedRun& run) {
  std::string text = "run " + std::to_string(run.number) + " of vrin in this case, kept for a rerun\n";
  text += "  sandbox: " + escaped(run.sandbox) + "\n";
  text += "  rerun:   " + escaped(rerun_line(run)) + "\n";
  text += "  command:";
  for (const std::string& arg : run.argv) text += " " + escaped(text::shell_word(arg));
  text += "\n  cwd:     " + (run.cwd ? escaped(*run.cwd) : std::string("unknown")) + "\n";
  append_env(text, run);
  text += "  stdin:   ";
  // A run without input and one with empty input read the same here.
  if (!run.input || run.input->empty()) {
    text += "empty\n";
  } else {
    const std::string_view input = *run.input;
    text += byte_count(input.size()) + ", " + escaped(input.substr(0, STDIN_SHOWN)) +
            (input.size() > STDIN_SHOWN ? "..." : "") + "\n";
  }
  text += "  status:  " + run.status + "\n";
  append_tail(text, "stderr", run.err);
  append_tail(text, "stdout", run.out);
  return text;
}

}  // namespace suite
