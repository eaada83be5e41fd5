/*
 * Turns text and check results into what the verbs write: escaped terminal text, JSON built by
 * hand, and closing lines with their exit code. Printable and JsonString walk the text alike and
 * share Utf8Length, but escape differently. JsonObject and the array helpers pass their strings
 * through JsonString, and FinishCheckedVerb chooses between the JSON and the plain form.
 */
#include "tools/Report.h"

#include <cstdio>

namespace hotlaunch::tools {

namespace {

/// The length of the UTF-8 sequence that starts at text[at], or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  // Checked before the loop so that text[at + i] stays in range: a lone 0xC3 as the last byte
  // needs two bytes and gives 0.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Continuation bytes have the form 10xxxxxx, so the top two bits must be exactly 0x80.
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  // C1 control characters (U+0080 to U+009F) are controls too.
  if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return 0;
  return length;
}

void Hex(std::string& out, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  out += "\\x";
  // High half first: 0x1b gives 1, then b.
  out += DIGITS[byte >> 4];
  out += DIGITS[byte & 15];
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
      ++i;
    } else if (byte == '\\') {
      // Doubled so that a backslash typed in the input cannot be mistaken for the start of an
      // escape written below.
      out += "\\\\";
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? Utf8Length(text, i) : 0; length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is escaped before the scan resumes, so valid text right after a bad byte is
      // still kept.
      Hex(out, byte);
      ++i;
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? Utf8Length(text, i) : 0; length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
      ++i;
    }
  }
  return out + "\"";
}

// The comma depends on body_ being empty, so each field method calls this before it appends its
// value.
void JsonObject::Key(std::string_view key) {
  if (!body_.empty()) body_ += ",";
  body_ += JsonString(key) + ":";
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
  Key(key);
  body_ += JsonString(value);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view key, long long value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Boolean(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  // Appended unescaped, so the caller must pass complete, valid JSON.
  body_ += json;
  return *this;
}

std::string ProblemsJson(const std::vector<package::PublicationProblem>& problems) {
  std::string out = "[";
  for (const package::PublicationProblem& problem : problems) {
    // The opening bracket counts as one character; a greater size means an element is already
    // there.
    if (out.size() > 1) out += ",";
    out += JsonObject().Text("rule", package::PublicationRuleName(problem.rule)).Text("text", problem.text).Finish();
  }
  return out + "]";
}

void PrintProblems(const std::vector<package::PublicationProblem>& problems) {
  for (const package::PublicationProblem& problem : problems) {
    // Escaping also turns line breaks inside a text into \x0a, which keeps each problem on one
    // line.
    std::printf("problem: %s\n", Printable(problem.text).c_str());
  }
}

std::string ScopeText(const std::string& scope) { return scope.empty() ? std::string("(none)") : scope; }

// A final line end adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b", and an empty text gives none.
std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return lines;
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) out += (out.size() > 1 ? "," : "") + JsonString(text);
  return out + "]";
}

std::string ProblemCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " problem" : " problems"); }

int FinishCheckedVerb(std::string_view verb, const std::vector<package::PublicationProblem>& problems, JsonObject* json,
                      std::string_view afterCount, const std::function<std::string()>& summary) {
  // A given object is extended here with the problems, even when the list is empty. The summary is
  // called only when there is neither an object nor a problem.
  if (json != nullptr) {
    json->Raw("problems", ProblemsJson(problems));
    std::printf("%s\n", json->Finish().c_str());
  } else if (!problems.empty()) {
    PrintProblems(problems);
    // A string_view need not end in a null character, so its length is passed as the precision,
    // which must be an int.
    std::fprintf(stderr, "hotlaunch %.*s: %s%.*s\n", static_cast<int>(verb.size()), verb.data(),
                 ProblemCount(problems.size()).c_str(), static_cast<int>(afterCount.size()), afterCount.data());
  } else {
    std::printf("%s\n", summary().c_str());
  }
  return problems.empty() ? 0 : 1;
}

// Gives 1 even for an empty list, which prints only the closing line with "0 problems".
int ReportProblems(const char* verb, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems)
    std::fprintf(stderr, "hotlaunch %s: problem: %s\n", verb, problem.c_str());
  std::fprintf(stderr, "hotlaunch %s: nothing was changed (%s)\n", verb, ProblemCount(problems.size()).c_str());
  return 1;
}

}  // namespace hotlaunch::tools
