/*
 * Checks signed key rotations, in which an old publisher key names its successor, and the set of
 * keys that results from them. The tests make fresh key pairs, sign statements with Rotate, and
 * either parse the text back or feed the statements to a PublisherKeySet that starts from the
 * app's keys. Accepting a statement moves trust to the new key and retires the old one. The set is
 * then asked what it trusts, whose signature it takes and what survives Store and Load.
 */
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

using package::KeyRotation;
using package::PublisherKeySet;

base::Ed25519::KeyPair NewKeys() { return *base::Ed25519::Generate(); }

// Only the old key's secret signs; the new key takes part with its public half alone. The two must
// differ, as Sign refuses a rotation to the same key.
KeyRotation Rotate(const base::Ed25519::KeyPair& from, const base::Ed25519::KeyPair& to, std::int64_t issued = 100) {
  auto rotation = KeyRotation::Sign(from.secretKeyPem, to.publicKeyHex, issued);
  EXPECT_TRUE(rotation) << rotation.ErrorText();
  return *rotation;
}

TEST(KeyRotationTest, AStatementParsesBackAndVerifiesUnderTheOldKeyItNames) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  const KeyRotation signed_ = Rotate(k1, k2, 1'800'000'000);
  auto parsed = KeyRotation::Parse(signed_.text);
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ(parsed->oldKey, k1.publicKeyHex);
  EXPECT_EQ(parsed->newKey, k2.publicKeyHex);
  EXPECT_EQ(parsed->issued, 1'800'000'000);
  EXPECT_EQ(parsed->text, signed_.text);
}

TEST(KeyRotationTest, DamagedOrForgedStatementsAreRefused) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  const auto k3 = NewKeys();
  const std::string good = Rotate(k1, k2).text;
  std::string otherNew = good;
  // 64 is the length of a 32-byte Ed25519 public key in hex, so the swap keeps the layout and
  // leaves a well-formed statement whose signature no longer fits.
  otherNew.replace(otherNew.find(k2.publicKeyHex), 64, k3.publicKeyHex);
  std::string cut = good.substr(0, good.size() - 1);
  std::string otherOld = good;
  // Now the statement names k3 as the old key but still carries k1's signature.
  otherOld.replace(otherOld.find(k1.publicKeyHex), 64, k3.publicKeyHex);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the new key changed", otherNew},
      {"the old key changed", otherOld},
      {"cut off", cut},
      {"empty", ""},
      {"another file", "hotlaunch-version-record 1\n"},
      {"too long", std::string(2000, 'x') + "\n"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(KeyRotation::Parse(text)) << name;
  }
  EXPECT_FALSE(KeyRotation::Sign(k1.secretKeyPem, k1.publicKeyHex, 1)) << "a rotation to the same key";
  EXPECT_FALSE(KeyRotation::Sign(k1.secretKeyPem, "12ab", 1)) << "a new key that is no key";
}

TEST(KeyRotationTest, AChainIsItsStatementsOneAfterAnother) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  const auto k3 = NewKeys();
  auto chain = KeyRotation::ParseChain(Rotate(k1, k2).text + Rotate(k2, k3).text);
  ASSERT_TRUE(chain) << chain.ErrorText();
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[1].newKey, k3.publicKeyHex);
  // An empty chain is valid and holds no rotation, while a bad tail refuses the whole chain, the
  // sound statement before it included.
  EXPECT_TRUE(KeyRotation::ParseChain("").HasValue());
  EXPECT_FALSE(KeyRotation::ParseChain(Rotate(k1, k2).text + "junk\n"));
}

TEST(PublisherKeySetTest, ARotationReplacesTheOldKeyForGood) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  PublisherKeySet keys({k1.publicKeyHex});
  ASSERT_TRUE(keys.Accept(Rotate(k1, k2)));
  EXPECT_EQ(keys.Trusted(), std::vector<std::string>{k2.publicKeyHex});
  EXPECT_TRUE(keys.IsRetired(k1.publicKeyHex));
  EXPECT_EQ(keys.Known(), (std::vector<std::string>{k2.publicKeyHex, k1.publicKeyHex}));
  // What the old key signs now is not taken; what the new one signs is.
  const std::string message = "a release";
  // Both signatures are genuine, so SignerOf turns down the old one because k1 is retired.
  // KnownSignerOf still names k1.
  const auto byOld = package::DetachedSignatureText(*base::Ed25519::Sign(k1.secretKeyPem, message));
  const auto byNew = package::DetachedSignatureText(*base::Ed25519::Sign(k2.secretKeyPem, message));
  EXPECT_EQ(keys.SignerOf(message, byOld), std::nullopt);
  EXPECT_EQ(keys.SignerOf(message, byNew), k2.publicKeyHex);
  EXPECT_EQ(keys.KnownSignerOf(message, byOld), k1.publicKeyHex);
}

