#include <hotlaunch/platform/hotload/BundleBuilder.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <lua.hpp>

#include <fmt/format.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>

namespace hotlaunch::hotload {

namespace fs = std::filesystem;

namespace {

struct StateCloser {
  void operator()(lua_State* state) const { lua_close(state); }
};

/// lua_dump's writer. Lua is C: nothing may be thrown through it, so a failure stops the dump.
int AppendChunk(lua_State*, const void* bytes, std::size_t size, void* out) {
  try {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
  } catch (...) {
    return 1;
  }
}

base::Error Failed(std::string error) { return base::Error{std::move(error)}; }

}  // namespace

base::Result<BuiltBundle> BuildBundle(const fs::path& input, bool precompile) {
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return Failed(input.string() + " is not a folder");

  std::vector<BundleModule> modules;
  std::size_t total = 0;
  for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->path().extension() != ".lua") continue;
    std::string name = fs::relative(it->path(), input, ec).replace_extension().generic_string();
    std::replace(name.begin(), name.end(), '/', '.');
    if (!IsValidModuleName(name)) {
      return Failed(fmt::format("{}: \"{}\" is no module name (letters, digits and underscores, one folder per dot)",
                                it->path().string(), name));
    }
    const std::uintmax_t size = it->file_size(ec);
    if (ec || size > BUNDLE_MAX_SIZE || total + size > BUNDLE_MAX_SIZE) {
      return Failed(
          fmt::format("{}: the modules exceed the bundle limit of {} bytes", it->path().string(), BUNDLE_MAX_SIZE));
    }
    auto bytes = base::files::ReadAll(it->path());
    if (!bytes) return std::move(bytes).Failure();
    total += bytes->size();
    modules.push_back({std::move(name), ChunkKind::Source, std::move(*bytes)});
  }
  if (ec) return Failed(fmt::format("cannot list {}: {}", input.string(), ec.message()));
  std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const bool hasEntry = std::any_of(modules.begin(), modules.end(),
                                    [](const BundleModule& module) { return module.name == BUNDLE_ENTRY_MODULE; });
  if (!hasEntry)
    return Failed(fmt::format("{} holds no {}.lua, the entry module", input.string(), BUNDLE_ENTRY_MODULE));

  // Compiling only: nothing of the modules runs here.
  std::unique_ptr<lua_State, StateCloser> compiler(luaL_newstate());
  if (!compiler) return Failed("cannot create a Lua state");
  lua_State* state = compiler.get();
  for (BundleModule& module : modules) {
    const std::string chunkName = ModuleChunkName(module.name);
    if (luaL_loadbufferx(state, module.bytes.data(), module.bytes.size(), chunkName.c_str(), "t") != LUA_OK) {
      std::string error = lua_tostring(state, -1);
      return Failed(error);
    }
    if (precompile) {
      std::string chunk;
      if (lua_dump(state, AppendChunk, &chunk, 0) != 0) return Failed("cannot precompile " + chunkName);
      module.bytes = std::move(chunk);
      module.kind = ChunkKind::Binary;
    }
    lua_pop(state, 1);
  }

  BuiltBundle build;
  try {
    build.bytes = WriteModuleBundle(modules);
  } catch (const std::invalid_argument& error) {
    return Failed(error.what());
  }
  for (const BundleModule& module : modules) build.modules.push_back(module.name);
  return build;
}

}  // namespace hotlaunch::hotload
