#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/engine/World.h"
#include "platform/package/AsyncOperationBase.h"
#include "support/LoopbackHttpServer.h"

namespace testing_support {

/// The host binary built next to the tests.
std::filesystem::path HostBinary();

/// Writes the files (location -> bytes) under input and packs them into output.
void PackFiles(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& package,
               const std::string& version, const std::map<std::string, std::string>& files,
               std::optional<std::string> secretKeyPem = std::nullopt);

/// Steps frames until the operation ends (or a real-time guard runs out); returns whether it ended.
bool PumpOperation(engine::World& world, const package::AsyncOperationBase& operation);

/// A child process started with fork/exec; killed (by its PID) and reaped on destruction.
class ChildProcess {
 public:
  /// Starts argv[0] with the arguments; its standard output goes to a pipe read by ReadLine.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  /// The next line of its standard output, or nothing at its end or after the time-out.
  std::optional<std::string> ReadLine(int timeoutMilliseconds = 10000);
  /// Sends a signal.
  void Signal(int signal);
  /// Waits for the exit; the exit code, or 128 + signal. Nothing when it did not end in time.
  std::optional<int> Wait(int timeoutMilliseconds = 60000);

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
/// false when nginx is not installed (the caller skips with a message).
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

/// Faults that FaultServer injects into the answers for one file.
enum class Fault {
  None,
  ResetMidBody,        // sends half the body, then drops the connection
  TruncatedBody,       // announces the full Content-Length, sends less, closes
  FlippedByte,         // one byte of the body is changed
  WrongSize,           // the body is a different length (Content-Length matches it)
  ServerErrorOnce,     // the first request gets 500, later ones succeed
  Stall,               // sends a little, then nothing for a long time
  IgnoreRange,         // answers every Range request with the whole file and 200
  Slow,                // sends in small pieces with pauses (for kill tests)
};

/// A server of the tests' own that serves a folder and injects faults file by file; it records the
/// requests it saw. Handles Range requests itself (single ranges).
class FaultServer {
 public:
  explicit FaultServer(std::filesystem::path root);
  ~FaultServer();
  void SetFault(const std::string& fileName, Fault fault);
  void ClearFaults();
  std::string BaseUrl() const;
  /// Requests seen for a file name, and how many of them carried a Range header.
  int Requests(const std::string& fileName) const;
  int RangeRequests(const std::string& fileName) const;
  int TotalRequests() const;

 private:
  // Declared before the server: its handlers use them until the server has stopped.
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> requests_;
  std::map<std::string, int> rangeRequests_;
  std::map<std::string, int> served_;
  std::atomic<bool> stopping_{false};
  LoopbackHttpServer server_;
};

}  // namespace testing_support
