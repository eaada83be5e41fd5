/*
 * Gives a project its properties from a JSON file and records its events in a log inside the
 * sandbox. ForProject validates the JSON and builds the shell; GetProperty then answers from the
 * map held in memory. Report opens the log on the first event and keeps it open for later ones,
 * and the destructor closes it.
 */
#include <hotlaunch/native/DesktopShell.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/engine/Log.h>

namespace hotlaunch::native {

DesktopShell::DesktopShell(std::map<std::string, std::string, std::less<>> properties, std::filesystem::path sandbox,
                           TraceListener trace)
    : properties_(std::move(properties)), sandbox_(std::move(sandbox)), trace_(std::move(trace)) {}

DesktopShell::~DesktopShell() {
  if (log_ != nullptr) std::fclose(log_);
}

std::shared_ptr<DesktopShell> DesktopShell::ForProject(const std::filesystem::path& appJson, std::filesystem::path sandbox,
                                                       TraceListener trace) {
  std::map<std::string, std::string, std::less<>> properties;
  // When ReadAll yields nothing the shell starts with no properties; text that is there but
  // malformed throws.
  if (auto text = base::files::ReadAll(appJson)) {
    // The false turns parse exceptions off, so bad syntax comes back as a discarded value and gets
    // the same message as a non-object.
    const auto app = nlohmann::json::parse(*text, nullptr, false);
    if (app.is_discarded() || !app.is_object()) throw std::runtime_error(appJson.string() + " is not a JSON object");
    if (auto it = app.find("properties"); it != app.end()) {
      if (!it->is_object()) throw std::runtime_error(appJson.string() + ": \"properties\" must be an object");
      for (const auto& [key, value] : it->items()) {
        if (!value.is_string()) {
          throw std::runtime_error(appJson.string() + ": property \"" + key + "\" must be a string");
        }
        properties.emplace(key, value.get<std::string>());
      }
    }
  }
  return std::make_shared<DesktopShell>(std::move(properties), std::move(sandbox), std::move(trace));
}

std::optional<std::string> DesktopShell::GetProperty(const std::string& key) {
  auto it = properties_.find(key);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

void DesktopShell::Report(const std::string& eventName, const std::string& eventValue) {
  // One event, one line: control characters are escaped (a tab too in the name, which the first
  // tab ends), so that no value can forge a line of its own.
  std::string line = engine::EscapedLine(eventName);
  line += '\t';
  engine::AppendEscapedLine(line, eventValue, engine::TabsInLine::Keep);
  // If opening fails, log_ stays null, so the next event tries again.
  if (log_ == nullptr) {
    std::error_code ignored;
    std::filesystem::create_directories(sandbox_, ignored);
    if (auto removed = base::files::RemovePlantedLink(EventLogPath())) engine::Log::Warning(*removed);
    // O_NOFOLLOW makes the open fail if a link appears at this path after the check above;
    // O_APPEND keeps the events already in the file.
    const int fd = ::open(EventLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    log_ = fd < 0 ? nullptr : ::fdopen(fd, "ab");
    if (log_ == nullptr) throw std::runtime_error("cannot open " + EventLogPath().string() + ": " + std::strerror(errno));
  }
  line += '\n';
  // Flushing per event hands the line to the system before Report returns, so a later crash of the
  // process does not lose it.
  if (std::fwrite(line.data(), 1, line.size(), log_) != line.size() || std::fflush(log_) != 0) {
    throw std::runtime_error("cannot write " + EventLogPath().string() + ": " + std::strerror(errno));
  }
  // Reached only once the line is written; the listener gets the raw name and value, without
  // escapes.
  if (trace_) trace_("event\t" + eventName + "\t" + eventValue);
}

}  // namespace hotlaunch::native
