/*
 * Turns a folder into the publishable files of one package version: content files named by their
 * hash, their compressed and delta forms, a manifest and, with a key, a signature and a version
 * record. PackFolder runs the stages in a fixed order: list the sources, choose sequence and
 * scope, hash the content into a manifest, compare it with the one the output holds, make the
 * stored forms, copy the plain files, write the publication. The manifest is the state they share,
 * and its files, their sources and their delta bases go by one index. It is serialized once the
 * workers are done with its entries.
 */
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
#include <hotlaunch/platform/package/publication/detail/StoredFormMaker.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

// The upper bound PackFolder accepts for both the compression and the delta level. The two error
// texts spell the number out, so they have to change with it.
constexpr int ZSTD_MAX_PACK_LEVEL = 22;

// Decides whether a copy can be skipped. A file that cannot be hashed counts as different, so the
// caller writes it again instead of relying on it.
bool SameContent(const fs::path& path, const ManifestFile& file) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A missing file sets ec, so absence and a wrong size leave the same way; only a file of the
  // right size is worth the cost of hashing.
  if (ec || static_cast<std::int64_t>(size) != file.size) return false;
  auto digest = base::HashFile(path);
  return digest && digest->sha256 == file.sha256;
}

// Copies beside the target and renames over it, which stays within one folder, so a reader finds
// the old file or the new one whole. Nothing is synced here; WritePublication flushes all copies
// together. The temporary name depends on the target alone, so two copies to one target must not
// run at once; CopyContentFiles calls this from a single loop.
base::Status CopyAtomically(const fs::path& source, const fs::path& target) {
  const fs::path temporary = target.string() + ".tmp";
  std::error_code ec;
  // Overwriting lets a ".tmp" file left by an interrupted run be replaced instead of failing every
  // later copy.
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
  // Stays 0 when no readable manifest of this version is there, which ChooseSequence takes as no
  // number to keep.
  std::uint64_t own = 0;
  // Stays 0 when no other version is found; a given sequence of 1 then passes, and the default is
  // at least 1.
  std::uint64_t highestOther = 0;
  std::string highestOtherVersion;
};

// Takes the numbers from the parsed manifests, since the file names do not carry them. A manifest
// that cannot be read or parsed is passed over and has no say in the choice.
FolderSequences SequencesIn(const fs::path& output, const std::string& packageName, const std::string& version) {
  FolderSequences found;
  const std::string prefix = packageName + "_";
  const std::string own = PackageLayout::ManifestFileName(packageName, version);
  std::error_code ec;
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A coarse filter on the name: for package "game" the prefix "game_" also fits files of a
    // package whose own name begins with "game_". The package name inside the manifest decides
    // below.
    if (name.rfind(prefix, 0) != 0 || !name.ends_with(".manifest")) continue;
    auto bytes = base::files::ReadAll(it->path());
    if (!bytes) continue;
    auto parsed = PackageManifest::Parse(*bytes);
    if (!parsed || (*parsed)->packageName != packageName) continue;
    if (name == own) {
      found.own = (*parsed)->sequence;
    } else if ((*parsed)->sequence >= found.highestOther) {
      // Taking an equal number as well gives the version name even for sequence 0, the value
      // highestOther starts from.
      found.highestOther = (*parsed)->sequence;
      found.highestOtherVersion = (*parsed)->packageVersion;
    }
  }
  return found;
}

/// What a manifest's content is, for comparing two packs of one version: every location with its
/// file's name (which is its SHA-256) and size.
std::vector<std::pair<std::string, std::string>> ContentOf(const PackageManifest& manifest) {
  std::vector<std::pair<std::string, std::string>> content;
  for (const ManifestAsset& asset : manifest.assets) {
    const ManifestFile& file = manifest.FileOf(asset);
    content.emplace_back(asset.location, file.fileName + " " + std::to_string(file.size));
  }
  // Sorting makes the comparison independent of the order of assets in either manifest. Sequence,
  // scope, stored forms and deltas are not part of it, so a re-pack that differs in those alone
  // passes HeldVersion and meets the byte comparison in PackFolder.
  std::sort(content.begin(), content.end());
  return content;
}

}  // namespace

