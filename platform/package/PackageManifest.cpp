/*
 * Reads and writes the line-based text form of a package manifest and looks up its files and
 * assets. Parse walks the lines in a fixed order, checks each value as it arrives, compares the
 * closing checksum and then builds the lookup tables. A manifest filled in by code goes through
 * Finalize instead, which applies the same checks to names, files and assets before building those
 * tables. Serialize writes the form that Parse reads. FindAsset and FindFile depend on the tables,
 * so they need a successful Parse or Finalize first.
 */
#include "platform/package/PackageManifest.h"

#include <charconv>
#include <limits>

#include "platform/package/PackageLayout.h"

namespace package {

namespace {

constexpr std::string_view HEADER = "hotlaunch-manifest 1";
constexpr std::uint64_t MAX_ENTRIES = 10'000'000;

/// Walks the text line by line; a line without its '\n' is an error (a cut-off file).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // On failure the position, the line number and the caller's line stay as they were. Number() is
  // therefore the number of the last line read, and an error about a missing line reports the line
  // before it.
  bool Next(std::string_view& line) {
    if (position_ >= text_.size()) return false;
    const auto end = text_.find('\n', position_);
    if (end == std::string_view::npos) return false;
    line = text_.substr(position_, end - position_);
    position_ = end + 1;
    ++number_;
    return true;
  }
  // Byte offset just past the '\n' of the last line read. Parse uses it to tell where the
  // checksummed text ends and whether anything follows the last line.
  std::size_t Position() const { return position_; }
  std::size_t Number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t number_ = 0;
};

// Accepts a whole decimal number with an optional minus sign and nothing around it: "12 " and
// "+12" fail because from_chars must consume every character. The limit of 20 fits the longest
// int64, -9223372036854775808, and a value out of range is reported through ec.
bool ParseInteger(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

/// Splits at tabs into exactly count fields.
template <std::size_t N>
bool SplitTabs(std::string_view line, std::string_view (&fields)[N]) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const auto tab = line.find('\t', start);
    if (i + 1 == N) {
      // A tab in the last field means too many fields. A missing tab in an earlier one means too
      // few.
      if (tab != std::string_view::npos) return false;
      fields[i] = line.substr(start);
    } else {
      if (tab == std::string_view::npos) return false;
      fields[i] = line.substr(start, tab - start);
      start = tab + 1;
    }
  }
  return true;
}

// Commas and tabs are not permitted in a tag, which is what lets Serialize join tags with commas
// inside a tab-separated line without escaping.
std::optional<std::string> CheckTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return "a tag is empty or longer than 64 characters";
  for (char c : tag) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return "tag \"" + std::string(tag) + "\" has a character other than A-Z a-z 0-9 _ - .";
  }
  return std::nullopt;
}

// Shared by Parse and Finalize, so a file entry meets the same limits whether it was read from
// text or filled in by code.
std::optional<std::string> CheckFile(const ManifestFile& file) {
  if (auto error = CheckFileName(file.fileName)) return error;
  if (file.size < 0) return "file \"" + file.fileName + "\" has a negative size";
  if (file.size > MAX_FILE_SIZE) return "file \"" + file.fileName + "\" is larger than the 16 GiB limit";
  if (file.tags.size() > 32) return "file \"" + file.fileName + "\" has more than 32 tags";
  for (const std::string& tag : file.tags) {
    if (auto error = CheckTag(tag)) return "file \"" + file.fileName + "\": " + *error;
  }
  return std::nullopt;
}

}  // namespace

