#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::hotload {
class Module;
}
namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

/// Where a launch path reads the game-logic module and its signature from.
enum class ModuleSource {
  /// Assets of the resource package, both loads requested at once and awaited.
  Package,
  /// Text assets of the application's own resources folder, read at once.
  ApplicationResources,
};

/// How a launch path reads its metadata images.
enum class ImageTiming {
  /// Every image requested as an asset of the package before any is awaited; a missing one is
  /// logged as an error and the others go on.
  AllAtOnce,
  /// Each image read as a raw file of the package and handed over before the next is requested.
  OneAfterAnother,
};

/// The bytes of a game-logic module and of its signature, as read from their source.
struct ModuleBytes {
  std::string location;
  /// None when the module is not in its source.
  std::optional<std::string> bytes;
  /// None when no signature travelled with it.
  std::optional<std::string> signature;
};

/// What came of LoadSignedModule.
struct SignedModuleLoad {
  /// The loaded module, or null when the signature check refused its bytes.
  const hotload::Module* module = nullptr;
  /// The error line of the refusal; empty when the module was loaded.
  std::string error;
};

/// Loading and entering the game logic as every launch path does it: the module is read, loaded
/// only after its bytes pass the publisher's signature check, and entered through a public static
/// method whose task is awaited. The paths differ only in the parameters they pass.
class GameLogicLoader {
 public:
  /// Reads the module at location and its signature (location plus ".sig") from source.
  static tasks::Task<ModuleBytes> ReadModule(std::shared_ptr<package::ResourcePackage> package, ModuleSource source,
                                             std::string location);

  /// The one check that downloaded code passes before it may run: the signature of the bytes under
  /// the key that signed them among those the package trusts (the app's, and those a key rotation
  /// brought), with the app's publisher key as the gate. A missing signature or key fails.
  static hotload::ModuleVerification CheckSignature(const package::ResourcePackage& package, std::string location,
                                                    std::string bytes, std::optional<std::string_view> signature);

  /// Checks the module's signature and loads it when the check passed. A refusal is written to
  /// the error log and returned; bytes that pass but cannot be loaded throw. The module's bytes
  /// must be there.
  static SignedModuleLoad LoadSignedModule(const package::ResourcePackage& package, const ModuleBytes& module);

  /// Hands the metadata images at the locations, in their order, to the hot-load runtime in
  /// superset mode, writing one info line per image.
  static tasks::Task<> SupplementMetadataImages(std::shared_ptr<package::ResourcePackage> package,
                                                std::vector<std::string> locations, ImageTiming timing);

  /// Looks up the public static method typeName.methodName of the module, calls beforeCall (when
  /// set) once it was found, invokes it without target or arguments and awaits the task it
  /// returns. A missing type or method, or a failed call, throws.
  static tasks::Task<> EnterModule(const hotload::Module& module, std::string typeName, std::string methodName,
                                   std::function<void()> beforeCall);
};

}  // namespace hotlaunch
