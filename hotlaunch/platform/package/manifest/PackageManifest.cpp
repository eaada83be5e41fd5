/*
 * Turns a package manifest's text into a PackageManifest with lookup tables by file name and asset
 * location, and writes one back as text. A parse runs Head, Entries and Tail over one shared line
 * reader, so they must be called in that order; the name hashes gathered in Entries then go to
 * BuildIndex. CheckStoredNames comes last because it looks names up in the finished index.
 * Finalize applies checks and builds the same index for a manifest filled in without parsing. Long
 * manifests are read and indexed on several threads, in a way that keeps the failure told the same
 * as in one pass.
 */
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Parallel.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/Kernels.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestLines.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

namespace {

// Both headers are accepted on reading, and Serialize falls back to this one when a manifest has
// no scope, stored form or delta.
constexpr std::string_view HEADER = "hotlaunch-manifest 1";
// Format 2 adds the scope line and the stored forms and deltas of files, each only when present.
constexpr std::string_view HEADER_2 = "hotlaunch-manifest 2";
// The limit also keeps the search for a second delta from the same base short, as that search
// walks the file's whole list for each new line.
constexpr std::size_t MAX_DELTAS_PER_FILE = 16;
// Applies to each count line on its own. It lies far below the range of 32 bits, so entry
// positions fit the std::uint32_t used by the indexes and by ManifestAsset::file.
constexpr std::uint64_t MAX_ENTRIES = 10'000'000;

using manifest_lines::CutIntoPieces;
using manifest_lines::ForEachLine;
using manifest_lines::LineFailure;
using manifest_lines::LineReader;
using manifest_lines::Pieces;

// Takes the text as a whole or not at all: "12a" fails because from_chars stops at the "a", before
// the end. A leading minus is accepted, so callers check the range themselves; a plus sign or a
// space is not. Twenty characters are enough for the longest value without extra zeros,
// "-9223372036854775808". After a failure value may still have changed ("12a" leaves 12), so only
// the return value counts.
bool ParseInteger(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The permitted characters leave out the comma, tab and line end, which separate tags, fields and
// lines in the text form. A tag that passes can therefore be written by Serialize and split again
// into the same tag.
base::Status CheckTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return base::Error{"a tag is empty or longer than 64 characters"};
  for (char c : tag) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!plain) return base::Error{"tag \"" + std::string(tag) + "\" has a character other than A-Z a-z 0-9 _ - ."};
  }
  return {};
}

/// The entry checks of a file; the name is passed apart so that the parser checks the bytes it
/// has just read rather than a fresh copy.
base::Status CheckFile(std::string_view fileName, const ManifestFile& file) {
  // The name comes first, so the messages further down quote a name that has passed. They quote
  // file.fileName, which must hold the same text as fileName.
  if (auto checked = CheckFileName(fileName); !checked) return checked;
  if (file.size < 0) return base::Error{"file \"" + file.fileName + "\" has a negative size"};
  if (file.size > MAX_FILE_SIZE) return base::Error{"file \"" + file.fileName + "\" is larger than the 16 GiB limit"};
  if (file.tags.size() > 32) return base::Error{"file \"" + file.fileName + "\" has more than 32 tags"};
  for (const std::string& tag : file.tags) {
    if (const base::Status checked = CheckTag(tag); !checked)
      return checked.Failure().Context("file \"" + file.fileName + "\"");
  }
  return {};
}

// The subject of the message is passed in as what, since the same limits serve stored forms, delta
// bases and deltas. Both 0 and MAX_FILE_SIZE itself pass.
base::Status CheckStoredSize(std::string_view what, std::int64_t size) {
  if (size < 0 || size > MAX_FILE_SIZE) {
    return base::Error{std::string(what) + " has a negative size or one above the 16 GiB limit"};
  }
  return {};
}

