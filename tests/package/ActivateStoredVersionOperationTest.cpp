// Going back to a version the cache holds, in host play mode over a real cache folder: the stored
// manifest is checked again before it is used, and the floor of accepted sequence numbers stays.
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/operations/ActivateStoredVersionOperation.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

/// What is done to the cache before version 1 is asked for, and what must come of it.
struct ActivationCase {
  const char* name;
  // Runs when both versions are stored and version 2 is active; it gets the package's cache
  // folder.
  std::function<void(const fs::path& cache)> spoil;
  const char* version;
  const char* error;  // a fragment of the error; none when the activation succeeds
};

// Lets GoogleTest show a case by its name instead of dumping its bytes.
void PrintTo(const ActivationCase& c, std::ostream* out) { *out << c.name; }

// Publishes versions 1 and 2 of one package, signed with a fresh key pair, and serves them for a
// host package to download. The parameterized test and the digest test share this setup; the
// latter is a TEST_F and has no parameter, so the setup must not call GetParam.
class ActivateStoredVersion : public testing_support::HostPackageFixture,
                              public ::testing::WithParamInterface<ActivationCase> {
 protected:
  void SetUp() override {
    HostPackageFixture::SetUp();
    // Key generation can fail; stopping here keeps keys_ from being read without a value.
    ASSERT_TRUE(keys_);
    package::ResourceManager::SetPublisherKey(keys_->publicKeyHex);
    // Both versions hold a.txt with different text, so an update from 1 to 2 changes the content
    // and not only the version name.
    testing_support::PackFiles(scratch_ / "in1", ContentFolder(), PACKAGE, "1", {{"a.txt", "one"}},
                               keys_->secretKeyPem);
    testing_support::PackFiles(scratch_ / "in2", ContentFolder(), PACKAGE, "2", {{"a.txt", "two"}},
                               keys_->secretKeyPem);
  }
  // The publisher key is set on ResourceManager itself, not on one package, so this test's key
  // would otherwise stay in place for the next test.
  void TearDown() override { package::ResourceManager::SetPublisherKey(""); }

  // The tests change files in this folder directly, without going through the package.
  fs::path Cache() const { return scratch_ / "sandbox" / "hotlaunch" / PACKAGE; }

  // The secret half signs the packed versions, and the public half is what the stored manifests
  // are checked against.
  base::Result<base::Ed25519::KeyPair> keys_ = base::Ed25519::Generate();
  testing_support::FaultServer server_{ContentFolder()};
};

TEST_P(ActivateStoredVersion, ChecksTheStoredManifestAgain) {
  auto pkg = InitHost(server_.BaseUrl());
  // Updating to 1 and then to 2 leaves both in the cache with 2 active, the state that every case
  // starts from.
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), package::EOperationStatus::Succeed);
  ASSERT_EQ(UpdateTo(*pkg, "2")->Status(), package::EOperationStatus::Succeed);
  // Read before the cache is spoiled and compared at the end, because neither a success nor a
  // failure may move the floor. Going back from 2 to 1, for example, must leave the text that was
  // there while 2 was active.
  const std::string sequence = base::files::ReadAll(Cache() / "manifest.sequence").ValueOr("");
  GetParam().spoil(Cache());

  auto activation = pkg->ActivateStoredVersionAsync(GetParam().version);
  ASSERT_TRUE(testing_support::PumpOperation(world_, *activation));
  if (GetParam().error == nullptr) {
    EXPECT_EQ(activation->Status(), package::EOperationStatus::Succeed) << activation->Error();
    EXPECT_EQ(pkg->GetPackageVersion(), GetParam().version);
    // The package's own answer and the version recorded in the cache folder must agree, on success
    // and on failure alike.
    EXPECT_EQ(testing_support::ActiveVersion(Cache()), GetParam().version);
  } else {
    EXPECT_EQ(activation->Status(), package::EOperationStatus::Failed);
    EXPECT_NE(activation->Error().find(GetParam().error), std::string::npos) << activation->Error();
    EXPECT_EQ(pkg->GetPackageVersion(), "2") << "a failed activation leaves the active version";
    EXPECT_EQ(testing_support::ActiveVersion(Cache()), "2");
  }
  EXPECT_EQ(base::files::ReadAll(Cache() / "manifest.sequence").ValueOr(""), sequence) << "the floor moved";
  ExpectSoundCache(*pkg);
}

// Flips the lowest bit of the middle byte, so the length stays the same and only the content
// differs: a file of 100 bytes changes at index 50. The file must exist and hold at least one
// byte.
void FlipAByteOf(const fs::path& file) {
  std::string bytes = *base::files::ReadAll(file);
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(base::files::WriteAtomically(file, bytes));
}

