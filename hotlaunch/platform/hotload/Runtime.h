#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/hotload/AotImage.h>
#include <hotlaunch/platform/hotload/LuaSandbox.h>
#include <hotlaunch/platform/hotload/Module.h>
#include <hotlaunch/platform/hotload/ModuleLoader.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>

namespace hotlaunch::hotload {

/// Which kinds of game-logic module the build may load, as the project's app.json says
/// ("codePolicy"). Stores that forbid downloaded native code need Interpreted.
enum class CodePolicy {
  Any,          // "any": native libraries and Lua module bundles, source or precompiled
  Interpreted,  // "interpreted": Lua module bundles of source only; a native module is refused before it
                // is mapped, and precompiled Lua (bytecode, which a crafted chunk turns into access to
                // memory) before it is run
};

/// "any" or "interpreted".
std::string_view CodePolicyName(CodePolicy policy);
/// The policy of that name, or nothing.
std::optional<CodePolicy> CodePolicyByName(std::string_view name);

/// The format of a module's bytes, by their own first bytes.
enum class ModuleFormat { NativeLibrary, LuaBundle, Unknown };
ModuleFormat DetectModuleFormat(std::string_view bytes);

/// Whether the policy lets a build load the module at location with these bytes: the one rule
/// the runtime checks before any loader sees a module, and that a publisher's tools can ask. A
/// refusal is one line naming the module and why.
[[nodiscard]] base::Status CheckCodePolicy(CodePolicy policy, std::string_view location, std::string_view bytes);

/// What a module's bytes hold, as tools report it: "a native library", "a Lua module bundle of
/// source", "a Lua module bundle with precompiled chunks (loaded only under the code policy
/// \"any\")" or "no module format this runtime knows".
std::string DescribeModuleCode(std::string_view bytes);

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

  /// Loads a game-logic module from its verified bytes. The backend is chosen by the bytes' own
  /// format: an ELF image goes to the native loader, a Lua module bundle to the Lua loader (unless
  /// a loader was set, which then takes every module). The code policy is checked first. The
  /// module is kept for the rest of the process; there is no unloading. A failure is one line
  /// saying why the module could not be loaded.
  [[nodiscard]] static base::Result<const Module*> LoadModule(const VerifiedModule& module);
  /// Every module loaded so far, oldest first.
  static std::vector<const Module*> LoadedModules();

  /// The loader backend for bytes of that format: the one set with SetModuleLoader, else the
  /// native loader for native libraries (and unknown bytes) and the Lua loader for bundles.
  static IModuleLoader& ModuleLoader(ModuleFormat format = ModuleFormat::NativeLibrary);
  /// Makes one loader take every later module whatever its format; modules already loaded stay.
  /// Null restores the choice by format.
  static void SetModuleLoader(std::unique_ptr<IModuleLoader> loader);

  /// The code policy for later loads; Any unless set.
  static CodePolicy GetCodePolicy();
  static void SetCodePolicy(CodePolicy policy);
  /// The limits of the sandboxes of Lua modules loaded later.
  static const LuaLimits& GetLuaLimits();
  static void SetLuaLimits(const LuaLimits& limits);
};

}  // namespace hotlaunch::hotload
