/*
 * Cuts signed "key value" texts apart without copying: the results are views into the caller's
 * text, which must outlive them. SplitSignedLines only separates message and signature and
 * verifies nothing.
 */
#include <hotlaunch/platform/package/trust/detail/SignedLines.h>

#include <string>

namespace hotlaunch::package::detail {

namespace {

constexpr std::string_view SIGNATURE = "signature ";

}  // namespace

base::Result<SignedLines> SplitSignedLines(std::string_view text, std::string_view what) {
  if (text.empty() || text.back() != '\n') return base::Error{"cut off (no line break at the end)"};
  // The search leaves out the final line break, so it finds the one that ends the last signed
  // line.
  const auto lastLine = text.substr(0, text.size() - 1).rfind('\n');
  if (lastLine == std::string_view::npos) return base::Error{"not a " + std::string(what)};
  const std::string_view signatureLine = text.substr(lastLine + 1, text.size() - lastLine - 2);
  if (!signatureLine.starts_with(SIGNATURE)) return base::Error{"the last line is not its signature"};
  return SignedLines{text.substr(0, lastLine + 1), signatureLine.substr(SIGNATURE.size())};
}

bool TakeField(std::string_view& rest, std::string_view key, std::string_view& value) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  // The length test comes first because it keeps the index after the key in range.
  if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return true;
}

}  // namespace hotlaunch::package::detail