PackageManifest::ParseResult PackageManifest::Parse(std::string_view bytes) {
  ParseResult result;
  // Moves the result out, so a caller must return at once and not touch result again.
  auto fail = [&](std::size_t line, std::string text) {
    result.error = "manifest line " + std::to_string(line) + ": " + std::move(text);
    return std::move(result);
  };

  LineReader reader(bytes);
  std::string_view line;
  if (!reader.Next(line) || line != HEADER) return fail(1, "not a hotlaunch manifest (bad header)");

  // Takes one line from the reader even when the key does not match; a caller that wants to try
  // another key must restore the reader itself. The value may be empty, as in "package " with
  // nothing after the space, and is left to the caller's check.
  auto keyed = [&](std::string_view key, std::string_view& value) {
    if (!reader.Next(line)) return false;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
    value = line.substr(key.size() + 1);
    return true;
  };
  auto count = [&](std::string_view key, std::uint64_t& value) {
    std::string_view text;
    std::int64_t parsed = 0;
    if (!keyed(key, text) || !ParseInteger(text, parsed) || parsed < 0 ||
        static_cast<std::uint64_t>(parsed) > MAX_ENTRIES) {
      return false;
    }
    value = static_cast<std::uint64_t>(parsed);
    return true;
  };

  // Filled separately and handed to the result only at the very end, so a failed parse returns an
  // error without a half-filled manifest.
  auto manifest = std::make_shared<PackageManifest>();
  std::string_view value;
  if (!keyed("package", value)) return fail(reader.Number(), "expected \"package <name>\"");
  if (auto error = CheckPackageName(value)) return fail(reader.Number(), *error);
  manifest->packageName = value;
  if (!keyed("version", value)) return fail(reader.Number(), "expected \"version <version>\"");
  if (auto error = CheckPackageVersion(value)) return fail(reader.Number(), *error);
  manifest->packageVersion = value;
  {
    // The optional sequence line.
    const LineReader before = reader;
    if (keyed("sequence", value)) {
      std::int64_t sequence = 0;
      // Zero is refused because an absent line already stands for it: Serialize writes the line
      // only for a sequence above zero.
      if (!ParseInteger(value, sequence) || sequence <= 0) {
        return fail(reader.Number(), "the sequence number is not a positive whole number");
      }
      manifest->sequence = static_cast<std::uint64_t>(sequence);
    } else {
      // keyed has already consumed the line, which is probably "files". Going back to the saved
      // copy lets count read it again.
      reader = before;
    }
  }

  std::uint64_t fileCount = 0;
  if (!count("files", fileCount)) return fail(reader.Number(), "expected \"files <count>\"");
  // Every file line has at least 68 bytes, which bounds the reservation by the input's size.
  if (fileCount > bytes.size() / 68) return fail(reader.Number(), "file count larger than the manifest can hold");
  // The 68 bytes are 64 hex digits, three tabs and the line feed. A manifest of 6,800 bytes can
  // therefore announce at most 100 files, and a tiny input cannot cause a huge allocation here.
  manifest->files.resize(fileCount);
  for (std::uint64_t i = 0; i < fileCount; ++i) {
    std::string_view fields[4];
    if (!reader.Next(line) || !SplitTabs(line, fields)) {
      return fail(reader.Number(), "expected \"<file name> TAB <size> TAB <sha256> TAB <tags>\"");
    }
    ManifestFile& file = manifest->files[i];
    file.fileName = fields[0];
    if (!ParseInteger(fields[1], file.size)) return fail(reader.Number(), "file \"" + file.fileName + "\" has a malformed size");
    auto digest = ParseSha256Hex(fields[2]);
    if (!digest) return fail(reader.Number(), "file \"" + file.fileName + "\" has a malformed SHA-256 (64 lower-case hex digits expected)");
    file.sha256 = *digest;
    std::string_view tags = fields[3];
    // Splits at commas: "a,b" gives two tags and an empty field gives none. For "a,b," the rest is
    // empty after the second comma, so an empty third tag is added and CheckFile refuses the line.
    while (!tags.empty()) {
      const auto comma = tags.find(',');
      file.tags.emplace_back(tags.substr(0, comma));
      if (comma == std::string_view::npos) break;
      tags.remove_prefix(comma + 1);
      if (tags.empty()) file.tags.emplace_back();  // a trailing comma is an empty tag, rejected below
    }
    if (auto error = CheckFile(file)) return fail(reader.Number(), *error);
  }

  std::uint64_t assetCount = 0;
  if (!count("assets", assetCount)) return fail(reader.Number(), "expected \"assets <count>\"");
  // The shortest asset line has 4 bytes: one character of location, a tab, one digit and the line
  // feed.
  if (assetCount > bytes.size() / 4) return fail(reader.Number(), "asset count larger than the manifest can hold");
  manifest->assets.resize(assetCount);
  for (std::uint64_t i = 0; i < assetCount; ++i) {
    std::string_view fields[2];
    if (!reader.Next(line) || !SplitTabs(line, fields)) {
      return fail(reader.Number(), "expected \"<location> TAB <file index>\"");
    }
    ManifestAsset& asset = manifest->assets[i];
    asset.location = fields[0];
    if (auto error = CheckLocation(asset.location)) return fail(reader.Number(), *error);
    std::int64_t index = 0;
    if (!ParseInteger(fields[1], index) || index < 0 || static_cast<std::uint64_t>(index) >= fileCount) {
      return fail(reader.Number(), "asset \"" + asset.location + "\" names no file of the manifest");
    }
    // The index is below fileCount, which count limits to 10,000,000, so the narrowing to 32 bits
    // loses nothing.
    asset.file = static_cast<std::uint32_t>(index);
  }

  // Must be taken before the checksum line is read: the hash covers everything up to and including
  // the line feed before "checksum".
  const std::size_t checked = reader.Position();
  if (!keyed("checksum", value)) return fail(reader.Number(), "expected \"checksum <sha256>\"");
  auto checksum = ParseSha256Hex(value);
  if (!checksum) return fail(reader.Number(), "malformed checksum");
  // The hash covers neither its own line nor what comes after it, so extra bytes would otherwise
  // go unnoticed.
  if (reader.Position() != bytes.size()) return fail(reader.Number() + 1, "unexpected bytes after the checksum");
  if (Sha256::Of(bytes.substr(0, checked)) != *checksum) {
    return fail(reader.Number(), "checksum does not match the manifest's bytes (damaged or cut off)");
  }

  if (auto error = manifest->BuildIndex()) {
    result.error = "manifest: " + *error;
    return result;
  }
  result.manifest = std::move(manifest);
  return result;
}

