// Runs of a built suite executable (its own small table) as a child process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/runner/normalise.hpp"

extern char** environ;

namespace {

struct ChildRun {
  bool exited = false;
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

int temp_fd() {
  char name[] = "/tmp/runner-e2e-XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}

// Runs the fake suite with `args` and the environment of this process less every VCL_
// variable, plus `env`. With `closed_stdout`, standard output is a pipe nobody reads.
ChildRun run_suite(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   bool closed_stdout = false) {
  std::vector<std::string> argv_text = {VCL_FAKE_SUITE_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("VCL_", 0) != 0) env_text.emplace_back(*entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int out_fd = temp_fd();
  const int err_fd = temp_fd();
  int pipe_fds[2] = {-1, -1};
  if (closed_stdout) {
    EXPECT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, closed_stdout ? pipe_fds[1] : out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = 0;
  ChildRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
    }
    run.exited = WIFEXITED(wait_status);
    run.status = run.exited ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  } else {
    ADD_FAILURE() << "cannot start " << argv[0];
  }
  posix_spawn_file_actions_destroy(&actions);
  if (closed_stdout) ::close(pipe_fds[1]);
  run.out = read_all(out_fd);
  run.err = read_all(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  return run;
}

using runner::test_support::normalise;

const std::string NOTE = "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(EndToEndTest, PassingRun) {
  const ChildRun run = run_suite({"--test-threads", "1", "passes_quietly", "prints_and_passes"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\n"
            "test passes_quietly ... ok\n"
            "test prints_and_passes ... ok\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(run.err, "");
}

TEST(EndToEndTest, FailedCaseShowsItsCapturedReport) {
  const ChildRun run = run_suite({"--test-threads", "1", "--skip", "exclusive"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 3 tests\n"
            "test fails_with_check ... FAILED\n"
            "test passes_quietly ... ok\n"
            "test prints_and_passes ... ok\n"
            "\nfailures:\n"
            "\n---- fails_with_check stdout ----\n"
            "output before the failure\n"
            "\nthread 'fails_with_check' (TID) panicked at tests/runner/helpers/fake_suite.cpp:L:C:\n"
            "the value was wrong\n" +
                NOTE +
                "\n"
                "\nfailures:\n"
                "    fails_with_check\n"
                "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 12 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(run.err, "");
}

TEST(EndToEndTest, NoCaptureSendsCaseOutputAndReportsToTheStreams) {
  const ChildRun run =
      run_suite({"--no-capture", "--test-threads", "1", "--exact", "fails_with_check", "prints_and_passes"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\n"
            "test fails_with_check ... output before the failure\n"
            "FAILED\n"
            "test prints_and_passes ... printed while passing\n"
            "ok\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "    fails_with_check\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 13 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(normalise(run.err),
            "\nthread 'fails_with_check' (TID) panicked at tests/runner/helpers/fake_suite.cpp:L:C:\n"
            "the value was wrong\n" +
                NOTE);
}

TEST(EndToEndTest, ShowOutputListsWhatPassingCasesPrinted) {
  const ChildRun run = run_suite({"--show-output", "--test-threads", "1", "--exact", "passes_quietly", "prints_and_passes"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\n"
            "test passes_quietly ... ok\n"
            "test prints_and_passes ... ok\n"
            "\nsuccesses:\n"
            "\n---- prints_and_passes stdout ----\nprinted while passing\n\n"
            "\nsuccesses:\n"
            "    passes_quietly\n"
            "    prints_and_passes\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out; finished in 0.00s\n\n");
}

TEST(EndToEndTest, Listing) {
  const ChildRun run = run_suite({"--list", "--skip", "exclusive"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "fails_with_check: test\npasses_quietly: test\nprints_and_passes: test\n\n3 tests, 0 benchmarks\n");
  EXPECT_EQ(run.err, "");
}

TEST(EndToEndTest, ArgumentThatIsNotUtf8) {
  const ChildRun run = run_suite({"pass\xff"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(normalise(run.err),
            "\nthread 'main' (TID) panicked at runner/run.cpp:L:C:\n"
            "called `Result::unwrap()` on an `Err` value: \"pass\\xFF\"\n" +
                NOTE);
}

TEST(EndToEndTest, ClosedStandardOutput) {
  struct Row {
    std::vector<std::string> args;
    const char* err;
  };
  const Row rows[] = {
      {{"--exact", "passes_quietly"}, "error: Broken pipe (os error 32)\n"},
      {{"--list"}, "error: io error when listing tests: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const ChildRun run = run_suite(row.args, {}, true);
    EXPECT_TRUE(run.exited) << "ended by signal " << -run.status;
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, row.err);
  }
}

TEST(EndToEndTest, WorkerCountVariable) {
  struct Row {
    const char* value;
    int status;
    const char* err;
  };
  const Row rows[] = {
      {"0", 101, "VCL_TEST_THREADS is `0`, should be a positive integer.\n"},
      {"x", 101, "VCL_TEST_THREADS is `x`, should be a positive integer.\n"},
      {"+2", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ChildRun run = run_suite({"--exact", "passes_quietly"}, {std::string("VCL_TEST_THREADS=") + row.value});
    EXPECT_EQ(run.status, row.status);
    if (row.status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "") << "nothing is reported before the worker count is known";
      EXPECT_EQ(normalise(run.err),
                std::string("\nthread 'main' (TID) panicked at runner/run.cpp:L:C:\n") + row.err + NOTE);
    }
  }
}

TEST(EndToEndTest, CaseBodiesNeverOverlapWithManyWorkers) {
  const ChildRun run = run_suite({"exclusive"}, {"VCL_TEST_THREADS=8"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\ntest result: ok. 12 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"),
            std::string::npos)
      << run.out;
}

TEST(EndToEndTest, CommandLineErrorGoesToStandardError) {
  const ChildRun run = run_suite({"--bogus"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: Unrecognized option: 'bogus'\n");
}

}  // namespace
