// A captured output too large for memory is read back from its file in pieces: every
// writer must give exactly what it gives for the whole text, however the pieces cut a
// character, a "]]>" or a line end; and an output that cannot be read back ends the report
// with the error.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "io/spool.hpp"
#include "runner/output.hpp"
#include "runner/report_writer.hpp"
#include "tests/support/report.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "text/xml.hpp"

namespace {

using test_support::finished;
using test_support::named;
using test_support::outcome;
using Kind = runner::CaseOutcome::Kind;

// A motif of 13 bytes (a three-byte character, a section end, an invalid byte, a processing
// instruction start, line ends, a control) repeated past the spool's memory limit: 13 is
// odd, so the file's 64 KiB pieces cut the motif at every offset in turn.
std::string motif_bytes() {
  constexpr std::string_view motif = "a\xe2\x82\xac]]>\xff<?\r\n\x01";
  static_assert(motif.size() == 13);
  std::string bytes;
  while (bytes.size() <= 3 * io::Spool::MEMORY_LIMIT) bytes += motif;
  bytes += "\xe2\x82";  // an unfinished sequence at the very end
  return bytes;
}

TEST(SpilledOutputTest, EveryWriterShowsWhatItShowsForTheWholeText) {
  const std::string bytes = motif_bytes();
  const std::string shown = text::decode_lossy(bytes);
  const runner::CompletedCase done = finished(named("c"), outcome(Kind::failed), std::nullopt, io::Spool(bytes));
  ASSERT_FALSE(done.output.in_memory());

  {
    SCOPED_TRACE("pretty");
    runner::StringOutput out;
    auto writer = runner::make_pretty_writer(out, {});
    runner::RunTally tally;
    tally.failed = 1;
    tally.failures.push_back(finished(named("c"), outcome(Kind::failed), std::nullopt, io::Spool(bytes)));
    ASSERT_FALSE(writer->write_run_finish(tally));
    EXPECT_NE(out.text().find("\n---- c stdout ----\n" + shown + "\n\nfailures:\n    c\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("json");
    runner::StringOutput out;
    auto writer = runner::make_json_writer(out, {});
    ASSERT_FALSE(writer->write_result(done));
    std::string escaped;
    text::json::append_string(escaped, shown, text::json::Escape::control_and_del);
    EXPECT_TRUE(out.text() == R"({ "type": "test", "name": "c", "event": "failed", "stdout": )" + escaped + " }\n");
  }
  {
    SCOPED_TRACE("junit");
    runner::StringOutput out;
    auto writer = runner::make_junit_writer(out, {});
    runner::RunTally tally;
    tally.total = tally.failed = 1;
    ASSERT_FALSE(writer->write_run_start(1, std::nullopt));
    ASSERT_FALSE(writer->write_result(done));
    ASSERT_FALSE(writer->write_run_finish(tally));
    EXPECT_NE(out.text().find("<system-out>" + text::xml::cdata_form(shown) + "</system-out>"), std::string::npos);
  }
}

// Cuts the file of every spool made in `directory` to nothing, through this process's own
// descriptors (the file has no name): what the spool counted can no longer be read back.
void cut_spool_files(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.parent_path() != directory) continue;
    const int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
  }
}

TEST(SpilledOutputTest, AnOutputThatCannotBeReadBackEndsTheReportWithAnError) {
  const test_support::TempDir dir;
  runner::CompletedCase done =
      finished(named("c"), outcome(Kind::failed), std::nullopt, io::Spool(io::SpillTo{dir.path().string()}));
  done.output.append(motif_bytes());
  ASSERT_FALSE(done.output.in_memory());
  ASSERT_NO_FATAL_FAILURE(cut_spool_files(dir.path()));
  EXPECT_TRUE(done.output.copy().empty());

  const auto cut_short = std::make_error_code(std::errc::io_error);
  {
    SCOPED_TRACE("pretty");
    runner::StringOutput out;
    auto writer = runner::make_pretty_writer(out, {});
    runner::RunTally tally;
    tally.failed = 1;
    tally.failures.push_back(std::move(done));
    EXPECT_EQ(writer->write_run_finish(tally), cut_short);
    done = std::move(tally.failures.front());
  }
  {
    SCOPED_TRACE("json");
    runner::StringOutput out;
    auto writer = runner::make_json_writer(out, {});
    EXPECT_EQ(writer->write_result(done), cut_short);
    EXPECT_EQ(out.text(), "") << "no half line";
  }
  {
    SCOPED_TRACE("junit");
    runner::StringOutput out;
    auto writer = runner::make_junit_writer(out, {});
    EXPECT_EQ(writer->write_result(done), cut_short);
  }
}

}  // namespace
