#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Resources.h>

namespace hotlaunch {

/// A data asset naming the files that ship inside the app ({"BuildinFiles": ["…", …]}); a new
/// asset holds none. The launcher does not read it; build tools and the game logic do. The name
/// keeps the spelling the build tools write.
class BuildinFileManifest : public engine::DataAsset {
 public:
  std::vector<std::string> BuildinFiles;

  /// Throws nlohmann::json::exception when BuildinFiles is not a list of strings.
  void ReadFields(const nlohmann::json& fields) override;
};

}  // namespace hotlaunch
