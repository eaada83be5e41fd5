#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>

#include "tools/OriginUpload.h"

namespace hotlaunch::tools {

/// `publish --keep N`: removes every version of the package but the keep newest (by sequence) and
/// the one clients take now, manifests and signatures first, then every stored form of their files
/// that no remaining manifest of any package names. The names removed go to removedNames; an
/// unreadable manifest removes nothing.
base::Status KeepNewest(const std::filesystem::path& origin, const std::string& packageName, const std::string& current,
                        int keep, UploadCounts& counts, std::vector<std::string>& removedNames);

}  // namespace hotlaunch::tools