/// The "stored" and "deltas" sections of format 2, read into the files they name.
base::Status ParseTransferSections(LineReader& reader, std::size_t byteCount, PackageManifest& manifest) {
  // The file lines must have been read by now: transfer lines name a file by its position in
  // manifest.files. Failures here carry no line number; Tail adds it from the shared reader.
  const std::uint64_t fileCount = manifest.files.size();
  // Reads a "<key> <count>" line. The key must be followed by a space and a whole number from 0 to
  // MAX_ENTRIES, with nothing after it.
  auto count = [&](std::string_view key, std::uint64_t minimumLine, std::uint64_t& value) -> base::Status {
    std::string_view line;
    std::int64_t parsed = 0;
    if (!reader.Next(line) || line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ' ' || !ParseInteger(line.substr(key.size() + 1), parsed) || parsed < 0 ||
        static_cast<std::uint64_t>(parsed) > MAX_ENTRIES) {
      return base::Error{"expected \"" + std::string(key) + " <count>\""};
    }
    // The count is also held against the size of the text, so that a short manifest cannot
    // announce millions of lines. With 8 bytes for a stored line, a text of 8,000 bytes may
    // announce 1,000 of them and is refused at 1,001.
    value = static_cast<std::uint64_t>(parsed);
    if (value > byteCount / minimumLine)
      return base::Error{std::string(key) + " count larger than the manifest can hold"};
    return {};
  };
  // Resolves a file position: with three files, "0" to "2" are found, while "3", "-1" and "x" give
  // false and leave file untouched. The pointer stays good because manifest.files does not change
  // its length in this function.
  auto fileAt = [&](std::string_view text, ManifestFile*& file) {
    std::int64_t index = 0;
    if (!ParseInteger(text, index) || index < 0 || static_cast<std::uint64_t>(index) >= fileCount) return false;
    file = &manifest.files[static_cast<std::size_t>(index)];
    return true;
  };

  // The stored section comes before the deltas section, and both count lines are required once the
  // first is there, even if one of them says 0.
  std::uint64_t storedCount = 0;
  if (base::Status counted = count("stored", 8, storedCount); !counted) return counted;
  for (std::uint64_t i = 0; i < storedCount; ++i) {
    std::string_view fields[4];
    if (!reader.NextFields(fields))
      return base::Error{"expected \"<file index> TAB <stored name> TAB <stored size> TAB <encoding>\""};
    ManifestFile* file = nullptr;
    if (!fileAt(fields[0], file)) return base::Error{"a stored form names no file of the manifest"};
    // An empty storedName means that the file has no stored form yet, which is how a second line
    // for the same position is noticed. The lines may come in a different order than the files do.
    if (!file->storedName.empty()) return base::Error{"file \"" + file->fileName + "\" has two stored forms"};
    if (auto checked = CheckFileName(fields[1]); !checked) return checked;
    if (fields[3] != "zstd")
      return base::Error{"file \"" + file->fileName + "\" has the unknown encoding \"" + std::string(fields[3]) + "\""};
    if (!ParseInteger(fields[2], file->storedSize))
      return base::Error{"file \"" + file->fileName + "\" has a malformed stored size"};
    if (base::Status sized = CheckStoredSize("the stored form of \"" + file->fileName + "\"", file->storedSize); !sized)
      return sized;
    // The name and encoding are set after the line's checks have passed. storedSize was already
    // written above, but a failure makes ParseText drop the whole manifest, so a half-filled entry
    // is not handed out.
    file->storedName = fields[1];
    file->encoding = FileEncoding::Zstd;
  }

  std::uint64_t deltaCount = 0;
  if (base::Status counted = count("deltas", 80, deltaCount); !counted) return counted;
  for (std::uint64_t i = 0; i < deltaCount; ++i) {
    std::string_view fields[6];
    if (!reader.NextFields(fields)) {
      return base::Error{
          "expected \"<file index> TAB <base file name> TAB <base size> TAB <base sha256> TAB <delta name> TAB <delta "
          "size>\""};
    }
    ManifestFile* file = nullptr;
    if (!fileAt(fields[0], file)) return base::Error{"a delta names no file of the manifest"};
    // Tested before the new delta is added: a file with 15 deltas takes one more, and the
    // seventeenth line for it fails.
    if (file->deltas.size() >= MAX_DELTAS_PER_FILE)
      return base::Error{"file \"" + file->fileName + "\" has more than 16 deltas"};
    ManifestDelta delta;
    if (auto checked = CheckFileName(fields[1]); !checked) return checked;
    if (auto checked = CheckFileName(fields[4]); !checked) return checked;
    delta.baseFileName = fields[1];
    delta.name = fields[4];
    if (!ParseInteger(fields[2], delta.baseSize) || !ParseInteger(fields[5], delta.size)) {
      return base::Error{"a delta of \"" + file->fileName + "\" has a malformed size"};
    }
    if (base::Status sized = CheckStoredSize("the base of a delta of \"" + file->fileName + "\"", delta.baseSize);
        !sized)
      return sized;
    if (base::Status sized = CheckStoredSize("a delta of \"" + file->fileName + "\"", delta.size); !sized) return sized;
    auto digest = ParseSha256Hex(fields[3]);
    if (!digest) return base::Error{"a delta of \"" + file->fileName + "\" has a malformed base SHA-256"};
    delta.baseSha256 = *digest;
    // Bases are told apart by their SHA-256, not by their file name, so two deltas from the same
    // content are refused even when the base goes by two names.
    for (const ManifestDelta& other : file->deltas) {
      if (other.baseSha256 == delta.baseSha256)
        return base::Error{"file \"" + file->fileName + "\" has two deltas from one base"};
    }
    file->deltas.push_back(std::move(delta));
  }
  return {};
}

