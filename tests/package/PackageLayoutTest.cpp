#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "tests/support/ScanForms.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

/// The text of a failed check, none for a pass: the shape the reference checks answer in.
std::optional<std::string> TextOf(const base::Status& checked) {
  if (checked) return std::nullopt;
  return checked.ErrorText();
}

// The name rules written plainly, one test after another, as a reference for the checks in
// PackageLayout, which read a name 16 and 64 bytes at a time.

std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 120)) {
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
}

std::optional<std::string> ReferencePathText(std::string_view what, std::string_view text, std::size_t maxLength) {
  const std::string prefix = std::string(what) + " ";
  if (text.empty()) return std::string(what) + " is empty";
  if (text.size() > maxLength) return prefix + Shown(text) + " is longer than " + std::to_string(maxLength) + " bytes";
  if (text.find('\0') != std::string_view::npos) return prefix + Shown(text) + " contains a NUL";
  if (text.find('\\') != std::string_view::npos) return prefix + Shown(text) + " contains a backslash";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return prefix + Shown(text) + " contains a control character";
  }
  if (text.front() == '/') return prefix + Shown(text) + " is absolute";
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return prefix + Shown(text) + " is absolute";
  }
  if (text.find("..") != std::string_view::npos) return prefix + Shown(text) + " contains \"..\"";
  return std::nullopt;
}

std::optional<std::string> ReferenceLocation(std::string_view location) {
  if (auto error = ReferencePathText("location", location, package::MAX_LOCATION_LENGTH)) return error;
  std::size_t start = 0;
  for (;;) {
    const auto slash = location.find('/', start);
    const std::string_view segment =
        location.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == ".") {
      return "location \"" + std::string(location) + "\" has an empty or \".\" segment";
    }
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

std::optional<std::string> ReferenceFileName(std::string_view name) {
  if (auto error = ReferencePathText("file name", name, package::MAX_FILE_NAME_LENGTH)) return error;
  if (name.find('/') != std::string_view::npos) return "file name \"" + std::string(name) + "\" contains '/'";
  if (name == ".") return "file name \".\" is not a file";
  for (std::string_view tail : {".part", ".tmp"}) {
    if (name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail) {
      return "file name \"" + std::string(name) + "\" ends with a suffix the cache reserves";
    }
  }
  return std::nullopt;
}

// Under each form of the scan this build has (vector and portable on x86-64).
class PackageLayoutScan : public testing::TestWithParam<package::kernels::Form> {};

TEST_P(PackageLayoutScan, NamesAreJudgedAsTheRulesSayWithTheSameErrorText) {
  const package::kernels::ScopedForm form(GetParam());
  // Texts of every length up to past two 64-byte blocks (and around the length limits), made
  // mostly of ordinary bytes with the bytes the rules care about dropped in at random places,
  // so that pairs like "..", "/." and "./" fall on every block and chunk boundary.
  const std::string special = std::string("./\\:\0\x01\x1f\x7f\x80 aZ", 12);
  std::mt19937 random(20240611);
  auto make = [&](std::size_t length, int specials) {
    std::string text(length, 'a');
    for (char& c : text) c = "abcXYZ019_-"[random() % 11];
    for (int i = 0; i < specials && length > 0; ++i) text[random() % length] = special[random() % special.size()];
    return text;
  };
  std::vector<std::string> texts = {"",     ".",  "..",  "/",      "./a",   "a/.",  "a/./b",   "a//b", "a/",
                                    "C:/x", "c:", "1:x", "a.part", "a.tmp", ".tmp", "x/.part", "a\\b", "a..b"};
  for (std::size_t length = 1; length <= 140; ++length) {
    for (int round = 0; round < 60; ++round) texts.push_back(make(length, round % 4));
  }
  for (std::size_t length : {222u, 223u, 224u, 254u, 255u, 256u, 1023u, 1024u, 1025u}) {
    texts.push_back(make(length, 0));
    texts.push_back(make(length, 2));
  }
  int accepted = 0;
  for (const std::string& text : texts) {
    EXPECT_EQ(TextOf(package::CheckLocation(text)), ReferenceLocation(text)) << Shown(text);
    EXPECT_EQ(TextOf(package::CheckFileName(text)), ReferenceFileName(text)) << Shown(text);
    accepted += !ReferenceLocation(text).has_value();
  }
  // The table holds both kinds in numbers.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(static_cast<int>(texts.size()) - accepted, 1000);
}

INSTANTIATE_TEST_SUITE_P(ScanForms, PackageLayoutScan, testing::ValuesIn(testing_support::ScanForms()),
                         testing_support::ScanFormName);

// A name the checks accept must be storable: the cache writes it with its own suffixes, and a
// name that is listed but cannot be created would fail every download for ever.
TEST(PackageLayoutChecks, EveryAcceptedFileNameCanBeStoredWithTheCachesSuffixesAndLongerOnesAreRefused) {
  struct Case {
    std::size_t length;
    bool accepted;
  };
  testing_support::ScratchFolder scratch;
  package::CacheStore store(scratch.Path() / "cache");
  for (const Case& c :
       {Case{package::MAX_FILE_NAME_LENGTH, true}, Case{package::MAX_FILE_NAME_LENGTH + 1, false}, Case{255, false}}) {
    const std::string name = std::string(c.length - 4, 'a') + ".bin";
    const base::Status checked = package::CheckFileName(name);
    EXPECT_EQ(checked.Ok(), c.accepted) << c.length;
    if (!c.accepted) {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.ErrorText().find("longer than " + std::to_string(package::MAX_FILE_NAME_LENGTH) + " bytes"),
                std::string::npos)
          << checked.ErrorText();
      package::PackageManifest manifest;
      manifest.packageName = "P";
      manifest.packageVersion = "1";
      manifest.files.push_back({name, 1, {}, {}});
      EXPECT_FALSE(manifest.Finalize().Ok()) << "pack refuses it as well";
      continue;
    }
    // Every form the cache gives the name on disk, made as a real file.
    const auto target = store.FilePath(name);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    for (const std::string& path : {target.string(), store.PartPath(name).string(), target.string() + ".tmp",
                                    store.PartPath(name).string() + ".tmp"}) {
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      EXPECT_GE(fd, 0) << std::filesystem::path(path).filename().string().size() << " bytes: " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(base::files::WriteAtomically(target, "x")) << "the atomic write's own temporary name fits";
  }
}

}  // namespace
