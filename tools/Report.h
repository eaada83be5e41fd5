#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::tools {

/// Text read from a manifest, a server or a file, made safe to print on a terminal: every control
/// character (and DEL, and bytes that are not UTF-8) becomes a visible escape such as "\x1b", so
/// that a hostile name can neither move the cursor, set the title, nor write the clipboard.
std::string Printable(std::string_view text);

/// A JSON string literal of the text (quotes included), control characters escaped.
std::string JsonString(std::string_view text);

/// The lines of a machine-readable result for CI: one JSON object, fields in the order given.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value);
  JsonObject& Number(std::string_view key, long long value);
  JsonObject& Boolean(std::string_view key, bool value);
  /// A value already in JSON form (an array, an object).
  JsonObject& Raw(std::string_view key, std::string_view json);
  std::string Finish() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

/// The problems as a JSON array of {"rule", "text"} objects.
std::string ProblemsJson(const std::vector<package::PublicationProblem>& problems);

/// Prints the problems, one "problem: " line each on standard output (escaped), as every verb
/// that checks a publication does.
void PrintProblems(const std::vector<package::PublicationProblem>& problems);

}  // namespace hotlaunch::tools
