#pragma once

// Lua (Debian's liblua5.4, built as C) raises errors and yields with longjmp, which skips C++
// destructors and cannot carry a C++ exception. Every function that Lua calls (a binding, a
// hook) therefore keeps two rules:
//   1. no C++ object with a destructor is alive while a Lua call that can raise runs: anything
//      that allocates (pushing a string, making a table), luaL_check*, lua_error;
//   2. no C++ exception leaves it.
// The helpers make both easy. RunCpp does the C++ work, with no Lua call inside, and catches
// what it throws. PushProtected makes the Lua calls that turn C++ data into Lua values inside a
// protected call, so that a raise there (out of memory) returns to the caller, which raises it
// again once its C++ data is gone. Strings taken from Lua stay Lua's (a string_view into a
// value on the stack), never copies.

#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>
#include <type_traits>

#include <lua.hpp>

namespace hotlaunch::hotload {

/// The message of a failure in C++ work, kept in a plain buffer so that raising it as a Lua error
/// leaves nothing behind.
struct LuaErrorText {
  char text[512] = {};
};

/// Runs work (C++ only: no Lua call inside); on an exception keeps its message in error and
/// returns false.
template <class Work>
bool RunCpp(Work&& work, LuaErrorText& error) noexcept {
  try {
    work();
    return true;
  } catch (const std::exception& failure) {
    std::snprintf(error.text, sizeof error.text, "%s", failure.what());
  } catch (...) {
    std::snprintf(error.text, sizeof error.text, "%s", "an exception that is not a std::exception");
  }
  return false;
}

/// Raises the kept message as a Lua error. Call it with no C++ object alive.
inline int RaiseText(lua_State* state, const LuaErrorText& error) { return luaL_error(state, "%s", error.text); }

namespace detail {
template <class Push>
int PushTrampoline(lua_State* state) {
  auto* push = static_cast<Push*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  (*push)(state);
  return lua_gettop(state);
}
}  // namespace detail

/// Runs push, which makes Lua calls only (from data its caller owns) and may raise, in a
/// protected call. Leaves its values and gives LUA_OK with their count in results, or leaves the
/// error object and gives the error status: the caller then raises it with lua_error once its C++
/// data is gone.
template <class Push>
int PushProtected(lua_State* state, Push&& push, int& results) {
  using Callable = std::remove_reference_t<Push>;
  const int base = lua_gettop(state);
  lua_pushcfunction(state, &detail::PushTrampoline<Callable>);
  lua_pushlightuserdata(state, const_cast<void*>(static_cast<const void*>(&push)));
  const int status = lua_pcall(state, 1, LUA_MULTRET, 0);
  results = lua_gettop(state) - base;
  return status;
}

/// A string argument as a view of Lua's own string, valid while the argument is on the stack.
inline std::string_view CheckStringView(lua_State* state, int index) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(state, index, &length);
  return {text, length};
}

/// Whether seconds is a time that a binding takes: finite and not negative.
inline bool IsSeconds(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

/// The time in seconds at index; raises for a value that is no number, NaN, an infinity or a
/// negative time.
inline lua_Number CheckSeconds(lua_State* state, int index) {
  const lua_Number seconds = luaL_checknumber(state, index);
  if (!IsSeconds(seconds)) luaL_argerror(state, index, "a time is a finite number of seconds, 0 or more");
  return seconds;
}

/// CheckSeconds for an argument that may be absent (nil), which gives fallback.
inline lua_Number OptSeconds(lua_State* state, int index, lua_Number fallback) {
  return lua_isnoneornil(state, index) ? fallback : CheckSeconds(state, index);
}

}  // namespace hotlaunch::hotload
