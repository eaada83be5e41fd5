#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <hotlaunch/platform/tasks/Scheduler.h>

namespace hotlaunch::package {

/// Play modes of a package, by the numbers the game's launcher stores.
enum class EPlayMode {
  EditorSimulateMode = 0,
  OfflinePlayMode = 1,
  HostPlayMode = 2,
  WebPlayMode = 3,
  CustomPlayMode = 4
};

/// Where a long-running operation stands.
enum class EOperationStatus { None, Processing, Succeed, Failed };

/// Base of the resource manager's long-running operations. The manager starts an operation
/// (OnStart), ticks it once per frame within its time slice while it runs (OnUpdate), and aborts
/// the ones still running when the world shuts down (OnAbort). A subclass finishes by setting the
/// status to succeed or failed. Operations are held by std::shared_ptr; awaiting code uses
/// tasks::WaitFor(*operation) while holding that pointer.
class AsyncOperationBase : public tasks::IOperation, public std::enable_shared_from_this<AsyncOperationBase> {
 public:
  AsyncOperationBase() = default;
  AsyncOperationBase(const AsyncOperationBase&) = delete;
  AsyncOperationBase& operator=(const AsyncOperationBase&) = delete;
  ~AsyncOperationBase() override = default;

  EOperationStatus Status() const { return status_; }
  /// The failure text; empty unless the status is failed.
  const std::string& Error() const { return error_; }
  /// From 0 to 1.
  float Progress() const { return progress_; }
  /// Succeed or failed.
  bool IsDone() const override { return status_ == EOperationStatus::Succeed || status_ == EOperationStatus::Failed; }

  /// Called once on the main thread when the operation ends (at once when it already has).
  void OnCompleted(std::function<void(AsyncOperationBase&)> callback);

  /// Ends a running operation: OnAbort, then failed with the error "aborted".
  void Abort();

 protected:
  virtual void OnStart() {}
  virtual void OnUpdate() {}
  virtual void OnAbort() {}

  /// Setting succeed or failed ends the operation: the manager stops ticking it and the
  /// completion callbacks run.
  void SetStatus(EOperationStatus status);
  void SetError(std::string error) { error_ = std::move(error); }
  void SetProgress(float progress) { progress_ = progress; }
  /// Shorthands: failed with an error text; succeed with progress 1.
  void Fail(std::string error);
  void Succeed();

  /// Whether the manager has started this operation.
  bool IsStarted() const { return started_; }

 private:
  friend class ResourceManager;
  friend class OperationSystem;

  EOperationStatus status_ = EOperationStatus::None;
  std::string error_;
  float progress_ = 0;
  bool started_ = false;
  std::vector<std::function<void(AsyncOperationBase&)>> completed_;
};

}  // namespace hotlaunch::package
