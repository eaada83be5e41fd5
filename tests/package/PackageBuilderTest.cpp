// Packing a folder: what is left out, what cannot be packed (all of it named at once), and a
// version in the output that never changes its content.
#include <gtest/gtest.h>

#include <map>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

package::PackOptions Options(const testing_support::ScratchFolder& scratch, const std::string& version = "1") {
  package::PackOptions options;
  options.packageName = "P";
  options.version = version;
  options.input = scratch / "in";
  options.output = scratch / "out";
  options.sequence = 10;
  return options;
}

std::shared_ptr<const package::PackageManifest> ManifestIn(const fs::path& folder, const std::string& version) {
  auto bytes = base::files::ReadAll(folder / package::PackageLayout::ManifestFileName("P", version));
  return bytes ? package::PackageManifest::Parse(*bytes).ValueOr(nullptr) : nullptr;
}

std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    contents[entry.path().filename().string()] = base::files::ReadAll(entry.path()).ValueOr("");
  }
  return contents;
}

TEST(PackageBuilder, LeavesOutWhatFileManagersAndVersionControlLeaveBehindAndWhatIsExcluded) {
  testing_support::ScratchFolder scratch;
  scratch.Write("in/art/logo.png", "logo");
  scratch.Write("in/art/raw/logo.psd", "layers");
  for (const char* litter : {".DS_Store", "art/.DS_Store", "art/._logo.png", "Thumbs.db", "art/.gitkeep", ".git/config",
                             ".git/objects/ab/cd", "art/logo.png~"}) {
    scratch.Write(std::string("in/") + litter, "litter");
  }
  package::PackOptions options = Options(scratch);
  options.exclude.push_back("*.psd");
  const base::Result<package::PackResult> packed = package::PackFolder(options);
  ASSERT_TRUE(packed) << packed.ErrorText();
  const auto manifest = ManifestIn(scratch / "out", "1");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->assets.size(), 1u);
  EXPECT_EQ(manifest->assets[0].location, "art/logo.png");
  EXPECT_EQ(packed->excluded, 8u);  // .git counts once, as a folder

  // Without the defaults, the litter is packed like any file.
  options.exclude.clear();
  options.version = "2";
  options.sequence = 11;
  ASSERT_TRUE(package::PackFolder(options));
  EXPECT_EQ(ManifestIn(scratch / "out", "2")->assets.size(), 10u);
}

TEST(PackageBuilder, NamesEveryFileItCannotPackAtOnceAndWritesNothing) {
  testing_support::ScratchFolder scratch;
  scratch.Write("in/good.txt", "good");
  scratch.Write("in/bad\x01name.txt", "control");
  scratch.Write("in/art/back\\slash.txt", "backslash");
  fs::create_symlink("/etc/hostname", scratch / "in/link.txt");
  const base::Result<package::PackResult> packed = package::PackFolder(Options(scratch));
  ASSERT_FALSE(packed);
  const std::string error = packed.ErrorText();
  EXPECT_NE(error.find("3 files cannot be packed"), std::string::npos) << error;
  for (const char* name : {"bad\x01name.txt", "back\\slash.txt", "link.txt"}) {
    EXPECT_NE(error.find(name), std::string::npos) << name << " in: " << error;
  }
  EXPECT_TRUE(Contents(scratch / "out").empty());
}

TEST(PackageBuilder, RefusesToPackAVersionTheOutputHoldsWithOtherContent) {
  testing_support::ScratchFolder scratch;
  scratch.Write("in/config.txt", std::string(20000, 'c'));
  ASSERT_TRUE(package::PackFolder(Options(scratch)));
  const auto before = Contents(scratch / "out");
  // The same content again changes nothing; other content under the same version is refused.
  ASSERT_TRUE(package::PackFolder(Options(scratch)));
  EXPECT_EQ(Contents(scratch / "out"), before);
  scratch.Write("in/config.txt", std::string(20000, 'd'));
  const base::Result<package::PackResult> again = package::PackFolder(Options(scratch));
  ASSERT_FALSE(again);
  EXPECT_NE(again.ErrorText().find("holds version 1 of P with other content"), std::string::npos) << again.ErrorText();
  EXPECT_EQ(Contents(scratch / "out"), before);
  // The same content at another level keeps the stored forms the output holds: they rebuild the
  // same files, and an origin may serve them already.
  scratch.Write("in/config.txt", std::string(20000, 'c'));
  package::PackOptions otherLevel = Options(scratch);
  otherLevel.compressionLevel = 1;
  EXPECT_TRUE(package::PackFolder(otherLevel));
  EXPECT_EQ(Contents(scratch / "out"), before);
  // As a new version it is packed.
  scratch.Write("in/config.txt", std::string(20000, 'd'));
  package::PackOptions next = Options(scratch, "2");
  next.sequence = 11;
  EXPECT_TRUE(package::PackFolder(next));
}

}  // namespace
