#include <hotlaunch/platform/hotload/Runtime.h>

#include <algorithm>

#include <fmt/format.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/LuaModuleLoader.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>
#include <hotlaunch/platform/hotload/NativeModuleLoader.h>

namespace hotlaunch::hotload {

namespace {

/// Process-wide state. It is never destroyed: module code, which the module list refers to, may
/// run until the process ends.
struct State {
  std::vector<SupplementedMetadata> metadata;
  std::vector<std::unique_ptr<Module>> modules;
  std::unique_ptr<IModuleLoader> chosenLoader;  // set by SetModuleLoader: takes every format
  NativeModuleLoader nativeLoader;
  LuaModuleLoader luaLoader;
  CodePolicy policy = CodePolicy::Any;
  LuaLimits luaLimits;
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
  if (const LoadImageErrorCode code = DecodeAotImage(image, decoded); code != LoadImageErrorCode::Ok) return code;
  if (FindMetadata(decoded.assemblyName)) return LoadImageErrorCode::AssemblyAlreadyLoaded;
  Current().metadata.push_back({std::move(decoded.assemblyName), mode, std::move(decoded.entries)});
  return LoadImageErrorCode::Ok;
}

const SupplementedMetadata* Runtime::FindMetadata(std::string_view assemblyName) {
  const auto& metadata = Current().metadata;
  auto it = std::find_if(metadata.begin(), metadata.end(), [assemblyName](const SupplementedMetadata& held) {
    return held.assemblyName == assemblyName;
  });
  return it == metadata.end() ? nullptr : &*it;
}

std::vector<std::string> Runtime::SupplementedAssemblies() {
  std::vector<std::string> names;
  for (const SupplementedMetadata& held : Current().metadata) names.push_back(held.assemblyName);
  return names;
}

void Runtime::ForgetMetadata() { Current().metadata.clear(); }

std::string_view CodePolicyName(CodePolicy policy) { return policy == CodePolicy::Interpreted ? "interpreted" : "any"; }

std::optional<CodePolicy> CodePolicyByName(std::string_view name) {
  if (name == "any") return CodePolicy::Any;
  if (name == "interpreted") return CodePolicy::Interpreted;
  return std::nullopt;
}

ModuleFormat DetectModuleFormat(std::string_view bytes) {
  if (bytes.starts_with("\x7f"
                        "ELF"))
    return ModuleFormat::NativeLibrary;
  if (HasBundleMagic(bytes)) return ModuleFormat::LuaBundle;
  return ModuleFormat::Unknown;
}

namespace {

/// The name of the first precompiled module of a bundle's bytes, or nothing (no such module, or
/// bytes that are no bundle, which the loader then refuses with its own reason).
std::optional<std::string> FirstPrecompiledModule(std::string_view bytes) {
  base::Result<ModuleBundle> bundle = ParseModuleBundle(bytes);
  if (!bundle) return std::nullopt;
  for (const BundleEntry& entry : bundle->Entries()) {
    if (entry.kind == ChunkKind::Binary) return std::string(entry.name);
  }
  return std::nullopt;
}

}  // namespace

base::Status CheckCodePolicy(CodePolicy policy, std::string_view location, std::string_view bytes) {
  if (policy != CodePolicy::Interpreted) return {};
  // The policy looks at the bytes, not at the loader: whatever is not a Lua bundle may be native
  // code, and is refused before any loader sees it.
  if (DetectModuleFormat(bytes) != ModuleFormat::LuaBundle) {
    return base::Error{
        fmt::format("{} is refused by the code policy \"interpreted\": it is not a Lua module bundle, "
                    "and this build loads no downloaded native code",
                    location)};
  }
  // Lua does not verify bytecode: a crafted chunk reads and writes memory as native code would.
  if (auto precompiled = FirstPrecompiledModule(bytes)) {
    return base::Error{
        fmt::format("{} is refused by the code policy \"interpreted\": its module \"{}\" is precompiled "
                    "Lua bytecode, and this build loads Lua source only (bundle without --precompile)",
                    location, *precompiled)};
  }
  return {};
}

std::string DescribeModuleCode(std::string_view bytes) {
  switch (DetectModuleFormat(bytes)) {
    case ModuleFormat::NativeLibrary:
      return "a native library";
    case ModuleFormat::LuaBundle:
      if (FirstPrecompiledModule(bytes)) {
        return "a Lua module bundle with precompiled chunks (loaded only under the code policy \"any\")";
      }
      return "a Lua module bundle of source";
    case ModuleFormat::Unknown:
      break;
  }
  return "no module format this runtime knows";
}

base::Result<const Module*> Runtime::LoadModule(const VerifiedModule& module) {
  const ModuleFormat format = DetectModuleFormat(module.Bytes());
  if (auto allowed = CheckCodePolicy(Current().policy, module.Location(), module.Bytes()); !allowed) {
    return allowed.Failure();
  }
  base::Result<std::unique_ptr<Module>> loaded = ModuleLoader(format).Load(module);
  if (!loaded) {
    if (loaded.ErrorText().empty())
      return base::Error{module.Location() + " cannot be loaded: the loader gave no reason"};
    return loaded.Failure();
  }
  if (*loaded == nullptr) return base::Error{module.Location() + " cannot be loaded: the loader gave no module"};
  engine::Log::Info(fmt::format("{}: the game logic is loaded by the {} backend", module.Location(),
                                (*loaded)->LoaderName() == "lua" ? "Lua" : (*loaded)->LoaderName()));
  Current().modules.push_back(std::move(loaded).Value());
  return Current().modules.back().get();
}

std::vector<const Module*> Runtime::LoadedModules() {
  std::vector<const Module*> modules;
  for (const auto& module : Current().modules) modules.push_back(module.get());
  return modules;
}

IModuleLoader& Runtime::ModuleLoader(ModuleFormat format) {
  State& state = Current();
  if (state.chosenLoader) return *state.chosenLoader;
  if (format == ModuleFormat::LuaBundle) return state.luaLoader;
  return state.nativeLoader;
}

void Runtime::SetModuleLoader(std::unique_ptr<IModuleLoader> loader) { Current().chosenLoader = std::move(loader); }

CodePolicy Runtime::GetCodePolicy() { return Current().policy; }

void Runtime::SetCodePolicy(CodePolicy policy) { Current().policy = policy; }

const LuaLimits& Runtime::GetLuaLimits() { return Current().luaLimits; }

void Runtime::SetLuaLimits(const LuaLimits& limits) {
  Current().luaLimits = limits;
  Current().luaLoader = LuaModuleLoader(limits);
}

}  // namespace hotlaunch::hotload
