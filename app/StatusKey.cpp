/*
 * Finds which localized text a status line begins with and returns that text's key.
 */
#include "app/StatusKey.h"

#include <hotlaunch/src/ui/PatchLocalization.h>

namespace hotlaunch::host {

std::string StatusKeyOf(std::string_view status) {
  if (status.empty()) return "empty";
  auto texts = hotlaunch::PatchLocalization::Content();
  if (!texts) return "text";
  std::string_view key = "text";
  // With the strict comparison below, an empty text never matches, and the first of equally long
  // matches is kept.
  std::size_t longest = 0;
  for (const auto& language : texts->languageTips) {
    for (const auto& pair : language.keys) {
      // The download line adds its sizes after the text.
      if (pair.value.size() > longest && status.starts_with(pair.value)) {
        key = pair.key;
        longest = pair.value.size();
      }
    }
  }
  return std::string(key);
}

}  // namespace hotlaunch::host
