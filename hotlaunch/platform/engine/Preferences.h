#pragma once

#include <string>

namespace hotlaunch::engine {

/// A key-value preference store, persisted in the application's writable folder as one file that
/// is replaced atomically on every change.
class Preferences {
 public:
  static int GetInt(const std::string& key, int defaultValue = 0);
  static void SetInt(const std::string& key, int value);
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static void SetString(const std::string& key, const std::string& value);
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  /// Writes the store now (every change already does).
  static void Save();
};

}  // namespace hotlaunch::engine
