#include <algorithm>
#include <memory>
#include <vector>

#include <hotlaunch/platform/hotload/LuaCallback.h>
#include <hotlaunch/platform/hotload/LuaSandbox.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include <hotlaunch/src/scripting/LuaBinding.h>

namespace hotlaunch::scripting {

namespace {

/// A Lua function on the frame hub, as the hub holds it: a Lua error comes out of the call as a
/// LuaError with its traceback, so the frame loop logs and contains it as any listener's failure.
struct Subscription {
  const hotload::LuaSandbox* sandbox;
  std::shared_ptr<hotload::LuaCallback> callback;
  UpdateEventControl::Listener listener;
  engine::Ref<UpdateEventControl> hub;
};

/// Every Lua function added to a hub, oldest first; kept for removal by function. Never freed:
/// its entries may hold Lua states that live until the process ends anyway.
std::vector<Subscription>& Subscriptions() {
  static auto* subscriptions = new std::vector<Subscription>;
  return *subscriptions;
}

int AddUpdateListener(lua_State* state) {
  luaL_checktype(state, 1, LUA_TFUNCTION);
  // A handle is trivially destructible: holding one across a raise leaves nothing behind.
  const engine::Ref<UpdateEventControl> hub = UpdateEventControl::Instance();
  if (!hub) return luaL_error(state, "there is no UpdateEventControl in the scene");
  const int ref = hotload::LuaCallback::Reference(state, 1);
  hotload::LuaSandbox& sandbox = hotload::LuaSandbox::From(state);
  LuaErrorText error;
  const bool added = RunCpp(
      [&] {
        auto callback = std::make_shared<hotload::LuaCallback>(sandbox.shared_from_this(), ref);
        auto& subscriptions = Subscriptions();
        // Entries of hubs that are gone (an ended world) are dropped on the way, whenever the
        // list has doubled since the last time: adding stays cheap however many there are.
        static std::size_t prunedAt = 0;
        if (subscriptions.size() >= 2 * prunedAt) {
          std::erase_if(subscriptions, [](const Subscription& s) { return !s.hub; });
          prunedAt = std::max<std::size_t>(subscriptions.size(), 16);
        }
        UpdateEventControl::Listener listener([callback] { callback->Invoke(); });
        subscriptions.push_back({&sandbox, callback, listener, hub});
        hub->AddUpdateListener(std::move(listener));
      },
      error);
  if (!added) return RaiseText(state, error);
  return 0;
}

int RemoveUpdateListener(lua_State* state) {
  luaL_checktype(state, 1, LUA_TFUNCTION);
  const hotload::LuaSandbox* sandbox = &hotload::LuaSandbox::From(state);
  auto& subscriptions = Subscriptions();
  for (auto it = subscriptions.rbegin(); it != subscriptions.rend(); ++it) {
    if (it->sandbox != sandbox || !it->callback->Is(state, 1)) continue;
    LuaErrorText error;
    const bool removed = RunCpp(
        [&] {
          if (it->hub) it->hub->RemoveUpdateListener(it->listener);
          subscriptions.erase(std::next(it).base());
        },
        error);
    if (!removed) return RaiseText(state, error);
    lua_pushboolean(state, 1);
    return 1;
  }
  lua_pushboolean(state, 0);
  return 1;
}

int ListenerCount(lua_State* state) {
  engine::Ref<UpdateEventControl> hub = UpdateEventControl::Instance();
  lua_pushinteger(state, hub ? static_cast<lua_Integer>(hub->ListenerCount()) : 0);
  return 1;
}

}  // namespace

void OpenFrameHubBindings(lua_State* state) {
  static constexpr luaL_Reg HUB[] = {{"AddUpdateListener", AddUpdateListener},
                                     {"RemoveUpdateListener", RemoveUpdateListener},
                                     {"ListenerCount", ListenerCount},
                                     {nullptr, nullptr}};
  luaL_newlib(state, HUB);
  lua_setglobal(state, "UpdateEventControl");
}

}  // namespace hotlaunch::scripting
