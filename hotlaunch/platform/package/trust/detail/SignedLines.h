#pragma once

#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package::detail {

/// A text of "key value" lines whose last line, "signature <hex>", signs every line before it:
/// the form of the version record, the staged-rollout record and the publisher's key statements.
struct SignedLines {
  std::string_view message;    // the signed lines, each with its line break
  std::string_view signature;  // the signature's hex, without "signature " and the line break
};

/// Splits text into the lines it signs and their signature; the failure says what is wrong with
/// it ("cut off (no line break at the end)", "not a <what>", "the last line is not its signature").
[[nodiscard]] base::Result<SignedLines> SplitSignedLines(std::string_view text, std::string_view what);

/// Takes the line "key value" from the front of rest into value; false, leaving rest as it was,
/// when the first line is not of that key.
[[nodiscard]] bool TakeField(std::string_view& rest, std::string_view key, std::string_view& value);

}  // namespace hotlaunch::package::detail
