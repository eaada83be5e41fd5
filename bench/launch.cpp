// The launch with nothing to download, as a player's device would start it: `hotlaunch run` of an
// offline project (the demo's resources, its game logic packed and signed as the app's built-in
// package, the app metadata from a server on 127.0.0.1), headless in simulated time, so that the
// game-time waits of the splash, the fades and the progress bar cost only their frames.
//
// Measured per run, beside their targets: the time from the process start (just before fork) to
// the game logic's entry point (its first log line, read from the host's standard error as it is
// written), and the peak resident memory of the host process (wait4's ru_maxrss; the forked copy
// of this small bench before the exec counts too, so the figure is an upper bound). Both for the
// native demo module and for the demo's Lua logic (a bundle of its sources, under the code policy
// "interpreted"), runs of the two taking turns.
//
//   build/bin/bench_launch [--runs N]      (the release build; N = 20 by default)

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double TARGET_MS = 150;
constexpr double TARGET_MIB = 40;
/// The demo game logic's first line, written by its entry point.
constexpr const char* ENTRY_LINE = "[GameEntry] Hello from";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "bench_launch: %s\n", message.c_str());
  std::exit(1);
}

void Write(const fs::path& path, std::string_view bytes) {
  if (auto written = base::files::WriteAtomically(path, bytes); !written) Die(written.ErrorText());
}

std::string Read(const fs::path& path) {
  auto bytes = base::files::ReadAll(path);
  if (!bytes) Die("cannot read " + path.string() + " (build the demo game logic first)");
  return *bytes;
}

/// The game logic of a launch: the module's bytes, and whether the project allows only
/// interpreted logic.
struct Logic {
  const char* name;
  std::string module;
  bool interpreted;
};

/// The project of the launch under work/name; its settings ask the metadata at metadataUrl.
fs::path MakeProject(const fs::path& root, const std::string& metadataUrl, const Logic& logicKind) {
  const fs::path demo = HOTLAUNCH_DEMO_DIR;
  const fs::path logic = HOTLAUNCH_DEMO_LOGIC_DIR;
  const fs::path work = root / logicKind.name;
  const fs::path project = work / "project";
  auto keys = base::Ed25519::Generate();
  if (!keys) Die("cannot make a key pair");

  // The package: the game logic with its signature and the four metadata images.
  const fs::path stage = work / "stage";
  const std::string& module = logicKind.module;
  Write(stage / std::string(hotload::HOTFIX_DLL), module);
  Write(stage / hotload::SignatureLocation(hotload::HOTFIX_DLL),
        package::DetachedSignatureText(*base::Ed25519::Sign(keys->secretKeyPem, module)));
  for (std::string_view image : hotload::AOT_METADATA_FILES)
    Write(stage / std::string(image), Read(logic / std::string(image)));
  package::PackOptions pack;
  pack.packageName = "DefaultPackage";
  pack.version = "2026.1.1";
  pack.input = stage;
  pack.output = project / "StreamingAssets" / package::MANAGER_FOLDER_NAME / "DefaultPackage";
  pack.secretKeyPem = keys->secretKeyPem;
  if (auto packed = package::PackFolder(pack); !packed) Die("pack: " + packed.ErrorText());

  std::error_code ec;
  fs::copy(demo / "Resources", project / "Resources", fs::copy_options::recursive, ec);
  if (!ec) fs::copy(demo / "Scenes", project / "Scenes", fs::copy_options::recursive, ec);
  if (ec) Die("cannot copy the demo project: " + ec.message());
  auto app = nlohmann::json::parse(Read(demo / "app.json"));
  app["publisherKey"] = keys->publicKeyHex;
  if (logicKind.interpreted) app["codePolicy"] = "interpreted";
  Write(project / "app.json", app.dump(2));
  auto setting = nlohmann::json::parse(Read(demo / "Resources" / "GameSetting.json"));
  setting["OuterNetWebURL"] = metadataUrl;
  setting["InternalNetWebURL"] = metadataUrl;
  Write(project / "Resources" / "GameSetting.json", setting.dump(2));
  return project;
}

struct Run {
  double entryMs = -1;
  double peakMiB = 0;
  int exitCode = -1;
};

