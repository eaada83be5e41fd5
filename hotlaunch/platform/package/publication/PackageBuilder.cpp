#include <hotlaunch/platform/package/publication/PackageBuilder.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Parallel.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr int ZSTD_MAX_PACK_LEVEL = 22;
constexpr std::size_t MAX_DELTAS = 16;

bool SameContent(const fs::path& path, const ManifestFile& file) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || static_cast<std::int64_t>(size) != file.size) return false;
  auto digest = base::HashFile(path);
  return digest && digest->sha256 == file.sha256;
}

base::Status CopyAtomically(const fs::path& source, const fs::path& target) {
  const fs::path temporary = target.string() + ".tmp";
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) return base::Error{"cannot copy " + source.string() + " to " + temporary.string() + ": " + ec.message()};
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return base::Error{"cannot move " + temporary.string() + " into place: " + ec.message()};
  }
  return {};
}

/// The sequences the output folder holds for a package: this version's, and the highest of the
/// other versions (with that version's name).
struct FolderSequences {
  std::uint64_t own = 0;
  std::uint64_t highestOther = 0;
  std::string highestOtherVersion;
};

FolderSequences SequencesIn(const fs::path& output, const std::string& packageName, const std::string& version) {
  FolderSequences found;
  const std::string prefix = packageName + "_";
  const std::string own = PackageLayout::ManifestFileName(packageName, version);
  std::error_code ec;
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !name.ends_with(".manifest")) continue;
    auto bytes = base::files::ReadAll(it->path());
    if (!bytes) continue;
    auto parsed = PackageManifest::Parse(*bytes);
    if (!parsed.manifest || parsed.manifest->packageName != packageName) continue;
    if (name == own) {
      found.own = parsed.manifest->sequence;
    } else if (parsed.manifest->sequence >= found.highestOther) {
      found.highestOther = parsed.manifest->sequence;
      found.highestOtherVersion = parsed.manifest->packageVersion;
    }
  }
  return found;
}

/// Whether two files hold the same bytes, read a slice at a time.
bool SameFileBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size = fs::file_size(a, ec);
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  const int first = base::files::OpenDescriptor(a, O_RDONLY);
  const int second = base::files::OpenDescriptor(b, O_RDONLY);
  bool same = first >= 0 && second >= 0;
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  while (same) {
    const ssize_t got = ::read(first, x.data(), x.size());
    if (got <= 0) {
      same = got == 0 && ::read(second, y.data(), 1) == 0;
      break;
    }
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(got)) {
      const ssize_t more = ::read(second, y.data() + have, static_cast<std::size_t>(got) - have);
      if (more <= 0) break;
      have += static_cast<std::size_t>(more);
    }
    same = have == static_cast<std::size_t>(got) && std::memcmp(x.data(), y.data(), have) == 0;
  }
  if (first >= 0) ::close(first);
  if (second >= 0) ::close(second);
  return same;
}

/// Moves a stored form written under a temporary name onto its name, unless the name holds these
/// bytes already; whether it moved it. With replaceable false, a name that holds other bytes is
/// left alone and refused (it belongs to a version the output holds).
base::Result<bool> PlaceFile(const fs::path& temporary, const fs::path& target, bool replaceable) {
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (SameFileBytes(temporary, target)) {
      fs::remove(temporary, ec);
      return false;
    }
    if (!replaceable) {
      fs::remove(temporary, ec);
      return base::Error{target.string() +
                         " holds other bytes than this pack makes of the same file (another "
                         "level or other bases): the version is in the output already, and its "
                         "files do not change; pack with the options of before, or as a new version"};
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    const std::string error = "cannot move " + temporary.string() + " into place: " + ec.message();
    fs::remove(temporary, ec);
    return base::Error{error};
  }
  return true;
}

/// The file of one location in an earlier version: where its bytes are and what the manifest says.
struct BaseFile {
  fs::path path;
  std::string fileName;
  std::int64_t size = 0;
  base::Sha256Digest sha256{};
};

/// The latest version in each base folder (the one its version file names), by location.
using BaseFiles = std::map<std::string, BaseFile>;

