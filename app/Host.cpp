#include "app/Host.h"

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/DeviceProfile.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Layers.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/native/AppShell.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheLock.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include "app/Commands.h"
#include "app/HostView.h"
#include "app/LogicSettings.h"
#include "app/PublisherKeys.h"
#include "app/RunWatchdog.h"
#include "tools/LoopbackFileServer.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

/// The project's app.json.
base::Result<nlohmann::json> ReadAppConfig(const std::filesystem::path& project) {
  const auto file = project / "app.json";
  auto text = base::files::ReadAll(file);
  if (!text) return std::move(text).Failure().Context("cannot read the project's app.json");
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
    if (auto applied = ApplyLogicSettings(config); !applied) return std::move(applied).Failure().Context("app.json");
  } catch (const std::exception& error) {
    return base::Error{std::string("app.json: ") + error.what()};
  }
  return {};
}

package::EPlayMode PlayModeByName(const std::string& name) {
  if (name == "offline") return package::EPlayMode::OfflinePlayMode;
  if (name == "host") return package::EPlayMode::HostPlayMode;
  if (name == "web") return package::EPlayMode::WebPlayMode;
  // "editor" has no test of its own and ends here. Other spellings would too, but the option's
  // check lets only the four known names through.
  return package::EPlayMode::EditorSimulateMode;
}

/// How a run ended: its exit code and the closing line.
struct Ending {
  int code;
  std::string line;
  bool namesLog = false;  // the run got as far as its log: the closing line says where it is
};

/// The first line of a text that may hold several (a Lua error carries its traceback), with
/// its control characters escaped: a closing line is one line. The log has the whole text.
std::string OneLine(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string line = engine::EscapedLine(text.substr(0, end), engine::TabsInLine::Escape);
  if (end != std::string_view::npos && text.find_first_not_of(" \t\r\n", end) != std::string_view::npos) {
    line += " (the log has the rest)";
  }
  return line;
}

std::string PackageVersionText() {
  auto package = package::ResourceManager::GetDefaultPackage();
  return package ? package->GetPackageVersion() : std::string();
}

/// Whether the game logic's entry was called in this run.
bool Entered() {
  auto launcher = hotlaunch::Launcher::Instance();
  return launcher && launcher->LaunchVerdict().entered;
}

/// Where a launch that did not end by itself stands, as the end of a closing line: the box it
/// waits at and the failure that put it there, or that it is in the game; that the game was not
/// entered only when asked, for an ending that does not say so already.
enum class NotEntered { Say, Omit };
std::string WhereTheLaunchStands(NotEntered notEntered = NotEntered::Say) {
  auto launcher = hotlaunch::Launcher::Instance();
  if (!launcher) return std::string();
  if (launcher->LaunchVerdict().entered) {
    const std::string version = PackageVersionText();
    return version.empty() ? "; in the game" : "; in the game, package version " + version;
  }
  if (auto waiting = launcher->Waiting()) {
    return "; the launch waits at the box \"" + OneLine(waiting->text) + "\": " + OneLine(waiting->reason);
  }
  return notEntered == NotEntered::Say ? "; the game was not entered" : std::string();
}

/// The ending of a launch sequence that is over: in the game only when the game logic's entry
/// was called, the sequence ended without a failure, and the launch journal (where there is one)
/// did not find the version failing.
Ending VerdictOf(const hotlaunch::Launcher& launcher) {
  if (launcher.LaunchTask().IsFaulted()) {
    try {
      launcher.LaunchTask().Result();
    } catch (const std::exception& error) {
      return {EXIT_STAGE_FAILED, "the launch failed: " + OneLine(error.what())};
    } catch (...) {
    }
    return {EXIT_STAGE_FAILED, "the launch failed"};
  }
  const auto& verdict = launcher.LaunchVerdict();
  if (!verdict.entered) {
    return {EXIT_STAGE_FAILED,
            "the game logic never ran: " +
                OneLine(verdict.firstError.empty() ? std::string("its entry was not called") : verdict.firstError)};
  }
  if (auto health = launcher.LaunchHealth(); health && !health->good) {
    return {EXIT_STAGE_FAILED, "a launch of version " + health->version + " failed: " + OneLine(health->why)};
  }
  const std::string version = PackageVersionText();
  return {EXIT_OK, version.empty() ? "entered the game (the package has no version: editor simulation)"
                                   : "entered the game, package version " + version};
}

