// The launcher in-process: one launch from the first frame to the closed window, on a real offline
// (or editor-simulated) package in a temporary folder, a real metadata server on 127.0.0.1 and
// real signed game-logic modules. Frames are stepped by hand.

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/native/AppShell.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/src/core/Singleton.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/shell/ChannelUtil.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include <hotlaunch/src/ui/MessageBox.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include <hotlaunch/src/ui/UISplash.h>
#include "tests/hotload/HotloadTestSupport.h"
#include "tests/support/FramePump.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using hotlaunch::Launcher;
using hotlaunch::UIPatch;
using hotlaunch::UISplash;
using package::EPlayMode;

constexpr const char* PACKAGE = "DefaultPackage";

// The demo's status texts (Resources/PatchLocalization.json, Chinese).
constexpr const char* TEXT_INITIALIZE = "正在初始化…";
constexpr const char* TEXT_FETCH = "正在获取游戏配置…";
constexpr const char* TEXT_VERSION = "正在检查资源版本…";
constexpr const char* TEXT_MANIFEST = "正在更新资源清单…";
constexpr const char* TEXT_LOADING = "正在加载游戏逻辑…";
constexpr const char* TEXT_ENTER = "正在进入游戏…";

constexpr const char* AOT_DONE = "所有 AOT 元数据补充完成";
constexpr const char* ALL_DONE = "所有程序集（AOT + Hotfix）加载并初始化完成";

fs::path DemoFile(std::string_view relative) { return fs::path(HOTLAUNCH_SOURCE_DIR) / "demo" / relative; }
fs::path LogicFile(std::string_view name) { return fs::path(HOTLAUNCH_DEMO_LOGIC_DIR) / name; }

/// The publisher key pair of the test run, made once.
const base::Ed25519::KeyPair& Publisher() {
  static const base::Ed25519::KeyPair pair = *base::Ed25519::Generate();
  return pair;
}

std::string SignatureOf(std::string_view bytes, const base::Ed25519::KeyPair& key = Publisher()) {
  return package::DetachedSignatureText(*base::Ed25519::Sign(key.secretKeyPem, bytes));
}

/// The native shell as the launch events reach it.
class RecordingShell final : public native::IAppShell {
 public:
  std::optional<std::string> GetProperty(const std::string&) override { return std::nullopt; }
  void Report(const std::string& name, const std::string& value) override { events.push_back(name + " " + value); }
  std::vector<std::string> events;
};

/// Log lines with the game time of the frame they were written in.
class TimedLog {
 public:
  struct Line {
    engine::LogLevel level;
    std::string text;
    double time;
  };
  TimedLog()
      : id_(engine::Log::AddSink([this](engine::LogLevel level, std::string_view text) {
          lines_.push_back({level, std::string(text), engine::World::Current().Time().time});
        })) {}
  ~TimedLog() { engine::Log::RemoveSink(id_); }
  TimedLog(const TimedLog&) = delete;
  TimedLog& operator=(const TimedLog&) = delete;

  std::vector<std::string> Texts(engine::LogLevel level) const {
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }
  std::size_t Count(std::string_view fragment) const {
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& line) { return line.text.find(fragment) != std::string::npos; });
  }
  /// The first line containing the fragment, or null.
  const Line* Find(std::string_view fragment) const {
    for (const Line& line : lines_) {
      if (line.text.find(fragment) != std::string::npos) return &line;
    }
    return nullptr;
  }
  /// Index of the first line containing the fragment, or -1.
  long IndexOf(std::string_view fragment) const {
    const Line* line = Find(fragment);
    return line ? static_cast<long>(line - lines_.data()) : -1;
  }

 private:
  std::vector<Line> lines_;
  engine::Log::SinkId id_;
};

template <class T>
engine::Ref<T> FindOnRoots() {
  for (engine::GameObject* root : engine::World::Current().Roots()) {
    if (auto found = root->GetComponent<T>()) return found;
  }
  return nullptr;
}

template <class T>
std::size_t CountOnRoots() {
  std::size_t count = 0;
  for (engine::GameObject* root : engine::World::Current().Roots()) count += root->GetComponent<T>() ? 1 : 0;
  return count;
}

/// What the launch screens showed, read after every frame.
struct Road {
  std::vector<std::string> statuses;  // each status text as it appeared
  double windowShownAt = -1;          // game time of the first frame with the window visible
  double windowGoneAt = -1;           // game time of the first frame without the window, once it existed
  bool windowSeen = false;

