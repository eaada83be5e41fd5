#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>

#include <cstdio>
#include <cstring>
#include <random>

#include <lua.hpp>

#include <hotlaunch/platform/hotload/LuaSandbox.h>

namespace hotlaunch::hotload {

namespace {

/// A key of this process that turns addresses into identifiers.
std::uint64_t AddressKey() {
  static const std::uint64_t key = [] {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) ^ random();
  }();
  return key;
}

/// A one-to-one scramble of an address (the finaliser of splitmix64 over the keyed address): two
/// values have two identifiers, and an identifier tells nothing of where the value lives.
std::uint64_t Identifier(const void* address) {
  std::uint64_t x = reinterpret_cast<std::uintptr_t>(address) ^ AddressKey();
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

int ToString(lua_State* state) {
  luaL_checkany(state, 1);
  PushDisplayText(state, 1, nullptr);
  return 1;
}

/// string.rep(s, n [, sep]), refused when the result would pass the memory limit; an empty result
/// is made at once, whatever n is.
int Rep(lua_State* state) {
  std::size_t length = 0;
  std::size_t separatorLength = 0;
  luaL_checklstring(state, 1, &length);
  const lua_Integer count = luaL_checkinteger(state, 2);
  luaL_optlstring(state, 3, "", &separatorLength);
  const std::size_t each = length + separatorLength;
  if (count <= 0 || each == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  const std::size_t limit = LuaSandbox::From(state).Limits().memoryBytes;
  if (static_cast<lua_Unsigned>(count) > limit / each) {
    return luaL_error(state, "string.rep: the result would pass the memory limit of %I bytes",
                      static_cast<lua_Integer>(limit));
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, 1);
  return 1;
}

/// table.move(a1, f, e, t [, a2]) of at most LUA_MAX_MOVE elements.
int Move(lua_State* state) {
  const lua_Integer first = luaL_checkinteger(state, 2);
  const lua_Integer last = luaL_checkinteger(state, 3);
  if (last >= first &&
      static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first) >= static_cast<lua_Unsigned>(LUA_MAX_MOVE)) {
    return luaL_error(state, "table.move: more than %I elements in one call", static_cast<lua_Integer>(LUA_MAX_MOVE));
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, 1);
  return 1;
}

/// string.format without "%p", and with "%s" showing values as tostring does.
int Format(lua_State* state) {
  std::size_t length = 0;
  const char* format = luaL_checklstring(state, 1, &length);
  const char* end = format + length;
  int argument = 1;
  for (const char* c = format; c < end; c++) {
    if (*c != '%') continue;
    if (++c == end) break;  // the standard function reports it
    if (*c == '%') continue;
    ++argument;
    while (c < end && std::strchr("-+ #0123456789.", *c) != nullptr) c++;
    if (c == end) break;
    if (*c == 'p') return luaL_error(state, "string.format: '%%p' is not available to the game logic");
    if (*c == 's' && argument <= lua_gettop(state) && lua_type(state, argument) != LUA_TSTRING &&
        lua_type(state, argument) != LUA_TNUMBER) {
      PushDisplayText(state, argument, nullptr);
      lua_replace(state, argument);
    }
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, 1);
  return 1;
}

/// Ends xpcall: on a failure the handler runs now, after the failed call has unwound, as ordinary
/// code: the count hook and the budget hold in it, which they do not inside a message handler.
/// The handler's own failure is the second result then.
int FinishXpcall(lua_State* state, int status, lua_KContext base) {
  if (status == LUA_OK || status == LUA_YIELD) return lua_gettop(state) - static_cast<int>(base);
  lua_pushvalue(state, 2);
  lua_insert(state, -2);
  lua_pcall(state, 1, 1, 0);
  lua_pushboolean(state, 0);
  lua_insert(state, -2);
  return 2;
}

int Xpcall(lua_State* state) {
  const int count = lua_gettop(state);
  luaL_checktype(state, 2, LUA_TFUNCTION);
  lua_pushboolean(state, 1);
  lua_pushvalue(state, 1);
  lua_rotate(state, 3, 2);  // f, handler, true, f, arguments...
  const int status = lua_pcallk(state, count - 2, LUA_MULTRET, 0, 2, FinishXpcall);
  return FinishXpcall(state, status, 2);
}

/// setmetatable(t, mt), refusing a metatable with __gc: Lua runs finalisers with every hook off,
/// where neither the budget nor the watchdog can stop them. An object is marked for finalising
/// only when its metatable has __gc as it is set, so a __gc added later never runs.
int SetMetatable(lua_State* state) {
  if (lua_type(state, 2) == LUA_TTABLE) {
    lua_pushliteral(state, "__gc");
    const bool finalised = lua_rawget(state, 2) != LUA_TNIL;
    lua_pop(state, 1);
    if (finalised) return luaL_error(state, "setmetatable: finalisers (__gc) are not available to the game logic");
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, 1);
  return 1;
}

/// Sets field name of the table on top to function, with the field's old value as its upvalue.
void Replace(lua_State* state, const char* name, lua_CFunction function) {
  lua_getfield(state, -1, name);
  lua_pushcclosure(state, function, 1);
  lua_setfield(state, -2, name);
}

}  // namespace

const char* PushDisplayText(lua_State* state, int index, std::size_t* length) {
  index = lua_absindex(state, index);
  const int type = lua_type(state, index);
  if (luaL_getmetafield(state, index, "__tostring") != LUA_TNIL) {
    lua_pop(state, 1);
    return luaL_tolstring(state, index, length);
  }
  if (type != LUA_TTABLE && type != LUA_TFUNCTION && type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA &&
      type != LUA_TTHREAD) {
    return luaL_tolstring(state, index, length);  // nil, booleans, numbers and strings: no address
  }
  char text[96];
  const char* name = luaL_typename(state, index);
  const int nameType = luaL_getmetafield(state, index, "__name");
  if (nameType == LUA_TSTRING) name = lua_tostring(state, -1);
  std::snprintf(text, sizeof text, "%.40s: %016llx", name,
                static_cast<unsigned long long>(Identifier(lua_topointer(state, index))));
  if (nameType != LUA_TNIL) lua_pop(state, 1);
  lua_pushstring(state, text);
  return lua_tolstring(state, -1, length);
}

void OpenBoundedLibrary(lua_State* state) {
  lua_pushglobaltable(state);
  Replace(state, "xpcall", Xpcall);
  Replace(state, "setmetatable", SetMetatable);
  lua_pushcfunction(state, ToString);
  lua_setfield(state, -2, "tostring");
  lua_getfield(state, -1, LUA_STRLIBNAME);
  Replace(state, "rep", Rep);
  Replace(state, "format", Format);
  static constexpr luaL_Reg PATTERNS[] = {{"find", BoundedFind},
                                          {"match", BoundedMatch},
                                          {"gmatch", BoundedGmatch},
                                          {"gsub", BoundedGsub},
                                          {nullptr, nullptr}};
  luaL_setfuncs(state, PATTERNS, 0);
  lua_pop(state, 1);
  lua_getfield(state, -1, LUA_TABLIBNAME);
  Replace(state, "move", Move);
  lua_pop(state, 2);
}

}  // namespace hotlaunch::hotload
