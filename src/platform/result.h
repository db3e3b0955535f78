// Failures as values: every operation that can fail returns a Result, which
// holds either the value or a message fit to show the user, with the kind of
// failure set where it is known.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace twk {

// What went wrong, as far as the caller can act on it. Whoever knows the
// cause sets the kind; what the program cannot tell apart stays `internal`.
enum class ErrorKind {
  badRequest,          // the caller's input cannot be used as given
  notFound,            // what was named is not there
  forbidden,           // the caller may not have it
  conflict,            // it would replace something that exists
  unprocessable,       // well formed, yet it cannot be carried out as asked
  preconditionFailed,  // the caller's condition on it does not hold
  tooLarge,            // too big to handle
  unavailable,         // something it needs is missing or busy
  internal,            // anything else: the system refused, a tool failed
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::internal;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorKind kind() const { return std::get<1>(v_).kind; }
  Error takeError() && { return std::get<1>(std::move(v_)); }
  // The failure with its kind replaced: for a caller that knows better what
  // the failure means to its own caller.
  Error takeError(ErrorKind kind) && {
    Error e = std::get<1>(std::move(v_));
    e.kind = kind;
    return e;
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorKind kind() const { return error_.kind; }
  Error takeError() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace twk
