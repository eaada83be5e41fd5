#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::tools {

/// Where a deployment is read from: a folder (a pack output, a CDN origin) or a content server's
/// address. The tools read it as a client would, one file name at a time, and check it with the
/// publication rules.
class Origin : public package::PublicationFiles {
 public:
  /// The origin for a folder or an http(s) address.
  static std::unique_ptr<Origin> Open(const std::string& folderOrUrl);

  /// The names of the files of a folder origin; a web origin cannot list, and gives none.
  virtual std::vector<std::string> ListNames() { return {}; }
};

/// One file named by a path or an address, read whole up to maxBytes; a failure says it is
/// missing, larger than the limit, or why it cannot be read.
[[nodiscard]] base::Result<std::string> ReadFileOrUrl(const std::string& pathOrUrl, std::size_t maxBytes);

}  // namespace hotlaunch::tools
