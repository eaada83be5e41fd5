/*
 * Builds packages on disk and runs the servers and child processes that package tests talk to.
 * Content goes through PackFiles into an output folder; ReadPublication saves the files that make
 * a version current there, and Publish puts them back, for instance to return to an earlier
 * version. ChildProcess is the base for ServeProcess and NginxProcess, which start a server, wait
 * until it is known to listen and then hand out its base URL. Set-up failures throw, while
 * time-outs in ReadLine and Wait come back as an empty optional.
 */
#include "tests/support/PackageTestKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include "tests/support/FramePump.h"
#include "tests/support/WaitUntil.h"

using namespace hotlaunch;

namespace hotlaunch::testing_support {

namespace fs = std::filesystem;

fs::path HostBinary() { return fs::path(HOTLAUNCH_BINARY_DIR) / "bin" / "hotlaunch"; }

// The C++ standard fixes the sequence mt19937 yields for a seed, so the bytes are the same on each
// run; the cast keeps the low eight bits of each number.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void PackFiles(const fs::path& input, const fs::path& output, const std::string& packageName,
               const std::string& version, const std::map<std::string, std::string>& files,
               std::optional<std::string> secretKeyPem, std::vector<fs::path> bases) {
  // A folder left by an earlier call would add its old files to this version. Only the input is
  // cleared; the output is left to PackFolder.
  fs::remove_all(input);
  fs::create_directories(input);
  for (const auto& [location, bytes] : files) {
    fs::create_directories((input / location).parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before
    // PackFolder reads them.
    std::ofstream(input / location, std::ios::binary) << bytes;
  }
  package::PackOptions options;
  options.packageName = packageName;
  options.version = version;
  options.input = input;
  options.output = output;
  options.secretKeyPem = std::move(secretKeyPem);
  options.bases = std::move(bases);
  if (auto packed = package::PackFolder(options); !packed)
    throw std::runtime_error("pack failed: " + packed.ErrorText());
}

// A version file that cannot be read gives an empty string, and a missing record leaves the
// optional empty, which Publish takes as "no record to write".
Publication ReadPublication(const fs::path& folder, const std::string& packageName) {
  Publication publication;
  publication.versionFile = base::files::ReadAll(folder / (packageName + ".version")).ValueOr("");
  if (auto record = base::files::ReadAll(folder / (packageName + ".version.record"))) {
    publication.record = std::move(*record);
  }
  return publication;
}

void Publish(const fs::path& folder, const std::string& packageName, const Publication& publication) {
  if (publication.record) {
    // The record goes first, so that by the time the version file changes, the record that belongs
    // to it is already in place.
    if (auto written = base::files::WriteAtomically(folder / (packageName + ".version.record"), *publication.record);
        !written) {
      throw std::runtime_error(written.ErrorText());
    }
  }
  if (auto written = base::files::WriteAtomically(folder / (packageName + ".version"), publication.versionFile);
      !written) {
    throw std::runtime_error(written.ErrorText());
  }
}

bool PumpOperation(engine::World& world, const package::AsyncOperationBase& operation) {
  return PumpUntil(world, [&] { return operation.IsDone(); });
}

// --- child processes ---

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  // The words are made before the fork: the child of a process with threads may call only what is
  // safe after a fork until it execs, and an allocation can wait for ever on a lock another thread
  // held at the moment of the fork.
  std::vector<char*> words;
  // The pointers lead into the strings of argv, which is a by-value parameter and so outlives the
  // execv below. execv needs the closing null pointer.
  for (std::string& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  int pipeFds[2];
  // Close-on-exec keeps both ends out of programs started later; a stray write end there would
  // hold off the end of output. The dup2 copy on standard output does not carry the flag, so it
  // survives the exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // execv returns only when it fails. _exit then leaves without running the parent's exit handlers
  // or flushing its copied stdio buffers, and Wait reports 127.
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent's write end had to be closed first: while it stayed open, reads here would never
  // see the end of output.
  output_ = pipeFds[0];
}

// Until it is reaped, the child keeps its PID, so the kill cannot hit another process. SIGKILL
// cannot be caught, so the waitpid that follows does not depend on the child's cooperation.
ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMilliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;) {
    // Text already buffered is served before the pipe is read. After one read of "a\nb\nc", two
    // calls return "a" and "b", and "c" stays buffered until its newline arrives.
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole call, however many reads it takes. Less than a millisecond
    // left rounds down to 0 and counts as expired.
    if (left.count() <= 0) return std::nullopt;
    pollfd poller{output_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    // At the end of output, a last piece without a newline stays in the buffer and is not
    // returned.
    if (got <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<std::size_t>(got));
  }
}

