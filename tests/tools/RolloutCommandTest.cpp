#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tests/support/OriginFixture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Assets(const std::string& version) {
  return {{"config.txt", "version " + version}, {"art/shared.bin", testing_support::RandomBytes(4096, 7)}};
}

class RolloutCommand : public testing_support::OriginFixture {
 protected:
  void SetUp() override {
    keys_ = MakeKeys("publisher");
    Pack("1", Assets("1"), keys_);
    ASSERT_EQ(Publish("publisher"), 0);
    Pack("2", Assets("2"), keys_);
  }
  /// Every sandbox fetched once, eight at a time: the version each ended on ("" when it failed).
  std::vector<std::string> FetchAll(const std::string& url, int count) const {
    std::vector<std::string> versions(count);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&] {
        for (int i = next++; i < count; i = next++)
          versions[i] = Fetch(url, Sandbox(i), keys_.publicKeyHex).value_or("");
      });
    }
    for (std::thread& worker : workers) worker.join();
    return versions;
  }
  fs::path Sandbox(int i) const { return scratch_ / ("sandbox" + std::to_string(i)); }
  static int Count(const std::vector<std::string>& versions, const std::string& version) {
    return static_cast<int>(std::count(versions.begin(), versions.end(), version));
  }

  base::Ed25519::KeyPair keys_;
};

TEST_F(RolloutCommand, AShareOfFreshInstallsTakesTheNewVersionAndWideningKeepsEveryoneWhoHadIt) {
  ASSERT_EQ(Publish("publisher", {"--rollout", "20", "--rollout-key", KeyFile("publisher")}), 0);
  // The version in place stays for clients that know no rollouts.
  EXPECT_EQ(base::files::ReadAll(Origin() / "DefaultPackage.version"), "1\n");
  testing_support::ServeProcess server(Origin());
  // Each sandbox gets its install id as a first launch makes one; planted from a fixed seed so
  // that the count below is the same in every run (the id's own randomness is RolloutRecordTest's).
  constexpr int INSTALLS = 200;
  for (int i = 0; i < INSTALLS; ++i) {
    const std::string id = base::Sha256::HexOf("install " + std::to_string(i)).substr(0, 32);
    ASSERT_TRUE(base::files::WriteAtomically(CacheOf(Sandbox(i)) / "install.id", id + "\n"));
  }

  const std::vector<std::string> first = FetchAll(server.BaseUrl(), INSTALLS);
  EXPECT_EQ(Count(first, "1") + Count(first, "2"), INSTALLS) << "every fetch ends on one of the two versions";
  EXPECT_GE(Count(first, "2"), INSTALLS * 14 / 100);
  EXPECT_LE(Count(first, "2"), INSTALLS * 26 / 100);

  // The same answer again, for every install.
  EXPECT_EQ(FetchAll(server.BaseUrl(), INSTALLS), first);

  // Widening keeps every install that had it, and brings more.
  std::string line;
  ASSERT_EQ(Run({"rollout", "--origin", Origin().string(), "--percent", "50", "--key", KeyFile("publisher")}, &line),
            0);
  EXPECT_NE(line.find("at 50% (was 20%)"), std::string::npos) << line;
  const std::vector<std::string> widened = FetchAll(server.BaseUrl(), INSTALLS);
  for (int i = 0; i < INSTALLS; ++i) {
    if (first[i] == "2") EXPECT_EQ(widened[i], "2") << "install " << i << " lost the version";
  }
  std::printf("rollout: %d of %d installs took version 2 at 20%%, %d at 50%%\n", Count(first, "2"), INSTALLS,
              Count(widened, "2"));
  EXPECT_GE(Count(widened, "2"), INSTALLS * 44 / 100);
  EXPECT_LE(Count(widened, "2"), INSTALLS * 56 / 100);

  // Halting keeps it too (shown on the first 40 installs, which hold both versions).
  ASSERT_EQ(Run({"rollout", "--origin", Origin().string(), "--percent", "0", "--key", KeyFile("publisher")}), 0);
  constexpr int HALTED = 40;
  ASSERT_GT(Count({widened.begin(), widened.begin() + HALTED}, "2"), 0);
  ASSERT_GT(Count({widened.begin(), widened.begin() + HALTED}, "1"), 0);
  EXPECT_EQ(FetchAll(server.BaseUrl(), HALTED), std::vector<std::string>(widened.begin(), widened.begin() + HALTED));
  // 100 brings everyone, and the rollout is done.
  ASSERT_EQ(Run({"rollout", "--origin", Origin().string(), "--percent", "100", "--key", KeyFile("publisher")}), 0);
  EXPECT_EQ(base::files::ReadAll(Origin() / "DefaultPackage.version"), "2\n");
  EXPECT_FALSE(fs::exists(Origin() / package::RolloutFileName("DefaultPackage")));
  EXPECT_EQ(Count(FetchAll(server.BaseUrl(), INSTALLS), "2"), INSTALLS);
}