/// The ending of `--until-healthy` once this launch's verdict is written: good on this device,
/// or failed.
Ending HealthEnding(const hotlaunch::Launcher::Health& health) {
  if (!health.good)
    return {EXIT_STAGE_FAILED, "a launch of version " + health.version + " failed: " + OneLine(health.why)};
  return {EXIT_OK, "version " + health.version + " is good on this device: " + OneLine(health.why)};
}

std::string ClosingSuffix(const HostOptions& options, const std::filesystem::path& sandbox) {
  return options.headless ? std::string() : " (full log: " + (sandbox / "host.log").string() + ")";
}

/// A closing line of a run that ended before its first frame; returns its code.
int EndBeforeTheRun(int code, const std::string& line) {
  if (!RunWatchdog::ClaimClosing()) {
    for (;;) ::pause();
  }
  std::fprintf(stderr, "hotlaunch: %s\n", OneLine(line).c_str());
  return code;
}

std::string TimeLimitLine(double seconds) { return "the run reached its time limit of " + cli::Seconds(seconds); }

}  // namespace

// Follows Linux's link to the running binary, so the result does not depend on how the program was
// started. If the link cannot be read, the current folder stands in.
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
  verb.add_option("--sandbox", options.sandbox, "the app's writable folder (default: PROJECT/.sandbox)")
      ->type_name("DIR");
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
  verb.add_option("--max-seconds", options.maxSeconds,
                  "give up after this many wall-clock seconds from the start, lock wait included (exit 3)")
      ->check(cli::Quiet(CLI::PositiveNumber))
      ->type_name("S");
  verb.add_option("--frames", options.frames, "run exactly this many frames")
      ->check(cli::Quiet(CLI::NonNegativeNumber))
      ->type_name("N");
  verb.add_flag("--no-wait", options.noWait, "exit at once (status 4) when another host uses the sandbox");
  auto* window =
      verb.add_flag("--window", options.window, "draw the launch in a window sized like the device's screen");
  verb.add_option("--screenshots", options.screenshots,
                  "with --window: a PNG in DIR each time the screen changes state")
      ->needs(window)
      ->type_name("DIR");
  verb.add_option("--frame-times", options.frameTimes, "write each frame's main-thread time (microseconds) to FILE")
      ->type_name("FILE");
  verb.add_flag("--until-healthy", options.untilHealthy,
                "end with 0 once the version is good on this device (health call or healthy seconds), "
                "for a game whose entry runs for the whole session");
}

void StartRunWatch(const HostOptions& options, const std::filesystem::path& sandbox) {
  RunWatchdog::Settings settings;
  settings.maxSeconds = options.maxSeconds;
  if (options.maxSeconds) settings.timeLimitLine = TimeLimitLine(*options.maxSeconds);
  settings.timeLimitCode = EXIT_TIME_LIMIT;
  settings.closingSuffix = ClosingSuffix(options, sandbox);
  settings.leaveAlternateScreen = !options.headless && ::isatty(STDOUT_FILENO) != 0;
  RunWatchdog::Start(settings);
}

