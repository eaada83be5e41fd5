#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::testing_support {

/// Captures the engine's log lines while it lives.
class LogCapture {
 public:
  struct Line {
    engine::LogLevel level;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Line>& Lines() const { return lines_; }
  /// The texts of the lines at one level, in order.
  std::vector<std::string> Texts(engine::LogLevel level) const;
  /// Lines whose text contains the fragment.
  std::size_t Count(std::string_view fragment) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<Line> lines_;
  engine::Log::SinkId id_;
};

}  // namespace hotlaunch::testing_support
