// A bad update over several launches of one sandbox: each launch is a real `hotlaunch run` process
// in host play mode, against packages published on a loopback server, with game-logic modules
// that crash the process, throw, or work. The journal and the cache folder are read between the
// launches, and audited after each.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/FaultServer.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitUntil.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::ELaunchVerdict;
using package::LaunchJournal;
using testing_support::ChildProcess;

constexpr const char* PACKAGE = "DefaultPackage";
constexpr const char* REMOTE_APP_VERSION = "1.0.3";
const std::string V1 = "2026.1.1";
const std::string V2 = "2026.1.2";
const std::string V3 = "2026.1.3";

fs::path DemoFile(std::string_view relative) { return fs::path(HOTLAUNCH_SOURCE_DIR) / "demo" / relative; }
fs::path HotloadModule(std::string_view name) { return fs::path(HOTLOAD_TEST_MODULE_DIR) / name; }
fs::path LauncherModule(std::string_view name) {
  return fs::path(HOTLAUNCH_BINARY_DIR) / "tests" / "launcher" / "modules" / name;
}

std::string Read(const fs::path& path) { return base::files::ReadAll(path).ValueOr(""); }

/// What one launch left behind.
struct Launch {
  int exit = -1;
  std::string log;
  bool Logged(std::string_view fragment) const { return log.find(fragment) != std::string::npos; }
  /// The last line on standard error: the host's closing line. Under qemu-user the emulator adds
  /// its own line about the signal a crashed process died of; that one is not the host's.
  std::string ClosingLine() const {
    std::string_view text(log);
    for (;;) {
      while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      const std::size_t start = text.rfind('\n');
      const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
      if (!line.starts_with("qemu: ") || start == std::string_view::npos) return std::string(line);
      text = text.substr(0, start);
    }
  }
};

