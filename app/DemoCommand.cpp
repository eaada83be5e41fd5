// `hotlaunch demo`: the demo launch against a deployment served inside the same process.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include "app/Commands.h"
#include "app/DemoDeployment.h"
#include "app/Host.h"
#include "app/RunWatchdog.h"
#include "tools/LoopbackFileServer.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

namespace fs = std::filesystem;

/// The demo's time limit unless --max-seconds says otherwise: ample for a person pressing Enter
/// on each retry box.
constexpr double DEMO_TIME_LIMIT_SECONDS = 300;

/// The deployment's web and content server on a free loopback port, on a thread of its own.
/// Flaky, it fails the first request of each kind with 500, and the first content file until the
/// downloader has used up its tries, so that every retry box of the launch shows once.
class DemoServer {
 public:
  DemoServer(const fs::path& root, bool flaky) : flaky_(flaky), server_(root, Filter()) {}

  /// Starts listening; returns the port, or -1.
  int Start() {
    if (!server_.Start()) return -1;
    return std::stoi(server_.BaseUrl().substr(server_.BaseUrl().rfind(':') + 1));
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
    // The manifest's stored form fails once too, so that the manifest's box shows: the client
    // takes the plain manifest when its stored form fails.
    if (endsWith(".manifest.zst")) return "stored-manifest";
    // The origin's optional control files (key rotations, a staged rollout) have no retry box.
    if (endsWith(".keys") || endsWith(".rollout")) return "control";
    return "file";
  }

  bool ShouldFail(std::string_view path) {
    constexpr int FILE_TRIES = 4;  // the first try and the downloader's three retries
    std::lock_guard lock(mutex_);
    const std::string kind = KindOf(path);
    if (kind == "control") return false;
    if (kind == "file") {
      if (failingFile_.empty()) failingFile_ = std::string(path);
      if (failingFile_ != path || fileFailures_ >= FILE_TRIES) return false;
      ++fileFailures_;
      return true;
    }
    return failed_.insert(kind).second;
  }

  tools::RequestFilter Filter() {
    if (!flaky_) return {};
    return [this](const std::string& path) -> std::optional<tools::FilteredAnswer> {
      if (!ShouldFail(path)) return std::nullopt;
      return tools::FilteredAnswer{500, "the demo server fails this request on purpose\n"};
    };
  }

  bool flaky_;
  std::mutex mutex_;
  std::set<std::string> failed_;
  std::string failingFile_;
  int fileFailures_ = 0;
  // Last: it serves from its own thread, which calls the filter, until it is destroyed first.
  tools::LoopbackFileServer server_;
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
  auto appText = base::files::ReadAll(demo / "app.json");
  auto settingText = base::files::ReadAll(demo / "Resources" / "GameSetting.json");
  if (!appText || !settingText) return "the demo project lacks app.json or Resources/GameSetting.json";
  auto app = nlohmann::json::parse(*appText);
  app["publisherKey"] = d.publicKeyHex;
  // The Lua demo runs as a store build would: no downloaded native code.
  if (d.luaLogic) app["codePolicy"] = "interpreted";
  auto setting = nlohmann::json::parse(*settingText);
  setting["OuterNetWebURL"] = base + "/app/metadata";
  setting["InternalNetWebURL"] = base + "/app/metadata";
  setting["VersionUrl"] = base + "/version";
  setting["CDNUrl"] = base + "/cdn";
  setting["AppUpdateUrl"] = base + "/app/update";
  setting["Mark"] = d.mark;
  if (auto written = base::files::WriteAtomically(project / "app.json", app.dump(2) + "\n"); !written) {
    return written.ErrorText();
  }
  if (auto written = base::files::WriteAtomically(project / "Resources" / "GameSetting.json", setting.dump(2) + "\n");
      !written) {
    return written.ErrorText();
  }
  return std::nullopt;
}

/// `--crash-on-enter`: launches of the demo as a player would make them, each a `hotlaunch run`
/// process of its own on one sandbox, until one gets into the game without crashing: version 2
/// crashes on entry until the launcher has gone back to the version that worked. The launches
/// share the demo's time limit, and a stop signal goes on to the launch under way.
int RunUntilTheGameStarts(const std::vector<std::string>& runArgs, std::optional<double> maxSeconds) {
  constexpr int MOST_LAUNCHES = 5;
  const std::string self = (ExecutableFolder() / "hotlaunch").string();
  for (int launch = 1;; ++launch) {
    std::vector<std::string> args{self, "run"};
    args.insert(args.end(), runArgs.begin(), runArgs.end());
    if (maxSeconds) {
      const double spent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - RunWatchdog::ProcessStart()).count();
      if (spent >= *maxSeconds) {
        std::fprintf(stderr, "hotlaunch demo: the run reached its time limit of %s before launch %d\n",
                     cli::Seconds(*maxSeconds).c_str(), launch);
        return EXIT_TIME_LIMIT;
      }
      args.insert(args.end(), {"--max-seconds", fmt::format("{:.3f}", *maxSeconds - spent)});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fprintf(stderr, "hotlaunch demo: launch %d\n", launch);
    pid_t child = -1;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "hotlaunch demo: cannot start %s\n", self.c_str());
      return EXIT_STAGE_FAILED;
    }
    int status = 0;
    bool forwarded = false;
    for (;;) {
      const pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended == child || (ended < 0 && errno != EINTR)) break;
      if (const int signal = RunWatchdog::StopSignal(); signal != 0 && !forwarded) {
        ::kill(child, signal);
        forwarded = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFSIGNALED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_STAGE_FAILED;
    std::fprintf(stderr, "hotlaunch demo: launch %d crashed (signal %d)\n", launch, WTERMSIG(status));
    if (launch == MOST_LAUNCHES) return EXIT_STAGE_FAILED;
  }
}

}  // namespace

