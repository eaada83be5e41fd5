/*
 * Registers a log sink that copies each line into a list, which the queries scan in order.
 */
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace hotlaunch::testing_support {

LogCapture::LogCapture()
    : id_(engine::Log::AddSink([this](engine::LogLevel level, std::string_view text) {
        lines_.push_back({level, std::string(text)});
      })) {}

// The sink holds this object's address, so it must not outlive it.
LogCapture::~LogCapture() { engine::Log::RemoveSink(id_); }

std::vector<std::string> LogCapture::Texts(engine::LogLevel level) const {
  std::vector<std::string> texts;
  for (const Line& line : lines_) {
    if (line.level == level) texts.push_back(line.text);
  }
  return texts;
}

std::size_t LogCapture::Count(std::string_view fragment) const {
  std::size_t count = 0;
  // A line counts once, however often the fragment occurs in it.
  for (const Line& line : lines_) count += line.text.find(fragment) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace hotlaunch::testing_support
