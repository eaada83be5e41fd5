#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/package/transfer/ResourceDownloader.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

class AppMetadata;
class UIPatch;

/// The hot update of one launch: a state machine of named procedures (fetch the app metadata,
/// check the app version, initialise the package, request its version, update the manifest,
/// create the downloader, download) that hand over to each other by name. Started and kept by
/// the resource manager as a long-running operation; it ends only through SetFinish, always as
/// succeeded, since every failure waits for the user's retry in the patch window.
///
/// Like every operation of the resource manager it must be owned by a std::shared_ptr: the
/// procedures' asynchronous steps hold it across their waits.
class PatchOperation final : public package::AsyncOperationBase {
 public:
  /// Where the run stands.
  enum class ESteps { None = 0, Update = 1, Done = 2 };

  /// Registers one object of each of the seven procedures; none is current until OnStart.
  PatchOperation(std::string packageName, package::EPlayMode playMode, engine::Ref<UIPatch> patchUI);
  ~PatchOperation() override;

  /// The resource package to patch.
  const std::string& PatchPackage() const { return patchPackage_; }
  /// Decides the version check and the package initialisation.
  package::EPlayMode PlayMode() const { return playMode_; }
  /// The patch window; none once the window is gone.
  const engine::Ref<UIPatch>& PatchUI() const { return patchUI_; }

  /// Made by ProcedureCreateDownloader, run (and re-run on retries) by ProcedureDownloadFiles.
  /// The app metadata that ProcedureFetchMetadata mapped; none before. The launcher takes it
  /// when the operation is done.
  const std::shared_ptr<const AppMetadata>& Metadata() const { return metadata_; }
  void SetMetadata(std::shared_ptr<const AppMetadata> metadata) { metadata_ = std::move(metadata); }
  const std::shared_ptr<package::ResourceDownloaderOperation>& Downloader() const { return downloader_; }
  void SetDownloader(std::shared_ptr<package::ResourceDownloaderOperation> downloader) {
    downloader_ = std::move(downloader);
  }
  /// The package version the server offers, from ProcedureUpdateVersion; a manifest retry uses it
  /// again as it stands.
  const std::string& PackageVersion() const { return packageVersion_; }
  void SetPackageVersion(std::string version) { packageVersion_ = std::move(version); }
  /// The text of the remote version file exactly as received; none until the version check read
  /// one (it never does in editor simulation and offline play mode).
  const std::optional<std::string>& RemoteVersion() const { return remoteVersion_; }
  void SetRemoteVersion(std::optional<std::string> version) { remoteVersion_ = std::move(version); }

  /// What this device's launches made of the package's versions, from the launcher; none where
  /// the package has no cache. The manifest step never switches to a version it marks bad.
  const std::shared_ptr<const package::LaunchJournal>& Journal() const { return journal_; }
  void SetJournal(std::shared_ptr<const package::LaunchJournal> journal) { journal_ = std::move(journal); }

  /// The message box the run waits at, and the reason that put it there, for whoever has to say
  /// why a launch stopped (the host's closing line). Set by each box a procedure shows, gone once
  /// its OK is pressed.
  struct WaitingBox {
    std::string text;    // the box's text, as shown
    std::string reason;  // what failed, in the words of the failing step
    std::uint64_t showing = 0;
  };
  const std::optional<WaitingBox>& Waiting() const { return waiting_; }
  /// Records the box just shown; returns its showing number, which ClearWaiting takes.
  std::uint64_t SetWaiting(std::string text, std::string reason);
  /// Forgets the box of that showing, if it is still the one the run waits at.
  void ClearWaiting(std::uint64_t showing);

  ESteps Steps() const { return _steps; }

  /// Registers a procedure under the name of its type and sets its Operation. The first object of
  /// a type stays; a later one gets its Operation set but is not stored. Throws
  /// std::invalid_argument for none.
  void AddProcedure(std::shared_ptr<ProcedureBase> task);
  template <class T>
  void AddProcedure() {
    AddProcedure(std::make_shared<T>());
  }

  /// Leaves the current procedure and enters the named one, synchronously: its DoEnter runs inside
  /// this call. DoExit goes to the procedure that was current before the one being left. Throws
  /// std::invalid_argument, changing nothing, for an empty name or one that is not registered.
  void ChangeProcedure(const std::string& taskName);
  template <class T>
  void ChangeProcedure() {
    ChangeProcedure(ProcedureName<T>());
  }

  /// Makes the named procedure both the previous and the current one and enters it, without an
  /// exit call. Throws std::invalid_argument for a name that is not registered.
  void Run(const std::string& taskName);
  template <class T>
  void Run() {
    Run(ProcedureName<T>());
  }

  /// The registered procedure of that name, or null.
  ProcedureBase* TryGetProcedure(const std::string& taskName) const;
  /// The procedure entered last, and the one that was current before it (null before OnStart).
  ProcedureBase* CurrentProcedure() const { return _nextProcedure; }
  ProcedureBase* PreviousProcedure() const { return _prevProcedure; }

  /// Ends the run as succeeded: status succeed, then the two end-of-run launch events, then the
  /// log line. Only the first call of a run does anything, so the events go out once.
  void SetFinish();

  /// This operation as a PatchOperation shared pointer.
  std::shared_ptr<PatchOperation> SharedFromThis();

 protected:
  /// Starts the stopwatch and enters ProcedureFetchMetadata.
  void OnStart() override;
  /// The run is driven by the procedures' own waits and the user's clicks, not by ticks.
  void OnUpdate() override {}
  void OnAbort() override {}

 private:
  std::string patchPackage_;
  package::EPlayMode playMode_;
  engine::Ref<UIPatch> patchUI_;
  std::shared_ptr<const AppMetadata> metadata_;
  std::optional<WaitingBox> waiting_;
  std::uint64_t showings_ = 0;
  std::shared_ptr<package::ResourceDownloaderOperation> downloader_;
  std::string packageVersion_;
  std::optional<std::string> remoteVersion_;
  std::shared_ptr<const package::LaunchJournal> journal_;

  ESteps _steps = ESteps::None;
  std::unordered_map<std::string, std::shared_ptr<ProcedureBase>> _procedures;
  /// Later objects of a registered type, not stored; their Operation is cleared with this operation.
  std::vector<std::weak_ptr<ProcedureBase>> rejected_;
  ProcedureBase* _prevProcedure = nullptr;
  ProcedureBase* _nextProcedure = nullptr;
  /// Start of the run on the monotonic clock.
  std::chrono::steady_clock::time_point _sw;
};

}  // namespace hotlaunch
