/*
 * Serves the app's native side from plain files on a desktop host. Properties are read once from
 * the project's JSON into a map, and lookups answer from that map alone. Events go the other way:
 * each is escaped into a line and appended to a log in the sandbox, which is opened at the first
 * event and kept open, then passed to the trace.
 */
#include <hotlaunch/platform/native/DesktopShell.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::native {

DesktopShell::DesktopShell(std::map<std::string, std::string, std::less<>> properties, std::filesystem::path sandbox,
                           TraceListener trace)
    : properties_(std::move(properties)), sandbox_(std::move(sandbox)), trace_(std::move(trace)) {}

DesktopShell::~DesktopShell() {
  // There is a stream only once an event was reported; fclose also closes the descriptor that
  // fdopen took over.
  if (log_ != nullptr) std::fclose(log_);
}

std::shared_ptr<DesktopShell> DesktopShell::ForProject(const std::filesystem::path& appJson,
                                                       std::filesystem::path sandbox, TraceListener trace) {
  std::map<std::string, std::string, std::less<>> properties;
  if (auto text = base::files::ReadAll(appJson)) {
    // The third argument turns parse exceptions off, so malformed text comes back as a discarded
    // value and gets the same error as a document that is, say, an array.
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
  if (log_ == nullptr) {
    // Opened relative to the sandbox without following a link: one planted at the log is removed.
    auto sandbox = base::files::Directory::Open(sandbox_, base::files::Create::Yes);
    // O_APPEND puts each write at the end of the file, so the events of earlier runs stay.
    auto opened = sandbox ? sandbox->OpenFile(EVENT_LOG_NAME, O_WRONLY | O_APPEND | O_CREAT)
                          : base::Result<base::files::UniqueFd>(sandbox.Failure());
    for (const std::string& removed : base::files::TakePlantedLinkReports()) engine::Log::Warning(removed);
    if (!opened) throw std::runtime_error("cannot open the launch-event log: " + opened.ErrorText());
    // The descriptor is given up by opened only after the null check below, so until the stream
    // exists it still has its owner.
    log_ = ::fdopen(opened->Get(), "ab");
    if (log_ == nullptr)
      throw std::runtime_error("cannot open " + EventLogPath().string() + ": " + std::strerror(errno));
    (void)opened->Release();
  }
  line += '\n';
  // Flushing each event moves the line out of the stdio buffer, so it survives a crash of the
  // process. The trace runs only after the write succeeded.
  if (std::fwrite(line.data(), 1, line.size(), log_) != line.size() || std::fflush(log_) != 0) {
    throw std::runtime_error("cannot write " + EventLogPath().string() + ": " + std::strerror(errno));
  }
  if (trace_) trace_("event\t" + eventName + "\t" + eventValue);
}

}  // namespace hotlaunch::native
