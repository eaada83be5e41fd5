/*
 * Judges a publication by the rules its clients apply and collects what breaks them as problems,
 * each with its rule. CheckPublication reads through the PublicationFiles interface and fills one
 * PublicationCheck stage by stage: the version file, the signed record when there is a key, the
 * manifest, the game-logic module and, if asked, every stored form. Each stage needs what the one
 * before left in the check, so a missing version or a refused manifest ends the run early.
 * CheckRecordRules and CheckManifestRules work on parsed values alone and share the sequence and
 * scope rules. FolderPublicationFiles serves a local folder and decodes its forms on several
 * threads.
 */
#include <hotlaunch/platform/package/publication/PublicationRules.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Parallel.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/forms/ZstdFileDecoder.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

// Gives an empty scope a visible word, so that a message comparing two scopes does not show a gap.
std::string ScopeText(const std::string& scope) { return scope.empty() ? std::string("(none)") : scope; }

/// The sequence rule: the audience's own, or "above what the clients hold".
base::Status SequenceRule(const PublicationAudience& audience, const std::string& version, std::uint64_t sequence,
                          std::optional<std::int64_t> issued) {
  // A rule of the audience's own replaces everything below, the test for 0 included.
  if (audience.sequenceRule) return audience.sequenceRule(version, sequence, issued);
  if (sequence == 0)
    return base::Error{"it has no sequence number: clients cannot tell it from a replay; pack it again"};
  // With 10 held by version "1.2", sequence 11 passes for any version, 10 passes only for "1.2",
  // and 9 is refused for all.
  if (sequence > audience.sequenceAbove) return {};
  // An equal number is fine for the very version the clients hold, which is no step back. Without
  // a known holder the exception does not apply.
  if (sequence == audience.sequenceAbove && !audience.sequenceHolder.empty() && version == audience.sequenceHolder) {
    return {};
  }
  return base::Error{"it has sequence " + std::to_string(sequence) + ", not above " +
                     std::to_string(audience.sequenceAbove) + ", " + audience.sequenceSource +
                     (audience.sequenceHolder.empty() ? std::string() : " (version " + audience.sequenceHolder + ")") +
                     ": clients that hold that one refuse it; pack again without --sequence (the default rises with "
                     "the clock) or with a --sequence above " +
                     std::to_string(audience.sequenceAbove)};
}

/// Why a publication signed for scope is refused by clients that ask for the audience's.
std::string ScopeRefusal(const std::string& scope, const PublicationAudience& audience) {
  // The text has no subject, since each caller puts its own in front: "it " for a record, the
  // manifest's name for a manifest. The two cases differ in their remedy: a missing scope calls
  // for a new pack, a different one may belong to another address.
  if (scope.empty()) {
    return "was signed for the scope (none), not for " + audience.scope + " " + audience.scopeSource +
           ": it has no scope: clients in host play mode ask for the tag and version folder of their content address "
           "and refuse it; pack with --scope TAG/FOLDER";
  }
  return "was signed for the scope " + scope + ", not for " + audience.scope + " " + audience.scopeSource +
         ": a package of another tag or app version, signed by the same key; pack it for " + audience.scope +
         " or publish it under " + scope;
}

/// Decodes a frame held in a file with the client's decoder, a slice at a time.
base::Status DecodeFrameFile(const fs::path& path, ZstdFileDecoder& decoder) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the test
  // for a regular file then refuses it.
  auto opened = base::files::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return base::Error{"cannot open " + path.string() + ": " + opened.ErrorText()};
  const int fd = opened->Get();
  struct stat status {};
  // Asks the open descriptor, not the path, so the file tested is the file read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    return base::Error{path.string() + " is not a regular file"};
  // One slice is 1 << 20, that is 1048576 bytes, so this buffer stays the same size however large
  // the form is.
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal has taken nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Error{"cannot read " + path.string() + ": " + std::strerror(errno)};
    if (got == 0) break;
    if (auto consumed = decoder.Consume(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !consumed) {
      return consumed;
    }
  }
  // Reaching the end of the file does not prove that the frame was whole, since a truncated one
  // ends here too. The last word is left to the decoder.
  return decoder.Finish();
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a rule is added.
std::string_view PublicationRuleName(PublicationRule rule) {
  switch (rule) {
    case PublicationRule::Read:
      return "read";
    case PublicationRule::Signature:
      return "signature";
    case PublicationRule::Package:
      return "package";
    case PublicationRule::Scope:
      return "scope";
    case PublicationRule::Sequence:
      return "sequence";
    case PublicationRule::Record:
      return "record";
    case PublicationRule::Expiry:
      return "expiry";
    case PublicationRule::Module:
      return "module";
    case PublicationRule::StoredForm:
      return "stored-form";
    case PublicationRule::Immutable:
      return "immutable";
  }
  // Reached only by a value that none of the cases names.
  return "unknown";
}

