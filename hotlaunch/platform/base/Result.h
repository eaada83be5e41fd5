#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace hotlaunch::base {

/// The failure of an expected operation, as one text for the log or the user.
struct Error {
  std::string text;
};

/// A value, or the text of why there is none: the answer of an operation whose failure is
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

  /// The value, or none for a failure whose text does not matter here.
  std::optional<T> AsOptional() && {
    if (!HasValue()) return std::nullopt;
    return std::get<0>(std::move(state_));
  }

  /// The value, or fallback for a failure.
  T ValueOr(T fallback) const& { return HasValue() ? std::get<0>(state_) : std::move(fallback); }

  /// Why there is no value; empty for a success.
  const std::string& ErrorText() const {
    static const std::string none;
    return HasValue() ? none : std::get<1>(state_).text;
  }

  /// A success holding an equal value.
  friend bool operator==(const Result& result, const T& value) { return result.HasValue() && *result == value; }

 private:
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

/// Success, or the text of a failure: the answer of an expected-to-fail operation without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)) {}  // NOLINT: a failure converts.

  bool Ok() const { return !error_.has_value(); }
  explicit operator bool() const { return Ok(); }
  /// Why it failed; empty for a success.
  const std::string& ErrorText() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }

 private:
  // A success holds no string at all, so that it costs no more to make and drop than a flag:
  // checks on hot paths (every name of a manifest) answer with a Status.
  std::optional<std::string> error_;
};

using Status = Result<void>;

/// The error text of a failed status, none for a success: for callers that still pass errors on as
/// optional texts.
inline std::optional<std::string> ErrorOf(const Status& status) {
  if (status) return std::nullopt;
  return status.ErrorText();
}

}  // namespace hotlaunch::base
