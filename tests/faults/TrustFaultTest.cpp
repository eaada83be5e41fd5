// What a client trusts from its content server is bound to its scope, rises above a floor and
// expires: replays, publishers' mistakes, packages of another tag, stale and forged records, and
// manifests that are endless or not the bytes expected, each served by the fault server to a
// client with a publisher key (and the manifest faults also to one without). Each row ends with
// the previous version still active, no partial manifest left in the cache, and a sound
// publication that the first retry takes; the peak resident memory of each refusal is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/publication/VersionRecordRefresh.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PeakMemory.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::EOperationStatus;
using testing_support::FaultServer;
using testing_support::Reply;

constexpr const char* SCOPE = "Mark/1.0";
constexpr std::int64_t TEN_YEARS = std::int64_t{3650} * 24 * 3600;

// Whole seconds since the Unix epoch, the unit in which the tests give issue times and compare
// expiry times.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class TrustFixture : public testing_support::HostPackageFixture {
 protected:
  // The key pair is made in a member initializer, which cannot fail a test, so its success is
  // checked here before it is dereferenced. The key is set before any package is initialized.
  void SetUp() override {
    HostPackageFixture::SetUp();
    ASSERT_TRUE(keys_);
    package::ResourceManager::SetPublisherKey(keys_->publicKeyHex);
  }
  // The expiry check is a process-wide setting that one test turns off; without this, the tests
  // after it would accept expired records.
  void TearDown() override {
    if (package::ResourceManager::IsInitialized()) package::ResourceManager::SetVersionRecordExpiryCheck(true);
  }

  /// The content folder of a scope, laid out as the content server holds it.
  fs::path Folder(const std::string& scope = SCOPE) const {
    return ContentFolder() / "patch" / scope / "StreamingAssets" / "hotlaunch" / PACKAGE;
  }
  // The URL twin of Folder(): the server serves ContentFolder() as its root, so both must build
  // the same path below it.
  std::string Base(const std::string& scope = SCOPE) const {
    return server_.Url("/patch/" + scope + "/StreamingAssets/hotlaunch/" + PACKAGE);
  }

  // What a row may change about a publication. Unset fields are handed on unset, which leaves the
  // choice to the packer. An unset scope differs from an empty one: packing into Folder() without
  // a scope gives a record for Mark/1.0, while an empty string gives a record signed for no scope.
  struct PackAs {
    std::optional<std::uint64_t> sequence;
    std::optional<std::string> scope;
    std::optional<std::int64_t> issued;
    // Seven days, so a record issued eight days ago expired one day ago.
    std::chrono::seconds lifetime{7 * 24 * 3600};
  };
  // A separate overload instead of a default argument: the default member initializer of the
  // nested struct cannot be used in a default argument while the enclosing class is still being
  // defined.
  void PackVersion(const fs::path& folder, const std::string& version) { PackVersion(folder, version, PackAs()); }
  void PackVersion(const fs::path& folder, const std::string& version, const PackAs& as) {
    // The text holds the version, so two versions never have the same content, and each version
    // has an input folder of its own.
    scratch_.Write("in/" + version + "/logic.txt", "logic of " + version);
    package::PackOptions options;
    options.packageName = PACKAGE;
    options.version = version;
    options.input = scratch_ / "in" / version;
    options.output = folder;
    // Every publication is signed, also in the rows without a key; there it is the client that
    // lacks the public half.
    options.secretKeyPem = keys_->secretKeyPem;
    options.sequence = as.sequence;
    options.scope = as.scope;
    options.now = as.issued;
    options.recordLifetime = as.lifetime;
    const base::Result<package::PackResult> packed = package::PackFolder(options);
    EXPECT_TRUE(packed) << packed.ErrorText();
  }

  std::shared_ptr<package::ResourcePackage> InitScoped(const std::string& scope = SCOPE) {
    return InitScopedIn(world_, scope);
  }
  std::shared_ptr<package::ResourcePackage> InitScopedIn(engine::World& world, const std::string& scope) {
    auto pkg = package::ResourceManager::CreatePackage(PACKAGE);
    package::HostPlayModeParameters parameters;
    parameters.cacheFileSystemParameters = package::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<package::BasicRemoteServices>(Base(scope), Base(scope)));
    parameters.trustScope = scope;
    auto init = pkg->InitializeAsync(parameters);
    EXPECT_TRUE(testing_support::PumpOperation(world, *init));
    EXPECT_EQ(init->Status(), EOperationStatus::Succeed) << init->Error();
    return pkg;
  }

  /// The version request and the manifest update, as the pipeline runs them; the error of the
  /// step that failed, or empty.
  std::string Update(package::ResourcePackage& pkg) { return UpdateIn(world_, pkg); }
  std::string UpdateIn(engine::World& world, package::ResourcePackage& pkg) {
    auto version = pkg.RequestPackageVersionAsync(true, 10);
    EXPECT_TRUE(testing_support::PumpOperation(world, *version));
    if (version->Status() != EOperationStatus::Succeed) return version->Error();
    auto manifest = pkg.UpdatePackageManifestAsync(version->PackageVersion(), 10);
    EXPECT_TRUE(testing_support::PumpOperation(world, *manifest));
    return manifest->Status() == EOperationStatus::Succeed ? std::string() : manifest->Error();
  }

  /// The update of the launch after this one, as a new process makes it: a world and a resource
  /// manager of its own over the same sandbox, the package initialized for scope. The error of the
  /// update (or empty) and the version active after it.
  std::pair<std::string, std::string> UpdateInNextLaunch(const std::string& scope = SCOPE) {
    engine::World next;
    engine::HostEmulation::SetPersistentDataPath((scratch_ / "sandbox").string());
    engine::HostEmulation::SetStreamingAssetsPath((scratch_ / "streaming").string());
    package::ResourceManager::Initialize();
    package::ResourceManager::SetPublisherKey(keys_->publicKeyHex);
    auto pkg = InitScopedIn(next, scope);
    std::string error = UpdateIn(next, *pkg);
    return {error, pkg->GetPackageVersion()};
  }

  // A fresh pair for each test, so no signature from one test verifies in another.
  base::Result<base::Ed25519::KeyPair> keys_ = base::Ed25519::Generate();
  FaultServer server_{ContentFolder()};
};

