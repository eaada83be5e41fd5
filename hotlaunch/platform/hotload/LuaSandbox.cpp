#include <hotlaunch/platform/hotload/LuaSandbox.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <lua.hpp>

#include <fmt/format.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>
#include <hotlaunch/platform/hotload/LuaSafety.h>
#include <hotlaunch/platform/hotload/LuaTasks.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>

namespace hotlaunch::hotload {

namespace {

/// Instructions between two calls of the count hook while the budget lasts; the budget is kept to
/// this precision.
constexpr int HOOK_STEP = 1000;

/// Registry key of the table of modules that `require` has loaded (or is loading).
constexpr const char* LOADED_KEY = "hotload.loaded";

/// The mark of a module whose loading has begun but not ended.
char g_loadingMark;

struct HostLibrary {
  std::string name;
  LuaLibraryOpener open;
};

std::vector<HostLibrary>& HostLibraries() {
  static auto* libraries = new std::vector<HostLibrary>;
  return *libraries;
}

/// The message handler of every protected call from the host: the error's text and the stack it
/// was raised on.
int Traceback(lua_State* state) {
  const char* message = lua_tostring(state, 1);
  if (message == nullptr) {
    if (luaL_callmeta(state, 1, "__tostring") && lua_type(state, -1) == LUA_TSTRING) return 1;
    message = lua_pushfstring(state, "(error object is a %s value)", luaL_typename(state, 1));
  }
  luaL_traceback(state, state, message, 1);
  return 1;
}

/// Pushes the traceback of the coroutine (argument 1) headed by the message (argument 2, a
/// std::string); run protected, since building it allocates.
int CoroutineTraceback(lua_State* state) {
  auto* coroutine = static_cast<lua_State*>(lua_touserdata(state, 1));
  const auto* message = static_cast<const std::string*>(lua_touserdata(state, 2));
  luaL_traceback(state, coroutine, message->c_str(), 0);
  return 1;
}

int Panic(lua_State* state) {
  const char* message = lua_tostring(state, -1);
  engine::Log::Error(std::string("unprotected error in the game logic's Lua state: ") +
                     (message ? message : "(no message)"));
  return 0;  // Lua aborts the process.
}

}  // namespace

void RegisterLuaLibrary(std::string_view name, LuaLibraryOpener open) {
  auto& libraries = HostLibraries();
  const bool known = std::any_of(libraries.begin(), libraries.end(),
                                 [name](const HostLibrary& library) { return library.name == name; });
  if (!known) libraries.push_back({std::string(name), open});
}

base::Result<std::shared_ptr<LuaSandbox>> LuaSandbox::Create(const LuaLimits& limits) {
  if (!std::isfinite(limits.secondsPerCall) || limits.secondsPerCall <= 0 || limits.secondsPerCall > 3600) {
    return base::Error{"the time budget of a Lua call must be above 0 and at most 3600 seconds"};
  }
  std::shared_ptr<LuaSandbox> sandbox(new LuaSandbox(limits));
  sandbox->watch_.budget =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(limits.secondsPerCall));
  lua_State* state = lua_newstate(&LuaSandbox::Allocate, sandbox.get());
  if (state == nullptr) return base::Error{"cannot create a Lua state within the memory limit"};
  sandbox->state_ = state;
  LuaWatchdog::Add(&sandbox->watch_);
  *static_cast<LuaSandbox**>(lua_getextraspace(state)) = sandbox.get();
  lua_atpanic(state, Panic);
  lua_setwarnf(state, &LuaSandbox::Warn, sandbox.get());
  lua_sethook(state, &LuaSandbox::CountHook, LUA_MASKCOUNT, HOOK_STEP);
  lua_pushcfunction(state, &LuaSandbox::OpenLibraries);
  if (auto opened = sandbox->Call(0, 0); !opened) {
    return opened.Failure().Context("cannot open the Lua libraries");
  }
  return sandbox;
}

LuaSandbox::~LuaSandbox() {
  if (state_) {
    LuaWatchdog::Remove(&watch_);
    lua_close(state_);
  }
}

LuaSandbox& LuaSandbox::From(lua_State* state) { return **static_cast<LuaSandbox**>(lua_getextraspace(state)); }

void* LuaSandbox::Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* sandbox = static_cast<LuaSandbox*>(self);
  // For a new block Lua passes the kind of object in oldSize, not a size.
  const std::size_t held = block ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    sandbox->used_ -= held;
    return nullptr;
  }
  if (newSize > held) {
    const std::size_t limit = sandbox->limits_.memoryBytes;
    const std::size_t available = sandbox->used_ < limit ? limit - sandbox->used_ : 0;
    if (newSize - held > available) return nullptr;  // Lua collects garbage and tries once more
  }
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  sandbox->used_ = sandbox->used_ - held + newSize;
  return moved;
}