namespace {

/// Makes the sandbox and takes its lock: one writer per sandbox, so a second host waits here (or
/// leaves with --no-wait) until the first ends; the lock dies with its holder. The ending when
/// neither can be done.
std::variant<std::unique_ptr<package::CacheLock>, Ending> LockSandbox(const HostOptions& options,
                                                                      const std::filesystem::path& sandbox) {
  std::error_code ec;
  std::filesystem::create_directories(sandbox, ec);
  if (ec) {
    return Ending{EXIT_USAGE, "cannot create the sandbox " + sandbox.string() + ": " + ec.message()};
  }
  auto lock = package::CacheLock::Acquire(sandbox, !options.noWait, [](const std::string& line) {
    std::fprintf(stderr, "hotlaunch: %s\n", line.c_str());
    // Nothing is under way yet: a limit or a signal during the wait ends the run at once.
    RunWatchdog::MarkWaiting("waiting for another process to release the sandbox's package cache",
                             RunWatchdog::Leave::AtOnce);
  });
  RunWatchdog::MarkBusy();
  if (auto* failure = std::get_if<package::CacheLock::Failure>(&lock)) {
    return Ending{failure->busy ? EXIT_SANDBOX_BUSY : EXIT_STAGE_FAILED,
                  failure->error + (failure->busy ? "; exiting (--no-wait)" : "")};
  }
  return std::move(std::get<std::unique_ptr<package::CacheLock>>(lock));
}

/// Where the engine's log lines go during a run: to the view, and to a file. Headless runs show
/// every line on standard error; a terminal run keeps the screen for the view and writes the log
/// to the sandbox.
class RunLog {
 public:
  RunLog(const HostOptions& options, const std::filesystem::path& sandbox, std::unique_ptr<HostView>& view)
      : file_(options.headless ? stderr : std::fopen((sandbox / "host.log").c_str(), "a")) {
    sink_ = engine::Log::AddSink([file = file_, &view](engine::LogLevel level, std::string_view text) {
      const auto name = engine::LevelName(level);
      view->Log(name, text);
      if (file == nullptr) return;
      const std::string line = engine::EscapedLine(text, engine::TabsInLine::Keep);
      std::fprintf(file, "%.*s\t%.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(line.size()),
                   line.data());
      std::fflush(file);
    });
  }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog() { Close(); }

  /// Stops taking lines and closes the file; later lines go to standard error as before the run.
  void Close() {
    if (closed_) return;
    closed_ = true;
    engine::Log::RemoveSink(sink_);
    if (file_ != nullptr && file_ != stderr) std::fclose(file_);
  }