// Declared ahead because the two types need each other: the row's inject takes the test, and the
// test is parameterized by the row.
class TrustFaultTest;

/// Scripts the same answers for version 2's manifest and for its stored form, so that a hostile
/// manifest reaches the client whichever form it asks for.
void ScriptBothManifestForms(TrustFaultTest& t, std::vector<testing_support::Reply> replies);

struct TrustCase {
  const char* name;
  /// Puts the hostile publication in place; version "1" is active on the client then.
  std::function<void(TrustFaultTest&)> inject;
  /// Fragments the refusal must hold.
  std::vector<std::string> says;
  /// The version active after the refusal.
  const char* stays = "1";
  /// Whether the client has the publisher's key (without one, nothing is signed for it).
  bool keyed = true;
};

// The inject functions are lambdas outside the class and cannot reach protected members, so the
// using declarations make the needed ones public.
class TrustFaultTest : public TrustFixture, public testing::WithParamInterface<TrustCase> {
 public:
  using TrustFixture::Folder;
  using TrustFixture::keys_;
  using TrustFixture::PackVersion;
  using TrustFixture::server_;
  using TrustFixture::Update;
  // Version 1 exactly as first published, kept so that the replay rows can serve it again after
  // the folder has changed.
  testing_support::Publication first_;
  std::shared_ptr<package::ResourcePackage> pkg_;
};

void ScriptBothManifestForms(TrustFaultTest& t, std::vector<testing_support::Reply> replies) {
  const std::string manifest = "/patch/Mark/1.0/StreamingAssets/hotlaunch/DefaultPackage/DefaultPackage_2.manifest";
  t.server_.Script(package::StoredManifestFileName(manifest), replies);
  t.server_.Script(manifest, std::move(replies));
}

