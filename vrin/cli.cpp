/*
 * Matches the first argument against the known commands and options, checks how many arguments
 * follow it, and hands over to run_hook_idle or run_version_remind, whose result becomes the exit
 * status. Usage mistakes leave through usage_error before a command starts. Help that was asked
 * for goes to standard output, while the same text after a mistake goes to standard error.
 */
#include "vrin/cli.hpp"


#include <string>

#include "text/render.hpp"
#include "vrin/home.hpp"
#include "vrin/hook_idle.hpp"
#include "vrin/version_remind.hpp"

namespace vrin {

const std::string_view USAGE =
    "usage: vrin <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  hook-idle               stop hook of the plugin host: reads its JSON payload on\n"
    "                          standard input and announces a version change once\n"
    "  version-remind VERSION  records VERSION (a semver version) as the last seen one,\n"
    "                          so that the change from it is announced again\n"
    "\n"
    "options:\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print vrin's version\n";

namespace {

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

int usage_error(std::string_view problem) {
  print(io::STANDARD_ERROR, text::render("error: {}\n\n", problem));
  print(io::STANDARD_ERROR, USAGE);
  return 2;
}

int print_usage() {
  print(io::STANDARD_OUTPUT, USAGE);
  return 0;
}

}  // namespace

int run_cli(std::span<const std::string_view> args) {
  if (args.empty()) return usage_error("a command is required");
  // The empty case has returned above, so args[0] exists; with a single argument `rest` is empty.
  const std::string_view command = args[0];
  const std::span<const std::string_view> rest = args.subspan(1);

  if (is_help(command)) return print_usage();
  if (command == "-V" || command == "--version") {
    print(io::STANDARD_OUTPUT, text::render("vrin {}\n", BUILT_VERSION));
    return 0;
  }
  if (command == "hook-idle") {
    if (!rest.empty()) return usage_error("hook-idle takes no arguments");
    return run_hook_idle();
  }
  if (command == "version-remind") {
    // Tested before the argument is handed on, since `--help` would otherwise be taken as the
    // VERSION.
    if (rest.size() == 1 && is_help(rest[0])) return print_usage();
    if (rest.empty()) return usage_error("version-remind needs a VERSION argument");
    if (rest.size() > 1) return usage_error("version-remind takes exactly one VERSION argument");
    return run_version_remind(rest[0]);
  }
  // The command is whatever was typed, so it is shortened to keep the error on one line.
  return usage_error(text::render("unknown command `{}`", shorten_for_message(command)));
}

}  // namespace vrin