 private:
  std::FILE* file_;
  engine::Log::SinkId sink_ = 0;
  bool closed_ = false;
};

/// The native shell and the resource manager with the app's publisher keys, which ship with its
/// build configuration and are never downloaded; the ending when app.json does not allow them.
std::optional<Ending> SetUpShellAndTrust(const HostOptions& options, const std::filesystem::path& sandbox,
                                         const nlohmann::json& app, std::unique_ptr<HostView>& view) {
  try {
    native::AppShell::UseDefault(options.project / "app.json", sandbox,
                                 [&view](const std::string& line) { view->Trace(line); });
    package::ResourceManager::Initialize();
    const auto keys = PublisherKeysOf(app);
    if (!keys) throw std::invalid_argument(keys.ErrorText());
    package::ResourceManager::SetPublisherKeys(*keys);
    package::ResourceManager::SetVersionRecordExpiryCheck(app.value("checkVersionRecordExpiry", true));
  } catch (const std::exception& error) {
    return Ending{EXIT_USAGE, std::string("app.json: ") + error.what()};
  }
  return std::nullopt;
}

/// Loads the project's first scene and readies its launcher (the play mode asked for, the crash
/// context once the game logic is entered); the ending when the scene does not load.
std::optional<Ending> LoadFirstScene(const HostOptions& options, const nlohmann::json& app) {
  std::optional<Ending> ending;
  const std::filesystem::path scene = options.project / app.value("firstScene", std::string("Scenes/Main.json"));
  if (auto loaded = engine::LoadScene(scene); !loaded) {
    engine::Log::Error(loaded.ErrorText());
    ending = Ending{EXIT_STAGE_FAILED, "the first scene did not load: " + loaded.ErrorText()};
  }
  if (auto launcher = hotlaunch::Launcher::Instance(); launcher && options.playMode) {
    launcher->PlayMode = PlayModeByName(*options.playMode);
  }
  // A crash from here on is the game logic's.
  if (auto launcher = hotlaunch::Launcher::Instance()) {
    launcher->OnEnteringGame.AddListener([] {
      const std::string version = PackageVersionText();
      RunWatchdog::SetCrashContext(version.empty() ? "the game logic" : "the game logic of package version " + version);
    });
  }
  return ending;
}

/// A web player reads its built-in folder from its web host: unless the caller set a web address
/// already, the project's StreamingAssets folder is served on a loopback port of its own. Sets the
/// ending when it cannot be served.
std::unique_ptr<tools::LoopbackFileServer> ServeWebPlayerFolder(const HostOptions& options,
                                                                std::optional<Ending>& ending) {
  auto launcher = hotlaunch::Launcher::Instance();
  if (ending || !launcher || launcher->PlayMode != package::EPlayMode::WebPlayMode ||
      engine::Application::StreamingAssetsPath().starts_with("http")) {
    return nullptr;
  }
  auto webHost = std::make_unique<tools::LoopbackFileServer>(options.project / "StreamingAssets");
  if (auto started = webHost->Start(); !started) {
    ending = Ending{EXIT_STAGE_FAILED, "cannot serve the web player's folder: " + started.ErrorText()};
  } else {
    engine::HostEmulation::SetStreamingAssetsPath(webHost->BaseUrl());
  }
  return webHost;
}

/// The ending that comes before the next frame: a stop signal, or the frame count asked for.
std::optional<Ending> EndingBeforeFrame(const HostOptions& options, std::int64_t frames) {
  if (const int signal = RunWatchdog::StopSignal(); signal != 0) {
    engine::Log::Warning("stopped by " + SignalName(signal));
    return Ending{128 + signal, "stopped by " + SignalName(signal) + WhereTheLaunchStands()};
  }
  if (options.frames && frames >= *options.frames) {
    // A frame count is a limit: only a run that got into the game did its job within it.
    const std::string line = "stopped after " + std::to_string(frames) + " frames, as asked" + WhereTheLaunchStands();
    return Ending{Entered() ? EXIT_OK : EXIT_TIME_LIMIT, line};
  }
  return std::nullopt;
}

/// The ending of a run whose application quit: a forced update opens the store and quits, and the
/// launch did what it had to. Any other quit did its job only in the game, or in a scene that
/// launches nothing (a demo of the screens).
Ending QuitEnding(const std::string& openedUrl) {
  if (!openedUrl.empty()) return Ending{EXIT_OK, "a forced update opened " + openedUrl};
  if (Entered() || !hotlaunch::Launcher::Instance()) {
    return Ending{EXIT_OK, "the application quit" + WhereTheLaunchStands()};
  }
  return Ending{EXIT_STAGE_FAILED,
                "the application quit before the game was entered" + WhereTheLaunchStands(NotEntered::Omit)};
}

/// The ending that a frame brought: a quit, the launch's verdict, or the time limit.
std::optional<Ending> EndingAfterFrame(const HostOptions& options, const std::string& openedUrl,
                                       bool& untilHealthyWarned) {
  if (engine::Application::QuitRequested()) return QuitEnding(openedUrl);
  auto launcher = hotlaunch::Launcher::Instance();
  // A session-long game's entry never returns: its smoke test ends once the launch journal
  // holds this launch's verdict.
  if (options.untilHealthy && launcher) {
    if (auto health = launcher->LaunchHealth(); health && !launcher->IsSettling()) return HealthEnding(*health);
    if (!untilHealthyWarned && launcher->LaunchTask().IsDone() && !launcher->KeepsJournal()) {
      untilHealthyWarned = true;
      engine::Log::Warning("--until-healthy: this play mode keeps no launch journal; the run ends as the launch does");
    }
  }
  // A launch has ended once its verdict is written too, as on a device that keeps running.
  if (launcher && launcher->LaunchTask().IsDone() && !launcher->IsSettling()) return VerdictOf(*launcher);
  // The limit is wall-clock time from the start of the process: in simulated time the game's
  // clock races ahead of the network.
  if (options.maxSeconds && RunWatchdog::DeadlinePassed()) {
    const std::string line = TimeLimitLine(*options.maxSeconds) + WhereTheLaunchStands();
    engine::Log::Warning(line);
    return Ending{EXIT_TIME_LIMIT, line};
  }
  return std::nullopt;
}

/// Runs frames, in real time at the target frame rate or in simulated time with --fast, until
/// something ends the run.
Ending RunFrames(engine::World& world, const HostOptions& options, HostView& view, const std::string& openedUrl) {
  using Clock = std::chrono::steady_clock;
  constexpr float FIXED_STEP = 1.0f / 60.0f;
  auto last = Clock::now();
  std::int64_t frames = 0;
  bool untilHealthyWarned = false;
  for (;;) {
    if (auto ending = EndingBeforeFrame(options, frames)) return *ending;
    float delta = FIXED_STEP;
    if (!options.fast) {
      const int rate = engine::Application::TargetFrameRate() > 0 ? engine::Application::TargetFrameRate() : 60;
      const auto period = std::chrono::duration<double>(1.0 / rate);
      std::this_thread::sleep_until(last + std::chrono::duration_cast<Clock::duration>(period));
      const auto now = Clock::now();
      delta = std::chrono::duration<float>(now - last).count();
      last = now;
    }
    view.BeforeFrame();
    world.Step(delta);
    ++frames;
    view.AfterFrame();
    if (auto ending = EndingAfterFrame(options, openedUrl, untilHealthyWarned)) return *ending;
  }
}

/// The run of the project's first scene, in its world, from the sandbox's lock to the quit;
/// returns how it ended once everything of it is gone but the closing line.
Ending RunProject(const HostOptions& options, const std::filesystem::path& sandbox, const nlohmann::json& app,
                  const std::function<void()>& beforeScene) {
  engine::World world;
  if (auto applied = ApplyAppConfig(app, options); !applied) {
    return Ending{EXIT_USAGE, applied.ErrorText()};
  }
  auto locked = LockSandbox(options, sandbox);
  if (auto* ending = std::get_if<Ending>(&locked)) return *ending;
  engine::HostEmulation::SetPersistentDataPath(sandbox.string());
  engine::HostEmulation::SetStreamingAssetsPath((options.project / "StreamingAssets").string());
  engine::Resources::SetRoot(options.project / "Resources");

  base::Result<std::unique_ptr<HostView>> madeView = MakeHostView(options);
  if (!madeView) return Ending{EXIT_STAGE_FAILED, madeView.ErrorText()};
  std::unique_ptr<HostView> view = std::move(*madeView);
  RunLog log(options, sandbox, view);
  if (auto ending = SetUpShellAndTrust(options, sandbox, app, view)) {
    log.Close();
    return *ending;
  }
  if (beforeScene) beforeScene();

  std::optional<Ending> ending = LoadFirstScene(options, app);
  std::unique_ptr<tools::LoopbackFileServer> webHost = ServeWebPlayerFolder(options, ending);
  std::string openedUrl;
  engine::HostEmulation::SetOpenUrlHandler([&view, &openedUrl](const std::string& url) {
    openedUrl = url;
    view->Trace("open-url\t" + url);
  });
  if (!ending) ending = RunFrames(world, options, *view, openedUrl);
  RunWatchdog::MarkEnding();
  // The run is over, whatever ended it (the launch, a quit, a signal, a limit): the application
  // quits, and the scene hears of it once.
  world.NotifyApplicationQuit();
  view->Close();
  log.Close();
  ending->namesLog = true;
  return *ending;
}

}  // namespace