// Writes what ParseTransferSections reads. The entries are counted in a first pass because each
// count line stands before its entries. A file is named by its position: the file at position 3,
// stored as "a.z" with 120 bytes, gives "3 TAB a.z TAB 120 TAB zstd".
void SerializeTransferSections(const std::vector<ManifestFile>& files, std::string& out) {
  std::size_t stored = 0;
  std::size_t deltas = 0;
  for (const ManifestFile& file : files) {
    stored += file.storedName.empty() ? 0 : 1;
    deltas += file.deltas.size();
  }
  out += "stored " + std::to_string(stored) + "\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].storedName.empty()) continue;
    out += std::to_string(i) + '\t' + files[i].storedName + '\t' + std::to_string(files[i].storedSize) + "\tzstd\n";
  }
  out += "deltas " + std::to_string(deltas) + "\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const ManifestDelta& delta : files[i].deltas) {
      out += std::to_string(i) + '\t' + delta.baseFileName + '\t' + std::to_string(delta.baseSize) + '\t' +
             base::ToHex(delta.baseSha256) + '\t' + delta.name + '\t' + std::to_string(delta.size) + '\n';
    }
  }
}

// Manifests of at least this many entries fill their two lookup tables on two threads.
constexpr std::size_t PARALLEL_INDEX = 16384;

/// Fills index with names 0 .. count - 1 from their hashes; the first name seen twice fails, as
/// "<duplicate> \"<name>\"".
template <class KeyOf>
base::Status FillIndex(NameIndex& index, std::size_t count, const std::vector<std::uint64_t>& hashes,
                       const KeyOf& keyOf, std::string_view duplicate) {
  // Slots are loaded a few entries ahead: the tables are larger than the caches.
  constexpr std::size_t AHEAD = 16;
  // hashes must hold one hash for each of the count names, in the same order as keyOf gives them,
  // as entry i is inserted under hashes[i].
  index.Reset(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // At entry 0 the slot for entry 16 is asked for, and so on; the test keeps the last 16 rounds
    // from reading past the end of hashes.
    if (i + AHEAD < count) index.Prefetch(hashes[i + AHEAD]);
    // A result other than NONE means that the name is taken. The loop runs in entry order, so the
    // name reported is the earliest one that repeats an entry before it.
    if (index.Insert(keyOf(i), hashes[i], i, keyOf) != NameIndex::NONE) {
      return base::Error{std::string(duplicate) + " \"" + std::string(keyOf(i)) + "\"", base::ErrorKind::Invalid};
    }
  }
  return {};
}

/// Stored forms and deltas are downloaded beside the files in one folder, under their own names
/// plus ".part": no such name may be a file of the manifest or another stored form or delta.
base::Status CheckStoredNames(const PackageManifest& manifest) {
  // Holds views of the manifest's own strings instead of copies, which works because the manifest
  // is not changed while the set lives.
  std::unordered_set<std::string_view> names;
  // FindFile needs the file index, so BuildIndex must have succeeded before this runs. The
  // insertion then catches a name shared by two stored forms, two deltas or one of each, across
  // different files too.
  auto check = [&](const std::string& name) -> base::Status {
    if (manifest.FindFile(name) != nullptr || !names.insert(name).second) {
      return base::Error{"the stored name \"" + name + "\" is used twice", base::ErrorKind::Invalid};
    }
    return {};
  };
  for (const ManifestFile& file : manifest.files) {
    if (!file.storedName.empty()) {
      if (base::Status unique = check(file.storedName); !unique) return unique;
    }
    for (const ManifestDelta& delta : file.deltas) {
      if (base::Status unique = check(delta.name); !unique) return unique;
    }
  }
  return {};
}
}  // namespace

