/*
 * Puts the package fetch on storage that runs out of room, stops taking writes or is read-only,
 * and checks that it fails with a clear message and loses none of the files already cached. The
 * fixture packs two versions into one server folder and runs the host as a child process, so the
 * tests judge it by exit status, saved error output and an audit of the cache folder. In each test
 * version 1 is published and fetched before version 2 is published and the fault applied. Once the
 * fault is gone, a plain fetch must complete version 2.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestMount.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TestMount;

using testing_support::RandomBytes;

/// Version 1 (small) is fetched into the sandbox; the server then offers version 2, which adds
/// three files of 300 KB.
class DiskFaults : public testing::Test {
 protected:
  void SetUp() override {
    const std::map<std::string, std::string> first{{"logic.txt", "version one"},
                                                   {"small.bin", RandomBytes(8 * 1024, 1)}};
    std::map<std::string, std::string> second{{"logic.txt", "version two"}, {"small.bin", first.at("small.bin")}};
    // Seeds 10, 11 and 12 give the files different bytes. Files are named by their digest, so
    // equal bytes would share one name and the request counts could not tell them apart.
    for (int i = 0; i < 3; ++i) second["big" + std::to_string(i) + ".bin"] = RandomBytes(300 * 1024, 10 + i);
    testing_support::PackFiles(scratch_ / "in1", scratch_ / "server", "DefaultPackage", "1", first);
    // Both packings leave their version file at this path, so version 1's text is saved before
    // version 2 is packed.
    version1_ = *base::files::ReadAll(scratch_ / "server" / "DefaultPackage.version");
    testing_support::PackFiles(scratch_ / "in2", scratch_ / "server", "DefaultPackage", "2", second);
    version2_ = *base::files::ReadAll(scratch_ / "server" / "DefaultPackage.version");
    for (const auto& [location, bytes] : first) {
      version1Files_.push_back(base::ToHex(base::Sha256::Of(bytes)) + "." +
                               package::PackageLayout::ExtensionOf(location));
    }
    for (const auto& [location, bytes] : second) {
      if (location.starts_with("big")) {
        bigFiles_.push_back(base::ToHex(base::Sha256::Of(bytes)) + "." + package::PackageLayout::ExtensionOf(location));
      }
    }
    server_ = std::make_unique<testing_support::FaultServer>(scratch_ / "server");
  }

  // Swaps only the small version file. The packed files of both versions stay on the server, so a
  // test can switch versions without packing again.
  void Publish(const std::string& versionFile) {
    ASSERT_TRUE(base::files::WriteAtomically(scratch_ / "server" / "DefaultPackage.version", versionFile));
  }
  fs::path Sandbox() const { return scratch_ / "sandbox"; }
  fs::path Cache() const { return Sandbox() / "hotlaunch" / "DefaultPackage"; }

  /// `hotlaunch fetch` through bash, after the shell lines in prefix (limits); its status.
  int Fetch(const std::string& prefix = "") {
    // Bash counts "ulimit -f" in units of 1024 bytes, which the 200 KiB limit below relies on. The
    // exec keeps the shell's limits and ignored signals for the host and makes the host's exit
    // status the one waited for.
    ChildProcess fetch({"/bin/bash", "-c",
                        prefix + "exec '" + testing_support::HostBinary().string() +
                            "' fetch --package DefaultPackage --from " + server_->BaseUrl() + " --sandbox '" +
                            Sandbox().string() + "' --allow-unsigned --retries 1 2>'" +
                            (scratch_ / "fetch.err").string() + "'"});
    // A child without an exit status gives -1, which matches neither the 0 nor the 1 the tests
    // expect.
    return fetch.Wait().value_or(-1);
  }
  std::string LastError() const { return base::files::ReadAll(scratch_ / "fetch.err").ValueOr(""); }
  int BigRequests() const {
    int requests = 0;
    for (const std::string& name : bigFiles_) requests += server_->Requests(name);
    return requests;
  }
  /// The cache is sound and still holds every file of version 1 (the manifest step makes
  /// version 2 active before its download, as always; its missing files are fetched next time).
  void ExpectVersion1Intact() {
    // Either version may be the active one here, since the failed fetch can stop before or after
    // the switch.
    EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"1", "2"}), std::vector<std::string>{});
    const auto record = package::CacheStore::ReadRecordBlocking(Cache());
    for (const std::string& name : version1Files_) {
      EXPECT_TRUE(record.Contains(name)) << name;
      EXPECT_TRUE(fs::exists(package::CacheStore::FilePathIn(Cache(), name))) << name;
    }
  }

  testing_support::ScratchFolder scratch_;
  std::string version1_, version2_;
  std::vector<std::string> bigFiles_, version1Files_;
  std::unique_ptr<testing_support::FaultServer> server_;
};

TEST_F(DiskFaults, ADownloadThatDoesNotFitIsRefusedBeforeItStartsAndFitsOnceThereIsRoom) {
  // The 512 KiB mount has room for version 1's roughly 8 KB but not for version 2's three big
  // files.
  TestMount disk = TestMount::Tmpfs(Sandbox(), "512k");
  if (!disk.Ok()) GTEST_SKIP() << disk.Error();
  Publish(version1_);
  ASSERT_EQ(Fetch(), 0) << LastError();
  Publish(version2_);
  EXPECT_EQ(Fetch(), 1);
  // The three files of 307,200 bytes make 921,600 bytes, and the new logic.txt adds too little to
  // change the rounded 0.92 MB. The unchanged small.bin is already cached and is not counted.
  EXPECT_NE(LastError().find("download failed: not enough free space for the download of package DefaultPackage: it "
                             "needs 0.92 MB and " +
                             Cache().string() + " has "),
            std::string::npos)
      << LastError();
  EXPECT_EQ(BigRequests(), 0) << "nothing may be downloaded when it cannot fit";
  ExpectVersion1Intact();

  ASSERT_TRUE(disk.Resize("4m"));
  EXPECT_EQ(Fetch(), 0) << LastError();
  EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"2"}), std::vector<std::string>{});
}

// With XFSZ ignored, a write past the limit returns an error instead of killing the process. Each
// big file crosses the limit at 204,800 of its 307,200 bytes, while the files of a few bytes still
// fit.
TEST_F(DiskFaults, ADiskThatFillsDuringTheWriteEndsInAnErrorWithThePreviousCacheIntact) {
  Publish(version1_);
  ASSERT_EQ(Fetch(), 0) << LastError();
  Publish(version2_);
  // A file-size limit of 200 KiB: every write past it fails (EFBIG) as on a full disk.
  EXPECT_EQ(Fetch("trap '' XFSZ; ulimit -f 200; "), 1);
  EXPECT_NE(LastError().find("download failed"), std::string::npos) << LastError();
  ExpectVersion1Intact();
  // The limit belonged to the earlier child alone, so this fetch runs without one.
  EXPECT_EQ(Fetch(), 0) << LastError();
  EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"2"}), std::vector<std::string>{});
}

TEST_F(DiskFaults, AReadOnlyCacheIsAClearErrorAtInitialisation) {
  Publish(version1_);
  ASSERT_EQ(Fetch(), 0) << LastError();
  Publish(version2_);
  {
    // The block bounds the read-only mount: the fetch after it has to write to the same folder.
    TestMount readOnly = TestMount::ReadOnly(Sandbox());
    if (!readOnly.Ok()) GTEST_SKIP() << readOnly.Error();
    EXPECT_EQ(Fetch(), 1);
    EXPECT_NE(LastError().find("Read-only file system"), std::string::npos) << LastError();
    // The cache's own start-up check says so too, for hosts that take no lock.
    const auto loaded = package::CacheStore::LoadBlocking(Cache());
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.ErrorText().find("is not writable: Read-only file system"), std::string::npos)
        << loaded.ErrorText();
    EXPECT_EQ(BigRequests(), 0);
  }
  ExpectVersion1Intact();
  EXPECT_EQ(Fetch(), 0) << LastError();
  EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"2"}), std::vector<std::string>{});
}

}  // namespace
