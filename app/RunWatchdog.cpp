#include "app/RunWatchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hotlaunch::host {

namespace {

using Clock = std::chrono::steady_clock;

// Made while the process starts, before main: the time limit counts from here.
const Clock::time_point g_processStart = Clock::now();

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopCount{0};
std::atomic<bool> g_deadlinePassed{false};
std::atomic<bool> g_closingClaimed{false};
std::atomic<const char*> g_waitingWhat{nullptr};
std::atomic<bool> g_leaveAtOnce{false};
std::atomic<bool> g_mainEnding{false};
std::atomic<const char*> g_crashContext{"the host"};
int g_wakeRead = -1;
int g_wakeWrite = -1;

/// Read-only once the watch has started.
RunWatchdog::Settings g_settings;
std::once_flag g_started;

/// Every crash context ever set stays alive: a crash handler may be reading an older one.
std::mutex g_contextsMutex;
std::vector<std::unique_ptr<std::string>> g_contexts;

/// The text of a closing line, put together without allocating: the watchdog and the crash
/// handler may run while another thread holds the allocator's lock.
class LineBuffer {
 public:
  LineBuffer& Add(const char* text) {
    if (text == nullptr) return *this;
    const std::size_t length = std::min(std::strlen(text), bytes_.size() - used_);
    std::memcpy(bytes_.data() + used_, text, length);
    used_ += length;
    return *this;
  }
  LineBuffer& Add(const std::string& text) { return Add(text.c_str()); }
  /// Writes the line to standard error, retrying short writes.
  void Write() const {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t written = ::write(STDERR_FILENO, bytes_.data() + done, used_ - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
      } else if (written < 0 && errno != EINTR) {
        return;
      }
    }
  }

 private:
  std::array<char, 2048> bytes_{};
  std::size_t used_ = 0;
};

const char* SignalNameOf(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    default:
      return nullptr;
  }
}

void Wake() {
  const char byte = 'w';
  [[maybe_unused]] const ssize_t written = ::write(g_wakeWrite, &byte, 1);
}

void OnStopSignal(int signal) {
  const int saved = errno;
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
  g_stopCount.fetch_add(1);
  Wake();
  errno = saved;
}

void OnCrashSignal(int signal) {
  // The handler was reset to the default on entry (SA_RESETHAND): the raise below, delivered when
  // this returns, ends the process with the signal, as the crash would have without it.
  if (!g_closingClaimed.exchange(true)) {
    LineBuffer line;
    if (g_settings.leaveAlternateScreen) line.Add("\x1b[?1049l\x1b[?25h");
    line.Add("hotlaunch: ").Add(g_crashContext.load()).Add(" crashed: ").Add(SignalNameOf(signal));
    line.Add("; the process ends with the signal").Add(g_settings.closingSuffix).Add("\n");
    line.Write();
  }
  ::raise(signal);
}

/// Ends the process for the main thread, which did not come back: the closing line, then _exit.
/// Returns only when the main thread took the closing line first: it ends the process itself.
void EndForMainThread(const char* line, int code, bool stuck) {
  if (g_closingClaimed.exchange(true)) return;
  LineBuffer text;
  if (g_settings.leaveAlternateScreen) text.Add("\x1b[?1049l\x1b[?25h");
  text.Add("hotlaunch: ").Add(line);
  if (const char* what = g_waitingWhat.load()) {
    text.Add(stuck ? " while " : ", ").Add(what);
  }
  if (stuck) text.Add("; the host did not end the run by itself, so the watchdog did");
  text.Add(g_settings.closingSuffix).Add("\n");
  text.Write();
  ::_exit(code);
}

/// What the watch knows between its wake-ups.
struct WatchState {
  std::optional<Clock::time_point> deadline;
  Clock::duration grace{};
  /// When the run was asked to end (a stop signal, the time limit), once it was.
  std::optional<Clock::time_point> askedAt;
  /// Whether the main thread's ending got its own grace.
  bool extended = false;
  std::array<char, 96> stopLine{};
  /// The closing line and exit code for the request to end.
  const char* line = nullptr;
  int code = 0;
};

WatchState StartingState() {
  WatchState watch;
  if (g_settings.maxSeconds) {
    watch.deadline = g_processStart +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*g_settings.maxSeconds));
  }
  watch.grace = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(RunWatchdog::GRACE_SECONDS));
  return watch;
}

/// Takes the first stop signal, or else the passed deadline, as the request to end the run.
void NoteRequestToEnd(WatchState& watch, Clock::time_point now) {
  if (watch.askedAt) return;
  if (const int signal = g_stopSignal.load(); signal != 0) {
    const char* name = SignalNameOf(signal);
    std::snprintf(watch.stopLine.data(), watch.stopLine.size(), "stopped by %s", name != nullptr ? name : "a signal");
    watch.line = watch.stopLine.data();
    watch.code = 128 + signal;
    watch.askedAt = now;
  } else if (watch.deadline && now >= *watch.deadline) {
    g_deadlinePassed.store(true);
    watch.line = g_settings.timeLimitLine.c_str();
    watch.code = g_settings.timeLimitCode;
    watch.askedAt = now;
  }
}