namespace {

/// "manifest line <n>: <why>", a failure of bad data.
base::Error LineError(std::size_t line, std::string why) {
  return base::Error{"manifest line " + std::to_string(line) + ": " + std::move(why), base::ErrorKind::Invalid};
}

/// One parse of a manifest's text, section by section.
class ManifestParser {
 public:
  explicit ManifestParser(std::string_view bytes) : bytes_(bytes), reader_(bytes) {}

  /// The header, package, version and the optional sequence and scope lines.
  base::Status Head(PackageManifest& manifest) {
    std::string_view line;
    if (!reader_.Next(line) || (line != HEADER && line != HEADER_2))
      return LineError(1, "not a hotlaunch manifest (bad header)");
    format2_ = line == HEADER_2;
    std::string_view value;
    if (!Keyed("package", value)) return Fail("expected \"package <name>\"");
    if (auto checked = CheckPackageName(value); !checked) return Fail(checked.ErrorText());
    manifest.packageName = value;
    if (!Keyed("version", value)) return Fail("expected \"version <version>\"");
    if (auto checked = CheckPackageVersion(value); !checked) return Fail(checked.ErrorText());
    manifest.packageVersion = value;
    // Zero is refused here because Serialize takes 0 to mean that there is no sequence line;
    // accepting it would lose the line when the manifest is written again.
    if (Optional("sequence", value)) {
      std::int64_t sequence = 0;
      if (!ParseInteger(value, sequence) || sequence <= 0)
        return Fail("the sequence number is not a positive whole number");
      manifest.sequence = static_cast<std::uint64_t>(sequence);
    }
    // In format 1 a scope line is not looked for. It stays unread, and FileCount then refuses it
    // because it expects the files line there.
    if (format2_ && Optional("scope", value)) {
      if (auto checked = CheckScope(value); !checked) return Fail(checked.ErrorText());
      manifest.scope = value;
    }
    return {};
  }

  /// The files and assets sections; each file name and location is hashed while its bytes are at
  /// hand, for the index. A long manifest has both sections read at once, in pieces.
  base::Status Entries(PackageManifest& manifest) {
    // Keeps the place before the files line, so that the attempt to read in pieces can be given up
    // and started over.
    const LineReader start = reader_;
    std::uint64_t fileCount = 0;
    HOTLAUNCH_TRY(FileCount(fileCount));
    LineReader files = reader_;
    const std::optional<Pieces> filePieces = CutIntoPieces(files, bytes_, fileCount);
    std::uint64_t assetCount = 0;
    if (filePieces) {
      // Jumps over the file lines before they have been read, using just the line ends found while
      // cutting. This gives the asset count early enough to read both sections together.
      reader_ = files.At(filePieces->end, files.Number() + fileCount);
      // A bad assets line is not reported at this point. A file line before it may be wrong as
      // well, and that failure has to be told first, so the reading in order below decides.
      if (AssetCount(assetCount)) {
        LineReader assets = reader_;
        const std::optional<Pieces> assetPieces = CutIntoPieces(assets, bytes_, assetCount);
        // The vectors get their full length before any thread starts. From then on they do not
        // move, and each line writes just its own entry and hash, so the threads need no lock.
        Size(manifest, fileCount, assetCount, filePieces->starts.size());
        auto fileLine = [&](LineReader& lines, std::uint64_t i) { return FileLine(manifest, lines, i); };
        auto assetLine = [&](LineReader& lines, std::uint64_t i) { return AssetLine(manifest, lines, i); };
        using manifest_lines::Section;
        if (std::optional<LineFailure> failed =
                manifest_lines::ReadSections(Section<decltype(fileLine)>{files, fileCount, fileLine, filePieces},
                                             Section<decltype(assetLine)>{assets, assetCount, assetLine, assetPieces}))
          return LineError(failed->line, std::move(failed->text));
        // ReadSections has moved assets past the last asset line, which is where Tail must
        // continue.
        reader_ = assets;
        return {};
      }
    }
    // Bytes that do not cut cleanly are read one section after the other, as one pass reads
    // them, so that the message is the one that pass gives.
    reader_ = start;
    // Short manifests take this path as a matter of course, not just damaged ones. ForEachLine may
    // still cut a long section into pieces by itself.
    HOTLAUNCH_TRY(FileCount(fileCount));
    manifest.files.resize(fileCount);
    fileHashes_.resize(fileCount);
    auto fileLine = [&](LineReader& lines, std::uint64_t i) { return FileLine(manifest, lines, i); };
    if (std::optional<LineFailure> failed = ForEachLine(reader_, bytes_, fileCount, fileLine))
      return LineError(failed->line, std::move(failed->text));
    HOTLAUNCH_TRY(AssetCount(assetCount));
    // The files already have this length, so their resize changes nothing and the entries just
    // read are kept; here the call makes room for the assets.
    Size(manifest, fileCount, assetCount);
    auto assetLine = [&](LineReader& lines, std::uint64_t i) { return AssetLine(manifest, lines, i); };
    if (std::optional<LineFailure> failed = ForEachLine(reader_, bytes_, assetCount, assetLine))
      return LineError(failed->line, std::move(failed->text));
    return {};
  }

