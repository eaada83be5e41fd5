#pragma once

// Shared by the patch tests: a world with the resource manager, the launcher, the patch window and
// the desktop app shell; the game's web server of the tests (app metadata, version file,
// forced-update address) on 127.0.0.1; `hotlaunch serve` as the content server; and a timeline
// that records, in order, every status text and progress target the window shows, every message
// box, every log line and every launch event.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/native/AppShell.h>
#include <hotlaunch/platform/native/DesktopShell.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/shell/ChannelUtil.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include "tests/support/FramePump.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

namespace hotlaunch::patch_test {

namespace fs = std::filesystem;

inline constexpr const char* MARK = "m7";
inline constexpr const char* PACKAGE = "DefaultPackage";
inline constexpr const char* APP_VERSION = "1.2.3";
inline constexpr const char* CHANNEL = "chan-7";
inline constexpr const char* RETRY_BOX = "Failed to update game assets, please try again!";

/// The status texts of the tests' own patch localisation.
namespace text {
inline constexpr const char* PREPARE = "准备中";
inline constexpr const char* FETCH_METADATA = "获取配置";
inline constexpr const char* CHECK_VERSION = "检查版本";
inline constexpr const char* CHECK_MANIFEST = "更新清单";
inline constexpr const char* DOWNLOAD = "下载中";
}  // namespace text

inline constexpr const char* LOCALIZATION = R"({
  "languageTips": [
    {"code": "zh-CN", "keys": [
      {"key": "Prepare", "value": "准备中"},
      {"key": "FetchMetadata", "value": "获取配置"},
      {"key": "CheckVersion", "value": "检查版本"},
      {"key": "CheckManifest", "value": "更新清单"},
      {"key": "Download", "value": "下载中"}
    ]}
  ]
})";

/// A metadata reply as the game's web server sends it.
inline constexpr const char* METADATA = R"({
  "status": "success",
  "message": {
    "mark_type": "m7", "platform_name": "android", "channel_name": "official", "version": "7.1",
    "server_list": [{"ip": "10.0.0.1", "port": "7001"}],
    "res_url_list": ["a$https://a.example/app.apk", "chan-7$https://store.example/hotlaunch"],
    "notice_url_list": ["https://notice.example/1"], "get_role_list": "https://role.example",
    "recharge_list": ["https://pay.example/1"]
  }
})";

/// The game's web server of the tests. Replies are set per request path while it runs; a path
/// without a reply answers 404. Every request target (path and query) is recorded.
class WebServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  WebServer() {
    server_.Server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      targets_.push_back(request.target);
      auto it = replies_.find(request.path);
      if (it == replies_.end()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
      }
      response.status = it->second.status;
      response.set_content(it->second.body, "text/plain");
    });
    server_.Start();
  }

  void Set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::string Url(std::string_view path) const { return server_.Url(path); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> targets_;
  // Last: it stops (and its handler ends) before the state above goes.
  testing_support::LoopbackHttpServer server_;
};

