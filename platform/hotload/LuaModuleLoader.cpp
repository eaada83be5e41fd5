/*
 * Turns a verified bundle of Lua code into a module whose static methods start Lua coroutines.
 * Load copies and parses the bundle, creates a sandbox, runs the entry module in it and hands the
 * table which that module returns to CollectTypes, which fills a ModuleRegistry. The sandbox is
 * shared: the resulting image and each registered method hold it, so the Lua state outlives Load.
 * A failed stage gives an outcome without a module and with a text naming the module's location.
 */
#include "platform/hotload/LuaModuleLoader.h"

#include <exception>

#include <lua.hpp>

#include <fmt/format.h>

#include "platform/hotload/LuaTasks.h"

namespace hotload {

namespace {

LoaderOutcome Failure(const VerifiedModule& module, std::string_view why) {
  return LoaderOutcome{nullptr, fmt::format("{} cannot be loaded as a Lua module: {}", module.Location(), why)};
}

/// What CollectTypes fills.
struct Collection {
  ModuleRegistry* registry;
  std::shared_ptr<LuaSandbox> sandbox;
};

/// Declares every function of every type of the table of types (argument 2) as a static method.
/// Runs protected: it raises Lua errors for a table of the wrong shape.
int CollectTypes(lua_State* state) {
  auto* collection = static_cast<Collection*>(lua_touserdata(state, 1));
  if (!lua_istable(state, 2)) {
    return luaL_error(state, "the entry module \"%s\" returned %s, not a table of types", BUNDLE_ENTRY_MODULE.data(),
                      luaL_typename(state, 2));
  }
  std::string failure;
  lua_pushnil(state);
  while (lua_next(state, 2) != 0) {
    // Tested before lua_tolstring, which would turn a number key into a string in place and
    // confuse lua_next.
    if (lua_type(state, -2) != LUA_TSTRING) {
      return luaL_error(state, "the table of types has a %s key; type names are strings", luaL_typename(state, -2));
    }
    std::size_t length = 0;
    const char* name = lua_tolstring(state, -2, &length);
    const std::string typeName(name, length);
    if (!lua_istable(state, -1)) {
      return luaL_error(state, "type \"%s\" is a %s, not a table of functions", typeName.c_str(),
                        luaL_typename(state, -1));
    }
    // Exceptions are caught here so that none crosses Lua's own frames; the text is kept and
    // raised as a Lua error once the handler has ended.
    try {
      ModuleRegistry::TypeDeclaration type = collection->registry->DeclareType(typeName);
      lua_pushnil(state);
      while (lua_next(state, -2) != 0) {
        if (lua_type(state, -2) != LUA_TSTRING || lua_type(state, -1) != LUA_TFUNCTION) {
          lua_pop(state, 1);  // constants and the like are not methods
          continue;
        }
        const std::string methodName(lua_tostring(state, -2));
        // luaL_ref takes the function off the stack, leaving the key that the next lua_next needs,
        // and its reference keeps the function alive. A table { Shop = { Open = f, LIMIT = 3 } }
        // thus registers Open on type Shop, with the full name "Shop.Open", and passes over LIMIT.
        const int ref = luaL_ref(state, LUA_REGISTRYINDEX);
        std::string fullName = typeName + "." + methodName;
        type.StaticMethod(methodName, [sandbox = collection->sandbox, ref, fullName = std::move(fullName)] {
          return StartLuaCoroutine(sandbox, ref, fullName);
        });
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure.empty()) return luaL_error(state, "%s", failure.c_str());
    // Drops the type's table but leaves its name, from which the outer lua_next goes on.
    lua_pop(state, 1);
  }
  return 0;
}

}  // namespace

std::string LuaModuleImage::Describe() const {
  const HeldBundle* modules = sandbox_->Modules();
  return fmt::format("Lua module bundle of {} modules, {} bytes of Lua heap in use",
                     modules ? modules->bundle.Entries().size() : 0, sandbox_->MemoryUsed());
}

LoaderOutcome LuaModuleLoader::Load(const VerifiedModule& module) {
  auto held = std::make_shared<HeldBundle>();
  // The bytes go into the held object first, so that the bundle is parsed from the copy kept
  // beside it.
  held->bytes = std::string(module.Bytes());
  BundleParse parse = ParseModuleBundle(held->bytes);
  if (!parse) return Failure(module, parse.error);
  held->bundle = std::move(*parse.bundle);
  if (!held->bundle.Find(BUNDLE_ENTRY_MODULE)) {
    return Failure(module, fmt::format("the bundle has no entry module \"{}\"", BUNDLE_ENTRY_MODULE));
  }

  std::string error;
  std::shared_ptr<LuaSandbox> sandbox = LuaSandbox::Create(limits_, error);
  if (!sandbox) return Failure(module, error);
  sandbox->SetModules(std::move(held));
  if (auto failure = sandbox->Require(BUNDLE_ENTRY_MODULE)) {
    return Failure(module, fmt::format("its entry module \"{}\" failed: {}", BUNDLE_ENTRY_MODULE, *failure));
  }
  // The entry module's value is on top; collect its types under the same budget and limits.
  ModuleRegistry registry;
  // CollectTypes gets a bare pointer to this local, valid because the call below ends before Load
  // returns.
  Collection collection{&registry, sandbox};
  lua_State* state = sandbox->MainThread();
  lua_pushcfunction(state, CollectTypes);
  lua_pushlightuserdata(state, &collection);
  // Turns value, function, collection into function, collection, value, the order a call with two
  // arguments needs; the value becomes argument 2 of CollectTypes.
  lua_rotate(state, -3, 2);
  if (auto failure = sandbox->Call(2, 0)) return Failure(module, *failure);
  return LoaderOutcome{std::make_unique<Module>(module.Location(), std::string(Name()), std::move(registry),
                                                std::make_unique<LuaModuleImage>(std::move(sandbox))),
                       {}};
}

}  // namespace hotload