std::vector<std::string> DefaultPackExcludes() {
  // No pattern here holds a slash, so each works through the segment test of IsExcluded at any
  // depth: ".git" leaves out ".git" and "art/.git/config" alike.
  return {".DS_Store",      "._*",  "Thumbs.db", "ehthumbs.db", "desktop.ini", ".gitkeep", ".gitignore",
          ".gitattributes", ".git", ".svn",      ".hg",         "__MACOSX",    "*~",       "*.swp"};
}

// Tries each pattern on the whole location and then on its segments. A pattern with a slash can
// match only as a whole, because a segment never holds one; a pattern without one matches a name
// at any depth.
bool IsExcluded(std::string_view location, const std::vector<std::string>& patterns) {
  const std::string whole(location);
  for (const std::string& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), whole.c_str(), FNM_PATHNAME) == 0) return true;
    std::size_t start = 0;
    // Walks the segments: for "a/b.swp" the first is "a", then start becomes 2 and the second is
    // "b.swp", which "*.swp" matches. The last segment has no slash after it and ends the loop.
    while (start <= whole.size()) {
      const std::size_t slash = whole.find('/', start);
      const std::string segment = whole.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      // Without FNM_PERIOD a "*" also matches a leading dot, so "*.swp" catches hidden files such
      // as ".a.swp".
      if (::fnmatch(pattern.c_str(), segment.c_str(), 0) == 0) return true;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

namespace {

/// The files under the input, by location (sorted, so that the manifest does not depend on the
/// order in which the file system lists folders), and how many the patterns left out. Every file
/// that cannot be packed is named at once.
struct PackSources {
  std::map<std::string, fs::path> files;
  std::size_t excluded = 0;
};

// The order of the tests matters. The output folder is passed over first, then the patterns apply,
// and only what is left must be packable, so an excluded link or an oddly named excluded file does
// not stop the pack. Unpackable files are gathered to the end of the walk and reported together.
base::Result<PackSources> ListSources(const fs::path& input, const fs::path& output,
                                      const std::vector<std::string>& exclude) {
  PackSources sources;
  std::vector<std::string> unpackable;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(input, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec, which the loop reads as the end of the listing. An entry whose type
    // cannot be queried fails the regular-file test below and is reported by its path.
    std::error_code entryError;
    // is_directory follows links, so the second test keeps a link to a folder from passing as a
    // folder; it is then reported as a link.
    const bool folder = it->is_directory(entryError) && !it->is_symlink(entryError);
    // The output may lie inside the input, and without this a second pack would take the first
    // one's files as assets. Comparing the paths works because PackFolder resolved both to their
    // canonical form.
    if (folder && it->path() == output) {
      it.disable_recursion_pending();
      continue;
    }
    // The location is the path below the input with forward slashes: "/in/art/a.png" under "/in"
    // gives "art/a.png". Patterns, manifest and delta bases all go by this text.
    const std::string location = it->path().lexically_relative(input).generic_string();
    if (IsExcluded(location, exclude)) {
      if (folder) it.disable_recursion_pending();
      // A folder left out counts once, whatever it holds, since its entries are not visited.
      ++sources.excluded;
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
    sources.files.emplace(location, it->path());
  }
  // The loop ends on an error just as it does at the end of the listing. Without this test a
  // folder read halfway would be packed as a smaller version.
  if (ec) return base::Error{"cannot list " + input.string() + ": " + ec.message()};
  if (!unpackable.empty()) {
    std::string error = std::to_string(unpackable.size()) + (unpackable.size() == 1 ? " file" : " files") +
                        " cannot be packed (nothing was written; rename or exclude them):";
    for (const std::string& line : unpackable) error += "\n  " + line;
    return base::Error{std::move(error)};
  }
  return sources;
}

/// The manifest's sequence number (see PackOptions::sequence).
base::Result<std::uint64_t> ChooseSequence(const PackOptions& options, const fs::path& output) {
  const FolderSequences held = SequencesIn(output, options.packageName, options.version);
  if (options.sequence) {
    const std::uint64_t sequence = *options.sequence;
    // Only other versions count here. With 7 as their highest number, 7 is refused and 8 passes;
    // this version's own earlier number is not compared.
    if (sequence <= held.highestOther) {
      return base::Error{"the sequence " + std::to_string(sequence) + " does not rise above " +
                         std::to_string(held.highestOther) + " of version " + held.highestOtherVersion +
                         " in the output folder: clients that accepted that version would refuse this one. Pass a "
                         "--sequence above " +
                         std::to_string(held.highestOther) + ", or none for one from the clock"};
    }
    return sequence;
  }
  // Has to come before the clock: a new number would change the manifest's bytes, and PackFolder
  // refuses changed bytes for a version the output holds.
  if (held.own > 0) return held.own;
  // Milliseconds rather than seconds: a build that packs its built-in copy and its first update
  // within one second still gives them different numbers.
  const std::int64_t clock =
      options.now
          ? *options.now * 1000
          : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // With 5000 as the highest other number, a clock of 4000 gives 5001 and a clock of 9000 gives
  // 9000. The inner max lifts a zero or negative clock to 1 before the cast, which would otherwise
  // turn a negative value into a huge number that wins.
  return std::max<std::uint64_t>(held.highestOther + 1, static_cast<std::uint64_t>(std::max<std::int64_t>(clock, 1)));
}

/// Fills the manifest's files and assets from the sources, each content once under the name its
/// hash gives; the source of each file, in the manifest's order of files.
base::Result<std::vector<fs::path>> ListContent(const std::map<std::string, fs::path>& sources,
                                                PackageManifest& manifest) {
  // Maps a content file name to its index in manifest.files. If "a.png" and "b.png" hold the same
  // bytes, there is one file entry and two assets that point to it.
  std::map<std::string, std::uint32_t> fileIndex;
  std::vector<fs::path> fileSources;
  for (const auto& [location, path] : sources) {
    auto digest = base::HashFile(path);
    if (!digest) return base::Error{"cannot read " + path.string()};
    const std::string fileName = PackageLayout::ContentFileName(digest->sha256, PackageLayout::ExtensionOf(location));
    // The index offered is the one the file would get if appended next. When the name is known,
    // emplace leaves the earlier index in place and nothing is appended.
    auto [it, added] = fileIndex.emplace(fileName, static_cast<std::uint32_t>(manifest.files.size()));
    if (added) {
      ManifestFile file;
      file.fileName = fileName;
      file.size = static_cast<std::int64_t>(digest->size);
      file.sha256 = digest->sha256;
      manifest.files.push_back(std::move(file));
      // Appended together with the manifest entry, so index i means the same file in both lists.
      // MakeAllStoredForms and CopyContentFiles rely on that.
      fileSources.push_back(path);
    }
    manifest.assets.push_back({location, it->second});
  }
  return fileSources;
}

/// The manifest of this version the output holds already, if any. A version the output holds
/// keeps its content: its manifest may be published, and installs that took it never fetch it
/// again; other content is refused.
base::Result<std::shared_ptr<const PackageManifest>> HeldVersion(const PackOptions& options, const fs::path& output,
                                                                 const PackageManifest& manifest) {
  const fs::path heldPath = output / PackageLayout::ManifestFileName(options.packageName, options.version);
  std::error_code ec;
  // A null manifest in a successful result means there is nothing to compare with, which is
  // different from the error for other content.
  if (!fs::exists(heldPath, ec)) return std::shared_ptr<const PackageManifest>();
  auto heldBytes = base::files::ReadAll(heldPath);
  std::shared_ptr<const PackageManifest> held =
      heldBytes ? PackageManifest::Parse(*heldBytes).ValueOr(nullptr) : nullptr;
  // Names and sizes are known before any form is made, so this refusal comes before the costly
  // stages and before content is written.
  if (held && ContentOf(*held) != ContentOf(manifest)) {
    return base::Error{"the output " + output.string() + " holds version " + options.version + " of " +
                       options.packageName +
                       " with other content: a version, once packed, may be published, and "
                       "its content never changes; pack this content as a new version (nothing was written)"};
  }
  return held;
}

/// The earlier files of each content file: of every location that holds it, in every base, when
/// their bytes differ.
std::vector<std::vector<const detail::BaseFile*>> EarlierFiles(const PackageManifest& manifest,
                                                               const std::vector<detail::BaseFiles>& bases) {
  std::vector<std::vector<const detail::BaseFile*>> earlier(manifest.files.size());
  for (const ManifestAsset& asset : manifest.assets) {
    for (const detail::BaseFiles& base : bases) {
      auto found = base.find(asset.location);
      // A location the base lacks is a new asset, and one with the same hash is unchanged; neither
      // gives a delta from that base.
      if (found == base.end() || found->second.sha256 == manifest.files[asset.file].sha256) continue;
      std::vector<const detail::BaseFile*>& list = earlier[asset.file];
      // The list holds pointers into the bases, so these must live until the stored forms are
      // made. PackFolder keeps them in a local for that long.
      if (std::find(list.begin(), list.end(), &found->second) == list.end()) list.push_back(&found->second);
    }
  }
  return earlier;
}

/// The stored forms of every file, made side by side (compression is the slow part of packing):
/// how many files were written.
base::Result<std::size_t> MakeAllStoredForms(const PackOptions& options, const fs::path& output,
                                             PackageManifest& manifest, const std::vector<fs::path>& fileSources,
                                             const std::vector<std::vector<const detail::BaseFile*>>& earlier,
                                             bool replaceable) {
  // The next file to take, shared by the workers. Each index goes to one worker, so that worker
  // alone changes manifest.files[i] and no lock is needed for the entry.
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::string failure;
  std::atomic<std::size_t> written{0};
  std::mutex progressMutex;
  std::size_t filesDone = 0;
  std::int64_t bytesDone = 0;
  // Read before the workers start, while no entry is being changed.
  const std::int64_t totalBytes = manifest.TotalSize();
  auto work = [&] {
    // Counted per worker and added to the shared total once, when the worker runs out of files.
    std::size_t wroteHere = 0;
    for (std::size_t i = next++; i < manifest.files.size(); i = next++) {
      auto made = detail::MakeStoredForms(fileSources[i], earlier[i], options.compressionLevel, options.deltaLevel,
                                          output, manifest.files[i], replaceable);
      if (made) {
        wroteHere += *made;
        if (options.progress) {
          // Guards the two running totals and the callback together, so the figures reported only
          // rise. A slow callback holds up the other workers that finish a file.
          std::lock_guard lock(progressMutex);
          ++filesDone;
          bytesDone += manifest.files[i].size;
          options.progress(filesDone, manifest.files.size(), bytesDone, totalBytes);
        }
        continue;
      }
      std::lock_guard lock(failureMutex);
      // The first failure is the one reported; later ones from files already under way are
      // dropped.
      if (failure.empty()) failure = made.ErrorText();
      // Moves the counter to the end so that no worker takes another file. Files already taken are
      // finished first.
      next = manifest.files.size();
    }
    written += wroteHere;
  };
  // The failure text is read below without its lock, and the workers hold references to these
  // locals, so every part must have ended when this call returns.
  base::RunParts(base::PartsFor(16), [&work](std::size_t) { work(); });
  if (!failure.empty()) return base::Error{failure};
  return written.load();
}

/// Copies each content file that is not in place already under its own name: how many.
base::Result<std::size_t> CopyContentFiles(const fs::path& output, const PackageManifest& manifest,
                                           const std::vector<fs::path>& fileSources) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const fs::path target = output / manifest.files[i].fileName;
    // This is what lets a re-pack leave content alone. A file under the right name with other
    // bytes fails the test and is replaced.
    if (SameContent(target, manifest.files[i])) continue;
    if (auto done = CopyAtomically(fileSources[i], target); !done) return base::Error{done.ErrorText()};
    ++copied;
  }
  return copied;
}

/// Writes the signed version record of the manifest bytes, issued now; when it expires.
base::Result<std::int64_t> WriteVersionRecord(const PackOptions& options, const fs::path& output,
                                              const PackageManifest& manifest, const std::string& bytes,
                                              std::int64_t now) {
  VersionRecord record;
  record.packageName = options.packageName;
  record.packageVersion = options.version;
  // Sequence and scope come from the manifest, not from the options, because the option may be
  // unset and CheckManifestRules reports a record that differs from its manifest in either.
  record.sequence = manifest.sequence;
  record.scope = manifest.scope;
  // Size and hash are taken of the same bytes that are written as the manifest, so the record is
  // tied to exactly that file.
  record.manifestSize = bytes.size();
  record.manifestSha256 = base::Sha256::Of(bytes);
  record.issued = now;
  // Both are in seconds: issued at 1000000 with the default lifetime of 604800, the record expires
  // at 1604800.
  record.expires = now + options.recordLifetime.count();
  // Dereferences the key, so the caller must have one; WritePublication calls this only when it is
  // set.
  auto text = record.Sign(*options.secretKeyPem);
  if (!text) return base::Error{text.ErrorText()};
  if (auto written =
          base::files::WriteAtomically(output / PackageLayout::VersionRecordFileName(options.packageName), *text);
      !written) {
    return base::Error{written.ErrorText()};
  }
  return record.expires;
}

/// Writes what names the content: the signature, then (the content files made durable together)
/// the manifest, its stored form, which clients fetch in its place, the version record, and the
/// version file last.
base::Status WritePublication(const PackOptions& options, const fs::path& output, const std::string& bytes,
                              const PackageManifest& manifest, std::int64_t now, PackResult& result) {
  // The signature goes first, so that a manifest that appears in the output already has it beside
  // it.
  if (options.secretKeyPem) {
    auto signature = base::Ed25519::Sign(*options.secretKeyPem, bytes);
    if (!signature) return base::Error{"the key is not an Ed25519 secret key in PEM form"};
    if (auto written = base::files::WriteAtomically(
            output / PackageLayout::SignatureFileName(options.packageName, options.version),
            DetachedSignatureText(*signature));
        !written) {
      return written;
    }
  }
  // One flush of the whole file system replaces a sync for each content file. It stands before the
  // manifest because a manifest that reached the disk ahead of its content would name files a
  // crash had lost.
  if (const int fd = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  // The file name must have been set in the result by the caller before this point.
  if (auto written = base::files::WriteAtomically(output / result.manifestFileName, bytes); !written) return written;
  auto stored = EncodeStoredManifest(bytes);
  if (!stored) return base::Error{"cannot compress the manifest: " + stored.ErrorText()};
  if (auto written = base::files::WriteAtomically(output / StoredManifestFileName(result.manifestFileName), *stored);
      !written) {
    return written;
  }
  result.storedManifestBytes = stored->size();
  if (options.secretKeyPem) {
    auto expires = WriteVersionRecord(options, output, manifest, bytes, now);
    if (!expires) return base::Error{expires.ErrorText()};
    result.recordExpires = *expires;
  }
  // ReadPublishedVersionFile trims the newline again.
  return base::files::WriteAtomically(output / PackageLayout::VersionFileName(options.packageName),
                                      options.version + "\n");
}

/// The counts of what the manifest holds.
void CountInto(const PackageManifest& manifest, PackResult& result) {
  // Reads the manifest after the stored forms are in it. Several counts are added to the result's
  // fields, so it has to run once, on a result where they are still 0.
  result.assetCount = manifest.assets.size();
  result.fileCount = manifest.files.size();
  result.totalBytes = manifest.TotalSize();
  result.sequence = manifest.sequence;
  result.storedBytes = manifest.TotalStoredSize();
  for (const ManifestFile& file : manifest.files) {
    // An empty stored name means the file has no compressed form and is kept only as it is.
    result.filesCompressed += file.storedName.empty() ? 0 : 1;
    result.deltaCount += file.deltas.size();
    for (const ManifestDelta& delta : file.deltas) result.deltaBytes += delta.size;
  }
  result.scope = manifest.scope;
}

}  // namespace

// Names, folders, sequence, scope, levels and a held version's content are all judged before the
// first file is written; until then only the output folder itself may have been created.
base::Result<PackResult> PackFolder(const PackOptions& options) {
  if (auto checked = CheckPackageName(options.packageName); !checked) return base::Error{checked.ErrorText()};
  if (auto checked = CheckPackageVersion(options.version); !checked) return base::Error{checked.ErrorText()};
  std::error_code ec;
  if (!fs::is_directory(options.input, ec)) {
    return base::Error{"input folder " + options.input.string() + " does not exist"};
  }
  const fs::path input = fs::canonical(options.input, ec);
  // The folder has to exist before canonical can resolve it, and ListSources needs the resolved
  // path to recognize the output inside the input.
  fs::create_directories(options.output, ec);
  if (ec) return base::Error{"cannot create the output folder " + options.output.string() + ": " + ec.message()};
  const fs::path output = fs::canonical(options.output, ec);
  base::Result<PackSources> sources = ListSources(input, output, options.exclude);
  if (!sources) return base::Error{sources.ErrorText()};

  // The publication rules read 0 as no sequence number at all.
  if (options.sequence && *options.sequence == 0) return base::Error{"the sequence number must be at least 1"};
  const std::int64_t now = options.now.value_or(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  base::Result<std::uint64_t> sequence = ChooseSequence(options, output);
  if (!sequence) return base::Error{sequence.ErrorText()};
  // A scope given as an empty string still counts as given: it overrides the one the output path
  // would yield and packs without a scope.
  std::string scope = options.scope.value_or(ScopeOfContentFolder(output));
  if (!scope.empty()) {
    if (auto checked = CheckScope(scope); !checked) return base::Error{checked.ErrorText()};
  }
  PackageManifest manifest;
  manifest.packageName = options.packageName;
  manifest.packageVersion = options.version;
  manifest.sequence = *sequence;
  manifest.scope = scope;
  base::Result<std::vector<fs::path>> fileSources = ListContent(sources->files, manifest);
  if (!fileSources) return base::Error{fileSources.ErrorText()};

  if (options.compressionLevel < 1 || options.compressionLevel > ZSTD_MAX_PACK_LEVEL) {
    return base::Error{"the compression level must be 1 to 22"};
  }
  if (options.deltaLevel < 1 || options.deltaLevel > ZSTD_MAX_PACK_LEVEL) {
    return base::Error{"the delta level must be 1 to 22"};
  }
  base::Result<std::shared_ptr<const PackageManifest>> held = HeldVersion(options, output, manifest);
  if (!held) return base::Error{held.ErrorText()};
  auto bases = detail::ReadBases(options.bases, options.packageName);
  if (!bases) return base::Error{bases.ErrorText()};
  PackResult result;
  // The last argument is true only when no manifest of this version was taken from the output.
  base::Result<std::size_t> formsWritten =
      MakeAllStoredForms(options, output, manifest, *fileSources, EarlierFiles(manifest, *bases), *held == nullptr);
  if (!formsWritten) return base::Error{formsWritten.ErrorText()};
  result.filesWritten += *formsWritten;
  // Comes after the workers, which change the file entries, and before Serialize, whose bytes are
  // signed and hashed.
  if (const base::Status finalized = manifest.Finalize(); !finalized) return base::Error{finalized.ErrorText()};
  base::Result<std::size_t> copied = CopyContentFiles(output, manifest, *fileSources);
  if (!copied) return base::Error{copied.ErrorText()};
  result.filesWritten += *copied;

  const std::string bytes = manifest.Serialize();
  result.manifestFileName = PackageLayout::ManifestFileName(options.packageName, options.version);
  result.excluded = sources->excluded;
  // The content was found equal by HeldVersion, so different bytes come from the rest of the
  // manifest, such as a new sequence or other deltas. Equal bytes go on, and with a key a version
  // record issued now is written.
  if (*held) {
    if (auto heldBytes = base::files::ReadAll(output / result.manifestFileName); heldBytes && *heldBytes != bytes) {
      return base::Error{"the output " + output.string() + " holds version " + options.version + " of " +
                         options.packageName +
                         " packed with other options (level, bases or sequence): its manifest "
                         "does not change; pack with the options of before, or as a new version"};
    }
  }
  if (const base::Status written = WritePublication(options, output, bytes, manifest, now, result); !written) {
    return base::Error{written.ErrorText()};
  }
  CountInto(manifest, result);
  return result;
}

}  // namespace hotlaunch::package
