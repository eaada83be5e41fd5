// A sandbox that follows no links: symbolic links planted where the sandbox keeps its own files
// (by a local app with write access to it) are removed, never written through or cleaned through;
// the files they point to stay as they were, and the package still works.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/native/DesktopShell.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/cache/CacheLock.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include "tests/faults/CachedVersionFixture.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::EOperationStatus;
using testing_support::FaultServer;

// Declared ahead because the two need each other: the functions of LinkCase take the fixture, and
// the fixture names LinkCase in its parameter type.
class LinkFaultTest;

// One row of the table. The path from where must lie beneath Sandbox(), since the test looks for
// it in the log relative to that folder, and name becomes part of a test name, so it must be
// unique and made of letters and digits.
struct LinkCase {
  const char* name;
  /// Where the link is planted, for a package that has version 1 cached.
  std::function<fs::path(LinkFaultTest&)> where;
  /// What then runs over it.
  std::function<void(LinkFaultTest&)> act;
  /// Whether the link replaces a folder (it then points to the outside folder, not to a file).
  bool folder = false;
};

// The bool of the parameter says whether openat2 is used, so each row runs both with it and
// without it. The rows' lambdas stand outside the class and reach the package through the members
// that CachedVersionFixture makes public.
class LinkFaultTest : public testing_support::CachedVersionFixture,
                      public testing::WithParamInterface<std::tuple<LinkCase, bool>> {
 public:
  void SetUp() override {
    // Set before the package exists, so that version 1 is cached by the same way of opening files
    // as the one under test.
    base::files::UseOpenat2(std::get<1>(GetParam()));
    HostPackageFixture::SetUp();
    CacheVersion1();
  }
  void TearDown() override {
    // The switch outlives the test object, so it is turned on again here for the tests that
    // follow. GoogleTest runs TearDown even when SetUp failed.
    base::files::UseOpenat2(true);
    HostPackageFixture::TearDown();
  }
};

// Lets the folder rows name their action without a lambda. The call inside goes to the fixture's
// method, not back to this function.
void LoadAndDownload(LinkFaultTest& t) { t.LoadAndDownload(); }

/// Every name beneath a folder, with its bytes for files.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  // Sorted by name, so that two listings compare equal whatever order the folder is read in.
  std::map<std::string, std::string> listing;
  // The iterator does not descend into linked folders by default, so the listing stays within the
  // folder given.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    listing[entry.path().lexically_relative(folder).string()] =
        entry.is_regular_file() ? testing_support::ScratchFolder::Read(entry.path()).value_or("")
                                : std::string("<folder>");
  }
  return listing;
}

TEST_P(LinkFaultTest, IsRemovedNotFollowedAndLogged) {
  const LinkCase& param = std::get<0>(GetParam());
  scratch_.Write("outside/victim.txt", "not the sandbox's");
  scratch_.Write("outside/deeper/other.txt", "nor this");
  const fs::path victim = scratch_ / "outside" / "victim.txt";
  // Taken before the link exists. It holds victim.txt and deeper/other.txt with their bytes, and
  // deeper as a folder.
  const auto outsideBefore = Listing(victim.parent_path());
  const fs::path link = param.where(*this);
  // The parent may be missing, as for a shard that holds no file yet.
  fs::create_directories(link.parent_path());
  // Creating a link fails where something already stands, so the real file or folder goes first,
  // with all it held. Nothing being there is no error.
  fs::remove_all(link);
  fs::create_symlink(param.folder ? victim.parent_path() : victim, link);

  // Starts after the planting, so that the lines counted come from the action and from
  // LogPlantedLinks.
  testing_support::LogCapture log;
  param.act(*this);
  package::LogPlantedLinks();  // what blocking calls made on this thread met
  // Comparing whole listings catches a file added, removed or rewritten outside, also one in the
  // deeper folder.
  EXPECT_EQ(Listing(victim.parent_path()), outsideBefore) << "nothing outside the sandbox changed";
  std::error_code ec;
  // symlink_status looks at the link itself, where status would look at its target. A real file or
  // folder in its place passes, and so does nothing at all.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link, ec))) << "the link is gone";
  const std::string line =
      "removed a symbolic link planted at " + link.lexically_relative(Sandbox()).string() + " in the sandbox (to ";
  // At least once, as an action may log the same path more than once. The text looked for ends
  // before the link's target.
  EXPECT_GE(log.Count(line), 1u) << line;
  ExpectSoundCache(*pkg_);
}