void ChildProcess::Signal(int signal) {
  // Once reaped, the PID may belong to another process, so nothing is sent.
  if (!reaped_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(int timeoutMilliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns at once while the child still runs, which lets the loop drain output and
    // watch the deadline in between.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // exit(3) gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Drain its output so a chatty child never blocks on a full pipe.
    pollfd poller{output_, POLLIN, 0};
    // The poll is also the loop's pause: it waits at most 10 ms for output before the child is
    // checked again. What is drained goes to the buffer, so ReadLine can still return it.
    if (::poll(&poller, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got > 0) buffered_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  return std::nullopt;
}

// Port 0 leaves the choice of port to the server, so the address has to be learned from the first
// line it prints.
ServeProcess::ServeProcess(const fs::path& root)
    : process_({HostBinary().string(), "serve", "--root", root.string(), "--port", "0"}) {
  auto line = process_.ReadLine();
  const std::string marker = "http://127.0.0.1:";
  if (!line || line->find(marker) == std::string::npos) throw std::runtime_error("hotlaunch serve did not start");
  baseUrl_ = line->substr(line->find(marker));
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

// --- nginx ---

namespace {
// A completed connect shows that something listens on the loopback port; the connection is closed
// without sending a request.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

std::optional<fs::path> NginxProcess::Binary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  }
  return std::nullopt;
}

NginxProcess::NginxProcess(const fs::path& root, const fs::path& scratch) {
  auto binary = Binary();
  // Without nginx the object stays empty: process_ is null, Available() is false and the base URL
  // is empty.
  if (!binary) return;
  fs::create_directories(scratch / "temp");
  const int port = UnusedLoopbackPort();
  const std::string s = scratch.string();
  // As root, nginx would run its workers under an unprivileged user, who may not be able to read
  // the test's folders. The log, PID and temporary paths all lie under scratch, so the system's
  // own nginx folders are not needed.
  std::string config = std::string(::geteuid() == 0 ? "user root;\n" : "") + "worker_processes 2;\nerror_log " + s +
                       "/error.log;\npid " + s +
                       "/nginx.pid;\n"
                       "events { worker_connections 1024; }\n"
                       "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
                       "  default_type application/octet-stream;\n"
                       "  client_body_temp_path " +
                       s + "/temp/body;\n  proxy_temp_path " + s +
                       "/temp/proxy;\n"
                       "  fastcgi_temp_path " +
                       s + "/temp/fastcgi;\n  uwsgi_temp_path " + s +
                       "/temp/uwsgi;\n"
                       "  scgi_temp_path " +
                       s +
                       "/temp/scgi;\n"
                       "  server {\n    listen 127.0.0.1:" +
                       std::to_string(port) + ";\n    root " + root.string() +
                       ";\n"
                       "    location / { }\n  }\n}\n";
  if (!base::files::WriteAtomically(scratch / "nginx.conf", config))
    throw std::runtime_error("cannot write nginx.conf");
  // "daemon off" keeps the master as the direct child, so its PID is the one to signal and wait
  // for. -e sets the error log for messages that come before the configuration is read.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{binary->string(), "-p", s, "-e", s + "/error.log",
                                                                     "-c", s + "/nginx.conf", "-g", "daemon off;"});
  if (!WaitUntil([&] { return Accepts(port); })) {
    // Ends the child before its log is read for the message.
    process_.reset();
    throw std::runtime_error("nginx did not start: " + base::files::ReadAll(scratch / "error.log").ValueOr(""));
  }
  baseUrl_ = "http://127.0.0.1:" + std::to_string(port);
}

NginxProcess::~NginxProcess() {
  if (process_) {
    // nginx's master stops its workers on SIGQUIT/SIGTERM; wait for it so no worker outlives the test.
    process_->Signal(SIGTERM);
    // If the master has not ended after 10 seconds, the ChildProcess destructor kills it.
    process_->Wait(10000);
  }
}

}  // namespace hotlaunch::testing_support
