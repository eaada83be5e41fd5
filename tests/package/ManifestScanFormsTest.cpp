#include <gtest/gtest.h>

#include <random>
#include <string>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "tests/support/ScanForms.h"

using namespace hotlaunch;

namespace {

using package::PackageManifest;
using package::kernels::Form;
using package::kernels::ScopedForm;

/// A manifest whose names have every length from 1 to 80, so that its tabs and line ends fall on
/// every offset of a 16-byte block.
PackageManifest ManifestOfEveryAlignment() {
  PackageManifest manifest;
  manifest.packageName = "DefaultPackage";
  manifest.packageVersion = "7";
  // A fixed seed makes this function return the same manifest on repeated calls, so a failing byte
  // position or round can be reproduced.
  std::mt19937 random(7);
  for (std::uint32_t length = 1; length <= 80; ++length) {
    package::ManifestFile file;
    for (auto& byte : file.sha256) byte = static_cast<std::uint8_t>(random());
    file.fileName = std::string(length, static_cast<char>('a' + length % 26));
    file.size = random() % 100000;
    // Every third file gets two tags, the second 1 to 17 letters long, which moves the line end
    // against the tab before it. Length 33 gives 33 % 17 + 1 = 17 letters.
    if (length % 3 == 0) file.tags = {"base", std::string(length % 17 + 1, 't')};
    manifest.files.push_back(file);
    // The index length - 1 is the file pushed just above, so the asset with n letters 'x' points
    // at the file whose name has n letters.
    manifest.assets.push_back({"Assets/" + std::string(length, 'x') + "/a", length - 1});
  }
  // Throws because the gtest ASSERT macros cannot be used in a function that returns a value;
  // gtest reports the exception as a failure of the calling test.
  if (const base::Status finalized = manifest.Finalize(); !finalized) throw std::runtime_error(finalized.ErrorText());
  return manifest;
}

/// A text with its checksum line made again to match, so that a parse reaches every line (left as
/// it is when the damage hit the checksum line's own name).
std::string Rechecksummed(std::string text) {
  // The leading newline makes the match start at a line start, and resize keeps that newline,
  // since the checksum covers it.
  const auto at = text.rfind("\nchecksum ");
  if (at == std::string::npos) return text;
  text.resize(at + 1);
  return text + "checksum " + base::ToHex(base::Sha256::Of(text)) + "\n";
}

class ManifestScan : public testing::TestWithParam<Form> {};

TEST_P(ManifestScan, FieldsSplitAtEveryAlignment) {
  const ScopedForm form(GetParam());
  const PackageManifest manifest = ManifestOfEveryAlignment();
  const std::string bytes = manifest.Serialize();
  auto parsed = PackageManifest::Parse(bytes);
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ((*parsed)->Serialize(), bytes);
  ASSERT_EQ((*parsed)->files.size(), manifest.files.size());
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    EXPECT_EQ((*parsed)->files[i].fileName, manifest.files[i].fileName);
    EXPECT_EQ((*parsed)->files[i].size, manifest.files[i].size);
    EXPECT_EQ((*parsed)->files[i].sha256, manifest.files[i].sha256);
    EXPECT_EQ((*parsed)->files[i].tags, manifest.files[i].tags);
  }
}

TEST_P(ManifestScan, AStrayOrMissingTabIsFoundWhereverItFalls) {
  const ScopedForm form(GetParam());
  const std::string bytes = ManifestOfEveryAlignment().Serialize();
  const std::size_t filesStart = bytes.find("\nfiles ") + 1;
  // Every tab of the file and asset lines, in turn, becomes a space, and every letter a tab.
  std::size_t changed = 0;
  for (std::size_t at = bytes.find('\n', filesStart) + 1; at < bytes.rfind("checksum "); ++at) {
    if (bytes.compare(at, 7, "assets ") == 0) at = bytes.find('\n', at) + 1;
    if (bytes[at] != '\t' && bytes[at] != 'x') continue;
    std::string damaged = bytes;
    damaged[at] = damaged[at] == '\t' ? ' ' : '\t';
    const auto parsed = PackageManifest::Parse(Rechecksummed(damaged));
    ASSERT_FALSE(parsed) << "byte " << at;
    EXPECT_NE(parsed.ErrorText().find("expected \""), std::string::npos) << "byte " << at << ": " << parsed.ErrorText();
    ++changed;
  }
  EXPECT_GT(changed, 400u);
}

INSTANTIATE_TEST_SUITE_P(ScanForms, ManifestScan, testing::ValuesIn(testing_support::ScanForms()),
                         testing_support::ScanFormName);

#if defined(__SSE2__)
// Where both forms exist, they agree on any bytes: damaged manifests, names and digests.
TEST(ManifestScanForms, VectorAndPortableGiveTheSameAnswers) {
  const std::string good = ManifestOfEveryAlignment().Serialize();
  const std::string alphabet = std::string("\t\n\0\x1f\x7f\\/.:aAfFgz09 ", 18);
  std::mt19937 random(20261224);
  auto parseWith = [](Form form, const std::string& text) {
    const ScopedForm using_(form);
    const auto parsed = PackageManifest::Parse(text);
    return parsed ? (*parsed)->Serialize() : "error: " + parsed.ErrorText();
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text = good;
    for (int i = 0, n = 1 + round % 4; i < n; ++i) text[random() % text.size()] = alphabet[random() % alphabet.size()];
    text = Rechecksummed(text);
    ASSERT_EQ(parseWith(Form::Vector, text), parseWith(Form::Portable, text)) << "round " << round;
  }
  for (int round = 0; round < 20000; ++round) {
    std::string text(1 + random() % 140, 'a');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    std::string digest(64, '0');
    for (char& c : digest) c = "0123456789abcdefABCDEFgx/"[random() % (round % 2 == 0 ? 16 : 25)];
    // Each check's answer as its error text, empty for a name it takes.
    std::string name[2], location[2];
    std::optional<base::Sha256Digest> parsedDigest[2];
    for (Form form : {Form::Vector, Form::Portable}) {
      const ScopedForm using_(form);
      const int i = form == Form::Vector ? 0 : 1;
      name[i] = package::CheckFileName(text).ErrorText();
      location[i] = package::CheckLocation(text).ErrorText();
      parsedDigest[i] = package::ParseSha256Hex(digest);
    }
    ASSERT_EQ(name[0], name[1]) << text;
    ASSERT_EQ(location[0], location[1]) << text;
    ASSERT_EQ(parsedDigest[0], parsedDigest[1]) << digest;
  }
}
#endif

}  // namespace
