#include <hotlaunch/platform/hotload/LuaModuleLoader.h>

#include <exception>
#include <optional>

#include <lua.hpp>

#include <fmt/format.h>

#include <hotlaunch/platform/hotload/LuaTasks.h>

namespace hotlaunch::hotload {

namespace {

base::Error Failure(const VerifiedModule& module, std::string_view why) {
  return base::Error{fmt::format("{} cannot be loaded as a Lua module: {}", module.Location(), why)};
}
/// The cause with the module named in front; its kind and errno stay.
base::Error Failure(const VerifiedModule& module, base::Error cause) {
  return std::move(cause).Context(fmt::format("{} cannot be loaded as a Lua module", module.Location()));
}

/// Checks the table of types (argument 1) and lists it flat in a new table: for each type its
/// name, false and 0, then for each of its functions the type's name, the function's name and a
/// registry reference to the function. Lua calls only: it runs protected, raising for a table of
/// the wrong shape, and the host builds the registry from the list afterwards.
int ListTypes(lua_State* state) {
  if (!lua_istable(state, 1)) {
    return luaL_error(state, "the entry module \"%s\" returned %s, not a table of types", BUNDLE_ENTRY_MODULE.data(),
                      luaL_typename(state, 1));
  }
  lua_settop(state, 1);
  lua_newtable(state);  // 2: the list
  lua_Integer count = 0;
  auto append = [state, &count](int index) {
    lua_pushvalue(state, index);
    lua_rawseti(state, 2, ++count);
  };
  lua_pushnil(state);
  while (lua_next(state, 1) != 0) {  // type name at 3, its table at 4
    if (lua_type(state, 3) != LUA_TSTRING) {
      return luaL_error(state, "the table of types has a %s key; type names are strings", luaL_typename(state, 3));
    }
    if (!lua_istable(state, 4)) {
      return luaL_error(state, "type \"%s\" is a %s, not a table of functions", lua_tostring(state, 3),
                        luaL_typename(state, 4));
    }
    append(3);
    lua_pushboolean(state, 0);
    append(-1);
    lua_pushinteger(state, 0);
    append(-1);
    lua_pop(state, 2);
    lua_pushnil(state);
    while (lua_next(state, 4) != 0) {  // function name at 5, the value at 6
      if (lua_type(state, 5) == LUA_TSTRING && lua_type(state, 6) == LUA_TFUNCTION) {
        append(3);
        append(5);
        lua_pushinteger(state, luaL_ref(state, LUA_REGISTRYINDEX));  // takes the function
        append(-1);
        lua_pop(state, 1);
      } else {
        lua_pop(state, 1);  // constants and the like are not methods
      }
    }
    lua_pop(state, 1);
  }
  return 1;
}

std::string_view StringAt(lua_State* state, int table, lua_Integer index) {
  lua_rawgeti(state, table, index);
  std::size_t length = 0;
  const char* text = lua_tolstring(state, -1, &length);  // a string already: nothing is converted
  lua_pop(state, 1);                                     // the list keeps the string alive
  return {text, length};
}

/// Declares the types of the list that ListTypes left at index; throws for a name the registry
/// refuses.
void DeclareTypes(lua_State* state, int list, const std::shared_ptr<LuaSandbox>& sandbox, ModuleRegistry& registry) {
  const auto count = static_cast<lua_Integer>(lua_rawlen(state, list));
  std::optional<ModuleRegistry::TypeDeclaration> type;
  for (lua_Integer i = 1; i + 2 <= count; i += 3) {
    const std::string typeName(StringAt(state, list, i));
    lua_rawgeti(state, list, i + 1);
    const bool isMethod = lua_type(state, -1) == LUA_TSTRING;
    lua_pop(state, 1);
    if (!isMethod) {
      type.emplace(registry.DeclareType(typeName));
      continue;
    }
    const std::string methodName(StringAt(state, list, i + 1));
    lua_rawgeti(state, list, i + 2);
    const auto ref = static_cast<int>(lua_tointeger(state, -1));
    lua_pop(state, 1);
    type->StaticMethod(methodName, [sandbox, ref, fullName = typeName + "." + methodName] {
      return StartLuaCoroutine(sandbox, ref, fullName);
    });
  }
}

}  // namespace

std::string LuaModuleImage::Describe() const {
  const HeldBundle* modules = sandbox_->Modules();
  return fmt::format("Lua module bundle of {} modules, {} bytes of Lua heap in use",
                     modules ? modules->bundle.Entries().size() : 0, sandbox_->MemoryUsed());
}

base::Result<std::unique_ptr<Module>> LuaModuleLoader::Load(const VerifiedModule& module) {
  auto held = std::make_shared<HeldBundle>();
  held->bytes = std::string(module.Bytes());
  base::Result<ModuleBundle> parsed = ParseModuleBundle(held->bytes);
  if (!parsed) return Failure(module, parsed.Failure());
  held->bundle = std::move(parsed).Value();
  if (!held->bundle.Find(BUNDLE_ENTRY_MODULE)) {
    return Failure(module, fmt::format("the bundle has no entry module \"{}\"", BUNDLE_ENTRY_MODULE));
  }

  auto created = LuaSandbox::Create(limits_);
  if (!created) return Failure(module, created.Failure());
  std::shared_ptr<LuaSandbox> sandbox = std::move(created).Value();
  sandbox->SetModules(std::move(held));
  if (auto required = sandbox->Require(BUNDLE_ENTRY_MODULE); !required) {
    return Failure(module,
                   fmt::format("its entry module \"{}\" failed: {}", BUNDLE_ENTRY_MODULE, required.ErrorText()));
  }
  // The entry module's value is on top; list its types under the same budget and limits.
  lua_State* state = sandbox->MainThread();
  lua_pushcfunction(state, ListTypes);
  lua_insert(state, -2);
  if (auto listed = sandbox->Call(1, 1); !listed) return Failure(module, listed.Failure());
  ModuleRegistry registry;
  try {
    DeclareTypes(state, lua_gettop(state), sandbox, registry);
  } catch (const std::exception& error) {
    lua_pop(state, 1);
    return Failure(module, error.what());
  }
  lua_pop(state, 1);
  return std::make_unique<Module>(module.Location(), std::string(Name()), std::move(registry),
                                  std::make_unique<LuaModuleImage>(std::move(sandbox)));
}

}  // namespace hotlaunch::hotload
