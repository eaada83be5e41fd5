#pragma once

// Helpers for the Lua bindings of the game-logic services. A binding is a lua_CFunction and keeps
// the rules of platform/hotload/LuaSafety.h: C++ work in RunCpp, Lua values made from C++ data in
// PushProtected, strings from Lua as views, and no C++ object alive when a Lua error is raised.

#include <cstddef>
#include <string>
#include <string_view>

#include <lua.hpp>

#include <hotlaunch/platform/hotload/LuaSafety.h>

namespace hotlaunch::scripting {

/// The longest name of a scene object that the logic creates, in bytes.
inline constexpr std::size_t LUA_MAX_OBJECT_NAME = 256;
/// How many scene objects that the logic created may exist at once.
inline constexpr std::size_t LUA_MAX_LIVE_OBJECTS = 10'000;

using hotload::CheckSeconds;
using hotload::CheckStringView;
using hotload::LuaErrorText;
using hotload::OptSeconds;
using hotload::PushProtected;
using hotload::RaiseText;
using hotload::RunCpp;

/// Makes Lua values from C++ data that the caller builds first: build(data) runs as C++ work,
/// then push(state, data) inside a protected call; data is destroyed before any error is
/// raised. Gives the binding's result count.
template <class Data, class Build, class Push>
int BuildAndPush(lua_State* state, Build&& build, Push&& push) {
  LuaErrorText error;
  bool built = false;
  int status = LUA_OK;
  int results = 0;
  {
    Data data{};
    built = RunCpp([&] { build(data); }, error);
    if (built)
      status = PushProtected(
          state, [&](lua_State* inner) { push(inner, data); }, results);
  }
  if (!built) return RaiseText(state, error);
  if (status != LUA_OK) return lua_error(state);
  return results;
}

/// Inside a push: sets field name of the table on top to the string.
inline void SetField(lua_State* state, const char* name, std::string_view text) {
  lua_pushlstring(state, text.data(), text.size());
  lua_setfield(state, -2, name);
}

/// Opens each group of bindings into the globals of a sandbox.
void OpenLogBindings(lua_State* state);       // LogUtil, Time, Application
void OpenFrameHubBindings(lua_State* state);  // UpdateEventControl
void OpenSceneBindings(lua_State* state);     // GameObject, Tween
void OpenServiceBindings(lua_State* state);   // Singleton, SafeArea, GraphicsSetting, Launcher

}  // namespace hotlaunch::scripting
