/*
 * Runs the host's promote command against a folder that acts as the origin and checks what clients
 * get afterwards. The fixture publishes version 1, each test puts version 2 over it, and promote
 * then brings version 1's content back under a new version name such as 1-promoted-1. One test
 * follows three client installs through that change, one checks that refused promotions leave the
 * origin as it was, and one kills promote at random points and verifies the origin after each
 * kill.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/KillPoint.h"
#include "tests/support/OriginFixture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

/// Version 2 changes two of version 1's assets, drops one and adds one.
std::map<std::string, std::string> Assets(int version) {
  std::map<std::string, std::string> files;
  // With version 1 this gives a0 to a3, and with version 2 only a0 to a2, so a3 is content that
  // version 1 alone lists.
  for (int i = 0; i < 4; ++i) {
    if (version == 2 && i == 3) continue;
    // The second argument picks the bytes, and the same argument gives the same bytes on each
    // call. In version 1, a0 and a1 use 0 and 1; in version 2 they use 100 and 101. a2 uses 2 in
    // both, so the two versions share its content.
    files["art/a" + std::to_string(i) + ".bin"] =
        testing_support::RandomBytes(64 * 1024, (version == 2 && i < 2 ? 100 : 0) + i);
  }
  if (version == 2) files["art/new.bin"] = testing_support::RandomBytes(32 * 1024, 50);
  files["config.txt"] = "version " + std::to_string(version);
  return files;
}

/// Every entry of a folder with its bytes: what "the origin unchanged" compares.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // A file that cannot be read still gets an entry, so its name takes part in the comparison
    // instead of stopping the test.
    contents[entry.path().filename().string()] = base::files::ReadAll(entry.path()).ValueOr("(unreadable)");
  }
  return contents;
}

// Leaves version 1 published under the key pair named publisher before each test body. A failed
// publication in SetUp is a fatal failure, so the body does not run on a half prepared origin.
class PromoteCommand : public testing_support::OriginFixture {
 protected:
  void SetUp() override {
    keys_ = MakeKeys("publisher");
    Pack("1", Assets(1), keys_);
    ASSERT_EQ(Publish("publisher"), 0);
  }
  // Gives the arguments without the program's own path. Run takes them like this, while a test
  // that starts the process itself has to put the host binary in front.
  std::vector<std::string> Promote(const std::string& version) const {
    return {"promote", "--origin", Origin().string(), "--version", version, "--key", KeyFile("publisher")};
  }
  base::Ed25519::KeyPair keys_;
};

TEST_F(PromoteCommand, ClientsOnABadVersionMoveToTheGoodContentAndTheFloorsStillRefuseTheBadOnesReplay) {
  testing_support::NginxProcess nginx(Origin(), scratch_ / "nginx");
  if (!nginx.Available()) GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
  // Three installs: two that had version 1 before, one that came with version 2.
  const std::vector<fs::path> devices = {scratch_ / "device0", scratch_ / "device1", scratch_ / "device2"};
  // Only devices 0 and 1 fetch before version 2 is published. Device 2 stays empty until then, so
  // version 2 is the first it ever takes.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Fetch(nginx.BaseUrl(), devices[i], keys_.publicKeyHex), "1");
  Pack("2", Assets(2), keys_);
  ASSERT_EQ(Publish("publisher"), 0);
  // Has to be read now, while version 2 is in place: the promotion replaces it, and the replay
  // further down needs it as it was signed.
  const testing_support::Publication bad = testing_support::ReadPublication(Origin(), "DefaultPackage");
  for (const fs::path& device : devices) ASSERT_EQ(Fetch(nginx.BaseUrl(), device, keys_.publicKeyHex), "2");

  std::string line;
  // No file needs copying, because publishing version 2 left version 1's content files in the
  // origin.
  ASSERT_EQ(Run(Promote("1"), &line), 0) << line;
  EXPECT_NE(line.find("promoted 1 as 1-promoted-1"), std::string::npos) << line;
  EXPECT_NE(line.find("0 files copied"), std::string::npos) << line;

  const std::map<std::string, std::string> good = Assets(1);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    std::string summary;
    ASSERT_EQ(Run({"fetch", "--package", "DefaultPackage", "--from", nginx.BaseUrl(), "--sandbox", devices[i].string(),
                   "--key", keys_.publicKeyHex},
                  &summary),
              0)
        << summary;
    EXPECT_TRUE(summary.starts_with("fetched DefaultPackage 1-promoted-1: ")) << summary;
    // The installs that had version 1 fetch nothing: their caches still hold its files.
    if (i < 2) EXPECT_NE(summary.find(": 0 files,"), std::string::npos) << summary;
    EXPECT_EQ(testing_support::ActiveVersion(CacheOf(devices[i])), "1-promoted-1");
    // Byte for byte version 1's content, under the names its manifest gives.
    for (const auto& [location, bytes] : good) {
      // A cached file is named by the hash of its bytes and its extension, so the expected name
      // follows from the asset alone, without reading the manifest.
      const std::string name = package::PackageLayout::ContentFileName(base::Sha256::Of(bytes),
                                                                       package::PackageLayout::ExtensionOf(location));
      EXPECT_EQ(base::files::ReadAll(package::CacheStore::FilePathIn(CacheOf(devices[i]), name)), bytes) << location;
    }
  }

  // The bad version's signed publication served again is refused as a replay; the device stays.
  const testing_support::Publication promoted = testing_support::ReadPublication(Origin(), "DefaultPackage");
  // Only the publication is put back, which is what a stale mirror would serve. The fetch must
  // fail and give no version, and the active version must still be the promoted one.
  testing_support::Publish(Origin(), "DefaultPackage", bad);
  EXPECT_EQ(Fetch(nginx.BaseUrl(), devices[0], keys_.publicKeyHex), std::nullopt);
  EXPECT_EQ(testing_support::ActiveVersion(CacheOf(devices[0])), "1-promoted-1");
  // The promoted publication has to return before the listing below, which would otherwise
  // describe version 2 as the current one.
  testing_support::Publish(Origin(), "DefaultPackage", promoted);

  // The origin says what was promoted from what.
  testing_support::ChildProcess ls({testing_support::HostBinary().string(), "ls", Origin().string()});
  std::string listing;
  while (auto next = ls.ReadLine()) listing += *next + "\n";
  EXPECT_EQ(ls.Wait(), 0);
  EXPECT_NE(listing.find("1-promoted-1\t"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\tcurrent"), std::string::npos) << listing;
  EXPECT_NE(listing.find("promoted 1 as 1-promoted-1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("replacing 2"), std::string::npos) << listing;
}

TEST_F(PromoteCommand, APromotionThatWouldStrandClientsIsRefusedAndTheOriginStaysAsItWas) {
  Pack("2", Assets(2), keys_);
  ASSERT_EQ(Publish("publisher"), 0);
  // A second key pair that signed nothing in the origin, for the row that promotes under the wrong
  // key.
  MakeKeys("stranger");
  // Version 1 loses a file that only it lists, and another of its own files is damaged.
  const std::string onlyInOne =
      package::PackageLayout::ContentFileName(base::Sha256::Of(Assets(1).at("art/a3.bin")), "bin");
  // Version 2 has other bytes for a0 (100 instead of 0), so this name belongs to version 1 only
  // and damaging it leaves the version in place whole.
  const std::string damaged =
      package::PackageLayout::ContentFileName(base::Sha256::Of(Assets(1).at("art/a0.bin")), "bin");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string problem;
    // Prepares the origin for a row and does nothing by default. What it changes stays for the
    // rows after it, so the order of the rows matters: the last one runs with a0 still damaged and
    // a3 removed as well.
    std::function<void()> before = [] {};
  };
  const std::vector<Case> cases = {
      {"a version never published", Promote("7"), "has no manifest"},
      {"the version in place", Promote("2"), "is the version in place already"},
      {"another key",
       {"promote", "--origin", Origin().string(), "--version", "1", "--key", KeyFile("stranger")},
       "does not verify under this key"},
      {"a version whose file was damaged", Promote("1"), "has other bytes than the manifest lists",
       [&] {
         // The replacement is as long as the original, 64 * 1024 bytes, so the size cannot give it
         // away and the content itself has to be checked.
         ASSERT_TRUE(base::files::WriteAtomically(Origin() / damaged, testing_support::RandomBytes(64 * 1024, 999)));
       }},
      {"a version whose files are gone", Promote("1"), "no longer holds", [&] { fs::remove(Origin() / onlyInOne); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Comes before the snapshot, so the row's own damage counts as the starting state and only
    // changes made by promote show up as a difference.
    row.before();
    const auto before = Contents(Origin());
    // The refusal's lines are on standard error.
    const std::vector<std::string>& arguments = row.arguments;
    const std::string out = (scratch_ / "promote.err").string();
    std::string command = testing_support::HostBinary().string();
    // The quotes keep a path with spaces together as one argument when the shell splits the
    // command.
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    // std::system returns a wait status with the exit code in its second byte: exit code 1 arrives
    // as 256, and 256 >> 8 is 1.
    EXPECT_EQ(std::system((command + " 2>" + out + " >/dev/null").c_str()) >> 8, 1);
    const std::string errors = base::files::ReadAll(out).ValueOr("");
    EXPECT_NE(errors.find("problem: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(row.problem), std::string::npos) << errors;
    EXPECT_EQ(Contents(Origin()), before);
  }
}

}  // namespace

namespace {

TEST_F(PromoteCommand, KilledAtRandomMomentsTheOriginServesTheBadVersionOrThePromotedOneWhole) {
  Pack("2", Assets(2), keys_);
  ASSERT_EQ(Publish("publisher"), 0);
  // Each run is killed after a random number of new names in the origin (its temporaries and the
  // files it puts in place), so the kills fall all over the run whatever the machine's speed.
  std::mt19937 random(20270102);
  // The seed of the generator is fixed, so the targets are the same on each run of the test,
  // though the exact moment of a kill still depends on timing.
  std::uniform_int_distribution<int> steps(1, 8);
  int killed = 0;
  std::vector<std::string> verify = {"verify",         "--from", Origin().string(),      "--package",
                                     "DefaultPackage", "--key",  PublicFile("publisher")};
  for (int round = 0; round < 25; ++round) {
    std::vector<std::string> argv = Promote("1");
    argv.insert(argv.begin(), testing_support::HostBinary().string());
    testing_support::ChildProcess promote(argv);
    const int target = steps(random);
    // Returns when enough new names have appeared or promote has ended; only the hang guard
    // running out is a failure.
    ASSERT_NE(testing_support::WaitForNewNames(promote.Pid(), Origin(), target),
              testing_support::KillPoint::HangGuardPassed)
        << "round " << round << ": promote neither ended nor made a new name in the origin";
    promote.Signal(SIGKILL);
    // A process ended by the signal reports 128 + 9 = 137. A run that finished before the signal
    // reached it has its own exit code and is not counted.
    if (promote.Wait() == 128 + SIGKILL) ++killed;
    std::string verdict;
    EXPECT_EQ(Run(verify, &verdict), 0) << "round " << round << ": " << verdict;
    // Either version may be in place, depending on whether the kill came before or after the
    // switch. The number after 1-promoted- is left open because a round may follow one that
    // already completed.
    const bool served =
        verdict.starts_with("verified DefaultPackage 2 ") || verdict.starts_with("verified DefaultPackage 1-promoted-");
    EXPECT_TRUE(served) << "round " << round << ": " << verdict;
  }
  // Without this the test could pass with every promotion finishing undisturbed, and would then
  // show nothing about interrupted runs.
  EXPECT_GT(killed, 0) << "no run was killed before it ended";
  // A run to the end, and a client takes the promoted content.
  std::string line;
  // The same promotion has to succeed on whatever the killed runs left behind, with no cleaning up
  // in between.
  ASSERT_EQ(Run(Promote("1"), &line), 0) << line;
  testing_support::ServeProcess server(Origin());
  const auto fetched = Fetch(server.BaseUrl(), scratch_ / "device", keys_.publicKeyHex);
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->starts_with("1-promoted-")) << *fetched;
}

}  // namespace
