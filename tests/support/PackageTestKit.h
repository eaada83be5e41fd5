#pragma once

#include <sys/types.h>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HangGuard.h"

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include "tests/support/FaultServer.h"
#include "tests/support/LoopbackHttpServer.h"

namespace hotlaunch::testing_support {

/// The host binary built next to the tests.
std::filesystem::path HostBinary();

/// size pseudo-random bytes, the same for the same seed: file contents that do not compress.
std::string RandomBytes(std::size_t size, unsigned seed);

/// Writes the files (location -> bytes) under input and packs them into output, with deltas from
/// the versions in the base folders.
void PackFiles(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& package,
               const std::string& version, const std::map<std::string, std::string>& files,
               std::optional<std::string> secretKeyPem = std::nullopt, std::vector<std::filesystem::path> bases = {});

/// What makes a version current on a content server: the version file and, when signed, its
/// version record, which go together.
struct Publication {
  std::string versionFile;
  std::optional<std::string> record;
};
/// The publication a content folder holds now (after a pack).
Publication ReadPublication(const std::filesystem::path& folder, const std::string& package);
/// Makes a publication current again (the version file and its record).
void Publish(const std::filesystem::path& folder, const std::string& package, const Publication& publication);

/// Steps frames until the operation ends (or a real-time guard runs out); returns whether it ended.
bool PumpOperation(engine::World& world, const package::AsyncOperationBase& operation);

/// A child process started with fork/exec; killed (by its PID) and reaped on destruction.
inline constexpr int HANG_GUARD_MILLISECONDS =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(HANG_GUARD).count());

class ChildProcess {
 public:
  /// Starts argv[0] with the arguments; its standard output goes to a pipe read by ReadLine.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  /// The next line of its standard output, or nothing at its end or after the time-out.
  std::optional<std::string> ReadLine(int timeoutMilliseconds = HANG_GUARD_MILLISECONDS);
  /// Sends a signal.
  void Signal(int signal);
  /// Waits for the exit; the exit code, or 128 + signal. Nothing when it did not end in time.
  std::optional<int> Wait(int timeoutMilliseconds = HANG_GUARD_MILLISECONDS);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

/// `hotlaunch serve` on a free port, serving root.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& root);
  /// "http://127.0.0.1:<port>".
  const std::string& BaseUrl() const { return baseUrl_; }

 private:
  ChildProcess process_;
  std::string baseUrl_;
};

/// Debian's nginx on a free port with a configuration of its own, serving root. Available() is
/// false when nginx is not installed (the caller skips with a message); an installed nginx that
/// does not start throws, with its error log.
class NginxProcess {
 public:
  explicit NginxProcess(const std::filesystem::path& root, const std::filesystem::path& scratch);
  ~NginxProcess();
  bool Available() const { return process_ != nullptr; }
  const std::string& BaseUrl() const { return baseUrl_; }
  static std::optional<std::filesystem::path> Binary();

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string baseUrl_;
};

}  // namespace hotlaunch::testing_support
