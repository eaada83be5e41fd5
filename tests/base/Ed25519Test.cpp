#include <hotlaunch/platform/base/Ed25519.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <openssl/err.h>

#include <hotlaunch/platform/base/Hex.h>

using namespace hotlaunch;

namespace {

using base::Ed25519;

TEST(Ed25519Test, SignaturesVerifyOnlyForTheSignedBytesAndTheSigningKey) {
  const auto pair = Ed25519::Generate();
  const auto other = Ed25519::Generate();
  ASSERT_TRUE(pair && other);
  EXPECT_EQ(Ed25519::PublicKeyOf(pair->secretKeyPem), pair->publicKeyHex);
  const auto signature = Ed25519::Sign(pair->secretKeyPem, "module bytes");
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->size(), Ed25519::SIGNATURE_SIZE);
  const std::string publicKey = *base::FromHex(pair->publicKeyHex);
  EXPECT_TRUE(Ed25519::Verify(publicKey, "module bytes", *signature));
  EXPECT_FALSE(Ed25519::Verify(publicKey, "module bytez", *signature));
  EXPECT_FALSE(Ed25519::Verify(*base::FromHex(other->publicKeyHex), "module bytes", *signature));
  // Signing is deterministic.
  EXPECT_EQ(Ed25519::Sign(pair->secretKeyPem, "module bytes"), *signature);
}

TEST(Ed25519Test, AKeyThatIsNoEd25519SecretKeyIsRefusedWithOneText) {
  const auto pair = Ed25519::Generate();
  ASSERT_TRUE(pair);
  const std::string notAKey = "the text is not an Ed25519 secret key in PEM form";
  for (const std::string& pem : {std::string("not a key"), pair->secretKeyPem.substr(0, 40), pair->publicKeyHex}) {
    SCOPED_TRACE(pem);
    EXPECT_EQ(Ed25519::Sign(pem, "bytes").ErrorText(), notAKey);
    EXPECT_EQ(Ed25519::PublicKeyOf(pem).ErrorText(), notAKey);
  }
  EXPECT_THROW((void)*Ed25519::Sign("not a key", "bytes"), std::logic_error);
}

TEST(Ed25519Test, EveryFailureLeavesTheOpenSslErrorQueueEmpty) {
  const auto pair = Ed25519::Generate();
  ASSERT_TRUE(pair);
  const std::string publicKey = *base::FromHex(pair->publicKeyHex);
  std::string flipped = *Ed25519::Sign(pair->secretKeyPem, "bytes");
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  std::string notOnTheCurve(Ed25519::SIGNATURE_SIZE, '\xff');
  struct Case {
    const char* what;
    std::function<bool()> fails;
  };
  const Case cases[] = {
      {"a flipped signature", [&] { return !Ed25519::Verify(publicKey, "bytes", flipped); }},
      {"a signature of no point", [&] { return !Ed25519::Verify(publicKey, "bytes", notOnTheCurve); }},
      {"a signature of the wrong size", [&] { return !Ed25519::Verify(publicKey, "bytes", flipped.substr(1)); }},
      {"a key of the wrong size", [&] { return !Ed25519::Verify(publicKey.substr(1), "bytes", flipped); }},
      {"signing with text that is no key", [] { return !Ed25519::Sign("not a key", "bytes"); }},
      {"signing with a PEM that is cut", [&] { return !Ed25519::Sign(pair->secretKeyPem.substr(0, 40), "x"); }},
      {"the public key of no key", [] { return !Ed25519::PublicKeyOf("-----BEGIN PRIVATE KEY-----\nAAAA\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

}  // namespace