class RollbackTest : public ::testing::Test {
 public:
  void SetUp() override {
    keys_ = *base::Ed25519::Generate();
    fs::create_directories(scratch_ / "project");
    fs::copy(DemoFile("Resources"), scratch_ / "project" / "Resources", fs::copy_options::recursive);
    scratch_.Write("project/Scenes/Main.json", R"({"objects": [
      {"name": "Launcher", "components": [{"type": "Launcher", "PlayMode": "HostPlayMode"}]},
      {"name": "UpdateHub", "components": [{"type": "UpdateEventControl"}]}]})");
    auto app = nlohmann::json::parse(Read(DemoFile("app.json")));
    app["publisherKey"] = keys_.publicKeyHex;
    scratch_.Write("project/app.json", app.dump(2));
    fs::create_directories(scratch_ / "project" / "StreamingAssets");

    // The web server's side and the content server, one loopback server over one folder.
    scratch_.Write("server/app/metadata", Read(DemoFile("server/metadata.json")));
    scratch_.Write("server/app/update", Read(DemoFile("server/update.json")));
    scratch_.Write("server/version/demo/Version.txt", REMOTE_APP_VERSION);
    server_ = std::make_unique<testing_support::FaultServer>(scratch_ / "server");
    const std::string base = server_->BaseUrl();
    WriteSetting(nlohmann::json{{"OuterNetWebURL", base + "/app/metadata"},
                                {"InternalNetWebURL", base + "/app/metadata"},
                                {"UseInternal", true},
                                {"VersionUrl", base + "/version"},
                                {"CDNUrl", base + "/cdn"},
                                {"AppUpdateUrl", base + "/app/update"},
                                {"Mark", "demo"},
                                {"DefaultPackage", PACKAGE}});
  }

  void WriteSetting(const nlohmann::json& setting) {
    scratch_.Write("project/Resources/GameSetting.json", setting.dump(2));
  }

  fs::path Sandbox() const { return scratch_ / "sandbox"; }
  fs::path Cache() const { return Sandbox() / "hotlaunch" / PACKAGE; }
  fs::path ContentFolder() const {
    return scratch_ / "server" / "cdn" / "patch" / "demo" / REMOTE_APP_VERSION / "StreamingAssets" / "hotlaunch" /
           PACKAGE;
  }

  /// A package version whose game logic is the module file, signed by the publisher, beside the
  /// demo's four metadata images.
  std::map<std::string, std::string> Contents(const fs::path& module) const {
    std::map<std::string, std::string> files;
    const std::string bytes = Read(module);
    EXPECT_FALSE(bytes.empty()) << module;
    files[std::string(hotload::HOTFIX_DLL)] = bytes;
    files[hotload::SignatureLocation(hotload::HOTFIX_DLL)] =
        package::DetachedSignatureText(*base::Ed25519::Sign(keys_.secretKeyPem, bytes));
    for (std::string_view image : hotload::AOT_METADATA_FILES) {
      files[std::string(image)] = Read(fs::path(HOTLAUNCH_DEMO_LOGIC_DIR) / image);
    }
    return files;
  }

  /// Publishes a version on the content server: it is what the server offers from now on.
  void Publish(const std::string& version, const fs::path& module) {
    PublishFiles(version, Contents(module));
    moduleFiles_[version] = ModuleFileName(module);
  }
  void PublishFiles(const std::string& version, const std::map<std::string, std::string>& files) {
    testing_support::PackFiles(scratch_ / "stage", ContentFolder(), PACKAGE, version, files, keys_.secretKeyPem);
    published_.insert(version);
  }

  /// Packs a version as the app's built-in copy.
  void InstallBuiltin(const std::string& version, const fs::path& module) {
    testing_support::PackFiles(scratch_ / "builtin-stage",
                               scratch_ / "project" / "StreamingAssets" / "hotlaunch" / PACKAGE, PACKAGE, version,
                               Contents(module), keys_.secretKeyPem);
    published_.insert(version);
    builtin_ = version;
  }

  /// The content file name of a module in the cache.
  static std::string ModuleFileName(const fs::path& module) {
    return base::ToHex(base::Sha256::Of(Read(module))) + "." + package::PackageLayout::ExtensionOf("Hotfix.dll");
  }
  bool ModuleCached(const std::string& version) const {
    const std::string& name = moduleFiles_.at(version);
    return fs::exists(Cache() / "files" / name.substr(0, 2) / name);
  }

  /// `hotlaunch run` of the project on the sandbox, headless in simulated time; with crashAt set,
  /// under HOTLAUNCH_CRASH_AT.
  ChildProcess Start(int index, const std::string& crashAt = "") const {
    const fs::path log = scratch_ / ("launch-" + std::to_string(index) + ".log");
    const std::string command =
        std::string("ulimit -c 0; ") + (crashAt.empty() ? "" : "HOTLAUNCH_CRASH_AT='" + crashAt + "' ") + "exec '" +
        testing_support::HostBinary().string() + "' run --project '" + (scratch_ / "project").string() +
        "' --sandbox '" + Sandbox().string() + "' --headless --fast --max-seconds 60 2>'" + log.string() + "'";
    return ChildProcess({"/bin/sh", "-c", command});
  }
  Launch Finish(ChildProcess& process, int index) const {
    Launch launch;
    // The trace on standard output is drained, so that the process never blocks on it.
    while (process.ReadLine(60000)) {
    }
    launch.exit = process.Wait().value_or(-1);
    launch.log = Read(scratch_ / ("launch-" + std::to_string(index) + ".log"));
    return launch;
  }
  Launch RunLaunch(const std::string& crashAt = "") {
    const int index = ++launches_;
    ChildProcess process = Start(index, crashAt);
    return Finish(process, index);
  }

  /// Waits until the log of a running launch has a line with the fragment; false after a deadline
  /// that only guards against a hang.
  bool WaitForLine(int index, std::string_view fragment) const {
    const fs::path log = scratch_ / ("launch-" + std::to_string(index) + ".log");
    return testing_support::WaitUntil([&] { return Read(log).find(fragment) != std::string::npos; });
  }

  /// The journal as the next launch will read it; a damaged one fails the test.
  LaunchJournal Journal() const {
    // Read from the file alone, so that nothing is cleaned up behind the launches' backs.
    auto parsed = LaunchJournal::Parse(Read(LaunchJournal::PathIn(Cache())));
    EXPECT_TRUE(parsed) << parsed.ErrorText();
    return parsed.ValueOr(LaunchJournal());
  }
  static int Failures(const LaunchJournal& journal, const std::string& version) {
    const auto* record = journal.Find(version);
    return record != nullptr ? record->failures : -1;
  }
  static std::optional<ELaunchVerdict> Verdict(const LaunchJournal& journal, const std::string& version) {
    const auto* record = journal.Find(version);
    return record != nullptr ? std::optional(record->verdict) : std::nullopt;
  }

  void ExpectSoundCache() const {
    auto problems = testing_support::AuditCacheFolder(Cache(), published_);
    // The built-in version's manifest lives in the app, not in the cache.
    if (!builtin_.empty() && testing_support::ActiveVersion(Cache()) == builtin_) {
      std::erase(problems, "the active manifest " + builtin_ + " is not in the cache");
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  }

  /// The rollback events the native shell got, in order.
  std::vector<std::string> RollbackEvents() const {
    std::vector<std::string> events;
    const std::string text = Read(Sandbox() / "launch-events.log");
    std::size_t position = 0;
    while (position < text.size()) {
      const auto end = text.find('\n', position);
      const std::string line = text.substr(position, end - position);
      if (line.starts_with("client_rollback\t")) events.push_back(line.substr(16));
      if (end == std::string::npos) break;
      position = end + 1;
    }
    return events;
  }
  static std::string RollbackEvent(const std::string& bad, const std::string& active, int failures) {
    return R"({"rollback_bad_version":")" + bad + R"(","rollback_active_version":")" + active +
           R"(","rollback_failed_attempts":")" + std::to_string(failures) + R"("})";
  }

 protected:
  testing_support::ScratchFolder scratch_;
  base::Ed25519::KeyPair keys_;
  std::unique_ptr<testing_support::FaultServer> server_;
  std::set<std::string> published_;
  std::string builtin_;
  std::map<std::string, std::string> moduleFiles_;
  int launches_ = 0;
};