base::Result<std::vector<BaseFiles>> ReadBases(const std::vector<fs::path>& folders, const std::string& packageName) {
  std::vector<BaseFiles> bases;
  for (const fs::path& folder : folders) {
    auto versionText = base::files::ReadAll(folder / PackageLayout::VersionFileName(packageName));
    if (!versionText) {
      return base::Error{"base folder " + folder.string() + " has no " + PackageLayout::VersionFileName(packageName)};
    }
    std::string version = *versionText;
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    if (auto checked = CheckPackageVersion(version); !checked) {
      return base::Error{"base folder " + folder.string() + ": " + checked.ErrorText()};
    }
    const fs::path manifestPath = folder / PackageLayout::ManifestFileName(packageName, version);
    auto bytes = base::files::ReadAll(manifestPath);
    if (!bytes) return base::Error{"cannot read " + manifestPath.string()};
    auto parsed = PackageManifest::Parse(*bytes);
    if (!parsed.manifest) return base::Error{manifestPath.string() + ": " + parsed.error};
    BaseFiles& byLocation = bases.emplace_back();
    for (const ManifestAsset& asset : parsed.manifest->assets) {
      const ManifestFile& file = parsed.manifest->FileOf(asset);
      byLocation.emplace(asset.location, BaseFile{folder / file.fileName, file.fileName, file.size, file.sha256});
    }
  }
  return bases;
}

/// The size of a stored form the output holds already (of an earlier version that shares the
/// file) when it rebuilds the file: such a form is kept as it is, since clients of that version
/// may be fetching it and an origin that serves it never changes it. None otherwise.
std::optional<std::int64_t> ReusableForm(const fs::path& path, const ManifestFile& file, const BaseFile* base) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  StoredFormCheck form;
  form.kind = base != nullptr ? StoredFormCheck::Kind::Delta : StoredFormCheck::Kind::Zstd;
  form.name = path.filename().string();
  form.size = static_cast<std::int64_t>(size);
  form.decodedSize = file.size;
  form.decodedSha256 = file.sha256;
  std::optional<fs::path> basePath;
  if (base != nullptr) basePath = base->path;
  const fs::path scratch = path.string() + ".check.tmp";
  if (!CheckFormFile(path, form, basePath, scratch)) return std::nullopt;
  return form.size;
}

/// Gives a file its compressed stored form and its deltas, and writes them into the output; how
/// many of those files were not already in place. Every form is streamed: no file is held in
/// memory whole.
base::Result<std::size_t> MakeStoredForms(const fs::path& source, const std::vector<const BaseFile*>& bases, int level,
                                          int deltaLevel, const fs::path& output, ManifestFile& file,
                                          bool replaceable) {
  std::size_t written = 0;
  if (auto reused = file.size > 0 ? ReusableForm(output / (file.fileName + ".zst"), file, nullptr) : std::nullopt) {
    file.storedName = file.fileName + ".zst";
    file.storedSize = *reused;
    file.encoding = FileEncoding::Zstd;
  } else if (file.size > 0) {
    const fs::path temporary = output / (file.fileName + ".zst.tmp");
    auto compressed = CompressFileTo(source, temporary, level);
    if (!compressed) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return base::Error{source.string() + ": " + compressed.ErrorText()};
    }
    // Stored compressed only when that saves at least 5 %.
    if (static_cast<double>(*compressed) <= 0.95 * static_cast<double>(file.size)) {
      file.storedName = file.fileName + ".zst";
      file.storedSize = *compressed;
      file.encoding = FileEncoding::Zstd;
      auto placed = PlaceFile(temporary, output / file.storedName, replaceable);
      if (!placed) return base::Error{placed.ErrorText()};
      written += *placed ? 1 : 0;
    } else {
      std::error_code ec;
      fs::remove(temporary, ec);
    }
  }
  for (const BaseFile* base : bases) {
    if (file.deltas.size() >= MAX_DELTAS) break;  // what a manifest may list for one file
    if (std::any_of(file.deltas.begin(), file.deltas.end(),
                    [&](const ManifestDelta& delta) { return delta.baseSha256 == base->sha256; })) {
      continue;
    }
    std::error_code ec;
    const auto baseSize = fs::file_size(base->path, ec);
    if (ec || static_cast<std::int64_t>(baseSize) != base->size) {
      return base::Error{"base file " + base->path.string() +
                         " is missing or has another size than its manifest gives"};
    }
    const std::string name = file.fileName + "." + base::ToHex(base->sha256).substr(0, 16) + ".delta";
    const fs::path temporary = output / (name + ".tmp");
    auto deltaOfSize = [&](std::int64_t size) {
      ManifestDelta delta;
      delta.baseFileName = base->fileName;
      delta.baseSize = base->size;
      delta.baseSha256 = base->sha256;
      delta.name = name;
      delta.size = size;
      return delta;
    };
    if (auto reused = ReusableForm(output / name, file, base)) {
      file.deltas.push_back(deltaOfSize(*reused));
      continue;
    }
    auto compressed = CompressDeltaTo(base->path, source, temporary, deltaLevel);
    if (!compressed) {
      fs::remove(temporary, ec);
      return base::Error{source.string() + ": " + compressed.ErrorText()};
    }
    // Kept only when clearly smaller than what a client would download otherwise.
    if (static_cast<double>(*compressed) > 0.9 * static_cast<double>(file.StoredSize())) {
      fs::remove(temporary, ec);
      continue;
    }
    auto placed = PlaceFile(temporary, output / name, replaceable);
    if (!placed) return base::Error{placed.ErrorText()};
    written += *placed ? 1 : 0;
    file.deltas.push_back(deltaOfSize(*compressed));
  }
  return written;
}

