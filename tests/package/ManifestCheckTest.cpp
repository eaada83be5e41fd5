#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include "tests/support/CaseName.h"
#include "tests/support/FramePump.h"

using namespace hotlaunch;

namespace {

using package::CheckedManifest;
using testing_support::PrintTo;

// One file of three bytes and one asset that points at it by index 0. The file name and the hash
// are both made of 64 'a's, so the file line is well formed whatever location is passed in, and a
// refusal comes from the location, the name or the version.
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
  const char* errorFragment;                       // empty: accepted
  base::ErrorKind kind = base::ErrorKind::Failed;  // of a refusal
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

  EXPECT_EQ(both.ErrorText(), alone.ErrorText());
  EXPECT_EQ(both.Kind(), alone.Kind());
  EXPECT_EQ(static_cast<bool>(both), static_cast<bool>(alone));
  if (std::string(check.errorFragment).empty()) {
    ASSERT_TRUE(both) << both.ErrorText();
    EXPECT_EQ(both->manifest->Serialize(), check.bytes);
    EXPECT_EQ(both->unsignedAccepted, !check.withKey);
  } else {
    EXPECT_FALSE(both);
    EXPECT_NE(both.ErrorText().find(check.errorFragment), std::string::npos) << both.ErrorText();
    EXPECT_EQ(both.Kind(), check.kind) << both.ErrorText();
  }
}

const std::string GOOD = ManifestBytes("Pkg", "1", "a.txt");
const std::string BAD_ENTRY = ManifestBytes("Pkg", "1", "../a.txt");
const std::string DUPLICATE = ManifestBytes("Pkg", "1", "a.txt", true);

/// The bytes with one location letter changed: well formed, but not what the checksum covers.
std::string Damaged(std::string bytes) {
  // The first match lies in the file line, because the file name also ends in "a.txt" and a tab
  // follows it: its 64th 'a' becomes 'b'. This is why the helper works on LONG_LINES too, whose
  // location ends in "x.txt". The length and the number of fields stay the same, so the checksum
  // is what fails.
  bytes[bytes.find("a.txt\t")] = 'b';
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestCheck,
                         testing::Values(CheckCase{"SignedAndSound", GOOD, std::nullopt, true, false, true, ""},
                                         CheckCase{"UnsignedWithoutAKey", GOOD, std::nullopt, false, false, false, ""},
                                         CheckCase{"SignedByAnother", GOOD, std::nullopt, true, true, true,
                                                   "does not match its signature", base::ErrorKind::Refused},
                                         CheckCase{"NoSignatureButAKey", GOOD, std::nullopt, false, false, true,
                                                   "has no signature", base::ErrorKind::Refused},
                                         CheckCase{"GarbageSignature", GOOD, std::string("zz"), false, false, true,
                                                   "does not match", base::ErrorKind::Refused},
                                         // A bad signature is reported, not the bad entry behind it.
                                         CheckCase{"BadEntryBadSignature", BAD_ENTRY, std::nullopt, true, true, true,
                                                   "does not match", base::ErrorKind::Refused},
                                         CheckCase{"BadEntrySigned", BAD_ENTRY, std::nullopt, true, false, true,
                                                   "rejected: manifest line", base::ErrorKind::Invalid},
                                         CheckCase{"OtherPackage", ManifestBytes("Other", "1", "a.txt"), std::nullopt,
                                                   true, false, true, "is for Other 1, expected Pkg 1",
                                                   base::ErrorKind::Refused},
                                         CheckCase{"OtherVersion", ManifestBytes("Pkg", "2", "a.txt"), std::nullopt,
                                                   false, false, false, "expected Pkg 1", base::ErrorKind::Refused},
                                         CheckCase{"NotAManifest", std::string("junk"), std::nullopt, false, false,
                                                   false, "bad header", base::ErrorKind::Invalid},
                                         // Signed as they are, so that the checksum is what decides.
                                         CheckCase{"DamagedSigned", Damaged(GOOD), std::nullopt, true, false, true,
                                                   "checksum does not match", base::ErrorKind::Invalid},
                                         CheckCase{"DamagedUnsigned", Damaged(GOOD), std::nullopt, false, false, false,
                                                   "checksum does not match", base::ErrorKind::Invalid},
                                         CheckCase{"Duplicate", DUPLICATE, std::nullopt, true, false, true,
                                                   "duplicate location", base::ErrorKind::Invalid},
                                         // A damaged checksum is reported before a duplicate entry.
                                         CheckCase{"DuplicateDamaged", Damaged(DUPLICATE), std::nullopt, false, false,
                                                   false, "checksum does not match", base::ErrorKind::Invalid},
                                         CheckCase{"CutOff", GOOD.substr(0, GOOD.size() - 1), std::nullopt, false,
                                                   false, false, "expected \"checksum", base::ErrorKind::Invalid}),
                         testing_support::CaseName());

