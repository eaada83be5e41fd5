#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace engine
