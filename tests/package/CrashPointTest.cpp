#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

using testing_support::RandomBytes;

/// Text that compresses well, numbered lines of pseudo-random values.
std::string Text(std::size_t lines, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += std::to_string(i) + " = " + std::to_string(random() % 977) + "\n";
  return text;
}

/// Two signed versions of one package on a server: 2 changes three files and drops one of 1's.
/// Version 2's text files are stored compressed, and "table.txt" comes as a delta from version 1's.
/// The sandbox starts with version 1 fetched and active.
class CrashPoints : public testing::Test {
 protected:
  void SetUp() override {
    if (!package::crash::Enabled()) GTEST_SKIP() << "this build has no crash points (HOTLAUNCH_CRASH_POINTS is off)";
    auto keys = base::Ed25519::Generate();
    ASSERT_TRUE(keys);
    publicKey_ = keys->publicKeyHex;
    std::map<std::string, std::string> first{{"kept.bin", RandomBytes(64 * 1024, 1)},
                                             {"old.bin", RandomBytes(32 * 1024, 2)},
                                             {"logic.txt", "version one"},
                                             {"table.txt", Text(4000, 5)}};
    std::map<std::string, std::string> second{{"kept.bin", first["kept.bin"]},
                                              {"new1.bin", RandomBytes(48 * 1024, 3)},
                                              {"new2.bin", RandomBytes(40 * 1024, 4)},
                                              {"logic.txt", "version two"},
                                              {"table.txt", first["table.txt"] + "4000 = 1\n"},
                                              {"notes.txt", Text(3000, 6)}};
    testing_support::PackFiles(scratch_ / "in1", scratch_ / "server", "DefaultPackage", "1", first, keys->secretKeyPem);
    version1_ = testing_support::ReadPublication(scratch_ / "server", "DefaultPackage");
    testing_support::PackFiles(scratch_ / "in2", scratch_ / "server", "DefaultPackage", "2", second, keys->secretKeyPem,
                               {scratch_ / "server"});
    version2_ = testing_support::ReadPublication(scratch_ / "server", "DefaultPackage");
    for (const auto& [location, bytes] : second) {
      secondFiles_.insert(base::ToHex(base::Sha256::Of(bytes)) + "." + package::PackageLayout::ExtensionOf(location));
    }
    {
      auto manifest = package::PackageManifest::Parse(
          *base::files::ReadAll(scratch_ / "server" / package::PackageLayout::ManifestFileName("DefaultPackage", "2")));
      ASSERT_TRUE(manifest) << manifest.ErrorText();
      const package::ManifestFile& table = (*manifest)->FileOf(*(*manifest)->FindAsset("table.txt"));
      ASSERT_EQ(table.deltas.size(), 1u);
      deltaName_ = table.deltas[0].name;
    }
    server_ = std::make_unique<testing_support::FaultServer>(scratch_ / "server");
    StartFromVersion1();
  }

  /// A fresh sandbox with version 1 fetched and active; the server then offers version 2.
  void StartFromVersion1() {
    fs::remove_all(scratch_ / "sandbox");
    Publish(version1_);
    ASSERT_EQ(Fetch(""), 0) << LastError();
    ASSERT_EQ(testing_support::ActiveVersion(Cache()), "1");
    Publish(version2_);
  }

  void Publish(const testing_support::Publication& publication) {
    testing_support::Publish(scratch_ / "server", "DefaultPackage", publication);
  }
  fs::path Cache() const { return scratch_ / "sandbox" / "hotlaunch" / "DefaultPackage"; }