// Tests every rule and goes on after a failure, so one record can give several problems; an empty
// list means it is accepted. The signature is not looked at here: CheckPublishedRecord passes a
// record that was parsed with the publisher key. The text in where goes straight before each
// message and must bring its own separator.
std::vector<PublicationProblem> CheckRecordRules(const VersionRecord& record, const PublicationAudience& audience,
                                                 const std::string& where) {
  std::vector<PublicationProblem> problems;
  auto add = [&](PublicationRule rule, const std::string& text) { problems.push_back({rule, where + text}); };
  if (record.packageName != audience.packageName) {
    add(PublicationRule::Package,
        "it is the record of package " + record.packageName + ", not of " + audience.packageName);
  }
  // A client that asks for a scope takes only that scope; one that asks for none (a web build,
  // whose address names no tag) is bound to none.
  if (!audience.scope.empty() && record.scope != audience.scope)
    add(PublicationRule::Scope, "it " + ScopeRefusal(record.scope, audience));
  // The expiry second itself counts as expired: with expires at 1000, a clock of 999 passes and
  // 1000 does not.
  if (audience.checkExpiry && audience.now >= record.expires) {
    add(PublicationRule::Expiry, "it expired at " + UtcText(record.expires) + " (issued " + UtcText(record.issued) +
                                     "): what the server offers may be stale, and clients fail their version request "
                                     "until it is re-signed with `hotlaunch refresh`");
  }
  // Applies whether or not the audience checks expiry.
  if (auto future = CheckNotFromTheFuture(record, audience.now); !future) {
    add(PublicationRule::Record, future.ErrorText());
  }
  // Both conditions must hold. With a record issued at 500 accepted and counting up to sequence 8,
  // one issued at 400 with sequence 8 is a replay; with sequence 9 it passes here, because a
  // higher number is a newer publication.
  if (record.issued < audience.issuedNotBefore && record.sequence <= audience.issuedCountsUpTo) {
    add(PublicationRule::Record, "it was issued at " + UtcText(record.issued) +
                                     ", before the record accepted already (issued " +
                                     UtcText(audience.issuedNotBefore) + "): an older signed record replayed");
  }
  // The issue time matters only to an audience with its own rule; the built-in one ignores it.
  if (auto rises = SequenceRule(audience, record.packageVersion, record.sequence, record.issued); !rises) {
    add(PublicationRule::Sequence, rises.ErrorText());
  }
  return problems;
}

