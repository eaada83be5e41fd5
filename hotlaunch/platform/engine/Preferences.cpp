#include <hotlaunch/platform/engine/Preferences.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Services.h>

namespace hotlaunch::engine {

namespace {

struct PrefsState {
  bool loaded = false;
  nlohmann::json values = nlohmann::json::object();
};

PrefsState g_prefs;

/// The most the preferences file may hold; a larger one is damaged.
constexpr std::size_t MAX_PREFS_BYTES = 1 << 20;

/// The file, beneath the sandbox: opened without following a link, and only as a regular file.
std::filesystem::path PrefsPath() {
  const std::filesystem::path sandbox = Application::PersistentDataPath();
  if (!sandbox.empty()) base::files::RegisterSandbox(sandbox);
  return sandbox / "prefs.json";
}

nlohmann::json& Values() {
  if (!g_prefs.loaded) {
    g_prefs.loaded = true;
    g_prefs.values = nlohmann::json::object();
    if (auto text = base::files::ReadAll(PrefsPath(), MAX_PREFS_BYTES)) {
      auto parsed = nlohmann::json::parse(*text, nullptr, false);
      if (parsed.is_object()) {
        g_prefs.values = std::move(parsed);
      } else {
        Log::Warning("preferences file is damaged and was ignored: " + PrefsPath().string());
      }
    }
  }
  return g_prefs.values;
}

}  // namespace

namespace detail {
void ResetPreferences() { g_prefs = {}; }
}  // namespace detail

int Preferences::GetInt(const std::string& key, int defaultValue) {
  auto& values = Values();
  auto it = values.find(key);
  return it != values.end() && it->is_number_integer() ? it->get<int>() : defaultValue;
}

void Preferences::SetInt(const std::string& key, int value) {
  Values()[key] = value;
  Save();
}

std::string Preferences::GetString(const std::string& key, const std::string& defaultValue) {
  auto& values = Values();
  auto it = values.find(key);
  return it != values.end() && it->is_string() ? it->get<std::string>() : defaultValue;
}

void Preferences::SetString(const std::string& key, const std::string& value) {
  Values()[key] = value;
  Save();
}

bool Preferences::HasKey(const std::string& key) { return Values().contains(key); }

void Preferences::DeleteKey(const std::string& key) {
  Values().erase(key);
  Save();
}

void Preferences::Save() {
  if (auto written = base::files::WriteAtomically(PrefsPath(), Values().dump(2)); !written) {
    Log::Error("cannot save preferences: " + written.ErrorText());
  }
}

}  // namespace hotlaunch::engine
