#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hotlaunch::base {

/// What sort of failure an error is, for a caller that answers one sort differently from another
/// (a missing file starts afresh, a damaged one is reported, a refused one is never retried).
enum class ErrorKind {
  /// No finer sort is known.
  Failed,
  /// What was asked for is not there (a missing file, an unknown name).
  NotFound,
  /// Data that does not parse or fails its checks (a damaged file, a bad field).
  Invalid,
  /// A system call failed; the error's systemError holds its errno.
  System,
  /// Refused on purpose: an untrusted signature, a replayed publication, a path that leaves its folder.
  Refused,
  /// Larger than it may be.
  TooLarge,
  /// Stopped by its caller.
  Cancelled,
  /// Took longer than it may.
  Timeout,
};

/// The name of a kind, for logs and tests.
constexpr const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Failed:
      return "failed";
    case ErrorKind::NotFound:
      return "not found";
    case ErrorKind::Invalid:
      return "invalid";
    case ErrorKind::System:
      return "system";
    case ErrorKind::Refused:
      return "refused";
    case ErrorKind::TooLarge:
      return "too large";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Timeout:
      return "timeout";
  }
  return "failed";
}

/// The failure of an expected operation: one text for the log or the user, its kind, and the errno
/// of the system call that failed (0 when none did). `Error{"text"}` is a failure of no finer kind.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Failed;
  int systemError = 0;

  /// The failure of a system call: "<text>: <strerror>", kind NotFound for ENOENT and System
  /// otherwise, with the errno kept.
  static Error FromSystem(std::string_view text, int error);
  /// This error with what was being done put in front: "reading the manifest: <text>"; kind and
  /// errno stay.
  Error Context(std::string_view what) && {
    text = std::string(what) + ": " + text;
    return std::move(*this);
  }
  Error Context(std::string_view what) const& { return Error(*this).Context(what); }
};

inline Error Error::FromSystem(std::string_view text, int error) {
  return Error{std::string(text) + ": " + std::strerror(error),
               error == ENOENT ? ErrorKind::NotFound : ErrorKind::System, error};
}

/// A value, or the error of why there is none: the answer of an operation whose failure is
/// expected (a file that cannot be read, a key that does not parse). Test it before use; taking
/// the value of a failure is a misuse and throws std::logic_error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: a value converts.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: so does a failure.

  bool HasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return HasValue(); }

  T& Value() & { return std::get<0>(Checked()); }
  const T& Value() const& { return std::get<0>(Checked()); }
  T&& Value() && { return std::get<0>(std::move(Checked())); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T&& operator*() && { return std::move(*this).Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }

  /// The value, or fallback for a failure.
  T ValueOr(T fallback) const& { return HasValue() ? std::get<0>(state_) : std::move(fallback); }

  /// Why there is no value; empty for a success.
  const std::string& ErrorText() const { return HasValue() ? NoText() : std::get<1>(state_).text; }
  /// The sort of failure; Failed for a success too (test the result first).
  ErrorKind Kind() const { return HasValue() ? ErrorKind::Failed : std::get<1>(state_).kind; }
  /// The errno of the system call that failed, or 0.
  int SystemError() const { return HasValue() ? 0 : std::get<1>(state_).systemError; }
  /// The error of a failure, to pass on; taking it from a success is a misuse and throws.
  const Error& Failure() const& {
    if (HasValue()) throw std::logic_error("error of a successful result taken");
    return std::get<1>(state_);
  }
  Error&& Failure() && {
    if (HasValue()) throw std::logic_error("error of a successful result taken");
    return std::get<1>(std::move(state_));
  }
  /// This result with what was being done put in front of a failure's text ("reading X: <cause>").
  Result Context(std::string_view what) && {
    if (!HasValue()) return std::move(*this).Failure().Context(what);
    return std::move(*this);
  }

  /// A success holding an equal value.
  friend bool operator==(const Result& result, const T& value) { return result.HasValue() && *result == value; }

 private:
  static const std::string& NoText() {
    static const std::string none;
    return none;
  }
  std::variant<T, Error>& Checked() {
    if (!HasValue()) throw std::logic_error("value of a failed result taken: " + std::get<1>(state_).text);
    return state_;
  }
  const std::variant<T, Error>& Checked() const {
    if (!HasValue()) throw std::logic_error("value of a failed result taken: " + std::get<1>(state_).text);
    return state_;
  }

  std::variant<T, Error> state_;
};

/// Success, or the error of a failure: the answer of an expected-to-fail operation without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: a failure converts.

  bool Ok() const { return !error_.has_value(); }
  explicit operator bool() const { return Ok(); }
  /// Why it failed; empty for a success.
  const std::string& ErrorText() const {
    static const std::string none;
    return error_ ? error_->text : none;
  }
  /// The sort of failure; Failed for a success too (test the status first).
  ErrorKind Kind() const { return error_ ? error_->kind : ErrorKind::Failed; }
  /// The errno of the system call that failed, or 0.
  int SystemError() const { return error_ ? error_->systemError : 0; }
  /// The error of a failure, to pass on; taking it from a success is a misuse and throws.
  const Error& Failure() const& {
    if (!error_) throw std::logic_error("error of a successful status taken");
    return *error_;
  }
  Error&& Failure() && {
    if (!error_) throw std::logic_error("error of a successful status taken");
    return std::move(*error_);
  }
  /// This status with what was being done put in front of a failure's text.
  Result Context(std::string_view what) && {
    if (error_) return std::move(*error_).Context(what);
    return {};
  }

 private:
  // A success holds no string at all, so that it costs no more to make and drop than a flag:
  // checks on hot paths (every name of a manifest) answer with a Status.
  std::optional<Error> error_;
};

using Status = Result<void>;

namespace detail {
template <class T>
T TakeValue(Result<T>&& result) {
  return std::move(result).Value();
}
inline void TakeValue(Result<void>&&) {}
}  // namespace detail

}  // namespace hotlaunch::base

/// Evaluates a Result or Status; a failure returns from the enclosing function with its error as it
/// is (text, kind and errno); a success gives the value (nothing for a Status):
/// `std::string bytes = HOTLAUNCH_TRY(ReadAll(path).Context("reading the manifest"));`.
/// Not for coroutines (use co_return with Failure() there).
#define HOTLAUNCH_TRY(...)                                           \
  __extension__({                                                    \
    auto hotlaunchTried = (__VA_ARGS__);                             \
    if (!hotlaunchTried) return std::move(hotlaunchTried).Failure(); \
    ::hotlaunch::base::detail::TakeValue(std::move(hotlaunchTried)); \
  })
