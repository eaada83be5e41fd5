#include <hotlaunch/platform/engine/Log.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hotlaunch::engine {

namespace {

struct LogState {
  std::mutex mutex;
  std::vector<std::pair<Log::SinkId, Log::Sink>> sinks;
  Log::SinkId nextId = 1;
};

LogState& Logs() {
  static LogState state;
  return state;
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

void AppendEscapedLine(std::string& out, std::string_view text, TabsInLine tabs) {
  constexpr const char* HEX = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += tabs == TabsInLine::Keep ? "\t" : "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080 to U+009F
      out += "\\u00";
      out += HEX[next >> 4];
      out += HEX[next & 0xf];
      ++i;
    } else if (byte == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {  // U+2028, U+2029
      out += third == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

std::string EscapedLine(std::string_view text, TabsInLine tabs) {
  std::string out;
  AppendEscapedLine(out, text, tabs);
  return out;
}

void Log::Info(std::string_view text) { Write(LogLevel::Info, text); }
void Log::Warning(std::string_view text) { Write(LogLevel::Warning, text); }
void Log::Error(std::string_view text) { Write(LogLevel::Error, text); }

std::string_view CappedLine(std::string_view text, std::string& storage) {
  if (text.size() <= LOG_MAX_LINE_BYTES) return text;
  std::size_t cut = LOG_MAX_LINE_BYTES - 64;
  // Back to the start of a UTF-8 character, so that the cut leaves no half of one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  storage.assign(text.substr(0, cut));
  storage += " [... cut: the line has " + std::to_string(text.size()) + " bytes]";
  return storage;
}

void Log::Write(LogLevel level, std::string_view whole) {
  std::string capped;
  const std::string_view text = CappedLine(whole, capped);
  LogState& state = Logs();
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(state.mutex);
    if (state.sinks.empty()) {
      const std::string line = EscapedLine(text, TabsInLine::Keep);
      std::fprintf(stderr, "%.*s\t%.*s\n", static_cast<int>(LevelName(level).size()), LevelName(level).data(),
                   static_cast<int>(line.size()), line.data());
      return;
    }
    sinks.reserve(state.sinks.size());
    for (auto& [id, sink] : state.sinks) sinks.push_back(sink);
  }
  // Outside the lock: a sink may log or remove itself.
  for (auto& sink : sinks) sink(level, text);
}

Log::SinkId Log::AddSink(Sink sink) {
  if (!sink) return 0;  // nothing to call; RemoveSink(0) is a no-op
  LogState& state = Logs();
  std::lock_guard lock(state.mutex);
  SinkId id = state.nextId++;
  state.sinks.emplace_back(id, std::move(sink));
  return id;
}

void Log::RemoveSink(SinkId id) {
  LogState& state = Logs();
  std::lock_guard lock(state.mutex);
  std::erase_if(state.sinks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace hotlaunch::engine