TEST_P(TrustFaultTest, IsRefusedWithItsReasonKeepsTheActiveVersionAndASoundPublicationIsTakenNext) {
  const std::int64_t now = Now();
  if (!GetParam().keyed) package::ResourceManager::SetPublisherKey("");
  PackVersion(Folder(), "1", {.issued = now - 60});
  first_ = testing_support::ReadPublication(Folder(), PACKAGE);
  pkg_ = InitScoped();
  auto& pkg = pkg_;
  ASSERT_EQ(Update(*pkg), "");
  ASSERT_EQ(pkg->GetPackageVersion(), "1");

  GetParam().inject(*this);
  testing_support::ResetPeakResident();
  const std::size_t start = testing_support::ResidentBytes();
  const std::string refusal = Update(*pkg);
  testing_support::PrintPeakResident(GetParam().name, start);
  std::printf("[ refusal ] %s\n", refusal.c_str());
  ASSERT_FALSE(refusal.empty()) << "taken";
  for (const std::string& fragment : GetParam().says) EXPECT_NE(refusal.find(fragment), std::string::npos) << fragment;
  EXPECT_EQ(pkg->GetPackageVersion(), GetParam().stays) << "the active version stays";
  ExpectSoundCache(*pkg);
  for (const auto& entry : fs::directory_iterator(package::PackageStateOf(*pkg).cache->ManifestFolder())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path() << " is left behind";
  }
  EXPECT_FALSE(fs::exists(package::PackageStateOf(*pkg).cache->ManifestFolder() / "DefaultPackage_2.manifest") &&
               GetParam().stays == std::string("1"))
      << "a refused manifest is stored";

  // The publisher's fix: a sound new publication in the client's own scope.
  server_.ClearScripts();
  fs::remove_all(Folder());
  PackVersion(Folder(), "3");
  EXPECT_EQ(Update(*pkg), "");
  EXPECT_EQ(pkg->GetPackageVersion(), "3");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TrustFaultTest,
    testing::Values(
        TrustCase{"OlderVersionReplayed",
                  [](TrustFaultTest& t) {
                    // Version 2 is published and the client has it; then version 1 is served again.
                    t.PackVersion(t.Folder(), "2");
                    ASSERT_EQ(t.Update(*t.pkg_), "");
                    ASSERT_EQ(t.pkg_->GetPackageVersion(), "2");
                    testing_support::Publish(t.Folder(), "DefaultPackage", t.first_);
                  },
                  {"before the record accepted already", "an older signed record replayed"},
                  "2"},
        TrustCase{"FreshFolderWithTheSameSequence",
                  [](TrustFaultTest& t) {
                    // A CI job packs version 2 into a fresh folder with the number version 1 had.
                    auto parsed = package::PackageManifest::Parse(
                        *base::files::ReadAll(t.Folder() / "DefaultPackage_1.manifest"));
                    fs::remove_all(t.Folder());
                    t.PackVersion(t.Folder(), "2", {.sequence = (*parsed)->sequence});
                  },
                  {"not above", "publisher's mistake", "Repack it"}},
        TrustCase{"SignedForAnotherTag",
                  [](TrustFaultTest& t) { t.PackVersion(t.Folder(), "2", {.scope = std::string("Other/1.0")}); },
                  {"signed for the scope Other/1.0, not for Mark/1.0"}},
        TrustCase{"SignedForNoScope",
                  [](TrustFaultTest& t) { t.PackVersion(t.Folder(), "2", {.scope = std::string()}); },
                  {"signed for the scope (none), not for Mark/1.0"}},
        TrustCase{"ExpiredRecord",
                  [](TrustFaultTest& t) { t.PackVersion(t.Folder(), "2", {.issued = Now() - 8 * 24 * 3600}); },
                  {"expired at", "hotlaunch refresh"}},
        TrustCase{"OlderRecordOfTheActiveVersionReplayed",
                  [](TrustFaultTest& t) {
                    // Version 1's record refreshed and taken; then the first one served again.
                    package::RefreshOptions refresh;
                    refresh.folder = t.Folder();
                    refresh.packageName = "DefaultPackage";
                    refresh.secretKeyPem = t.keys_->secretKeyPem;
                    const base::Result<package::RefreshResult> refreshed = package::RefreshVersionRecord(refresh);
                    ASSERT_TRUE(refreshed) << refreshed.ErrorText();
                    ASSERT_EQ(t.Update(*t.pkg_), "");
                    testing_support::Publish(t.Folder(), "DefaultPackage", t.first_);
                  },
                  {"before the record accepted already", "replayed"}},
        // A publisher's clock gone wrong, or the key in the wrong hands: accepted, such a
        // publication would outrank every normal release after it.
        TrustCase{"RecordIssuedTenYearsAhead",
                  [](TrustFaultTest& t) { t.PackVersion(t.Folder(), "2", {.issued = Now() + TEN_YEARS}); },
                  {"was issued at", "hours ahead of this device's clock"}},
        TrustCase{"RecordIssuedTenYearsAheadWithAHandChosenSequence",
                  [](TrustFaultTest& t) {
                    auto first = package::PackageManifest::Parse(
                        *base::files::ReadAll(t.Folder() / "DefaultPackage_1.manifest"));
                    t.PackVersion(t.Folder(), "2", {.sequence = (*first)->sequence + 1, .issued = Now() + TEN_YEARS});
                  },
                  {"was issued at", "hours ahead of this device's clock"}},
        TrustCase{"ManifestSequenceTenYearsAheadWithoutAKey",
                  [](TrustFaultTest& t) { t.PackVersion(t.Folder(), "2", {.issued = Now() + TEN_YEARS}); },
                  {"manifest 2 is refused: its sequence", "was read from a clock at", "ahead of this device's clock"},
                  "1",
                  false},
        TrustCase{"ForgedRecord",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    const fs::path path = t.Folder() / "DefaultPackage.version.record";
                    std::string text = *base::files::ReadAll(path);
                    text.replace(text.find("expires ") + 8, 1, "9");
                    ASSERT_TRUE(base::files::WriteAtomically(path, text));
                  },
                  {"signature does not verify"}},
        TrustCase{"RecordMissing",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    fs::remove(t.Folder() / "DefaultPackage.version.record");
                  },
                  {"cannot get the signed version record"}},
        TrustCase{"EndlessManifestBody",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    ScriptBothManifestForms(t, {Reply::EndlessBody()});
                  },
                  {"larger than the limit of"}},
        TrustCase{"EndlessManifestBodyWithoutAKey",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    ScriptBothManifestForms(t, {Reply::EndlessBody()});
                  },
                  {"larger than the limit of 536870912 bytes"},
                  "1",
                  false},
        // Ends at the update's time-out (10 s here), by the clock rather than the game's time.
        TrustCase{"ManifestTrickledAtOneBytePerSecond",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    ScriptBothManifestForms(t, {Reply::Trickle(std::chrono::seconds(1))});
                  },
                  {"DefaultPackage_2.manifest: timed out after 10 s"}},
        TrustCase{"ManifestNotTheOneItsRecordNames",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    ScriptBothManifestForms(t, {Reply::FlippedByte()});
                  },
                  {"DefaultPackage_2.manifest from the server is not the one its signed version record names"}},
        TrustCase{"ManifestFailingItsChecksumWithoutAKey",
                  [](TrustFaultTest& t) {
                    t.PackVersion(t.Folder(), "2");
                    ScriptBothManifestForms(t, {Reply::FlippedByte()});
                  },
                  {"DefaultPackage_2.manifest from the server rejected", "checksum does not match"},
                  "1",
                  false}),
    [](const testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

TEST_F(TrustFixture, AnExpiredRecordIsTakenWhenTheProjectTurnsTheCheckOffAndRefreshMakesItCurrentAgain) {
  PackVersion(Folder(), "1", {.issued = Now() - 8 * 24 * 3600});
  {
    package::ResourceManager::SetVersionRecordExpiryCheck(false);
    // The package lives only in this block, so it is released before the record is refreshed on
    // the server side.
    auto pkg = InitScoped();
    EXPECT_EQ(Update(*pkg), "") << "taken, as the setting asks";
  }
  package::RefreshOptions refresh;
  refresh.folder = Folder();
  refresh.packageName = PACKAGE;
  refresh.secretKeyPem = keys_->secretKeyPem;
  const base::Result<package::RefreshResult> refreshed = package::RefreshVersionRecord(refresh);
  ASSERT_TRUE(refreshed) << refreshed.ErrorText();
  // Asks for more than six days rather than an exact time, so the seconds the test takes cannot
  // fail it.
  EXPECT_GT(refreshed->expires, Now() + 6 * 24 * 3600);
  // Parsing with the public key shows that the refreshed record still verifies under the same
  // publisher, and the checks below that refreshing kept its scope and version.
  auto record = package::VersionRecord::Parse(*base::files::ReadAll(Folder() / "DefaultPackage.version.record"),
                                              keys_->publicKeyHex);
  ASSERT_TRUE(record) << record.ErrorText();
  EXPECT_EQ(record->scope, SCOPE);
  EXPECT_EQ(record->packageVersion, "1");

  // Refresh signs only what its key published.
  auto other = base::Ed25519::Generate();
  // Only the key changes; the folder and package are those that were refreshed a moment ago, so
  // the refusal can come from nothing else.
  refresh.secretKeyPem = other->secretKeyPem;
  const base::Result<package::RefreshResult> refused = package::RefreshVersionRecord(refresh);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.ErrorText().find("does not carry this key's signature"), std::string::npos);
}