TEST(PublisherKeySetTest, StatementsAreRefusedWhenAnUntrustedOrRetiredKeySignedThemOrTheyNameARetiredKey) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  const auto k3 = NewKeys();
  const auto stranger = NewKeys();
  PublisherKeySet keys({k1.publicKeyHex});
  const auto byStranger = keys.Accept(Rotate(stranger, k2));
  EXPECT_FALSE(byStranger);
  EXPECT_NE(byStranger.ErrorText().find("does not trust"), std::string::npos) << byStranger.ErrorText();
  ASSERT_TRUE(keys.Accept(Rotate(k1, k2)));
  // The later issue time of 200 does not help: k1 lost its say with the rotation to k2.
  const auto byRetired = keys.Accept(Rotate(k1, k3, 200));
  EXPECT_FALSE(byRetired);
  EXPECT_NE(byRetired.ErrorText().find("retired already"), std::string::npos) << byRetired.ErrorText();
  // k2 is trusted at this point, so the refusal rests on the key it names.
  const auto back = keys.Accept(Rotate(k2, k1));
  EXPECT_FALSE(back);
  EXPECT_NE(back.ErrorText().find("never goes back"), std::string::npos) << back.ErrorText();
  EXPECT_EQ(keys.Trusted(), std::vector<std::string>{k2.publicKeyHex});
  // The statement accepted before is accepted again without a change.
  EXPECT_TRUE(keys.Accept(keys.Accepted().front()));
  EXPECT_EQ(keys.Accepted().size(), 1u);
}

TEST(PublisherKeySetTest, AChainIsAcceptedInWhateverOrderItIsListed) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  const auto k3 = NewKeys();
  PublisherKeySet keys({k1.publicKeyHex});
  // k2 is not trusted until k1's statement is taken, so a single pass in list order would refuse
  // the first one.
  const auto outcome = keys.AcceptChain({Rotate(k2, k3), Rotate(k1, k2)});
  EXPECT_EQ(outcome.accepted, 2u);
  EXPECT_TRUE(outcome.refusals.empty());
  EXPECT_EQ(keys.Trusted(), std::vector<std::string>{k3.publicKeyHex});
}

TEST(PublisherKeySetTest, AnAppWithTwoKeysTrustsBothUntilOneIsRotatedAway) {
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  PublisherKeySet keys({k1.publicKeyHex, k2.publicKeyHex});
  EXPECT_EQ(keys.Trusted().size(), 2u);
  // The rotation leads to a key that is trusted already: k2 stays listed once and k1 drops out.
  ASSERT_TRUE(keys.Accept(Rotate(k1, k2)));
  EXPECT_EQ(keys.Trusted(), std::vector<std::string>{k2.publicKeyHex});
}

TEST(PublisherKeySetTest, TheCacheKeepsTheRotationsAndADamagedRecordIsAFailure) {
  testing_support::ScratchFolder scratch;
  const auto k1 = NewKeys();
  const auto k2 = NewKeys();
  const auto k3 = NewKeys();
  PublisherKeySet keys({k1.publicKeyHex});
  ASSERT_TRUE(keys.Accept(Rotate(k1, k2)));
  ASSERT_TRUE(keys.Accept(Rotate(k2, k3)));
  ASSERT_TRUE(keys.Store(scratch.Path()));
  // Load is given only the app's original key, so trust in k3 must come from the stored
  // statements.
  auto loaded = PublisherKeySet::Load(scratch.Path(), {k1.publicKeyHex});
  ASSERT_TRUE(loaded) << loaded.ErrorText();
  EXPECT_EQ(loaded->Trusted(), std::vector<std::string>{k3.publicKeyHex});
  EXPECT_TRUE(loaded->IsRetired(k1.publicKeyHex));
  EXPECT_TRUE(loaded->IsRetired(k2.publicKeyHex));
  // Without the file: the app's keys.
  auto fresh = PublisherKeySet::Load(scratch.Path() / "none", {k1.publicKeyHex});
  ASSERT_TRUE(fresh) << fresh.ErrorText();
  EXPECT_EQ(fresh->Trusted(), std::vector<std::string>{k1.publicKeyHex});
  // A record that does not follow from the app's keys, or is damaged, is refused.
  EXPECT_FALSE(PublisherKeySet::Load(scratch.Path(), {NewKeys().publicKeyHex}));
  // Falling back to the app's keys here would trust the retired k1 again, so damage is a failure
  // while an absent file is not.
  ASSERT_TRUE(base::files::WriteAtomically(scratch.Path() / PublisherKeySet::FILE_NAME, "damaged\n"));
  EXPECT_FALSE(PublisherKeySet::Load(scratch.Path(), {k1.publicKeyHex}));
}

}  // namespace