/// How the bad version's entry fails.
struct BadEntry {
  const char* name;
  fs::path module;
  bool processDies;  // the process ends with the crash; otherwise the stage fails and the host exits 1
  const char* entered;
};

void PrintTo(const BadEntry& entry, std::ostream* out) { *out << entry.name; }

class RollbackOverLaunches : public RollbackTest, public ::testing::WithParamInterface<BadEntry> {};

TEST_P(RollbackOverLaunches, AVersionThatKeepsFailingGivesWayToTheLastGoodAndANewerOneIsTaken) {
  const BadEntry& bad = GetParam();

  // Version 1 works: its entry returns and ten seconds of frames follow without a failure.
  Publish(V1, HotloadModule("GoodModule.so"));
  Launch first = RunLaunch();
  ASSERT_EQ(first.exit, 0) << first.log;
  EXPECT_TRUE(first.Logged("good module: finished"));
  EXPECT_TRUE(first.Logged("[LaunchJournal] version " + V1 + " is good on this device: it ran 10 s"));
  EXPECT_EQ(Journal().LastGood(), V1);
  EXPECT_FALSE(Journal().OpenAttempt());
  ExpectSoundCache();

  // Version 2's entry fails, twice in a row.
  Publish(V2, bad.module);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("failed launch " + std::to_string(attempt));
    Launch failed = RunLaunch();
    EXPECT_TRUE(failed.Logged(bad.entered)) << failed.log;
    EXPECT_EQ(testing_support::ActiveVersion(Cache()), V2);
    const LaunchJournal journal = Journal();
    if (bad.processDies) {
      EXPECT_NE(failed.exit, 0);
      // The process had no say: the attempt is still open, and the next launch counts it.
      ASSERT_TRUE(journal.OpenAttempt());
      EXPECT_EQ(journal.OpenAttempt()->version, V2);
      EXPECT_EQ(Failures(journal, V2), attempt - 1);
    } else {
      EXPECT_EQ(failed.exit, 1) << failed.log;
      EXPECT_FALSE(journal.OpenAttempt());
      EXPECT_EQ(Failures(journal, V2), attempt);
    }
    EXPECT_EQ(journal.LastGood(), V1);
    EXPECT_TRUE(RollbackEvents().empty());
    ExpectSoundCache();
  }

  // The next launch enters version 1 again, without asking for version 2's files, and says so.
  Launch back = RunLaunch();
  ASSERT_EQ(back.exit, 0) << back.log;
  EXPECT_TRUE(back.Logged("good module: finished"));
  EXPECT_FALSE(back.Logged(bad.entered));
  EXPECT_TRUE(back.Logged("[Rollback] version " + V2 + " failed 2 launches in a row; back to version " + V1))
      << back.log;
  EXPECT_TRUE(back.Logged("Not found any download files !"));
  EXPECT_EQ(RollbackEvents(), std::vector<std::string>{RollbackEvent(V2, V1, 2)});
  EXPECT_EQ(testing_support::ActiveVersion(Cache()), V1);
  EXPECT_EQ(Verdict(Journal(), V2), ELaunchVerdict::Bad);
  EXPECT_EQ(Journal().LastGood(), V1);
  ExpectSoundCache();

  // While the server still offers version 2, launches stay on version 1 without a new event.
  Launch stay = RunLaunch();
  ASSERT_EQ(stay.exit, 0) << stay.log;
  EXPECT_TRUE(stay.Logged("[Rollback] version " + V2 + " is marked bad on this device; staying on version " + V1));
  EXPECT_EQ(RollbackEvents().size(), 1u);
  EXPECT_TRUE(ModuleCached(V1));
  ExpectSoundCache();

  // A newer version is taken; once it reports itself healthy it is the new good version, and
  // version 1's files go.
  Publish(V3, LauncherModule("HealthyModule.so"));
  Launch newer = RunLaunch();
  ASSERT_EQ(newer.exit, 0) << newer.log;
  EXPECT_TRUE(newer.Logged("healthy module: reported healthy"));
  EXPECT_TRUE(newer.Logged("[LaunchJournal] version " + V3 + " is good on this device: the game logic reported"));
  EXPECT_EQ(testing_support::ActiveVersion(Cache()), V3);
  EXPECT_EQ(Journal().LastGood(), V3);
  EXPECT_EQ(Verdict(Journal(), V3), ELaunchVerdict::Good);
  EXPECT_TRUE(ModuleCached(V3));
  EXPECT_FALSE(ModuleCached(V1)) << "the files of the good version before are no longer needed";
  EXPECT_FALSE(ModuleCached(V2));
  EXPECT_EQ(RollbackEvents().size(), 1u);
  ExpectSoundCache();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RollbackOverLaunches,
    ::testing::Values(BadEntry{"Aborts", LauncherModule("AbortingModule.so"), true, "aborting module: entered"},
                      BadEntry{"Throws", HotloadModule("ThrowingModule.so"), false, "the game logic refused to start"}),
    [](const auto& info) { return std::string(info.param.name); });

