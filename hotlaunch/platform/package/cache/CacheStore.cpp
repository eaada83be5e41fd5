#include <hotlaunch/platform/package/cache/CacheStore.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RECORD_HEADER = "hotlaunch-cache 1\n";

constexpr std::string_view RECORD_NAME = "cache.record";
constexpr std::string_view JOURNAL_NAME = "cache.journal";
/// The most that the record or its journal may hold: enough for the ten million files a manifest
/// may list, under content names (64 digits and an extension).
constexpr std::size_t MAX_RECORD_BYTES = base::files::MAX_READ_BYTES;

fs::path RecordPath(const fs::path& root) { return root / RECORD_NAME; }
fs::path JournalPath(const fs::path& root) { return root / JOURNAL_NAME; }

base::Result<base::files::Directory> OpenRoot(const fs::path& root) { return CacheStore::OpenRootBlocking(root); }

/// "files/<shard>/<name><suffix>", relative to the cache folder.
std::string ContentName(std::string_view fileName, std::string_view suffix = {}) {
  const std::string_view shard = fileName.size() >= 2 ? fileName.substr(0, 2) : std::string_view("__");
  std::string text;
  text.reserve(8 + shard.size() + fileName.size() + suffix.size());
  text += "files/";
  text += shard;
  text += '/';
  text += fileName;
  text += suffix;
  return text;
}

/// Adds "<name> TAB <size>" lines; a line without its '\n' (cut off by a crash) or with a bad
/// name or size is skipped. A later line for the same name wins.
void ReadRecordLines(std::string_view text, CacheRecord& files) {
  std::vector<CacheRecord::Pending> lines;
  lines.reserve(text.size() / 64);
  std::size_t position = 0;
  while (position < text.size()) {
    const auto end = text.find('\n', position);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(position, end - position);
    position = end + 1;
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, tab);
    const std::string_view sizeText = line.substr(tab + 1);
    std::int64_t size = -1;
    const auto parsed = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (parsed.ec != std::errc() || parsed.ptr != sizeText.data() + sizeText.size() || size < 0) continue;
    if (!CheckFileName(name)) continue;
    lines.push_back({name, size, NameIndex::Hash(name)});
  }
  files.SetAll(lines);
}

CacheRecord ReadRecord(const fs::path& root) {
  CacheRecord files;
  auto base = base::files::ReadAll(RecordPath(root), MAX_RECORD_BYTES);
  auto journal = base::files::ReadAll(JournalPath(root), MAX_RECORD_BYTES);
  if (base) {
    std::string_view text = *base;
    if (text.substr(0, RECORD_HEADER.size()) == RECORD_HEADER)
      ReadRecordLines(text.substr(RECORD_HEADER.size()), files);
  }
  if (journal) ReadRecordLines(*journal, files);
  return files;
}

void AppendRecordLine(std::string& text, std::string_view name, std::int64_t size) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  text += name;
  text += '\t';
  text.append(digits, end);
  text += '\n';
}

/// Whether the content file at relative (files/<shard>/<name>) is a regular file of size bytes.
bool InPlace(const base::files::Directory& root, const std::string& relative, std::int64_t size) {
  const auto slash = relative.rfind('/');
  auto shard = root.OpenFolder(relative.substr(0, slash));
  struct stat status {};
  return shard && ::fstatat(shard->Fd(), relative.c_str() + slash + 1, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode) && status.st_size == size;
}

base::Status ClearJournal(const base::files::Directory& root) {
  const std::string what = "cannot clear " + (root.Path() / JOURNAL_NAME).string();
  auto fd = root.OpenFile(JOURNAL_NAME, O_WRONLY | O_TRUNC);
  if (!fd && fd.Kind() == base::ErrorKind::NotFound) return {};
  if (!fd) return std::move(fd).Failure().Context(what);
  if (::fsync(fd->Get()) != 0) return base::Error::FromSystem(what, errno);
  return {};
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

/// Whether a file's bytes match the SHA-256 its name starts with.
bool MatchesItsName(const fs::path& path, const std::string& name, const std::atomic<bool>* stop,
                    std::int64_t maxBytes) {
  if (name.size() < 64) return false;
  auto expected = ParseSha256Hex(std::string_view(name).substr(0, 64));
  if (!expected) return false;
  auto digest = base::HashFile(path, stop, static_cast<std::uint64_t>(maxBytes));
  return digest && digest->sha256 == *expected;
}

}  // namespace

