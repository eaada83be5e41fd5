#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/OriginFixture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Assets(const std::string& version) {
  return {{"config.txt", "version " + version}, {"art/shared.bin", testing_support::RandomBytes(2048, 3)}};
}

class RotateKeyCommand : public testing_support::OriginFixture {
 protected:
  void SetUp() override {
    for (const char* name : {"k1", "k2", "k3", "stranger"}) keys_[name] = MakeKeys(name);
    Pack("1", Assets("1"), keys_["k1"]);
    ASSERT_EQ(Publish("k1"), 0);
  }
  /// Packs and publishes a release signed by the key.
  void Release(const std::string& version, const std::string& key) {
    Pack(version, Assets(version), keys_[key]);
    ASSERT_EQ(Publish(key), 0);
  }
  /// Packs a release signed by the key and copies it onto the origin as someone who holds the key
  /// but not the studio's tools would: publish itself refuses a retired key.
  void Plant(const std::string& version, const std::string& key) {
    Pack(version, Assets(version), keys_[key]);
    for (const auto& entry : fs::directory_iterator(Build())) {
      fs::copy_file(entry.path(), Origin() / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  int RotateKey(const std::string& from, const std::string& to, const fs::path& out) const {
    return Run({"rotate-key", "--old", KeyFile(from), "--new", PublicFile(to), "--out", out.string()});
  }
  fs::path Chain() const { return Origin() / package::KeyRotationsFileName("DefaultPackage"); }
  fs::path Sandbox(const std::string& name) const { return scratch_ / ("sandbox-" + name); }

  std::map<std::string, base::Ed25519::KeyPair> keys_;
};

// An app built with K1 only, one sandbox through the whole table; each row publishes and fetches.
TEST_F(RotateKeyCommand, AnAppBuiltWithTheFirstKeyFollowsTheChainAndRefusesWhatItMustRefuse) {
  testing_support::ServeProcess server(Origin());
  const std::string k1 = keys_["k1"].publicKeyHex;
  const fs::path device = Sandbox("device");
  ASSERT_EQ(Fetch(server.BaseUrl(), device, k1), "1");

  struct Row {
    std::string name;
    std::function<void()> change;         // what the studio (or someone else) does to the origin
    std::optional<std::string> expected;  // the version the device ends on; none: the fetch fails
    std::string onDevice;                 // the version active on the device afterwards
  };
  const std::vector<Row> rows = {
      {"v2 signed by K2 without a statement is refused", [&] { Release("2", "k2"); }, std::nullopt, "1"},
      {"with the K1 to K2 statement it is taken", [&] { ASSERT_EQ(RotateKey("k1", "k2", Chain()), 0); }, "2", "2"},
      {"a later release signed by K1 is refused, and publish refuses to sign with K1",
       [&] {
         Pack("3", Assets("3"), keys_["k1"]);
         EXPECT_EQ(Publish("k1"), 1);
         Plant("3", "k1");
       },
       std::nullopt, "2"},
      {"a statement by a stranger and its release are refused",
       [&] {
         ASSERT_EQ(RotateKey("stranger", "k3", scratch_ / "stranger.keys"), 0);
         auto chain = base::files::ReadAll(Chain());
         auto forged = base::files::ReadAll(scratch_ / "stranger.keys");
         ASSERT_TRUE(chain && forged);
         ASSERT_TRUE(base::files::WriteAtomically(Chain(), *chain + *forged));
         Release("4", "k3");
       },
       std::nullopt, "2"},
      {"the studio's K2 to K3 statement makes K3's release taken",
       [&] {
         auto chain = base::files::ReadAll(Chain());
         ASSERT_TRUE(chain);
         ASSERT_TRUE(base::files::WriteAtomically(Chain(), chain->substr(0, chain->find("hotlaunch-key-rotation", 1))));
         ASSERT_EQ(RotateKey("k2", "k3", Chain()), 0);
         Release("5", "k3");
       },
       "5", "5"},
      {"a statement back to a retired key is refused, and so is its release",
       [&] {
         // Written by hand: rotate-key itself refuses to continue a chain with it.
         auto back = package::KeyRotation::Sign(keys_["k3"].secretKeyPem, k1, 1);
         auto chain = base::files::ReadAll(Chain());
         ASSERT_TRUE(back && chain);
         ASSERT_TRUE(base::files::WriteAtomically(Chain(), *chain + back->text));
         Plant("6", "k1");
       },
       std::nullopt, "5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    EXPECT_EQ(Fetch(server.BaseUrl(), device, k1), row.expected);
    EXPECT_EQ(testing_support::ActiveVersion(CacheOf(device)), row.onDevice);
  }
  // The rotations are the device's own now: with the statements gone from the origin it still
  // refuses K1 and K2, and a fresh install built with K1 follows the whole chain at once.
  fs::remove(Chain());
  EXPECT_EQ(Fetch(server.BaseUrl(), device, k1), std::nullopt);
  auto kept = package::PublisherKeySet::Load(CacheOf(device), {k1});
  ASSERT_TRUE(kept) << kept.ErrorText();
  EXPECT_EQ(kept->Trusted(), std::vector<std::string>{keys_["k3"].publicKeyHex});
}

TEST_F(RotateKeyCommand, AFreshInstallWithTheFirstKeyTakesAReleaseSignedTwoRotationsLater) {
  ASSERT_EQ(RotateKey("k1", "k2", Chain()), 0);
  ASSERT_EQ(RotateKey("k2", "k3", Chain()), 0);
  Release("2", "k3");
  testing_support::ServeProcess server(Origin());
  EXPECT_EQ(Fetch(server.BaseUrl(), Sandbox("fresh"), keys_["k1"].publicKeyHex), "2");
}

TEST_F(RotateKeyCommand, AStatementThatCannotContinueTheChainIsNotWritten) {
  ASSERT_EQ(RotateKey("k1", "k2", Chain()), 0);
  const auto before = base::files::ReadAll(Chain());
  ASSERT_TRUE(before);
  EXPECT_EQ(RotateKey("stranger", "k3", Chain()), 1) << "signed by a key the chain does not end with";
  EXPECT_EQ(RotateKey("k2", "k1", Chain()), 1) << "back to a retired key";
  EXPECT_EQ(RotateKey("k2", "k2", Chain()), 1) << "to itself";
  EXPECT_EQ(base::files::ReadAll(Chain()), *before);
  ASSERT_TRUE(base::files::WriteAtomically(scratch_ / "damaged.keys", "hotlaunch-key-rotation 1\nold 00\n"));
  EXPECT_EQ(RotateKey("k1", "k2", scratch_ / "damaged.keys"), 1) << "a damaged chain";
}

}  // namespace
