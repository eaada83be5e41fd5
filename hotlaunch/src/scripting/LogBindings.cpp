/*
 * Gives Lua scripts three global tables: LogUtil for writing log lines, Time for the current
 * world's frame times and Application for the product name and version. OpenLogBindings builds
 * them from plain C functions that keep no state of their own, so each call reads the engine's
 * values afresh.
 */
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/scripting/LuaBinding.h>

namespace hotlaunch::scripting {

namespace {

// The writer is a template argument, so each log level becomes a separate plain function that fits
// a luaL_Reg entry.
template <void (*Write)(std::string_view)>
int LogLine(lua_State* state) {
  std::size_t length = 0;
  const char* text = hotload::PushDisplayText(state, 1, &length);
  LuaErrorText error;
  // A failed write is first brought out as text; the Lua error is raised only after RunCpp has
  // returned and its lambda has ended.
  if (!RunCpp([&] { Write(std::string_view(text, length)); }, error)) return RaiseText(state, error);
  return 0;
}

// Looked up on every call, so scripts follow the current world and no reference to an ended one is
// kept.
const engine::FrameTime& FrameTime() { return engine::World::Current().Time(); }

int DeltaTime(lua_State* state) {
  lua_pushnumber(state, FrameTime().deltaTime);
  return 1;
}

int UnscaledDeltaTime(lua_State* state) {
  lua_pushnumber(state, FrameTime().unscaledDeltaTime);
  return 1;
}

int GameTime(lua_State* state) {
  lua_pushnumber(state, FrameTime().time);
  return 1;
}

int UnscaledTime(lua_State* state) {
  lua_pushnumber(state, FrameTime().unscaledTime);
  return 1;
}

int FrameCount(lua_State* state) {
  // Pushed as a Lua integer, while the times above are floating-point numbers.
  lua_pushinteger(state, FrameTime().frameCount);
  return 1;
}

// Both are references to strings the application keeps: pushing copies them, and nothing of
// ours is alive if that fails.
int ProductName(lua_State* state) {
  // Pushed with its explicit length, so the text does not end at an embedded zero byte.
  const std::string& name = engine::Application::ProductName();
  lua_pushlstring(state, name.data(), name.size());
  return 1;
}

int AppVersion(lua_State* state) {
  const std::string& version = engine::Application::Version();
  lua_pushlstring(state, version.data(), version.size());
  return 1;
}

}  // namespace

void OpenLogBindings(lua_State* state) {
  static constexpr luaL_Reg LOG[] = {{"Log", LogLine<&LogUtil::Log>},
                                     {"Warning", LogLine<&LogUtil::Warning>},
                                     {"Error", LogLine<&LogUtil::Error>},
                                     {nullptr, nullptr}};
  luaL_newlib(state, LOG);
  // Pops the table again, which leaves the stack as it was before the next library is built.
  lua_setglobal(state, "LogUtil");
  // The entries are functions, not fields: a script writes Time.deltaTime() to get the value.
  static constexpr luaL_Reg TIME[] = {{"deltaTime", DeltaTime},   {"unscaledDeltaTime", UnscaledDeltaTime},
                                      {"time", GameTime},         {"unscaledTime", UnscaledTime},
                                      {"frameCount", FrameCount}, {nullptr, nullptr}};
  luaL_newlib(state, TIME);
  lua_setglobal(state, "Time");
  static constexpr luaL_Reg APPLICATION[] = {{"ProductName", ProductName}, {"Version", AppVersion}, {nullptr, nullptr}};
  luaL_newlib(state, APPLICATION);
  lua_setglobal(state, "Application");
}

}  // namespace hotlaunch::scripting