// The check a manifest download makes while its bytes arrive: the same verdict however the bytes
// are split, a cap that stops the transfer, and the record's size and hash when one is given.
struct BodyCase {
  const char* name;
  std::string bytes;
  /// Checked against these bytes' size and SHA-256 (as a signed version record names them).
  std::optional<std::string> recorded;
  const char* refusal;  // empty: the bytes pass
};

class ManifestBodyCheckTest : public testing::TestWithParam<BodyCase> {};

TEST_P(ManifestBodyCheckTest, GivesOneVerdictHoweverTheBytesAreSplit) {
  const BodyCase& body = GetParam();
  std::optional<package::ManifestBodyCheck::Expected> expected;
  if (body.recorded)
    expected = package::ManifestBodyCheck::Expected{body.recorded->size(), base::Sha256::Of(*body.recorded)};
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}, body.bytes.size() + 1}) {
    package::ManifestBodyCheck check("M from the server", 1 << 20, expected);
    // What an earlier answer gave is void after a restart.
    ASSERT_TRUE(check.Consume("hotlaunch-manifest 1\njunk"));
    check.Restart();
    for (std::size_t at = 0; at < body.bytes.size(); at += piece) {
      ASSERT_TRUE(check.Consume(std::string_view(body.bytes).substr(at, piece)));
    }
    const base::Status finished = check.Finish();
    EXPECT_EQ(finished.Ok(), check.Verdict().Ok());
    if (std::string(body.refusal).empty()) {
      EXPECT_TRUE(check.Verdict().Ok()) << "pieces of " << piece << ": " << check.Verdict().ErrorText();
      // Without a record the checksum line was hashed on arrival: what it covers is handed on.
      if (!body.recorded) {
        const std::size_t covered = body.bytes.rfind("checksum ");
        ASSERT_TRUE(check.Cover()) << "pieces of " << piece;
        EXPECT_EQ(check.Cover()->bytes, covered) << "pieces of " << piece;
        EXPECT_EQ(check.Cover()->sha256, base::Sha256::Of(std::string_view(body.bytes).substr(0, covered)));
      } else {
        EXPECT_FALSE(check.Cover()) << "pieces of " << piece;
      }
    } else {
      EXPECT_FALSE(check.Cover()) << "pieces of " << piece;
      EXPECT_NE(check.Verdict().ErrorText().find(body.refusal), std::string::npos)
          << "pieces of " << piece << ": " << check.Verdict().ErrorText();
    }
  }
}

// A location of 304 bytes is far longer than a checksum line, which has 9 + 64 characters, and it
// spans several pieces of 100 bytes.
const std::string LONG_LINES = ManifestBytes("Pkg", "1", std::string(300, 'x') + ".txt");