  void Observe() {
    const double time = engine::World::Current().Time().time;
    auto window = FindOnRoots<UIPatch>();
    if (!window) {
      if (windowSeen && windowGoneAt < 0) windowGoneAt = time;
      return;
    }
    windowSeen = true;
    if (windowShownAt < 0 && window->Alpha() > 0) windowShownAt = time;
    if (statuses.empty() || statuses.back() != window->StatusText()) statuses.push_back(window->StatusText());
  }
};

/// An HTTP server on a port chosen beforehand, so that the address it will answer on can be
/// configured while nothing listens there yet.
class LateServer {
 public:
  explicit LateServer(int port) : port_(port) {}
  ~LateServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& Server() { return server_; }
  bool Start() {
    // One request per connection, and a generous wait for it (see LoopbackHttpServer::Configure).
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(60);
    if (!server_.bind_to_port("127.0.0.1", port_)) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

 private:
  int port_;
  httplib::Server server_;
  std::thread thread_;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every launch hands the runtime the same four images; a new process would start empty.
    hotload::Runtime::ForgetMetadata();
    engine::HostEmulation::SetLanguage(engine::SystemLanguage::ChineseSimplified);
    engine::HostEmulation::SetAppVersion("1.0.0");
    engine::HostEmulation::SetPersistentDataPath((scratch / "sandbox").string());
    engine::HostEmulation::SetStreamingAssetsPath((scratch / "StreamingAssets").string());
    fs::copy(DemoFile("Resources"), scratch / "Resources", fs::copy_options::recursive);
    engine::Resources::SetRoot(scratch / "Resources");

    metadataText_ = *testing_support::ScratchFolder::Read(DemoFile("server/metadata.json"));
    metadata_.Server().Get("/app/metadata", [this](const httplib::Request&, httplib::Response& response) {
      ++metadataRequests;
      response.set_content(metadataText_, "application/json");
    });
    metadata_.Start();
    WriteSetting(metadata_.Url("/app/metadata"));

    package::ResourceManager::Initialize();
    package::ResourceManager::SetPublisherKey(Publisher().publicKeyHex);
    hotlaunch::LaunchReporter::ResetCache();
    hotlaunch::ChannelUtil::ResetCache();
    native::AppShell::Use(shell);
    modulesBefore_ = hotload::Runtime::LoadedModules().size();
  }

  void TearDown() override {
    if (hotlaunch::Singleton::IsInitialized()) hotlaunch::Singleton::OnDestroy();
    native::AppShell::Clear();
    hotlaunch::LaunchReporter::ResetCache();
    hotlaunch::ChannelUtil::ResetCache();
    package::EditorSimulateModeHelper::SetSourceRoot({});
    hotload::Runtime::ForgetMetadata();
  }

