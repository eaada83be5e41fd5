/*
 * Records how each launch of a package version ends, so that one that keeps failing can be marked
 * bad. Open reads the journal and fails an attempt left open by an earlier process, BeginAttempt
 * opens a new one, and RecordFailure, MarkGood or Abandon closes it. Changes go to journal_ in
 * memory first; Write then queues a copy, and the worker pool takes one copy at a time. Abandon
 * writes on the calling thread instead, and rising generation numbers keep a late worker from
 * replacing its newer journal.
 */
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/src/launcher/LaunchGuard.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch {

namespace {
const std::string TAG = "[LaunchJournal] ";

// Wall-clock time still means something to a later process, which a steady clock's reading need
// not.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

LaunchGuard::LaunchGuard(std::string packageName, std::filesystem::path cacheRoot, Settings settings)
    : packageName_(std::move(packageName)), cacheRoot_(std::move(cacheRoot)), settings_(settings) {}

std::shared_ptr<const package::LaunchJournal> LaunchGuard::Snapshot() const {
  // A copy, so later changes to journal_ do not reach whoever holds the snapshot.
  return std::make_shared<const package::LaunchJournal>(journal_);
}

void LaunchGuard::Open() {
  // Read here, on the main thread: the file is small and bounded, and the update stage that needs
  // it follows in the same frame.
  base::Status read = [&]() -> base::Status {
    // A failed read leaves the lambda here, so an unreadable file and a failed check both end in
    // the same branch below.
    journal_ = HOTLAUNCH_TRY(package::LaunchJournal::ReadBlocking(cacheRoot_));
    // What the file alone cannot tell: a bad verdict needs the failures the settings ask for, and
    // a last good version must be one this device can go back to.
    return journal_
        .CheckAgainst(settings_.failedLaunchesBeforeRollback,
                      [&](std::string_view version) { return HoldsVersion(version); })
        .Context(package::LaunchJournal::PathIn(cacheRoot_).string());
  }();
  bool rewrite = false;
  if (!read) {
    // Only what the journal knew is lost: the cache and its versions stay as they are.
    journal_ = package::LaunchJournal();
    engine::Log::Error(TAG + read.ErrorText() + "; the journal starts again");
    rewrite = true;
  }
  if (journal_.OpenAttempt()) {
    const package::LaunchJournal::VersionRecord* record =
        journal_.FailAttempt(settings_.failedLaunchesBeforeRollback, NowSeconds());
    LogFailure(*record, "its process ended before the game logic was healthy");
    rewrite = true;
  }
  // Queued before any later write of this launch; a crash before it lands finds the same journal
  // again and comes to the same verdict.
  if (rewrite) Write("open").Forget();
}

tasks::Task<> LaunchGuard::BeginAttempt(std::shared_ptr<package::ResourcePackage> package, std::string troubleOutside) {
  auto self = shared_from_this();
  const std::string version = package->GetPackageVersion();
  // No attempt is opened for a package without a version, and the health and failure calls that
  // follow then return early.
  if (version.empty()) co_return;
  std::string moduleHash;
  std::string manifestDigest;
  if (auto manifest = hotlaunch::package::PackageStateOf(*package).activeManifest) {
    // The hash stays empty when there is no active manifest or it does not list the module.
    if (const package::ManifestAsset* asset = manifest->FindAsset(hotload::HOTFIX_DLL)) {
      moduleHash = base::ToHex(manifest->files[asset->file].sha256);
    }
    if (manifest->checksum != base::Sha256Digest{}) manifestDigest = base::ToHex(manifest->checksum);
  }
  // The attempt is open in memory before the write is awaited, so a verdict that arrives meanwhile
  // finds it.
  journal_.BeginAttempt(version, moduleHash, manifestDigest, !troubleOutside.empty());
  if (!troubleOutside.empty()) {
    engine::Log::Info(TAG + "this launch of version " + version + " has trouble that is not the version's (" +
                      troubleOutside + "): a failure of it counts apart");
  }
  co_await Write("attempt");
}

tasks::Task<> LaunchGuard::NoteTroubleOutside(std::string why) {
  auto self = shared_from_this();
  // A repeated report would change nothing, so it costs no further write.
  if (!journal_.OpenAttempt() || journal_.OpenAttempt()->troubleOutside) co_return;
  journal_.NoteTroubleOutside();
  engine::Log::Info(TAG + "the game logic reports trouble that is not its version's (" + why +
                    "): a failure of this launch counts apart");
  co_await Write("outside");
}

bool LaunchGuard::HoldsVersion(std::string_view version) const {
  // The built-in package's version, or a manifest the cache stored, as a regular file.
  auto builtin = base::files::ReadAll(
      package::PackageLayout::BuiltinFolder(packageName_) / package::PackageLayout::VersionFileName(packageName_),
      package::PackageLayout::MAX_VERSION_FILE_BYTES);
  if (builtin && base::Trim(*builtin) == version) return true;
  struct stat status {};
  const std::filesystem::path manifest = package::CacheStore(cacheRoot_).ManifestFolder() /
                                         package::PackageLayout::ManifestFileName(packageName_, version);
  // lstat does not follow links, so a symbolic link in the manifest's place does not count as a
  // held version.
  return ::lstat(manifest.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

tasks::Task<> LaunchGuard::RecordFailure(std::string why) {
  auto self = shared_from_this();
  // Cleared before anything else, so that a running Watch leaves its loop instead of giving a
  // second verdict.
  watching_ = false;
  if (!journal_.OpenAttempt()) co_return;
  const package::LaunchJournal::VersionRecord* record =
      journal_.FailAttempt(settings_.failedLaunchesBeforeRollback, NowSeconds());
  LogFailure(*record, why);
  // The version is copied before the await, because record comes from the journal, which other
  // calls may change while this one is suspended.
  Launcher::Health outcome{false, record->version, why};
  co_await Write("failed");
  outcome_ = std::move(outcome);
}

void LaunchGuard::ReportHealthy() {
  if (!journal_.OpenAttempt()) return;
  MarkGood("the game logic reported itself healthy").Forget();
}

tasks::Task<> LaunchGuard::MarkGood(std::string how) {
  auto self = shared_from_this();
  watching_ = false;
  if (!journal_.OpenAttempt()) co_return;
  // Taken before MarkGood closes the attempt it is read from.
  const std::string version = journal_.OpenAttempt()->version;
  const bool newGood = journal_.MarkGood();
  engine::Log::Info(TAG + "version " + version + " is good on this device: " + how);
  Launcher::Health outcome{true, version, how};
  co_await Write("good");
  outcome_ = std::move(outcome);
  if (!newGood) co_return;
  // The version it replaces as the last good one is no longer needed: its files go.
  auto package = package::ResourceManager::GetPackage(packageName_);
  if (!package || !hotlaunch::package::PackageStateOf(*package).cache ||
      !hotlaunch::package::PackageStateOf(*package).activeManifest)
    co_return;
  // Keeps IsSettling true during the clean-up, which begins only after the verdict's own write has
  // finished.
  cleaning_ = true;
  auto clearing = package->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
  co_await tasks::WaitFor(*clearing);
  cleaning_ = false;
  if (clearing->Status() != package::EOperationStatus::Succeed) {
    engine::Log::Warning(TAG + "the files of the versions before " + version +
                         " were not cleared: " + clearing->Error());
  }
}

void LaunchGuard::WatchHealth() {
  // A second call while the count is running must not start another Watch.
  if (!journal_.OpenAttempt() || watching_) return;
  watching_ = true;
  Watch().Forget();
}

tasks::Task<> LaunchGuard::Watch() {
  auto self = shared_from_this();
  // Only a change from this value counts, so failures from before the entry returned are not held
  // against the healthy seconds.
  const std::uint64_t failuresBefore = tasks::UnhandledFailureCount();
  // Unscaled: a game that pauses its clock still runs.
  double played = 0;
  while (watching_ && played < settings_.healthySeconds) {
    co_await tasks::NextFrame();
    played += engine::World::Current().Time().unscaledDeltaTime;
    // Tested after the time is added but before the loop condition, so a failure in the very frame
    // that completes the healthy seconds still ends the launch as failed.
    if (tasks::UnhandledFailureCount() != failuresBefore) {
      co_await RecordFailure("an unhandled failure escaped the game logic in its first seconds");
      co_return;
    }
  }
  if (!watching_) co_return;  // a verdict came first
  co_await MarkGood(fmt::format("it ran {:g} s after its entry returned", settings_.healthySeconds));
}

void LaunchGuard::Abandon() {
  watching_ = false;
  // Read before AbandonAttempt closes the attempt, since afterwards nothing would show that the
  // journal had changed.
  const bool open = journal_.OpenAttempt().has_value();
  journal_.AbandonAttempt();
  if (!open && !writing_ && writes_.empty()) return;  // the disk has it all
  // Taking the next generation outdates every queued write: if this one lands as 4, a worker that
  // still holds 3 finds 3 <= 4 and leaves the file alone.
  const base::Status written = WriteIfNewer(*disk_, cacheRoot_, journal_, "quit", ++generation_);
  package::LogPlantedLinks();
  if (!written) engine::Log::Error(TAG + written.ErrorText());
}

base::Status LaunchGuard::WriteIfNewer(Disk& disk, const std::filesystem::path& root,
                                       const package::LaunchJournal& journal, std::string_view purpose,
                                       std::uint64_t generation) {
  // Held through the whole write, so the generation test and the write are one step, and a caller
  // waits for a write under way.
  std::lock_guard<std::mutex> lock(disk.mutex);
  if (generation <= disk.landed) return {};
  base::Status written = package::LaunchJournal::WriteBlocking(root, journal, purpose);
  // Raised only on success; after a failed write an older journal that has not landed yet may
  // still do so.
  if (written) disk.landed = generation;
  return written;
}

void LaunchGuard::LogFailure(const package::LaunchJournal::VersionRecord& record, const std::string& why) const {
  std::string line = fmt::format("{}a launch of version {} failed: {}; failed launches in a row: {}", TAG,
                                 record.version, why, record.failures);
  if (record.verdict == package::ELaunchVerdict::Bad) line += "; the version is marked bad on this device";
  engine::Log::Warning(line);
}

tasks::Task<> LaunchGuard::Write(std::string purpose) {
  auto self = shared_from_this();
  tasks::CompletionSource<> done;
  // The journal is copied as it stands now, so each queued write keeps the state of its own moment
  // even if journal_ changes before its turn.
  writes_.push_back(PendingWrite{journal_, std::move(purpose), ++generation_, done});
  if (!writing_) StartNextWrite();
  tasks::Task<> written = done.GetTask();
  co_await written;
}

void LaunchGuard::StartNextWrite() {
  if (writes_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  PendingWrite job = std::move(writes_.front());
  writes_.pop_front();
  auto self = shared_from_this();
  // The worker gets its own copies and a share of the disk state, so it never touches the guard's
  // members; self keeps the guard alive until the completion handler has run.
  tasks::WorkerPool::Current().Submit<base::Status>(
      [disk = disk_, root = cacheRoot_, journal = std::move(job.journal), purpose = std::move(job.purpose),
       generation = job.generation] { return WriteIfNewer(*disk, root, journal, purpose, generation); },
      [self, done = job.done](base::Status written) mutable {
        package::LogPlantedLinks();
        // A journal that cannot be written costs only the protection of this launch.
        if (!written) engine::Log::Error(TAG + written.ErrorText());
        // Must come before SetResult, which may resume the waiting coroutine at once. If that
        // coroutine queues another write, Write starts it and sets writing_ again, and the test
        // below then avoids starting a second one beside it.
        self->writing_ = false;
        // Completes the waiting task after a failed write too, so a disk error is logged but does
        // not hold back the launch or its outcome.
        done.SetResult();
        if (!self->writing_) self->StartNextWrite();
      });
}

}  // namespace hotlaunch
