#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::tools {

/// Text read from a manifest, a server or a file, made safe to print on a terminal: every control
/// character (and DEL, and bytes that are not UTF-8) becomes a visible escape such as "\x1b", so
/// that a hostile name can neither move the cursor, set the title, nor write the clipboard.
std::string Printable(std::string_view text);

/// A scope as the verbs print it: "(none)" for none.
std::string ScopeText(const std::string& scope);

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

/// The lines of a text (an error of several sentences, one a line), without their line ends.
std::vector<std::string> LinesOf(std::string_view text);

/// A JSON array of the texts.
std::string JsonStrings(const std::vector<std::string>& texts);

/// "1 problem", "3 problems".
std::string ProblemCount(std::size_t count);

/// How a verb that checks a publication ends (verify, publish). With json given: that object with
/// the problems last, on standard output. Otherwise, with problems: each one (PrintProblems) and
/// "hotlaunch VERB: N problems" followed by afterCount on standard error; without: the summary
/// line. 0 without problems, 1 with.
int FinishCheckedVerb(std::string_view verb, const std::vector<package::PublicationProblem>& problems, JsonObject* json,
                      std::string_view afterCount, const std::function<std::string()>& summary);

/// How a verb that refuses before it changes anything ends: "hotlaunch VERB: problem: TEXT" for
/// each problem and a count on standard error; gives the exit code 1.
int ReportProblems(const char* verb, const std::vector<std::string>& problems);

}  // namespace hotlaunch::tools