/// What a manifest's content is, for comparing two packs of one version: every location with its
/// file's name (which is its SHA-256) and size.
std::vector<std::pair<std::string, std::string>> ContentOf(const PackageManifest& manifest) {
  std::vector<std::pair<std::string, std::string>> content;
  for (const ManifestAsset& asset : manifest.assets) {
    const ManifestFile& file = manifest.FileOf(asset);
    content.emplace_back(asset.location, file.fileName + " " + std::to_string(file.size));
  }
  std::sort(content.begin(), content.end());
  return content;
}
}  // namespace

std::vector<std::string> DefaultPackExcludes() {
  return {".DS_Store",      "._*",  "Thumbs.db", "ehthumbs.db", "desktop.ini", ".gitkeep", ".gitignore",
          ".gitattributes", ".git", ".svn",      ".hg",         "__MACOSX",    "*~",       "*.swp"};
}

bool IsExcluded(std::string_view location, const std::vector<std::string>& patterns) {
  const std::string whole(location);
  for (const std::string& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), whole.c_str(), FNM_PATHNAME) == 0) return true;
    std::size_t start = 0;
    while (start <= whole.size()) {
      const std::size_t slash = whole.find('/', start);
      const std::string segment = whole.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (::fnmatch(pattern.c_str(), segment.c_str(), 0) == 0) return true;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

base::Result<PackResult> PackFolder(const PackOptions& options) {
  if (auto checked = CheckPackageName(options.packageName); !checked) return base::Error{checked.ErrorText()};
  if (auto checked = CheckPackageVersion(options.version); !checked) return base::Error{checked.ErrorText()};
  std::error_code ec;
  if (!fs::is_directory(options.input, ec)) {
    return base::Error{"input folder " + options.input.string() + " does not exist"};
  }
  const fs::path input = fs::canonical(options.input, ec);
  fs::create_directories(options.output, ec);
  if (ec) return base::Error{"cannot create the output folder " + options.output.string() + ": " + ec.message()};
  const fs::path output = fs::canonical(options.output, ec);

  // Every file under the input, sorted by location, so the manifest does not depend on the order
  // in which the file system lists folders.
  std::map<std::string, fs::path> sources;
  std::vector<std::string> unpackable;
  std::size_t excluded = 0;
  for (fs::recursive_directory_iterator it(input, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entryError;
    const bool folder = it->is_directory(entryError) && !it->is_symlink(entryError);
    if (folder && it->path() == output) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string location = it->path().lexically_relative(input).generic_string();
    if (IsExcluded(location, options.exclude)) {
      if (folder) it.disable_recursion_pending();
      ++excluded;
      continue;
    }
    if (it->is_symlink(entryError)) {
      unpackable.push_back(it->path().string() + " is a symbolic link; pack copies regular files only");
      continue;
    }
    if (folder) continue;
    if (!it->is_regular_file(entryError)) {
      unpackable.push_back(it->path().string() + " is not a regular file");
      continue;
    }
    if (auto checked = CheckLocation(location); !checked) {
      unpackable.push_back("cannot pack " + it->path().string() + ": " + checked.ErrorText());
      continue;
    }
    sources.emplace(location, it->path());
  }
  if (ec) return base::Error{"cannot list " + input.string() + ": " + ec.message()};
  if (!unpackable.empty()) {
    std::string error = std::to_string(unpackable.size()) + (unpackable.size() == 1 ? " file" : " files") +
                        " cannot be packed (nothing was written; rename or exclude them):";
    for (const std::string& line : unpackable) error += "\n  " + line;
    return base::Error{std::move(error)};
  }

  if (options.sequence && *options.sequence == 0) return base::Error{"the sequence number must be at least 1"};
  const std::int64_t now = options.now.value_or(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const FolderSequences held = SequencesIn(output, options.packageName, options.version);
  std::uint64_t sequence = 0;
  if (options.sequence) {
    sequence = *options.sequence;
    if (sequence <= held.highestOther) {
      return base::Error{"the sequence " + std::to_string(sequence) + " does not rise above " +
                         std::to_string(held.highestOther) + " of version " + held.highestOtherVersion +
                         " in the output folder: clients that accepted that version would refuse this one. Pass a "
                         "--sequence above " +
                         std::to_string(held.highestOther) + ", or none for one from the clock"};
    }
  } else if (held.own > 0) {
    sequence = held.own;
  } else {
    // Milliseconds rather than seconds: a build that packs its built-in copy and its first update
    // within one second still gives them different numbers.
    const std::int64_t clock =
        options.now
            ? *options.now * 1000
            : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    sequence =
        std::max<std::uint64_t>(held.highestOther + 1, static_cast<std::uint64_t>(std::max<std::int64_t>(clock, 1)));
  }
  std::string scope = options.scope.value_or(ScopeOfContentFolder(output));
  if (!scope.empty()) {
    if (auto checked = CheckScope(scope); !checked) return base::Error{checked.ErrorText()};
  }
  PackageManifest manifest;
  manifest.packageName = options.packageName;
  manifest.packageVersion = options.version;
  manifest.sequence = sequence;
  manifest.scope = scope;
  std::map<std::string, std::uint32_t> fileIndex;
  std::vector<fs::path> fileSources;
  for (const auto& [location, path] : sources) {
    auto digest = base::HashFile(path);
    if (!digest) return base::Error{"cannot read " + path.string()};
    const std::string fileName = PackageLayout::ContentFileName(digest->sha256, PackageLayout::ExtensionOf(location));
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

  if (options.compressionLevel < 1 || options.compressionLevel > ZSTD_MAX_PACK_LEVEL) {
    return base::Error{"the compression level must be 1 to 22"};
  }
  if (options.deltaLevel < 1 || options.deltaLevel > ZSTD_MAX_PACK_LEVEL) {
    return base::Error{"the delta level must be 1 to 22"};
  }
  // A version the output holds keeps its content: its manifest may be published, and installs
  // that took it never fetch it again.
  const fs::path heldPath = output / PackageLayout::ManifestFileName(options.packageName, options.version);
  std::shared_ptr<const PackageManifest> heldManifest;
  if (fs::exists(heldPath, ec)) {
    auto heldBytes = base::files::ReadAll(heldPath);
    heldManifest = heldBytes ? PackageManifest::Parse(*heldBytes).manifest : nullptr;
    if (heldManifest && ContentOf(*heldManifest) != ContentOf(manifest)) {
      return base::Error{"the output " + output.string() + " holds version " + options.version + " of " +
                         options.packageName +
                         " with other content: a version, once packed, may be published, and "
                         "its content never changes; pack this content as a new version (nothing was written)"};
    }
  }
  auto bases = ReadBases(options.bases, options.packageName);
  if (!bases) return base::Error{bases.ErrorText()};
  // The earlier files of each content file: of every location that holds it, in every base, when
  // their bytes differ.
  std::vector<std::vector<const BaseFile*>> earlier(manifest.files.size());
  for (const ManifestAsset& asset : manifest.assets) {
    for (const BaseFiles& base : *bases) {
      auto found = base.find(asset.location);
      if (found == base.end() || found->second.sha256 == manifest.files[asset.file].sha256) continue;
      std::vector<const BaseFile*>& list = earlier[asset.file];
      if (std::find(list.begin(), list.end(), &found->second) == list.end()) list.push_back(&found->second);
    }
  }
  PackResult result;
  {
    // Compression is the slow part of packing: files are compressed side by side.
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::string failure;
    std::atomic<std::size_t> written{0};
    std::mutex progressMutex;
    std::size_t filesDone = 0;
    std::int64_t bytesDone = 0;
    const std::int64_t totalBytes = manifest.TotalSize();
    auto work = [&] {
      std::size_t wroteHere = 0;
      for (std::size_t i = next++; i < manifest.files.size(); i = next++) {
        auto made = MakeStoredForms(fileSources[i], earlier[i], options.compressionLevel, options.deltaLevel, output,
                                    manifest.files[i], heldManifest == nullptr);
        if (made) {
          wroteHere += *made;
          if (options.progress) {
            std::lock_guard lock(progressMutex);
            ++filesDone;
            bytesDone += manifest.files[i].size;
            options.progress(filesDone, manifest.files.size(), bytesDone, totalBytes);
          }
          continue;
        }
        std::lock_guard lock(failureMutex);
        if (failure.empty()) failure = made.ErrorText();
        next = manifest.files.size();
      }
      written += wroteHere;
    };
    base::RunParts(base::PartsFor(16), [&work](std::size_t) { work(); });
    if (!failure.empty()) return base::Error{failure};
    result.filesWritten += written;
  }
  if (const base::Status finalized = manifest.Finalize(); !finalized) return base::Error{finalized.ErrorText()};

  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const fs::path target = output / manifest.files[i].fileName;
    if (SameContent(target, manifest.files[i])) continue;
    if (auto copied = CopyAtomically(fileSources[i], target); !copied) return base::Error{copied.ErrorText()};
    ++result.filesWritten;
  }

  const std::string bytes = manifest.Serialize();
  result.manifestFileName = PackageLayout::ManifestFileName(options.packageName, options.version);
  result.excluded = excluded;
  if (heldManifest) {
    if (auto held = base::files::ReadAll(heldPath); held && *held != bytes) {
      return base::Error{"the output " + output.string() + " holds version " + options.version + " of " +
                         options.packageName +
                         " packed with other options (level, bases or sequence): its manifest "
                         "does not change; pack with the options of before, or as a new version"};
    }
  }
  if (options.secretKeyPem) {
    auto signature = base::Ed25519::Sign(*options.secretKeyPem, bytes);
    if (!signature) return base::Error{"the key is not an Ed25519 secret key in PEM form"};
    if (auto written = base::files::WriteAtomically(
            output / PackageLayout::SignatureFileName(options.packageName, options.version),
            DetachedSignatureText(*signature));
        !written) {
      return base::Error{written.ErrorText()};
    }
  }
  // Content files first, made durable together; then the manifest; the version file last.
  {
    const int fd = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
  }
  if (auto written = base::files::WriteAtomically(output / result.manifestFileName, bytes); !written) {
    return base::Error{written.ErrorText()};
  }
  // Its stored form, which clients fetch in its place.
  auto stored = EncodeStoredManifest(bytes);
  if (!stored) return base::Error{"cannot compress the manifest: " + stored.ErrorText()};
  if (auto written = base::files::WriteAtomically(output / StoredManifestFileName(result.manifestFileName), *stored);
      !written) {
    return base::Error{written.ErrorText()};
  }
  result.storedManifestBytes = stored->size();
  if (options.secretKeyPem) {
    VersionRecord record;
    record.packageName = options.packageName;
    record.packageVersion = options.version;
    record.sequence = manifest.sequence;
    record.scope = manifest.scope;
    record.manifestSize = bytes.size();
    record.manifestSha256 = base::Sha256::Of(bytes);
    record.issued = now;
    record.expires = now + options.recordLifetime.count();
    auto text = record.Sign(*options.secretKeyPem);
    if (!text) return base::Error{text.ErrorText()};
    if (auto written =
            base::files::WriteAtomically(output / PackageLayout::VersionRecordFileName(options.packageName), *text);
        !written) {
      return base::Error{written.ErrorText()};
    }
    result.recordExpires = record.expires;
  }
  if (auto written = base::files::WriteAtomically(output / PackageLayout::VersionFileName(options.packageName),
                                                  options.version + "\n");
      !written) {
    return base::Error{written.ErrorText()};
  }
  result.assetCount = manifest.assets.size();
  result.fileCount = manifest.files.size();
  result.totalBytes = manifest.TotalSize();
  result.sequence = manifest.sequence;
  result.storedBytes = manifest.TotalStoredSize();
  for (const ManifestFile& file : manifest.files) {
    result.filesCompressed += file.storedName.empty() ? 0 : 1;
    result.deltaCount += file.deltas.size();
    for (const ManifestDelta& delta : file.deltas) result.deltaBytes += delta.size;
  }
  result.scope = manifest.scope;
  return result;
}

base::Result<RefreshResult> RefreshVersionRecord(const RefreshOptions& options) {
  auto fail = [](std::string error) { return base::Error{std::move(error)}; };
  if (auto checked = CheckPackageName(options.packageName); !checked) return fail(checked.ErrorText());
  const auto publicKey = base::Ed25519::PublicKeyOf(options.secretKeyPem);
  if (!publicKey) return fail("the key is not an Ed25519 secret key in PEM form");
  const fs::path versionPath = options.folder / PackageLayout::VersionFileName(options.packageName);
  auto versionText = base::files::ReadAll(versionPath);
  if (!versionText) return fail("cannot read " + versionPath.string());
  const std::string version(base::Trim(*versionText));
  if (auto checked = CheckPackageVersion(version); !checked) {
    return fail(versionPath.string() + ": " + checked.ErrorText());
  }
  const fs::path manifestPath = options.folder / PackageLayout::ManifestFileName(options.packageName, version);
  auto bytes = base::files::ReadAll(manifestPath);
  if (!bytes) return fail("cannot read " + manifestPath.string() + ", the manifest the version file names");
  auto signature =
      base::files::ReadAll(options.folder / PackageLayout::SignatureFileName(options.packageName, version));
  if (!signature || !VerifyDetached(*publicKey, *bytes, *signature)) {
    return fail(manifestPath.string() +
                " does not carry this key's signature: refresh re-signs only what the key "
                "published (pack it with this key first)");
  }
  auto parsed = PackageManifest::Parse(*bytes);
  if (!parsed.manifest) return fail(manifestPath.string() + ": " + parsed.error);
  if (parsed.manifest->packageName != options.packageName || parsed.manifest->packageVersion != version) {
    return fail(manifestPath.string() + " is the manifest of " + parsed.manifest->packageName + " " +
                parsed.manifest->packageVersion);
  }
  const std::int64_t now = options.now.value_or(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  VersionRecord record;
  record.packageName = options.packageName;
  record.packageVersion = version;
  record.sequence = parsed.manifest->sequence;
  record.scope = parsed.manifest->scope;
  record.manifestSize = bytes->size();
  record.manifestSha256 = base::Sha256::Of(*bytes);
  record.issued = now;
  // A clock that went back never issues a record older than the one it replaces: clients refuse those.
  const fs::path recordPath = options.folder / PackageLayout::VersionRecordFileName(options.packageName);
  if (auto previousText = base::files::ReadAll(recordPath)) {
    auto previous = VersionRecord::Parse(*previousText, *publicKey);
    if (previous) {
      // Re-signing a record from the future would make it current for its whole lifetime again.
      if (auto future = CheckNotFromTheFuture(*previous, now); !future) {
        return fail(recordPath.string() + " is refused: " + future.ErrorText() +
                    "; refresh re-signs no such record: repack the version with a correct clock");
      }
      record.issued = std::max(record.issued, previous->issued);
    }
  }
  if (record.sequence == 0) return fail(manifestPath.string() + " has no sequence number; repack it");
  record.expires = record.issued + options.recordLifetime.count();
  auto text = record.Sign(options.secretKeyPem);
  if (!text) return fail(text.ErrorText());
  if (auto written = base::files::WriteAtomically(recordPath, *text); !written) return fail(written.ErrorText());
  RefreshResult result;
  result.version = version;
  result.sequence = record.sequence;
  result.scope = record.scope;
  result.issued = record.issued;
  result.expires = record.expires;
  return result;
}

}  // namespace hotlaunch::package
