/*
 * Packs a folder into a content layout: it lists the files, hashes them into a manifest, copies
 * the contents the output lacks, then writes the signature if a key is given, the manifest and the
 * version file. The listing is a map sorted by location; the hashing loop turns it into manifest
 * entries plus a parallel list of source paths, and the copy loop walks both by index. The version
 * file comes last because it leads a reader to the manifest, which in turn names the content
 * files. The first problem ends the run and comes back as text.
 */
#include "platform/package/PackageBuilder.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <vector>

#include "platform/base/Ed25519.h"
#include "platform/base/Files.h"
#include "platform/base/Sha256.h"
#include "platform/package/PackageLayout.h"
#include "platform/package/PackageManifest.h"

namespace package {

namespace fs = std::filesystem;

namespace {

// Sizes are compared first, so a missing or different-sized file is settled without reading it.
bool SameContent(const fs::path& path, const ManifestFile& file) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || static_cast<std::int64_t>(size) != file.size) return false;
  auto digest = base::HashFile(path);
  return digest && digest->sha256 == file.sha256;
}

std::optional<std::string> CopyAtomically(const fs::path& source, const fs::path& target) {
  // The copy goes to a sibling name and is then renamed, which replaces the target in one step, so
  // no reader sees half a file. A .tmp left by an interrupted run is overwritten.
  const fs::path temporary = target.string() + ".tmp";
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot copy " + source.string() + " to " + temporary.string() + ": " + ec.message();
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return "cannot move " + temporary.string() + " into place: " + ec.message();
  }
  return std::nullopt;
}

/// The sequence a version packed into output gets when none is given (see PackOptions).
std::uint64_t DerivedSequence(const fs::path& output, const std::string& packageName, const std::string& version) {
  const std::string prefix = packageName + "_";
  const std::string own = PackageLayout::ManifestFileName(packageName, version);
  std::uint64_t highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !name.ends_with(".manifest")) continue;
    auto bytes = base::files::ReadAll(it->path());
    if (!bytes) continue;
    auto parsed = PackageManifest::Parse(*bytes);
    // The prefix test can let in other packages: for "ui", a file named ui_extra_1.manifest starts
    // with "ui_" too, so the parsed name decides.
    if (!parsed.manifest || parsed.manifest->packageName != packageName) continue;
    // This version's own number wins over the highest, wherever in the listing it turns up. With
    // versions at 3 and 5, packing the first again gives 3 and a new one gets 6.
    if (name == own && parsed.manifest->sequence > 0) return parsed.manifest->sequence;
    highest = std::max(highest, parsed.manifest->sequence);
  }
  return highest + 1;
}

}  // namespace