  /// The settings asset with the metadata address; the launch never asks the other servers in
  /// the offline and editor play modes.
  void WriteSetting(const std::string& metadataUrl) {
    scratch.Write("Resources/GameSetting.json",
                  R"({"OuterNetWebURL": ")" + metadataUrl + R"(", "InternalNetWebURL": ")" + metadataUrl +
                      R"(", "UseInternal": true, "Mark": "demo", "DefaultPackage": ")" + PACKAGE + R"("})");
  }

  /// What the package holds for a launch: a test module as "Hotfix.dll" with its signature, and
  /// the demo's four metadata images.
  static std::map<std::string, std::string> Contents(const std::string& moduleFile) {
    std::map<std::string, std::string> files;
    const std::string module = hotload_test::ReadBytes(hotload_test::TestModulePath(moduleFile));
    files[std::string(hotload::HOTFIX_DLL)] = module;
    files[hotload::SignatureLocation(hotload::HOTFIX_DLL)] = SignatureOf(module);
    for (std::string_view image : hotload::AOT_METADATA_FILES) {
      files[std::string(image)] = hotload_test::ReadBytes(LogicFile(image));
    }
    return files;
  }

  /// Packs the files as the app's built-in package copy, signed by the publisher.
  void InstallOffline(const std::map<std::string, std::string>& files) {
    testing_support::PackFiles(scratch / "stage", package::PackageLayout::BuiltinFolder(PACKAGE), PACKAGE, "2026.1.1",
                               files, Publisher().secretKeyPem);
  }

  /// Lays the files out as the editor's source folder of the package.
  void InstallEditorSource(const std::map<std::string, std::string>& files) {
    for (const auto& [location, bytes] : files) scratch.Write("editor/" + std::string(PACKAGE) + "/" + location, bytes);
    package::EditorSimulateModeHelper::SetSourceRoot(scratch / "editor");
  }

  /// A root scene object with a launcher in the given play mode; its creation step has run. None
  /// when the launcher destroyed its own object.
  static engine::Ref<Launcher> AddLauncher(const std::string& name = "Launcher",
                                           EPlayMode mode = EPlayMode::OfflinePlayMode) {
    auto launcher = engine::GameObject::Create(name)->AddComponent<Launcher>();
    if (launcher) launcher->PlayMode = mode;
    return launcher;
  }

  /// Steps frames of 1/64 s until the condition holds (with a real-time guard, as the metadata
  /// arrives over the network), reading the screens after every frame.
  bool StepUntil(const std::function<bool()>& condition) {
    return testing_support::PumpUntil(world, [&] {
      road.Observe();
      return condition();
    });
  }

  static bool LaunchEnded() {
    auto launcher = Launcher::Instance();
    return launcher && launcher->LaunchTask().IsValid() && launcher->LaunchTask().IsDone();
  }
  bool RunLaunch() { return StepUntil(LaunchEnded); }

  /// Steps a stretch of game time (and a little real time), reading the screens.
  void StepFor(double seconds) {
    const double end = world.Time().time + seconds;
    StepUntil([&] { return world.Time().time >= end; });
  }

  /// The modules the runtime loaded during this test.
  std::vector<const hotload::Module*> NewModules() const {
    auto all = hotload::Runtime::LoadedModules();
    return {all.begin() + static_cast<long>(modulesBefore_), all.end()};
  }

  engine::World world;
  testing_support::ScratchFolder scratch;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  TimedLog log;
  Road road;
  std::atomic<int> metadataRequests{0};

 private:
  std::string metadataText_;
  testing_support::LoopbackHttpServer metadata_;
  std::size_t modulesBefore_ = 0;
};

TEST_F(LauncherTest, CreationRegistersTheLauncherAndAppliesTheApplicationSettings) {
  engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeLeft);
  engine::Screen::SetAutorotateToLandscapeLeft(true);
  engine::Screen::SetAutorotateToLandscapeRight(true);
  engine::Screen::SetAutorotateToPortrait(false);
  engine::Screen::SetAutorotateToPortraitUpsideDown(true);
  engine::Screen::SetSleepTimeout(30);
  engine::Application::SetRunInBackground(false);
  engine::Application::SetTargetFrameRate(30);

  auto launcher = AddLauncher();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(Launcher::Instance(), launcher);
  EXPECT_TRUE(launcher->gameObject().KeepsAcrossSceneLoads());
  EXPECT_EQ(engine::Screen::Orientation(), engine::ScreenOrientation::Portrait);
  EXPECT_FALSE(engine::Screen::AutorotateToLandscapeLeft());
  EXPECT_FALSE(engine::Screen::AutorotateToLandscapeRight());
  EXPECT_TRUE(engine::Screen::AutorotateToPortrait());
  EXPECT_FALSE(engine::Screen::AutorotateToPortraitUpsideDown());
  EXPECT_EQ(engine::Screen::SleepTimeout(), engine::sleep_timeout::NEVER_SLEEP);
  EXPECT_TRUE(engine::Application::RunInBackground());
  EXPECT_EQ(engine::Application::TargetFrameRate(), 60);
  // Nothing runs before the first frame.
  EXPECT_FALSE(launcher->LaunchTask().IsValid());
  EXPECT_FALSE(launcher->Metadata());
}

