// Plugs the game-logic services into every Lua sandbox: the hot-load runtime knows nothing of
// them and opens what is registered with it.

#include <hotlaunch/platform/hotload/LuaSandbox.h>
#include <hotlaunch/src/scripting/LuaBinding.h>

namespace hotlaunch::scripting {

namespace {

void OpenHotlaunch(lua_State* state) {
  OpenLogBindings(state);
  OpenFrameHubBindings(state);
  OpenSceneBindings(state);
  OpenServiceBindings(state);
}

// libhotlaunch is one shared library, so this runs whenever the runtime can run a sandbox.
const bool g_registered = (hotload::RegisterLuaLibrary("hotlaunch", &OpenHotlaunch), true);

}  // namespace

}  // namespace hotlaunch::scripting