  /// The optional transfer sections of format 2 ("stored", then "deltas") and the checksum line,
  /// compared here unless leaveChecksum takes the comparison.
  base::Status Tail(PackageManifest& manifest, PackageManifest::PendingChecksum* leaveChecksum) {
    std::string_view line;
    // Looks ahead with a copy, so the reader itself stays in front of the line. A format 2
    // manifest that has just a scope goes straight to its checksum, and ParseTransferSections
    // reads the stored line again for its count.
    if (LineReader peek = reader_; format2_ && peek.Next(line) && line.starts_with("stored ")) {
      if (const base::Status read = ParseTransferSections(reader_, bytes_.size(), manifest); !read)
        return Fail(read.ErrorText());
    }
    // Must be taken before Keyed moves the reader on: the checksum covers the bytes up to the
    // start of its own line, including the line end before it.
    const std::size_t covered = reader_.Position();
    std::string_view value;
    if (!Keyed("checksum", value)) return Fail("expected \"checksum <sha256>\"");
    auto checksum = ParseSha256Hex(value);
    if (!checksum) return Fail("malformed checksum");
    // The checksum line has to be the last one. What follows it is not covered by the checksum, so
    // even an empty extra line is refused, under the number of the line after the checksum.
    if (reader_.Position() != bytes_.size())
      return LineError(reader_.Number() + 1, "unexpected bytes after the checksum");
    manifest.checksum = *checksum;
    // When the comparison is left to the caller, it gets what it needs for it: how many bytes to
    // hash, the digest to expect and the line number for ChecksumMismatchError.
    if (leaveChecksum != nullptr) {
      *leaveChecksum = {true, covered, *checksum, reader_.Number()};
    } else if (base::Sha256::Of(bytes_.substr(0, covered)) != *checksum) {
      return Fail("checksum does not match the manifest's bytes (damaged or cut off)");
    }
    return {};
  }

  // Filled by Entries, one hash for each entry in manifest order, ready for BuildIndex.
  const std::vector<std::uint64_t>& FileHashes() const { return fileHashes_; }
  const std::vector<std::uint64_t>& AssetHashes() const { return assetHashes_; }

 private:
  // Names the line read last, so it has to be called before the reader moves on. When the text is
  // cut off, the reader does not advance and the number is that of the last complete line.
  base::Error Fail(std::string why) const { return LineError(reader_.Number(), std::move(why)); }
  // The character right after the key must be a space: for the key "files", "files 12" gives "12",
  // while "files12" fails. The value may be empty, which is left to the caller's check. A line
  // with another key still counts as read, so Fail names it.
  bool Keyed(std::string_view key, std::string_view& value) {
    std::string_view line;
    if (!reader_.Next(line)) return false;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
    value = line.substr(key.size() + 1);
    return true;
  }
  /// Keyed for a line that may be missing: the reader stays where it was then.
  bool Optional(std::string_view key, std::string_view& value) {
    const LineReader before = reader_;
    if (Keyed(key, value)) return true;
    reader_ = before;
    return false;
  }
  // One false covers a missing key, a malformed number and a count out of range; the callers
  // report them with the same message.
  bool Count(std::string_view key, std::uint64_t& value) {
    std::string_view text;
    std::int64_t parsed = 0;
    if (!Keyed(key, text) || !ParseInteger(text, parsed) || parsed < 0 ||
        static_cast<std::uint64_t>(parsed) > MAX_ENTRIES) {
      return false;
    }
    value = static_cast<std::uint64_t>(parsed);
    return true;
  }

