/*
 * Works out which content files of the last good version a cache clean-up should spare. It takes
 * the version from the launch journal, finds that version's stored manifest and copies the file
 * names out of it. A damaged journal comes back as an error, an unreadable manifest only as a
 * warning with no names.
 */
#include <hotlaunch/platform/package/operations/CacheRetention.h>

#include <hotlaunch/platform/base/Files.h>

#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

namespace hotlaunch::package {

RetainedFiles LastGoodFilesBlocking(const std::filesystem::path& cacheRoot, const std::string& packageName,
                                    const std::string& activeVersion, const std::string& builtinVersion) {
  RetainedFiles retained;
  LaunchJournal::ReadResult journal = LaunchJournal::ReadBlocking(cacheRoot);
  if (!journal) {
    retained.error = "the launch journal is damaged, so nothing is removed: " + journal.ErrorText();
    return retained;
  }
  const std::string& good = journal->LastGood();
  // With active 1.2 and built-in 1.0, a last good 1.1 goes on to its manifest, while 1.2 or 1.0
  // returns an empty result.
  if (good.empty() || good == activeVersion || good == builtinVersion) return retained;
  // Only the names are needed, to keep files rather than to trust them: the manifest is checked
  // again in full before that version is ever activated.
  const std::filesystem::path path =
      CacheStore(cacheRoot).ManifestFolder() / PackageLayout::ManifestFileName(packageName, good);
  auto bytes = base::files::ReadAll(path, PackageLayout::MAX_MANIFEST_BYTES);
  // A failed read becomes a failed parse result, so the one check below covers both.
  auto parsed = bytes ? PackageManifest::Parse(*bytes) : PackageManifest::ParseResult(bytes.Failure());
  if (!parsed) {
    retained.warning = "the files of the last good version " + good + " are not kept: cannot read " + path.string();
    return retained;
  }
  retained.version = good;
  retained.files.reserve((*parsed)->files.size());
  for (const ManifestFile& file : (*parsed)->files) retained.files.push_back(file.fileName);
  return retained;
}

}  // namespace hotlaunch::package
