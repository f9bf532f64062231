#pragma once
// A value or an error: the one return shape for operations that can fail without it being a
// bug. Used by every layer (text/, suite/, runner/ and the stand-in).
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace io {

// Marks an error explicitly, for results whose value and error types could be confused
// (Result<std::string, std::string>) or where the reader should see the failure path.
template <typename E>
struct Failure {
  E error;
};
template <typename E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// The empty value of an operation that only succeeds or fails.
struct Unit {};

template <typename T, typename E = std::error_code>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
    requires std::is_constructible_v<E, F&&>
  Result(Failure<F> failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}
  // An error converts implicitly when it cannot be mistaken for a value.
  Result(E error)
    requires(!std::is_convertible_v<E, T> && !std::is_convertible_v<T, E>)
      : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // value() and error() require ok() and !ok() respectively.
  T& value() & { return *std::get_if<0>(&data_); }
  const T& value() const& { return *std::get_if<0>(&data_); }
  T&& value() && { return std::move(*std::get_if<0>(&data_)); }
  E& error() & { return *std::get_if<1>(&data_); }
  const E& error() const& { return *std::get_if<1>(&data_); }
  E&& error() && { return std::move(*std::get_if<1>(&data_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

template <typename E = std::error_code>
using Status = Result<Unit, E>;

}  // namespace io
