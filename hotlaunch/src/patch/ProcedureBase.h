#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <hotlaunch/platform/base/TypeName.h>

namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

class PatchOperation;

/// Base of the steps of the patch operation. A procedure is created once per operation and
/// entered again on every retry; the operation owns it. Concrete procedures override DoEnter only.
class ProcedureBase {
 public:
  virtual ~ProcedureBase() = default;
  ProcedureBase(const ProcedureBase&) = delete;
  ProcedureBase& operator=(const ProcedureBase&) = delete;

  /// The operation this procedure was registered with, or null before registration. Valid for as
  /// long as the operation lives, which owns the procedure.
  PatchOperation* Operation() const { return operation_; }
  void SetOperation(PatchOperation* operation) { operation_ = operation; }

  /// Called when the procedure becomes current, and directly by retries. Does nothing by default.
  virtual void DoEnter() {}
  /// The exit hook. Does nothing by default.
  virtual void DoExit() {}

 protected:
  ProcedureBase() = default;

  /// The operation as a shared pointer, for the procedure's asynchronous steps to hold across
  /// their waits: it keeps the operation and, with it, this procedure alive. Throws
  /// std::logic_error before registration.
  std::shared_ptr<PatchOperation> SharedOperation() const;

  /// A message-box callback that calls this procedure's DoEnter directly, as long as the
  /// operation still exists.
  std::function<void()> RetryByEnter();
  /// A message-box callback that changes the operation's procedure to T (by type), as long as the
  /// operation still exists.
  template <class T>
  std::function<void()> RetryByChange() const;

  /// The resource package named by the operation's PatchPackage; throws std::logic_error when the
  /// resource manager has none (the package step makes it before anything else needs it).
  std::shared_ptr<package::ResourcePackage> PatchedPackage() const;

  /// Shows a message box in the operation's patch window (nothing once the window is gone), and
  /// records it with reason, the failure that put it there, as the box the run waits at until
  /// its OK is pressed.
  void ShowMessageBox(std::string content, std::string reason, std::function<void()> ok) const;

 private:
  std::function<void()> RetryByChangeTo(std::string procedureName) const;

  PatchOperation* operation_ = nullptr;
};

/// The registry key of a procedure type: its namespace-qualified class name, the same for the
/// type and for any object of it.
template <class T>
std::string ProcedureName() {
  return base::TypeName<T>();
}
inline std::string ProcedureName(const ProcedureBase& procedure) { return base::TypeName(typeid(procedure)); }

template <class T>
std::function<void()> ProcedureBase::RetryByChange() const {
  return RetryByChangeTo(ProcedureName<T>());
}

}  // namespace hotlaunch