// Judges a parsed manifest alone or against its record. With a record, the sequence rule is left
// to CheckRecordRules and the manifest only has to carry the same number; with a null record, the
// rule is applied to the manifest itself.
std::vector<PublicationProblem> CheckManifestRules(const PackageManifest& manifest, std::string_view bytes,
                                                   const VersionRecord* record, const PublicationAudience& audience,
                                                   const std::string& where) {
  std::vector<PublicationProblem> problems;
  auto add = [&](PublicationRule rule, const std::string& text) {
    problems.push_back({rule, "manifest " + where + " " + text});
  };
  if (manifest.packageName != audience.packageName) {
    add(PublicationRule::Package, "is for package " + manifest.packageName + ", not " + audience.packageName);
  }
  // With a record of the same scope, the record's rules said it already.
  const bool scopeJudged = record != nullptr && record->scope == manifest.scope;
  // If the audience wants "a/1" and both record and manifest say "b/1", the problem is reported
  // once, for the record. If only the manifest says "b/1", it is reported here and again as a
  // mismatch with the record.
  if (!audience.scope.empty() && manifest.scope != audience.scope && !scopeJudged) {
    add(PublicationRule::Scope, ScopeRefusal(manifest.scope, audience));
  }
  if (record != nullptr) {
    // Another version already explains other bytes, so size and hash are compared only when the
    // versions agree. Empty bytes skip that comparison too, and a different size settles it
    // without hashing.
    if (record->packageVersion != manifest.packageVersion) {
      add(PublicationRule::Package, "is of version " + manifest.packageVersion + ", its signed version record names " +
                                        record->packageVersion + " (files of two publications mixed)");
    } else if (!bytes.empty() &&
               (record->manifestSize != bytes.size() || record->manifestSha256 != base::Sha256::Of(bytes))) {
      add(PublicationRule::Record, "has " + std::to_string(bytes.size()) +
                                       " bytes with another SHA-256 than its signed version record names (a manifest "
                                       "of " +
                                       std::to_string(record->manifestSize) +
                                       " bytes): clients refuse the manifest; files of two publications mixed, publish "
                                       "the version again");
    }
    // Tested apart from version and bytes, so a mixed publication can show up under both.
    if (record->sequence != manifest.sequence || record->scope != manifest.scope) {
      add(PublicationRule::Record, "has sequence " + std::to_string(manifest.sequence) + " and scope " +
                                       ScopeText(manifest.scope) + ", its signed version record " +
                                       std::to_string(record->sequence) + " and " + ScopeText(record->scope) +
                                       ": clients refuse the manifest; files of two publications mixed");
    }
  } else if (auto rises = SequenceRule(audience, manifest.packageVersion, manifest.sequence, std::nullopt); !rises) {
    // With no record there is no issue time to pass on, so the rule gets none.
    add(PublicationRule::Sequence, "is refused: " + rises.ErrorText());
  }
  return problems;
}

// Lists what must be served for each file: the plain form, the compressed one if it has a name,
// and each delta. A file with a compressed form and two deltas gives four entries.
std::vector<StoredFormCheck> FormsOf(const PackageManifest& manifest) {
  std::vector<StoredFormCheck> forms;
  for (const ManifestFile& file : manifest.files) {
    StoredFormCheck plain;
    plain.name = file.fileName;
    plain.size = file.size;
    // The plain form is stored as it is, so its size on disk and its decoded size are the same
    // number.
    plain.decodedSize = file.size;
    plain.decodedSha256 = file.sha256;
    forms.push_back(plain);
    if (!file.storedName.empty()) {
      // Copying the plain entry keeps its decoded size and hash: whichever form a client fetches,
      // it must end up with the same file.
      StoredFormCheck stored = plain;
      stored.kind = StoredFormCheck::Kind::Zstd;
      stored.name = file.storedName;
      stored.size = file.storedSize;
      forms.push_back(stored);
    }
    for (const ManifestDelta& delta : file.deltas) {
      StoredFormCheck form = plain;
      form.kind = StoredFormCheck::Kind::Delta;
      form.name = delta.name;
      form.size = delta.size;
      // Name, size and hash of the earlier file the delta starts from; CheckForms uses the first
      // two to find it.
      form.baseName = delta.baseFileName;
      form.baseSize = delta.baseSize;
      form.baseSha256 = delta.baseSha256;
      forms.push_back(form);
    }
  }
  return forms;
}

// Error texts start with a verb because the caller puts the file's name in front. The base matters
// for a delta alone, and scratch must be a path no other check uses at the same time, as the
// decoded file goes there and is removed again.
base::Status CheckFormFile(const fs::path& path, const StoredFormCheck& form, const std::optional<fs::path>& base,
                           const fs::path& scratch) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return base::Error{"is missing"};
  if (!fs::is_regular_file(status)) return base::Error{"is not a regular file"};
  const auto size = fs::file_size(path, ec);
  if (ec) return base::Error{"cannot be read: " + ec.message()};
  // The cheapest test comes first: a wrong size settles the matter without hashing or decoding
  // anything.
  if (static_cast<std::int64_t>(size) != form.size) {
    return base::Error{"has " + std::to_string(size) + " bytes, the manifest lists " + std::to_string(form.size)};
  }
  // Plain files are hashed where they lie and need neither decoder nor scratch file.
  if (form.kind == StoredFormCheck::Kind::Plain) {
    auto digest = base::HashFile(path);
    if (!digest) return base::Error{"cannot be read"};
    if (digest->sha256 != form.decodedSha256)
      return base::Error{"has other bytes than the manifest lists (its SHA-256 differs)"};
    return {};
  }
  ZstdFileDecoder::Target target;
  // The decoder is told the size and hash the result must have, so its status also judges the
  // decoded content.
  target.decoded = scratch;
  target.size = form.decodedSize;
  target.sha256 = form.decodedSha256;
  if (form.kind == StoredFormCheck::Kind::Delta) {
    // Without the earlier file a delta cannot be decoded at all, so this is reported as its own
    // problem and not as a broken form.
    if (!base) return base::Error{"is a delta from " + form.baseName + ", which is neither here nor on the origin"};
    target.base = *base;
  }
  base::Status decoded;
  {
    // The block ends the decoder's life before the scratch file it wrote to is removed.
    ZstdFileDecoder decoder(target);
    decoded = DecodeFrameFile(path, decoder);
  }
  // Removed after a failed decode as well, so each worker leaves at most one decoded file on disk
  // at a time. The status is examined afterwards, and a failed removal does not change it.
  fs::remove(scratch, ec);
  if (!decoded) return base::Error{"does not rebuild the file it stands for: " + decoded.ErrorText()};
  return {};
}

