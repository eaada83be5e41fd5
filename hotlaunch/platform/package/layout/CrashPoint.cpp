/*
 * Lets tests kill the process or make a step fail at a named point. With HOTLAUNCH_CRASH_POINTS
 * defined, the first Hit parses the environment variable into one process-wide table, and later
 * calls use that table until Reset parses again. A mutex covers both the parsing and the fired
 * flags, so concurrent callers share one fail-once. Without the macro the three functions are
 * stubs that do nothing.
 */
#include <hotlaunch/platform/package/layout/CrashPoint.h>

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace hotlaunch::package::crash {

#if defined(HOTLAUNCH_CRASH_POINTS)

namespace {

enum class Mode { Kill, FailOnce, FailAlways };

struct Point {
  std::string name;
  Mode mode = Mode::Kill;
  bool fired = false;
};

struct Table {
  std::mutex mutex;
  bool loaded = false;
  std::vector<Point> points;
};

Table& TheTable() {
  static Table table;
  return table;
}

// The caller must hold table.mutex. An unset variable still marks the table loaded, so later hits
// don't read the environment again.
void Load(Table& table) {
  table.points.clear();
  table.loaded = true;
  const char* text = std::getenv("HOTLAUNCH_CRASH_AT");
  if (text == nullptr) return;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // "a:fail-once,b" yields a as FailOnce, then b as Kill. Without a comma, find returns npos,
    // and substr takes all that is left.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    Point point;
    const auto colon = item.find(':');
    point.name = std::string(item.substr(0, colon));
    const std::string_view mode = colon == std::string_view::npos ? "kill" : item.substr(colon + 1);
    if (mode == "fail-once") {
      point.mode = Mode::FailOnce;
    } else if (mode == "fail-always") {
      point.mode = Mode::FailAlways;
    } else {
      // An unrecognised mode, such as a misspelt one, also ends up here and kills.
      point.mode = Mode::Kill;
    }
    table.points.push_back(std::move(point));
  }
}

}  // namespace

bool Enabled() { return true; }

bool Hit(std::string_view name) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (!table.loaded) Load(table);
  for (Point& point : table.points) {
    if (point.name != name) continue;
    switch (point.mode) {
      case Mode::Kill:
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);  // not reached
      case Mode::FailOnce:
        // Returning here means the first entry for a name decides: a later entry with the same
        // name is not reached, even after this one has fired.
        if (point.fired) return false;
        point.fired = true;
        // Callers that build their message from errno then report an I/O error.
        errno = EIO;
        return true;
      case Mode::FailAlways:
        errno = EIO;
        return true;
    }
  }
  return false;
}

void Reset() {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.mutex);
  Load(table);
}

#else

bool Enabled() { return false; }
bool Hit(std::string_view) { return false; }
void Reset() {}

#endif

}  // namespace hotlaunch::package::crash