  base::Status FileCount(std::uint64_t& fileCount) {
    if (!Count("files", fileCount)) return Fail("expected \"files <count>\"");
    // Every file line has at least 68 bytes, which bounds the reservation by the input's size.
    if (fileCount > bytes_.size() / 68) return Fail("file count larger than the manifest can hold");
    return {};
  }
  base::Status AssetCount(std::uint64_t& assetCount) {
    if (!Count("assets", assetCount)) return Fail("expected \"assets <count>\"");
    // The shortest asset line has 4 bytes: one character of location, the tab, one digit and the
    // line end. A text of 400 bytes can thus announce 100 assets at most.
    if (assetCount > bytes_.size() / 4) return Fail("asset count larger than the manifest can hold");
    return {};
  }
  /// Room for the entries the counts announce, each read into its place by its line. With
  /// parts, the fresh storage's pages are first mapped on that many threads at once: one thread
  /// builds the entries then, and for a long manifest it would otherwise take thousands of page
  /// faults one after the other.
  void Size(PackageManifest& manifest, std::uint64_t fileCount, std::uint64_t assetCount, std::size_t parts = 1) {
    // Reserving sets storage aside without building entries in it. The vectors must be empty for
    // this, since the pages are touched as raw memory and must not hold live entries.
    if (parts > 1 && manifest.files.empty() && manifest.assets.empty()) {
      manifest.files.reserve(fileCount);
      manifest.assets.reserve(assetCount);
      fileHashes_.reserve(fileCount);
      assetHashes_.reserve(assetCount);
      base::FaultInParts({{manifest.files.data(), fileCount * sizeof(ManifestFile)},
                          {manifest.assets.data(), assetCount * sizeof(ManifestAsset)},
                          {fileHashes_.data(), fileCount * sizeof(std::uint64_t)},
                          {assetHashes_.data(), assetCount * sizeof(std::uint64_t)}},
                         parts);
    }
    // After the reservation these calls stay within the capacity, so they build the entries in the
    // pages just mapped instead of moving to new storage.
    manifest.files.resize(fileCount);
    fileHashes_.resize(fileCount);
    manifest.assets.resize(assetCount);
    assetHashes_.resize(assetCount);
  }

  /// Reads file line i into its entry; what is wrong with it, if anything.
  std::optional<std::string> FileLine(PackageManifest& manifest, LineReader& lines, std::uint64_t i) {
    // Called from several threads at once for different i. It writes to manifest.files[i] and
    // fileHashes_[i] and to nothing else that is shared, apart from the reader of its own piece.
    std::string_view fields[4];
    if (!lines.NextFields(fields)) return "expected \"<file name> TAB <size> TAB <sha256> TAB <tags>\"";
    ManifestFile& file = manifest.files[i];
    // Stored before it is checked, so that the messages below can quote it.
    file.fileName = fields[0];
    if (!ParseInteger(fields[1], file.size)) return "file \"" + file.fileName + "\" has a malformed size";
    auto digest = ParseSha256Hex(fields[2]);
    if (!digest) return "file \"" + file.fileName + "\" has a malformed SHA-256 (64 lower-case hex digits expected)";
    file.sha256 = *digest;
    std::string_view tags = fields[3];
    // "a,b" gives two tags and an empty field gives none. With "a," the rest after the comma is
    // empty and would end the loop unseen, so an empty tag is added for CheckTag to refuse; ",a"
    // yields its empty tag in the ordinary way.
    while (!tags.empty()) {
      const auto comma = tags.find(',');
      file.tags.emplace_back(tags.substr(0, comma));
      if (comma == std::string_view::npos) break;
      tags.remove_prefix(comma + 1);
      if (tags.empty()) file.tags.emplace_back();  // a trailing comma is an empty tag, rejected below
    }
    if (const base::Status checked = CheckFile(fields[0], file); !checked) return checked.ErrorText();
    fileHashes_[i] = NameIndex::Hash(fields[0]);
    return std::nullopt;
  }

  /// Reads asset line i into its entry; what is wrong with it, if anything. It depends on no file
  /// line, only on their count, so that both sections may be read at once.
  std::optional<std::string> AssetLine(PackageManifest& manifest, LineReader& lines, std::uint64_t i) {
    std::string_view fields[2];
    if (!lines.NextFields(fields)) return "expected \"<location> TAB <file index>\"";
    ManifestAsset& asset = manifest.assets[i];
    asset.location = fields[0];
    if (auto checked = CheckLocation(fields[0]); !checked) return checked.ErrorText();
    std::int64_t index = 0;
    // manifest.files already has its announced length here, even while its lines are still being
    // read on other threads, so the comparison does not depend on their progress.
    if (!ParseInteger(fields[1], index) || index < 0 || static_cast<std::uint64_t>(index) >= manifest.files.size())
      return "asset \"" + asset.location + "\" names no file of the manifest";
    asset.file = static_cast<std::uint32_t>(index);
    assetHashes_[i] = NameIndex::Hash(fields[0]);
    return std::nullopt;
  }