// The root holds the publication itself; the base folders are further places where CheckForms
// looks for the earlier files of deltas.
FolderPublicationFiles::FolderPublicationFiles(fs::path root, std::vector<fs::path> baseFolders)
    : root_(std::move(root)), baseFolders_(std::move(baseFolders)) {}

base::Result<std::string> FolderPublicationFiles::ReadSmall(const std::string& name, std::size_t maxBytes) {
  return ReadBoundedFile(root_ / name, maxBytes);
}

std::vector<std::string> FolderPublicationFiles::CheckForms(const std::vector<StoredFormCheck>& forms) {
  // One slot for each form: the threads write to different elements and need no lock, and the
  // problems come out in the order of the forms, whichever thread finishes first.
  std::vector<std::string> problems(forms.size());
  // mkdtemp replaces the X's in place, so this must be a writable array, and scratch points into
  // it for as long as the folder is used.
  char pattern[] = "/tmp/hotlaunch-forms-XXXXXX";
  const char* scratch = ::mkdtemp(pattern);
  // Returned as a problem, because an empty list would mean that all forms passed.
  if (scratch == nullptr) return {"cannot make a scratch folder to decode the stored forms in"};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Taking the index and moving the counter on is one atomic step, so no form is checked twice.
    for (std::size_t i = next++; i < forms.size(); i = next++) {
      const StoredFormCheck& form = forms[i];
      std::optional<fs::path> base;
      if (form.kind == StoredFormCheck::Kind::Delta) {
        // The publication's own folder is searched before the base folders, and the first match
        // wins.
        std::vector<fs::path> places{root_};
        places.insert(places.end(), baseFolders_.begin(), baseFolders_.end());
        for (const fs::path& folder : places) {
          std::error_code ec;
          // A file under the right name but of another size is passed over, and the next folder
          // gets its chance. The base's bytes are not hashed at this point.
          if (fs::is_regular_file(fs::status(folder / form.baseName, ec)) &&
              static_cast<std::int64_t>(fs::file_size(folder / form.baseName, ec)) == form.baseSize) {
            base = folder / form.baseName;
            break;
          }
        }
      }
      // The index names the scratch file, so threads decoding side by side do not write to the
      // same one.
      const base::Status checked = CheckFormFile(root_ / form.name, form, base, fs::path(scratch) / std::to_string(i));
      if (!checked) problems[i] = Where(form.name) + " " + checked.ErrorText();
    }
  };
  base::RunParts(base::PartsFor(8), [&work](std::size_t) { work(); });
  std::error_code ec;
  // Comes after all parts have run, since their decoded files lie in this folder.
  fs::remove_all(scratch, ec);
  // Slots still empty belong to forms that passed: of three slots where only the second holds a
  // text, one problem remains.
  std::erase(problems, std::string());
  return problems;
}

std::string FolderPublicationFiles::Where(const std::string& name) const { return (root_ / name).string(); }