void LuaSandbox::CountHook(lua_State* state, lua_Debug*) {
  LuaSandbox& sandbox = From(state);
  if (!sandbox.budgetExceeded_) {
    const int step = lua_gethookcount(state);
    sandbox.instructions_ += static_cast<std::uint64_t>(step);
    if (step != HOOK_STEP) lua_sethook(state, &LuaSandbox::CountHook, LUA_MASKCOUNT, HOOK_STEP);
    const bool overrun = sandbox.watch_.Overrun();
    if (sandbox.instructions_ <= sandbox.limits_.instructionsPerCall && !overrun) return;
    sandbox.budgetExceeded_ = true;
    sandbox.stoppedByTime_ = sandbox.instructions_ <= sandbox.limits_.instructionsPerCall;
  }
  // From here until the host's next call every instruction fails, so that a pcall in the game
  // logic cannot swallow the stop and loop on.
  lua_sethook(state, &LuaSandbox::CountHook, LUA_MASKCOUNT, 1);
  if (state != sandbox.state_) lua_sethook(sandbox.state_, &LuaSandbox::CountHook, LUA_MASKCOUNT, 1);
  char text[160];
  sandbox.WriteStopText(text, sizeof text);
  luaL_error(state, "%s", text);
}

void LuaSandbox::WriteStopText(char* text, std::size_t size) const {
  if (stoppedByTime_) {
    std::snprintf(text, size,
                  "the game logic ran for more than %g seconds in one call from the host (an endless loop?)",
                  limits_.secondsPerCall);
  } else {
    std::snprintf(text, size,
                  "the game logic ran more than %llu instructions in one call from the host (an endless loop?)",
                  static_cast<unsigned long long>(limits_.instructionsPerCall));
  }
}

std::string LuaSandbox::StopText() const {
  char text[160];
  WriteStopText(text, sizeof text);
  return text;
}

void LuaSandbox::Warn(void* self, const char* message, int toContinue) {
  auto* sandbox = static_cast<LuaSandbox*>(self);
  if (sandbox->warning_.empty() && !toContinue && message[0] == '@') return;  // a control message
  // Lua calls this from deep inside (a finaliser's error): nothing may be thrown back.
  try {
    // The pieces of one warning are kept up to a log line's length; the log cuts the rest.
    if (sandbox->warning_.size() <= engine::LOG_MAX_LINE_BYTES) {
      sandbox->warning_.append(message, strnlen(message, engine::LOG_MAX_LINE_BYTES + 1));
    }
    if (toContinue) return;
    engine::Log::Warning("Lua warning: " + sandbox->warning_);
  } catch (...) {
  }
  sandbox->warning_.clear();
}

int LuaSandbox::OpenLibraries(lua_State* state) {
  static constexpr luaL_Reg STANDARD[] = {{LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string},
                                          {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
                                          {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine}};
  for (const luaL_Reg& library : STANDARD) {
    luaL_requiref(state, library.name, library.func, 1);
    lua_pop(state, 1);
  }
  lua_pushglobaltable(state);
  for (const char* removed : {"dofile", "loadfile"}) {
    lua_pushnil(state);
    lua_setfield(state, -2, removed);
  }
  lua_getfield(state, -1, "load");
  lua_pushcclosure(state, &LuaSandbox::LoadFunction, 1);
  lua_setfield(state, -2, "load");
  lua_pushcfunction(state, &LuaSandbox::RequireFunction);
  lua_setfield(state, -2, "require");
  lua_pushcfunction(state, &LuaSandbox::PrintFunction);
  lua_setfield(state, -2, "print");
  lua_pop(state, 1);
  // string.dump makes binary chunks, which nothing in the sandbox may load.
  lua_getglobal(state, LUA_STRLIBNAME);
  lua_pushnil(state);
  lua_setfield(state, -2, "dump");
  lua_pop(state, 1);
  lua_newtable(state);
  lua_setfield(state, LUA_REGISTRYINDEX, LOADED_KEY);

  OpenBoundedLibrary(state);
  OpenTaskLibrary(state);
  for (const HostLibrary& library : HostLibraries()) library.open(state);
  return 0;
}

int LuaSandbox::LoadFunction(lua_State* state) {
  // load(chunk [, chunkname [, mode [, env]]]) with text chunks only. An absent env and a nil one
  // differ to load, so the arguments are passed on as they came.
  if (!lua_isnoneornil(state, 3)) {
    const char* mode = luaL_checkstring(state, 3);
    if (std::strchr(mode, 'b') != nullptr) return luaL_error(state, "load: the game logic cannot load binary chunks");
  }
  const int count = std::max(lua_gettop(state), 3);
  lua_settop(state, count);
  lua_pushliteral(state, "t");
  lua_replace(state, 3);
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, count, LUA_MULTRET);
  return lua_gettop(state);
}

