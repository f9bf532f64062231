// What a kept bundle says of a run, from the recorded run alone: which variables are
// withheld, rerun.sh, the block, and the modes rerun.sh hands the restore.
#include "suite/rerun_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "suite/restore.hpp"
#include "suite/withheld.hpp"

namespace {

using suite::EntryKind;
using suite::RecordedRun;

TEST(WithheldTest, NamesAndValuesThatHoldSecrets) {
  struct Row {
    std::string_view entry;
    bool withheld;
  };
  const Row rows[] = {
      {"GITHUB_TOKEN=ghp_x", true},
      {"CI_JOB_TOKEN=x", true},
      {"AWS_SECRET_ACCESS_KEY=x", true},
      {"aws_secret_access_key=x", true},
      {"DB_PASSWORD=x", true},
      {"MY_PASSWD=x", true},
      {"SSH_PRIVATE_KEY=x", true},
      {"GOOGLE_APPLICATION_CREDENTIALS=/k.json", true},
      {"HTTP_AUTHORIZATION=x", true},
      {"SESSION_COOKIE=x", true},
      {"ApiKey=x", true},
      {"GITHUB_TOKEN=", true},
      {"DATABASE_URL=postgres://me:pw@db/x", true},
      {"http_proxy=http://user:pass@proxy:3128", true},
      {"LIST=a git+ssh://u:p@host/r b", true},
      {"HOME=/home/me", false},
      {"ZOR_HOME=/tmp/.tmpAb12Cd", false},
      {"REPO=https://example.org/x@y", false},
      {"REPO=https://user@example.org/x", false},
      {"NOTE=://:@", false},
      {"TIME=12:30@home", false},
      {"=TOKEN", false},
      {"TOKEN", false},
  };
  for (const Row& row : rows) EXPECT_EQ(suite::withheld(row.entry), row.withheld) << row.entry;
  EXPECT_EQ(suite::without_secrets({"A=1", "MY_TOKEN=abc", "B"}),
            (std::vector<std::string>{"A=1", "MY_TOKEN=<withheld>", "B"}));
}

// A run of the multi-step case with a secret in its environment, as the suite records it.
RecordedRun base_run() {
  RecordedRun run;
  run.number = 1;
  run.title = "Run 1 of vrin in case multi";
  run.sandbox = "/tmp/.tmpAb12Cd";
  run.bundle = "/tmp/.tmpAb12Cd.rerun/run-1";
  run.snapshot.entries = {{"", EntryKind::directory, 0700},
                          {"dir", EntryKind::directory, 0500},
                          {"dir/f", EntryKind::file, 0644},
                          {"link", EntryKind::link, 0777}};
  run.cwd = "/work";
  run.suite = "/opt/vcl/version_changelog";
  run.program = "/usr/bin/vrin";
  run.argv = {"/usr/bin/vrin", "hook-idle"};
  run.envp = {"ZOR_HOME=/tmp/.tmpAb12Cd", "CI_JOB_TOKEN=s3cr3t", "PLAIN=it's"};
  run.input = "{}";
  run.changes = {{"ZOR_HOME", "/tmp/.tmpAb12Cd"}, {"CI_JOB_TOKEN", "s3cr3t"}, {"VRIN_X", std::nullopt}};
  run.guarded = {"ZOR_HOME"};
  run.status = "exit code 3";
  run.err = "boom\n";
  return run;
}

TEST(RerunScriptTest, RestoresThroughTheSuiteAndTakesWithheldValuesFromItsEnvironment) {
  EXPECT_EQ(suite::rerun_script(base_run()),
            "#!/bin/sh\n"
            "# Run 1 of vrin in case multi, again.\n"
            "#\n"
            "# Puts the sandbox back as it was just before that run, then starts the same program with\n"
            "# the same arguments, exactly the same environment (nothing of the shell that runs this),\n"
            "# the same standard input, in the same working directory, and exits with its status; or\n"
            "# with 125 when it cannot. Start it as `sh PATH/rerun.sh`, from any directory, in any\n"
            "# environment; it reads the files beside it.\n"
            "set -u\n"
            "unset CDPATH\n"
            "PATH=/usr/bin:/bin${PATH:+:$PATH}\n"
            "fail() { printf 'rerun.sh: %s\\n' \"$1\" >&2; exit 125; }\n"
            "here=$(cd -- \"$(dirname -- \"$0\")\" && pwd) || fail 'cannot find the directory of rerun.sh'\n"
            "sandbox='/tmp/.tmpAb12Cd'\n"
            "cwd='/work'\n"
            "suite='/opt/vcl/version_changelog'\n"
            "\n"
            "# Withheld from this bundle, their values taken from the environment this runs in:\n"
            "[ -n \"${CI_JOB_TOKEN+set}\" ] || fail 'CI_JOB_TOKEN is not set: its value was withheld from this "
            "bundle, give it in the environment of the rerun'\n"
            "\n"
            "# The sandbox as it was: whatever stands there goes, also what vrin closed to its owner;\n"
            "# the snapshot beside this script comes back, with the modes below. The suite does it\n"
            "# through descriptors from the sandbox root: it never crosses a mount, follows a link or\n"
            "# enters a directory of another user or one others may write to, and refuses (125) when it\n"
            "# would have to.\n"
            "\"$suite\" --restore-sandbox \"$here/sandbox\" \"$sandbox\" <<'MODES' || exit 125\n"
            "0700 .\n"
            "0500 dir\n"
            "0644 dir/f\n"
            "MODES\n"
            "\n"
            "# The run.\n"
            "cd \"$cwd\" || fail \"cannot enter the working directory $cwd\"\n"
            "exec env -i -- \\\n"
            "  'ZOR_HOME=/tmp/.tmpAb12Cd' \\\n"
            "  \"CI_JOB_TOKEN=$CI_JOB_TOKEN\" \\\n"
            "  'PLAIN=it'\\''s' \\\n"
            "  '/usr/bin/vrin' 'hook-idle' <\"$here/stdin\"\n");
}

TEST(RerunScriptTest, WhatCannotBeGivenAgainEndsItWith125) {
  struct Row {
    const char* name;
    void (*change)(RecordedRun&);
    std::string tail;  // the script's end
  };
  const Row rows[] = {
      {"snapshot refused", [](RecordedRun& run) { run.snapshot.problem = "it holds more than 4096 entries"; },
       "fail 'the sandbox was not saved before the run (it holds more than 4096 entries), so it cannot be put back'\n"},
      {"no working directory", [](RecordedRun& run) { run.cwd.reset(); },
       "fail 'the working directory of the run could not be told'\n"},
      {"no suite", [](RecordedRun& run) { run.suite.reset(); },
       "fail 'the suite that puts the sandbox back could not be told'\n"},
      {"withheld name sh cannot read", [](RecordedRun& run) { run.envp.push_back("my-token=x"); },
       "fail 'my-token was withheld from this bundle, and sh cannot take a variable of that name from its "
       "environment'\n"},
      {"mount not saved", [](RecordedRun& run) { run.snapshot.not_saved = {"mnt"}; },
       "# Not saved, being mounts on the sandbox: mnt\n\"$suite\" --restore-sandbox"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedRun run = base_run();
    row.change(run);
    const std::string script = suite::rerun_script(run);
    EXPECT_NE(script.find(row.tail), std::string::npos) << script;
    EXPECT_EQ(script.find("s3cr3t"), std::string::npos);
  }
}

TEST(RunBlockTest, ShowsTheRunWithoutSecretsAndSaysWhatWasNotSaved) {
  EXPECT_EQ(suite::run_block(base_run()),
            "run 1 of vrin in this case, kept for a rerun\n"
            "  sandbox: /tmp/.tmpAb12Cd\n"
            "  rerun:   sh /tmp/.tmpAb12Cd.rerun/run-1/rerun.sh\n"
            "  command: /usr/bin/vrin hook-idle\n"
            "  cwd:     /work\n"
            "  env:     ZOR_HOME=/tmp/.tmpAb12Cd\n"
            "           CI_JOB_TOKEN='<withheld>'\n"
            "           unset: VRIN_X\n"
            "           and 1 other variable as the suite had them, all in rerun.sh\n"
            "           withheld: CI_JOB_TOKEN (not in the bundle: rerun.sh takes them from its environment)\n"
            "  stdin:   2 bytes, {}\n"
            "  status:  exit code 3\n"
            "  stderr:  5 bytes\n"
            "    | boom\n"
            "  stdout:  empty\n");
  struct Row {
    const char* name;
    void (*change)(RecordedRun&);
    std::string rerun;  // the rerun line
  };
  const Row rows[] = {
      {"mounts not saved", [](RecordedRun& run) { run.snapshot.not_saved = {"mnt", "a b"}; },
       "sh /tmp/.tmpAb12Cd.rerun/run-1/rerun.sh (not saved, being mounts on the sandbox: mnt 'a b')"},
      {"snapshot refused", [](RecordedRun& run) { run.snapshot.problem = "its files hold more than 16 MiB"; },
       "sh /tmp/.tmpAb12Cd.rerun/run-1/rerun.sh (it refuses: the sandbox was not saved before the run, its files "
       "hold more than 16 MiB)"},
      {"no bundle", [](RecordedRun& run) {
         run.bundle.clear();
         run.problem = "/tmp/.tmpAb12Cd.rerun is another user's, so no bundle is made there";
       },
       "none, the bundle could not be made: /tmp/.tmpAb12Cd.rerun is another user's, so no bundle is made there"},
      {"bundle not whole", [](RecordedRun& run) { run.problem = "No space left on device (os error 28)"; },
       "sh /tmp/.tmpAb12Cd.rerun/run-1/rerun.sh (the bundle is not whole: No space left on device (os error 28))"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedRun run = base_run();
    row.change(run);
    const std::string block = suite::run_block(run);
    EXPECT_NE(block.find("\n  rerun:   " + row.rerun + "\n"), std::string::npos) << block;
    EXPECT_EQ(block.find("s3cr3t"), std::string::npos);
  }
}

TEST(ModeLinesTest, EveryNameComesBackAndGarbledLinesAreRefused) {
  const std::vector<suite::SnapshotEntry> entries = {{"", EntryKind::directory, 0755},
                                                     {"new\nline", EntryKind::file, 0600},
                                                     {"back\\slash \xff", EntryKind::directory, 01777},
                                                     {"l", EntryKind::link, 0777}};
  const std::string lines = suite::mode_lines(entries);
  EXPECT_EQ(lines, "0755 .\n0600 new\\012line\n1777 back\\134slash \xff\n");
  EXPECT_EQ(suite::parse_mode_lines(lines),
            (suite::ModeMap{{"", 0755}, {"new\nline", 0600}, {"back\\slash \xff", 01777}}));
  for (const std::string_view garbled : {"0755 .", "755 .\n", "0855 .\n", "0755 a\\01\n", "0755 a\\9999\n", "0755\n"}) {
    EXPECT_EQ(suite::parse_mode_lines(garbled), std::nullopt) << garbled;
  }
}

}  // namespace
