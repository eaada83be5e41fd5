/*
 * Checks signed rollout texts and the buckets that place installs in a rollout. One helper builds
 * a version record, another signs it and puts the text inside a rollout, and the tests sign that
 * rollout and parse it back against a set of trusted keys. Two signatures are therefore in play,
 * the outer one and the one on the embedded record, and the refusal cases break them one at a
 * time. The other tests cover how ids spread over buckets and how an id is kept in a folder.
 */
#include <hotlaunch/platform/package/trust/RolloutRecord.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

using package::RolloutRecord;

package::VersionRecord RecordOf(const std::string& version) {
  package::VersionRecord record;
  record.packageName = "DefaultPackage";
  record.packageVersion = version;
  record.sequence = 9;
  record.manifestSize = 100;
  record.manifestSha256 = base::Sha256::Of("manifest");
  record.issued = 1'800'000'000;
  record.expires = record.issued + 3600;
  return record;
}

RolloutRecord ARollout(const std::string& secretKeyPem) {
  RolloutRecord rollout;
  rollout.packageName = "DefaultPackage";
  rollout.version = "2";
  rollout.replaces = "1";
  rollout.share = 20;
  // The record is signed before it goes in, so the rollout carries finished text. The key given
  // here signs just this inner record; the caller picks the key for the outer signature.
  rollout.recordText = *RecordOf("2").Sign(secretKeyPem);
  return rollout;
}

TEST(RolloutRecordTest, ASignedRolloutParsesBackWithItsRecordUnderATrustedKey) {
  const auto keys = *base::Ed25519::Generate();
  const std::string text = *ARollout(keys.secretKeyPem).Sign(keys.secretKeyPem);
  auto parsed = RolloutRecord::Parse(text, package::PublisherKeySet({keys.publicKeyHex}));
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ(parsed->version, "2");
  EXPECT_EQ(parsed->replaces, "1");
  EXPECT_EQ(parsed->share, 20);
  EXPECT_EQ(parsed->record.sequence, 9u);
  EXPECT_EQ(parsed->record.packageVersion, "2");
}

TEST(RolloutRecordTest, RolloutsThatDoNotVerifyOrDisagreeWithTheirRecordAreRefused) {
  const auto keys = *base::Ed25519::Generate();
  const auto stranger = *base::Ed25519::Generate();
  const package::PublisherKeySet trusted({keys.publicKeyHex});
  RolloutRecord otherVersion = ARollout(keys.secretKeyPem);
  // The rollout still says 2 while the record inside says 3. Both signatures are good, so the
  // refusal has to come from comparing the versions.
  otherVersion.recordText = *RecordOf("3").Sign(keys.secretKeyPem);
  RolloutRecord share = ARollout(keys.secretKeyPem);
  share.share = 101;
  RolloutRecord itself = ARollout(keys.secretKeyPem);
  itself.replaces = "2";
  std::string edited = *ARollout(keys.secretKeyPem).Sign(keys.secretKeyPem);
  // The new text has the same 8 characters of length, so only the signature stops matching. The
  // signed text must contain this exact wording: if find returned npos, replace would throw
  // std::out_of_range.
  edited.replace(edited.find("share 20"), 8, "share 90");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"signed by a stranger", *ARollout(keys.secretKeyPem).Sign(stranger.secretKeyPem)},
      {"its record signed by a stranger", *ARollout(stranger.secretKeyPem).Sign(keys.secretKeyPem)},
      {"the record of another version", *otherVersion.Sign(keys.secretKeyPem)},
      {"a share above 100", *share.Sign(keys.secretKeyPem)},
      {"replaces itself", *itself.Sign(keys.secretKeyPem)},
      {"the share edited", edited},
      {"cut off", edited.substr(0, edited.size() / 2)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(RolloutRecord::Parse(text, trusted)) << name;
  }
}

TEST(RolloutRecordTest, BucketsAreStablePerInstallAndSpreadEvenlyAndApartPerVersion) {
  int below20 = 0;
  int bothBelow20 = 0;
  std::set<int> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = package::NewInstallId();
    const int bucket = package::RolloutBucket(id, "2");
    ASSERT_GE(bucket, 0);
    ASSERT_LT(bucket, 100);
    EXPECT_EQ(package::RolloutBucket(id, "2"), bucket);
    seen.insert(bucket);
    if (bucket < 20) ++below20;
    // Both versions are tried on the same id: independent buckets give 0.2 * 0.2 = 0.04, or 400 of
    // 10,000. If the version did not enter the bucket, this count would equal below20, near 2,000.
    if (bucket < 20 && package::RolloutBucket(id, "3") < 20) ++bothBelow20;
  }
  EXPECT_EQ(seen.size(), 100u);
  // 20 % of 10,000 is 2,000; the binomial spread is 40, so 6 of those is far outside chance.
  EXPECT_NEAR(below20, 2000, 240);
  // Independent between versions: 4 % are in the first fifth of both.
  EXPECT_NEAR(bothBelow20, 400, 120);
}

TEST(RolloutRecordTest, TheInstallIdIsMadeOnceAndKept) {
  testing_support::ScratchFolder scratch;
  auto first = package::LoadOrCreateInstallId(scratch.Path());
  ASSERT_TRUE(first) << first.ErrorText();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(package::LoadOrCreateInstallId(scratch.Path()), *first);
  testing_support::ScratchFolder other;
  EXPECT_NE(*package::LoadOrCreateInstallId(other.Path()), *first);
  // A damaged id is replaced by a new one, which is kept from then on.
  ASSERT_TRUE(base::files::WriteAtomically(scratch / "install.id", "not hex\n"));
  // The first load after the damage has to write the new id back, or the second load below would
  // make yet another one and differ.
  auto replaced = package::LoadOrCreateInstallId(scratch.Path());
  ASSERT_TRUE(replaced) << replaced.ErrorText();
  EXPECT_NE(*replaced, *first);
  EXPECT_EQ(package::LoadOrCreateInstallId(scratch.Path()), *replaced);
}

}  // namespace
