/*
 * Keeps downloaded files in shard folders named after the first two characters of the file name,
 * together with an on-disk list of names and sizes. The list is a sorted base record plus a
 * journal that commits append to; rewriting the base empties the journal. LoadBlocking reconciles
 * list and folders at start-up, and Adopt takes its result into record_. Commit, RemoveAllExcept,
 * Drop and RunSerial queue jobs for the worker pool, one at a time, and a job's completion runs
 * before the next job starts. The cache's own jobs work on the disk and a copy of the root;
 * record_ is changed outside them.
 */
#include <hotlaunch/package/CacheStore.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Sha256.h>
#include <hotlaunch/engine/Log.h>
#include <hotlaunch/package/CrashPoint.h>
#include <hotlaunch/package/Crypto.h>
#include <hotlaunch/package/PackageLayout.h>
#include <hotlaunch/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

// A base record that does not start with exactly this text is ignored as a whole, so files listed
// only there are hashed again at the next load.
constexpr std::string_view RECORD_HEADER = "hotlaunch-cache 1\n";

fs::path RecordPath(const fs::path& root) { return root / "cache.record"; }
fs::path JournalPath(const fs::path& root) { return root / "cache.journal"; }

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
    // The whole field must be a number: 12x stops at the x and is rejected, as are an empty field
    // and -5.
    if (parsed.ec != std::errc() || parsed.ptr != sizeText.data() + sizeText.size() || size < 0) continue;
    if (!CheckFileName(name)) continue;
    lines.push_back({name, size, NameIndex::Hash(name)});
  }
  files.SetAll(lines);
}

