#pragma once
// Errors as values, for every call whose failure crosses a module boundary.
// An Error has a kind, for the few callers that act differently on some
// failures, and a message for people. Result<T> holds a T or an Error;
// Result<void> only says whether the call worked. Lives in formats, which
// depends on nothing, so the platform, the session and every tool can share it.
#include <optional>
#include <string>
#include <utility>
#include <variant>

enum class ErrorKind {
  Failed,    // any failure the callers do not tell apart
  NotFound,  // what was named is not there (a missing file, an unknown name)
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
};

// The usual way to return a failure: `return Fail("why");`.
inline Error Fail(std::string message, ErrorKind kind = ErrorKind::Failed) {
  return Error{kind, std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; asking a failed result for it throws std::bad_variant_access.
  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; asking a successful result for it throws std::bad_variant_access.
  const Error& error() const { return std::get<1>(held_); }
  ErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> held_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The error; asking a successful result for it throws std::bad_optional_access.
  const Error& error() const { return error_.value(); }
  ErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::optional<Error> error_;
};
