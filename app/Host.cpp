#include "app/Host.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/Commands.h"
#include "app/HostView.h"
#include "app/LogicSettings.h"
#include "app/PublisherKeys.h"
#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Result.h>
#include <hotlaunch/engine/Application.h>
#include <hotlaunch/engine/DeviceProfile.h>
#include <hotlaunch/engine/HostEmulation.h>
#include <hotlaunch/engine/Layers.h>
#include <hotlaunch/engine/Log.h>
#include <hotlaunch/engine/Resources.h>
#include <hotlaunch/engine/World.h>
#include <hotlaunch/launcher/Launcher.h>
#include <hotlaunch/native/AppShell.h>
#include <hotlaunch/package/CacheLock.h>
#include <hotlaunch/package/ResourceManager.h>
#include <hotlaunch/package/ResourcePackage.h>
#include "tools/StaticFiles.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) { g_stopSignal = signal; }


/// The project's app.json.
base::Result<nlohmann::json> ReadAppConfig(const std::filesystem::path& project) {
  const auto file = project / "app.json";
  auto text = base::files::ReadAll(file);
  if (!text) return base::Error{"cannot read " + file.string()};
  auto config = nlohmann::json::parse(*text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return base::Error{file.string() + " is not a JSON object"};
  return config;
}

base::Status ApplyAppConfig(const nlohmann::json& config, const HostOptions& options) {
  try {
    engine::DeviceProfile profile;
    if (auto it = config.find("device"); it != config.end()) profile.Read(*it);
    if (options.device) {
      if (auto applied = profile.ApplyOverrides(*options.device); !applied) return applied;
    }
    profile.Apply();
    engine::HostEmulation::SetAppVersion(config.value("version", std::string("1.0.0")));
    engine::HostEmulation::SetProductName(config.value("productName", std::string("hotlaunch")));
    if (auto it = config.find("layers"); it != config.end()) {
      for (auto& [number, name] : it->items()) engine::Layers::Define(std::stoi(number), name.get<std::string>());
    }
    if (auto applied = ApplyLogicSettings(config); !applied) return base::Error{"app.json: " + applied.ErrorText()};
  } catch (const std::exception& error) {
    return base::Error{std::string("app.json: ") + error.what()};
  }
  return {};
}

package::EPlayMode PlayModeByName(const std::string& name) {
  if (name == "offline") return package::EPlayMode::OfflinePlayMode;
  if (name == "host") return package::EPlayMode::HostPlayMode;
  if (name == "web") return package::EPlayMode::WebPlayMode;
  return package::EPlayMode::EditorSimulateMode;
}

/// How a run ended: its exit code and the closing line.
struct Ending {
  int code;
  std::string line;
};

/// The ending of a launch sequence that is over: in the game only when the game logic's entry
/// was called and the sequence ended without a failure.
Ending VerdictOf(const hotlaunch::Launcher& launcher) {
  if (launcher.LaunchTask().IsFaulted()) {
    try {
      launcher.LaunchTask().Result();
    } catch (const std::exception& error) {
      return {EXIT_STAGE_FAILED, std::string("the launch failed: ") + error.what()};
    } catch (...) {
    }
    return {EXIT_STAGE_FAILED, "the launch failed"};
  }
  const auto& verdict = launcher.LaunchVerdict();
  if (!verdict.entered) {
    return {EXIT_STAGE_FAILED, "the game logic never ran: " +
                                   (verdict.firstError.empty() ? std::string("its entry was not called") : verdict.firstError)};
  }
  auto package = package::ResourceManager::GetDefaultPackage();
  const std::string version = package ? package->GetPackageVersion() : std::string();
  return {EXIT_OK, version.empty() ? "entered the game (the package has no version: editor simulation)"
                                   : "entered the game, package version " + version};
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

void AddRunOptions(CLI::App& verb, HostOptions& options, ProjectOption project) {
  if (project == ProjectOption::Required) {
    verb.add_option("--project", options.project, "the game project's folder (its app.json, Resources, Scenes)")
        ->required()
        ->type_name("DIR");
  }
  verb.add_option("--sandbox", options.sandbox, "the app's writable folder (default: PROJECT/.sandbox)")->type_name("DIR");
  verb.add_option("--play-mode", options.playMode, "the resource manager's play mode, instead of the scene's")
      ->check(cli::Quiet(CLI::IsMember({"editor", "offline", "host", "web"})))
      ->type_name("editor|offline|host|web");
  verb.add_option("--device", options.device, "device profile overrides, e.g. size=1440x3200,platform=IPhonePlayer")
      ->type_name("KEY=VALUE,...");
  verb.add_flag("--fast", options.fast, "simulated time: fixed steps, as fast as the machine can");
  verb.add_flag("--headless", options.headless, "a plain trace on standard output and the log on standard error");
  verb.add_option("--auto-ok", options.autoOk, "OK presses on message boxes the host makes by itself")
      ->check(cli::Quiet(CLI::NonNegativeNumber))
      ->type_name("N");
  verb.add_option("--max-seconds", options.maxSeconds, "give up after this many wall-clock seconds (exit 3)")
      ->check(cli::Quiet(CLI::PositiveNumber))
      ->type_name("S");
  verb.add_option("--frames", options.frames, "run exactly this many frames")->check(cli::Quiet(CLI::NonNegativeNumber))->type_name("N");
  verb.add_flag("--no-wait", options.noWait, "exit at once (status 4) when another host uses the sandbox");
}

int RunHost(const HostOptions& options, const std::function<void()>& beforeScene) {
  const base::Result<nlohmann::json> config = ReadAppConfig(options.project);
  if (!config) {
    std::fprintf(stderr, "hotlaunch: %s\n", config.ErrorText().c_str());
    return EXIT_USAGE;
  }
  const nlohmann::json& app = *config;

  engine::World world;
  if (auto applied = ApplyAppConfig(app, options); !applied) {
    std::fprintf(stderr, "hotlaunch: %s\n", applied.ErrorText().c_str());
    return EXIT_USAGE;
  }
  const std::filesystem::path sandbox = options.sandbox.value_or(options.project / ".sandbox");
  std::error_code ec;
  std::filesystem::create_directories(sandbox, ec);
  if (ec) {
    std::fprintf(stderr, "hotlaunch: cannot create the sandbox %s: %s\n", sandbox.c_str(), ec.message().c_str());
    return EXIT_USAGE;
  }
  // One writer per sandbox: a second host waits here (or leaves with --no-wait) until the first
  // ends; the lock dies with its holder.
  auto lock = package::CacheLock::Acquire(sandbox, !options.noWait, [](const std::string& line) {
    std::fprintf(stderr, "hotlaunch: %s\n", line.c_str());
  });
  if (auto* failure = std::get_if<package::CacheLock::Failure>(&lock)) {
    std::fprintf(stderr, "hotlaunch: %s%s\n", failure->error.c_str(), failure->busy ? "; exiting (--no-wait)" : "");
    return failure->busy ? EXIT_SANDBOX_BUSY : EXIT_STAGE_FAILED;
  }
  engine::HostEmulation::SetPersistentDataPath(sandbox.string());
  engine::HostEmulation::SetStreamingAssetsPath((options.project / "StreamingAssets").string());
  engine::Resources::SetRoot(options.project / "Resources");

  std::unique_ptr<HostView> view = MakeHostView(options);
  // Headless runs show every engine log line on standard error; a terminal run keeps the screen
  // for the view and writes the log to the sandbox.
  std::FILE* logFile = options.headless ? stderr : std::fopen((sandbox / "host.log").c_str(), "a");
  const auto sink = engine::Log::AddSink([logFile, &view](engine::LogLevel level, std::string_view text) {
    const auto name = engine::LevelName(level);
    view->Log(name, text);
    if (logFile == nullptr) return;
    const std::string line = engine::EscapedLine(text, engine::TabsInLine::Keep);
    std::fprintf(logFile, "%.*s\t%.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(line.size()),
                 line.data());
    std::fflush(logFile);
  });
  try {
    native::AppShell::UseDefault(options.project / "app.json", sandbox,
                                 [&view](const std::string& line) { view->Trace(line); });
    // The publisher's key ships with the app's build configuration; it is never downloaded.
    package::ResourceManager::Initialize();
    const auto keys = PublisherKeysOf(app);
    if (!keys) throw std::invalid_argument(keys.ErrorText());
    package::ResourceManager::SetPublisherKeys(*keys);
    package::ResourceManager::SetVersionRecordExpiryCheck(app.value("checkVersionRecordExpiry", true));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hotlaunch: app.json: %s\n", error.what());
    return EXIT_USAGE;
  }
  if (beforeScene) beforeScene();

  const std::filesystem::path scene = options.project / app.value("firstScene", std::string("Scenes/Main.json"));
  std::optional<Ending> ending;
  if (auto loaded = engine::LoadScene(scene); !loaded) {
    engine::Log::Error(loaded.ErrorText());
    ending = Ending{EXIT_STAGE_FAILED, "the first scene did not load: " + loaded.ErrorText()};
  }
  if (auto launcher = hotlaunch::Launcher::Instance(); launcher && options.playMode) {
    launcher->PlayMode = PlayModeByName(*options.playMode);
  }
  // A web player reads its built-in folder from its web host: unless the caller set a web address
  // already, the project's StreamingAssets folder is served on a loopback port of its own.
  std::unique_ptr<tools::LoopbackFileServer> webHost;
  if (auto launcher = hotlaunch::Launcher::Instance();
      !ending && launcher && launcher->PlayMode == package::EPlayMode::WebPlayMode &&
      !engine::Application::StreamingAssetsPath().starts_with("http")) {
    webHost = std::make_unique<tools::LoopbackFileServer>(options.project / "StreamingAssets");
    if (auto started = webHost->Start(); !started) {
      ending = Ending{EXIT_STAGE_FAILED, "cannot serve the web player's folder: " + started.ErrorText()};
    } else {
      engine::HostEmulation::SetStreamingAssetsPath(webHost->BaseUrl());
    }
  }

  std::string openedUrl;
  engine::HostEmulation::SetOpenUrlHandler([&view, &openedUrl](const std::string& url) {
    openedUrl = url;
    view->Trace("open-url\t" + url);
  });
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  using Clock = std::chrono::steady_clock;
  constexpr float FIXED_STEP = 1.0f / 60.0f;
  const auto started = Clock::now();
  auto last = started;
  std::int64_t frames = 0;
  while (!ending) {
    if (const int signal = g_stopSignal; signal != 0) {
      const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
      engine::Log::Warning(std::string("stopped by ") + name);
      ending = Ending{signal == SIGINT ? EXIT_SIGINT : EXIT_SIGTERM, std::string("stopped by ") + name};
      break;
    }
    if (options.frames && frames >= *options.frames) {
      ending = Ending{EXIT_OK, "stopped after " + std::to_string(frames) + " frames, as asked"};
      break;
    }
    float delta = FIXED_STEP;
    if (!options.fast) {
      const int rate = engine::Application::TargetFrameRate() > 0 ? engine::Application::TargetFrameRate() : 60;
      const auto period = std::chrono::duration<double>(1.0 / rate);
      std::this_thread::sleep_until(last + std::chrono::duration_cast<Clock::duration>(period));
      const auto now = Clock::now();
      delta = std::chrono::duration<float>(now - last).count();
      last = now;
    }
    world.Step(delta);
    ++frames;
    view->AfterFrame();
    if (engine::Application::QuitRequested()) {
      // A forced update opens the store and quits: the launch did what it had to.
      ending = Ending{EXIT_OK, openedUrl.empty() ? "the application quit" : "a forced update opened " + openedUrl};
      break;
    }
    // A launch has ended once its verdict is written too, as on a device that keeps running.
    if (auto launcher = hotlaunch::Launcher::Instance();
        launcher && launcher->LaunchTask().IsDone() && !launcher->IsSettling()) {
      ending = VerdictOf(*launcher);
      break;
    }
    // The limit is wall-clock time: in simulated time the game's clock races ahead of the network.
    if (options.maxSeconds && std::chrono::duration<double>(Clock::now() - started).count() >= *options.maxSeconds) {
      const std::string line = "the run reached its time limit of " + cli::Seconds(*options.maxSeconds);
      engine::Log::Warning(line);
      ending = Ending{EXIT_TIME_LIMIT, line};
    }
  }
  // The run is over, whatever ended it (the launch, a quit, a signal, a limit): the application
  // quits, and the scene hears of it once.
  world.NotifyApplicationQuit();
  view->Close();
  engine::Log::RemoveSink(sink);
  if (logFile != nullptr && logFile != stderr) std::fclose(logFile);
  // The closing line comes last, after the view has given the terminal back.
  if (options.headless) {
    std::fprintf(stderr, "hotlaunch: %s\n", ending->line.c_str());
  } else {
    std::fprintf(stderr, "hotlaunch: %s (full log: %s)\n", ending->line.c_str(), (sandbox / "host.log").c_str());
  }
  return ending->code;
}

cli::VerbMain SetUpRun(CLI::App& verb) {
  auto options = std::make_shared<HostOptions>();
  AddRunOptions(verb, *options, ProjectOption::Required);
  return [options] { return RunHost(*options); };
}

}  // namespace hotlaunch::host