int RunHost(const HostOptions& options, const std::function<void()>& beforeScene) {
  const std::filesystem::path sandbox = options.sandbox.value_or(options.project / ".sandbox");
  StartRunWatch(options, sandbox);
  const base::Result<nlohmann::json> config = ReadAppConfig(options.project);
  if (!config) {
    return EndBeforeTheRun(EXIT_USAGE, config.ErrorText());
  }
  const Ending ending = RunProject(options, sandbox, *config, beforeScene);
  // The closing line comes last, after the view has given the terminal back and the world has
  // ended. The watchdog may have written one already, for a main thread that came back too late:
  // it ends the process.
  if (!RunWatchdog::ClaimClosing()) {
    for (;;) ::pause();
  }
  std::fprintf(stderr, "hotlaunch: %s%s\n", OneLine(ending.line).c_str(),
               ending.namesLog ? ClosingSuffix(options, sandbox).c_str() : "");
  std::fflush(stderr);
  return ending.code;
}

// The parser writes into the options after this function has returned. The returned function
// shares ownership of them, so they stay alive until the verb has run.
cli::VerbMain SetUpRun(CLI::App& verb) {
  auto options = std::make_shared<HostOptions>();
  AddRunOptions(verb, *options, ProjectOption::Required);
  return [options] { return RunHost(*options); };
}

}  // namespace hotlaunch::host
