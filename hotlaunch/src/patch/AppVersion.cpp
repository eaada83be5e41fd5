#include <hotlaunch/src/patch/AppVersion.h>

#include <limits>
#include <stdexcept>

namespace hotlaunch {

namespace {

constexpr std::size_t MAX_PARTS = 4;
constexpr std::size_t MIN_PARTS = 2;
/// Texts longer than this are described by their length only, so a log line stays short.
constexpr std::size_t MAX_QUOTED_LENGTH = 48;

/// One part: one or more decimal digits, at most the largest 32-bit signed value.
std::optional<std::int32_t> ParsePart(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

/// The text quoted with every byte outside printable ASCII escaped, so that a message made of it
/// is one clean line whatever the text holds.
std::string Describe(std::string_view text) {
  if (text.size() > MAX_QUOTED_LENGTH) return "a text of " + std::to_string(text.size()) + " bytes";
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte == '\n') {
      quoted += "\\n";
    } else if (byte == '\r') {
      quoted += "\\r";
    } else if (byte == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      quoted += "\\x";
      quoted += HEX[byte >> 4];
      quoted += HEX[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::optional<AppVersion> AppVersion::TryParse(std::string_view text) {
  std::int32_t parts[MAX_PARTS] = {0, 0, -1, -1};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == MAX_PARTS) return std::nullopt;
    const auto value = ParsePart(part);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count < MIN_PARTS) return std::nullopt;
  return AppVersion{parts[0], parts[1], parts[2], parts[3]};
}

base::Result<AppVersion> AppVersion::Parse(std::string_view text) {
  if (auto version = TryParse(text)) return *version;
  return base::Error{"the version " + Describe(text) + " is not two to four dot-separated numbers from 0 to 2147483647",
                     base::ErrorKind::Invalid};
}

}  // namespace hotlaunch
