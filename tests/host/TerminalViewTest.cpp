// Runs the real host binary on a pseudo-terminal, as a person would, and reads what it draws.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/HangGuard.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

const std::filesystem::path HOST = std::filesystem::path(HOTLAUNCH_BINARY_DIR) / "bin" / "hotlaunch";
const std::filesystem::path PROJECT =
    std::filesystem::path(HOTLAUNCH_SOURCE_DIR) / "tests" / "host" / "fixtures" / "screens";

struct Session {
  int exitCode = -1;
  std::string output;         // everything the host wrote to the terminal
  std::size_t pressedAt = 0;  // where in the output Enter was pressed
};

/// Runs the host in real time on an 80 × 30 terminal and presses Enter once the terminal shows
/// an OK button. Kills the host after the hang guard so that a hang fails instead of blocking.
Session RunOnTerminal(const test_support::TempDir& dir) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 30;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    const std::string sandbox = (dir.Path() / "sandbox").string();
    ::execl(HOST.c_str(), HOST.c_str(), "run", "--project", PROJECT.c_str(), "--sandbox", sandbox.c_str(),
            "--max-seconds", std::to_string(testing_support::HANG_GUARD.count()).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Session session;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return session;
  }
  const auto deadline = std::chrono::steady_clock::now() + testing_support::HANG_GUARD;
  bool pressed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd terminal{master, POLLIN, 0};
    if (::poll(&terminal, 1, 100) <= 0) continue;
    char buffer[8192];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the host closed the terminal
    session.output.append(buffer, static_cast<std::size_t>(got));
    if (!pressed && session.output.find("[ OK ]") != std::string::npos) {
      pressed = true;
      session.pressedAt = session.output.size();
      const char enter = '\r';
      EXPECT_EQ(::write(master, &enter, 1), 1);
    }
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the host did not end by itself";
    }
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  session.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return session;
}

TEST(TerminalViewTest, DrawsTheScreensInChineseAndEnterPressesOk) {
  test_support::TempDir dir;
  const Session session = RunOnTerminal(dir);
  // Enter pressed the box, so the scene ran to its end.
  EXPECT_EQ(session.exitCode, 0);
  ASSERT_GT(session.pressedAt, 0u);
  const std::string& out = session.output;
  // Full screen: the alternate screen is entered and left again, with the cursor restored.
  EXPECT_EQ(out.find("\x1b[?1049h"), 0u);
  EXPECT_NE(out.rfind("\x1b[?25h\x1b[?1049l"), std::string::npos);
  // The splash, the status line, the bar with its percentage and the download sizes.
  EXPECT_NE(out.find("屏幕测试"), std::string::npos);
  EXPECT_NE(out.find("初始化中"), std::string::npos);
  EXPECT_NE(out.find("下载中  (1.50MB/20.00MB)"), std::string::npos);
  EXPECT_NE(out.find("  0%"), std::string::npos);
  EXPECT_NE(out.find("100%"), std::string::npos);
  // The box: its border lines up only if each Chinese character counts two columns.
  EXPECT_NE(out.find("│  网络异常，请重试！  │"), std::string::npos);
  EXPECT_NE(out.find("Enter: OK"), std::string::npos);
  // After the press the scene goes on: the status changes to the next text.
  EXPECT_NE(out.find("进入游戏", session.pressedAt), std::string::npos);
}

}  // namespace
