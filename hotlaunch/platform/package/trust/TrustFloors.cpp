/*
 * Keeps the per-scope floors as a map in memory and as lines of text in a cache folder. Load
 * begins with no floors, takes in the older one-number file as the floor of the empty scope, then
 * the lines of the current file, both through Raise, so the higher values win. Of answers from the
 * map with zeros for an unknown scope. Raise changes memory alone, so a new floor lasts only once
 * Store has written it.
 */
#include <hotlaunch/platform/package/trust/TrustFloors.h>

#include <charconv>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "hotlaunch-trust-floors 1";

template <class T>
bool ParseNumber(std::string_view text, T& value) {
  // from_chars reads a minus sign for a signed type, so this test is what keeps a negative issue
  // time out.
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters: "12x" parses as 12 but stops before the x.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

/// Adds the floors of the file's text; false when it is not such a file.
bool ParseFloors(std::string_view text, TrustFloors& floors) {
  bool first = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Store ends each line with a line break, so a last line without one means a file cut short.
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != HEADER) return false;
      first = false;
      continue;
    }
    const auto a = line.find(' ');
    // With no first space, b becomes npos too, so the one check below covers both.
    const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) return false;
    const auto c = line.find(' ', b + 1);
    TrustFloors::Floor floor;
    const std::string_view scope = line.substr(b + 1, c == std::string_view::npos ? c : c - b - 1);
    const std::string_view version = c == std::string_view::npos ? std::string_view() : line.substr(c + 1);
    if (!ParseNumber(line.substr(0, a), floor.sequence) || !ParseNumber(line.substr(a + 1, b - a - 1), floor.issued) ||
        (scope != "-" && !CheckScope(scope)) || (c != std::string_view::npos && !CheckPackageVersion(version))) {
      return false;
    }
    // Lines for the same scope merge to the higher values instead of the last one winning.
    floors.Raise(scope == "-" ? std::string() : std::string(scope), floor.sequence, floor.issued, std::string(version));
  }
  // An empty text never showed the header, so it is refused as well.
  return !first;
}

}  // namespace

base::Result<TrustFloors> TrustFloors::Load(const fs::path& cacheRoot) {
  TrustFloors floors;
  std::error_code ec;
  auto damaged = [](const fs::path& path, const base::Status& cause = {}) {
    base::Error error{"the cache's record of accepted manifests " + path.string() + " is damaged",
                      base::ErrorKind::Invalid};
    if (!cause) error = cause.Failure().Context(error.text);
    return error;
  };
  const fs::path legacy = cacheRoot / LEGACY_FILE_NAME;
  if (fs::exists(legacy, ec)) {
    auto text = base::files::ReadAll(legacy, MAX_FILE_BYTES);
    if (!text) return damaged(legacy, base::Status(text.Failure()));
    std::uint64_t sequence = 0;
    if (!ParseNumber(base::Trim(*text), sequence)) return damaged(legacy);
    // No version is known here; a line of the current file at the same sequence can still supply
    // it.
    floors.Raise("", sequence, 0);
  }
  const fs::path path = cacheRoot / FILE_NAME;
  if (fs::exists(path, ec)) {
    auto text = base::files::ReadAll(path, MAX_FILE_BYTES);
    if (!text) return damaged(path, base::Status(text.Failure()));
    if (!ParseFloors(*text, floors)) return damaged(path);
  }
  return floors;
}

TrustFloors::Floor TrustFloors::Of(std::string_view scope) const {
  auto it = floors_.find(scope);
  return it == floors_.end() ? Floor{} : it->second;
}

void TrustFloors::Raise(const std::string& scope, std::uint64_t sequence, std::int64_t issued,
                        const std::string& version) {
  Floor& floor = floors_[scope];
  // This must come before the sequence is raised, as it compares with the old one. With a floor of
  // 5 set by 1.0, raising to 5 with 1.1 keeps 1.0, and raising to 6 with 1.1 names 1.1.
  if (sequence > floor.sequence || (sequence == floor.sequence && floor.version.empty())) floor.version = version;
  floor.sequence = std::max(floor.sequence, sequence);
  floor.issued = std::max(floor.issued, issued);
}

base::Status TrustFloors::Store(const fs::path& cacheRoot) const {
  std::string text(HEADER);
  text += '\n';
  for (const auto& [scope, floor] : floors_) {
    text += std::to_string(floor.sequence) + " " + std::to_string(floor.issued) + " " + (scope.empty() ? "-" : scope);
    if (!floor.version.empty()) text += " " + floor.version;
    text += "\n";
  }
  return HOTLAUNCH_TRY(CacheStore::OpenRootBlocking(cacheRoot)).WriteAtomically(FILE_NAME, text);
}

}  // namespace hotlaunch::package
