#pragma once
// What the runner knows of a case: its record, and what its entry yields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace suite {

enum class CaseKind { unit, integration, doc_example };

struct ShouldFail {
  enum class Kind { no, yes, yes_with_message };
  Kind kind = Kind::no;
  std::string_view expected{};  // with yes_with_message: text the failure message must contain
};

// What a case's entry yields when it returns: success, or a failure message. A failed check
// does not return at all (it throws CaseFailure, see check.hpp).
struct EntryOutcome {
  bool passed = true;
  std::string message;
  static EntryOutcome success() { return {}; }
  static EntryOutcome failure(std::string message) { return {false, std::move(message)}; }
};
using CaseEntry = EntryOutcome (*)();

// One registered case. Built at compile time; lives as long as the process.
struct CaseRecord {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message{};
  std::string_view source_path;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  ShouldFail should_fail{};
  bool compile_fail = false;
  bool no_run = false;
  CaseKind case_kind = CaseKind::integration;
  CaseEntry entry = nullptr;
};

// Turns a body's termination code into an entry outcome: 0 is success; anything else is
// "the test returned a termination value with a non-zero status code (N) which indicates a
// failure".
EntryOutcome outcome_of_termination(int code);

// entry_of<body>: the CaseEntry for a body without result (always success when it returns)
// or with an int termination code.
template <auto Body>
EntryOutcome entry_of() {
  if constexpr (std::is_void_v<decltype(Body())>) {
    Body();
    return EntryOutcome::success();
  } else {
    return outcome_of_termination(Body());
  }
}

}  // namespace suite