/// One `hotlaunch run`: its standard error is read line by line as the host writes it.
Run RunOnce(const fs::path& hostBinary, const fs::path& project, const fs::path& sandbox) {
  std::vector<std::string> args{hostBinary.string(), "run",         "--project", project.string(), "--sandbox",
                                sandbox.string(),    "--play-mode", "offline",   "--headless",     "--fast",
                                "--max-seconds",     "30"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) Die("pipe failed");

  Run run;
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(got));
    if (run.entryMs < 0 && pending.find(ENTRY_LINE) != std::string::npos) {
      run.entryMs = std::chrono::duration<double, std::milli>(now - started).count();
    }
    // Keep only the unfinished last line.
    if (auto newline = pending.rfind('\n'); newline != std::string::npos) pending.erase(0, newline + 1);
  }
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) Die("wait4 failed");
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kibibytes
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_launch [--runs N]\n");
      return 2;
    }
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path hostBinary = self.parent_path() / "hotlaunch";
  if (ec || !fs::exists(hostBinary)) Die("no hotlaunch beside this bench (build the release build)");

  char pattern[] = "/tmp/hotlaunch-bench-launch-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) Die("cannot make a scratch folder");
  const fs::path work = pattern;

  httplib::Server server;
  server.set_tcp_nodelay(true);  // headers and body go out in two writes: no Nagle wait between them
  const std::string metadata = Read(fs::path(HOTLAUNCH_DEMO_DIR) / "server" / "metadata.json");
  server.Get("/app/metadata", [&metadata](const httplib::Request&, httplib::Response& response) {
    response.set_content(metadata, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) Die("cannot listen on 127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });

  base::Result<hotload::BuiltBundle> lua = hotload::BuildBundle(fs::path(HOTLAUNCH_DEMO_DIR) / "logic-lua", false);
  if (!lua) Die("bundle the demo's Lua logic: " + lua.ErrorText());
  const std::vector<Logic> logics = {
      {"native", Read(fs::path(HOTLAUNCH_DEMO_LOGIC_DIR) / std::string(hotload::HOTFIX_DLL)), false},
      {"lua", std::move(lua->bytes), true}};
  const std::string metadataUrl = "http://127.0.0.1:" + std::to_string(port) + "/app/metadata";
  std::vector<fs::path> projects;
  for (const Logic& logic : logics) projects.push_back(MakeProject(work, metadataUrl, logic));
  // One run of each to warm the page cache and the sandbox; it is not counted.
  std::vector<std::vector<double>> times(logics.size()), peaks(logics.size());
  for (int i = 0; i <= runs; ++i) {
    for (std::size_t l = 0; l < logics.size(); ++l) {
      const Run run = RunOnce(hostBinary, projects[l], work / logics[l].name / "sandbox");
      if (run.exitCode != 0 || run.entryMs < 0) {
        server.stop();
        serving.join();
        fs::remove_all(work, ec);
        Die(std::string(logics[l].name) + " run " + std::to_string(i) + " ended with " + std::to_string(run.exitCode) +
            (run.entryMs < 0 ? " before the entry point" : ""));
      }
      if (i == 0) continue;
      times[l].push_back(run.entryMs);
      peaks[l].push_back(run.peakMiB);
    }
  }
  server.stop();
  serving.join();
  fs::remove_all(work, ec);

  std::printf("launch, offline, nothing to download, simulated time; %d runs of hotlaunch run per game logic\n", runs);
  for (std::size_t l = 0; l < logics.size(); ++l) {
    const double medianMs = Median(times[l]), medianMiB = Median(peaks[l]);
    const double worstMs = *std::max_element(times[l].begin(), times[l].end());
    const double worstMiB = *std::max_element(peaks[l].begin(), peaks[l].end());
    std::printf("  %-6s process start -> entry point  median %7.1f ms  min %7.1f  max %7.1f   target < %.0f ms   %s\n",
                logics[l].name, medianMs, *std::min_element(times[l].begin(), times[l].end()), worstMs, TARGET_MS,
                medianMs < TARGET_MS ? "met" : "MISSED");
    std::printf("  %-6s peak resident memory          median %7.1f MiB min %7.1f  max %7.1f   target < %.0f MiB  %s\n",
                logics[l].name, medianMiB, *std::min_element(peaks[l].begin(), peaks[l].end()), worstMiB, TARGET_MIB,
                worstMiB < TARGET_MIB ? "met" : "MISSED");
  }
  return 0;
}