// A rollout may wait for days: the refresh job that re-signs the record in place re-signs the new
// version's record with it, so that neither expires and the new one is never issued before the other.
TEST_F(RolloutCommand, RefreshKeepsTheRolloutsRecordAsFreshAsTheVersionInPlace) {
  ASSERT_EQ(Publish("publisher", {"--rollout", "20", "--rollout-key", KeyFile("publisher")}), 0);
  ASSERT_EQ(Run({"refresh", "--root", Origin().string(), "--package", "DefaultPackage", "--key", KeyFile("publisher"),
                 "--expires", "30d"}),
            0);
  const package::PublisherKeySet keys({keys_.publicKeyHex});
  auto rollout = package::RolloutRecord::Parse(
      base::files::ReadAll(Origin() / package::RolloutFileName("DefaultPackage")).ValueOr(""), keys);
  ASSERT_TRUE(rollout) << rollout.ErrorText();
  auto inPlace = package::VersionRecord::Parse(
      base::files::ReadAll(Origin() / "DefaultPackage.version.record").ValueOr(""), keys_.publicKeyHex);
  ASSERT_TRUE(inPlace) << inPlace.ErrorText();
  EXPECT_EQ(rollout->share, 20);
  EXPECT_EQ(inPlace->packageVersion, "1");
  EXPECT_GE(rollout->record.issued, inPlace->issued);
  EXPECT_EQ(rollout->record.expires - rollout->record.issued, 30 * 24 * 3600);
}

// A finish killed once the new version's record was in place: clients follow the record, and
// finishing again removes what is left.
TEST_F(RolloutCommand, AFinishKilledHalfwayIsCompletedByFinishingAgain) {
  ASSERT_EQ(Publish("publisher", {"--rollout", "20", "--rollout-key", KeyFile("publisher")}), 0);
  const fs::path rolloutFile = Origin() / package::RolloutFileName("DefaultPackage");
  auto rollout = package::RolloutRecord::Parse(base::files::ReadAll(rolloutFile).ValueOr(""),
                                               package::PublisherKeySet({keys_.publicKeyHex}));
  ASSERT_TRUE(rollout) << rollout.ErrorText();
  ASSERT_TRUE(base::files::WriteAtomically(Origin() / "DefaultPackage.version.record", rollout->recordText));
  testing_support::ServeProcess server(Origin());
  EXPECT_EQ(Fetch(server.BaseUrl(), scratch_ / "device", keys_.publicKeyHex), "2");
  EXPECT_EQ(Run({"rollout", "--origin", Origin().string(), "--percent", "50", "--key", KeyFile("publisher")}), 1);
  EXPECT_TRUE(fs::exists(rolloutFile));
  EXPECT_EQ(Run({"rollout", "--origin", Origin().string(), "--percent", "100", "--key", KeyFile("publisher")}), 0);
  EXPECT_FALSE(fs::exists(rolloutFile));
  EXPECT_EQ(base::files::ReadAll(Origin() / "DefaultPackage.version"), "2\n");
  EXPECT_EQ(Fetch(server.BaseUrl(), scratch_ / "device", keys_.publicKeyHex), "2");
}

TEST_F(RolloutCommand, ARolloutThatWouldStrandAClientIsRefusedAndChangesNothing) {
  ASSERT_EQ(Publish("publisher", {"--rollout", "20", "--rollout-key", KeyFile("publisher")}), 0);
  MakeKeys("stranger");
  const auto before = base::files::ReadAll(Origin() / package::RolloutFileName("DefaultPackage"));
  ASSERT_TRUE(before);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"a share above 100", {"--percent", "101", "--key", KeyFile("publisher")}},
      {"a share below 0", {"--percent", "-1", "--key", KeyFile("publisher")}},
      {"another key", {"--percent", "50", "--key", KeyFile("stranger")}},
  };
  for (const Case& row : cases) {
    std::vector<std::string> arguments = {"rollout", "--origin", Origin().string()};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_NE(Run(arguments), 0) << row.name;
    EXPECT_EQ(base::files::ReadAll(Origin() / package::RolloutFileName("DefaultPackage")), *before) << row.name;
  }
  // The new version's files gone: widening would send installs to what is not there.
  const fs::path content = Origin() / package::PackageLayout::ContentFileName(base::Sha256::Of("version 2"), "txt");
  ASSERT_TRUE(fs::exists(content));
  fs::remove(content);
  EXPECT_EQ(Run({"rollout", "--origin", Origin().string(), "--percent", "50", "--key", KeyFile("publisher")}), 1);
  EXPECT_EQ(base::files::ReadAll(Origin() / package::RolloutFileName("DefaultPackage")), *before);
}

}  // namespace