CacheRecord ReadRecord(const fs::path& root) {
  CacheRecord files;
  auto base = base::files::ReadAll(RecordPath(root));
  auto journal = base::files::ReadAll(JournalPath(root));
  if (base) {
    std::string_view text = *base;
    if (text.substr(0, RECORD_HEADER.size()) == RECORD_HEADER) ReadRecordLines(text.substr(RECORD_HEADER.size()), files);
  }
  // The journal goes second, so that its newer lines override the base for the same name.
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

bool WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes, so the rest is offered again; EINTR means a signal
    // came before any byte was written.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// fsync acts on the file, not on the descriptor that wrote it, so a fresh read-only one also
// flushes changes made through another.
bool SyncPath(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Returns an error text, or none on success; a journal that does not exist counts as cleared. The
// sync makes the emptying itself survive a power loss.
std::optional<std::string> ClearJournal(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(JournalPath(root), ec)) return std::nullopt;
  if (::truncate(JournalPath(root).c_str(), 0) != 0 || !SyncPath(JournalPath(root))) {
    return "cannot clear " + JournalPath(root).string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

/// Whether a file's bytes match the SHA-256 its name starts with.
bool MatchesItsName(const fs::path& path, const std::string& name, const std::atomic<bool>* stop) {
  // A name without a leading 64-digit hash can't be checked against the bytes, so it counts as a
  // mismatch.
  if (name.size() < 64) return false;
  auto expected = ParseSha256Hex(std::string_view(name).substr(0, 64));
  if (!expected) return false;
  auto digest = base::HashFile(path, stop);
  return digest && digest->sha256 == *expected;
}

}  // namespace

CacheRecord CacheStore::ReadRecordBlocking(const fs::path& root) {
  return ReadRecord(root);
}

CacheStore::CacheStore(fs::path root) : root_(std::move(root)) {}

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

}  // namespace

fs::path CacheStore::FilePathIn(const fs::path& root, std::string_view fileName) {
  return ContentPath(root, fileName, {});
}

fs::path CacheStore::FilePath(std::string_view fileName) const { return ContentPath(root_, fileName, {}); }

// The suffix is added after the shard is taken from the name, so a part file lies beside its final
// file and the rename in Commit stays within one folder.
fs::path CacheStore::PartPath(std::string_view fileName) const { return ContentPath(root_, fileName, ".part"); }

std::optional<std::string> CacheStore::WriteRecordBlocking(const fs::path& root, const CacheRecord& files) {
  // Sorted, so that the record's bytes do not depend on the order files arrived in.
  std::vector<std::pair<std::string_view, std::int64_t>> entries(files.begin(), files.end());
  std::sort(entries.begin(), entries.end());
  std::size_t bytes = RECORD_HEADER.size();
  for (const auto& [name, size] : entries) bytes += name.size() + 22;
  std::string text(RECORD_HEADER);
  text.reserve(bytes);
  for (const auto& [name, size] : entries) AppendRecordLine(text, name, size);
  // The base is replaced before the journal is cleared. A crash between the two leaves old journal
  // lines to be replayed over the new base, whereas the other order could lose commits listed only
  // in the journal.
  if (auto written = base::files::WriteAtomically(RecordPath(root), text); !written) return written.ErrorText();
  return ClearJournal(root);
}

// Compares the recorded list with the files on disk and returns those that may be used; record_
// changes only when the result is passed to Adopt. An error can come with a filled list, when only
// rewriting the record failed.
CacheStore::LoadResult CacheStore::LoadBlocking(const fs::path& root, const std::atomic<bool>* stop) {
  LoadResult result;
  std::error_code ec;
  fs::create_directories(root / "files", ec);
  if (ec) {
    result.error = "cannot create the cache folder " + (root / "files").string() + ": " + ec.message();
    return result;
  }
  // A read-only cache is told at once rather than at the first file of a download.
  if (::access((root / "files").c_str(), W_OK) != 0) {
    result.error = "the cache folder " + (root / "files").string() + " is not writable: " + std::strerror(errno);
    return result;
  }
  const CacheRecord recorded = ReadRecord(root);
  // Asked of the file, not of the parsed list, so that a journal holding just a torn line counts
  // too.
  const bool journalHadLines = [&] {
    std::error_code sizeError;
    auto size = fs::file_size(JournalPath(root), sizeError);
    return !sizeError && size > 0;
  }();

  bool changed = false;
  for (fs::directory_iterator shard(root / "files", ec), end; !ec && shard != end; shard.increment(ec)) {
    if (!shard->is_directory(ec)) continue;
    const std::string shardName = shard->path().filename().string();
    for (fs::directory_iterator entry(shard->path(), ec); !ec && entry != fs::directory_iterator(); entry.increment(ec)) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        result.error = "stopped";
        return result;
      }
      const std::string name = entry->path().filename().string();
      std::error_code entryError;
      if (!entry->is_regular_file(entryError)) continue;
      if (EndsWith(name, ".part")) continue;  // kept for resuming
      // A file outside the folder FilePathIn gives for it would never be found: a name starting
      // with ab inside folder cd is deleted.
      if (EndsWith(name, ".tmp") || !CheckFileName(name) || FilePathIn(root, name).parent_path().filename() != shardName) {
        fs::remove(entry->path(), entryError);
        continue;
      }
      const auto size = static_cast<std::int64_t>(entry->file_size(entryError));
      if (entryError) continue;
      // The same name and size are enough here, which spares hashing the whole cache at each
      // start.
      if (recorded.Contains(name, size)) {
        result.files.Set(name, size);
        continue;
      }
      // Renamed into place but never recorded (a crash before its batch was synced), or listed
      // with another size: trusted only if its bytes match its name.
      changed = true;
      if (MatchesItsName(entry->path(), name, stop)) {
        result.files.Set(name, size);
        ++result.rehashed;
      } else {
        fs::remove(entry->path(), entryError);
        ++result.discarded;
      }
    }
    ec.clear();
  }
  // Catches recorded files that have gone from disk: with 10 listed and 9 of them found, the
  // record is rewritten. A file found but not listed has already set changed.
  if (result.files.Size() != recorded.Size()) changed = true;
  // Folding the journal in also removes a torn last line, which the next append would otherwise
  // continue, spoiling its first entry.
  if (changed || journalHadLines) {
    if (auto error = WriteRecordBlocking(root, result.files)) result.error = *error;
  }
  return result;
}

void CacheStore::Adopt(LoadResult result) { record_ = std::move(result.files); }

