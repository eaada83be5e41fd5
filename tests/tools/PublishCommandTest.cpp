/*
 * Runs the host's publish command on packed builds and checks the origin folder it fills. The
 * fixture makes a key pair, packs versions into a build folder and supplies the command lines for
 * publish and verify, so most tests go pack, publish, then compare the origin or verify it as a
 * client would. They cover runs killed midway with a client fetching all the while, the removal of
 * old versions, pack outputs that must be refused without touching the origin, and the order of
 * uploads that a dry run reports.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/publication/VersionRecordRefresh.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/HangGuard.h"
#include "tests/support/KillPoint.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

using testing_support::RandomBytes;

/// A package's assets at a version: version 2 changes some, adds some and drops one of version 1.
std::map<std::string, std::string> Assets(int version) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 8; ++i) {
    // Even numbers get new bytes from version 2 on: a0 uses 0 in version 1 and 100 later. a1, a3
    // and a5 keep theirs in every version, and a7 exists in version 1 only. The tests on removed
    // and shared files rely on exactly this split.
    const bool changed = version >= 2 && i % 2 == 0;
    const bool dropped = version >= 2 && i == 7;
    if (!dropped) files["art/a" + std::to_string(i) + ".bin"] = RandomBytes(256 * 1024, (changed ? 100 : 0) + i);
  }
  // The additions pile up: version 2 has the four v2 files, and version 3 has those same four and
  // four v3 files. The second argument is 2000 to 2003 for the first group and 3000 to 3003 for
  // the next, so no two of them share their bytes.
  for (int v = 2; v <= version; ++v) {
    for (int i = 0; i < 4; ++i)
      files["art/v" + std::to_string(v) + "_" + std::to_string(i) + ".bin"] = RandomBytes(512 * 1024, 1000 * v + i);
  }
  // The version number is part of these texts, so any two versions differ here and also need a
  // different module signature.
  files["config.txt"] = "version " + std::to_string(version);
  files["Hotfix.dll"] = "game logic " + std::to_string(version);
  return files;
}

// Runs a program to its end and returns its exit code. Only the first line of output is handed
// back, or an empty text if there was none, so a test that needs all lines starts a ChildProcess
// itself. A run that gives no exit code in time returns -1, which matches neither the 0 nor the 1
// that the tests expect.
int RunTool(const std::vector<std::string>& argv, std::string* firstLine = nullptr) {
  ChildProcess process(argv);
  auto line = process.ReadLine(120000);
  if (firstLine != nullptr) *firstLine = line.value_or("");
  return process.Wait(120000).value_or(-1);
}

/// Every entry of a folder with its size and modification time: what "changes nothing" compares.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Listing(const fs::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The modification time is what catches a file written again with the same bytes, which name
    // and size alone would miss.
    listing[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
  }
  return listing;
}

// Holds one publisher's key pair and one scratch folder with the build, the origin and the public
// key file under it. The secret key signs what is packed, and the commands only ever receive the
// public half. Nothing is packed or published by SetUp, so each test decides which versions exist.
class PublishCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = *base::Ed25519::Generate();
    ASSERT_TRUE(base::files::WriteAtomically(scratch_ / "publisher.pub", keys_.publicKeyHex + "\n"));
  }
  /// Packs a version into the build's one output folder, as a CI job that keeps it does.
  void Pack(int version) {
    // The input folder carries the version in its name, so an asset dropped by version 2, such as
    // a7, is not left lying in version 2's input.
    testing_support::PackFiles(scratch_ / ("input" + std::to_string(version)), Build(), "DefaultPackage",
                               std::to_string(version), SignedAssets(version), keys_.secretKeyPem);
  }
  /// The assets of a version with the module's signature.
  std::map<std::string, std::string> SignedAssets(int version) const {
    std::map<std::string, std::string> files = Assets(version);
    // The signature covers the module's bytes of this very version, so it has to be made after
    // Assets has filled the map and again for each version.
    files["Hotfix.dll.sig"] =
        package::DetachedSignatureText(*base::Ed25519::Sign(keys_.secretKeyPem, files["Hotfix.dll"]));
    return files;
  }
  /// Under the content server's layout, so that its manifests are signed for the scope demo/1.0.3.
  fs::path Build() const { return scratch_ / "build/patch/demo/1.0.3/DefaultPackage"; }
  fs::path Origin() const { return scratch_ / "origin"; }
  // The extra arguments go at the end, after the fixed ones, so a test can add options such as
  // --keep 2 without repeating the rest.
  std::vector<std::string> Publish(std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {Host(), "publish",         "--from", Build().string(),
                                     "--to", Origin().string(), "--key",  (scratch_ / "publisher.pub").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  // Takes the folder as an argument because tests verify copies of the origin as well as the
  // origin itself.
  std::vector<std::string> Verify(const std::string& from) const {
    return {Host(),      "verify",         "--from", from,
            "--package", "DefaultPackage", "--key",  (scratch_ / "publisher.pub").string()};
  }
  static std::string Host() { return testing_support::HostBinary().string(); }

  testing_support::ScratchFolder scratch_;
  base::Ed25519::KeyPair keys_;
};

TEST_F(PublishCommand, KilledAtRandomMomentsTheOriginServesTheOldVersionOrTheNewOneWhole) {
  Pack(1);
  std::string line;
  ASSERT_EQ(RunTool(Publish(), &line), 0) << line;
  Pack(2);
  // A whole publication into an empty folder: how many names a run makes at most.
  const fs::path trial = scratch_ / "trial";
  // Goes to a folder of its own, so the origin that the client and the killed runs use still holds
  // only version 1.
  ASSERT_EQ(RunTool({Host(), "publish", "--from", Build().string(), "--to", trial.string(), "--key",
                     (scratch_ / "publisher.pub").string()}),
            0);

  testing_support::NginxProcess nginx(Origin(), scratch_ / "nginx");
  if (!nginx.Available()) GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";

  // A client fetches in a loop into one sandbox while publish is killed again and again; it stops
  // when the test ends, however it ends.
  std::vector<std::string> clientProblems;
  // This set and the list of problems are touched by the client thread alone while it runs. The
  // test reads them only after the join, which is why they need no lock.
  std::set<std::string> versionsSeen;
  // Guards clientRuns, the one value that both threads use at the same time.
  std::mutex runsMutex;
  std::condition_variable runsChanged;
  int clientRuns = 0;
  const fs::path sandbox = scratch_ / "sandbox";
  // A jthread asks its thread to stop and joins it when destroyed. It is declared after everything
  // the lambda captures by reference, so it is destroyed first, and an ASSERT that leaves the test
  // early cannot leave the client using variables that are gone.
  std::jthread client([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::string summary;
      const int status = RunTool({Host(), "fetch", "--package", "DefaultPackage", "--from", nginx.BaseUrl(),
                                  "--sandbox", sandbox.string(), "--key", keys_.publicKeyHex},
                                 &summary);
      // A fetch must succeed even while publish is being killed, so any status other than 0 is
      // kept as a problem. It is collected here and compared by the test's own thread at the end.
      if (status != 0) clientProblems.push_back("fetch ended with " + std::to_string(status));
      if (summary.starts_with("fetched DefaultPackage 1")) versionsSeen.insert("1");
      if (summary.starts_with("fetched DefaultPackage 2")) versionsSeen.insert("2");
      // The cache is checked after every fetch, not just at the end, so a bad state that a later
      // fetch would repair is still noticed. Both versions are allowed, since either may be the
      // active one at this point.
      for (const std::string& problem :
           testing_support::AuditCacheFolder(sandbox / "hotlaunch" / "DefaultPackage", {"1", "2"})) {
        clientProblems.push_back(problem);
      }
      // Counting comes last in the round, so a counted run has already had its fetch and its audit
      // recorded.
      const std::lock_guard<std::mutex> lock(runsMutex);
      ++clientRuns;
      runsChanged.notify_all();
    }
  });

  // Each run is killed after a random number of its steps: a step is a new name in the origin (a
  // temporary file, or one renamed into place), so the kills fall all over the run, whatever the
  // speed of the machine.
  std::mt19937 random(20261224);
  // A file can show up twice, once as a temporary and once under its final name, hence the factor
  // of two. With 30 names in the trial folder the target would lie between 1 and 60. A target
  // higher than a run reaches just lets that run end by itself.
  std::uniform_int_distribution<int> steps(1, 2 * static_cast<int>(Listing(trial).size()));
  int killed = 0;
  // Each round starts on the origin as the one before left it, so publish also has to cope with
  // the remains of killed runs.
  for (int round = 0; round < 40; ++round) {
    ChildProcess publish(Publish());
    const int target = steps(random);
    // Both reaching the target and the process ending are fine here. The assertion leaves the test
    // only when neither happened before the hang guard ran out.
    ASSERT_NE(testing_support::WaitForNewNames(publish.Pid(), Origin(), target),
              testing_support::KillPoint::HangGuardPassed)
        << "round " << round << ": publish neither ended nor made a new name in the origin";
    publish.Signal(SIGKILL);
    // Counts only the runs the signal really ended, with status 128 + 9 = 137; a run that was
    // already finished keeps its own exit code.
    if (publish.Wait() == 128 + SIGKILL) ++killed;
    // Between runs, the origin is one complete version as a client checks it.
    std::string verdict;
    // Checks the folder directly and accepts either version, since the kill may fall on either
    // side of the switch. The check is that whatever the origin names is complete.
    EXPECT_EQ(RunTool(Verify(Origin().string()), &verdict), 0) << "round " << round << ": " << verdict;
  }
  EXPECT_GT(killed, 0) << "no run was killed before it ended";

  // Run to the end: the new version is served whole, and a second run changes nothing.
  ASSERT_EQ(RunTool(Publish(), &line), 0) << line;
  ASSERT_EQ(RunTool(Verify(Origin().string()), &line), 0) << line;
  EXPECT_TRUE(line.starts_with("verified DefaultPackage 2 ")) << line;
  // Taken after the complete run. The next publish has nothing left to do, and equal times in the
  // two listings show that it did not rewrite a file with the same bytes either.
  const auto before = Listing(Origin());
  ASSERT_EQ(RunTool(Publish(), &line), 0) << line;
  EXPECT_NE(line.find(": 0 files copied"), std::string::npos) << line;
  EXPECT_EQ(Listing(Origin()), before);

  // The client's last runs take the new version.
  {
    // The lock is held while the count is read and is released by wait_for while it waits, so the
    // client can go on counting.
    std::unique_lock<std::mutex> lock(runsMutex);
    const int runsSoFar = clientRuns;
    // Two more runs are needed because one may have been under way when publish ended. If the
    // count is 10, run 11 may have begun against the older state, but run 12 surely began after
    // the new version was in place.
    ASSERT_TRUE(runsChanged.wait_for(lock, testing_support::HANG_GUARD, [&] { return clientRuns >= runsSoFar + 2; }))
        << "the client made no two more fetches";
  }
  client.request_stop();
  // The join has to come before the checks below, which read what the client thread wrote without
  // taking a lock.
  client.join();
  EXPECT_EQ(clientProblems, std::vector<std::string>{});
  // Version 1 is not required to have been seen, since whether a fetch caught it depends on
  // timing.
  EXPECT_TRUE(versionsSeen.contains("2"));
  EXPECT_EQ(testing_support::ActiveVersion(sandbox / "hotlaunch" / "DefaultPackage"), "2");
}

TEST_F(PublishCommand, KeepRemovesOlderVersionsAndOnlyTheFilesNoKeptVersionLists) {
  // With --keep 2 the first two rounds have nothing to remove. The third leaves versions 2 and 3
  // and drops version 1.
  for (int version = 1; version <= 3; ++version) {
    Pack(version);
    ASSERT_EQ(RunTool(Publish({"--keep", "2"})), 0);
  }
  const fs::path origin = Origin();
  EXPECT_FALSE(fs::exists(origin / package::PackageLayout::ManifestFileName("DefaultPackage", "1")));
  EXPECT_FALSE(fs::exists(origin / package::PackageLayout::SignatureFileName("DefaultPackage", "1")));
  // Each kept version is whole: every file it lists is there with its bytes.
  for (const std::string version : {"2", "3"}) {
    // A verify run checks the version that a folder names, and the origin names only version 3.
    // Each kept version therefore gets a folder of its own that names it.
    const fs::path copy = scratch_ / ("check" + version);
    fs::create_directories(copy);
    // The origin as a client of that version sees it: its own manifest, and every content file.
    for (const auto& entry : fs::directory_iterator(origin)) {
      const std::string name = entry.path().filename().string();
      // The dot after the version matters: DefaultPackage_2. matches DefaultPackage_2.manifest but
      // would not match a version 20. Names without the underscore, such as DefaultPackage.version
      // and the content files, are linked for both versions.
      if (name.starts_with("DefaultPackage_") && !name.starts_with("DefaultPackage_" + version + ".")) continue;
      // Links are enough, since the content is only read, and a file missing from the origin is
      // missing from the copy too.
      fs::create_symlink(entry.path(), copy / name);
    }
    // The link is removed before the new text is written, so the copy gets a plain file of its own
    // and the origin's version file is left alone.
    fs::remove(copy / "DefaultPackage.version");
    ASSERT_TRUE(base::files::WriteAtomically(copy / "DefaultPackage.version", version));
    // The origin's version record names the newest version: a client of this one has its own.
    fs::remove(copy / package::PackageLayout::VersionRecordFileName("DefaultPackage"));
    package::RefreshOptions refresh;
    // The copy's record is made anew and signed with the publisher's secret key, because the
    // verify run below checks against that publisher's public key.
    refresh.folder = copy;
    refresh.packageName = "DefaultPackage";
    refresh.secretKeyPem = keys_.secretKeyPem;
    const base::Result<package::RefreshResult> refreshed = package::RefreshVersionRecord(refresh);
    ASSERT_TRUE(refreshed) << refreshed.ErrorText();
    std::string line;
    // Fails if the clean-up took away a file that this version still lists.
    EXPECT_EQ(RunTool(Verify(copy.string()), &line), 0) << version << ": " << line;
  }
  // Version 1's own file (a7 was dropped by version 2) is gone; a file versions 1 and 2 share stays.
  const std::string onlyOne = package::PackageLayout::ContentFileName(base::Sha256::Of(Assets(1)["art/a7.bin"]), "bin");
  // a1 has an odd number, so its bytes, and with them its file name, are the same in versions 1, 2
  // and 3. Removing version 1 must not take it along.
  const std::string shared = package::PackageLayout::ContentFileName(base::Sha256::Of(Assets(1)["art/a1.bin"]), "bin");
  EXPECT_FALSE(fs::exists(origin / onlyOne));
  EXPECT_TRUE(fs::exists(origin / shared));
  // No orphan: every name on the origin is a kept version's file in one of its forms, or names it.
  std::set<std::string> named = {"DefaultPackage.version", "DefaultPackage.version.record"};
  for (const std::string version : {"2", "3"}) {
    const std::string manifestName = package::PackageLayout::ManifestFileName("DefaultPackage", version);
    // A manifest stays with its signature and its stored form, so all three names are expected for
    // each kept version.
    named.insert({manifestName, manifestName + ".sig", package::StoredManifestFileName(manifestName)});
    auto kept = package::PackageManifest::Parse(*base::files::ReadAll(origin / manifestName)).ValueOr(nullptr);
    ASSERT_TRUE(kept);
    // One asset can lie in the origin under several names, such as its plain and its compressed
    // form, and all of them count as listed.
    for (const auto& form : package::FormsOf(*kept)) named.insert(form.name);
  }
  // The loop goes from the folder to the expected names and so finds files that should be gone.
  // Missing ones are found by the verify runs above.
  for (const std::string& name : testing_support::NamesIn(origin))
    EXPECT_TRUE(named.contains(name)) << name << " is an orphan";
  // Running it again changes nothing.
  const auto before = Listing(origin);
  std::string line;
  ASSERT_EQ(RunTool(Publish({"--keep", "2"}), &line), 0);
  // Version 1 was already removed by the third publication, so a further run with the same limit
  // has nothing to take away.
  EXPECT_NE(line.find("0 removed"), std::string::npos) << line;
  EXPECT_EQ(Listing(origin), before);
}

TEST_F(PublishCommand, RefusesAPackOutputWhoseFilesDoNotMatchItsManifest) {
  Pack(1);
  const std::string name = package::PackageLayout::ContentFileName(base::Sha256::Of(Assets(1)["art/a0.bin"]), "bin");
  // The new bytes have the same length, 256 * 1024, as the ones they replace, and the name is
  // still made from the old hash. Only a check of the content can tell the difference.
  ASSERT_TRUE(base::files::WriteAtomically(Build() / name, RandomBytes(256 * 1024, 77)));
  std::string line;
  // The origin does not exist before this run, so a refusal must end before the version file is
  // written, whatever else was created.
  EXPECT_EQ(RunTool(Publish()), 1);
  // Nothing names the version: the origin has no version file.
  EXPECT_FALSE(fs::exists(Origin() / "DefaultPackage.version"));
}

/// A publisher's mistake, made in a fresh pack output of version 2 after version 1 is published.
struct PublisherMistake {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores and has to be unique in the table.
  const char* name;
  /// Packs the mistaken release into output (options are those of a sound version 2).
  std::function<void(package::PackOptions& options, const fs::path& input, const base::Ed25519::KeyPair& stranger)>
      make;
  std::string problem;  // a part of one problem line
  // Added to the publish command line after the fixed arguments, for a mistake that lies in the
  // call and not in the pack output.
  std::vector<std::string> extraArguments = {};
};

// Joins the publisher's fixture with one row of the mistakes table, so every row runs as a test of
// its own with fresh keys and a fresh origin.
class PublishMistake : public PublishCommand, public testing::WithParamInterface<PublisherMistake> {};

TEST_P(PublishMistake, IsRefusedWithItsReasonAndTheOriginStaysAsItWas) {
  Pack(1);
  ASSERT_EQ(RunTool(Publish()), 0);
  const auto before = Listing(Origin());
  std::map<std::string, std::string> bytesBefore;
  // Kept besides the listing, because size and time alone would not prove that the content is the
  // same.
  for (const auto& [name, unused] : before) bytesBefore[name] = *base::files::ReadAll(Origin() / name);

  const fs::path input = scratch_ / "mistake-input";
  for (const auto& [location, bytes] : SignedAssets(2)) {
    // Locations such as art/a0.bin lie in subfolders, which must exist before the file can be
    // written.
    fs::create_directories((input / location).parent_path());
    ASSERT_TRUE(base::files::WriteAtomically(input / location, bytes));
  }
  // The end of this path matters: it has the same patch/demo/1.0.3 layout as the build, so the
  // pack gets the origin's scope unless a row sets another.
  const fs::path output = scratch_ / "mistake/patch/demo/1.0.3/DefaultPackage";
  package::PackOptions options;
  options.packageName = "DefaultPackage";
  options.version = "2";
  options.input = input;
  options.output = output;
  options.secretKeyPem = keys_.secretKeyPem;
  options.bases = {Build()};
  const auto stranger = base::Ed25519::Generate();
  // Runs after all options are set and the input is written, but before packing. A row can
  // therefore change either one, and its change ends up in the signed output.
  GetParam().make(options, input, *stranger);
  const base::Result<package::PackResult> packed = package::PackFolder(options);
  // Packing has to succeed even with the mistake in it, since the refusal under test is the one
  // made by publish.
  ASSERT_TRUE(packed) << packed.ErrorText();

  std::vector<std::string> argv = {Host(), "publish",         "--from", output.string(),
                                   "--to", Origin().string(), "--key",  (scratch_ / "publisher.pub").string()};
  argv.insert(argv.end(), GetParam().extraArguments.begin(), GetParam().extraArguments.end());
  ChildProcess publish(argv);
  std::vector<std::string> lines;
  while (auto line = publish.ReadLine()) lines.push_back(*line);
  // The output is read to its end before the wait, so every problem line is collected and the
  // process cannot block on a full pipe.
  EXPECT_EQ(publish.Wait(), 1) << testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());
  bool named = false;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("problem: ")) << line;
    // One mistake can lead to several problem lines, so it is enough that one of them holds the
    // expected text.
    named |= line.find(GetParam().problem) != std::string::npos;
  }
  EXPECT_TRUE(named) << testing::PrintToString(lines);
  // The origin byte for byte as it was, and a client's check still passes on version 1.
  EXPECT_EQ(Listing(Origin()), before);
  // Goes through the names from before the run. An added or removed name is caught by the listing
  // comparison just above.
  for (const auto& [name, bytes] : bytesBefore) EXPECT_EQ(*base::files::ReadAll(Origin() / name), bytes) << name;
  std::string line;
  EXPECT_EQ(RunTool(Verify(Origin().string()), &line), 0) << line;
  EXPECT_TRUE(line.starts_with("verified DefaultPackage 1 ")) << line;
}

// Each row changes a single aspect of a sound version 2 and names the words its refusal must
// contain. A row that changes nothing in the pack has its mistake in the extra arguments, as with
// --scope cn/9 against a pack made for demo/1.0.3.
const std::vector<PublisherMistake> PUBLISHER_MISTAKES = {
    {"SignedByAnotherKey",
     [](package::PackOptions& o, const fs::path&, const base::Ed25519::KeyPair& stranger) {
       // The whole release is then signed by the stranger, while publish still gets the
       // publisher's public key.
       o.secretKeyPem = stranger.secretKeyPem;
     },
     "does not verify with the publisher's key"},
    {"SequenceBelowThePublishedOne",
     [](package::PackOptions& o, const fs::path&, const base::Ed25519::KeyPair&) { o.sequence = 5; },
     "has sequence 5, not above"},
    {"ScopeOtherThanTheOrigins",
     [](package::PackOptions& o, const fs::path&, const base::Ed25519::KeyPair&) { o.scope = "demo/1.0.4"; },
     "was signed for the scope demo/1.0.4, not for demo/1.0.3"},
    {"ScopeOtherThanGiven",
     [](package::PackOptions&, const fs::path&, const base::Ed25519::KeyPair&) {},
     "not for cn/9 (--scope)",
     {"--scope", "cn/9"}},
    {"ExpiredRecord",
     [](package::PackOptions& o, const fs::path&, const base::Ed25519::KeyPair&) {
       // Sets the packing time 30 days back, so the record's lifetime is already over when publish
       // reads it.
       o.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() -
               30 * 24 * 3600;
       // 2 to the power of 50 is 1125899906842624. The high sequence keeps this row about the age
       // of the record and not about a sequence below the published one.
       o.sequence = std::uint64_t{1} << 50;
     },
     "expired at"},
    {"RecordFromTheFuture",
     [](package::PackOptions& o, const fs::path&, const base::Ed25519::KeyPair&) {
       // Sets the packing time 3650 days ahead, about ten years, far more than clocks that merely
       // disagree would explain.
       o.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               3650 * 24 * 3600;
       o.sequence = std::uint64_t{1} << 50;
     },
     "in the future"},
    {"PublishedVersionPackedAgainWithOtherContent",
     [](package::PackOptions& o, const fs::path& input, const base::Ed25519::KeyPair&) {
       // Takes the name of the version that the test has already published, while the assets come
       // from version 2, so the manifest under that name cannot have the same bytes.
       o.version = "1";
       o.sequence = std::uint64_t{1} << 50;
       ASSERT_TRUE(base::files::WriteAtomically(input / "config.txt", "other content"));
     },
     "is published already with other bytes"},
    {"NoModule",
     [](package::PackOptions&, const fs::path& input, const base::Ed25519::KeyPair&) {
       // Both files go, so the pack has neither the module nor a signature left without its
       // module.
       fs::remove(input / "Hotfix.dll");
       fs::remove(input / "Hotfix.dll.sig");
     },
     "lists no Hotfix.dll"},
    {"ModuleSignedByAnotherKey",
     [](package::PackOptions&, const fs::path& input, const base::Ed25519::KeyPair& stranger) {
       // The module itself is unchanged and the release is still signed by the publisher. Only the
       // separate signature over the module is made with the other key, so the release's own
       // signature cannot reveal it.
       const auto module = base::files::ReadAll(input / "Hotfix.dll");
       ASSERT_TRUE(base::files::WriteAtomically(
           input / "Hotfix.dll.sig",
           package::DetachedSignatureText(*base::Ed25519::Sign(stranger.secretKeyPem, *module))));
     },
     "clients will not load the game logic"},
    {"Unsigned",
     [](package::PackOptions& o, const fs::path&, const base::Ed25519::KeyPair&) { o.secretKeyPem.reset(); },
     "without the signed version record"},
};

INSTANTIATE_TEST_SUITE_P(Tools, PublishMistake, testing::ValuesIn(PUBLISHER_MISTAKES),
                         [](const testing::TestParamInfo<PublisherMistake>& info) { return info.param.name; });

TEST_F(PublishCommand, RefusesACompressedFormOrADeltaThatDoesNotRebuildItsFile) {
  // Both versions start from version 1's assets and differ only in the two files set here, which
  // keeps the number of deltas and compressed forms small and known.
  auto files = [this](int version) {
    std::map<std::string, std::string> assets = SignedAssets(1);
    // A long run of one letter compresses very well, so this file gets a compressed form. The
    // digit at its end makes the two versions differ.
    assets["art/text.txt"] = std::string(100000, 'a') + std::to_string(version);
    // Random bytes hardly compress, but the two versions share all 300000 of them and differ only
    // in the digit after them, so a delta between them is tiny.
    assets["art/noise.bin"] = RandomBytes(300000, 5) + std::to_string(version);
    return assets;
  };
  testing_support::PackFiles(scratch_ / "input1", Build(), "DefaultPackage", "1", files(1), keys_.secretKeyPem);
  ASSERT_EQ(RunTool(Publish()), 0);
  // Version 2 into its own output with deltas from version 1's.
  const fs::path second = scratch_ / "second/patch/demo/1.0.3/DefaultPackage";
  // The last argument names version 1's build as the base, without which there would be no deltas
  // to damage.
  testing_support::PackFiles(scratch_ / "input2", second, "DefaultPackage", "2", files(2), keys_.secretKeyPem,
                             {Build()});
  auto manifest =
      package::PackageManifest::Parse(*base::files::ReadAll(second / "DefaultPackage_2.manifest")).ValueOr(nullptr);
  ASSERT_TRUE(manifest);
  std::vector<std::string> broken;
  // Picks the names from the manifest: the first delta of each file that has one, and the
  // compressed form of the text file. The module and the other assets are left as they are.
  for (const auto& file : manifest->files) {
    if (!file.deltas.empty()) broken.push_back(file.deltas.front().name);
    if (!file.storedName.empty() && file.fileName.ends_with(".txt")) broken.push_back(file.storedName);
  }
  // Exactly one compressed form must be in the list. Together with the minimum of two names
  // checked next, this shows that at least one delta is there as well.
  ASSERT_EQ(std::count_if(broken.begin(), broken.end(), [](const std::string& name) { return name.ends_with(".zst"); }),
            1)
      << testing::PrintToString(broken);
  ASSERT_GE(broken.size(), 2u) << "version 2 has a delta";
  for (const std::string& name : broken) {
    auto bytes = *base::files::ReadAll(second / name);
    bytes.back() ^= 1;  // the frame's checksum of what it rebuilds
    // Written under the same name, so the manifest and its signature stay valid and only the
    // rebuilding can fail.
    ASSERT_TRUE(base::files::WriteAtomically(second / name, bytes));
  }
  const auto before = Listing(Origin());
  ChildProcess publish({Host(), "publish", "--from", second.string(), "--to", Origin().string(), "--key",
                        (scratch_ / "publisher.pub").string()});
  std::vector<std::string> lines;
  while (auto line = publish.ReadLine()) lines.push_back(*line);
  EXPECT_EQ(publish.Wait(), 1);
  for (const std::string& name : broken) {
    // Every damaged name needs a problem line of its own, so publish has to go on checking after
    // the first one it finds.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with("problem: ") &&
                                     line.find(name + " does not rebuild the file it stands for") != std::string::npos;
                            }))
        << name << ": " << testing::PrintToString(lines);
  }
  EXPECT_EQ(Listing(Origin()), before);
}

TEST_F(PublishCommand, DryRunListsTheUploadsInTheirOrderAndChangesNothing) {
  Pack(1);
  ASSERT_EQ(RunTool(Publish()), 0);
  Pack(2);
  // Version 1 is in place and version 2 is packed but not yet published, so the dry run has real
  // uploads to list.
  const auto before = Listing(Origin());
  ChildProcess dry(Publish({"--dry-run"}));
  std::vector<std::string> lines;
  while (auto line = dry.ReadLine()) lines.push_back(*line);
  ASSERT_EQ(dry.Wait(), 0);
  EXPECT_EQ(Listing(Origin()), before);
  // The least that is possible: signature, manifest, record and version file, and the summary line
  // at the end.
  ASSERT_GE(lines.size(), 5u);
  // Content in every form first, then signature and manifest, then record, the version file last.
  auto at = [&](const std::string& name) {
    // Gives the index of the line that uploads a name, or -1. The space after the name keeps
    // DefaultPackage_2.manifest from matching the line of DefaultPackage_2.manifest.sig, and
    // DefaultPackage.version from matching that of its record.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with("would upload " + name + " ")) return static_cast<int>(i);
    }
    return -1;
  };
  const int signature = at("DefaultPackage_2.manifest.sig");
  const int manifest = at("DefaultPackage_2.manifest");
  const int record = at("DefaultPackage.version.record");
  const int version = at("DefaultPackage.version");
  // One check for -1 is enough: once the signature has a line, the strict order below forces the
  // indexes of the other three above it, and so they were found too.
  ASSERT_GE(signature, 0);
  // The order matters to clients: a file that names others must not appear before what it names,
  // and the version file, which clients start from, is the last to change.
  EXPECT_LT(signature, manifest);
  EXPECT_LT(manifest, record);
  EXPECT_LT(record, version);
  // The version file is the last upload and only the summary follows. With 20 lines its index is
  // 18, and 18 + 2 is 20.
  EXPECT_EQ(version + 2, static_cast<int>(lines.size()));
  bool compressed = false;
  // Looks only at the lines before the signature, so a compressed form listed after it would not
  // count.
  for (int i = 0; i < signature; ++i) {
    compressed |= lines[i].find(".zst ") != std::string::npos;
  }
  EXPECT_TRUE(compressed) << testing::PrintToString(lines);
  EXPECT_TRUE(lines.back().starts_with("dry run: ")) << lines.back();

  std::string json;
  // The whole JSON answer has to be on one line, because RunTool hands back only the first one.
  ASSERT_EQ(RunTool(Publish({"--dry-run", "--json"}), &json), 0);
  EXPECT_TRUE(json.starts_with(R"({"verb":"publish","ok":true,"dryRun":true,)")) << json;
  EXPECT_NE(json.find(R"("problems":[])"), std::string::npos) << json;
}

}  // namespace