// Reads a whole file into memory with a ceiling on its size. The limit is tested twice, on the
// reported size and again while reading, so a file that grows in between cannot exceed it either.
base::Result<std::string> ReadBoundedFile(const fs::path& path, std::size_t maxBytes) {
  // Opened without blocking, so a named pipe is turned down below instead of holding up the check.
  auto opened = base::files::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!opened) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to nowhere is reported as one that cannot
    // be opened, not as missing.
    if (!fs::exists(fs::symlink_status(path, ec))) return base::Error{"missing"};
    return base::Error{"cannot be opened: " + opened.ErrorText()};
  }
  const int fd = opened->Get();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return base::Error{std::string("cannot be inspected: ") + std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) return base::Error{"not a regular file"};
  // The limit itself is allowed: with 100, a file of 100 bytes passes and one of 101 does not.
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    return base::Error{"larger than the limit of " + std::to_string(maxBytes) + " bytes"};
  }
  // A file whose size the system does not tell (those of /proc) is read only up to the limit too.
  std::string bytes;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Error{std::string("cannot be read: ") + std::strerror(errno)};
    if (got == 0) break;
    // Compares with the room left, which cannot go below zero because bytes never holds more than
    // the limit. With a limit of 100000 and 65536 bytes read, 34464 remain, so a slice of 40000 is
    // refused before it is added.
    if (static_cast<std::size_t>(got) > maxBytes - bytes.size()) {
      return base::Error{"larger than the limit of " + std::to_string(maxBytes) + " bytes"};
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

namespace {

void Add(PublicationCheck& check, PublicationRule rule, std::string text) {
  check.problems.push_back({rule, std::move(text)});
}

/// The version file: the version it names, when it can be read and names one.
std::optional<std::string> ReadPublishedVersionFile(PublicationFiles& files, const std::string& name,
                                                    PublicationCheck& check) {
  const std::string versionName = PackageLayout::VersionFileName(name);
  auto read = files.ReadSmall(versionName, MAX_PUBLISHED_VERSION_BYTES);
  if (!read) {
    Add(check, PublicationRule::Read, files.Where(versionName) + " is " + read.ErrorText());
    return std::nullopt;
  }
  // Kept as read, before trimming and before the name is judged, so the check also holds the bytes
  // of a version file that is refused.
  check.versionFileBytes = *read;
  std::string version(base::Trim(*read));
  // The version becomes part of file names in the next steps, so a text that is no valid version
  // stops here.
  if (auto valid = CheckPackageVersion(version); !valid) {
    Add(check, PublicationRule::Read, files.Where(versionName) + ": " + valid.ErrorText());
    return std::nullopt;
  }
  return version;
}

/// A record and a version file that name two versions: sound while each is whole (a publication
/// in progress, or a CDN that caches them apart), since clients with a key follow the record and
/// those without the version file; a warning then, else a problem.
void CompareRecordWithVersionFile(PublicationFiles& files, const PublicationAudience& audience,
                                  const std::string& fileVersion, PublicationCheck& check) {
  // Looks at the version that only the version file names. Whether its manifest holds up decides
  // between a warning and a problem; check.version stays with the record either way.
  const std::string& name = audience.packageName;
  const std::string otherName = PackageLayout::ManifestFileName(name, fileVersion);
  auto other = files.ReadSmall(otherName, MAX_PUBLISHED_MANIFEST_BYTES);
  auto otherSignature =
      files.ReadSmall(PackageLayout::SignatureFileName(name, fileVersion), MAX_PUBLISHED_SIGNATURE_BYTES);
  // An unreadable signature is passed on as none, and CheckManifestBytes decides with the
  // audience's key whether the manifest stands without it.
  const bool whole =
      other && CheckManifestBytes(*other, otherSignature ? std::optional<std::string>(*otherSignature) : std::nullopt,
                                  name, fileVersion, audience.publisherKey, files.Where(otherName))
                   .HasValue();
  const std::string text = files.Where(PackageLayout::VersionRecordFileName(name)) + " is the record of " +
                           check.record->packageName + " " + check.record->packageVersion +
                           ", but the version file names " + name + " " + fileVersion;
  if (whole) {
    check.warnings.push_back(text + ": clients without a key stay on " + fileVersion +
                             " until the version file is published too");
  } else {
    Add(check, PublicationRule::Package,
        text +
            ", whose manifest is not there whole: a deployment half copied, or "
            "files of two deployments mixed; publish the version again");
  }
}

/// The signed version record: read, verified, held to the record rules and compared with the
/// version file.
void CheckPublishedRecord(PublicationFiles& files, const PublicationAudience& audience,
                          const std::optional<std::string>& fileVersion, PublicationCheck& check) {
  // Leaves check.record empty when the record cannot be read or parsed, which ends
  // CheckPublication after this stage. A record that parses is kept even if it breaks rules, so
  // the manifest is still examined and its problems are reported in the same run.
  const std::string recordName = PackageLayout::VersionRecordFileName(audience.packageName);
  auto read = files.ReadSmall(recordName, MAX_VERSION_RECORD_BYTES);
  if (!read) {
    Add(check, PublicationRule::Read,
        files.Where(recordName) + " is " + read.ErrorText() +
            ": clients fail their version request without the signed version record; pack "
            "with --key, or re-sign it with `hotlaunch refresh`");
    return;
  }
  check.recordBytes = *read;
  base::Result<VersionRecord> parsed = VersionRecord::Parse(*read, audience.publisherKey);
  if (!parsed) {
    // The rule is picked by the word "signature" in the parser's message, so rewording that
    // message changes the rule reported.
    Add(check,
        parsed.ErrorText().find("signature") != std::string::npos ? PublicationRule::Signature
                                                                  : PublicationRule::Record,
        files.Where(recordName) + " is refused: " + parsed.ErrorText());
    return;
  }
  check.record = *parsed;
  for (PublicationProblem& problem :
       CheckRecordRules(*check.record, audience, files.Where(recordName) + " is refused: ")) {
    check.problems.push_back(std::move(problem));
  }
  // Without a readable version file there is nothing to compare, and that problem is in the list
  // already.
  if (fileVersion && *fileVersion != check.record->packageVersion) {
    CompareRecordWithVersionFile(files, audience, *fileVersion, check);
  }
}

/// The manifest of check.version and its signature, with the client's own checks, and the rules
/// against the record; its stored form is optional (clients fall back to the plain manifest), but
/// one that is there must hold these very bytes. Whether the manifest was taken.
bool CheckPublishedManifest(PublicationFiles& files, const PublicationAudience& audience, PublicationCheck& check) {
  // Expects check.version to be set, since every file name here is built from it. The raw bytes
  // are stored in the check as they are read, before they are judged.
  const std::string& name = audience.packageName;
  const bool keyed = !audience.publisherKey.empty();
  const std::string manifestName = PackageLayout::ManifestFileName(name, check.version);
  const std::string signatureName = PackageLayout::SignatureFileName(name, check.version);
  auto manifestRead = files.ReadSmall(manifestName, MAX_PUBLISHED_MANIFEST_BYTES);
  if (!manifestRead) {
    Add(check, PublicationRule::Read, files.Where(manifestName) + " is " + manifestRead.ErrorText());
    return false;
  }
  check.manifestBytes = *manifestRead;
  const std::string storedName = StoredManifestFileName(manifestName);
  // Failing to read the stored form is no problem in itself, so that error is dropped.
  if (auto stored = files.ReadSmall(storedName, MAX_PUBLISHED_MANIFEST_BYTES)) {
    auto decoded = DecodeStoredManifest(*stored, MAX_PUBLISHED_MANIFEST_BYTES);
    if (!decoded || *decoded != *check.manifestBytes) {
      Add(check, PublicationRule::StoredForm,
          files.Where(storedName) + " is not the stored form of " + manifestName +
              (decoded ? std::string() : " (" + decoded.ErrorText() + ")") + ": pack the version again");
    } else {
      // Kept only when it decodes to the plain manifest; otherwise the field stays unset.
      check.storedManifestBytes = std::move(*stored);
    }
  }
  if (auto signature = files.ReadSmall(signatureName, MAX_PUBLISHED_SIGNATURE_BYTES)) {
    // A missing signature is reported only when the audience has a key; without one the manifest
    // goes on unsigned.
    check.signatureBytes = *signature;
  } else if (keyed) {
    Add(check, PublicationRule::Signature,
        files.Where(signatureName) + " is " + signature.ErrorText() +
            ": the manifest is unsigned, and a client with a publisher key refuses it");
  }
  const CheckedManifest checked = CheckManifestBytes(*check.manifestBytes, check.signatureBytes, name, check.version,
                                                     audience.publisherKey, files.Where(manifestName));
  if (!checked) {
    // Skipped in one case: a key is set and the signature could not be read. That was reported
    // above, and the refusal that follows from it would repeat the same cause.
    if (check.signatureBytes || !keyed) {
      Add(check,
          checked.ErrorText().find("signature") != std::string::npos ? PublicationRule::Signature
                                                                     : PublicationRule::Package,
          checked.ErrorText());
    }
    return false;
  }
  // Set before the rules run, so the module and the stored forms can be checked even when a rule
  // is broken.
  check.manifest = checked->manifest;
  for (PublicationProblem& problem :
       CheckManifestRules(*check.manifest, *check.manifestBytes, check.record ? &*check.record : nullptr, audience,
                          files.Where(manifestName))) {
    check.problems.push_back(std::move(problem));
  }
  // True means that there is a manifest to go on with, not that it passed every rule.
  return true;
}

/// The game-logic module: present, and signed so that clients load it.
void CheckPublishedModule(PublicationFiles& files, const PublicationAudience& audience, PublicationCheck& check) {
  // Needs the manifest that CheckPublishedManifest stored, so it runs only after that returned
  // true.
  const PackageManifest& manifest = *check.manifest;
  const ManifestAsset* module = manifest.FindAsset(MODULE_LOCATION);
  if (module == nullptr) {
    // A package without the module is a problem only for an audience that requires one.
    if (audience.moduleRequired) {
      Add(check, PublicationRule::Module,
          files.Where(PackageLayout::ManifestFileName(audience.packageName, check.version)) + " lists no " +
              std::string(MODULE_LOCATION) +
              ": clients have no game logic to enter; add the module (signed), or pack with "
              "--no-module for a package without one");
    }
    return;
  }
  auto bytes = files.ReadSmall(manifest.FileOf(*module).fileName, MAX_PUBLISHED_MODULE_BYTES);
  std::optional<std::string> signature;
  // The signature is an asset of the package like the module, so its location leads to a content
  // file name, and that file is the one read.
  if (const ManifestAsset* signed_ = manifest.FindAsset(MODULE_SIGNATURE_LOCATION)) {
    const std::string& signatureName = manifest.FileOf(*signed_).fileName;
    auto read = files.ReadSmall(signatureName, MAX_PUBLISHED_SIGNATURE_BYTES);
    if (!read) {
      // Listed but not served: clients fail their module check on it as on a missing one.
      Add(check, PublicationRule::Read,
          files.Where(signatureName) + " (" + std::string(MODULE_SIGNATURE_LOCATION) + ") is " + read.ErrorText() +
              ": clients will not load the game logic");
      return;
    }
    signature = std::move(*read);
  }
  // Without a publisher key there is nothing to verify the module against.
  if (!bytes || audience.publisherKey.empty()) return;
  if (audience.moduleCheck) {
    // The audience's check gets the signature as an optional and so decides itself what a missing
    // one means.
    if (auto verified = audience.moduleCheck(std::move(*bytes), signature); !verified) {
      Add(check, PublicationRule::Module, verified.ErrorText() + ": clients will not load the game logic");
    }
  } else if (!signature) {
    // Without such a check only the presence of the signature is tested, not whether it fits the
    // module.
    Add(check, PublicationRule::Module,
        std::string(MODULE_LOCATION) + " has no " + std::string(MODULE_SIGNATURE_LOCATION) +
            ": clients will not load the game logic");
  }
}

}  // namespace

// Returns everything found up to the point where it had to stop, so a caller should read the
// problems and not infer success from a filled version. Checking the forms is optional because it
// reads and decodes every one of them.
PublicationCheck CheckPublication(PublicationFiles& files, const PublicationAudience& audience, bool checkForms) {
  PublicationCheck check;
  // The version: with a key, the signed record names it (the version file is for clients without
  // one, and must agree); without, the version file.
  const std::optional<std::string> fileVersion = ReadPublishedVersionFile(files, audience.packageName, check);
  if (!audience.publisherKey.empty()) {
    CheckPublishedRecord(files, audience, fileVersion, check);
    // With a key there is no falling back to the version file: if the record was not taken, the
    // version stays empty.
    if (check.record) check.version = check.record->packageVersion;
  } else if (fileVersion) {
    check.version = *fileVersion;
  }
  // Whichever source failed to give a version has already added its problem, so nothing is
  // reported here.
  if (check.version.empty()) return check;
  if (!CheckPublishedManifest(files, audience, check)) return check;
  CheckPublishedModule(files, audience, check);
  // Every form of every file: present, and rebuilding the bytes its entry names.
  if (checkForms) {
    // Stands last because the list of forms comes from the manifest taken above.
    for (std::string& problem : files.CheckForms(FormsOf(*check.manifest))) {
      Add(check, PublicationRule::StoredForm, std::move(problem));
    }
  }
  return check;
}

}  // namespace hotlaunch::package