// Moves finished part files into place, makes them durable and only then lists them. The job fills
// result, and the completion, which runs after it, enters the committed files into record_.
// Arrivals fail one by one at the rename; after that the renamed ones succeed or fail as a group.
void CacheStore::Commit(std::vector<Arrival> arrivals, std::function<void(const CommitResult&)> done) {
  auto result = std::make_shared<CommitResult>();
  const fs::path root = root_;
  auto work = [root, arrivals = std::move(arrivals), result] {
    if (HOTLAUNCH_CRASH_POINT("cache.after-write")) {
      for (const Arrival& arrival : arrivals) {
        result->failed.emplace_back(arrival, std::string("cannot move ") + arrival.fileName + ".part into place: " +
                                                 std::strerror(errno));
      }
      return;
    }
    std::vector<Arrival> renamed;
    for (const Arrival& arrival : arrivals) {
      const fs::path target = FilePathIn(root, arrival.fileName);
      const std::string part = target.string() + ".part";
      if (::rename(part.c_str(), target.c_str()) != 0) {
        result->failed.emplace_back(arrival, std::string("cannot move ") + part + " into place: " + std::strerror(errno));
        continue;
      }
      renamed.push_back(arrival);
    }
    if (renamed.empty()) return;
    if (HOTLAUNCH_CRASH_POINT("cache.after-rename")) {
      // In place but not recorded: the start-up check hashes such files again before trusting them.
      const std::string error = std::string("cannot move downloaded files into place: ") + std::strerror(errno);
      for (const Arrival& arrival : renamed) result->failed.emplace_back(arrival, error);
      return;
    }
    // Durability: a few files get an fsync each (and their folders); a larger batch one syncfs.
    bool synced = true;
    if (renamed.size() <= 4) {
      std::set<fs::path> folders;
      for (const Arrival& arrival : renamed) {
        const fs::path target = FilePathIn(root, arrival.fileName);
        // SyncPath stands first so that an earlier failure does not skip the remaining files.
        synced = SyncPath(target) && synced;
        folders.insert(target.parent_path());
      }
      synced = !HOTLAUNCH_CRASH_POINT("cache.after-fsync") && synced;
      folders.insert(root / "files");
      // Syncing a file does not save its directory entry, so the shard folders are synced for the
      // new names, and the files folder for shards that were just created.
      for (const fs::path& folder : folders) synced = base::files::SyncDirectory(folder).Ok() && synced;
      synced = synced && !HOTLAUNCH_CRASH_POINT("cache.after-dir-fsync");
    } else {
      const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      synced = fd >= 0 && ::syncfs(fd) == 0;
      if (fd >= 0) ::close(fd);
      synced = synced && !HOTLAUNCH_CRASH_POINT("cache.after-fsync") && !HOTLAUNCH_CRASH_POINT("cache.after-dir-fsync");
    }
    std::string error;
    if (!synced) error = std::string("cannot sync downloaded files: ") + std::strerror(errno);
    if (error.empty()) {
      std::string lines;
      // Lines are written only after the sync: start-up accepts a listed file by size alone, so a
      // line reaching the disk before the data could vouch for wrong bytes.
      for (const Arrival& arrival : renamed) AppendRecordLine(lines, arrival.fileName, arrival.size);
      std::error_code ec;
      const bool isNew = !fs::exists(JournalPath(root), ec);
      const int fd = ::open(JournalPath(root).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || !WriteFully(fd, lines) || ::fdatasync(fd) != 0) {
        error = std::string("cannot write the cache record: ") + std::strerror(errno);
      }
      if (fd >= 0) ::close(fd);
      // A journal just created needs its entry in the root folder synced as well, or a power loss
      // could take the file and its lines with it.
      if (error.empty() && isNew && !base::files::SyncDirectory(root)) error = "cannot sync the cache folder";
      if (error.empty() && HOTLAUNCH_CRASH_POINT("cache.after-record")) {
        error = std::string("cannot write the cache record: ") + std::strerror(errno);
      }
    }
    if (!error.empty()) {
      // In place but not recorded: the start-up check hashes such files again before trusting them.
      for (const Arrival& arrival : renamed) result->failed.emplace_back(arrival, error);
      return;
    }
    result->committed = std::move(renamed);
  };
  // Needs the store to be owned by a shared_ptr; the captured self keeps it alive until the
  // completion has run.
  auto self = shared_from_this();
  Enqueue(std::move(work), [self, result, done = std::move(done)] {
    for (const Arrival& arrival : result->committed) self->record_.Set(arrival.fileName, arrival.size);
    if (done) done(*result);
  });
}