/// A launch event as the timeline writes it: "event <name> key=value …", values decoded.
inline std::string DescribeEvent(const std::string& name, const std::string& jsonText) {
  std::string line = "event " + name;
  const auto parsed = nlohmann::ordered_json::parse(jsonText, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return line + " <not a JSON object: " + jsonText + ">";
  for (const auto& [key, value] : parsed.items()) {
    line += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return line;
}

class PatchTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    auto keys = base::Ed25519::Generate();
    ASSERT_TRUE(keys);
    publisherKeys_ = *keys;
  }

 protected:
  void SetUp() override {
    cdn_ = std::make_unique<testing_support::ServeProcess>(scratch_.Path());
    StartWorld();
  }

  void TearDown() override {
    StopWorld();
    native::AppShell::Clear();
    hotlaunch::ChannelUtil::ResetCache();
    hotlaunch::LaunchReporter::ResetCache();
    package::EditorSimulateModeHelper::SetSourceRoot({});
  }

  /// A new world with everything a launch has before the patch stage: settings, texts, the
  /// launcher, the window, the app shell and an initialised resource manager.
  void StartWorld() {
    StopWorld();
    world_ = std::make_unique<engine::World>();
    mainThread_ = std::this_thread::get_id();
    engine::HostEmulation::SetAppVersion(APP_VERSION);
    engine::HostEmulation::SetPersistentDataPath((scratch_ / "sandbox").string());
    engine::HostEmulation::SetStreamingAssetsPath((scratch_ / "streaming").string());
    WriteResources();
    engine::Resources::SetRoot(scratch_ / "Resources");
    package::ResourceManager::Initialize();
    package::ResourceManager::SetOperationSystemMaxTimeSlice(30);
    package::ResourceManager::SetPublisherKey(publisherKeys_.publicKeyHex);
    package::EditorSimulateModeHelper::SetSourceRoot(scratch_ / "sources");

    // The launcher keeps the metadata; disabled, it never starts a launch sequence of its own, since
    // the tests run the patch stage themselves.
    launcherObject_ = engine::GameObject::Create("Launcher");
    launcherObject_->AddComponent<hotlaunch::Launcher>()->SetEnabled(false);

    shell_ = std::make_shared<native::DesktopShell>(
        std::map<std::string, std::string, std::less<>>{{"OV_CHANNEL_ID", CHANNEL}}, scratch_ / "sandbox",
        [this](const std::string& line) { OnShellTrace(line); });
    native::AppShell::Use(shell_);
    hotlaunch::ChannelUtil::ResetCache();
    hotlaunch::LaunchReporter::ResetCache();

    // As the desktop host does, an opened address shows in the trace as "open-url<TAB>address".
    engine::HostEmulation::SetOpenUrlHandler([this](const std::string& url) {
      Sample();
      timeline_.push_back("open-url\t" + url);
    });
    sink_ = engine::Log::AddSink([this](engine::LogLevel level, std::string_view line) { OnLog(level, line); });
    auto prefab = engine::Resources::LoadPrefab("UI/UIPatch");
    ASSERT_TRUE(prefab);
    window_ = hotlaunch::Expand::AddOrGet<hotlaunch::UIPatch>(*engine::Instantiate(*prefab));
    ASSERT_TRUE(window_);
    window_->OnPatchStatesChange("Prepare");
    timeline_.clear();
    lastStatus_ = window_->StatusText();
    lastProgress_ = window_->TargetValue();
    shownBoxes_.clear();
  }

  void StopWorld() {
    if (sink_) engine::Log::RemoveSink(*sink_);
    sink_.reset();
    operation_.reset();
    world_.reset();
    shell_.reset();
  }

  void WriteResources() {
    const fs::path resources = scratch_ / "Resources";
    if (!fs::exists(resources / "UI")) {
      fs::create_directories(resources);
      fs::copy(fs::path(HOTLAUNCH_SOURCE_DIR) / "demo" / "Resources" / "UI", resources / "UI",
               fs::copy_options::recursive);
    }
    scratch_.Write("Resources/PatchLocalization.json", LOCALIZATION);
    nlohmann::json setting = {
        {"OuterNetWebURL", web_.Url("/outer-entry")},
        {"InternalNetWebURL", web_.Url("/entry")},
        {"UseInternal", true},
        {"VersionUrl", web_.Url("/version")},
        {"CDNUrl", cdn_->BaseUrl()},
        {"AppUpdateUrl", web_.Url("/update")},
        {"Mark", MARK},
        {"DefaultPackage", PACKAGE},
    };
    for (const auto& [key, value] : settingOverrides_.items()) setting[key] = value;
    scratch_.Write("Resources/GameSetting.json", setting.dump());
  }

  // --- content ---

  /// The content-server folder of a remote version text: what a studio uploads for it.
  fs::path HostFolder(const std::string& remoteVersion) const {
    return scratch_ / "patch" / MARK / remoteVersion / "StreamingAssets" / package::MANAGER_FOLDER_NAME /
           "DefaultPackage";
  }
  fs::path BuiltinFolder() const { return scratch_ / "streaming" / package::MANAGER_FOLDER_NAME / PACKAGE; }
  /// Web play mode reads "<StreamingAssets>/hotlaunch/<package>" as an address of the content server.
  fs::path WebFolder() const { return scratch_ / "web" / package::MANAGER_FOLDER_NAME / PACKAGE; }
  void UseWebStreamingAssets() { engine::HostEmulation::SetStreamingAssetsPath(cdn_->BaseUrl() + "/web"); }

  void Pack(const fs::path& output, const std::string& version, const std::map<std::string, std::string>& files) {
    testing_support::PackFiles(scratch_ / "pack-input", output, PACKAGE, version, files, publisherKeys_.secretKeyPem);
  }

  /// The name of a packed content file on the content server.
  static std::string ContentFileName(const std::string& location, const std::string& bytes) {
    return package::PackageLayout::ContentFileName(base::Sha256::Of(bytes),
                                                   package::PackageLayout::ExtensionOf(location));
  }

  /// The usual replies of the web server: metadata, the version file with remoteVersion.
  void ServeWeb(const std::string& remoteVersion = "1.2.0") {
    web_.Set("/entry", {200, METADATA});
    web_.Set(std::string("/version/") + MARK + "/Version.txt", {200, remoteVersion});
  }
  std::string EntryTarget() const { return std::string("/entry?mark_type=") + MARK + "&app_version=" + APP_VERSION; }
  std::string VersionTarget() const { return std::string("/version/") + MARK + "/Version.txt"; }
  /// The metadata request as it opens the timeline of a run.
  std::string MetadataRequest() const { return "info [FetchMetadata] 开始请求: " + web_.Url(EntryTarget()); }
  /// The timeline of a run up to its metadata request.
  std::vector<std::string> Requesting() const { return {"status 获取配置", "progress 0.1", MetadataRequest()}; }

  // --- the run ---

  /// Makes and starts the operation as the launcher does, with a task that awaits it and writes
  /// "resumed" into the timeline.
  void Start(package::EPlayMode mode) {
    operation_ = std::make_shared<hotlaunch::PatchOperation>(PACKAGE, mode, window_);
    package::ResourceManager::StartOperation(operation_);
    AwaitOperation(operation_, this).Forget();
  }

  static tasks::Task<> AwaitOperation(std::shared_ptr<hotlaunch::PatchOperation> operation, PatchTest* test) {
    co_await tasks::WaitFor(*operation);
    test->timeline_.push_back("resumed");
  }

  /// Steps frames of 1/64 s (sampling the window after each) until the condition holds; a
  /// real-time guard ends a run that hangs.
  bool StepUntil(const std::function<bool()>& condition, std::chrono::seconds guard = testing_support::HANG_GUARD) {
    return testing_support::PumpUntil(*world_, condition, guard, [this] { Sample(); });
  }
  /// Steps until a message box with this text is on screen.
  bool StepUntilBox(const std::string& content) {
    return StepUntil([&] { return ShownBox(content) != nullptr; });
  }
  bool StepUntilFinished() {
    return StepUntil([&] { return !timeline_.empty() && timeline_.back() == "resumed"; });
  }
  /// Steps a few frames more (to show that nothing else happens).
  void StepFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      world_->Step(1.0f / 64);
      Sample();
    }
  }

  const hotlaunch::MessageBox* ShownBox(const std::string& content) const {
    for (const auto& box : window_->MessageBoxes()) {
      if (box->ActiveSelf() && box->ContentText() == content) return box.get();
    }
    return nullptr;
  }
  int ShownBoxCount() const {
    int count = 0;
    for (const auto& box : window_->MessageBoxes()) count += box->ActiveSelf() ? 1 : 0;
    return count;
  }
  /// Presses OK on the one box on screen, which must show this text.
  void PressOK(const std::string& content) {
    ASSERT_EQ(ShownBoxCount(), 1);
    const hotlaunch::MessageBox* box = ShownBox(content);
    ASSERT_NE(box, nullptr) << "no box shows " << content;
    Sample();
    timeline_.push_back("click " + content);
    box->OKButton()->Click();
    Sample();
  }

  /// The timeline from the first entry that starts with prefix on (everything when none does).
  std::vector<std::string> From(const std::string& prefix) const {
    for (std::size_t i = 0; i < timeline_.size(); ++i) {
      if (timeline_[i].rfind(prefix, 0) == 0)
        return {timeline_.begin() + static_cast<std::ptrdiff_t>(i), timeline_.end()};
    }
    return timeline_;
  }

  /// The entries of the timeline that start with prefix.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : timeline_) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  /// Lines that start with one of the prefixes, cut to the prefix and "…": for texts whose wording
  /// belongs to the HTTP stack or the package layer.
  static std::vector<std::string> Abbreviated(std::vector<std::string> lines,
                                              const std::vector<std::string>& prefixes) {
    for (auto& line : lines) {
      for (const auto& prefix : prefixes) {
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) {
          line = prefix + "…";
          break;
        }
      }
    }
    return lines;
  }

  /// The rest of the first timeline entry that starts with prefix; empty (with a failure) when none does.
  std::string After(const std::string& prefix) const {
    for (const auto& line : timeline_) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    ADD_FAILURE() << "no entry starts with " << prefix;
    return {};
  }

  /// The timeline of a run from the package initialisation on, when nothing is to be downloaded.
  static std::vector<std::string> FinishWithoutDownloads(const std::string& version) {
    return {
        "event client_renew renew_tag=资源更新初始化 renew_msg=资源更新初始化成功",
        "status 检查版本",
        "progress 0.2",
        "status 更新清单",
        "progress 0.3",
        "event client_renew renew_tag=获取资源版本 renew_msg=获取资源版本成功 renew_resource_version_name=" + version,
        "info Not found any download files !",
        "event client_renew renew_tag=资源更新完成 renew_time_all=<t> 秒",
        "event client_version_check_renew version_check_result=完成更新",
        "info Package DefaultPackage patch done !",
        "event client_renew renew_tag=检测更新文件 renew_msg=没有要更新资源",
        "event client_renew renew_tag=更新资源清单 renew_msg=更新资源清单成功",
        "resumed",
    };
  }
  /// Both lists, one after the other.
  static std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  /// Packs a built-in copy for offline play mode.
  void PackOffline() { Pack(BuiltinFolder(), "1.0", {{"Hotfix.dll", "offline code"}}); }

  /// Elapsed times in events ("renew_time=1.25 秒") become "<t> 秒" once each is checked to be the
  /// shortest text of a 32-bit float.
  std::vector<std::string> WithoutTimes(std::vector<std::string> lines) const {
    static const std::regex TIME(R"((renew_time(_all)?=)([^ ]+) 秒)");
    for (auto& line : lines) {
      std::smatch match;
      if (!std::regex_search(line, match, TIME)) continue;
      const std::string number = match[3].str();
      const float value = std::stof(number);
      EXPECT_EQ(fmt::format("{}", value), number) << "not the shortest text of a float: " << line;
      EXPECT_GE(value, 0.0f);
      line = std::regex_replace(line, TIME, "$1<t> 秒");
    }
    return lines;
  }

  /// Records what changed in the window since the last look.
  void Sample() {
    if (!window_) return;
    if (window_->StatusText() != lastStatus_) {
      lastStatus_ = window_->StatusText();
      timeline_.push_back("status " + lastStatus_);
    }
    if (window_->TargetValue() != lastProgress_) {
      lastProgress_ = window_->TargetValue();
      timeline_.push_back(fmt::format("progress {}", lastProgress_));
    }
    const auto& boxes = window_->MessageBoxes();
    shownBoxes_.resize(boxes.size(), 0);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i]->ActiveSelf() && boxes[i]->ShowCount() != shownBoxes_[i]) {
        shownBoxes_[i] = boxes[i]->ShowCount();
        timeline_.push_back("box " + boxes[i]->ContentText());
      }
    }
  }

  void OnLog(engine::LogLevel level, std::string_view line) {
    if (std::this_thread::get_id() != mainThread_) return;
    Sample();
    timeline_.push_back(std::string(engine::LevelName(level)) + " " + std::string(line));
  }

  void OnShellTrace(const std::string& line) {
    // "event<TAB>name<TAB>json"
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    if (line.rfind("event\t", 0) != 0 || second == std::string::npos) return;
    Sample();
    const std::string name = line.substr(first + 1, second - first - 1);
    const std::string value = line.substr(second + 1);
    rawEvents_.push_back(name + "\t" + value);
    timeline_.push_back(DescribeEvent(name, value));
  }

  std::shared_ptr<package::ResourcePackage> Package() const { return package::ResourceManager::GetPackage(PACKAGE); }

  static inline base::Ed25519::KeyPair publisherKeys_;

  testing_support::ScratchFolder scratch_;
  WebServer web_;
  std::unique_ptr<testing_support::ServeProcess> cdn_;
  /// Settings that a test changes before StartWorld.
  nlohmann::json settingOverrides_ = nlohmann::json::object();

  std::unique_ptr<engine::World> world_;
  std::thread::id mainThread_;
  engine::Ref<engine::GameObject> launcherObject_;
  std::shared_ptr<native::DesktopShell> shell_;
  std::optional<engine::Log::SinkId> sink_;
  engine::Ref<hotlaunch::UIPatch> window_;
  std::shared_ptr<hotlaunch::PatchOperation> operation_;

  std::vector<std::string> timeline_;
  /// Every event as the shell's log file holds it: "name<TAB>json".
  std::vector<std::string> rawEvents_;
  std::string lastStatus_;
  float lastProgress_ = 0;
  std::vector<std::uint64_t> shownBoxes_;
};

}  // namespace hotlaunch::patch_test
