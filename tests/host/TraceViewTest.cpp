// Runs the real host binary headless on a scene that drives the launch screens, and reads the
// trace it prints on standard output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HangGuard.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

extern char** environ;

namespace {

const std::filesystem::path HOST = std::filesystem::path(HOTLAUNCH_BINARY_DIR) / "bin" / "hotlaunch";
const std::filesystem::path PROJECT =
    std::filesystem::path(HOTLAUNCH_SOURCE_DIR) / "tests" / "host" / "fixtures" / "screens";

/// The trace of the fixture scene when its one message box is pressed.
const std::vector<std::string> PRESSED_TRACE = {
    "splash\tshown",
    "status\t初始化中",
    "window\tshown",
    "splash\thidden",
    "status\t准备中",
    "progress\t0.25",
    "status\t下载中  (1.50MB/20.00MB)",
    "progress\t0.625",
    "msgbox\t网络异常，请重试！",
    "click\t网络异常，请重试！",
    "status\t",  // an unknown status key shows an empty line
    "status\t进入游戏",
    "progress\t1",
    "window\tclosed",
};

struct Run {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::string errors;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The host's own time limit where it only guards against a hang.
const std::string GUARD = std::to_string(testing_support::HANG_GUARD.count());

/// Runs the host with standard input from a file holding input, and waits for it to end (killing
/// it after the hang guard, so a hang fails the test instead of blocking it).
Run RunHost(const std::vector<std::string>& arguments, const std::string& input, const test_support::TempDir& dir,
            const std::filesystem::path& project = PROJECT) {
  const auto inPath = dir.Path() / "stdin.txt", outPath = dir.Path() / "stdout.txt",
             errPath = dir.Path() / "stderr.txt";
  std::ofstream(inPath, std::ios::binary) << input;
  std::vector<std::string> all{HOST.string(),    "run",       "--project",
                               project.string(), "--sandbox", (dir.Path() / "sandbox").string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, HOST.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << HOST;
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + testing_support::HANG_GUARD;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the host did not end by itself";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(ReadFile(outPath));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.errors = ReadFile(errPath);
  return run;
}

TEST(TraceViewTest, HeadlessTraceFollowsTheScreensAndStandardInputPressesOk) {
  test_support::TempDir dir;
  auto run = RunHost({"--headless", "--fast", "--max-seconds", GUARD}, "\n", dir);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.lines, PRESSED_TRACE) << run.errors;
}

TEST(TraceViewTest, AutoOkPressesWithoutInput) {
  test_support::TempDir dir;
  auto run = RunHost({"--headless", "--fast", "--auto-ok", "1", "--max-seconds", GUARD}, "", dir);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.lines, PRESSED_TRACE) << run.errors;
}

/// Runs the host with a time limit that is to end it while a box waits: 5 s first, and four times
/// as long each time the machine was too slow to reach the box within the limit.
Run RunUntilTheLimit(std::vector<std::string> arguments, std::size_t linesAtTheBox,
                     const std::filesystem::path& project = PROJECT) {
  arguments.push_back("--max-seconds");
  for (int limit = 5;; limit *= 4) {
    test_support::TempDir dir;
    arguments.push_back(std::to_string(limit));
    Run run = RunHost(arguments, "", dir, project);
    arguments.pop_back();
    if (run.lines.size() >= linesAtTheBox || limit >= 320) return run;
  }
}

TEST(TraceViewTest, WithoutInputOrAutoOkTheBoxWaits) {
  const auto run = RunUntilTheLimit({"--headless", "--fast"}, 9);
  EXPECT_EQ(run.exitCode, 3) << run.errors;  // the time limit ends the run
  const std::vector<std::string> untilTheBox(PRESSED_TRACE.begin(), PRESSED_TRACE.begin() + 9);
  EXPECT_EQ(run.lines, untilTheBox) << run.errors;
  EXPECT_NE(run.errors.find("time limit"), std::string::npos) << run.errors;
}

TEST(TraceViewTest, StandardOutputThatIsNoTerminalGetsTheTraceToo) {
  test_support::TempDir dir;
  auto run = RunHost({"--fast", "--max-seconds", GUARD}, "\n", dir);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.lines, PRESSED_TRACE);
  // Without --headless the log goes to the sandbox: standard error has the closing line alone.
  EXPECT_EQ(run.errors,
            "hotlaunch: the application quit (full log: " + (dir.Path() / "sandbox" / "host.log").string() + ")\n");
}

TEST(TraceViewTest, AutoOkPressesAtMostTheGivenNumberOfTimes) {
  test_support::TempDir dir;
  const auto project = dir.Path() / "project";
  std::filesystem::copy(PROJECT, project, std::filesystem::copy_options::recursive);
  std::ofstream(project / "Scenes" / "Main.json", std::ios::trunc) << R"({"objects": [{"name": "Screens",
    "components": [{"type": "UIScreensDemo", "steps": [
      {"splash": true}, {"messageBox": "one"}, {"messageBox": "two"}, {"quit": true}]}]}]})";
  const auto run = RunUntilTheLimit({"--headless", "--fast", "--auto-ok", "1"}, 7, project);
  EXPECT_EQ(run.exitCode, 3) << run.errors;
  EXPECT_EQ(run.lines, (std::vector<std::string>{"splash\tshown", "status\t初始化中", "window\tshown", "splash\thidden",
                                                 "msgbox\tone", "click\tone", "msgbox\ttwo"}));
}

}  // namespace
