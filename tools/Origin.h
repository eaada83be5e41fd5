#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hotlaunch::tools {

/// Where a deployment is read from: a folder (a pack output, a CDN origin) or a content server's
/// address. The tools read it as a client would, one file name at a time.
class Origin {
 public:
  virtual ~Origin() = default;

  /// The origin for a folder or an http(s) address.
  static std::unique_ptr<Origin> Open(const std::string& folderOrUrl);

  /// What a file of the origin holds, up to maxBytes; none when it is missing, with the reason.
  struct Read {
    std::optional<std::string> bytes;
    std::string error;
  };
  virtual Read ReadSmall(const std::string& name, std::size_t maxBytes) = 0;

  /// One content file as the manifest lists it.
  struct Expected {
    std::string name;
    std::int64_t size = 0;
    std::string sha256Hex;
  };
  /// Checks every file, many at a time; one text per file that is missing, of another size or of
  /// other bytes.
  virtual std::vector<std::string> CheckFiles(const std::vector<Expected>& files) = 0;

  /// The names of the files of a folder origin; a web origin cannot list, and gives none.
  virtual std::vector<std::string> ListNames() { return {}; }

  /// The origin as the user named it, for messages.
  virtual std::string Where(const std::string& name) const = 0;
};

/// One file named by a path or an address, read whole up to maxBytes.
Origin::Read ReadFileOrUrl(const std::string& pathOrUrl, std::size_t maxBytes);

}  // namespace hotlaunch::tools
