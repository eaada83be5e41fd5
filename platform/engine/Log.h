#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

/// The engine's log. Lines go unchanged to every sink; with no sink they go to standard error.
class Log {
 public:
  using Sink = std::function<void(LogLevel, std::string_view)>;
  using SinkId = std::uint64_t;

  static void Info(std::string_view text);
  static void Warning(std::string_view text);
  static void Error(std::string_view text);
  static void Write(LogLevel level, std::string_view text);

  /// Adds a sink that receives every later line; an empty sink is ignored (id 0).
  static SinkId AddSink(Sink sink);
  static void RemoveSink(SinkId id);
};

std::string_view LevelName(LogLevel level);

/// Captures log lines while it lives; for tests and tools.
class LogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Line>& Lines() const { return lines_; }
  /// The texts of the lines at one level, in order.
  std::vector<std::string> Texts(LogLevel level) const;
  /// Lines whose text contains the fragment.
  std::size_t Count(std::string_view fragment) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<Line> lines_;
  Log::SinkId id_;
};

}  // namespace engine
