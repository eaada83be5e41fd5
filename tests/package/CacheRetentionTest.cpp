// The cache's clean-up beside the launch journal, over a real cache folder: it keeps the active
// version's files and the last good version's, and with a damaged journal it removes nothing.
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/operations/CacheRetention.h>

#include <gtest/gtest.h>

#include <ostream>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::LaunchJournal;

/// The journal the clean-up finds, and which versions' files it must leave.
struct RetentionCase {
  // Becomes the test's name suffix, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string journal;  // the journal file's text; empty for none
  bool oldKept;         // the files only version 1 has
  bool succeeds;
};

void PrintTo(const RetentionCase& c, std::ostream* out) { *out << c.name; }

// MarkGood applies to the attempt begun just before it, so the two calls must come in this order
// for the version to be recorded as the good one.
std::string JournalWithGood(const std::string& version) {
  LaunchJournal journal;
  journal.BeginAttempt(version, "");
  journal.MarkGood();
  return journal.Serialize();
}

class CacheRetention : public testing_support::HostPackageFixture, public ::testing::WithParamInterface<RetentionCase> {
 protected:
  fs::path Cache() const { return scratch_ / "sandbox" / "hotlaunch" / PACKAGE; }
  testing_support::FaultServer server_{ContentFolder()};
};

TEST_P(CacheRetention, KeepsTheLastGoodVersionsFilesOnly) {
  // shared is in both versions, old only in version 1 and fresh only in version 2, so old.bin
  // alone shows whether version 1 is still protected.
  const std::string shared = RandomBytes(4096, 1), old = RandomBytes(4096, 2), fresh = RandomBytes(4096, 3);
  Pack("1", {{"shared.bin", shared}, {"old.bin", old}});
  Pack("2", {{"shared.bin", shared}, {"new.bin", fresh}});
  auto pkg = InitHost(server_.BaseUrl());
  // The order matters: version 2 comes last and is the active one, while the files of version 1
  // are already in the cache.
  for (const char* version : {"1", "2"}) {
    ASSERT_EQ(UpdateTo(*pkg, version)->Status(), package::EOperationStatus::Succeed);
    ASSERT_EQ(Download(*pkg->CreateResourceDownloader(4, 0)).status, package::EOperationStatus::Succeed);
  }
  // Written after the downloads, so the clean-up is the first step here to run with this journal
  // in place. An empty text leaves no file at all, which is a different case from a damaged one.
  if (!GetParam().journal.empty()) {
    ASSERT_TRUE(base::files::WriteAtomically(LaunchJournal::PathIn(Cache()), GetParam().journal));
  }

  auto clearing = pkg->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
  ASSERT_TRUE(testing_support::PumpOperation(world_, *clearing));
  EXPECT_EQ(clearing->Status() == package::EOperationStatus::Succeed, GetParam().succeeds) << clearing->Error();
  // The record and the disk are checked separately, since a clean-up could forget a file and leave
  // it, or delete it and still list it.
  EXPECT_EQ(package::PackageStateOf(*pkg).cache->Contains(ContentName(old, "old.bin")), GetParam().oldKept);
  EXPECT_EQ(fs::exists(package::PackageStateOf(*pkg).cache->FilePath(ContentName(old, "old.bin"))), GetParam().oldKept);
  EXPECT_TRUE(package::PackageStateOf(*pkg).cache->Contains(ContentName(shared, "shared.bin")));
  EXPECT_TRUE(package::PackageStateOf(*pkg).cache->Contains(ContentName(fresh, "new.bin")));
  ExpectSoundCache(*pkg);
}

// Version 2 is active in each case. Good version 1 adds old.bin to what is kept; good version 2
// adds nothing; version 7 was never packed, so it protects nothing and the clean-up still
// succeeds. With the damaged journal the operation fails and old.bin stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheRetention,
    ::testing::Values(RetentionCase{"NoJournal", "", false, true},
                      RetentionCase{"LastGoodIsAnOlderVersion", JournalWithGood("1"), true, true},
                      RetentionCase{"LastGoodIsTheActiveVersion", JournalWithGood("2"), false, true},
                      RetentionCase{"LastGoodIsNotInTheCache", JournalWithGood("7"), false, true},
                      RetentionCase{"DamagedJournal", "hotlaunch-launch-journal 1\ngood 1\n", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