// Both paths are relative to the cache folder, so they can be joined to Cache() or to the folder
// that spoil receives.
const fs::path MANIFEST_1 = fs::path("manifests") / package::PackageLayout::ManifestFileName("DefaultPackage", "1");
const fs::path SIGNATURE_1 = fs::path("manifests") / package::PackageLayout::SignatureFileName("DefaultPackage", "1");

// A valid signature does not tell two manifests of version 1 apart, so the second argument names
// the exact one by its digest. The test swaps in another signed version 1 and expects a refusal,
// then restores the first and expects the same call to succeed.
TEST_F(ActivateStoredVersion, GoesBackOnlyToTheManifestWithTheDigestItWasLaunchedWith) {
  auto pkg = InitHost(server_.BaseUrl());
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), package::EOperationStatus::Succeed);
  ASSERT_NE(package::PackageStateOf(*pkg).activeManifest->checksum, base::Sha256Digest{});
  // Must be taken before the update, after which activeManifest describes version 2.
  const std::string launched = base::ToHex(package::PackageStateOf(*pkg).activeManifest->checksum);
  ASSERT_EQ(UpdateTo(*pkg, "2")->Status(), package::EOperationStatus::Succeed);
  // A local writer puts another manifest signed by the publisher under version 1's name (an older
  // publication of that name, below this device's floor).
  testing_support::PackFiles(scratch_ / "in-old", scratch_ / "old", PACKAGE, "1", {{"a.txt", "older"}},
                             keys_->secretKeyPem);
  const fs::path kept = scratch_ / "kept";
  fs::create_directories(kept);
  // Manifest and signature are swapped as a pair; with only one replaced they would not match, and
  // the refusal would no longer be about the digest.
  for (const fs::path& file : {MANIFEST_1, SIGNATURE_1}) {
    // The stored file is set aside first, since the next copy overwrites it.
    fs::copy_file(Cache() / file, kept / file.filename());
    fs::copy_file(scratch_ / "old" / file.filename(), Cache() / file, fs::copy_options::overwrite_existing);
  }
  auto refused = pkg->ActivateStoredVersionAsync("1", launched);
  ASSERT_TRUE(testing_support::PumpOperation(world_, *refused));
  EXPECT_EQ(refused->Status(), package::EOperationStatus::Failed);
  // The text is checked as well as the status, so a refusal for some other reason does not pass.
  EXPECT_NE(refused->Error().find("is not the one this device launched that version with"), std::string::npos)
      << refused->Error();
  EXPECT_EQ(pkg->GetPackageVersion(), "2");

  // The manifest it was launched with is gone back to.
  for (const fs::path& file : {MANIFEST_1, SIGNATURE_1}) {
    fs::copy_file(kept / file.filename(), Cache() / file, fs::copy_options::overwrite_existing);
  }
  auto taken = pkg->ActivateStoredVersionAsync("1", launched);
  ASSERT_TRUE(testing_support::PumpOperation(world_, *taken));
  EXPECT_EQ(taken->Status(), package::EOperationStatus::Succeed) << taken->Error();
  EXPECT_EQ(pkg->GetPackageVersion(), "1");
}

// Asking for the version that is already active succeeds. A changed manifest and a missing
// signature make the version unusable, while a removed manifest counts as not stored, just like
// version 3, which was never published. The name "../1" gets an error of its own instead of being
// looked up as a missing version. The last argument turns a case's name into the test's name, so
// the names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivateStoredVersion,
    ::testing::Values(ActivationCase{"AnOlderStoredVersion", [](const fs::path&) {}, "1", nullptr},
                      ActivationCase{"TheActiveVersion", [](const fs::path&) {}, "2", nullptr},
                      ActivationCase{"NeverStored", [](const fs::path&) {}, "3", "is not in the cache"},
                      ActivationCase{"NotAVersion", [](const fs::path&) {}, "../1", "cannot activate"},
                      ActivationCase{"ManifestChanged", [](const fs::path& cache) { FlipAByteOf(cache / MANIFEST_1); },
                                     "1", "unusable"},
                      ActivationCase{"SignatureMissing", [](const fs::path& cache) { fs::remove(cache / SIGNATURE_1); },
                                     "1", "unusable"},
                      ActivationCase{"ManifestRemoved", [](const fs::path& cache) { fs::remove(cache / MANIFEST_1); },
                                     "1", "is not in the cache"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
