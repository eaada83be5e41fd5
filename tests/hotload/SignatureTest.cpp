/*
 * Checks publisher signatures in three layers: decoding keys and signatures from text, the bare
 * Ed25519 check, and VerifyModule, which joins them and yields a module only when the status is
 * Valid. Keys are made by the TestKey helper, which signs the sample bytes and gives its public
 * half as hex. Each bad input is derived from a good one by a small change, so a refusal points at
 * that change. Refusals are compared by status and by exact error text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include <openssl/err.h>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/hotload/Signature.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include "tests/hotload/HotloadTestSupport.h"

using namespace hotlaunch;

namespace {

using hotload::SignatureStatus;
using hotload_test::TestKey;

TEST(SignatureTest, PublicKeyIsSixtyFourHexDigits) {
  const std::string key = TestKey().PublicKeyHex();
  // The cases below cut and extend this string, so they only mean something if it starts at the
  // full length.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(hotload::DecodePublicKey(key)->size(), 32u);
  // 62 digits make 31 bytes and the next line's 66 make 33; both are refused, so a key is neither
  // padded nor cut to fit.
  EXPECT_FALSE(hotload::DecodePublicKey(key.substr(0, 62)));
  EXPECT_FALSE(hotload::DecodePublicKey(key + "00"));
  std::string notHex = key;
  notHex[0] = 'z';
  EXPECT_FALSE(hotload::DecodePublicKey(notHex));
  // Unlike a signature, a key may not carry a line ending.
  EXPECT_FALSE(hotload::DecodePublicKey(key + "\n"));
  EXPECT_EQ(hotload::DecodePublicKey(notHex).ErrorText(), "the publisher key is not 64 hexadecimal digits");
  EXPECT_EQ(hotload::DecodePublicKey(key.substr(2)).ErrorText(), "the publisher key is not 64 hexadecimal digits");
}

TEST(SignatureTest, SignatureAssetIsRawOrOneLineOfHex) {
  const std::string raw = TestKey().Sign("bytes");
  const std::string hex = base::ToHex(raw);
  // A raw signature is 64 bytes and its hex form 128 digits, so the two can be told apart by
  // length.
  EXPECT_EQ(hotload::DecodeSignature(raw), raw);
  EXPECT_EQ(hotload::DecodeSignature(hex), raw);
  EXPECT_EQ(hotload::DecodeSignature(hex + "\n"), raw);
  EXPECT_EQ(hotload::DecodeSignature(hex + "\r\n"), raw);
  // 65 raw bytes, then 127 digits, then a second newline: one line ending is tolerated after hex,
  // and nothing else is.
  EXPECT_FALSE(hotload::DecodeSignature(raw + "x"));
  EXPECT_FALSE(hotload::DecodeSignature(hex.substr(1)));
  EXPECT_FALSE(hotload::DecodeSignature(hex + "\n\n"));
  EXPECT_FALSE(hotload::DecodeSignature(""));
  std::string notHex = hex;
  notHex[5] = 'g';
  EXPECT_EQ(hotload::DecodeSignature(notHex).ErrorText(), "the signature is malformed");
  EXPECT_EQ(hotload::DecodeSignature(raw.substr(1)).ErrorText(), "the signature is malformed");
}

TEST(SignatureTest, VerifyEd25519AcceptsOnlyTheSignedBytesWithTheSigningKey) {
  const TestKey key;
  // The second pair provides a well-formed key that did not sign the message, which must give
  // Mismatch and not MalformedKey.
  const TestKey otherKey;
  const std::string message = "the module bytes";
  const std::string signature = key.Sign(message);
  const std::string publicKey = *hotload::DecodePublicKey(key.PublicKeyHex());
  const std::string otherPublicKey = *hotload::DecodePublicKey(otherKey.PublicKeyHex());
  std::string flipped = signature;
  // Flipping one bit with XOR changes the byte whatever its value was, while the length stays
  // right, so this is a mismatch and not a malformed signature.
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);

  EXPECT_EQ(hotload::VerifyEd25519(message, signature, publicKey), SignatureStatus::Valid);
  EXPECT_EQ(hotload::VerifyEd25519("the module bytez", signature, publicKey), SignatureStatus::Mismatch);
  EXPECT_EQ(hotload::VerifyEd25519(message, flipped, publicKey), SignatureStatus::Mismatch);
  EXPECT_EQ(hotload::VerifyEd25519(message, signature, otherPublicKey), SignatureStatus::Mismatch);
  // Inputs one byte short, 63 and 31 bytes, are reported as malformed, each with the status that
  // names the faulty input.
  EXPECT_EQ(hotload::VerifyEd25519(message, signature.substr(1), publicKey), SignatureStatus::MalformedSignature);
  EXPECT_EQ(hotload::VerifyEd25519(message, signature, publicKey.substr(1)), SignatureStatus::MalformedKey);
  // A failed check leaves nothing on OpenSSL's error queue for the next user of the library.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(SignatureTest, VerifyModulePassesOnlyAGoodSignatureWithTheConfiguredKey) {
  const TestKey key;
  const TestKey otherKey;
  const std::string bytes =
      "\x7f"
      "ELF module bytes";
  const std::string signature = key.Sign(bytes);
  const std::string keyHex = key.PublicKeyHex();
  std::string notHexKey = keyHex;
  notHexKey[0] = 'g';
  std::string upperKey = keyHex;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string prefixedKey = "0x";
  prefixedKey += keyHex;
  struct Case {
    const char* what;
    std::optional<std::string> signature;
    std::optional<std::string> keyHex;
    SignatureStatus status;
  };
  // Absent and empty inputs both count as missing, while inputs that are present but undecodable
  // count as malformed. Signature and key are optional for that reason.
  const Case cases[] = {
      {"good raw signature", signature, keyHex, SignatureStatus::Valid},
      {"good hex signature", base::ToHex(signature) + "\n", keyHex, SignatureStatus::Valid},
      {"upper-case key", signature, upperKey, SignatureStatus::Valid},
      {"missing signature", std::nullopt, keyHex, SignatureStatus::MissingSignature},
      {"empty signature", std::string(), keyHex, SignatureStatus::MissingSignature},
      {"signature of other bytes", key.Sign("other bytes"), keyHex, SignatureStatus::Mismatch},
      {"truncated signature", signature.substr(0, 63), keyHex, SignatureStatus::MalformedSignature},
      {"wrong key", signature, otherKey.PublicKeyHex(), SignatureStatus::Mismatch},
      {"missing key", signature, std::nullopt, SignatureStatus::MissingKey},
      {"empty key", signature, std::string(), SignatureStatus::MissingKey},
      {"key not hex", signature, notHexKey, SignatureStatus::MalformedKey},
      {"key too short", signature, keyHex.substr(0, 63), SignatureStatus::MalformedKey},
      {"key with prefix", signature, prefixedKey, SignatureStatus::MalformedKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = hotload::VerifyModule("Hotfix.dll", bytes, c.signature, c.keyHex);
    // The result converts to true exactly when a module was produced, so every other status must
    // leave it false.
    EXPECT_EQ(static_cast<bool>(result), c.status == SignatureStatus::Valid);
    if (c.status == SignatureStatus::Valid) {
      EXPECT_EQ(result.ErrorText(), "");
      EXPECT_EQ(result->Location(), "Hotfix.dll");
      EXPECT_EQ(result->Bytes(), bytes);
    } else {
      EXPECT_EQ(result.Kind(), base::ErrorKind::Refused);
      // The message is built from the location, the status name and its description, so each
      // status is checked to reach the caller in readable form.
      EXPECT_EQ(result.ErrorText(), "Hotfix.dll failed signature verification (" +
                                        std::string(hotload::StatusName(c.status)) +
                                        "): " + std::string(hotload::Describe(c.status)));
    }
  }
}

TEST(SignatureTest, VerifiedModuleOwnsACopyOfTheCheckedBytes) {
  const TestKey key;
  std::string bytes = "module bytes";
  const std::string signature = key.Sign(bytes);
  auto result = hotload::VerifyModule("Hotfix.dll", bytes, signature, key.PublicKeyHex());
  // The module is read through the result below, which needs a value to be there.
  ASSERT_TRUE(result);
  bytes[0] = 'X';  // the caller's buffer changing afterwards does not change what was verified
  EXPECT_EQ(result->Bytes(), "module bytes");
}

}  // namespace
