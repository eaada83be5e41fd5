#include <hotlaunch/platform/package/publication/BuiltinCopy.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

namespace hotlaunch::package {

namespace {

namespace fs = std::filesystem;

/// Copies one file into place through a temporary name beside it.
base::Status CopyInto(const fs::path& from, const fs::path& to) {
  const fs::path part = to.string() + ".part";
  std::error_code ec;
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, to, ec);
  if (ec) {
    fs::remove(part, ec);
    return base::Error{"cannot copy " + from.string() + " to " + to.string() + ": " + ec.message()};
  }
  return {};
}

/// Copies a small file of the layout unless the destination holds the same bytes already.
base::Status CopyIfDifferent(const fs::path& from, const fs::path& to) {
  const base::Result<std::string> bytes = base::files::ReadAll(from);
  if (!bytes) return base::Error{"cannot read " + from.string() + ": " + bytes.ErrorText()};
  if (const base::Result<std::string> there = base::files::ReadAll(to); there && *there == *bytes) return {};
  return base::files::WriteAtomically(to, *bytes);
}

/// A name that only a package's layout uses: a content name (64 hex digits first, with any
/// stored-form or partial suffix after them), or the package's version, record or manifests.
bool IsLayoutFileName(std::string_view name, std::string_view packageName) {
  const bool content = name.size() > 64 && name[64] == '.' && std::all_of(name.begin(), name.begin() + 64, [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
  if (content) return true;
  if (!name.starts_with(packageName) || name.size() == packageName.size()) return false;
  const char next = name[packageName.size()];
  return next == '.' || next == '_';
}

}  // namespace

base::Result<BuiltinCopyResult> WriteBuiltinCopy(const fs::path& packOutput, const std::string& packageName,
                                                 const fs::path& destination) {
  const base::Result<std::string> versionText =
      base::files::ReadAll(packOutput / PackageLayout::VersionFileName(packageName));
  if (!versionText)
    return base::Error{"the pack output " + packOutput.string() + " has no version file: " + versionText.ErrorText()};
  BuiltinCopyResult result;
  result.version = std::string(base::Trim(*versionText));
  const std::string manifestName = PackageLayout::ManifestFileName(packageName, result.version);
  const base::Result<std::string> manifestBytes = base::files::ReadAll(packOutput / manifestName);
  if (!manifestBytes)
    return base::Error{"cannot read " + (packOutput / manifestName).string() + ": " + manifestBytes.ErrorText()};
  const PackageManifest::ParseResult parsed = PackageManifest::Parse(*manifestBytes);
  if (!parsed) return parsed.Failure().Context((packOutput / manifestName).string());

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return base::Error{"cannot create " + destination.string() + ": " + ec.message()};
  std::set<std::string> keep;
  for (const ManifestFile& file : (*parsed)->files) {
    const fs::path target = destination / file.fileName;
    if (fs::is_regular_file(target, ec) && static_cast<std::int64_t>(fs::file_size(target, ec)) == file.size && !ec) {
      // Content-addressed: the name and size of a file in place say it is this one.
    } else if (base::Status copied = CopyInto(packOutput / file.fileName, target); !copied) {
      return base::Error{copied.ErrorText()};
    }
    ++result.files;
    result.bytes += file.size;
    keep.insert(file.fileName);
    if (!file.storedName.empty()) ++result.filesLeftOut;
    result.filesLeftOut += file.deltas.size();
  }
  // The manifest comes before its version file, so that the copy never names a manifest it lacks.
  const std::string layout[] = {manifestName, PackageLayout::SignatureFileName(packageName, result.version),
                                PackageLayout::VersionRecordFileName(packageName),
                                PackageLayout::VersionFileName(packageName)};
  for (const std::string& name : layout) {
    keep.insert(name);
    if (!fs::exists(packOutput / name, ec)) continue;  // an unsigned package has no signature or record
    if (base::Status copied = CopyIfDifferent(packOutput / name, destination / name); !copied) {
      return base::Error{copied.ErrorText()};
    }
  }
  // What an earlier copy left (other versions' files, stored forms) goes: only files of the
  // package's layout, so that a folder given by mistake loses nothing else.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (keep.contains(name) || !it->is_regular_file(ec) || !IsLayoutFileName(name, packageName)) continue;
    stale.push_back(it->path());
  }
  for (const fs::path& path : stale) fs::remove(path, ec);
  return result;
}

}  // namespace hotlaunch::package
