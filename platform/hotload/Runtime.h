#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotload/AotImage.h"
#include "platform/hotload/Module.h"
#include "platform/hotload/ModuleLoader.h"
#include "platform/hotload/VerifiedModule.h"

namespace hotload {

/// The result of loading a module: the module, which stays loaded for the process, or one line
/// saying why it could not be loaded.
struct [[nodiscard]] LoadModuleResult {
  const Module* module = nullptr;
  std::string error;

  explicit operator bool() const { return module != nullptr; }
};

/// Metadata of one assembly as the runtime holds it.
struct SupplementedMetadata {
  std::string assemblyName;
  HomologousImageMode mode;
  std::vector<std::string> entries;
};

/// The hot-load runtime of the process: supplementary metadata of the ahead-of-time compiled
/// assemblies, and the game-logic modules loaded from verified bytes. Main thread only.
class Runtime {
 public:
  /// Hands the runtime the metadata image of an ahead-of-time compiled assembly. Gives Ok, or the
  /// reason the image was not taken; a refused image changes nothing. Metadata is supplemented once
  /// per assembly: a second image of an assembly already held gives AssemblyAlreadyLoaded and the
  /// first one stays, whatever its bytes or mode. This runtime keeps images of both modes alike and
  /// records the mode with them.
  [[nodiscard]] static LoadImageErrorCode LoadMetadataForAOTAssembly(std::string_view image, HomologousImageMode mode);

  /// The metadata held for an assembly, or null.
  static const SupplementedMetadata* FindMetadata(std::string_view assemblyName);
  /// The assemblies whose metadata is held, in the order it was supplemented.
  static std::vector<std::string> SupplementedAssemblies();
  /// Forgets every supplemented image, as a new process would start; for hosts and tests that run
  /// several launches in one process. Loaded modules are not affected.
  static void ForgetMetadata();

  /// Loads a game-logic module from its verified bytes with the current loader. The module is kept
  /// for the rest of the process; there is no unloading.
  static LoadModuleResult LoadModule(const VerifiedModule& module);
  /// Every module loaded so far, oldest first.
  static std::vector<const Module*> LoadedModules();

  /// The loader backend in use; the native loader unless another was set.
  static IModuleLoader& ModuleLoader();
  /// Replaces the loader backend for later loads; modules already loaded stay. Null restores the
  /// native loader.
  static void SetModuleLoader(std::unique_ptr<IModuleLoader> loader);
};

}  // namespace hotload
