#include <gtest/gtest.h>

#include <hotlaunch/base/Ed25519.h>
#include <hotlaunch/engine/World.h>
#include <hotlaunch/package/Crypto.h>
#include <hotlaunch/package/ManifestCheck.h>
#include "support/CaseName.h"
#include "support/FramePump.h"

using namespace hotlaunch;

namespace {

using testing_support::PrintTo;
using package::CheckedManifest;

std::string ManifestBytes(const std::string& name, const std::string& version, const std::string& location,
                          bool twice = false) {
  package::PackageManifest manifest;
  manifest.packageName = name;
  manifest.packageVersion = version;
  package::ManifestFile file;
  file.fileName = std::string(64, 'a') + ".txt";
  file.size = 3;
  file.sha256 = *package::ParseSha256Hex(std::string(64, 'a'));
  manifest.files.push_back(file);
  manifest.assets.push_back({location, 0});
  if (twice) manifest.assets.push_back({location, 0});
  return manifest.Serialize();  // Serialize does not check, so a bad location goes out as written
}

struct CheckCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> signature;  // filled in by the test when "sign" is set
  bool sign;
  bool signWithOther;
  bool withKey;
  const char* errorFragment;  // empty: accepted
};

class ManifestCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ManifestCheck, OnTwoWorkersGivesTheSameOutcomeAsOneAfterTheOther) {
  static const auto keys = base::Ed25519::Generate();
  static const auto other = base::Ed25519::Generate();
  ASSERT_TRUE(keys && other);
  const CheckCase& check = GetParam();
  std::optional<std::string> signature = check.signature;
  if (check.sign) {
    signature = package::DetachedSignatureText(
        *base::Ed25519::Sign((check.signWithOther ? other : keys)->secretKeyPem, check.bytes));
  }
  const std::string key = check.withKey ? keys->publicKeyHex : std::string();

  const CheckedManifest alone = package::CheckManifestBytes(check.bytes, signature, "Pkg", "1", key, "here");
  engine::World world;
  tasks::Task<CheckedManifest> checking = package::CheckManifestBytesOnWorkers(
      std::make_shared<const std::string>(check.bytes), signature, "Pkg", "1", key, "here");
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return checking.IsDone(); }));
  const CheckedManifest& both = checking.Result();

  EXPECT_EQ(both.error, alone.error);
  EXPECT_EQ(both.manifest != nullptr, alone.manifest != nullptr);
  if (std::string(check.errorFragment).empty()) {
    ASSERT_TRUE(both.manifest) << both.error;
    EXPECT_EQ(both.manifest->Serialize(), check.bytes);
    EXPECT_EQ(both.unsignedAccepted, !check.withKey);
  } else {
    EXPECT_FALSE(both.manifest);
    EXPECT_NE(both.error.find(check.errorFragment), std::string::npos) << both.error;
  }
}

const std::string GOOD = ManifestBytes("Pkg", "1", "a.txt");
const std::string BAD_ENTRY = ManifestBytes("Pkg", "1", "../a.txt");
const std::string DUPLICATE = ManifestBytes("Pkg", "1", "a.txt", true);

/// The bytes with one location letter changed: well formed, but not what the checksum covers.
std::string Damaged(std::string bytes) {
  bytes[bytes.find("a.txt\t")] = 'b';
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestCheck,
    testing::Values(CheckCase{"SignedAndSound", GOOD, std::nullopt, true, false, true, ""},
                    CheckCase{"UnsignedWithoutAKey", GOOD, std::nullopt, false, false, false, ""},
                    CheckCase{"SignedByAnother", GOOD, std::nullopt, true, true, true, "does not match its signature"},
                    CheckCase{"NoSignatureButAKey", GOOD, std::nullopt, false, false, true, "has no signature"},
                    CheckCase{"GarbageSignature", GOOD, std::string("zz"), false, false, true, "does not match"},
                    // A bad signature is reported, not the bad entry behind it.
                    CheckCase{"BadEntryBadSignature", BAD_ENTRY, std::nullopt, true, true, true, "does not match"},
                    CheckCase{"BadEntrySigned", BAD_ENTRY, std::nullopt, true, false, true, "rejected: manifest line"},
                    CheckCase{"OtherPackage", ManifestBytes("Other", "1", "a.txt"), std::nullopt, true, false, true,
                              "is for Other 1, expected Pkg 1"},
                    CheckCase{"OtherVersion", ManifestBytes("Pkg", "2", "a.txt"), std::nullopt, false, false, false,
                              "expected Pkg 1"},
                    CheckCase{"NotAManifest", std::string("junk"), std::nullopt, false, false, false, "bad header"},
                    // Signed as they are, so that the checksum is what decides.
                    CheckCase{"DamagedSigned", Damaged(GOOD), std::nullopt, true, false, true, "checksum does not match"},
                    CheckCase{"DamagedUnsigned", Damaged(GOOD), std::nullopt, false, false, false, "checksum does not match"},
                    CheckCase{"Duplicate", DUPLICATE, std::nullopt, true, false, true, "duplicate location"},
                    // A damaged checksum is reported before a duplicate entry.
                    CheckCase{"DuplicateDamaged", Damaged(DUPLICATE), std::nullopt, false, false, false,
                              "checksum does not match"},
                    CheckCase{"CutOff", GOOD.substr(0, GOOD.size() - 1), std::nullopt, false, false, false,
                              "expected \"checksum"}),
    testing_support::CaseName());

}  // namespace
