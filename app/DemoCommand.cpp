// `hotlaunch demo`: the demo launch against a deployment served inside the same process.

#include <atomic>
#include <cstdio>
#include <set>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/Commands.h"
#include "app/DemoDeployment.h"
#include "app/Host.h"
#include "platform/engine/Application.h"
#include "platform/engine/FileUtil.h"
#include "platform/package/FileSystemParameters.h"
#include "tools/StaticFiles.h"

namespace host {

namespace {

namespace fs = std::filesystem;

/// The deployment's web and content server on a free loopback port, on a thread of its own.
/// Flaky, it fails the first request of each kind with 500, and the first content file until the
/// downloader has used up its tries, so that every retry box of the launch shows once.
class DemoServer {
 public:
  DemoServer(fs::path root, bool flaky) : flaky_(flaky) {
    if (flaky_) {
      server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (!ShouldFail(request.path)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 500;
        response.set_content("the demo server fails this request on purpose\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      });
    }
    tools::ServeStaticFiles(server_, fs::canonical(root));
  }

  ~DemoServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  /// Starts listening; returns the port, or -1.
  int Start() {
    const int port = server_.bind_to_any_port("127.0.0.1");
    if (port < 0) return -1;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return port;
  }

 private:
  static std::string KindOf(std::string_view path) {
    auto endsWith = [path](std::string_view suffix) {
      return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    if (path.starts_with("/app/metadata")) return "metadata";
    if (path.starts_with("/app/update")) return "update";
    if (path.starts_with("/version/")) return "version";
    if (endsWith(".version") || endsWith(".version.record")) return "package-version";
    if (endsWith(".manifest") || endsWith(".manifest.sig")) return "manifest";
    return "file";
  }

  bool ShouldFail(std::string_view path) {
    constexpr int FILE_TRIES = 4;  // the first try and the downloader's three retries
    std::lock_guard lock(mutex_);
    const std::string kind = KindOf(path);
    if (kind == "file") {
      if (failingFile_.empty()) failingFile_ = std::string(path);
      if (failingFile_ != path || fileFailures_ >= FILE_TRIES) return false;
      ++fileFailures_;
      return true;
    }
    return failed_.insert(kind).second;
  }

  httplib::Server server_;
  std::thread thread_;
  bool flaky_;
  std::mutex mutex_;
  std::set<std::string> failed_;
  std::string failingFile_;
  int fileFailures_ = 0;
};

std::optional<std::string> CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot copy " + from.string() + ": " + ec.message();
  return std::nullopt;
}

/// A runnable copy of the demo project whose settings point at the embedded server and whose
/// build configuration carries this build's publisher key.
std::optional<std::string> WriteProject(const fs::path& demo, const fs::path& project, const DemoDeployment& d,
                                        const std::string& base) {
  for (const char* folder : {"Resources", "Scenes"}) {
    if (auto error = CopyTree(demo / folder, project / folder)) return error;
  }
  auto appText = engine::files::ReadAll(demo / "app.json");
  auto settingText = engine::files::ReadAll(demo / "Resources" / "GameSetting.json");
  if (!appText || !settingText) return "the demo project lacks app.json or Resources/GameSetting.json";
  auto app = nlohmann::json::parse(*appText);
  app["publisherKey"] = d.publicKeyHex;
  auto setting = nlohmann::json::parse(*settingText);
  setting["OuterNetWebURL"] = base + "/app/metadata";
  setting["InternalNetWebURL"] = base + "/app/metadata";
  setting["VersionUrl"] = base + "/version";
  setting["CDNUrl"] = base + "/cdn";
  setting["AppUpdateUrl"] = base + "/app/update";
  setting["Mark"] = d.mark;
  if (auto error = engine::files::WriteAtomically(project / "app.json", app.dump(2) + "\n")) return error;
  return engine::files::WriteAtomically(project / "Resources" / "GameSetting.json", setting.dump(2) + "\n");
}

}  // namespace

int DemoCommand(int argc, char** argv) {
  bool flaky = false;
  bool keepSandbox = false;
  std::vector<char*> runArgs{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--flaky") {
      flaky = true;
    } else if (arg == "--keep-sandbox") {
      keepSandbox = true;
    } else {
      runArgs.push_back(argv[i]);
    }
  }

  const fs::path work = ExecutableFolder().parent_path() / "demo-run";
  DemoDeployment deployment;
  deployment.work = work;
  if (auto error = BuildDemoDeployment(HOTLAUNCH_DEMO_DIR, HOTLAUNCH_DEMO_LOGIC_DIR, deployment)) {
    std::fprintf(stderr, "hotlaunch demo: %s\n", error->c_str());
    return EXIT_STAGE_FAILED;
  }
  DemoServer server(deployment.serverRoot, flaky);
  const int port = server.Start();
  if (port < 0) {
    std::fprintf(stderr, "hotlaunch demo: cannot listen on 127.0.0.1\n");
    return EXIT_STAGE_FAILED;
  }
  const fs::path project = work / "project";
  if (auto error = WriteProject(HOTLAUNCH_DEMO_DIR, project, deployment, "http://127.0.0.1:" + std::to_string(port))) {
    std::fprintf(stderr, "hotlaunch demo: %s\n", error->c_str());
    return EXIT_STAGE_FAILED;
  }

  HostOptions options;
  options.sandbox = work / "sandbox";
  std::string projectFlag = "--project", projectPath = project.string();
  runArgs.push_back(projectFlag.data());
  runArgs.push_back(projectPath.data());
  if (auto error = ParseRunOptions(static_cast<int>(runArgs.size()), runArgs.data(), options)) {
    std::fprintf(stderr, "hotlaunch demo: %s\n", error->c_str());
    return EXIT_USAGE;
  }
  if (!keepSandbox) {
    // Each demo starts as a fresh install, so the download shows every time.
    std::error_code ec;
    fs::remove_all(*options.sandbox, ec);
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const bool web = options.playMode == std::optional<std::string>("web");
  return RunHost(options, [&deployment, &base, web] {
    // A web player's built-in folder is the web host's: here, the deployment's copy of it.
    engine::Application::SetStreamingAssetsPath(
        web ? base + "/cdn/patch/" + deployment.mark + "/" + deployment.remoteAppVersion + "/StreamingAssets"
            : deployment.streamingAssets.string());
    package::EditorSimulateModeHelper::SetSourceRoot(deployment.editorSource);
  });
}

}  // namespace host
