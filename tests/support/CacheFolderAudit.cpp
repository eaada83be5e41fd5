/*
 * Audits one package's cache folder from its files alone, without asking a cache object. It
 * rebuilds the record from the base file and the journal, checks content files against their names
 * and that record, checks the record against the disk, and last checks the active version and its
 * manifest. Problems are collected, so one run can report several.
 */
#include "tests/support/CacheFolderAudit.h"
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>

#include <map>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

using namespace hotlaunch;

namespace hotlaunch::testing_support {

namespace fs = std::filesystem;

namespace {

/// The record as its files say, read here rather than by the cache itself: the base file after
/// its header line, then the journal; a line cut off before its newline does not count.
std::map<std::string, std::int64_t> ReadRecordFiles(const fs::path& cacheRoot) {
  std::map<std::string, std::int64_t> files;
  // For "a\t5\nb\t7" the first newline is at 3, so a = 5 is stored and position becomes 4. The
  // next search finds no newline and b is not taken.
  auto add = [&](std::string_view text) {
    std::size_t position = 0;
    for (;;) {
      const auto end = text.find('\n', position);
      if (end == std::string_view::npos) return;
      const std::string_view line = text.substr(position, end - position);
      position = end + 1;
      const auto tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      // A later line for the same name replaces the earlier one, so the last size written wins.
      files[std::string(line.substr(0, tab))] = std::stoll(std::string(line.substr(tab + 1)));
    }
  };
  // The base must be read before the journal, because journal entries override base entries
  // through that replacement.
  if (auto base = base::files::ReadAll(cacheRoot / "cache.record")) {
    const auto header = base->find('\n');
    if (header != std::string::npos) add(std::string_view(*base).substr(header + 1));
  }
  if (auto journal = base::files::ReadAll(cacheRoot / "cache.journal")) add(*journal);
  return files;
}

}  // namespace

std::string ActiveVersion(const fs::path& cacheRoot) {
  // Trimming lets the file end in a newline. A file that cannot be read gives the empty string,
  // which callers take as no active version.
  auto text = base::files::ReadAll(cacheRoot / "active.version");
  return text ? std::string(base::Trim(*text)) : std::string();
}

std::vector<std::string> AuditCacheFolder(const fs::path& cacheRoot, const std::set<std::string>& allowedVersions) {
  std::vector<std::string> problems;
  const auto record = ReadRecordFiles(cacheRoot);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(cacheRoot / "files", ec), end; !ec && it != end; it.increment(ec)) {
    // Each entry has its own error code, since a failure stored in ec would end the whole walk.
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.ends_with(".part")) continue;
    if (name.ends_with(".tmp")) {
      problems.push_back("temporary file left: " + it->path().string());
      continue;
    }
    auto bytes = base::files::ReadAll(it->path());
    if (!bytes || name.size() < 64 || base::ToHex(base::Sha256::Of(*bytes)) != name.substr(0, 64)) {
      problems.push_back("content file does not match its name: " + it->path().string());
      continue;
    }
    // A content file that the record does not list is accepted; only a listed one must agree in
    // size.
    auto listed = record.find(name);
    if (listed != record.end() && listed->second != static_cast<std::int64_t>(bytes->size())) {
      problems.push_back("recorded size differs: " + name);
    }
  }
  // The opposite direction: this finds entries whose file is gone, which a walk over existing
  // files cannot notice.
  for (const auto& [name, size] : record) {
    std::error_code sizeError;
    const auto actual = fs::file_size(package::CacheStore::FilePathIn(cacheRoot, name), sizeError);
    if (sizeError || static_cast<std::int64_t>(actual) != size)
      problems.push_back("recorded file missing or resized: " + name);
  }

  const std::string active = ActiveVersion(cacheRoot);
  if (!active.empty()) {
    // An empty allowedVersions therefore reports whatever version is active.
    if (allowedVersions.count(active) == 0) problems.push_back("active version " + active + " was not expected");
    // The package name is the cache folder's name.
    const std::string packageName = cacheRoot.filename().string();
    auto manifestBytes =
        base::files::ReadAll(cacheRoot / "manifests" / package::PackageLayout::ManifestFileName(packageName, active));
    if (!manifestBytes) {
      problems.push_back("the active manifest " + active + " is not in the cache");
    } else {
      auto parsed = package::PackageManifest::Parse(*manifestBytes);
      if (!parsed) {
        problems.push_back("the active manifest does not parse: " + parsed.ErrorText());
      } else {
        if ((*parsed)->packageVersion != active) problems.push_back("the active manifest is of another version");
        for (const package::ManifestFile& file : (*parsed)->files) {
          // Manifest files that are not in the record are passed over, so a partly filled cache is
          // no problem.
          auto listed = record.find(file.fileName);
          if (listed != record.end() && listed->second != file.size) {
            problems.push_back("cached size of " + file.fileName + " differs from the manifest");
          }
        }
      }
    }
  }
  return problems;
}

}  // namespace hotlaunch::testing_support