// Call it after filling or changing files or assets by hand. On an error the lookup tables are not
// ready for use.
std::optional<std::string> PackageManifest::Finalize() {
  if (auto error = CheckPackageName(packageName)) return error;
  if (auto error = CheckPackageVersion(packageVersion)) return error;
  for (const ManifestFile& file : files) {
    if (auto error = CheckFile(file)) return error;
  }
  for (const ManifestAsset& asset : assets) {
    if (auto error = CheckLocation(asset.location)) return error;
    if (asset.file >= files.size()) return "asset \"" + asset.location + "\" names no file of the manifest";
  }
  return BuildIndex();
}

// The tables hold positions in files and assets, so they must be rebuilt when either vector is
// reordered or changed. A failed emplace reveals a duplicate; the tables are then only partly
// filled.
std::optional<std::string> PackageManifest::BuildIndex() {
  assetIndex_.clear();
  fileIndex_.clear();
  fileIndex_.reserve(files.size());
  assetIndex_.reserve(assets.size());
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    if (!fileIndex_.emplace(files[i].fileName, i).second) return "duplicate file name \"" + files[i].fileName + "\"";
  }
  for (std::uint32_t i = 0; i < assets.size(); ++i) {
    if (!assetIndex_.emplace(assets[i].location, i).second) return "duplicate location \"" + assets[i].location + "\"";
  }
  return std::nullopt;
}

// Writes names, locations and tags without escaping. It relies on the checks in Parse or Finalize
// to have kept tabs and line feeds out of them.
std::string PackageManifest::Serialize() const {
  std::string out;
  out.reserve(128 + files.size() * 160 + assets.size() * 64);
  out += HEADER;
  out += "\npackage " + packageName + "\nversion " + packageVersion + "\n";
  if (sequence > 0) out += "sequence " + std::to_string(sequence) + "\n";
  out += "files " + std::to_string(files.size()) + "\n";
  for (const ManifestFile& file : files) {
    out += file.fileName;
    out += '\t';
    out += std::to_string(file.size);
    out += '\t';
    out += ToHex(file.sha256);
    out += '\t';
    for (std::size_t i = 0; i < file.tags.size(); ++i) {
      if (i > 0) out += ',';
      out += file.tags[i];
    }
    out += '\n';
  }
  out += "assets " + std::to_string(assets.size()) + "\n";
  for (const ManifestAsset& asset : assets) {
    out += asset.location;
    out += '\t';
    out += std::to_string(asset.file);
    out += '\n';
  }
  // The hash is computed before anything is appended, so it covers the same bytes that Parse
  // hashes: all text before this line.
  out += "checksum " + ToHex(Sha256::Of(out)) + "\n";
  return out;
}

// The pointer leads into assets and is valid only as long as that vector is not changed. An
// unknown location gives null.
const ManifestAsset* PackageManifest::FindAsset(std::string_view location) const {
  auto it = assetIndex_.find(location);
  return it == assetIndex_.end() ? nullptr : &assets[it->second];
}

const ManifestFile* PackageManifest::FindFile(std::string_view fileName) const {
  auto it = fileIndex_.find(fileName);
  return it == fileIndex_.end() ? nullptr : &files[it->second];
}

// Cannot overflow for a parsed manifest: 10,000,000 files of 16 GiB come to about 1.7e17 bytes,
// and an int64 holds about 9.2e18.
std::int64_t PackageManifest::TotalSize() const {
  std::int64_t total = 0;
  for (const ManifestFile& file : files) total += file.size;
  return total;
}

// The signature covers the manifest's exact bytes, so pass the text as it was read or received and
// not a parsed and rewritten copy.
bool VerifyManifestSignature(std::string_view publicKeyHex, std::string_view manifestBytes,
                             std::string_view signatureText) {
  return Ed25519::VerifyDetached(publicKeyHex, manifestBytes, signatureText);
}

}  // namespace package
