#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/hotload/ModuleRegistry.h>

namespace hotlaunch::hotload {

/// Where a loaded module's code lives (a mapped native library, a bytecode image). A loader's own
/// type; it is kept for the rest of the process.
class ModuleImage {
 public:
  virtual ~ModuleImage() = default;
  /// One line for diagnostics ("native library mapped from memfd:...").
  virtual std::string Describe() const = 0;
};

/// A loaded game-logic module: its location, the loader that made it runnable, and the types it
/// declared. Modules are never unloaded.
class Module {
 public:
  Module(std::string location, std::string loaderName, ModuleRegistry registry, std::unique_ptr<ModuleImage> image);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  /// The location in the resource package the bytes came from ("Hotfix.dll").
  const std::string& Location() const { return location_; }
  /// The name of the loader backend ("native").
  const std::string& LoaderName() const { return loaderName_; }
  const ModuleImage& Image() const { return *image_; }
  const ModuleRegistry& Registry() const { return registry_; }

  /// The type of that exact name, or null.
  const ModuleType* FindType(std::string_view name) const { return registry_.FindType(name); }
  /// The public static method typeName.methodName; throws a HotloadError naming what is missing.
  const ModuleMethod& GetStaticMethod(std::string_view typeName, std::string_view methodName) const;

 private:
  std::string location_;
  std::string loaderName_;
  ModuleRegistry registry_;
  std::unique_ptr<ModuleImage> image_;
};

}  // namespace hotlaunch::hotload
