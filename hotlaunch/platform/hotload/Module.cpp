#include <hotlaunch/platform/hotload/Module.h>

#include <cassert>

#include <fmt/format.h>

#include <hotlaunch/platform/hotload/HotloadError.h>

namespace hotlaunch::hotload {

Module::Module(std::string location, std::string loaderName, ModuleRegistry registry,
               std::unique_ptr<ModuleImage> image)
    : location_(std::move(location)),
      loaderName_(std::move(loaderName)),
      registry_(std::move(registry)),
      image_(std::move(image)) {
  assert(image_ && "a loaded module has an image");
}

const ModuleMethod& Module::GetStaticMethod(std::string_view typeName, std::string_view methodName) const {
  const ModuleType* type = FindType(typeName);
  if (!type) throw HotloadError(fmt::format("type \"{}\" not found in module \"{}\"", typeName, location_));
  const ModuleMethod* method = type->FindMethod(methodName);
  if (!method) {
    throw HotloadError(
        fmt::format("method \"{}\" not found on type \"{}\" of module \"{}\"", methodName, typeName, location_));
  }
  return *method;
}

}  // namespace hotlaunch::hotload