/// What one launch of a version makes of it in the journal.
struct VerdictCase {
  const char* name;
  std::function<std::map<std::string, std::string>(const RollbackTest&)> contents;
  int exit;
  const char* logged;   // a line of the launch
  int failures;         // of the version afterwards
  bool good;            // the version is the last good one afterwards
  bool stillOpen;       // the attempt is still open (the process had no say)
  const char* closing;  // in the closing line
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class RollbackVerdicts : public RollbackTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(RollbackVerdicts, OfOneLaunch) {
  const VerdictCase& c = GetParam();
  PublishFiles(V1, c.contents(*this));
  Launch launch = RunLaunch();
  EXPECT_EQ(launch.exit, c.exit) << launch.log;
  EXPECT_TRUE(launch.Logged(c.logged)) << launch.log;
  EXPECT_TRUE(launch.ClosingLine().starts_with("hotlaunch: ")) << launch.log;
  EXPECT_NE(launch.ClosingLine().find(c.closing), std::string::npos) << launch.ClosingLine();
  const LaunchJournal journal = Journal();
  EXPECT_EQ(Failures(journal, V1), c.failures);
  EXPECT_EQ(journal.LastGood(), c.good ? V1 : "");
  EXPECT_EQ(journal.OpenAttempt().has_value(), c.stillOpen);
  ExpectSoundCache();
}

std::map<std::string, std::string> WithModule(const RollbackTest& test, const fs::path& module) {
  return test.Contents(module);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RollbackVerdicts,
    ::testing::Values(
        VerdictCase{"EntryReturnsAndTheGameRuns",
                    [](const auto& t) { return WithModule(t, HotloadModule("GoodModule.so")); }, 0,
                    "is good on this device: it ran 10 s after its entry returned", 0, true, false,
                    "entered the game, package version"},
        VerdictCase{"HealthCall", [](const auto& t) { return WithModule(t, LauncherModule("HealthyModule.so")); }, 0,
                    "is good on this device: the game logic reported itself healthy", 0, true, false,
                    "entered the game, package version"},
        VerdictCase{"EntryThrows", [](const auto& t) { return WithModule(t, HotloadModule("ThrowingModule.so")); }, 1,
                    "failed: the launch stage failed", 1, false, false, "the launch failed: "},
        VerdictCase{"FailureInTheFirstSeconds",
                    [](const auto& t) { return WithModule(t, LauncherModule("LateFailureModule.so")); }, 1,
                    "failed: an unhandled failure escaped the game logic in its first seconds", 1, false, false,
                    "failed: an unhandled failure escaped the game logic"},
        VerdictCase{"ModuleMissing",
                    [](const auto& t) {
                      auto files = WithModule(t, HotloadModule("GoodModule.so"));
                      files.erase(std::string(hotload::HOTFIX_DLL));
                      files.erase(hotload::SignatureLocation(hotload::HOTFIX_DLL));
                      return files;
                    },
                    1, "failed: its game-logic module was not loaded", 1, false, false, "the game logic never ran: "},
        VerdictCase{"ModuleSignatureBroken",
                    [](const auto& t) {
                      auto files = WithModule(t, HotloadModule("GoodModule.so"));
                      files[hotload::SignatureLocation(hotload::HOTFIX_DLL)] = "signed, trust me\n";
                      return files;
                    },
                    1, "failed: its game-logic module was not loaded", 1, false, false, "the game logic never ran: "},
        VerdictCase{"ModuleNotLoadable", [](const auto& t) { return WithModule(t, HotloadModule("PlainLibrary.so")); },
                    1, "failed: the launch stage failed", 1, false, false, "the launch failed: "},
        VerdictCase{"ProcessDies", [](const auto& t) { return WithModule(t, LauncherModule("AbortingModule.so")); },
                    128 + SIGABRT, "aborting module: entered", 0, false, true,
                    "of package version 2026.1.1 crashed: SIGABRT (abort); the process ends with the signal"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RollbackTest, WithoutAGoodVersionTheBuiltInPackageComesBack) {
  InstallBuiltin(V1, HotloadModule("GoodModule.so"));
  Publish(V2, HotloadModule("ThrowingModule.so"));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Launch failed = RunLaunch();
    EXPECT_EQ(failed.exit, 1) << failed.log;
    ExpectSoundCache();
  }
  EXPECT_EQ(Journal().LastGood(), "");
  Launch back = RunLaunch();
  ASSERT_EQ(back.exit, 0) << back.log;
  EXPECT_TRUE(back.Logged("good module: finished"));
  EXPECT_EQ(RollbackEvents(), std::vector<std::string>{RollbackEvent(V2, V1, 2)});
  EXPECT_EQ(testing_support::ActiveVersion(Cache()), V1);
  ExpectSoundCache();
}

TEST_F(RollbackTest, WithNothingToGoBackToTheLaunchStopsAtTheFailureBoxUntilAFixIsPublished) {
  // One failure is enough here.
  auto setting = nlohmann::json::parse(Read(scratch_ / "project/Resources/GameSetting.json"));
  setting["FailedLaunchesBeforeRollback"] = 1;
  WriteSetting(setting);
  Publish(V2, HotloadModule("ThrowingModule.so"));
  Launch failed = RunLaunch();
  EXPECT_EQ(failed.exit, 1) << failed.log;
  EXPECT_EQ(Verdict(Journal(), V2), ELaunchVerdict::Bad);

  // The next launch does not enter the bad version again: it waits on the failure box.
  const int index = ++launches_;
  ChildProcess process = Start(index);
  ASSERT_TRUE(WaitForLine(index, "no version that worked is left to go back to"));
  process.Signal(SIGTERM);
  Launch waiting = Finish(process, index);
  EXPECT_NE(waiting.exit, 0) << "the launch must not go on with the bad version";
  EXPECT_FALSE(waiting.Logged("the game logic refused to start"));
  ExpectSoundCache();

  Publish(V3, LauncherModule("HealthyModule.so"));
  Launch fixed = RunLaunch();
  ASSERT_EQ(fixed.exit, 0) << fixed.log;
  EXPECT_TRUE(fixed.Logged("healthy module: reported healthy"));
  EXPECT_EQ(Journal().LastGood(), V3);
  ExpectSoundCache();
}

TEST_F(RollbackTest, AQuitBeforeTheVerdictNeitherCountsNorPasses) {
  // The entry runs until the application quits and never reports itself healthy.
  Publish(V1, LauncherModule("EventsModule.so"));
  for (int launch = 1; launch <= 3; ++launch) {
    const int index = ++launches_;
    ChildProcess process = Start(index);
    ASSERT_TRUE(WaitForLine(index, "events module: entered"));
    process.Signal(SIGTERM);
    Launch quit = Finish(process, index);
    EXPECT_TRUE(quit.Logged("events module: OnApplactionQuit")) << quit.log;
    const LaunchJournal journal = Journal();
    EXPECT_FALSE(journal.OpenAttempt()) << "a clean quit ends the attempt";
    EXPECT_EQ(Failures(journal, V1), 0);
    EXPECT_EQ(Verdict(journal, V1), ELaunchVerdict::Trying);
    EXPECT_EQ(journal.LastGood(), "");
    ExpectSoundCache();
  }
}

TEST_F(RollbackTest, ADamagedJournalIsReportedAndRebuiltAndTheCacheStays) {
  Publish(V1, HotloadModule("GoodModule.so"));
  ASSERT_EQ(RunLaunch().exit, 0);
  scratch_.Write("sandbox/hotlaunch/DefaultPackage/launch.journal", "hotlaunch-launch-journal 1\ngood 2026.1.1\nvers");
  Launch launch = RunLaunch();
  ASSERT_EQ(launch.exit, 0) << launch.log;
  EXPECT_TRUE(launch.Logged("the journal starts again")) << launch.log;
  EXPECT_TRUE(launch.Logged("Not found any download files !")) << "the cache was kept";
  EXPECT_EQ(Journal().LastGood(), V1);
  ExpectSoundCache();
}

TEST_F(RollbackTest, AJournalEditedByALocalWriterFailsItsChecksAndStartsAgainWhileTheGameEnters) {
  Publish(V1, HotloadModule("GoodModule.so"));
  ASSERT_EQ(RunLaunch().exit, 0);
  const std::string head = "hotlaunch-launch-journal 2\n";
  const std::string module = std::string(64, 'a');
  struct Edit {
    const char* name;
    std::string text;
    const char* says;
  };
  for (const Edit& edit :
       {Edit{"a good version the cache does not hold", head + "good 2026.9.9\nversion 2026.9.9 - good 0 - 0 0\nend\n",
             "its last good version 2026.9.9 is neither in the cache nor the built-in one"},
        Edit{"a forged attempt of another module",
             head + "open " + V1 + " " + module + " 0\nversion " + V1 + " - trying 0 - 0 0\nend\n",
             "is not the version launched last with its module"},
        Edit{"a bad verdict short of its failures", head + "version " + V1 + " - bad 1 - 0 5\nend\n",
             "fewer than the 2 it takes"}}) {
    SCOPED_TRACE(edit.name);
    scratch_.Write("sandbox/hotlaunch/DefaultPackage/launch.journal", edit.text);
    Launch launch = RunLaunch();
    ASSERT_EQ(launch.exit, 0) << launch.log;
    EXPECT_TRUE(launch.Logged(edit.says)) << launch.log;
    EXPECT_TRUE(launch.Logged("the journal starts again")) << launch.log;
    EXPECT_TRUE(launch.Logged("good module: finished"));
    EXPECT_EQ(Journal().LastGood(), V1);
    ExpectSoundCache();
  }
}

TEST_F(RollbackTest, TwoLaunchesOnOneSandboxWaitForEachOther) {
  // Each launch plays on until it is told to quit, so the first holds the sandbox for as long as
  // the test wants.
  Publish(V1, LauncherModule("StayingModule.so"));
  auto waitForLine = [this](int index, std::string_view fragment) { return WaitForLine(index, fragment); };
  ChildProcess first = Start(1);
  ASSERT_TRUE(waitForLine(1, "staying module: reported healthy"));
  ChildProcess second = Start(2);
  ASSERT_TRUE(waitForLine(2, "waiting for it to finish"));
  EXPECT_EQ(Read(scratch_ / "launch-2.log").find("[FetchMetadata]"), std::string::npos)
      << "the second launch went on while the first held the sandbox";

  first.Signal(SIGTERM);
  Launch one = Finish(first, 1);
  ASSERT_TRUE(waitForLine(2, "staying module: reported healthy"));
  second.Signal(SIGTERM);
  Launch two = Finish(second, 2);
  EXPECT_TRUE(one.Logged("is good on this device") && two.Logged("is good on this device")) << one.log << two.log;
  const LaunchJournal journal = Journal();
  EXPECT_EQ(journal.LastGood(), V1);
  EXPECT_FALSE(journal.OpenAttempt());
  EXPECT_EQ(Failures(journal, V1), 0);
  ExpectSoundCache();
}

/// A launch killed at one of the journal's write points (or at the rollback's), then the launches
/// after it: the journal is always readable and comes to the verdicts the launches deserve.
struct KillCase {
  std::string point;
  /// Brings the sandbox to where the point is reached by the next launch.
  std::function<void(RollbackTest&)> before;
  /// What the launches after the killed one must show.
  std::function<void(RollbackTest&)> after;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.point; }

class RollbackKillPoints : public RollbackTest, public ::testing::WithParamInterface<KillCase> {
 public:
  void SetUp() override {
    if (!package::crash::Enabled()) GTEST_SKIP() << "this build has no crash points (HOTLAUNCH_CRASH_POINTS is off)";
    RollbackTest::SetUp();
  }
};

TEST_P(RollbackKillPoints, LeaveAJournalThatTheNextLaunchesCarryOn) {
  GetParam().before(*this);
  Launch killed = RunLaunch(GetParam().point);
  ASSERT_EQ(killed.exit, 128 + SIGKILL) << "the launch did not reach " << GetParam().point << "\n" << killed.log;
  // No journal yet (killed before the first one was in place), or a whole one.
  if (fs::exists(LaunchJournal::PathIn(Cache()))) {
    auto parsed = LaunchJournal::Parse(Read(LaunchJournal::PathIn(Cache())));
    EXPECT_TRUE(parsed) << "damaged by the kill: " << parsed.ErrorText();
  }
  ExpectSoundCache();
  GetParam().after(*this);
}

/// Version 1 published and good; version 2, whose entry aborts or throws, published.
void GoodThen(RollbackTest& test, const fs::path& badModule) {
  test.Publish(V1, HotloadModule("GoodModule.so"));
  ASSERT_EQ(test.RunLaunch().exit, 0);
  test.Publish(V2, badModule);
}
void GoodThenAborting(RollbackTest& test) { GoodThen(test, LauncherModule("AbortingModule.so")); }
void GoodThenThrowing(RollbackTest& test) { GoodThen(test, HotloadModule("ThrowingModule.so")); }

/// A launch killed while version 1 was being judged: the next launch enters it again and it
/// becomes good (the kill counts as one failure at most, below the limit).
void FirstVersionGoodAfterAll(RollbackTest& test) {
  Launch next = test.RunLaunch();
  ASSERT_EQ(next.exit, 0) << next.log;
  EXPECT_TRUE(next.Logged("good module: finished"));
  EXPECT_EQ(test.Journal().LastGood(), V1);
  EXPECT_EQ(RollbackTest::Verdict(test.Journal(), V1), ELaunchVerdict::Good);
  EXPECT_FALSE(test.Journal().OpenAttempt());
  test.ExpectSoundCache();
}

/// Version 2 fails in the end: within the launches that follow, version 1 is entered again with
/// one rollback event for two failed launches, whatever moment the kill picked.
void BackToVersion1InTheEnd(RollbackTest& test) {
  for (int i = 0; i < 3 && test.RollbackEvents().empty(); ++i) {
    test.RunLaunch();
    test.ExpectSoundCache();
  }
  EXPECT_EQ(test.RollbackEvents(), std::vector<std::string>{RollbackTest::RollbackEvent(V2, V1, 2)});
  EXPECT_EQ(testing_support::ActiveVersion(test.Cache()), V1);
  EXPECT_EQ(test.Journal().LastGood(), V1);
  EXPECT_EQ(RollbackTest::Verdict(test.Journal(), V2), ELaunchVerdict::Bad);
}

std::vector<KillCase> KillCases() {
  std::vector<KillCase> cases;
  auto publishV1 = [](RollbackTest& test) { test.Publish(V1, HotloadModule("GoodModule.so")); };
  for (const std::string step : {"after-write", "after-rename", "after-sync"}) {
    // The first launch of version 1: its attempt, its verdict.
    cases.push_back({"journal.attempt." + step, publishV1, FirstVersionGoodAfterAll});
    cases.push_back({"journal.good." + step, publishV1, FirstVersionGoodAfterAll});
    // The first launch of version 2, whose entry aborts.
    cases.push_back({"journal.attempt." + step, GoodThenAborting, BackToVersion1InTheEnd});
    // The launch after an aborted one, which ends the dead launch's attempt as failed.
    cases.push_back({"journal.open." + step,
                     [](RollbackTest& test) {
                       GoodThenAborting(test);
                       test.RunLaunch();
                     },
                     BackToVersion1InTheEnd});
    // A launch whose entry throws, recording its failure.
    cases.push_back({"journal.failed." + step, GoodThenThrowing, BackToVersion1InTheEnd});
  }
  // The launch that goes back, killed once it has made version 1 active again.
  cases.push_back({"rollback.after-version",
                   [](RollbackTest& test) {
                     GoodThenAborting(test);
                     test.RunLaunch();
                     test.RunLaunch();
                   },
                   BackToVersion1InTheEnd});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, RollbackKillPoints, ::testing::ValuesIn(KillCases()), [](const auto& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.point;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
