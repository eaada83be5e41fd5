/*
 * Ends long-running operations and tells their listeners. Succeed, Fail and Abort all lead to
 * SetStatus, which runs the stored callbacks when the status changes from not done to done.
 */
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>

namespace hotlaunch::package {

void AsyncOperationBase::OnCompleted(std::function<void(AsyncOperationBase&)> callback) {
  if (!callback) return;
  if (IsDone()) {
    callback(*this);
    return;
  }
  completed_.push_back(std::move(callback));
}

void AsyncOperationBase::SetStatus(EOperationStatus status) {
  const bool wasDone = IsDone();
  status_ = status;
  if (wasDone || !IsDone()) return;
  if (status_ == EOperationStatus::Succeed) progress_ = 1;
  // Keep this operation alive while its callbacks run, and let callbacks add callbacks.
  auto keep = weak_from_this().lock();
  // A callback may call OnCompleted while this loop runs. The status is already done, so the new
  // callback runs at once and the list being walked doesn't change.
  auto callbacks = std::move(completed_);
  completed_.clear();
  for (auto& callback : callbacks) callback(*this);
}

void AsyncOperationBase::Fail(std::string error) {
  error_ = std::move(error);
  SetStatus(EOperationStatus::Failed);
}

void AsyncOperationBase::Succeed() {
  error_.clear();
  SetStatus(EOperationStatus::Succeed);
}

void AsyncOperationBase::Abort() {
  if (IsDone()) return;
  if (started_) OnAbort();
  // OnAbort may have ended the operation itself, and that result then stands.
  if (!IsDone()) Fail("aborted");
}

}  // namespace hotlaunch::package