/// The main thread came back and is ending the run (its last journal write, the world's end): it
/// gets a grace of its own for that, once.
void ExtendForTheEnding(WatchState& watch, Clock::time_point now) {
  if (watch.askedAt && !watch.extended && g_mainEnding.load()) {
    watch.askedAt = now;
    watch.extended = true;
  }
}

/// Ends the process for the main thread when it did not end the run in time; a second stop
/// signal, or a wait that may be left as it is, ends it at once. Returns whether the watch is over.
bool EndWhenOverdue(const WatchState& watch, Clock::time_point now) {
  if (!watch.askedAt) return false;
  if (g_leaveAtOnce.load()) {
    EndForMainThread(watch.line, watch.code, false);
    return true;
  }
  if (g_stopCount.load() > 1 || now >= *watch.askedAt + watch.grace) {
    EndForMainThread(watch.line, watch.code, true);
    return true;
  }
  return false;
}

/// Sleeps until the next moment that matters (the end of the grace, else the deadline), or until
/// a signal or the main thread wakes the watch.
void SleepUntilNextLook(const WatchState& watch, Clock::time_point now) {
  int timeout = -1;
  const auto until = watch.askedAt ? std::optional(*watch.askedAt + watch.grace) : watch.deadline;
  if (until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count();
    timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
  }
  pollfd wake{g_wakeRead, POLLIN, 0};
  if (::poll(&wake, 1, timeout) > 0) {
    std::array<char, 64> drained{};
    [[maybe_unused]] const ssize_t read = ::read(g_wakeRead, drained.data(), drained.size());
  }
}

void Watch() {
  WatchState watch = StartingState();
  for (;;) {
    if (g_closingClaimed.load()) return;
    const auto now = Clock::now();
    NoteRequestToEnd(watch, now);
    ExtendForTheEnding(watch, now);
    if (EndWhenOverdue(watch, now)) return;
    SleepUntilNextLook(watch, now);
  }
}

}  // namespace

void RunWatchdog::Start(const Settings& settings) {
  std::call_once(g_started, [&settings] {
    g_settings = settings;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wakeRead = fds[0];
    g_wakeWrite = fds[1];

    // The game logic runs on the main thread: a stack overflow there still gets its line.
    static std::array<char, 64 * 1024> alternateStack;
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (int signal : STOP_SIGNALS) ::sigaction(signal, &stop, nullptr);
    struct sigaction crash {};
    crash.sa_handler = OnCrashSignal;
    crash.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&crash.sa_mask);
    for (int signal : CRASH_SIGNALS) ::sigaction(signal, &crash, nullptr);

    // The watch must not take the signals itself: the main thread's blocking calls are the ones
    // that a signal interrupts.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    // Detached: whichever way the process ends, nothing waits for the watch, and it ends itself
    // once the closing line is taken.
    std::thread(Watch).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
}

int RunWatchdog::StopSignal() { return g_stopSignal.load(); }

bool RunWatchdog::DeadlinePassed() {
  if (g_deadlinePassed.load()) return true;
  if (!g_settings.maxSeconds) return false;
  return std::chrono::duration<double>(Clock::now() - g_processStart).count() >= *g_settings.maxSeconds;
}

std::chrono::steady_clock::time_point RunWatchdog::ProcessStart() { return g_processStart; }

void RunWatchdog::MarkWaiting(const char* what, Leave leave) {
  g_waitingWhat.store(what);
  g_leaveAtOnce.store(leave == Leave::AtOnce);
  if (leave == Leave::AtOnce && g_wakeWrite >= 0) Wake();
}

void RunWatchdog::MarkEnding() {
  g_mainEnding.store(true);
  if (g_wakeWrite >= 0) Wake();
}

void RunWatchdog::MarkBusy() {
  g_leaveAtOnce.store(false);
  g_waitingWhat.store(nullptr);
}

void RunWatchdog::SetCrashContext(const std::string& what) {
  std::lock_guard lock(g_contextsMutex);
  g_contexts.push_back(std::make_unique<std::string>(what));
  g_crashContext.store(g_contexts.back()->c_str());
}

bool RunWatchdog::ClaimClosing() {
  if (g_closingClaimed.exchange(true)) return false;
  if (g_wakeWrite >= 0) Wake();
  return true;
}

std::string SignalName(int signal) {
  if (const char* name = SignalNameOf(signal)) {
    const std::string_view text(name);
    return std::string(text.substr(0, text.find(' ')));
  }
  return "signal " + std::to_string(signal);
}

}  // namespace hotlaunch::host