TEST_F(LauncherTest, AnOfflineLaunchWithNothingToDownloadRunsTheWholeRoad) {
  InstallOffline(Contents("GoodModule.so"));
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());

  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  // "Prepare" gives way to the first procedure's text within the same frame.
  EXPECT_EQ(road.statuses, (std::vector<std::string>{TEXT_INITIALIZE, TEXT_FETCH, TEXT_VERSION, TEXT_MANIFEST,
                                                     TEXT_LOADING, TEXT_ENTER}));
  EXPECT_GT(road.windowGoneAt, 0) << "the window was not closed";
  EXPECT_FALSE(FindOnRoots<UIPatch>());
  EXPECT_FALSE(FindOnRoots<UISplash>());
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
  EXPECT_EQ(log.Count("Not found any download files !"), 1u);

  // Core systems: the resource manager's slice, and the package as the default one.
  EXPECT_EQ(package::ResourceManager::OperationSystemMaxTimeSlice(), 30);
  ASSERT_TRUE(package::ResourceManager::GetDefaultPackage());
  EXPECT_EQ(package::ResourceManager::GetDefaultPackage()->PackageName(), PACKAGE);

  // The app metadata of the run is kept on the launcher.
  EXPECT_EQ(metadataRequests, 1);
  ASSERT_TRUE(launcher->Metadata());
  EXPECT_EQ(launcher->Metadata()->Version(), "1.0.3");

  // Four images in superset mode, then the two summary lines, then the game logic.
  std::vector<std::string> images;
  for (const std::string& line : log.Texts(engine::LogLevel::Info)) {
    if (line.starts_with("LoadMetadataForAOTAssembly:")) images.push_back(line);
  }
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::string>{
                        "LoadMetadataForAOTAssembly:System.Core.dll. mode:SuperSet ret:OK",
                        "LoadMetadataForAOTAssembly:System.dll. mode:SuperSet ret:OK",
                        "LoadMetadataForAOTAssembly:hotlaunch.tasks.dll. mode:SuperSet ret:OK",
                        "LoadMetadataForAOTAssembly:mscorlib.dll. mode:SuperSet ret:OK",
                    }));
  const long lastImage = std::max({log.IndexOf("System.Core.dll."), log.IndexOf("System.dll."),
                                   log.IndexOf("hotlaunch.tasks.dll."), log.IndexOf("mscorlib.dll.")});
  EXPECT_LT(lastImage, log.IndexOf(AOT_DONE));
  EXPECT_LT(log.IndexOf(AOT_DONE), log.IndexOf(ALL_DONE));
  EXPECT_LT(log.IndexOf(ALL_DONE), log.IndexOf("good module: entered"));
  EXPECT_EQ(hotload::Runtime::SupplementedAssemblies().size(), 4u);

  // The entry point ran exactly once, in the one module loaded.
  const auto modules = NewModules();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0]->Location(), "Hotfix.dll");
  EXPECT_EQ(*modules[0]->GetStaticMethod("GameEntry", "EntryCount").Invoke().Get<int>(), 1);
  EXPECT_EQ(log.Count("good module: entered"), 1u);

  // The launch events of a run without downloads, in the order the shell got them. The manifest
  // step reports after the downloader step, which finishes the whole run at once.
  std::vector<std::string> events;
  for (const std::string& event : shell->events) {
    const auto space = event.find(' ');
    const auto value = nlohmann::ordered_json::parse(event.substr(space + 1));
    std::string line = event.substr(0, space);
    for (const auto& [key, text] : value.items()) {
      line += " " + key + "=" + (key == "renew_time_all" ? std::string("<time>") : text.get<std::string>());
    }
    events.push_back(line);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "client_renew renew_tag=资源更新初始化 renew_msg=资源更新初始化成功",
                "client_renew renew_tag=获取资源版本 renew_msg=获取资源版本成功 renew_resource_version_name=2026.1.1",
                "client_renew renew_tag=资源更新完成 renew_time_all=<time>",
                "client_version_check_renew version_check_result=完成更新",
                "client_renew renew_tag=检测更新文件 renew_msg=没有要更新资源",
                "client_renew renew_tag=更新资源清单 renew_msg=更新资源清单成功",
            }));
}

TEST_F(LauncherTest, AnEditorSimulatedLaunchReachesTheGameLogic) {
  InstallEditorSource(Contents("GoodModule.so"));
  auto launcher = AddLauncher("Launcher", EPlayMode::EditorSimulateMode);
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(log.Count("good module: finished"), 1u);
  EXPECT_EQ(log.Count("mode:SuperSet ret:OK"), 4u);
  EXPECT_GT(road.windowGoneAt, 0);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
}

