#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hotlaunch::engine {

enum class LogLevel { Info, Warning, Error };

/// The longest text of one log line, in bytes. A longer text is cut at a character's start and
/// ends with a note of its whole size, so that no caller (downloaded game logic among them) can
/// grow a sink's memory or file by a line of any size.
inline constexpr std::size_t LOG_MAX_LINE_BYTES = 16u << 10;

/// The text that is logged for text: itself, or its first LOG_MAX_LINE_BYTES at most and a note.
std::string_view CappedLine(std::string_view text, std::string& storage);

/// The engine's log. Lines go to every sink as they are, but cut to LOG_MAX_LINE_BYTES; with no
/// sink they go to standard error.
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

/// How a sink that writes lines keeps tabs.
enum class TabsInLine { Escape, Keep };

/// Appends text with every control character written as an escape, so that one logged text is
/// one line and cannot forge another or steer a terminal: "\n", "\r" and "\t" for line feed,
/// carriage return and tab (unless tabs are kept), "\x" and two hex digits for the other C0
/// controls and DEL, "\u" and four for the C1 controls and the Unicode line and paragraph
/// separators. Everything else, invalid UTF-8 included, is copied as it is.
void AppendEscapedLine(std::string& out, std::string_view text, TabsInLine tabs = TabsInLine::Escape);
std::string EscapedLine(std::string_view text, TabsInLine tabs = TabsInLine::Escape);

}  // namespace hotlaunch::engine