// Fifteen rows, each with both values of the bool, make thirty tests.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFaultTest,
    testing::Combine(
        testing::Values(
            LinkCase{
                "LockFile",
                [](LinkFaultTest&) { return package::CacheLock::PathIn(engine::Application::PersistentDataPath()); },
                [](LinkFaultTest&) {
                  // The lock must be obtained despite the link; refusing to lock would fail the
                  // row. It is held until the lambda returns.
                  auto lock = package::CacheLock::Acquire(engine::Application::PersistentDataPath(), false, nullptr);
                  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<package::CacheLock>>(lock));
                }},
            LinkCase{"PartialDownload",
                     [](LinkFaultTest& t) { return package::PackageStateOf(*t.pkg_).cache->PartPath(t.BigName()); },
                     [](LinkFaultTest& t) {
                       // With no retries allowed, the first try itself has to get past the link.
                       EXPECT_EQ(t.Download(*t.pkg_->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
                     }},
            LinkCase{"TemporaryActiveVersionFile", [](LinkFaultTest& t) { return t.Cache() / "active.version.tmp"; },
                     [](LinkFaultTest& t) {
                       // Packing a second version makes the update write the active version anew.
                       // The big file is unchanged and small.txt differs.
                       t.Pack("2", {{"big.bin", t.big_}, {"small.txt", "small 2"}});
                       EXPECT_EQ(t.UpdateTo(*t.pkg_, "2")->Status(), EOperationStatus::Succeed);
                     }},
            LinkCase{"FileInAShard",
                     [](LinkFaultTest& t) {
                       // A name that no file of version 1 has, so clearing the unused files has a
                       // reason to deal with it.
                       return package::PackageStateOf(*t.pkg_).cache->FilePath(
                           "0000000000000000000000000000000000000000000000000000000000000000.bin");
                     },
                     [](LinkFaultTest& t) {
                       auto clear = t.pkg_->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
                       EXPECT_TRUE(testing_support::PumpOperation(t.world_, *clear));
                     }},
            LinkCase{"FilesFolder", [](LinkFaultTest& t) { return t.Cache() / "files"; },
                     [](LinkFaultTest& t) {
                       // The riskiest deletion: the folder to be emptied is itself a link, and
                       // emptying it by path would delete the outside files.
                       auto clear = t.pkg_->ClearCacheFilesAsync(package::EFileClearMode::ClearAllBundleFiles);
                       EXPECT_TRUE(testing_support::PumpOperation(t.world_, *clear));
                       EXPECT_EQ(clear->Error(), "");
                     },
                     true},
            LinkCase{"LaunchEventLog",
                     [](LinkFaultTest&) {
                       return fs::path(engine::Application::PersistentDataPath()) /
                              native::DesktopShell::EVENT_LOG_NAME;
                     },
                     [](LinkFaultTest&) {
                       native::DesktopShell shell({}, engine::Application::PersistentDataPath());
                       shell.Report("client_renew", "{}");
                       // The exact content shows a fresh file: appending through the link would
                       // have left the victim's text in front of the line.
                       EXPECT_EQ(testing_support::ScratchFolder::Read(shell.EventLogPath()), "client_renew\t{}\n");
                     }},
            // Every folder between the sandbox and the files: the launch reads the cache again and
            // fetches what the replaced folder held.
            LinkCase{"ManagerFolder",
                     [](LinkFaultTest&) { return LinkFaultTest::Sandbox() / package::MANAGER_FOLDER_NAME; },
                     LoadAndDownload, true},
            LinkCase{"PackageFolder", [](LinkFaultTest& t) { return t.Cache(); }, LoadAndDownload, true},
            LinkCase{"Shard",
                     [](LinkFaultTest& t) {
                       return package::PackageStateOf(*t.pkg_).cache->FilePath(t.BigName()).parent_path();
                     },
                     LoadAndDownload, true},
            LinkCase{"ManifestsFolder",
                     [](LinkFaultTest& t) { return package::PackageStateOf(*t.pkg_).cache->ManifestFolder(); },
                     [](LinkFaultTest& t) {
                       t.Pack("2", {{"big.bin", t.big_}, {"small.txt", "small 2"}});
                       EXPECT_EQ(t.UpdateTo(*t.pkg_, "2")->Status(), EOperationStatus::Succeed);
                     },
                     true},
            // Every file the cache keeps.
            LinkCase{"ActiveVersionFile",
                     [](LinkFaultTest& t) { return package::PackageStateOf(*t.pkg_).cache->ActiveVersionPath(); },
                     [](LinkFaultTest& t) {
                       t.Pack("2", {{"big.bin", t.big_}, {"small.txt", "small 2"}});
                       EXPECT_EQ(t.UpdateTo(*t.pkg_, "2")->Status(), EOperationStatus::Succeed);
                     }},
            LinkCase{"CacheRecord", [](LinkFaultTest& t) { return t.Cache() / "cache.record"; },
                     [](LinkFaultTest& t) {
                       auto clear = t.pkg_->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
                       EXPECT_TRUE(testing_support::PumpOperation(t.world_, *clear));
                       EXPECT_EQ(clear->Error(), "");
                     }},
            LinkCase{"CacheJournal", [](LinkFaultTest& t) { return t.Cache() / "cache.journal"; },
                     [](LinkFaultTest& t) {
                       // The added new.txt is a file the cache lacks, so the download after the
                       // update has something to store.
                       t.Pack("2", {{"big.bin", t.big_}, {"new.txt", "new in 2"}});
                       // Fatal for this lambda alone: it skips the download, while the checks in
                       // the test body still run.
                       ASSERT_EQ(t.UpdateTo(*t.pkg_, "2")->Status(), EOperationStatus::Succeed);
                       EXPECT_EQ(t.Download(*t.pkg_->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
                     }},
            LinkCase{"LaunchJournal", [](LinkFaultTest& t) { return package::LaunchJournal::PathIn(t.Cache()); },
                     [](LinkFaultTest& t) {
                       auto read = package::LaunchJournal::ReadBlocking(t.Cache());
                       EXPECT_TRUE(read) << read.ErrorText();
                       // Writes back what was read, or an empty value if reading failed, so that
                       // the write meets the path in either case.
                       EXPECT_TRUE(package::LaunchJournal::WriteBlocking(t.Cache(), read.ValueOr({}), "open").Ok());
                     }},
            LinkCase{"TrustFloors", [](LinkFaultTest& t) { return t.Cache() / package::TrustFloors::FILE_NAME; },
                     [](LinkFaultTest& t) {
                       (void)package::TrustFloors::Load(t.Cache());
                       EXPECT_TRUE(package::TrustFloors{}.Store(t.Cache()).Ok());
                     }}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<LinkCase, bool>>& info) {
      // Gives names such as LockFile and LockFileWithoutOpenat2, which keeps the two runs of a row
      // apart.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "" : "WithoutOpenat2");
    });

}  // namespace