TEST_F(LauncherTest, WhileTheSplashPlaysTheWindowExistsInvisibleWithTheInitializeText) {
  InstallOffline(Contents("GoodModule.so"));
  AddLauncher();
  world.Step(1.0f / 64);  // the first frame starts the sequence
  auto window = FindOnRoots<UIPatch>();
  auto splash = FindOnRoots<UISplash>();
  ASSERT_TRUE(window && splash);
  EXPECT_EQ(window->StatusText(), TEXT_INITIALIZE);
  EXPECT_EQ(window->Alpha(), 0.0f);

  // The splash fades in over 0.35 s and holds 1.5 s; the window stays invisible all along.
  float splashPeak = 0;
  while (world.Time().time < 1.8) {
    world.Step(1.0f / 64);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Alpha(), 0.0f) << "at " << world.Time().time;
    EXPECT_EQ(window->StatusText(), TEXT_INITIALIZE);
    if (splash) splashPeak = std::max(splashPeak, splash->Alpha());
  }
  EXPECT_EQ(splashPeak, 1.0f);
  // Then the two fades of 0.5 s run side by side: the window becomes visible only through them.
  ASSERT_TRUE(StepUntil([&] { return !window || window->Alpha() > 0; }));
  ASSERT_TRUE(window);
  EXPECT_LT(window->Alpha(), 1.0f);
  ASSERT_TRUE(splash) << "the splash should still be fading out while the window fades in";
  EXPECT_GT(splash->Alpha(), 0.0f);
  EXPECT_LT(splash->Alpha(), 1.0f);
  ASSERT_TRUE(RunLaunch());
}

/// Launches whose game logic is never loaded: the sequence ends normally, closes the window,
/// nothing of the module runs, and the verdict says why.
struct NotLoadedCase {
  const char* name;
  std::function<void(std::map<std::string, std::string>&)> spoil;
  const char* error;  // the error line of the loading stage
};

void PrintTo(const NotLoadedCase& c, std::ostream* out) { *out << c.name; }

class LauncherNotLoadedTest : public LauncherTest, public ::testing::WithParamInterface<NotLoadedCase> {};

TEST_P(LauncherNotLoadedTest, EndsWithoutTheGameLogicAndClosesTheWindow) {
  auto files = Contents("GoodModule.so");
  GetParam().spoil(files);
  InstallOffline(files);
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());

  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_TRUE(NewModules().empty()) << "the bytes must never be loaded";
  EXPECT_EQ(log.Count("good module"), 0u);
  const auto errors = log.Texts(engine::LogLevel::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(GetParam().error), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "热更新DLL未加载！");
  // The images are summed up; all assemblies are not claimed loaded when the module was not.
  EXPECT_LT(log.IndexOf(AOT_DONE), log.IndexOf("热更新DLL未加载！"));
  EXPECT_EQ(log.Count(ALL_DONE), 0u);
  EXPECT_EQ(log.Count("ret:OK"), 4u);
  // The host learns why: not entered, and the loading stage's error first.
  EXPECT_FALSE(launcher->LaunchVerdict().entered);
  EXPECT_NE(launcher->LaunchVerdict().firstError.find(GetParam().error), std::string::npos)
      << launcher->LaunchVerdict().firstError;
  // The entry stage never showed its status; the window faded out and went away.
  ASSERT_FALSE(road.statuses.empty());
  EXPECT_EQ(road.statuses.back(), TEXT_LOADING);
  EXPECT_GT(road.windowGoneAt, 0);
  EXPECT_FALSE(FindOnRoots<UIPatch>());
}