  // A view: the text must outlive the parser. The finished manifest keeps its own strings for
  // names and locations.
  std::string_view bytes_;
  LineReader reader_;
  bool format2_ = false;
  std::vector<std::uint64_t> fileHashes_;
  std::vector<std::uint64_t> assetHashes_;
};

}  // namespace

PackageManifest::ParseResult PackageManifest::Parse(std::string_view bytes) { return ParseText(bytes, nullptr); }

// Success says nothing yet about the checksum. The caller must hash the covered bytes and compare
// them before relying on the manifest.
PackageManifest::ParseResult PackageManifest::ParseLeavingChecksum(std::string_view bytes, PendingChecksum& checksum) {
  // Cleared first, so that a parse that fails early leaves no values from an earlier call.
  checksum = {};
  return ParseText(bytes, &checksum);
}

// Uses the same words as the comparison in Tail, so a mismatch reads alike whether the parser or
// the caller finds it.
std::string PackageManifest::ChecksumMismatchError(const PendingChecksum& checksum) {
  return "manifest line " + std::to_string(checksum.line) +
         ": checksum does not match the manifest's bytes (damaged or cut off)";
}

// For "ab\ncd\n" the line end at position 2 is found and the result is 3, the start of "cd". A
// text with a single line gives 0, and one that is empty or does not end in a line end gives none.
std::optional<std::size_t> PackageManifest::LastLineStart(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
  // The final line end is left out of the search, which would otherwise find it and return the end
  // of the text.
  const auto previous = bytes.substr(0, bytes.size() - 1).rfind('\n');
  return previous == std::string_view::npos ? 0 : previous + 1;
}

// The first failure ends the parse, and the manifest under construction goes with it. Stored names
// are checked after the index is built because they are looked up in it.
PackageManifest::ParseResult PackageManifest::ParseText(std::string_view bytes, PendingChecksum* leaveChecksum) {
  auto manifest = std::make_shared<PackageManifest>();
  ManifestParser parser(bytes);
  HOTLAUNCH_TRY(parser.Head(*manifest));
  HOTLAUNCH_TRY(parser.Entries(*manifest));
  HOTLAUNCH_TRY(parser.Tail(*manifest, leaveChecksum));
  HOTLAUNCH_TRY(manifest->BuildIndex(parser.FileHashes(), parser.AssetHashes()).Context("manifest"));
  HOTLAUNCH_TRY(CheckStoredNames(*manifest).Context("manifest"));
  return std::shared_ptr<const PackageManifest>(std::move(manifest));
}

// Run this again after changing file names, locations or the order of entries: the indexes hold
// positions in files and assets, and lookups would otherwise use outdated ones.
base::Status PackageManifest::Finalize() {
  if (auto checked = CheckPackageName(packageName); !checked) return checked;
  if (auto checked = CheckPackageVersion(packageVersion); !checked) return checked;
  if (!scope.empty()) {
    if (auto checked = CheckScope(scope); !checked) return checked;
  }
  for (const ManifestFile& file : files) {
    if (base::Status checked = CheckFile(file.fileName, file); !checked) return checked;
  }
  for (const ManifestAsset& asset : assets) {
    if (auto checked = CheckLocation(asset.location); !checked) return checked;
    if (asset.file >= files.size())
      return base::Error{"asset \"" + asset.location + "\" names no file of the manifest"};
  }
  std::vector<std::uint64_t> fileHashes(files.size());
  // Must use the same hash function as the parser's line readers, since both kinds of manifest
  // share BuildIndex and the lookups.
  for (std::size_t i = 0; i < files.size(); ++i) fileHashes[i] = NameIndex::Hash(files[i].fileName);
  std::vector<std::uint64_t> assetHashes(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) assetHashes[i] = NameIndex::Hash(assets[i].location);
  if (base::Status indexed = BuildIndex(fileHashes, assetHashes); !indexed) return indexed;
  return CheckStoredNames(*this);
}