TEST_F(TrustFixture, ARecordIssuedAheadWithinTheToleranceIsTakenAndTheNextReleaseStillRanksAboveIt) {
  const std::int64_t now = Now();
  PackVersion(Folder(), "1", {.issued = now + package::MAX_CLOCK_AHEAD.count() - 3600});
  auto pkg = InitScoped();
  ASSERT_EQ(Update(*pkg), "") << "within the tolerance of the device's clock";
  // The next release is issued by a clock set right again: earlier than the record it follows,
  // but with the higher sequence, which is what ranks.
  PackVersion(Folder(), "2", {.issued = now});
  EXPECT_EQ(Update(*pkg), "");
  EXPECT_EQ(pkg->GetPackageVersion(), "2");
}

TEST_F(TrustFixture, AFloorFromTheFutureLeftByAnEarlierBuildHoldsNoReleaseBack) {
  PackVersion(Folder(), "1", {.issued = Now() - 60});
  {
    auto pkg = InitScoped();
    ASSERT_EQ(Update(*pkg), "");
  }
  // A build before the clock check took a publication ten years ahead: its floors say so.
  const fs::path cache = scratch_ / "sandbox" / "hotlaunch" / PACKAGE;
  const std::uint64_t ahead = static_cast<std::uint64_t>(Now() + TEN_YEARS) * 1000;
  package::TrustFloors poisoned;
  poisoned.Raise(SCOPE, ahead, Now() + TEN_YEARS, "9");
  ASSERT_TRUE(poisoned.Store(cache).Ok());

  PackVersion(Folder(), "2", {.issued = Now()});
  const auto [error, active] = UpdateInNextLaunch();
  EXPECT_EQ(error, "");
  EXPECT_EQ(active, "2");
}

