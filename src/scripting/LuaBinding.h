#pragma once

// Helpers for the Lua bindings of the game-logic services. A binding is a lua_CFunction; Lua is
// built as C++ here, so a Lua error unwinds through the binding with its destructors, and the one
// rule left is that no C++ exception may leave a binding: Guard turns it into a Lua error.

#include <exception>
#include <string>

#include <lua.hpp>

namespace hotlaunch::scripting {

/// Runs body (which returns the binding's result count); a std::exception it throws becomes a Lua
/// error with its message. Lua's own errors pass through untouched.
template <class Body>
int Guard(lua_State* state, Body body) {
  std::string failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  return luaL_error(state, "%s", failure.c_str());
}

/// A string argument as a std::string (embedded zeros kept).
inline std::string CheckString(lua_State* state, int index) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(state, index, &length);
  return std::string(text, length);
}

inline void PushString(lua_State* state, const std::string& text) { lua_pushlstring(state, text.data(), text.size()); }

/// Sets field name of the table on top to the string.
inline void SetField(lua_State* state, const char* name, const std::string& text) {
  PushString(state, text);
  lua_setfield(state, -2, name);
}

/// Opens each group of bindings into the globals of a sandbox.
void OpenLogBindings(lua_State* state);        // LogUtil, Time, Application
void OpenFrameHubBindings(lua_State* state);   // UpdateEventControl
void OpenSceneBindings(lua_State* state);      // GameObject, Tween
void OpenServiceBindings(lua_State* state);    // Singleton, SafeArea, GraphicsSetting, Launcher

}  // namespace hotlaunch::scripting
