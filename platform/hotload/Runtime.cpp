/*
 * Keeps one State for the process behind Current(), which the static Runtime methods read and
 * change. Metadata images are decoded, checked against the names already held and appended, while
 * modules come from the current loader and join a list that nothing here shrinks. No lock is
 * taken, so calls must not overlap.
 */
#include "platform/hotload/Runtime.h"

#include <algorithm>

#include "platform/hotload/NativeModuleLoader.h"

namespace hotload {

namespace {

/// Process-wide state. It is never destroyed: module code, which the module list refers to, may
/// run until the process ends.
struct State {
  std::vector<SupplementedMetadata> metadata;
  std::vector<std::unique_ptr<Module>> modules;
  std::unique_ptr<IModuleLoader> loader = std::make_unique<NativeModuleLoader>();
};

State& Current() {
  static auto* state = new State;
  return *state;
}

}  // namespace

LoadImageErrorCode Runtime::LoadMetadataForAOTAssembly(std::string_view image, HomologousImageMode mode) {
  if (mode != HomologousImageMode::Consistent && mode != HomologousImageMode::SuperSet) {
    return LoadImageErrorCode::InvalidHomologousMode;
  }
  AotImage decoded;
  // Decoding fills a local, so a refusal returns before the shared list is touched. The duplicate
  // lookup has to come before the push, which moves the name out of decoded.
  if (const LoadImageErrorCode code = DecodeAotImage(image, decoded); code != LoadImageErrorCode::Ok) return code;
  if (FindMetadata(decoded.assemblyName)) return LoadImageErrorCode::AssemblyAlreadyLoaded;
  Current().metadata.push_back({std::move(decoded.assemblyName), mode, std::move(decoded.entries)});
  return LoadImageErrorCode::Ok;
}

const SupplementedMetadata* Runtime::FindMetadata(std::string_view assemblyName) {
  const auto& metadata = Current().metadata;
  auto it = std::find_if(metadata.begin(), metadata.end(),
                         [assemblyName](const SupplementedMetadata& held) { return held.assemblyName == assemblyName; });
  // Points into the vector itself: a later append or ForgetMetadata can leave it dangling, so it
  // should not be kept.
  return it == metadata.end() ? nullptr : &*it;
}

std::vector<std::string> Runtime::SupplementedAssemblies() {
  std::vector<std::string> names;
  for (const SupplementedMetadata& held : Current().metadata) names.push_back(held.assemblyName);
  return names;
}

void Runtime::ForgetMetadata() { Current().metadata.clear(); }

LoadModuleResult Runtime::LoadModule(const VerifiedModule& module) {
  LoaderOutcome outcome = Current().loader->Load(module);
  if (!outcome) {
    if (outcome.error.empty()) outcome.error = module.Location() + " cannot be loaded: the loader gave no reason";
    return LoadModuleResult{nullptr, std::move(outcome.error)};
  }
  Current().modules.push_back(std::move(outcome.module));
  // The vector holds unique_ptrs, so this raw pointer stays good when later loads make the vector
  // grow.
  return LoadModuleResult{Current().modules.back().get(), {}};
}

std::vector<const Module*> Runtime::LoadedModules() {
  std::vector<const Module*> modules;
  for (const auto& module : Current().modules) modules.push_back(module.get());
  return modules;
}

IModuleLoader& Runtime::ModuleLoader() { return *Current().loader; }

void Runtime::SetModuleLoader(std::unique_ptr<IModuleLoader> loader) {
  Current().loader = loader ? std::move(loader) : std::make_unique<NativeModuleLoader>();
}

}  // namespace hotload
