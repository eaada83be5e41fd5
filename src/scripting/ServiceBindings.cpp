#include <memory>
#include <string>

#include "src/adapt/SafeAreaDriver.h"
#include "src/core/GraphicsSetting.h"
#include "src/core/Singleton.h"
#include "src/core/TypeName.h"
#include "src/launcher/Launcher.h"
#include "src/patch/AppMetadata.h"
#include "src/scripting/LuaBinding.h"

namespace hotlaunch::scripting {

namespace {

/// The exact type name of a registered service, as the registry's messages write it.
std::string ServiceName(const Singleton::Wrapper& wrapper) {
  return wrapper.Singleton ? TypeName(typeid(*wrapper.Singleton)) : std::string();
}

/// Singleton.Contains(typeName): whether a service of that exact type name is registered.
int SingletonContains(lua_State* state) {
  const std::string name = CheckString(state, 1);
  bool found = false;
  for (const Singleton::Wrapper& wrapper : Singleton::Wrappers()) found = found || ServiceName(wrapper) == name;
  lua_pushboolean(state, found);
  return 1;
}

/// Singleton.Names(): the registered services' type names, in tick order.
int SingletonNames(lua_State* state) {
  const auto& wrappers = Singleton::Wrappers();
  lua_createtable(state, static_cast<int>(wrappers.size()), 0);
  lua_Integer index = 0;
  for (const Singleton::Wrapper& wrapper : wrappers) {
    PushString(state, ServiceName(wrapper));
    lua_rawseti(state, -2, ++index);
  }
  return 1;
}

// The returned count tells Lua how many of the topmost values are results, so it must match the
// number of pushes. For Insets the same four members carry left, bottom, right and top.
int PushRect(lua_State* state, engine::Rect rect) {
  lua_pushnumber(state, rect.x);
  lua_pushnumber(state, rect.y);
  lua_pushnumber(state, rect.width);
  lua_pushnumber(state, rect.height);
  return 4;
}

std::shared_ptr<ISafeAreaService> RequireSafeArea(lua_State* state) {
  std::shared_ptr<ISafeAreaService> service = SafeAreaDriver::Service();
  if (!service) luaL_error(state, "there is no safe area service in the scene");
  return service;
}

/// SafeArea.Get(): x, y, width, height of the safe area in screen pixels from the lower left.
int SafeAreaGet(lua_State* state) { return PushRect(state, RequireSafeArea(state)->SafeArea()); }

/// SafeArea.Insets(): left, bottom, right, top.
int SafeAreaInsets(lua_State* state) { return PushRect(state, RequireSafeArea(state)->Insets()); }

/// GraphicsSetting.Quality(): the current tier's name ("Low", "Medium", "High", "Top").
int GraphicsQuality(lua_State* state) {
  PushString(state, ToString(GraphicsSetting::currentQuality));
  return 1;
}

int GraphicsScale(lua_State* state) {
  // Pushed without BuildAndPush, since a plain number leaves nothing to destroy.
  lua_pushnumber(state, GraphicsSetting::GetScale(GraphicsSetting::currentQuality));
  return 1;
}

int GraphicsFrameRate(lua_State* state) {
  lua_pushinteger(state, GraphicsSetting::GetFrameRate(GraphicsSetting::currentQuality));
  return 1;
}

/// Launcher.Metadata(): the app metadata of this run as a table, or nil before it arrived.
int LauncherMetadata(lua_State* state) {
  engine::Ref<Launcher> launcher = Launcher::Instance();
  if (!launcher || !launcher->Metadata()) {
    lua_pushnil(state);
    return 1;
  }
  const std::shared_ptr<const AppMetadata> metadata = launcher->Metadata();
  return Guard(state, [&] {
    lua_createtable(state, 0, 8);
    lua_pushboolean(state, metadata->IsSuccess());
    lua_setfield(state, -2, "success");
    SetField(state, "version", metadata->Version());
    SetField(state, "mark_type", metadata->MarkType());
    SetField(state, "notice_url", metadata->NoticeUrl());
    SetField(state, "recharge_url", metadata->RechargeUrl());
    SetField(state, "role_url", metadata->RoleUrl());
    lua_newtable(state);
    if (metadata->message && metadata->message->server_list) {
      lua_Integer index = 0;
      for (const ServerInfo& server : *metadata->message->server_list) {
        lua_createtable(state, 0, 2);
        SetField(state, "ip", server.ip.value_or(""));
        SetField(state, "port", server.port.value_or(""));
        lua_rawseti(state, -2, ++index);
      }
    }
    lua_setfield(state, -2, "server_list");
    lua_newtable(state);
    if (metadata->message && metadata->message->notice_url_list) {
      lua_Integer index = 0;
      for (const std::string& notice : *metadata->message->notice_url_list) {
        PushString(state, notice);
        lua_rawseti(state, -2, ++index);
      }
    }
    lua_setfield(state, -2, "notice_url_list");
    return 1;
  });
}

/// Launcher.AccountAddress(): one game server as "ip:port", picked anew at each call; "" without.
int LauncherAccountAddress(lua_State* state) {
  engine::Ref<Launcher> launcher = Launcher::Instance();
  const std::string address = launcher && launcher->Metadata() ? launcher->Metadata()->GetAccountAddress() : "";
  PushString(state, address);
  return 1;
}

}  // namespace

void OpenServiceBindings(lua_State* state) {
  // luaL_newlib takes its size hint from the array type, so these must be real arrays and not
  // pointers, and the null pair ends each list. lua_setglobal pops the table, leaving the stack as
  // it was.
  static constexpr luaL_Reg SINGLETON[] = {{"Contains", SingletonContains}, {"Names", SingletonNames}, {nullptr, nullptr}};
  luaL_newlib(state, SINGLETON);
  lua_setglobal(state, "Singleton");
  static constexpr luaL_Reg SAFE_AREA[] = {{"Get", SafeAreaGet}, {"Insets", SafeAreaInsets}, {nullptr, nullptr}};
  luaL_newlib(state, SAFE_AREA);
  lua_setglobal(state, "SafeArea");
  static constexpr luaL_Reg GRAPHICS[] = {
      {"Quality", GraphicsQuality}, {"Scale", GraphicsScale}, {"FrameRate", GraphicsFrameRate}, {nullptr, nullptr}};
  luaL_newlib(state, GRAPHICS);
  lua_setglobal(state, "GraphicsSetting");
  static constexpr luaL_Reg LAUNCHER[] = {
      {"Metadata", LauncherMetadata}, {"AccountAddress", LauncherAccountAddress}, {nullptr, nullptr}};
  luaL_newlib(state, LAUNCHER);
  lua_setglobal(state, "Launcher");
}

}  // namespace hotlaunch::scripting
