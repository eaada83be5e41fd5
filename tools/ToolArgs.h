#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tools {

/// Command-line words of a publisher verb: "--name value" options and plain positional words.
/// argv[0] is the verb itself.
class ToolArgs {
 public:
  /// Parses; fails (with a message on stderr) for an option that is not in known, or one without
  /// its value.
  bool Parse(int argc, char** argv, const std::vector<std::string>& known) {
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (word.rfind("--", 0) == 0) {
        const std::string name = word.substr(2);
        bool isKnown = false;
        for (const std::string& option : known) isKnown = isKnown || option == name;
        if (!isKnown) {
          std::fprintf(stderr, "hotlaunch %s: unknown option --%s\n", argv[0], name.c_str());
          return false;
        }
        if (i + 1 >= argc) {
          std::fprintf(stderr, "hotlaunch %s: option --%s needs a value\n", argv[0], name.c_str());
          return false;
        }
        options_[name] = argv[++i];
      } else {
        positional_.push_back(word);
      }
    }
    return true;
  }

  std::optional<std::string> Get(const std::string& name) const {
    auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<std::string>& Positional() const { return positional_; }

  /// An option that must be present; prints what is missing otherwise.
  bool Require(const char* verb, const std::vector<std::string>& names) const {
    bool ok = true;
    for (const std::string& name : names) {
      if (!Get(name)) {
        std::fprintf(stderr, "hotlaunch %s: --%s is required\n", verb, name.c_str());
        ok = false;
      }
    }
    return ok;
  }

  /// A whole number option in [min, max], or fallback when absent; nothing when malformed.
  std::optional<long> Number(const std::string& name, long fallback, long min, long max) const {
    auto text = Get(name);
    if (!text) return fallback;
    try {
      std::size_t used = 0;
      const long value = std::stol(*text, &used);
      if (used != text->size() || value < min || value > max) return std::nullopt;
      return value;
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  std::map<std::string, std::string> options_;
  std::vector<std::string> positional_;
};

}  // namespace tools