/// What `hotlaunch demo` takes beside the options of `run`.
struct DemoOptions {
  HostOptions host;
  bool flaky = false;
  bool keepSandbox = false;
  bool luaLogic = false;
  bool crashOnEnter = false;
};

/// The options of `hotlaunch run` that give child launches the same run as this demo's.
std::vector<std::string> RunArgumentsOf(const HostOptions& options) {
  std::vector<std::string> args{"--project", options.project.string()};
  if (options.sandbox) args.insert(args.end(), {"--sandbox", options.sandbox->string()});
  if (options.playMode) args.insert(args.end(), {"--play-mode", *options.playMode});
  if (options.device) args.insert(args.end(), {"--device", *options.device});
  if (options.fast) args.emplace_back("--fast");
  if (options.headless) args.emplace_back("--headless");
  if (options.autoOk > 0) args.insert(args.end(), {"--auto-ok", std::to_string(options.autoOk)});
  if (options.frames) args.insert(args.end(), {"--frames", std::to_string(*options.frames)});
  if (options.noWait) args.emplace_back("--no-wait");
  if (options.window) args.emplace_back("--window");
  if (options.screenshots) args.insert(args.end(), {"--screenshots", options.screenshots->string()});
  if (options.frameTimes) args.insert(args.end(), {"--frame-times", options.frameTimes->string()});
  if (options.untilHealthy) args.emplace_back("--until-healthy");
  return args;
}

int RunDemo(DemoOptions& demo) {
  // Each logic has a deployment of its own, so switching between them rebuilds nothing.
  const fs::path work = ExecutableFolder().parent_path() / (demo.luaLogic ? "demo-run-lua" : "demo-run");
  HostOptions& options = demo.host;
  if (!options.sandbox) options.sandbox = work / "sandbox";
  // The time limit counts the deployment's making too. The launches of --crash-on-enter are
  // processes of their own, each held to what is left of it.
  HostOptions watched = options;
  if (demo.crashOnEnter) watched.maxSeconds.reset();
  StartRunWatch(watched, *options.sandbox);
  DemoDeployment deployment;
  deployment.work = work;
  deployment.luaLogic = demo.luaLogic;
  deployment.crashOnEnter = demo.crashOnEnter;
  if (auto built = BuildDemoDeployment(HOTLAUNCH_DEMO_DIR, HOTLAUNCH_DEMO_LOGIC_DIR, deployment); !built) {
    std::fprintf(stderr, "hotlaunch demo: %s\n", built.ErrorText().c_str());
    return EXIT_STAGE_FAILED;
  }
  DemoServer server(deployment.serverRoot, demo.flaky);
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

  options.project = project;
  if (!demo.keepSandbox) {
    // Each demo starts as a fresh install, so the download shows every time.
    std::error_code ec;
    fs::remove_all(*options.sandbox, ec);
  }
  if (demo.crashOnEnter) {
    // Launches of their own see the app's built-in copy where a project keeps it.
    if (auto error = CopyTree(deployment.streamingAssets, project / "StreamingAssets")) {
      std::fprintf(stderr, "hotlaunch demo: %s\n", error->c_str());
      return EXIT_STAGE_FAILED;
    }
    return RunUntilTheGameStarts(RunArgumentsOf(options), options.maxSeconds);
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const bool web = options.playMode == std::optional<std::string>("web");
  return RunHost(options, [&deployment, &base, web] {
    // A web player's built-in folder is the web host's: here, the deployment's copy of it.
    engine::HostEmulation::SetStreamingAssetsPath(web ? base + "/cdn/patch/" + deployment.mark + "/" +
                                                            deployment.remoteAppVersion + "/StreamingAssets"
                                                      : deployment.streamingAssets.string());
    package::EditorSimulateModeHelper::SetSourceRoot(deployment.editorSource);
  });
}

cli::VerbMain SetUpDemo(CLI::App& verb) {
  auto demo = std::make_shared<DemoOptions>();
  // A demo left alone ends by itself: a retry box that nobody presses would wait for ever.
  demo->host.maxSeconds = DEMO_TIME_LIMIT_SECONDS;
  AddRunOptions(verb, demo->host, ProjectOption::Absent);
  verb.get_option("--max-seconds")
      ->description("give up after this many wall-clock seconds (exit 3); " + cli::Seconds(DEMO_TIME_LIMIT_SECONDS) +
                    " by default");
  verb.add_flag("--flaky", demo->flaky,
                "the embedded server fails the first request of each kind, so every retry box shows");
  verb.add_flag("--keep-sandbox", demo->keepSandbox,
                "keep the sandbox of the last demo instead of starting as a fresh install");
  verb.add_option_function<std::string>(
          "--logic", [demo](const std::string& logic) { demo->luaLogic = logic == "lua"; },
          "the game logic as the native module or as a Lua module bundle (native by default)")
      ->check(CLI::IsMember({"native", "lua"}))
      ->type_name("native|lua");
  verb.add_flag("--crash-on-enter", demo->crashOnEnter,
                "publish a second version whose game logic crashes on entry, and launch until the game starts");
  return [demo] { return RunDemo(*demo); };
}

}  // namespace hotlaunch::host