  /// `hotlaunch fetch --clean` in a child process, with HOTLAUNCH_CRASH_AT set to crashAt when
  /// that is not empty. Returns its exit status (128 + 9 when it was killed).
  int Fetch(const std::string& crashAt) {
    const std::string command = (crashAt.empty() ? std::string() : "HOTLAUNCH_CRASH_AT='" + crashAt + "' ") + "exec '" +
                                testing_support::HostBinary().string() +
                                "' fetch --clean --package DefaultPackage --from " + server_->BaseUrl() +
                                " --sandbox '" + (scratch_ / "sandbox").string() + "' --key " + publicKey_ +
                                " --retries 0 2>'" + (scratch_ / "fetch.err").string() + "'";
    ChildProcess fetch({"/bin/sh", "-c", command});
    return fetch.Wait().value_or(-1);
  }
  std::string LastError() const { return base::files::ReadAll(scratch_ / "fetch.err").ValueOr(""); }

  /// The audit after a fault, and then the retry without it: it succeeds and leaves version 2
  /// whole, with version 1's dropped file cleaned away.
  void AuditThenRetry(const std::string& point) {
    EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"1", "2"}), std::vector<std::string>{}) << point;
    ASSERT_EQ(Fetch(""), 0) << point << ": " << LastError();
    EXPECT_EQ(testing_support::ActiveVersion(Cache()), "2") << point;
    EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"2"}), std::vector<std::string>{}) << point;
    std::set<std::string> cached;
    for (const auto& entry : fs::recursive_directory_iterator(Cache() / "files")) {
      if (entry.is_regular_file()) cached.insert(entry.path().filename().string());
    }
    EXPECT_EQ(cached, secondFiles_) << point;
  }

  testing_support::ScratchFolder scratch_;
  std::string publicKey_;
  testing_support::Publication version1_, version2_;
  std::set<std::string> secondFiles_;
  std::string deltaName_;  // of table.txt, from version 1
  std::unique_ptr<testing_support::FaultServer> server_;
};

const char* const WRITE_PATH_POINTS[] = {
    "cache.after-write",    "cache.after-rename",        "cache.after-fsync",          "cache.after-dir-fsync",
    "cache.after-record",   "activation.after-manifest", "activation.after-signature", "activation.after-version",
    "cleanup.after-remove", "cleanup.before-record",
};

TEST_F(CrashPoints, AKillAtEachPointLeavesACacheThatTheNextStartRepairs) {
  for (const char* point : WRITE_PATH_POINTS) {
    SCOPED_TRACE(point);
    EXPECT_EQ(Fetch(std::string(point) + ":kill"), 128 + SIGKILL) << "the point was not reached: " << LastError();
    AuditThenRetry(point);
    StartFromVersion1();
  }
  EXPECT_GT(server_->Requests(deltaName_), 0) << "the delta was never fetched";
}

TEST_F(CrashPoints, AOneTimeErrorAtEachPointFailsClearlyAndTheRetrySucceeds) {
  for (const char* point : WRITE_PATH_POINTS) {
    if (std::string_view(point) == "activation.after-version") continue;  // a kill point only
    SCOPED_TRACE(point);
    EXPECT_EQ(Fetch(std::string(point) + ":fail-once"), 1) << LastError();
    EXPECT_NE(LastError().find("Input/output error"), std::string::npos) << LastError();
    AuditThenRetry(point);
    StartFromVersion1();
  }
}

TEST_F(CrashPoints, APersistentErrorKeepsFailingWithThePreviousPackageActive) {
  // Left out: the points after which the step's result is already on disk and verifiable. After
  // a failed signature write both files are stored and verify; after a failed rename or sync the
  // files are in place, unrecorded, and the next start hashes them and keeps them. The next
  // attempt then has nothing left to do at that point and succeeds, as it should.
  for (const char* point :
       {"cache.after-write", "activation.after-manifest", "cleanup.after-remove", "cleanup.before-record"}) {
    SCOPED_TRACE(point);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(Fetch(std::string(point) + ":fail-always"), 1) << LastError();
      EXPECT_EQ(testing_support::AuditCacheFolder(Cache(), {"1", "2"}), std::vector<std::string>{});
    }
    if (std::string_view(point).starts_with("activation.")) {
      EXPECT_EQ(testing_support::ActiveVersion(Cache()), "1");
    }
    AuditThenRetry(point);
    StartFromVersion1();
  }
}

}  // namespace