const std::string MODULE(hotload::HOTFIX_DLL);
const std::string SIGNATURE = hotload::SignatureLocation(hotload::HOTFIX_DLL);

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherNotLoadedTest,
    ::testing::Values(
        NotLoadedCase{"ModuleMissing",
                      [](auto& files) {
                        files.erase(MODULE);
                        files.erase(SIGNATURE);
                      },
                      "未能获取到 Hotfix.dll 资源对象！"},
        NotLoadedCase{"SignatureMissing", [](auto& files) { files.erase(SIGNATURE); }, "Hotfix.dll"},
        NotLoadedCase{"SignedByAnotherKey",
                      [](auto& files) { files[SIGNATURE] = SignatureOf(files[MODULE], *base::Ed25519::Generate()); },
                      "Hotfix.dll"},
        NotLoadedCase{"SignatureOfOtherBytes",
                      [](auto& files) {
                        files[SIGNATURE] =
                            SignatureOf(hotload_test::ReadBytes(hotload_test::TestModulePath("NoEntryModule.so")));
                      },
                      "Hotfix.dll"},
        NotLoadedCase{"ModuleChangedAfterSigning", [](auto& files) { files[MODULE].back() ^= 0x01; }, "Hotfix.dll"},
        NotLoadedCase{"SignatureNotASignature", [](auto& files) { files[SIGNATURE] = "signed, trust me\n"; },
                      "Hotfix.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

/// Launches that fail in a stage: the sequence ends there, the window stays with that stage's
/// text, and the failure is logged.
struct FailureCase {
  const char* module;
  const char* status;  // the text the window keeps
  const char* logged;  // a fragment of the logged failure
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.module; }

class LauncherFailureTest : public LauncherTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LauncherFailureTest, EndsTheSequenceAndLeavesTheWindowOnScreen) {
  InstallOffline(Contents(GetParam().module));
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());

  EXPECT_TRUE(launcher->LaunchTask().IsFaulted());
  const auto errors = log.Texts(engine::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Unhandled exception in a fire-and-forget task: ")) << errors[0];
  EXPECT_NE(errors[0].find(GetParam().logged), std::string::npos) << errors[0];
  // Nothing closes the window: it keeps its text, visible, also long after.
  StepFor(2.0);
  auto window = FindOnRoots<UIPatch>();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->StatusText(), GetParam().status);
  EXPECT_EQ(window->Alpha(), 1.0f);
  EXPECT_LT(road.windowGoneAt, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherFailureTest,
                         ::testing::Values(FailureCase{"NoEntryModule.so", TEXT_ENTER, "GameEntry"},
                                           FailureCase{"ThrowingModule.so", TEXT_ENTER,
                                                       "the game logic refused to start"},
                                           FailureCase{"NonTaskModule.so", TEXT_ENTER, "GameEntry.EnterGame"},
                                           // Signed, but not a module the runtime can load: the loading stage fails.
                                           FailureCase{"PlainLibrary.so", TEXT_LOADING, "hotlaunch_module_abi"}),
                         [](const auto& info) { return std::filesystem::path(info.param.module).stem().string(); });

TEST_F(LauncherTest, AnEntryTaskAlreadyCompleteStartsTheFadeOutAtOnce) {
  InstallOffline(Contents("CompletedModule.so"));
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  const TimedLog::Line* entered = log.Find("completed module: entered");
  ASSERT_TRUE(entered);
  ASSERT_GT(road.windowGoneAt, 0);
  // 0.3 s of fade-out counted from the frame after the entry, and the frame that releases it.
  const double gap = road.windowGoneAt - entered->time;
  EXPECT_GE(gap, 0.3);
  EXPECT_LE(gap, 0.3 + 3.0 / 64);
}

TEST_F(LauncherTest, TheWindowStaysWhileTheEntryTaskRuns) {
  InstallOffline(Contents("GoodModule.so"));
  AddLauncher();
  ASSERT_TRUE(RunLaunch());
  const TimedLog::Line* entered = log.Find("good module: entered");
  const TimedLog::Line* finished = log.Find("good module: finished");
  ASSERT_TRUE(entered && finished);
  EXPECT_GE(finished->time - entered->time, 1.0);
  // The window is closed only after the entry task, in 0.3 s.
  EXPECT_GE(road.windowGoneAt - finished->time, 0.3);
  EXPECT_LE(road.windowGoneAt - finished->time, 0.3 + 3.0 / 64);
}

TEST_F(LauncherTest, OneImageMissingIsReportedAndTheGameIsStillReached) {
  auto files = Contents("GoodModule.so");
  files.erase("System.dll");
  InstallOffline(files);
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(log.Texts(engine::LogLevel::Error), std::vector<std::string>{"未找到 AOT 资源: System.dll"});
  EXPECT_EQ(log.Count("LoadMetadataForAOTAssembly:"), 3u);
  EXPECT_EQ(log.Count("LoadMetadataForAOTAssembly:System.dll"), 0u);
  EXPECT_LT(log.IndexOf(AOT_DONE), log.IndexOf(ALL_DONE));
  EXPECT_EQ(log.Count("good module: finished"), 1u);
  EXPECT_GT(road.windowGoneAt, 0);
}

TEST_F(LauncherTest, AnImageTheRuntimeRefusesIsOnlyLogged) {
  auto files = Contents("GoodModule.so");
  files["mscorlib.dll"] = "not a metadata image";
  InstallOffline(files);
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(log.Count("LoadMetadataForAOTAssembly:mscorlib.dll. mode:SuperSet ret:BAD_IMAGE_FORMAT"), 1u);
  EXPECT_EQ(log.Count("ret:OK"), 3u);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
  EXPECT_EQ(log.Count("good module: finished"), 1u);
}

TEST_F(LauncherTest, ASecondLauncherDestroysItsOwnObjectAndLeavesTheFirstAlone) {
  InstallOffline(Contents("GoodModule.so"));
  auto first = AddLauncher("First");
  ASSERT_TRUE(first);
  // Settings changed after the first creation step must survive the second launcher.
  engine::Application::SetTargetFrameRate(30);
  engine::Screen::SetSleepTimeout(15);

  auto second = AddLauncher("Second");
  EXPECT_FALSE(second);
  EXPECT_EQ(log.Texts(engine::LogLevel::Warning),
            std::vector<std::string>{"检测到多个 Launcher 实例，已自动销毁旧的物体: Second"});
  EXPECT_EQ(Launcher::Instance(), first);
  EXPECT_EQ(engine::Application::TargetFrameRate(), 30);
  EXPECT_EQ(engine::Screen::SleepTimeout(), 15);
  EXPECT_EQ(CountOnRoots<Launcher>(), 1u);

  // One launch sequence only: one splash, one window, one entry.
  world.Step(1.0f / 64);
  EXPECT_EQ(CountOnRoots<UISplash>(), 1u);
  EXPECT_EQ(CountOnRoots<UIPatch>(), 1u);
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(first->LaunchTask().IsFaulted());
  ASSERT_EQ(NewModules().size(), 1u);
  EXPECT_EQ(*NewModules()[0]->GetStaticMethod("GameEntry", "EntryCount").Invoke().Get<int>(), 1);
  EXPECT_EQ(metadataRequests, 1);
}

TEST_F(LauncherTest, ALauncherRegistersWhenTheRegisteredOneWasDestroyed) {
  auto first = AddLauncher("First");
  ASSERT_TRUE(first);
  engine::Destroy(&first->gameObject());
  world.Step(1.0f / 64);
  EXPECT_FALSE(Launcher::Instance());

  engine::Application::SetTargetFrameRate(30);
  auto second = AddLauncher("Second");
  ASSERT_TRUE(second);
  EXPECT_EQ(Launcher::Instance(), second);
  EXPECT_EQ(engine::Application::TargetFrameRate(), 60);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Warning).empty());
}

