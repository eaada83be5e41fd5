#include <hotlaunch/platform/hotload/LuaCallback.h>

#include <lua.hpp>

#include <hotlaunch/platform/hotload/LuaSandbox.h>

namespace hotlaunch::hotload {

int LuaCallback::Reference(lua_State* state, int index) {
  luaL_checktype(state, index, LUA_TFUNCTION);
  lua_pushvalue(state, index);
  return luaL_ref(state, LUA_REGISTRYINDEX);
}

LuaCallback::~LuaCallback() { luaL_unref(sandbox_->MainThread(), LUA_REGISTRYINDEX, ref_); }

void LuaCallback::Invoke() const {
  lua_State* state = sandbox_->MainThread();
  lua_rawgeti(state, LUA_REGISTRYINDEX, ref_);
  if (auto called = sandbox_->Call(0, 0); !called) throw LuaError(called.ErrorText());
}

bool LuaCallback::Is(lua_State* state, int index) const {
  lua_rawgeti(state, LUA_REGISTRYINDEX, ref_);
  const bool same = lua_rawequal(state, -1, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
  lua_pop(state, 1);
  return same;
}

}  // namespace hotlaunch::hotload
