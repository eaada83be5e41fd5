#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace host {

/// How the host ends a run.
enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_STAGE_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_TIME_LIMIT = 3,
  EXIT_SANDBOX_BUSY = 4,  // --no-wait, and another process holds the sandbox's package cache
};

struct HostOptions {
  std::filesystem::path project;
  std::optional<std::filesystem::path> sandbox;
  std::optional<std::string> playMode;  // editor | offline | host | web
  std::optional<std::string> device;    // key=value,... overrides of the device profile
  bool fast = false;                    // simulated time: fixed steps, as fast as the machine can
  bool headless = false;
  int autoOk = 0;                       // OK presses the host makes by itself
  std::optional<double> maxSeconds;     // wall-clock seconds after which the run gives up
  std::optional<std::int64_t> frames;   // run exactly this many frames
  bool noWait = false;                  // exit at once when another host holds the sandbox
};

/// Parses the options of `hotlaunch run`. Returns an error text for bad usage.
std::optional<std::string> ParseRunOptions(int argc, char** argv, HostOptions& options);

/// Runs the project's first scene until the application quits, the launch ends, the frame count
/// or the time limit is reached. beforeScene runs once the engine and the project's configuration
/// are set up, just before the first scene loads. Returns the process exit code.
int RunHost(const HostOptions& options, const std::function<void()>& beforeScene = nullptr);

/// Folder of the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace host