TEST_F(LauncherTest, ApplicationEventsReachTheListenersInTheOrderTheEngineDeliversThem) {
  InstallOffline(Contents("GoodModule.so"));
  auto launcher = AddLauncher();
  std::vector<std::string> calls;
  launcher->OnApplactionPause.AddListener(
      [&calls](bool paused) { calls.push_back(paused ? "pause true" : "pause false"); });
  launcher->OnApplactionQuit.AddListener([&calls] { calls.push_back("quit"); });

  // The events come also while the sequence waits (here: in the splash).
  for (int i = 0; i < 10; ++i) world.Step(1.0f / 64);
  ASSERT_FALSE(LaunchEnded());
  world.NotifyApplicationPause(true);   // to the background
  world.NotifyApplicationFocus(false);  // focus lost: nothing
  EXPECT_EQ(calls, std::vector<std::string>{"pause true"});
  // Back to the foreground: focus first, then the resume, as this engine delivers them.
  world.NotifyApplicationFocus(true);
  world.NotifyApplicationPause(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"pause true", "pause true", "pause false"}));
  // The other order gives the other order.
  world.NotifyApplicationPause(false);
  world.NotifyApplicationFocus(true);
  world.NotifyApplicationQuit();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"pause true", "pause true", "pause false", "pause false", "pause true", "quit"}));
  // The launch goes on regardless.
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "quit"), 1);
}

TEST_F(LauncherTest, EventsWithoutListenersAndADestroyedLauncherChangeNothing) {
  auto launcher = AddLauncher();
  world.NotifyApplicationPause(true);
  world.NotifyApplicationFocus(true);
  world.NotifyApplicationQuit();
  int calls = 0;
  launcher->OnApplactionQuit.AddListener([&calls] { ++calls; });
  engine::Destroy(&launcher->gameObject());
  world.Step(1.0f / 64);
  world.NotifyApplicationQuit();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
}