// Deletes cached files and part files whose name is not in keep. The job edits the list it reads
// from disk, while record_ is trimmed in the completion, which also logs the removed links. done
// gets the number of files deleted and an error text.
void CacheStore::RemoveAllExcept(std::shared_ptr<const std::unordered_set<std::string>> keep,
                                 std::function<void(std::size_t, const std::string&)> done) {
  struct Outcome {
    std::size_t removed = 0;
    std::string error;
    std::vector<std::string> links;  // planted links removed, for the log
  };
  auto outcome = std::make_shared<Outcome>();
  const fs::path root = root_;
  auto work = [root, keep, outcome] {
    // The record first, then the files: a record never lists a removed file, and a file left
    // behind by a crash is unlisted, so the start-up check hashes it and the next clean-up
    // removes it.
    auto files = ReadRecord(root);
    files.EraseIf([&](std::string_view name) { return keep->count(std::string(name)) == 0; });
    if (HOTLAUNCH_CRASH_POINT("cleanup.before-record")) {
      outcome->error = "cannot rewrite the cache record: " + std::string(std::strerror(errno));
      return;
    }
    if (auto error = WriteRecordBlocking(root, files)) {
      outcome->error = *error;
      return;
    }
    std::error_code ec;
    // Links are removed, never followed: a link in place of the files folder, a shard or a file
    // would otherwise make the clean-up delete what lies outside the sandbox.
    if (auto removed = base::files::RemovePlantedLink(root / "files")) {
      outcome->links.push_back(*removed);
      return;
    }
    // By default the iterator does not descend into linked folders, so the symlink test below sees
    // the link itself.
    for (fs::recursive_directory_iterator it(root / "files", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entryError;
      if (it->is_symlink(entryError)) {
        if (auto removed = base::files::RemovePlantedLink(it->path())) outcome->links.push_back(*removed);
        continue;
      }
      if (!it->is_regular_file(entryError)) continue;
      std::string name = it->path().filename().string();
      // A part file is judged by its final name, so an unfinished download of a kept file stays
      // and can resume.
      if (EndsWith(name, ".part")) name.resize(name.size() - 5);
      if (keep->count(name) != 0) continue;
      if (fs::remove(it->path(), entryError)) ++outcome->removed;
      if (HOTLAUNCH_CRASH_POINT("cleanup.after-remove")) {
        outcome->error = "cannot remove unused cache files: " + std::string(std::strerror(errno));
        return;
      }
    }
  };
  auto self = shared_from_this();
  Enqueue(std::move(work), [self, keep, outcome, done = std::move(done)] {
    self->record_.EraseIf([&](std::string_view name) { return keep->count(std::string(name)) == 0; });
    for (const std::string& line : outcome->links) engine::Log::Warning(line);
    if (done) done(outcome->removed, outcome->error);
  });
}

// Forgets the named files in record_ at once, before the disk job is queued; the job then takes
// them off the disk record and deletes them. Repeated names collapse in the set.
void CacheStore::Drop(std::vector<std::string> fileNames, std::function<void(const std::string& error)> done) {
  auto names = std::make_shared<const std::unordered_set<std::string>>(fileNames.begin(), fileNames.end());
  record_.EraseIf([&](std::string_view name) { return names->count(std::string(name)) != 0; });
  auto error = std::make_shared<std::string>();
  const fs::path root = root_;
  Enqueue(
      [root, names, error] {
        // The record first, as in the clean-up: a record never lists a removed file.
        auto files = ReadRecord(root);
        files.EraseIf([&](std::string_view name) { return names->count(std::string(name)) != 0; });
        if (auto written = WriteRecordBlocking(root, files)) {
          *error = *written;
          return;
        }
        for (const std::string& name : *names) {
          std::error_code ec;
          // A failed delete is ignored: the file is no longer listed, so the next load hashes it
          // before use.
          fs::remove(FilePathIn(root, name), ec);
        }
      },
      [error, done = std::move(done)] {
        if (done) done(*error);
      });
}

// Lets a caller run its own work between cache jobs, without overlapping any of them.
void CacheStore::RunSerial(std::function<void()> work, std::function<void()> done) {
  Enqueue(std::move(work), std::move(done));
}

// serial_ and serialRunning_ are used without a lock, and StartNext also runs from completions, so
// calls that queue work and completions must happen on the same thread.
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
        // serialRunning_ is still true here, so a job queued from inside done waits in serial_ and
        // the call below picks it up.
        if (done) done();
        self->StartNext();
      });
}

}  // namespace hotlaunch::package
