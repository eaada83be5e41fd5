#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/launcher/Launcher.h>

namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

/// The launcher's side of the launch journal of its package: it opens an attempt before the game
/// logic is loaded, and closes it as good (the game logic reported itself healthy, or played its
/// healthy seconds after the entry returned without an unhandled failure), as failed (the module
/// did not load, the entry or the loading threw, a failure escaped in the healthy seconds, or the
/// process died, which the next launch finds), or, on a clean quit before any of these, without a
/// verdict. A version that fails its limit of launches in a row is marked bad; the update stage
/// then goes back to the last good one.
///
/// Lives on the main thread. Its journal writes run one after another on the worker pool; the
/// caller holds the sandbox's cache lock for the whole run (the host does).
class LaunchGuard : public std::enable_shared_from_this<LaunchGuard> {
 public:
  struct Settings {
    int failedLaunchesBeforeRollback = 2;
    double healthySeconds = 10;
  };

  LaunchGuard(std::string packageName, std::filesystem::path cacheRoot, Settings settings);

  /// Reads the journal before the update stage: a damaged journal is reported and started again,
  /// an attempt left open by a process that died is ended as failed.
  void Open();
  /// The journal as it stands, for the update stage.
  std::shared_ptr<const package::LaunchJournal> Snapshot() const;
  const package::LaunchJournal& Journal() const { return journal_; }

  /// Records the attempt of the package's active version, its game-logic module and its manifest,
  /// durably, before anything of it is loaded. troubleOutside says why this launch may fail for a
  /// reason that is not the version's (see TroubleOutside), or is empty.
  tasks::Task<> BeginAttempt(std::shared_ptr<package::ResourcePackage> package, std::string troubleOutside = {});
  /// The game logic says that the launch under way has trouble that is not its version's (no
  /// network, its server down): a failure of this launch counts apart.
  tasks::Task<> NoteTroubleOutside(std::string why);
  /// Ends the open attempt as failed, saying why in the log.
  tasks::Task<> RecordFailure(std::string why);
  /// The game logic's health call: ends the open attempt as good. Does nothing without one.
  void ReportHealthy();
  /// Starts counting the healthy seconds; called when the entry returned.
  void WatchHealth();
  /// The application quits: an attempt still open ends without a verdict, and the journal as it
  /// stands is written at once, after any write under way (the worker pool drops the writes it has
  /// not started when the world shuts down).
  void Abandon();

  /// Whether the verdict of this launch, or what follows it (its journal write, the clean-up of a
  /// version no longer needed), is still under way.
  bool IsSettling() const { return watching_ || writing_ || !writes_.empty() || cleaning_; }
  /// This launch's verdict once it is on disk; none before, and none for a launch that kept no
  /// attempt (a package without a version) or ended without a verdict.
  const std::optional<Launcher::Health>& Outcome() const { return outcome_; }

 private:
  struct PendingWrite {
    package::LaunchJournal journal;
    std::string purpose;
    std::uint64_t generation = 0;
    tasks::CompletionSource<> done;
  };
  /// What reached the disk, shared with the workers: a write never replaces a newer one.
  struct Disk {
    std::mutex mutex;
    std::uint64_t landed = 0;  // generation of the journal on disk
  };
  /// Writes journal under the disk's lock unless a newer generation is there. Blocking.
  [[nodiscard]] static base::Status WriteIfNewer(Disk& disk, const std::filesystem::path& root,
                                                 const package::LaunchJournal& journal, std::string_view purpose,
                                                 std::uint64_t generation);

  tasks::Task<> Write(std::string purpose);
  /// Whether the device holds version: it is the built-in one, or the cache stored its manifest.
  bool HoldsVersion(std::string_view version) const;
  void StartNextWrite();
  tasks::Task<> MarkGood(std::string how);
  tasks::Task<> Watch();
  void LogFailure(const package::LaunchJournal::VersionRecord& record, const std::string& why) const;

  std::string packageName_;
  std::filesystem::path cacheRoot_;
  Settings settings_;
  package::LaunchJournal journal_;
  std::deque<PendingWrite> writes_;
  std::shared_ptr<Disk> disk_ = std::make_shared<Disk>();
  std::uint64_t generation_ = 0;
  bool writing_ = false;
  bool watching_ = false;
  bool cleaning_ = false;
  std::optional<Launcher::Health> outcome_;
};

}  // namespace hotlaunch