TEST_F(LauncherTest, SetMetadataReplacesAndNoneEmpties) {
  auto launcher = AddLauncher();
  auto first = std::make_shared<const hotlaunch::AppMetadata>(
      *hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {"version": "1.0.1"}})"));
  auto second = std::make_shared<const hotlaunch::AppMetadata>(
      *hotlaunch::AppMetadata::FromJson(R"({"status": "success", "message": {"version": "1.0.2"}})"));
  launcher->SetMetadata(first);
  EXPECT_EQ(launcher->Metadata(), first);
  launcher->SetMetadata(second);
  EXPECT_EQ(launcher->Metadata()->Version(), "1.0.2");
  launcher->SetMetadata(nullptr);
  EXPECT_FALSE(launcher->Metadata());
}

TEST_F(LauncherTest, AWindowDestroyedBeforeTheClosingStepIsLeftAlone) {
  InstallOffline(Contents("GoodModule.so"));
  auto launcher = AddLauncher();
  // The game logic destroys the window while its entry task runs.
  ASSERT_TRUE(StepUntil([] { return FindOnRoots<UIPatch>() && FindOnRoots<UIPatch>()->StatusText() == TEXT_ENTER; }));
  engine::Destroy(&FindOnRoots<UIPatch>()->gameObject());
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(log.Count("good module: finished"), 1u);
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
}

TEST_F(LauncherTest, AMissingTemplateEndsTheSequenceInTheSplashStage) {
  fs::remove(scratch / "Resources/UI/UISplash.json");
  InstallOffline(Contents("GoodModule.so"));
  auto launcher = AddLauncher();
  ASSERT_TRUE(RunLaunch());
  EXPECT_TRUE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(log.Count("UI/UISplash"), 1u);
  EXPECT_EQ(metadataRequests, 0);
  EXPECT_EQ(log.Count("good module"), 0u);
}

TEST_F(LauncherTest, TheLaunchWaitsOnTheRetryBoxWhileTheMetadataServerIsDown) {
  const int port = testing_support::UnusedLoopbackPort();
  WriteSetting("http://127.0.0.1:" + std::to_string(port) + "/app/metadata");
  InstallOffline(Contents("GoodModule.so"));
  auto launcher = AddLauncher();

  std::vector<const hotlaunch::MessageBox*> shown;
  auto topBox = [&]() -> const hotlaunch::MessageBox* {
    auto window = FindOnRoots<UIPatch>();
    if (!window) return nullptr;
    window->GetShownBoxes(shown);
    return shown.empty() ? nullptr : shown.back();
  };
  ASSERT_TRUE(StepUntil([&] { return topBox() != nullptr; }));
  EXPECT_EQ(topBox()->ContentText(), "请求入口数据失败：网络异常！");
  // No automatic retry and no limit: the launch waits in the patch stage with the window shown.
  StepFor(5.0);
  EXPECT_FALSE(LaunchEnded());
  ASSERT_TRUE(topBox());
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(FindOnRoots<UIPatch>()->StatusText(), TEXT_FETCH);
  EXPECT_EQ(FindOnRoots<UIPatch>()->Alpha(), 1.0f);
  EXPECT_EQ(log.Count("[FetchMetadata] 请求失败"), 1u);

  // The first OK retries into the same failure and the same box.
  const std::uint64_t firstShowing = topBox()->ShowCount();
  ASSERT_TRUE(topBox()->OKButton());
  topBox()->OKButton()->Click();
  ASSERT_TRUE(StepUntil([&] { return topBox() && topBox()->ShowCount() != firstShowing; }));
  EXPECT_EQ(log.Count("[FetchMetadata] 请求失败"), 2u);

  // The server comes up; the second OK gets through and the launch reaches the game.
  LateServer server(port);
  const std::string metadata = *testing_support::ScratchFolder::Read(DemoFile("server/metadata.json"));
  server.Server().Get("/app/metadata", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(metadata, "application/json");
  });
  ASSERT_TRUE(server.Start());
  topBox()->OKButton()->Click();
  ASSERT_TRUE(RunLaunch());
  EXPECT_FALSE(launcher->LaunchTask().IsFaulted());
  EXPECT_EQ(log.Count("[FetchMetadata] 请求失败"), 2u);
  EXPECT_EQ(log.Count("good module: finished"), 1u);
  ASSERT_TRUE(launcher->Metadata());
  EXPECT_EQ(launcher->Metadata()->Version(), "1.0.3");
}

}  // namespace