TEST(VersionRecordClock, RefusesWhatWasIssuedOrSequencedBeyondTheToleranceOfTheDevicesClock) {
  const std::int64_t now = 1'800'000'000;
  const std::int64_t ahead = package::MAX_CLOCK_AHEAD.count();
  struct Row {
    const char* name;
    std::int64_t issued;
    std::uint64_t sequence;
    bool refused;
  };
  for (const Row& row : {Row{"now", now, static_cast<std::uint64_t>(now) * 1000, false},
                         Row{"at the tolerance", now + ahead, static_cast<std::uint64_t>(now + ahead) * 1000, false},
                         Row{"issued past it", now + ahead + 1, 7, true},
                         Row{"clock sequence past it", now, static_cast<std::uint64_t>(now + ahead + 1) * 1000, true},
                         Row{"hand sequence, however high it looks", now, package::FIRST_CLOCK_SEQUENCE - 1, false},
                         Row{"the largest sequence", now, UINT64_MAX, true}, Row{"issued long ago", 0, 1, false}}) {
    SCOPED_TRACE(row.name);
    package::VersionRecord record;
    record.issued = row.issued;
    record.sequence = row.sequence;
    record.expires = row.issued + 1;
    const base::Status checked = package::CheckNotFromTheFuture(record, now);
    EXPECT_EQ(!checked.Ok(), row.refused) << checked.ErrorText();
    if (row.refused) EXPECT_NE(checked.ErrorText().find("ahead of this device's clock"), std::string::npos);
  }
}