/// The bytes with one line more after the checksum line.
std::string Trailing(std::string bytes, const std::string& line) { return bytes + line; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestBodyCheckTest,
    testing::Values(
        BodyCase{"Sound", GOOD, std::nullopt, ""},
        BodyCase{"SoundWithLinesLongerThanAChecksumLine", LONG_LINES, std::nullopt, ""},
        BodyCase{"Damaged", Damaged(GOOD), std::nullopt, "checksum does not match the manifest's bytes"},
        BodyCase{"DamagedWithLongLines", Damaged(LONG_LINES), std::nullopt, "checksum does not match"},
        BodyCase{"CutOff", GOOD.substr(0, GOOD.size() - 1), std::nullopt, "does not end with its checksum line"},
        BodyCase{"CutInTheMiddle", GOOD.substr(0, GOOD.size() / 2), std::nullopt,
                 "does not end with its checksum line"},
        BodyCase{"ALineAfterTheChecksum", Trailing(GOOD, "files 0\n"), std::nullopt,
                 "does not end with its checksum line"},
        BodyCase{"ALongLineAfterTheChecksum", Trailing(GOOD, "checksum " + std::string(200, 'a') + "\n"), std::nullopt,
                 "does not end with its checksum line"},
        BodyCase{"AMalformedChecksum", Trailing(GOOD.substr(0, GOOD.rfind("checksum ")), "checksum xyz\n"),
                 std::nullopt, "malformed checksum"},
        BodyCase{"Empty", "", std::nullopt, "does not end with its checksum line"},
        BodyCase{"AsRecorded", GOOD, GOOD, ""},
        // With a record, its hash decides: a manifest whose own checksum holds is refused too.
        BodyCase{"AnotherSoundManifestThanRecorded", LONG_LINES, GOOD,
                 "is not the one its signed version record names"},
        BodyCase{"ShorterThanRecorded", GOOD.substr(0, 10), GOOD, "is not the one its signed version record names"}),
    testing_support::CaseName());

// The checks after a download that hashed the checksum line as the bytes arrived take that digest
// instead of hashing again, as long as it covers what the checksum line does.
struct CoverCase {
  const char* name;
  std::ptrdiff_t lengthOffset;  // from the start of the checksum line
  bool digestOfTheseBytes;
  const char* errorFragment;  // empty: accepted
};

class ManifestCheckWithCover : public testing::TestWithParam<CoverCase> {};

TEST_P(ManifestCheckWithCover, TakesTheDigestHashedOnArrivalForWhatItCovers) {
  const CoverCase& row = GetParam();
  const std::size_t covered = GOOD.rfind("checksum ") + row.lengthOffset;
  package::ChecksumCover cover;
  cover.bytes = covered;
  cover.sha256 = base::Sha256::Of(row.digestOfTheseBytes ? std::string_view(GOOD).substr(0, covered) : "other bytes");
  engine::World world;
  tasks::Task<CheckedManifest> checking = package::CheckManifestBytesOnWorkers(
      std::make_shared<const std::string>(GOOD), std::nullopt, "Pkg", "1", "", "here", cover);
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return checking.IsDone(); }));
  const CheckedManifest& checked = checking.Result();
  if (std::string(row.errorFragment).empty()) {
    EXPECT_TRUE(checked) << checked.ErrorText();
  } else {
    EXPECT_FALSE(checked);
    EXPECT_NE(checked.ErrorText().find(row.errorFragment), std::string::npos) << checked.ErrorText();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestCheckWithCover,
    testing::Values(CoverCase{"OfTheseBytes", 0, true, ""},
                    // The digest given is the one compared: the bytes are not hashed a second time.
                    CoverCase{"ADigestOfOtherBytes", 0, false, "checksum does not match"},
                    // A cover of another range is no use: the parse's own range is hashed.
                    CoverCase{"OfAnotherRange", -1, false, ""}),
    testing_support::CaseName());

TEST(ManifestBodyCheckCap, StopsTheTransferPastTheCap) {
  package::ManifestBodyCheck check("M", 10, std::nullopt);
  // Exactly ten bytes still fit; the eleventh is refused by the Consume call that brings it,
  // without waiting for Finish.
  EXPECT_TRUE(check.Consume("0123456789"));
  const base::Status error = check.Consume("x");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.ErrorText(), "the answer is larger than the limit of 10 bytes");
}

}  // namespace