CacheRecord CacheStore::ReadRecordBlocking(const fs::path& root) { return ReadRecord(root); }

CacheStore::CacheStore(fs::path root) : root_(std::move(root)) { base::files::RegisterSandbox(SandboxOf(root_)); }

namespace {

/// "<root>/files/<shard>/<name><suffix>", built as one string: a path is parsed into its parts
/// each time it is made or extended, which showed when tens of thousands of files start.
fs::path ContentPath(const fs::path& root, std::string_view fileName, std::string_view suffix) {
  const std::string_view shard = fileName.size() >= 2 ? fileName.substr(0, 2) : std::string_view("__");
  const std::string& base = root.native();
  std::string text;
  text.reserve(base.size() + 8 + shard.size() + fileName.size() + suffix.size());
  text += base;
  if (!text.empty() && text.back() != '/') text += '/';
  text += "files/";
  text += shard;
  text += '/';
  text += fileName;
  text += suffix;
  return fs::path(std::move(text));
}

/// Removes what does not belong in a folder that holds only regular files (a shard, the
/// manifests): a link goes unfollowed, a FIFO, socket, device or folder unread; each is reported.
/// Returns whether the entry is a regular file, to be looked at further.
bool KeepOnlyRegular(const base::files::Directory& folder, const base::files::Directory::Entry& entry) {
  using Kind = base::files::Directory::Entry::Kind;
  if (entry.kind == Kind::Link) (void)folder.RemoveLink(entry.name);
  if (entry.kind == Kind::Other || entry.kind == Kind::Folder) (void)folder.RemoveUnlessRegular(entry.name);
  return entry.kind == Kind::File;
}

}  // namespace

fs::path CacheStore::FilePathIn(const fs::path& root, std::string_view fileName) {
  return ContentPath(root, fileName, {});
}

fs::path CacheStore::FilePath(std::string_view fileName) const { return ContentPath(root_, fileName, {}); }

fs::path CacheStore::PartPath(std::string_view fileName) const { return ContentPath(root_, fileName, ".part"); }

std::string CacheStore::PartPathInCache(std::string_view fileName) { return ContentName(fileName, ".part"); }

base::Status CacheStore::WriteRecordBlocking(const fs::path& root, const CacheRecord& files) {
  // Sorted, so that the record's bytes do not depend on the order files arrived in.
  std::vector<std::pair<std::string_view, std::int64_t>> entries(files.begin(), files.end());
  std::sort(entries.begin(), entries.end());
  std::size_t bytes = RECORD_HEADER.size();
  for (const auto& [name, size] : entries) bytes += name.size() + 22;
  std::string text(RECORD_HEADER);
  text.reserve(bytes);
  for (const auto& [name, size] : entries) AppendRecordLine(text, name, size);
  const base::files::Directory folder = HOTLAUNCH_TRY(OpenRoot(root));
  HOTLAUNCH_TRY(folder.WriteAtomically(RECORD_NAME, text));
  return ClearJournal(folder);
}

base::Result<base::files::Directory> CacheStore::OpenRootBlocking(const fs::path& root) {
  const fs::path sandbox = CacheStore::SandboxOf(root);
  base::files::RegisterSandbox(sandbox);
  auto anchor = base::files::Directory::Open(sandbox, base::files::Create::Yes);
  const fs::path relative = root.lexically_normal().lexically_relative(sandbox);
  if (!anchor || relative.empty() || relative == ".") return anchor;
  return anchor->OpenFolder(relative.string(), base::files::Create::Yes);
}

fs::path CacheStore::SandboxOf(const fs::path& root) {
  // <sandbox>/hotlaunch/<package>: everything from the sandbox down is resolved without links.
  const fs::path normal = root.lexically_normal();
  const fs::path folder = normal.has_filename() ? normal : normal.parent_path();
  if (folder.parent_path().filename() == MANAGER_FOLDER_NAME) return folder.parent_path().parent_path();
  return folder;
}