// A stored form of another manifest (an earlier version's, copied over) is not what the signed
// record names: refused with one warning, and the plain manifest is taken instead.
TEST_F(TrustFixture, AStoredManifestOtherThanTheRecordNamesGivesWayToThePlainOne) {
  PackVersion(Folder(), "1");
  auto pkg = InitScoped();
  ASSERT_EQ(Update(*pkg), "");
  PackVersion(Folder(), "2");
  const std::string first = package::StoredManifestFileName(package::PackageLayout::ManifestFileName(PACKAGE, "1"));
  const std::string manifestName = package::PackageLayout::ManifestFileName(PACKAGE, "2");
  const std::string second = package::StoredManifestFileName(manifestName);
  fs::copy_file(Folder() / first, Folder() / second, fs::copy_options::overwrite_existing);
  testing_support::LogCapture log;
  EXPECT_EQ(Update(*pkg), "");
  EXPECT_EQ(pkg->GetPackageVersion(), "2");
  const std::string prefix = "/patch/" + std::string(SCOPE) + "/StreamingAssets/hotlaunch/" + PACKAGE + "/";
  EXPECT_EQ(server_.Requests(prefix + second), 1);
  EXPECT_EQ(server_.Requests(prefix + manifestName), 1);
  const auto warnings = log.Texts(engine::LogLevel::Warning);
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& line) {
                            return line.find("is not the manifest the version record names") != std::string::npos;
                          }),
            1)
      << testing::PrintToString(warnings);
}

TEST_F(TrustFixture, TheBuiltInPackagesSequenceIsAFloorForAFreshInstall) {
  // Packed before the client is initialized, which is why version 5 is active below without any
  // update.
  PackVersion(package::PackageLayout::BuiltinFolder(PACKAGE), "5", {.sequence = 500000});
  PackVersion(Folder(), "2", {.sequence = 200000});
  auto pkg = InitScoped();
  ASSERT_EQ(pkg->GetPackageVersion(), "5");
  // The server offers 200000 against the built-in 500000. This client has taken nothing from the
  // server yet, so only the built-in package can supply the floor.
  const std::string refusal = Update(*pkg);
  EXPECT_NE(refusal.find("not above 500000, the sequence of the app's built-in package"), std::string::npos) << refusal;
  EXPECT_EQ(pkg->GetPackageVersion(), "5");
}

TEST_F(TrustFixture, AnAppUpdateWhoseContentSeriesStartsAgainIsNotHeldToTheOldScopesFloor) {
  PackVersion(Folder("Mark/1.0"), "1", {.sequence = 900000});
  {
    auto pkg = InitScoped("Mark/1.0");
    ASSERT_EQ(Update(*pkg), "");
  }
  // The floors are kept per scope on disk.
  auto floors = package::TrustFloors::Load(scratch_ / "sandbox" / "hotlaunch" / PACKAGE);
  ASSERT_TRUE(floors) << floors.ErrorText();
  EXPECT_EQ(floors->Of("Mark/1.0").sequence, 900000u);

  // The next app version asks for its own scope, whose series starts low.
  PackVersion(Folder("Mark/1.1"), "1.1-a", {.sequence = 10});
  const auto [error, active] = UpdateInNextLaunch("Mark/1.1");
  EXPECT_EQ(error, "");
  EXPECT_EQ(active, "1.1-a");
}

TEST(TrustFloors, KeepTheVersionThatSetEachSequenceFloorAcrossStoreAndLoad) {
  testing_support::ScratchFolder scratch;
  package::TrustFloors floors;
  floors.Raise("Mark/1.0", 5, 100, "2026.1");
  floors.Raise("Mark/1.0", 5, 0, "2026.1-other");  // an equal sequence names no new version
  floors.Raise("", 0, 50);                         // a record's issue time alone names none
  ASSERT_TRUE(floors.Store(scratch.Path()).Ok());
  auto loaded = package::TrustFloors::Load(scratch.Path());
  ASSERT_TRUE(loaded) << loaded.ErrorText();
  EXPECT_EQ(*loaded, floors);
  EXPECT_EQ(loaded->Of("Mark/1.0").version, "2026.1");
  EXPECT_EQ(loaded->Of("").version, "");
  loaded->Raise("Mark/1.0", 6, 0, "2026.2");
  EXPECT_EQ(loaded->Of("Mark/1.0").version, "2026.2");

  // A version field that is no version is a damaged file: nothing new is accepted.
  scratch.Write("trust.floors", "hotlaunch-trust-floors 1\n5 100 Mark/1.0 ../x\n");
  EXPECT_FALSE(package::TrustFloors::Load(scratch.Path()));
}

}  // namespace