// A failure while copying leaves the content files already in place; the next run into the same
// folder recognises them through SameContent and skips them.
PackResult PackFolder(const PackOptions& options) {
  PackResult result;
  if (auto error = CheckPackageName(options.packageName)) {
    result.error = *error;
    return result;
  }
  if (auto error = CheckPackageVersion(options.version)) {
    result.error = *error;
    return result;
  }
  std::error_code ec;
  if (!fs::is_directory(options.input, ec)) {
    result.error = "input folder " + options.input.string() + " does not exist";
    return result;
  }
  const fs::path input = fs::canonical(options.input, ec);
  fs::create_directories(options.output, ec);
  if (ec) {
    result.error = "cannot create the output folder " + options.output.string() + ": " + ec.message();
    return result;
  }
  // Both paths are canonical so that the comparison in the listing works however they were
  // spelled. The folder is created first because canonical fails on a missing path.
  const fs::path output = fs::canonical(options.output, ec);

  // Every file under the input, sorted by location, so the manifest does not depend on the order
  // in which the file system lists folders.
  std::map<std::string, fs::path> sources;
  for (fs::recursive_directory_iterator it(input, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    // An output folder inside the input is left out with everything below it, or earlier results
    // would be packed as assets.
    if (it->is_directory() && it->path() == output) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code entryError;
    if (it->is_symlink(entryError)) {
      result.error = it->path().string() + " is a symbolic link; pack copies regular files only";
      return result;
    }
    if (it->is_directory(entryError)) continue;
    if (!it->is_regular_file(entryError)) {
      result.error = it->path().string() + " is not a regular file";
      return result;
    }
    const std::string location = it->path().lexically_relative(input).generic_string();
    if (auto error = CheckLocation(location)) {
      result.error = "cannot pack " + it->path().string() + ": " + *error;
      return result;
    }
    sources.emplace(location, it->path());
  }
  if (ec) {
    result.error = "cannot list " + input.string() + ": " + ec.message();
    return result;
  }

  if (options.sequence && *options.sequence == 0) {
    result.error = "the sequence number must be at least 1";
    return result;
  }
  PackageManifest manifest;
  manifest.packageName = options.packageName;
  manifest.packageVersion = options.version;
  manifest.sequence = options.sequence ? *options.sequence : DerivedSequence(output, options.packageName, options.version);
  std::map<std::string, std::uint32_t> fileIndex;
  // Runs parallel to manifest.files: fileSources[i] is where files[i] was read. The copy loop
  // after Finalize pairs them by index, so their order must stay the same until then.
  std::vector<fs::path> fileSources;
  for (const auto& [location, path] : sources) {
    auto digest = base::HashFile(path);
    if (!digest) {
      result.error = "cannot read " + path.string();
      return result;
    }
    const std::string fileName = PackageLayout::ContentFileName(digest->sha256, PackageLayout::ExtensionOf(location));
    // The index is the list's size before the push below. Locations with the same content name
    // share one entry: the first adds index 0, the second finds it and adds only an asset.
    auto [it, added] = fileIndex.emplace(fileName, static_cast<std::uint32_t>(manifest.files.size()));
    if (added) {
      ManifestFile file;
      file.fileName = fileName;
      file.size = static_cast<std::int64_t>(digest->size);
      file.sha256 = digest->sha256;
      manifest.files.push_back(std::move(file));
      fileSources.push_back(path);
    }
    manifest.assets.push_back({location, it->second});
  }
  if (auto error = manifest.Finalize()) {
    result.error = *error;
    return result;
  }

  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const fs::path target = output / manifest.files[i].fileName;
    if (SameContent(target, manifest.files[i])) continue;
    if (auto error = CopyAtomically(fileSources[i], target)) {
      result.error = *error;
      return result;
    }
    ++result.filesWritten;
  }

  // The signature covers exactly this string, so the manifest file must receive the same bytes.
  const std::string bytes = manifest.Serialize();
  result.manifestFileName = PackageLayout::ManifestFileName(options.packageName, options.version);
  if (options.secretKeyPem) {
    auto signature = base::Ed25519::Sign(*options.secretKeyPem, bytes);
    if (!signature) {
      result.error = "the key is not an Ed25519 secret key in PEM form";
      return result;
    }
    if (auto written = base::files::WriteAtomically(
            output / PackageLayout::SignatureFileName(options.packageName, options.version),
            DetachedSignatureText(*signature));
        !written) {
      result.error = written.ErrorText();
      return result;
    }
  }
  // Content files first, made durable together; then the manifest; the version file last.
  {
    // The folder is opened just to name its file system: syncfs flushes all of it, so one call
    // covers the content files instead of an fsync for each.
    const int fd = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
  }
  if (auto written = base::files::WriteAtomically(output / result.manifestFileName, bytes); !written) {
    result.error = written.ErrorText();
    return result;
  }
  if (auto written = base::files::WriteAtomically(output / PackageLayout::VersionFileName(options.packageName),
                                                  options.version + "\n");
      !written) {
    result.error = written.ErrorText();
    return result;
  }
  result.assetCount = manifest.assets.size();
  result.fileCount = manifest.files.size();
  result.totalBytes = manifest.TotalSize();
  result.sequence = manifest.sequence;
  return result;
}

}  // namespace package
