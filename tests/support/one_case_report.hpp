#pragma once
// The pretty report of a run of one of the thirteen cases (the other twelve filtered out),
// in the normalised form of the limits tests: durations "0.00", the thread id "TID", the
// failure's source position "PLACE"; and the notes that go to standard error.
#include <string>

namespace test_support {

inline constexpr const char* BACKTRACE_NOTE =
    "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";

// What standard error gets after the report of a run in which a case failed, while no
// sandbox is kept.
inline constexpr const char* KEEP_SANDBOX_NOTE =
    "note: run with `VCL_KEEP_SANDBOX=failed` environment variable to keep the sandboxes of failed cases and rerun "
    "vrin in them\n";

inline std::string one_passed(const std::string& name) {
  return "\nrunning 1 test\ntest " + name +
         " ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out; finished in "
         "0.00s\n\n";
}

inline std::string one_failed(const std::string& name, const std::string& message) {
  return "\nrunning 1 test\ntest " + name + " ... FAILED\n\nfailures:\n\n---- " + name + " stdout ----\n\nthread '" +
         name + "' (TID) panicked at PLACE:\n" + message + "\n" + BACKTRACE_NOTE + "\n\nfailures:\n    " + name +
         "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 12 filtered out; finished in 0.00s\n\n";
}

}  // namespace test_support
