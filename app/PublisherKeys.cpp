/*
 * Turns the optional "publisherKey" entry of the app's JSON into a list of strings, checking JSON
 * types and the number of entries.
 */
#include "app/PublisherKeys.h"

namespace hotlaunch::host {

base::Result<std::vector<std::string>> PublisherKeysOf(const nlohmann::json& app) {
  std::vector<std::string> keys;
  const auto found = app.find("publisherKey");
  if (found == app.end() || found->is_null()) return keys;
  if (found->is_string()) {
    const std::string key = found->get<std::string>();
    if (!key.empty()) keys.push_back(key);
    return keys;
  }
  if (!found->is_array()) return base::Error{"\"publisherKey\" must be a key (64 hex digits) or a list of keys"};
  // Checked before the loop, so an oversized list is refused before an entry is copied; exactly 16
  // still pass.
  if (found->size() > MAX_PUBLISHER_KEYS) {
    return base::Error{"\"publisherKey\" lists more than " + std::to_string(MAX_PUBLISHER_KEYS) + " keys"};
  }
  for (const auto& key : *found) {
    if (!key.is_string()) return base::Error{"\"publisherKey\" must list keys as strings of 64 hex digits"};
    keys.push_back(key.get<std::string>());
  }
  return keys;
}

}  // namespace hotlaunch::host
