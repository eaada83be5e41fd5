/*
 * Derives the names and folders under which a package's files are found, and checks names and
 * paths before they are used. The naming functions do no checking themselves, so they rely on text
 * that the Check functions have accepted. Each Check function returns an error text, or nullopt
 * when the input is acceptable. Package names and versions go through CheckPlainName; locations
 * and file names go through CheckPathText, after which each adds its own rules on segments,
 * slashes and reserved endings.
 */
#include "platform/package/PackageLayout.h"

#include "platform/engine/Application.h"

namespace package {

namespace {

bool IsPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The empty test comes first because front() on an empty view is undefined. A dot is a permitted
// character, so a leading dot and ".." need their own tests: "1.0.2" passes, while ".1" and "1..2"
// are refused.
std::optional<std::string> CheckPlainName(std::string_view what, std::string_view name) {
  if (name.empty()) return std::string(what) + " is empty";
  if (name.size() > 64) return std::string(what) + " is longer than 64 characters";
  for (char c : name) {
    if (!IsPlainNameChar(c)) return std::string(what) + " \"" + std::string(name) + "\" has a character other than A-Z a-z 0-9 . _ -";
  }
  if (name.front() == '.') return std::string(what) + " \"" + std::string(name) + "\" starts with '.'";
  if (name.find("..") != std::string_view::npos) return std::string(what) + " \"" + std::string(name) + "\" contains \"..\"";
  return std::nullopt;
}

/// Rules shared by locations and file names; the text shown is escaped so that a NUL or a line
/// break in a hostile name cannot garble the error.
std::optional<std::string> CheckPathText(std::string_view what, std::string_view text, std::size_t maxLength) {
  // Shows at most the first 120 bytes; a line feed, byte 0x0a, is written as \x0a.
  auto shown = [&] {
    std::string out;
    for (char c : text.substr(0, 120)) {
      // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would count as a control
      // character without this cast.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) {
        out += "\\x";
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 0xf];
      } else {
        out += c;
      }
    }
    return "\"" + out + "\"";
  };
  if (text.empty()) return std::string(what) + " is empty";
  if (text.size() > maxLength) return std::string(what) + " " + shown() + " is longer than " + std::to_string(maxLength) + " bytes";
  if (text.find('\0') != std::string_view::npos) return std::string(what) + " " + shown() + " contains a NUL";
  if (text.find('\\') != std::string_view::npos) return std::string(what) + " " + shown() + " contains a backslash";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::string(what) + " " + shown() + " contains a control character";
  }
  if (text.front() == '/') return std::string(what) + " " + shown() + " is absolute";
  // A drive letter counts as absolute even without a slash, so "C:data" is refused as well as
  // "C:/data".
  if (text.size() >= 2 && text[1] == ':' && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return std::string(what) + " " + shown() + " is absolute";
  }
  if (text.find("..") != std::string_view::npos) return std::string(what) + " " + shown() + " contains \"..\"";
  return std::nullopt;
}

}  // namespace

std::string PackageLayout::VersionFileName(std::string_view packageName) { return std::string(packageName) + ".version"; }

std::string PackageLayout::ManifestFileName(std::string_view packageName, std::string_view version) {
  return std::string(packageName) + "_" + std::string(version) + ".manifest";
}

std::string PackageLayout::SignatureFileName(std::string_view packageName, std::string_view version) {
  return ManifestFileName(packageName, version) + ".sig";
}

// The name follows from the content: equal bytes with the same extension give the same name. An
// empty extension adds no dot.
std::string PackageLayout::ContentFileName(const Sha256Digest& digest, std::string_view extension) {
  std::string name = ToHex(digest);
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

std::string PackageLayout::ExtensionOf(std::string_view location) {
  const auto slash = location.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? location : location.substr(slash + 1);
  const auto dot = last.rfind('.');
  // "readme", ".config" and "file." have no extension. The last dot decides, so "a.tar.gz" yields
  // "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
  std::string extension(last.substr(dot + 1));
  if (extension.size() > 16) return {};
  for (char& c : extension) {
    // Upper case is folded before the test, so "ui/Icon.PNG" gives "png". Any other character
    // drops the whole extension, not just a part of it.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return extension;
}

std::filesystem::path PackageLayout::BuiltinFolder(std::string_view packageName) {
  return std::filesystem::path(engine::Application::StreamingAssetsPath()) / MANAGER_FOLDER_NAME / std::string(packageName);
}

std::filesystem::path PackageLayout::CacheFolder(std::string_view packageName) {
  return std::filesystem::path(engine::Application::PersistentDataPath()) / MANAGER_FOLDER_NAME / std::string(packageName);
}

std::optional<std::string> CheckPackageName(std::string_view name) { return CheckPlainName("package name", name); }

std::optional<std::string> CheckPackageVersion(std::string_view version) {
  return CheckPlainName("package version", version);
}

std::optional<std::string> CheckLocation(std::string_view location) {
  if (auto error = CheckPathText("location", location, MAX_LOCATION_LENGTH)) return error;
  std::size_t start = 0;
  for (;;) {
    const auto slash = location.find('/', start);
    // The text after the last slash is examined too: "a//b" has an empty middle segment and "a/"
    // an empty last one, and both are refused.
    const std::string_view segment = location.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == ".") {
      return "location \"" + std::string(location) + "\" has an empty or \".\" segment";
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

std::optional<std::string> CheckFileName(std::string_view fileName) {
  if (auto error = CheckPathText("file name", fileName, MAX_FILE_NAME_LENGTH)) return error;
  if (fileName.find('/') != std::string_view::npos) return "file name \"" + std::string(fileName) + "\" contains '/'";
  if (fileName == ".") return "file name \".\" is not a file";
  auto endsWith = [&](std::string_view tail) {
    return fileName.size() >= tail.size() && fileName.substr(fileName.size() - tail.size()) == tail;
  };
  // The comparison is case-sensitive and looks at the end alone: "a.tmp" is refused, "a.tmp.bin"
  // is not.
  if (endsWith(".part") || endsWith(".tmp")) {
    return "file name \"" + std::string(fileName) + "\" ends with a suffix the cache reserves";
  }
  return std::nullopt;
}

}  // namespace package
