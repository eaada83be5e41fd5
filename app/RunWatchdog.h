#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace hotlaunch::host {

/// Holds a run of the host to its time limit and its stop signals whatever its main thread is
/// blocked in, and gives a crash a closing line.
///
/// The limit counts from the start of the process. When it passes, or SIGINT, SIGTERM or SIGHUP
/// arrives, the main thread is asked to end the run (StopRequested); if it has not written its
/// closing line within GRACE_SECONDS (it is stuck in a call that does not return), or at once
/// while it waits somewhere it may be left (MarkWaiting), a thread of the watchdog writes the
/// closing line and ends the process with the ending's code. A second stop signal ends it at
/// once. A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes a closing line that names the
/// signal and then dies of it, so its exit status is the signal's (128 + its number in a shell).
/// All of these write with write(2) only, from text prepared beforehand.
///
/// One per process; the host starts it before anything can block.
class RunWatchdog {
 public:
  /// How long the main thread has to end the run by itself once it was asked to.
  static constexpr double GRACE_SECONDS = 3;

  /// What the watchdog says when it ends the run itself: the limit's line and code, the log's
  /// place (appended to each closing line), and whether the terminal's alternate screen is to be
  /// left first.
  struct Settings {
    std::optional<double> maxSeconds;
    std::string timeLimitLine;
    int timeLimitCode = 3;
    std::string closingSuffix;
    bool leaveAlternateScreen = false;
  };

  /// Installs the signal handlers and starts the watch. Later calls do nothing.
  static void Start(const Settings& settings);

  /// The stop signal that arrived first (SIGINT, SIGTERM, SIGHUP), or 0.
  static int StopSignal();
  /// Whether the time limit has passed.
  static bool DeadlinePassed();
  /// The time the process started, from which the limit counts.
  static std::chrono::steady_clock::time_point ProcessStart();

  /// Says what the main thread is doing, for the watchdog's closing line; what may be left at
  /// once (a wait for another process's lock, nothing to save) says so, and the watchdog ends
  /// the run without the grace while it lasts. Null (or Busy) returns to the ordinary case.
  enum class Leave { AfterGrace, AtOnce };
  static void MarkWaiting(const char* what, Leave leave);
  static void MarkBusy();
  /// The main thread saw the limit or the signal and is ending the run: from here it has one more
  /// grace for that (its last journal write, the world's end).
  static void MarkEnding();

  /// What a crash's closing line says came before the signal's name: the host, or the game
  /// logic of a version once it was entered.
  static void SetCrashContext(const std::string& what);

  /// Takes the closing line for the main thread: true when it is the one to write it, false when
  /// the watchdog already is (the process is about to end). After a true answer the watchdog
  /// writes nothing more and the watch ends.
  static bool ClaimClosing();
};

/// The name of a signal as people write it ("SIGTERM"); "signal N" for others.
std::string SignalName(int signal);

}  // namespace hotlaunch::host
