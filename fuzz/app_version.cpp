// The application version parser on any bytes: a version or none, never a crash. A version that
// parses is exactly the form the parser promises, and the error text of Parse is one printable line.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <hotlaunch/src/patch/AppVersion.h>
#include "fuzz/FuzzCheck.h"

using namespace hotlaunch;

namespace {

/// The canonical text of a version: its parts without leading zeros.
std::string Format(const hotlaunch::AppVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor);
  if (version.build >= 0) text += "." + std::to_string(version.build);
  if (version.revision >= 0) text += "." + std::to_string(version.revision);
  return text;
}

bool OnlyDigitsAndDots(std::string_view text) {
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto version = hotlaunch::AppVersion::TryParse(text);
  if (version) {
    FUZZ_CHECK(OnlyDigitsAndDots(text));
    FUZZ_CHECK(version->major >= 0 && version->minor >= 0);
    FUZZ_CHECK(version->build >= -1 && version->revision >= -1);
    FUZZ_CHECK(version->build >= 0 || version->revision < 0);  // no revision without a build
    const auto again = hotlaunch::AppVersion::TryParse(Format(*version));
    FUZZ_CHECK(again && *again == *version);
    FUZZ_CHECK(hotlaunch::AppVersion::Parse(text) == *version);
  } else {
    const auto parsed = hotlaunch::AppVersion::Parse(text);
    FUZZ_CHECK(!parsed);
    for (const char c : parsed.ErrorText()) {
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }
  }
  return 0;
}
