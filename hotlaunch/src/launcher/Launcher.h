#pragma once

#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Delegate.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::hotload {
class Module;
}
namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

class AppMetadata;
class LaunchGuard;
class PatchOperation;
class UIPatch;

/// The component that starts the whole system and the game logic's handle on start-up. The first
/// scene holds one scene object with it; it survives scene loads for the whole run. On its first
/// frame it runs the launch sequence: core systems, splash, patch, logic loading, game entry,
/// closing of the patch window.
class Launcher : public engine::Component {
 public:
  /// The registered launcher, or none.
  static engine::Ref<Launcher> Instance();

  /// The resource manager's play mode, set on the scene object ("资源系统运行模式"); read once, by
  /// the patch stage, and handed to the patch operation unchanged.
  package::EPlayMode PlayMode = package::EPlayMode::EditorSimulateMode;

  /// The app metadata of this run, or none until the hot update has fetched it.
  const std::shared_ptr<const AppMetadata>& Metadata() const { return metadata_; }
  /// Stores the app metadata, replacing what was there; none empties it.
  void SetMetadata(std::shared_ptr<const AppMetadata> meta) { metadata_ = std::move(meta); }

  /// Raised with true when the application is paused (or regains focus), false when it resumes.
  /// The spelling is part of the game logic's contract.
  engine::Event<bool> OnApplactionPause;
  /// Raised once when the application quits.
  engine::Event<> OnApplactionQuit;
  /// Raised just before the game logic's entry is called, for a host that names the game logic
  /// in what it reports (a crash inside the entry happens before the frame ends).
  engine::Event<> OnEnteringGame;

  /// The launch sequence once it has started: done when it ended, faulted when a stage failed.
  const tasks::Task<>& LaunchTask() const { return launchTask_; }

  /// The game logic's health call: its version works on this device, and becomes the one a later
  /// launch goes back to if a newer version keeps failing. Without the call, a version counts as
  /// good once the entry returned and GameSetting::HealthySeconds of frames followed without an
  /// unhandled failure. Safe to call more than once, and at any time.
  void ReportHealthy();
  /// The game logic's word that this launch has trouble that is not its version's (no network, its
  /// game server down): should the launch fail, the failure counts apart, and a version marked bad
  /// only for such failures is tried again later (see docs/rollback.md).
  void ReportTroubleOutside(const std::string& why);
  /// Whether this launch's verdict (good or failed) or what follows it is still being written; a
  /// host that ends the run when the launch ended waits for it too.
  bool IsSettling() const;
  /// What the host reports when the launch is over: whether the game logic's entry was called,
  /// and the first error that kept it from the game (empty when none was met).
  struct Verdict {
    bool entered = false;
    std::string firstError;
  };
  const Verdict& LaunchVerdict() const { return verdict_; }
  /// This launch's verdict in the launch journal once it is written: the version is good on this
  /// device (how it showed it) or the launch failed (why). None before, and in play modes without
  /// a journal (offline, editor simulation, web).
  struct Health {
    bool good = false;
    std::string version;
    std::string why;
  };
  std::optional<Health> LaunchHealth() const;
  /// Whether this launch keeps a launch journal (host play mode), so that LaunchHealth comes.
  bool KeepsJournal() const { return guard_ != nullptr; }
  /// The message box the hot update waits at, and the failure that put it there; none while no
  /// box waits.
  struct WaitingBox {
    std::string text;
    std::string reason;
  };
  std::optional<WaitingBox> Waiting() const;

  Launcher() = default;
  Launcher(const Launcher& other) : Component(other), PlayMode(other.PlayMode) {}

  void ReadFields(const nlohmann::json& fields) override;

 protected:
  /// Creation step: the first launcher registers itself, survives scene loads and applies the
  /// application settings; a later one destroys its own scene object.
  void Awake() override;
  /// First-frame step: starts the launch sequence as a fire-and-forget task.
  void Start() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool hasFocus) override;
  void OnApplicationQuit() override;

 private:
  void InitApplicationSettings();
  void InitCoreSystems();

  // Stages of the launch sequence, each awaited before the next begins.
  tasks::Task<> LaunchFlow();
  tasks::Task<> PlaySplashFlow();
  tasks::Task<> RunPatchFlow();
  tasks::Task<> LoadLogicDllsFlow();
  tasks::Task<> EnterGameBusiness();

  tasks::Task<> LoadAllAssemblies();
  tasks::Task<> LoadMetadataForAOTAssemblies();
  tasks::Task<> LoadHotfixDll();

  /// The patch window, which a stage needs; throws when it no longer exists.
  UIPatch& Window();

  /// Records the attempt before the game logic is loaded, and what came of it.
  tasks::Task<> LoadAndEnterGame();

  std::shared_ptr<const AppMetadata> metadata_;
  std::shared_ptr<LaunchGuard> guard_;     // in play modes with a cache; none otherwise
  std::shared_ptr<PatchOperation> patch_;  // the hot update, once started
  engine::Ref<UIPatch> patchUI;
  const hotload::Module* hotfixAssembly = nullptr;
  tasks::Task<> launchTask_;
  Verdict verdict_;
};

}  // namespace hotlaunch