namespace {

/// Takes the content files of one shard that the record lists with their size, or whose bytes
/// match their name; removes the rest. Sets changed when the record must be written again.
base::Status ScanShard(const fs::path& root, const base::files::Directory& shard, const std::string& shardName,
                       const CacheRecord& recorded, const std::atomic<bool>* stop, CacheStore::LoadResult& result,
                       bool& changed) {
  auto entries = shard.List();
  if (!entries) return {};
  for (const base::files::Directory::Entry& entry : *entries) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      return base::Error{"stopped", base::ErrorKind::Cancelled};
    const std::string& name = entry.name;
    // Nothing but regular files belongs in a shard: anything else is never read, and goes.
    if (!KeepOnlyRegular(shard, entry)) continue;
    if (EndsWith(name, ".part")) continue;  // kept for resuming
    if (EndsWith(name, ".tmp") || !CheckFileName(name) ||
        CacheStore::FilePathIn(root, name).parent_path().filename() != shardName) {
      (void)shard.Remove(name);
      continue;
    }
    struct stat status {};
    if (::fstatat(shard.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    const auto size = static_cast<std::int64_t>(status.st_size);
    if (recorded.Contains(name, size)) {
      result.files.Set(name, size);
      continue;
    }
    // Renamed into place but never recorded (a crash before its batch was synced), or listed
    // with another size: trusted only if its bytes match its name, and never read past the
    // size its entry names (or the largest a manifest may name): a larger file is damaged.
    changed = true;
    const std::int64_t bound = std::min(recorded.Find(name).value_or(MAX_FILE_SIZE), MAX_FILE_SIZE);
    if (size > bound) {
      (void)shard.Remove(name);
      ++result.discarded;
      base::files::ReportSandboxRemoval("removed " + (shard.Path() / name).string() + ": it held " +
                                        std::to_string(size) + " bytes, more than the " + std::to_string(bound) +
                                        " its entry names; it is not read");
      continue;
    }
    if (MatchesItsName(shard.Path() / name, name, stop, bound)) {
      result.files.Set(name, size);
      ++result.rehashed;
    } else {
      (void)shard.Remove(name);
      ++result.discarded;
    }
  }
  return {};
}

}  // namespace

base::Result<CacheStore::LoadResult> CacheStore::LoadBlocking(const fs::path& root, const std::atomic<bool>* stop) {
  using base::files::Directory;
  const std::string filesFolder = (root / "files").string();
  auto opened = OpenRoot(root);
  auto files =
      opened ? opened->OpenFolder("files", base::files::Create::Yes) : base::Result<Directory>(opened.Failure());
  if (!files) return std::move(files).Failure().Context("cannot create the cache folder " + filesFolder);
  // A read-only cache is told at once rather than at the first file of a download.
  if (::faccessat(files->Fd(), ".", W_OK, 0) != 0)
    return base::Error::FromSystem("the cache folder " + filesFolder + " is not writable", errno);
  const CacheRecord recorded = ReadRecord(root);
  const bool journalHadLines = [&] {
    struct stat status {};
    return ::fstatat(opened->Fd(), std::string(JOURNAL_NAME).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) && status.st_size > 0;
  }();

  LoadResult result;
  bool changed = false;
  auto shards = files->List();
  for (const Directory::Entry& shardEntry : shards ? *shards : std::vector<Directory::Entry>{}) {
    // A link in place of a shard is removed, never read through.
    if (shardEntry.kind == Directory::Entry::Kind::Link) (void)files->RemoveLink(shardEntry.name);
    if (shardEntry.kind != Directory::Entry::Kind::Folder) continue;
    if (auto shard = files->OpenFolder(shardEntry.name))
      HOTLAUNCH_TRY(ScanShard(root, *shard, shardEntry.name, recorded, stop, result, changed));
  }
  // The manifests folder holds regular files alone, whichever of them a download goes on to open
  // (the manifest's partial file stays unopened when its stored form arrives instead).
  if (auto manifests = opened->OpenFolder("manifests")) {
    auto entries = manifests->List();
    for (const Directory::Entry& entry : entries ? *entries : std::vector<Directory::Entry>{})
      (void)KeepOnlyRegular(*manifests, entry);
  }
  if (result.files.Size() != recorded.Size()) changed = true;
  if (changed || journalHadLines) HOTLAUNCH_TRY(WriteRecordBlocking(root, result.files));
  return result;
}

void CacheStore::Adopt(LoadResult result) { record_ = std::move(result.files); }

namespace {

// A batch of at least this many files is renamed on several workers at once, in groups of its
// shards: renames in different folders do not wait for one another.
constexpr std::size_t PARALLEL_RENAMES_FROM = 64;
constexpr std::size_t MAX_RENAME_GROUPS = 4;

/// Renames the .part files of arrivals[group] (targets: each arrival's content name) into place,
/// each shard opened once; the ones that fail go to failed, the ones in place to renamed.
void MoveGroupIntoPlace(const base::files::Directory& folder, const std::vector<CacheStore::Arrival>& arrivals,
                        const std::vector<std::string>& targets, const std::vector<std::size_t>& group,
                        std::vector<CacheStore::Arrival>& renamed,
                        std::vector<std::pair<CacheStore::Arrival, std::string>>& failed) {
  std::map<std::string, base::Result<base::files::Directory>, std::less<>> shards;
  for (std::size_t index : group) {
    const CacheStore::Arrival& arrival = arrivals[index];
    const std::string& target = targets[index];
    const std::size_t slash = target.rfind('/');
    const std::string_view shardPath = std::string_view(target).substr(0, slash);
    auto shard = shards.find(shardPath);
    if (shard == shards.end()) shard = shards.emplace(std::string(shardPath), folder.OpenFolder(shardPath)).first;
    const std::string name = target.substr(slash + 1);
    // The rename moves a regular file alone: a link or a folder planted at the partial file's
    // name is removed and the file fails as missing (the one fstatat of a file's commit).
    const base::Status moved =
        shard->second ? shard->second->Rename(name + ".part", name) : base::Status(shard->second.Failure());
    // Content files are named by their bytes' SHA-256: one already in place with the size, whose
    // partial file is gone, is these bytes committed by an earlier batch (one of a run aborted
    // while its batch was being committed, whose files the next run verified again).
    if (!moved && (moved.Kind() != base::ErrorKind::NotFound || !InPlace(folder, target, arrival.size))) {
      failed.emplace_back(arrival, "cannot move " + arrival.fileName + ".part into place: " + moved.ErrorText());
      continue;
    }
    renamed.push_back(arrival);
  }
}

/// Renames each arrival's .part file into place, a large batch on several of the pool's workers
/// (pool may be null: then here alone); the ones that fail go to failed. Returns the ones in place.
std::vector<CacheStore::Arrival> MoveIntoPlace(const base::files::Directory& folder,
                                               const std::vector<CacheStore::Arrival>& arrivals,
                                               CacheStore::CommitResult& result, tasks::WorkerPool* pool) {
  const std::size_t groupCount = pool != nullptr && arrivals.size() >= PARALLEL_RENAMES_FROM
                                     ? std::min(MAX_RENAME_GROUPS, pool->ThreadCount() + 1)
                                     : 1;
  // Every file of a shard in one group, so that each shard is opened once.
  std::vector<std::string> targets;
  targets.reserve(arrivals.size());
  std::vector<std::vector<std::size_t>> groups(groupCount);
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const std::string& target = targets.emplace_back(ContentName(arrivals[i].fileName));
    groups[std::hash<std::string_view>{}(std::string_view(target).substr(0, target.rfind('/'))) % groupCount].push_back(
        i);
  }
  struct Outcome {
    std::vector<CacheStore::Arrival> renamed;
    std::vector<std::pair<CacheStore::Arrival, std::string>> failed;
  };
  std::vector<Outcome> outcomes(groupCount);
  auto move = [&](std::size_t g) {
    MoveGroupIntoPlace(folder, arrivals, targets, groups[g], outcomes[g].renamed, outcomes[g].failed);
  };
  if (groupCount == 1) {
    move(0);
  } else {
    pool->ForEach(groupCount, move);
  }
  std::vector<CacheStore::Arrival> renamed;
  renamed.reserve(arrivals.size());
  for (Outcome& outcome : outcomes) {
    std::move(outcome.renamed.begin(), outcome.renamed.end(), std::back_inserter(renamed));
    std::move(outcome.failed.begin(), outcome.failed.end(), std::back_inserter(result.failed));
  }
  return renamed;
}

/// Makes the renamed files durable: a few get an fsync each (and their folders); a larger batch
/// one syncfs.
base::Status SyncRenamed(const base::files::Directory& folder, const std::vector<CacheStore::Arrival>& renamed) {
  const base::Error failed = base::Error::FromSystem("cannot sync downloaded files", EIO);
  if (renamed.size() > 4) {
    if (::syncfs(folder.Fd()) != 0) return base::Error::FromSystem("cannot sync downloaded files", errno);
    if (HOTLAUNCH_CRASH_POINT("cache.after-fsync") || HOTLAUNCH_CRASH_POINT("cache.after-dir-fsync")) return failed;
    return {};
  }
  base::Status synced;
  std::set<std::string> folders;
  for (const CacheStore::Arrival& arrival : renamed) {
    const std::string target = ContentName(arrival.fileName);
    if (auto fd = folder.OpenFile(target, O_RDONLY); !fd) {
      synced = std::move(fd).Failure().Context("cannot sync downloaded files");
    } else if (::fsync(fd->Get()) != 0) {
      synced = base::Error::FromSystem("cannot sync downloaded files", errno);
    }
    folders.insert(target.substr(0, target.rfind('/')));
  }
  if (HOTLAUNCH_CRASH_POINT("cache.after-fsync")) return failed;
  folders.insert("files");
  for (const std::string& shard : folders) {
    auto opened = folder.OpenFolder(shard);
    base::Status done = opened ? opened->Sync() : base::Status(opened.Failure());
    if (!done) synced = std::move(done).Context("cannot sync downloaded files");
  }
  if (synced && HOTLAUNCH_CRASH_POINT("cache.after-dir-fsync")) return failed;
  return synced;
}

/// Appends the renamed files to the record's journal and syncs it (and the folder, when the
/// journal is new).
base::Status AppendToJournal(const base::files::Directory& folder, const std::vector<CacheStore::Arrival>& renamed) {
  std::string lines;
  for (const CacheStore::Arrival& arrival : renamed) AppendRecordLine(lines, arrival.fileName, arrival.size);
  // The open of a journal there already says it is there; only a new one makes its folder change.
  auto opened = folder.OpenFile(JOURNAL_NAME, O_WRONLY | O_APPEND);
  const bool isNew = !opened && opened.Kind() == base::ErrorKind::NotFound;
  if (isNew) opened = folder.OpenFile(JOURNAL_NAME, O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
  const base::files::UniqueFd journal = HOTLAUNCH_TRY(std::move(opened).Context("cannot write the cache record"));
  if (!base::files::WriteFully(journal.Get(), lines) || ::fdatasync(journal.Get()) != 0)
    return base::Error::FromSystem("cannot write the cache record", errno);
  if (isNew) HOTLAUNCH_TRY(folder.Sync().Context("cannot sync the cache folder"));
  if (HOTLAUNCH_CRASH_POINT("cache.after-record")) return base::Error::FromSystem("cannot write the cache record", EIO);
  return {};
}

}  // namespace

void CacheStore::Commit(std::vector<Arrival> arrivals, std::function<void(const CommitResult&)> done) {
  auto result = std::make_shared<CommitResult>();
  const fs::path root = root_;
  tasks::WorkerPool* pool = &tasks::WorkerPool::Current();
  auto work = [root, arrivals = std::move(arrivals), result, pool] {
    if (HOTLAUNCH_CRASH_POINT("cache.after-write")) {
      for (const Arrival& arrival : arrivals) {
        result->failed.emplace_back(
            arrival, std::string("cannot move ") + arrival.fileName + ".part into place: " + std::strerror(EIO));
      }
      return;
    }
    auto folder = OpenRoot(root);
    if (!folder) {
      for (const Arrival& arrival : arrivals) result->failed.emplace_back(arrival, folder.ErrorText());
      return;
    }
    std::vector<Arrival> renamed = MoveIntoPlace(*folder, arrivals, *result, pool);
    if (renamed.empty()) return;
    base::Status recorded;
    if (HOTLAUNCH_CRASH_POINT("cache.after-rename")) {
      recorded = base::Error::FromSystem("cannot move downloaded files into place", EIO);
    } else {
      recorded = SyncRenamed(*folder, renamed);
      if (recorded) recorded = AppendToJournal(*folder, renamed);
    }
    if (!recorded) {
      // In place but not recorded: the start-up check hashes such files again before trusting them.
      for (const Arrival& arrival : renamed) result->failed.emplace_back(arrival, recorded.ErrorText());
      return;
    }
    result->committed = std::move(renamed);
  };
  auto self = shared_from_this();
  Enqueue(std::move(work), [self, result, done = std::move(done)] {
    for (const Arrival& arrival : result->committed) self->record_.Set(arrival.fileName, arrival.size);
    if (done) done(*result);
  });
}

void CacheStore::RemoveAllExcept(std::shared_ptr<const std::unordered_set<std::string>> keep,
                                 std::function<void(std::size_t, const std::string&)> done) {
  struct Outcome {
    std::size_t removed = 0;
    std::string error;
  };
  auto outcome = std::make_shared<Outcome>();
  const fs::path root = root_;
  auto work = [root, keep, outcome] {
    using base::files::Directory;
    // The record first, then the files: a record never lists a removed file, and a file left
    // behind by a crash is unlisted, so the start-up check hashes it and the next clean-up
    // removes it.
    auto files = ReadRecord(root);
    files.EraseIf([&](std::string_view name) { return keep->count(std::string(name)) == 0; });
    if (HOTLAUNCH_CRASH_POINT("cleanup.before-record")) {
      outcome->error = "cannot rewrite the cache record: " + std::string(std::strerror(EIO));
      return;
    }
    if (auto written = WriteRecordBlocking(root, files); !written) {
      outcome->error = written.ErrorText();
      return;
    }
    // Links are removed, never followed: a link in place of the files folder, a shard or a file
    // would otherwise make the clean-up delete what lies outside the sandbox. Every folder is
    // opened relative to the last with O_NOFOLLOW, so none can be swapped for a link meanwhile.
    auto folder = OpenRoot(root);
    auto content = folder ? folder->OpenFolder("files") : base::Result<Directory>(folder.Failure());
    if (!content) return;  // no files folder (or a link in its place, now removed)
    auto shards = content->List();
    for (const Directory::Entry& shardEntry : shards ? *shards : std::vector<Directory::Entry>{}) {
      if (shardEntry.kind == Directory::Entry::Kind::Link) (void)content->RemoveLink(shardEntry.name);
      if (shardEntry.kind != Directory::Entry::Kind::Folder) continue;
      auto shard = content->OpenFolder(shardEntry.name);
      if (!shard) continue;
      auto entries = shard->List();
      for (const Directory::Entry& entry : entries ? *entries : std::vector<Directory::Entry>{}) {
        if (entry.kind == Directory::Entry::Kind::Link) (void)shard->RemoveLink(entry.name);
        if (entry.kind != Directory::Entry::Kind::File) continue;
        std::string name = entry.name;
        if (EndsWith(name, ".part")) name.resize(name.size() - 5);
        if (keep->count(name) != 0) continue;
        if (shard->Remove(entry.name)) ++outcome->removed;
        if (HOTLAUNCH_CRASH_POINT("cleanup.after-remove")) {
          outcome->error = "cannot remove unused cache files: " + std::string(std::strerror(EIO));
          return;
        }
      }
    }
  };
  auto self = shared_from_this();
  Enqueue(std::move(work), [self, keep, outcome, done = std::move(done)] {
    self->record_.EraseIf([&](std::string_view name) { return keep->count(std::string(name)) == 0; });
    if (done) done(outcome->removed, outcome->error);
  });
}

void CacheStore::Drop(std::vector<std::string> fileNames, std::function<void(const base::Status& dropped)> done) {
  auto names = std::make_shared<const std::unordered_set<std::string>>(fileNames.begin(), fileNames.end());
  record_.EraseIf([&](std::string_view name) { return names->count(std::string(name)) != 0; });
  auto dropped = std::make_shared<base::Status>();
  const fs::path root = root_;
  Enqueue(
      [root, names, dropped] {
        // The record first, as in the clean-up: a record never lists a removed file.
        auto files = ReadRecord(root);
        files.EraseIf([&](std::string_view name) { return names->count(std::string(name)) != 0; });
        if (auto written = WriteRecordBlocking(root, files); !written) {
          *dropped = written;
          return;
        }
        auto folder = OpenRoot(root);
        if (!folder) {
          *dropped = folder.Failure();
          return;
        }
        for (const std::string& name : *names) (void)folder->Remove(ContentName(name));
      },
      [dropped, done = std::move(done)] {
        if (done) done(*dropped);
      });
}

void LogPlantedLinks() {
  for (const std::string& line : base::files::TakePlantedLinkReports()) engine::Log::Warning(line);
}

void CacheStore::RunSerial(std::function<void()> work, std::function<void()> done) {
  Enqueue(std::move(work), std::move(done));
}

void CacheStore::Enqueue(std::function<void()> work, std::function<void()> done) {
  serial_.push_back({std::move(work), std::move(done)});
  if (!serialRunning_) StartNext();
}

void CacheStore::StartNext() {
  if (serial_.empty()) {
    serialRunning_ = false;
    return;
  }
  serialRunning_ = true;
  SerialJob job = std::move(serial_.front());
  serial_.pop_front();
  auto self = shared_from_this();
  tasks::WorkerPool::Current().Submit<int>(
      [work = std::move(job.work)] {
        work();
        return 0;
      },
      [self, done = std::move(job.done)](int) {
        if (done) done();
        self->StartNext();
      });
}

}  // namespace hotlaunch::package