int LuaSandbox::RequireFunction(lua_State* state) {
  std::size_t length = 0;
  const char* name = luaL_checklstring(state, 1, &length);
  lua_settop(state, 1);
  lua_getfield(state, LUA_REGISTRYINDEX, LOADED_KEY);  // 2
  lua_getfield(state, 2, name);                        // 3
  if (lua_touserdata(state, 3) == &g_loadingMark) {
    return luaL_error(state, "module '%s' is required again while it is loading (a require loop)", name);
  }
  if (!lua_isnil(state, 3)) return 1;
  lua_pop(state, 1);

  const HeldBundle* modules = From(state).Modules();
  const BundleEntry* entry = modules ? modules->bundle.Find(std::string_view(name, length)) : nullptr;
  if (entry == nullptr) return luaL_error(state, "module '%s' not found in the game logic's bundle", name);
  // "@" + the name with its dots as slashes + ".lua", in a plain buffer: nothing here may own
  // memory across the Lua calls below.
  char chunkName[BUNDLE_MAX_NAME + 8] = "@";
  std::size_t at = 1;
  for (char c : entry->name) chunkName[at++] = c == '.' ? '/' : c;
  std::memcpy(chunkName + at, ".lua", 5);
  const char* mode = entry->kind == ChunkKind::Binary ? "b" : "t";
  lua_pushlightuserdata(state, &g_loadingMark);
  lua_setfield(state, 2, name);
  int status = luaL_loadbufferx(state, entry->bytes.data(), entry->bytes.size(), chunkName, mode);
  if (status == LUA_OK) {
    lua_pushvalue(state, 1);
    status = lua_pcall(state, 1, 1, 0);
  }
  if (status != LUA_OK) {
    // A failed module may be required again; the error goes on to the caller as it was.
    lua_pushnil(state);
    lua_setfield(state, 2, name);
    return lua_error(state);
  }
  if (lua_isnil(state, -1)) {
    lua_pop(state, 1);
    lua_pushboolean(state, 1);
  }
  lua_pushvalue(state, -1);
  lua_setfield(state, 2, name);
  return 1;
}

int LuaSandbox::PrintFunction(lua_State* state) {
  const int count = lua_gettop(state);
  luaL_Buffer line;
  luaL_buffinit(state, &line);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&line, '\t');
    PushDisplayText(state, i, nullptr);
    luaL_addvalue(&line);
  }
  luaL_pushresult(&line);
  std::size_t length = 0;
  const char* text = lua_tolstring(state, -1, &length);
  LuaErrorText error;
  if (!RunCpp([&] { engine::Log::Info(std::string_view(text, length)); }, error)) return RaiseText(state, error);
  return 0;
}

base::Status LuaSandbox::Call(int nargs, int nresults) {
  lua_State* state = state_;
  const int handler = lua_gettop(state) - nargs;
  lua_pushcfunction(state, Traceback);
  lua_insert(state, handler);
  BeginHostCall();
  const int status = lua_pcall(state, nargs, nresults, handler);
  if (status == LUA_OK && budgetExceeded_) {
    // The logic caught the stop and returned before its next instruction failed: the call still
    // failed.
    lua_settop(state, handler - 1);
    return base::Error{StopText()};
  }
  if (status == LUA_OK) {
    lua_remove(state, handler);
    return {};
  }
  std::string error = TakeError(state, status, false);
  lua_remove(state, handler);
  return base::Error{std::move(error)};
}

base::Status LuaSandbox::Require(std::string_view name) {
  // The name is pushed inside the protected call: pushing allocates, and may fail.
  lua_pushcfunction(state_, [](lua_State* state) {
    const auto* wanted = static_cast<const std::string_view*>(lua_touserdata(state, 1));
    lua_settop(state, 0);
    lua_pushlstring(state, wanted->data(), wanted->size());
    return RequireFunction(state);
  });
  lua_pushlightuserdata(state_, &name);
  return Call(1, 1);
}

std::string LuaSandbox::TakeError(lua_State* state, int status, bool withTraceback) {
  std::string text;
  if (status == LUA_ERRMEM) {
    text = fmt::format("not enough memory: the game logic reached its memory limit of {} bytes", limits_.memoryBytes);
  } else if (lua_type(state, -1) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* message = lua_tolstring(state, -1, &length);
    text.assign(message, length);
  } else if (lua_type(state, -1) == LUA_TNUMBER) {
    // Read as a number: turning it into a string in place would allocate outside a protected call.
    text = fmt::format("{}", lua_tonumber(state, -1));
  } else {
    text = fmt::format("(error object is a {} value)", luaL_typename(state, -1));
  }
  lua_pop(state, 1);
  if (withTraceback && status != LUA_ERRMEM) {
    lua_pushcfunction(state_, CoroutineTraceback);
    lua_pushlightuserdata(state_, state);
    lua_pushlightuserdata(state_, &text);
    if (lua_pcall(state_, 2, 1, 0) == LUA_OK) {
      std::size_t length = 0;
      const char* traced = lua_tolstring(state_, -1, &length);
      text.assign(traced, length);
    }
    lua_pop(state_, 1);
  }
  return text;
}

}  // namespace hotlaunch::hotload
