#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package {

/// What a built-in copy holds once written.
struct BuiltinCopyResult {
  std::string version;
  std::size_t files = 0;         // content files in the copy
  std::int64_t bytes = 0;        // their bytes
  std::size_t filesLeftOut = 0;  // stored forms and deltas of the pack output, which the app never reads
};

/// Writes the app's built-in copy of a package from a pack output: the version file, the version
/// record, the manifest of that version with its signature, and the plain files it names, under
/// the same names. The stored forms (compressed files, deltas) stay out: a client reads built-in
/// files as they are, and rebuilds a delta from them (as from its cache), so the copy is the
/// obvious base of the next version's deltas. Files already in the destination under their
/// content name and size are kept; files of the package's layout that the copy does not name
/// (another version's, stored forms an earlier copy left) are removed, and nothing else. Other
/// versions of the pack output are not copied. Every file is written under a temporary name and
/// renamed into place.
[[nodiscard]] base::Result<BuiltinCopyResult> WriteBuiltinCopy(const std::filesystem::path& packOutput,
                                                               const std::string& packageName,
                                                               const std::filesystem::path& destination);

}  // namespace hotlaunch::package
