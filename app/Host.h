#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/CommandLine.h"

namespace hotlaunch::host {

/// How the host ends a run.
enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_STAGE_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_TIME_LIMIT = 3,
  EXIT_SANDBOX_BUSY = 4,  // --no-wait, and another process holds the sandbox's package cache
  // Stopped by a signal: 128 + the signal's number, as shells report it. A crash (SIGSEGV,
  // SIGABRT, ...) ends the process with its signal after the closing line, so shells report it
  // the same way (139, 134, ...).
  EXIT_SIGHUP = 129,
  EXIT_SIGINT = 130,
  EXIT_SIGTERM = 143,
};

struct HostOptions {
  std::filesystem::path project;
  std::optional<std::filesystem::path> sandbox;
  std::optional<std::string> playMode;  // editor | offline | host | web
  std::optional<std::string> device;    // key=value,... overrides of the device profile
  bool fast = false;                    // simulated time: fixed steps, as fast as the machine can
  bool headless = false;
  int autoOk = 0;                                    // OK presses the host makes by itself
  std::optional<double> maxSeconds;                  // wall-clock seconds after which the run gives up
  std::optional<std::int64_t> frames;                // run exactly this many frames
  bool noWait = false;                               // exit at once when another host holds the sandbox
  bool window = false;                               // draw the scene in a desktop window
  std::optional<std::filesystem::path> screenshots;  // with the window: a PNG here per change of state
  std::optional<std::filesystem::path> frameTimes;   // each frame's main-thread time, written here at the end
  bool untilHealthy = false;                         // end with 0 once the version is good on this device
};

/// Declares the options of `hotlaunch run` on verb, stored into options when parsed; the demo
/// makes its own project, so it leaves --project out.
enum class ProjectOption { Required, Absent };
void AddRunOptions(CLI::App& verb, HostOptions& options, ProjectOption project);

/// Starts the watch that holds the run to its time limit (counted from the start of the process)
/// and its signals whatever the main thread is blocked in (RunWatchdog). RunHost calls it; a verb
/// that works before RunHost calls it first. Later calls do nothing.
void StartRunWatch(const HostOptions& options, const std::filesystem::path& sandbox);

/// Runs the project's first scene until the application quits, the launch ends, the frame count
/// or the time limit is reached, or a signal stops it. beforeScene runs once the engine and the
/// project's configuration are set up, just before the first scene loads. Returns the process
/// exit code, after one closing line on standard error that says how the run ended.
int RunHost(const HostOptions& options, const std::function<void()>& beforeScene = nullptr);

/// Folder of the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace hotlaunch::host
