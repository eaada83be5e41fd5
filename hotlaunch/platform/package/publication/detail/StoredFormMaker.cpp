/*
 * Prepares the smaller forms a file can be published in: one compressed file, and deltas against
 * files of earlier versions. ReadBases maps each base folder's locations to BaseFile entries, the
 * type MakeStoredForms takes as its bases. For each form, MakeStoredForms first tries to reuse
 * what the output holds; otherwise it writes a temporary file, keeps it only if it saves enough,
 * and lets PlaceFile rename it. The compressed form comes before the deltas, because their worth
 * is measured against the size it settles.
 */
#include <hotlaunch/platform/package/publication/detail/StoredFormMaker.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/forms/StoredForms.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::package::detail {

namespace fs = std::filesystem;

namespace {

// Reused deltas count towards this limit too. Bases are tried in the order given, so those after
// the sixteenth listed delta are not looked at.
constexpr std::size_t MAX_DELTAS = 16;

/// Whether two files hold the same bytes, read a slice at a time.
bool SameFileBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size = fs::file_size(a, ec);
  // Evaluated left to right: the last ec is the one the second file_size set. An error counts as a
  // difference, here and in the reads below.
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  const int first = base::files::OpenDescriptor(a, O_RDONLY);
  const int second = base::files::OpenDescriptor(b, O_RDONLY);
  bool same = first >= 0 && second >= 0;
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  while (same) {
    const ssize_t got = ::read(first, x.data(), x.size());
    if (got <= 0) {
      // The first file has ended, or its read failed. Equality also needs the second to be at its
      // end, which a read of one byte shows even if the file grew after the sizes were compared.
      same = got == 0 && ::read(second, y.data(), 1) == 0;
      break;
    }
    std::size_t have = 0;
    // A read may return less than asked, so the second buffer is filled up to what the first read
    // gave: after 1048576 bytes from the first file, the second may deliver 600000 and then
    // 448576.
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
    // Identical bytes leave the target untouched, and the false result keeps it out of the
    // caller's count of written files.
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
    // The message is built before the clean-up, since remove sets ec again and would lose the
    // reason the rename failed.
    const std::string error = "cannot move " + temporary.string() + " into place: " + ec.message();
    fs::remove(temporary, ec);
    return base::Error{error};
  }
  return true;
}

/// The size of a stored form the output holds already (of an earlier version that shares the
/// file) when it rebuilds the file: such a form is kept as it is, since clients of that version
/// may be fetching it and an origin that serves it never changes it. None otherwise.
std::optional<std::int64_t> ReusableForm(const fs::path& path, const ManifestFile& file, const BaseFile* base) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link at this name is not taken for a form,
  // even when it leads to a regular file.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  StoredFormCheck form;
  form.kind = base != nullptr ? StoredFormCheck::Kind::Delta : StoredFormCheck::Kind::Zstd;
  form.name = path.filename().string();
  form.size = static_cast<std::int64_t>(size);
  // The form is judged by what it decodes to, not by its own bytes: one made at another
  // compression level can still be reused, whereas PlaceFile compares the compressed bytes.
  form.decodedSize = file.size;
  form.decodedSha256 = file.sha256;
  std::optional<fs::path> basePath;
  if (base != nullptr) basePath = base->path;
  const fs::path scratch = path.string() + ".check.tmp";
  if (!CheckFormFile(path, form, basePath, scratch)) return std::nullopt;
  return form.size;
}

}  // namespace

base::Result<std::vector<BaseFiles>> ReadBases(const std::vector<fs::path>& folders, const std::string& packageName) {
  std::vector<BaseFiles> bases;
  for (const fs::path& folder : folders) {
    auto versionText = base::files::ReadAll(folder / PackageLayout::VersionFileName(packageName));
    if (!versionText) {
      return base::Error{"base folder " + folder.string() + " has no " + PackageLayout::VersionFileName(packageName)};
    }
    // Only line ends are stripped; any other stray character stays for CheckPackageVersion to
    // judge.
    std::string version = *versionText;
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    if (auto checked = CheckPackageVersion(version); !checked) {
      return base::Error{"base folder " + folder.string() + ": " + checked.ErrorText()};
    }
    const fs::path manifestPath = folder / PackageLayout::ManifestFileName(packageName, version);
    auto bytes = base::files::ReadAll(manifestPath);
    if (!bytes) return base::Error{"cannot read " + manifestPath.string()};
    auto parsed = PackageManifest::Parse(*bytes);
    if (!parsed) return std::move(parsed).Failure().Context(manifestPath.string());
    // One map per folder, in the order of the folders. A folder that cannot be read fails the
    // whole call, so the result has no gaps.
    BaseFiles& byLocation = bases.emplace_back();
    for (const ManifestAsset& asset : (*parsed)->assets) {
      const ManifestFile& file = (*parsed)->FileOf(asset);
      // Size and hash are the manifest's word; the file itself is not opened here, and
      // MakeStoredForms compares its size before use. emplace keeps the first entry should a
      // location come twice.
      byLocation.emplace(asset.location, BaseFile{folder / file.fileName, file.fileName, file.size, file.sha256});
    }
  }
  return bases;
}

base::Result<std::size_t> MakeStoredForms(const fs::path& source, const std::vector<const BaseFile*>& bases, int level,
                                          int deltaLevel, const fs::path& output, ManifestFile& file,
                                          bool replaceable) {
  std::size_t written = 0;
  // An empty file fails both size tests, so no compressed form is looked for or made.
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
    // Several bases may hold the same content, and one delta serves them all. A second would also
    // get the same name, which is made from the base's hash.
    if (std::any_of(file.deltas.begin(), file.deltas.end(),
                    [&](const ManifestDelta& delta) { return delta.baseSha256 == base->sha256; })) {
      continue;
    }
    std::error_code ec;
    const auto baseSize = fs::file_size(base->path, ec);
    // A delta made from other bytes than the manifest describes would be of no use to a client
    // holding the real base. This compares the size only, not the hash.
    if (ec || static_cast<std::int64_t>(baseSize) != base->size) {
      return base::Error{"base file " + base->path.string() +
                         " is missing or has another size than its manifest gives"};
    }
    // The first 16 hex digits stand for 8 bytes of the base's hash, so deltas of one file from
    // different bases lie side by side in the output.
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
    // A reused delta is listed whatever its size, without the saving test below, and is not
    // counted as written.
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

}  // namespace hotlaunch::package::detail
