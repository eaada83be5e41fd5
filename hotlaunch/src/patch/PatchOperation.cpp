#include <hotlaunch/src/patch/PatchOperation.h>

#include <stdexcept>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/src/patch/ElapsedSeconds.h>
#include <hotlaunch/src/patch/ProcedureCheckAppUpdate.h>
#include <hotlaunch/src/patch/ProcedureCreateDownloader.h>
#include <hotlaunch/src/patch/ProcedureDownloadFiles.h>
#include <hotlaunch/src/patch/ProcedureFetchMetadata.h>
#include <hotlaunch/src/patch/ProcedureInitPackage.h>
#include <hotlaunch/src/patch/ProcedureUpdateManifest.h>
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

PatchOperation::PatchOperation(std::string packageName, package::EPlayMode playMode, engine::Ref<UIPatch> patchUI)
    : patchPackage_(std::move(packageName)), playMode_(playMode), patchUI_(std::move(patchUI)) {
  // The order of registration does not order the steps: each procedure names its successor.
  AddProcedure<ProcedureFetchMetadata>();
  AddProcedure<ProcedureCheckAppUpdate>();
  AddProcedure<ProcedureInitPackage>();
  AddProcedure<ProcedureUpdateVersion>();
  AddProcedure<ProcedureUpdateManifest>();
  AddProcedure<ProcedureCreateDownloader>();
  AddProcedure<ProcedureDownloadFiles>();
}

PatchOperation::~PatchOperation() {
  // A procedure that someone else still holds must not point at a dead operation.
  for (auto& [name, procedure] : _procedures) {
    if (procedure->Operation() == this) procedure->SetOperation(nullptr);
  }
  for (const auto& weak : rejected_) {
    if (auto procedure = weak.lock(); procedure && procedure->Operation() == this) procedure->SetOperation(nullptr);
  }
}

void PatchOperation::AddProcedure(std::shared_ptr<ProcedureBase> task) {
  if (!task) throw std::invalid_argument("AddProcedure: the procedure must not be none");
  task->SetOperation(this);
  std::string name = ProcedureName(*task);
  if (_procedures.contains(name)) {
    rejected_.push_back(task);
    return;
  }
  _procedures.emplace(std::move(name), std::move(task));
}

void PatchOperation::ChangeProcedure(const std::string& taskName) {
  if (taskName.empty()) throw std::invalid_argument("ChangeProcedure: the procedure name must not be empty");
  ProcedureBase* next = TryGetProcedure(taskName);
  if (next == nullptr) throw std::invalid_argument("ChangeProcedure: no procedure is registered as " + taskName);
  if (_prevProcedure != nullptr) _prevProcedure->DoExit();
  _prevProcedure = _nextProcedure;
  _nextProcedure = next;
  next->DoEnter();
}

void PatchOperation::Run(const std::string& taskName) {
  ProcedureBase* procedure = TryGetProcedure(taskName);
  if (procedure == nullptr) throw std::invalid_argument("Run: no procedure is registered as " + taskName);
  _prevProcedure = procedure;
  _nextProcedure = procedure;
  procedure->DoEnter();
}

ProcedureBase* PatchOperation::TryGetProcedure(const std::string& taskName) const {
  auto it = _procedures.find(taskName);
  return it == _procedures.end() ? nullptr : it->second.get();
}

void PatchOperation::OnStart() {
  _sw = std::chrono::steady_clock::now();
  _steps = ESteps::Update;
  Run<ProcedureFetchMetadata>();
}

void PatchOperation::SetFinish() {
  if (_steps == ESteps::Done) return;
  _steps = ESteps::Done;
  Succeed();
  const std::chrono::milliseconds elapsed = ElapsedSince(_sw);
  LaunchReporter::Report("client_renew", json::OrderedStringMap{
                                             {"renew_tag", "资源更新完成"},
                                             {"renew_time_all", ElapsedSecondsText(elapsed)},
                                         });
  LaunchReporter::Report("client_version_check_renew", json::OrderedStringMap{{"version_check_result", "完成更新"}});
  engine::Log::Info("Package " + patchPackage_ + " patch done !");
}

std::uint64_t PatchOperation::SetWaiting(std::string text, std::string reason) {
  waiting_ = WaitingBox{std::move(text), std::move(reason), ++showings_};
  return showings_;
}

void PatchOperation::ClearWaiting(std::uint64_t showing) {
  if (waiting_ && waiting_->showing == showing) waiting_.reset();
}

std::shared_ptr<PatchOperation> PatchOperation::SharedFromThis() {
  return std::static_pointer_cast<PatchOperation>(shared_from_this());
}

}  // namespace hotlaunch
