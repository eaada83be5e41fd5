/*
 * Gives the patch steps their way back to the operation that owns them, their retry callbacks and
 * their message boxes. The callbacks hold the operation weakly, so an open box does not keep it
 * alive, and a press after it is gone retries nothing. A step must have been given its operation
 * before it builds a retry, because SharedOperation throws otherwise.
 */
#include <hotlaunch/src/patch/ProcedureBase.h>

#include <stdexcept>

#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

std::shared_ptr<PatchOperation> ProcedureBase::SharedOperation() const {
  if (operation_ == nullptr) throw std::logic_error("the procedure " + ProcedureName(*this) + " is not registered");
  return operation_->SharedFromThis();
}

std::function<void()> ProcedureBase::RetryByEnter() {
  std::weak_ptr<PatchOperation> weak = SharedOperation();
  // The operation owns this procedure: while the operation can be locked, this procedure exists.
  return [weak, self = this] {
    if (auto operation = weak.lock()) self->DoEnter();
  };
}

std::function<void()> ProcedureBase::RetryByChangeTo(std::string procedureName) const {
  std::weak_ptr<PatchOperation> weak = SharedOperation();
  return [weak, name = std::move(procedureName)] {
    if (auto operation = weak.lock()) operation->ChangeProcedure(name);
  };
}

std::shared_ptr<package::ResourcePackage> ProcedureBase::PatchedPackage() const {
  const std::string& name = SharedOperation()->PatchPackage();
  auto resourcePackage = package::ResourceManager::GetPackage(name);
  if (!resourcePackage) throw std::logic_error("the resource manager has no package " + name);
  return resourcePackage;
}

void ProcedureBase::ShowMessageBox(std::string content, std::string reason, std::function<void()> ok) const {
  if (operation_ == nullptr) return;
  engine::Ref<UIPatch> window = operation_->PatchUI();
  if (!window) return;
  // The number returned here travels into the callback, so a press clears the wait of its own box.
  const std::uint64_t showing = operation_->SetWaiting(content, std::move(reason));
  std::weak_ptr<PatchOperation> weak = SharedOperation();
  window->ShowMessageBox(std::move(content), [weak, showing, ok = std::move(ok)] {
    // Cleared before ok runs, since ok may enter a step that shows another box and records a new
    // wait.
    if (auto operation = weak.lock()) operation->ClearWaiting(showing);
    if (ok) ok();
  });
}

}  // namespace hotlaunch
