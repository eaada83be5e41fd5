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

#include <nlohmann/json.hpp>

#include "app/Commands.h"
#include "app/HostView.h"
#include "platform/engine/Application.h"
#include "platform/engine/DeviceProfile.h"
#include "platform/engine/FileUtil.h"
#include "platform/engine/Layers.h"
#include "platform/engine/Log.h"
#include "platform/engine/Resources.h"
#include "platform/engine/World.h"
#include "platform/native/AppShell.h"
#include "platform/package/CacheLock.h"
#include "platform/package/ResourceManager.h"
#include "src/launcher/Launcher.h"

namespace host {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

std::optional<double> ParseNumber(const char* text) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

/// The project's app.json, or an error text.
std::variant<nlohmann::json, std::string> ReadAppConfig(const std::filesystem::path& project) {
  const auto file = project / "app.json";
  auto text = engine::files::ReadAll(file);
  if (!text) return "cannot read " + file.string();
  auto config = nlohmann::json::parse(*text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return file.string() + " is not a JSON object";
  return config;
}

std::optional<std::string> ApplyAppConfig(const nlohmann::json& config, const HostOptions& options) {
  try {
    engine::DeviceProfile profile;
    if (auto it = config.find("device"); it != config.end()) profile.Read(*it);
    if (options.device) {
      if (auto error = profile.ApplyOverrides(*options.device)) return error;
    }
    profile.Apply();
    engine::Application::SetVersion(config.value("version", std::string("1.0.0")));
    engine::Application::SetProductName(config.value("productName", std::string("hotlaunch")));
    if (auto it = config.find("layers"); it != config.end()) {
      for (auto& [number, name] : it->items()) engine::Layers::Define(std::stoi(number), name.get<std::string>());
    }
  } catch (const std::exception& error) {
    return std::string("app.json: ") + error.what();
  }
  return std::nullopt;
}

package::EPlayMode PlayModeByName(const std::string& name) {
  if (name == "offline") return package::EPlayMode::OfflinePlayMode;
  if (name == "host") return package::EPlayMode::HostPlayMode;
  if (name == "web") return package::EPlayMode::WebPlayMode;
  return package::EPlayMode::EditorSimulateMode;
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

std::optional<std::string> ParseRunOptions(int argc, char** argv, HostOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (arg == "--project") {
      const char* v = value(arg);
      if (!v) return "--project needs a folder";
      options.project = v;
    } else if (arg == "--sandbox") {
      const char* v = value(arg);
      if (!v) return "--sandbox needs a folder";
      options.sandbox = v;
    } else if (arg == "--play-mode") {
      const char* v = value(arg);
      if (!v) return "--play-mode needs editor, offline, host or web";
      std::string_view mode = v;
      if (mode != "editor" && mode != "offline" && mode != "host" && mode != "web") {
        return "--play-mode must be editor, offline, host or web, not \"" + std::string(mode) + "\"";
      }
      options.playMode = std::string(mode);
    } else if (arg == "--device") {
      const char* v = value(arg);
      if (!v) return "--device needs key=value[,key=value...]";
      options.device = v;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--no-wait") {
      options.noWait = true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--auto-ok") {
      const char* v = value(arg);
      auto n = v ? ParseNumber(v) : std::nullopt;
      if (!n || *n < 0 || *n != static_cast<int>(*n)) return "--auto-ok needs a whole number";
      options.autoOk = static_cast<int>(*n);
    } else if (arg == "--max-seconds") {
      const char* v = value(arg);
      auto n = v ? ParseNumber(v) : std::nullopt;
      if (!n || *n <= 0) return "--max-seconds needs a positive number";
      options.maxSeconds = *n;
    } else if (arg == "--frames") {
      const char* v = value(arg);
      auto n = v ? ParseNumber(v) : std::nullopt;
      if (!n || *n < 0 || *n != static_cast<double>(static_cast<std::int64_t>(*n))) return "--frames needs a whole number";
      options.frames = static_cast<std::int64_t>(*n);
    } else {
      return "unknown option \"" + std::string(arg) + "\"";
    }
  }
  if (options.project.empty()) return "--project is required";
  return std::nullopt;
}

int RunHost(const HostOptions& options, const std::function<void()>& beforeScene) {
  auto config = ReadAppConfig(options.project);
  if (auto* error = std::get_if<std::string>(&config)) {
    std::fprintf(stderr, "hotlaunch: %s\n", error->c_str());
    return EXIT_USAGE;
  }
  const auto& app = std::get<nlohmann::json>(config);

  engine::World world;
  if (auto error = ApplyAppConfig(app, options)) {
    std::fprintf(stderr, "hotlaunch: %s\n", error->c_str());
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
  engine::Application::SetPersistentDataPath(sandbox.string());
  engine::Application::SetStreamingAssetsPath((options.project / "StreamingAssets").string());
  engine::Resources::SetRoot(options.project / "Resources");

  std::unique_ptr<HostView> view = MakeHostView(options);
  // Headless runs show every engine log line on standard error; a terminal run keeps the screen
  // for the view and writes the log to the sandbox.
  std::FILE* logFile = options.headless ? stderr : std::fopen((sandbox / "host.log").c_str(), "a");
  const auto sink = engine::Log::AddSink([logFile](engine::LogLevel level, std::string_view text) {
    if (logFile == nullptr) return;
    const auto name = engine::LevelName(level);
    const std::string line = engine::EscapedLine(text, engine::TabsInLine::Keep);
    std::fprintf(logFile, "%.*s\t%.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(line.size()),
                 line.data());
    std::fflush(logFile);
  });
  engine::Application::SetOpenUrlHandler([&view](const std::string& url) { view->Trace("open-url\t" + url); });
  try {
    native::AppShell::UseDefault(options.project / "app.json", sandbox,
                                 [&view](const std::string& line) { view->Trace(line); });
    // The publisher's key ships with the app's build configuration; it is never downloaded.
    package::ResourceManager::Initialize();
    package::ResourceManager::SetPublisherKey(app.value("publisherKey", std::string()));
    package::ResourceManager::SetVersionRecordExpiryCheck(app.value("checkVersionRecordExpiry", true));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hotlaunch: app.json: %s\n", error.what());
    return EXIT_USAGE;
  }
  if (beforeScene) beforeScene();

  const std::filesystem::path scene = options.project / app.value("firstScene", std::string("Scenes/Main.json"));
  int exitCode = EXIT_OK;
  if (auto error = engine::LoadScene(scene)) {
    engine::Log::Error(*error);
    exitCode = EXIT_STAGE_FAILED;
  }
  if (auto launcher = hotlaunch::Launcher::Instance(); launcher && options.playMode) {
    launcher->PlayMode = PlayModeByName(*options.playMode);
  }

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  using Clock = std::chrono::steady_clock;
  constexpr float FIXED_STEP = 1.0f / 60.0f;
  const auto started = Clock::now();
  auto last = started;
  std::int64_t frames = 0;
  while (exitCode == EXIT_OK) {
    if (g_interrupted) {
      engine::Log::Warning("interrupted");
      exitCode = EXIT_TIME_LIMIT;
      break;
    }
    if (options.frames && frames >= *options.frames) break;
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
    if (engine::Application::QuitRequested()) break;
    if (auto launcher = hotlaunch::Launcher::Instance(); launcher && launcher->LaunchTask().IsDone()) {
      // The failure itself was logged by the task library.
      exitCode = launcher->LaunchTask().IsFaulted() ? EXIT_STAGE_FAILED : EXIT_OK;
      break;
    }
    // The limit is wall-clock time: in simulated time the game's clock races ahead of the network.
    if (options.maxSeconds && std::chrono::duration<double>(Clock::now() - started).count() >= *options.maxSeconds) {
      engine::Log::Warning("the run reached its time limit of " + std::to_string(*options.maxSeconds) + " s");
      exitCode = EXIT_TIME_LIMIT;
    }
  }
  // The run is over, whatever ended it (the launch, a quit, a signal, a limit): the application
  // quits, and the scene hears of it once.
  world.NotifyApplicationQuit();
  view->Close();
  engine::Log::RemoveSink(sink);
  if (logFile != nullptr && logFile != stderr) std::fclose(logFile);
  return exitCode;
}

int RunCommand(int argc, char** argv) {
  HostOptions options;
  if (auto error = ParseRunOptions(argc, argv, options)) {
    std::fprintf(stderr, "hotlaunch run: %s\n", error->c_str());
    return EXIT_USAGE;
  }
  return RunHost(options);
}

}  // namespace host