// Expects one hash per entry, in the order of files and assets. The names themselves are read
// through the two lambdas, so the index needs no copies of them.
base::Status PackageManifest::BuildIndex(const std::vector<std::uint64_t>& fileHashes,
                                         const std::vector<std::uint64_t>& assetHashes) {
  auto fileName = [this](std::uint32_t i) -> std::string_view { return files[i].fileName; };
  auto location = [this](std::uint32_t i) -> std::string_view { return assets[i].location; };
  // Each table reports into a status of its own, so the two threads do not write to the same
  // variable.
  base::Status filesIndexed;
  base::Status assetsIndexed;
  auto indexFiles = [&] {
    filesIndexed = FillIndex(fileIndex_, files.size(), fileHashes, fileName, "duplicate file name");
  };
  auto indexAssets = [&] {
    assetsIndexed = FillIndex(assetIndex_, assets.size(), assetHashes, location, "duplicate location");
  };
  // The two tables share nothing: a large manifest fills them at once, on two threads.
  if (files.size() + assets.size() >= PARALLEL_INDEX) {
    base::RunParts(2, [&](std::size_t part) { part == 0 ? indexFiles() : indexAssets(); });
  } else {
    indexFiles();
    // The assets are skipped once a file name has failed, as that failure is the one returned in
    // either case.
    if (filesIndexed) indexAssets();
  }
  // A duplicate file name is told before a duplicate location, even if both were found at the same
  // time.
  HOTLAUNCH_TRY(filesIndexed);
  return assetsIndexed;
}

// Writes the fields as they stand, without checking them; Finalize is the place where names, sizes
// and tags are checked.
std::string PackageManifest::Serialize() const {
  std::string out;
  out.reserve(128 + files.size() * 160 + assets.size() * 64);
  // One stored form or delta in any file is enough to write both transfer sections. A scope alone
  // calls for the format 2 header but not for these sections.
  const bool transferSections = std::any_of(files.begin(), files.end(), [](const ManifestFile& file) {
    return !file.storedName.empty() || !file.deltas.empty();
  });
  out += transferSections || !scope.empty() ? HEADER_2 : HEADER;
  out += "\npackage " + packageName + "\nversion " + packageVersion + "\n";
  if (sequence > 0) out += "sequence " + std::to_string(sequence) + "\n";
  if (!scope.empty()) out += "scope " + scope + "\n";
  out += "files " + std::to_string(files.size()) + "\n";
  for (const ManifestFile& file : files) {
    out += file.fileName;
    out += '\t';
    out += std::to_string(file.size);
    out += '\t';
    out += base::ToHex(file.sha256);
    // This tab is written even when the file has no tags, because FileLine expects four fields and
    // takes the last one as empty.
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
  if (transferSections) SerializeTransferSections(files, out);
  // The digest is worked out before the line is appended, so it covers exactly the text up to
  // here. Nothing may be appended afterwards, or Tail would refuse the result.
  out += "checksum " + base::ToHex(base::Sha256::Of(out)) + "\n";
  return out;
}

// Needs the index from a parse or from Finalize. The pointer leads into assets and holds as long
// as that vector is not changed; an unknown location gives null.
const ManifestAsset* PackageManifest::FindAsset(std::string_view location) const {
  const std::uint32_t i =
      assetIndex_.Find(location, [this](std::uint32_t at) -> std::string_view { return assets[at].location; });
  return i == NameIndex::NONE ? nullptr : &assets[i];
}

// Works as FindAsset does, on the file index, and is also what CheckStoredNames uses to find
// clashes with file names.
const ManifestFile* PackageManifest::FindFile(std::string_view fileName) const {
  const std::uint32_t i =
      fileIndex_.Find(fileName, [this](std::uint32_t at) -> std::string_view { return files[at].fileName; });
  return i == NameIndex::NONE ? nullptr : &files[i];
}

std::int64_t PackageManifest::TotalStoredSize() const {
  std::int64_t total = 0;
  for (const ManifestFile& file : files) total += file.StoredSize();
  return total;
}

// Cannot overflow for a parsed manifest: 10,000,000 files of 16 GiB come to about 1.7 * 10^17
// bytes, well below the 9.2 * 10^18 that std::int64_t holds.
std::int64_t PackageManifest::TotalSize() const {
  std::int64_t total = 0;
  for (const ManifestFile& file : files) total += file.size;
  return total;
}

// Parsing checks no signature, so a caller that requires one must call this as well, with the
// manifest's bytes as they were signed rather than a text written anew.
bool VerifyManifestSignature(std::string_view publicKeyHex, std::string_view manifestBytes,
                             std::string_view signatureText) {
  return VerifyDetached(publicKeyHex, manifestBytes, signatureText);
}

}  // namespace hotlaunch::package
