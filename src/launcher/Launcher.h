#pragma once

#include <memory>

#include "platform/engine/Component.h"
#include "platform/engine/Delegate.h"

namespace hotlaunch {

class AppMetadata;

/// The component that starts the whole system and the game logic's handle on start-up. The first
/// scene holds one scene object with it; it survives scene loads for the whole run.
class Launcher : public engine::Component {
 public:
  /// The registered launcher, or none.
  static engine::Ref<Launcher> Instance();

  /// The app metadata of this run, or none until the hot update has fetched it.
  const std::shared_ptr<const AppMetadata>& Metadata() const { return metadata_; }
  /// Stores the app metadata, replacing what was there; none empties it.
  void SetMetadata(std::shared_ptr<const AppMetadata> meta) { metadata_ = std::move(meta); }

  /// Raised with true when the application is paused (or regains focus), false when it resumes.
  /// The spelling is part of the game logic's contract.
  engine::Event<bool> OnApplactionPause;
  /// Raised once when the application quits.
  engine::Event<> OnApplactionQuit;

  Launcher() = default;
  Launcher(const Launcher& other) : Component(other) {}

 protected:
  /// Creation step: the first launcher registers itself, survives scene loads and applies the
  /// application settings; a later one destroys its own scene object.
  void Awake() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool hasFocus) override;
  void OnApplicationQuit() override;

 private:
  void InitApplicationSettings();

  std::shared_ptr<const AppMetadata> metadata_;
};

}  // namespace hotlaunch
