/*
 * Lets the Lua logic read the registered services, the safe area, the graphics tier and the app
 * metadata, and report the running version as healthy. Results that hold strings or lists are
 * first copied into C++ data and then turned into Lua values by BuildAndPush, which destroys the
 * copy before an error is raised. Results that are only numbers or a boolean are pushed directly.
 * The launcher and the safe area service are looked up at each call and not kept here, so a call
 * sees the one present at that moment.
 */
#include <memory>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/TypeName.h>
#include <hotlaunch/src/core/Singleton.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/screen/SafeAreaDriver.h>
#include <hotlaunch/src/scripting/LuaBinding.h>
#include <hotlaunch/src/settings/GraphicsSetting.h>

namespace hotlaunch::scripting {

namespace {

/// The exact type name of a registered service, as the registry's messages write it.
std::string ServiceName(const Singleton::Wrapper& wrapper) {
  if (!wrapper.Singleton) return std::string();
  // typeid on a reference to the interface gives the run-time type, so the name is the service's
  // own, not ISingleton.
  const ISingleton& service = *wrapper.Singleton;
  return base::TypeName(typeid(service));
}

/// Singleton.Contains(typeName): whether a service of that exact type name is registered.
int SingletonContains(lua_State* state) {
  const std::string_view name = CheckStringView(state, 1);
  bool found = false;
  LuaErrorText error;
  const bool ran = RunCpp(
      [&] {
        for (const Singleton::Wrapper& wrapper : Singleton::Wrappers()) found = found || ServiceName(wrapper) == name;
      },
      error);
  if (!ran) return RaiseText(state, error);
  lua_pushboolean(state, found);
  return 1;
}

/// Singleton.Names(): the registered services' type names, in tick order.
int SingletonNames(lua_State* state) {
  return BuildAndPush<std::vector<std::string>>(
      state,
      [](std::vector<std::string>& names) {
        // An empty wrapper adds an empty name, so the list has as many entries as the registry.
        for (const Singleton::Wrapper& wrapper : Singleton::Wrappers()) names.push_back(ServiceName(wrapper));
      },
      [](lua_State* inner, const std::vector<std::string>& names) {
        lua_createtable(inner, static_cast<int>(names.size()), 0);
        lua_Integer index = 0;
        for (const std::string& name : names) {
          lua_pushlstring(inner, name.data(), name.size());
          // Pops the string into the table below it. The index goes up first, so two services land
          // at 1 and 2, where ipairs finds them.
          lua_rawseti(inner, -2, ++index);
        }
      });
}

// Both safe area calls give the four fields in this order; for Insets the last two are the right
// and top insets, not a size.
int PushRect(lua_State* state, engine::Rect rect) {
  lua_pushnumber(state, rect.x);
  lua_pushnumber(state, rect.y);
  lua_pushnumber(state, rect.width);
  lua_pushnumber(state, rect.height);
  return 4;
}

/// The safe area service's rectangle chosen by read, pushed as four numbers.
template <engine::Rect (ISafeAreaService::*Read)() const>
int PushSafeArea(lua_State* state) {
  bool present = false;
  engine::Rect rect;
  LuaErrorText error;
  const bool ran = RunCpp(
      [&] {
        // The shared pointer keeps the service alive during the read and is released when the
        // lambda ends, before the error for a missing service is raised.
        const std::shared_ptr<ISafeAreaService> service = SafeAreaDriver::Service();
        present = service != nullptr;
        if (present) rect = (*service.*Read)();
      },
      error);
  if (!ran) return RaiseText(state, error);
  if (!present) return luaL_error(state, "there is no safe area service in the scene");
  return PushRect(state, rect);
}

/// SafeArea.Get(): x, y, width, height of the safe area in screen pixels from the lower left.
int SafeAreaGet(lua_State* state) { return PushSafeArea<&ISafeAreaService::SafeArea>(state); }

/// SafeArea.Insets(): left, bottom, right, top.
int SafeAreaInsets(lua_State* state) { return PushSafeArea<&ISafeAreaService::Insets>(state); }

/// GraphicsSetting.Quality(): the current tier's name ("Low", "Medium", "High", "Top").
int GraphicsQuality(lua_State* state) {
  // The string lives inside BuildAndPush, which destroys it before an error of the push is raised.
  // A stored quality of 0 gives "0", not a tier's name.
  return BuildAndPush<std::string>(
      state, [](std::string& name) { name = ToString(GraphicsSetting::currentQuality); },
      [](lua_State* inner, const std::string& name) { lua_pushlstring(inner, name.data(), name.size()); });
}

int GraphicsScale(lua_State* state) {
  lua_pushnumber(state, GraphicsSetting::GetScale(GraphicsSetting::currentQuality));
  return 1;
}

int GraphicsFrameRate(lua_State* state) {
  // Pushed as an integer, so a rate of 60 prints as 60 in Lua and not as 60.0.
  lua_pushinteger(state, GraphicsSetting::GetFrameRate(GraphicsSetting::currentQuality));
  return 1;
}

/// What Launcher.Metadata shows, read from the record.
struct MetadataView {
  // Tells metadata that has not arrived, given as nil, from metadata whose fields are empty, given
  // as a table.
  bool present = false;
  bool success = false;
  std::string version, markType, noticeUrl, rechargeUrl, roleUrl;
  std::vector<ServerInfo> servers;
  std::vector<std::string> notices;
};

/// Launcher.Metadata(): the app metadata of this run as a table, or nil before it arrived.
int LauncherMetadata(lua_State* state) {
  return BuildAndPush<MetadataView>(
      state,
      [](MetadataView& view) {
        const engine::Ref<Launcher> launcher = Launcher::Instance();
        // No launcher and no metadata end the same way: present stays false and Lua gets nil.
        if (!launcher || !launcher->Metadata()) return;
        const AppMetadata& metadata = *launcher->Metadata();
        view.present = true;
        view.success = metadata.IsSuccess();
        view.version = metadata.Version();
        view.markType = metadata.MarkType();
        view.noticeUrl = metadata.NoticeUrl();
        view.rechargeUrl = metadata.RechargeUrl();
        view.roleUrl = metadata.RoleUrl();
        // A missing message or list leaves the vector empty, so Lua gets an empty table instead of
        // nil and can loop over it without a test.
        if (metadata.message && metadata.message->server_list) view.servers = *metadata.message->server_list;
        if (metadata.message && metadata.message->notice_url_list) view.notices = *metadata.message->notice_url_list;
      },
      [](lua_State* inner, const MetadataView& view) {
        if (!view.present) {
          lua_pushnil(inner);
          return;
        }
        // 8 is the number of fields set below and only a size hint; with more fields the table
        // would grow by itself.
        lua_createtable(inner, 0, 8);
        lua_pushboolean(inner, view.success);
        lua_setfield(inner, -2, "success");
        SetField(inner, "version", view.version);
        SetField(inner, "mark_type", view.markType);
        SetField(inner, "notice_url", view.noticeUrl);
        SetField(inner, "recharge_url", view.rechargeUrl);
        SetField(inner, "role_url", view.roleUrl);
        // The stack now holds the result, this list and then one server at a time, so -2 is the
        // table just under the value being stored.
        lua_createtable(inner, static_cast<int>(view.servers.size()), 0);
        lua_Integer index = 0;
        for (const ServerInfo& server : view.servers) {
          lua_createtable(inner, 0, 2);
          // An absent ip or port becomes an empty string, so both keys are there; the port is a
          // string, not a number.
          SetField(inner, "ip", server.ip ? std::string_view(*server.ip) : std::string_view());
          SetField(inner, "port", server.port ? std::string_view(*server.port) : std::string_view());
          lua_rawseti(inner, -2, ++index);
        }
        lua_setfield(inner, -2, "server_list");
        lua_createtable(inner, static_cast<int>(view.notices.size()), 0);
        // Starts over for the second list: carried on after 3 servers, the first notice would land
        // at 4 and ipairs would find nothing.
        index = 0;
        for (const std::string& notice : view.notices) {
          lua_pushlstring(inner, notice.data(), notice.size());
          lua_rawseti(inner, -2, ++index);
        }
        lua_setfield(inner, -2, "notice_url_list");
      });
}

/// Launcher.AccountAddress(): one game server as "ip:port", picked anew at each call; "" without.
int LauncherAccountAddress(lua_State* state) {
  return BuildAndPush<std::string>(
      state,
      [](std::string& address) {
        const engine::Ref<Launcher> launcher = Launcher::Instance();
        if (launcher && launcher->Metadata()) address = launcher->Metadata()->GetAccountAddress();
      },
      [](lua_State* inner, const std::string& address) { lua_pushlstring(inner, address.data(), address.size()); });
}

/// Launcher.ReportHealthy(): tells the launch guard that this version runs well, as native logic
/// does, so that a long session is not counted as a failed launch.
int LauncherReportHealthy(lua_State* state) {
  LuaErrorText error;
  const bool ran = RunCpp(
      [] {
        // Without a launcher this does nothing and raises no error.
        if (const engine::Ref<Launcher> launcher = Launcher::Instance()) launcher->ReportHealthy();
      },
      error);
  if (!ran) return RaiseText(state, error);
  return 0;
}

}  // namespace

// Each luaL_newlib pushes a table that the lua_setglobal after it pops, so the stack ends as it
// began. The null pair ends each list, so a new entry must go before it.
void OpenServiceBindings(lua_State* state) {
  static constexpr luaL_Reg SINGLETON[] = {
      {"Contains", SingletonContains}, {"Names", SingletonNames}, {nullptr, nullptr}};
  luaL_newlib(state, SINGLETON);
  lua_setglobal(state, "Singleton");
  static constexpr luaL_Reg SAFE_AREA[] = {{"Get", SafeAreaGet}, {"Insets", SafeAreaInsets}, {nullptr, nullptr}};
  luaL_newlib(state, SAFE_AREA);
  lua_setglobal(state, "SafeArea");
  static constexpr luaL_Reg GRAPHICS[] = {
      {"Quality", GraphicsQuality}, {"Scale", GraphicsScale}, {"FrameRate", GraphicsFrameRate}, {nullptr, nullptr}};
  luaL_newlib(state, GRAPHICS);
  lua_setglobal(state, "GraphicsSetting");
  static constexpr luaL_Reg LAUNCHER[] = {{"Metadata", LauncherMetadata},
                                          {"AccountAddress", LauncherAccountAddress},
                                          {"ReportHealthy", LauncherReportHealthy},
                                          {nullptr, nullptr}};
  luaL_newlib(state, LAUNCHER);
  lua_setglobal(state, "Launcher");
}

}  // namespace hotlaunch::scripting
