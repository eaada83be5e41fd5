/*
 * Gives the Lua logic scene objects that it can find, create, move, show and destroy, and a curve
 * tween that it can wait for. An object reaches Lua as a userdata with a handle that does not keep
 * the object alive, so a method resolves the handle at each call and raises a Lua error once the
 * object is gone; only Exists, __tostring and __eq accept a dead one. Create also records its
 * objects in the sandbox's list, which the live limit counts. OpenSceneBindings must run first,
 * since it registers the metatable that pushing and checking objects look up.
 */
#include <new>
#include <string>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/LuaSandbox.h>
#include <hotlaunch/platform/hotload/LuaTasks.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include <hotlaunch/src/gameplay/TweenExtensions.h>
#include <hotlaunch/src/scripting/LuaBinding.h>

namespace hotlaunch::scripting {

namespace {

// The registry key of the metatable: PushObject puts that metatable on a userdata, and CheckHandle
// accepts only a userdata that carries it.
constexpr const char* OBJECT_METATABLE = "hotlaunch.GameObject";

// A handle is trivially destructible, so the userdata needs no finaliser.
static_assert(std::is_trivially_destructible_v<engine::Ref<engine::GameObject>>);

void PushObject(lua_State* state, engine::GameObject* object) {
  // Null becomes nil, so Find and FindChild report a miss without an error.
  if (object == nullptr) {
    lua_pushnil(state);
    return;
  }
  void* memory = lua_newuserdatauv(state, sizeof(engine::Ref<engine::GameObject>), 0);
  // The handle is constructed before the metatable goes on, so a userdata that passes CheckHandle
  // holds a finished handle.
  new (memory) engine::Ref<engine::GameObject>(object);
  luaL_setmetatable(state, OBJECT_METATABLE);
}

/// The handle at index; it may be of an object that no longer exists.
engine::Ref<engine::GameObject>& CheckHandle(lua_State* state, int index) {
  // luaL_checkudata raises for another type, so the cast is reached only with the right metatable.
  // The reference points into Lua's memory and lasts only while Lua keeps the userdata, as it does
  // for an argument.
  return *static_cast<engine::Ref<engine::GameObject>*>(luaL_checkudata(state, index, OBJECT_METATABLE));
}

/// The live object at index; raises an error for one that was destroyed.
engine::GameObject& CheckObject(lua_State* state, int index) {
  engine::GameObject* object = CheckHandle(state, index).Get();
  if (object == nullptr) luaL_error(state, "the scene object no longer exists");
  return *object;
}

// Reads three arguments in a row: with first = 2, as in object:SetPosition(x, y, z), they are
// arguments 2, 3 and 4. Braces evaluate from left to right, so the leftmost bad argument is
// reported.
engine::Vector3 CheckVector(lua_State* state, int first) {
  return {static_cast<float>(luaL_checknumber(state, first)), static_cast<float>(luaL_checknumber(state, first + 1)),
          static_cast<float>(luaL_checknumber(state, first + 2))};
}

/// A point given as a table {x, y, z}.
engine::Vector3 CheckPoint(lua_State* state, int index) {
  luaL_checktype(state, index, LUA_TTABLE);
  engine::Vector3 point;
  float* parts[] = {&point.x, &point.y, &point.z};
  for (int i = 0; i < 3; ++i) {
    // Lua counts from 1, so x, y and z are entries 1, 2 and 3; the raw read runs no metamethod.
    lua_rawgeti(state, index, i + 1);
    int isNumber = 0;
    const lua_Number value = lua_tonumberx(state, -1, &isNumber);
    // A missing entry reads as nil and ends here too, so {1, 2} is refused; a string that Lua can
    // convert, such as "1.5", passes.
    if (!isNumber) luaL_argerror(state, index, "a point is a table of three numbers {x, y, z}");
    *parts[i] = static_cast<float>(value);
    lua_pop(state, 1);
  }
  return point;
}

int PushVector(lua_State* state, engine::Vector3 vector) {
  lua_pushnumber(state, vector.x);
  lua_pushnumber(state, vector.y);
  lua_pushnumber(state, vector.z);
  return 3;
}

/// The scene object at "Root/Child/...", the first step a root's name, or null.
engine::GameObject* FindPath(std::string_view path) {
  const std::size_t slash = path.find('/');
  // For "UI/Panel/Button" the root name is "UI" and "Panel/Button" is searched below it; without a
  // slash, substr takes the whole path.
  const std::string_view rootName = path.substr(0, slash);
  for (engine::GameObject* root : engine::World::Current().Roots()) {
    // The handle test comes first, so a name is read only from a root that still exists.
    if (!engine::Ref<engine::GameObject>(root) || root->Name() != rootName) continue;
    if (slash == std::string_view::npos) return root;
    // A miss does not end the search: another root of the same name may hold the rest of the path.
    if (engine::Ref<engine::Transform> found = root->transform().Find(path.substr(slash + 1)))
      return &found->gameObject();
  }
  return nullptr;
}

/// GameObject.Find(path): the scene object at "Root/Child/...", or nil.
int Find(lua_State* state) {
  const std::string_view path = CheckStringView(state, 1);
  engine::GameObject* found = nullptr;
  LuaErrorText error;
  if (!RunCpp([&] { found = FindPath(path); }, error)) return RaiseText(state, error);
  PushObject(state, found);
  return 1;
}

/// GameObject.Create(name): a new active root object. The name is at most LUA_MAX_OBJECT_NAME
/// bytes, and at most LUA_MAX_LIVE_OBJECTS objects created by the logic exist at once.
int Create(lua_State* state) {
  const std::string_view name = CheckStringView(state, 1);
  if (name.size() > LUA_MAX_OBJECT_NAME) {
    return luaL_error(state, "GameObject.Create: a name has at most %d bytes, not %I",
                      static_cast<int>(LUA_MAX_OBJECT_NAME), static_cast<lua_Integer>(name.size()));
  }
  auto& createdObjects = hotload::LuaSandbox::From(state).CreatedObjects();
  engine::GameObject* created = nullptr;
  // Carries the refusal out of RunCpp, so that the Lua error is raised after the C++ work has
  // ended.
  bool full = false;
  LuaErrorText error;
  const bool ran = RunCpp(
      [&] {
        // Dead handles are dropped here only when the list has reached the limit, so an ordinary
        // Create costs no scan.
        if (createdObjects.size() >= LUA_MAX_LIVE_OBJECTS) {
          std::erase_if(createdObjects, [](const engine::Ref<engine::GameObject>& object) { return !object; });
        }
        // Counted again after the sweep: 10000 entries of which 3 are dead leave 9997, and the
        // object is made.
        full = createdObjects.size() >= LUA_MAX_LIVE_OBJECTS;
        if (full) return;
        // Grown here, so that the push below cannot fail once the object exists.
        if (createdObjects.size() == createdObjects.capacity()) createdObjects.reserve(2 * createdObjects.size() + 16);
        created = engine::GameObject::Create(std::string(name)).Get();
        createdObjects.emplace_back(created);
      },
      error);
  if (!ran) return RaiseText(state, error);
  if (full) {
    return luaL_error(state, "GameObject.Create: %d scene objects made by the game logic exist already",
                      static_cast<int>(LUA_MAX_LIVE_OBJECTS));
  }
  PushObject(state, created);
  return 1;
}

/// object:Destroy(): destroys the object and its children; the memory goes at the frame's end.
int DestroyObject(lua_State* state) {
  engine::GameObject& object = CheckObject(state, 1);
  LuaErrorText error;
  if (!RunCpp([&] { engine::Destroy(&object); }, error)) return RaiseText(state, error);
  return 0;
}

// Uses CheckHandle, as CheckObject would raise in the very case where this gives false.
int Exists(lua_State* state) {
  lua_pushboolean(state, CheckHandle(state, 1).Exists());
  return 1;
}

int Name(lua_State* state) {
  const std::string& name = CheckObject(state, 1).Name();
  lua_pushlstring(state, name.data(), name.size());
  return 1;
}

int SetActive(lua_State* state) {
  engine::GameObject& object = CheckObject(state, 1);
  // Lua truth applies: nil, false or a missing argument deactivates the object, while 0 and ""
  // activate it.
  const bool active = lua_toboolean(state, 2);
  LuaErrorText error;
  if (!RunCpp([&] { object.SetActive(active); }, error)) return RaiseText(state, error);
  return 0;
}

int ActiveSelf(lua_State* state) {
  lua_pushboolean(state, CheckObject(state, 1).ActiveSelf());
  return 1;
}

int ActiveInHierarchy(lua_State* state) {
  lua_pushboolean(state, CheckObject(state, 1).ActiveInHierarchy());
  return 1;
}

int SetVisable(lua_State* state) {
  engine::GameObject& object = CheckObject(state, 1);
  const bool show = lua_toboolean(state, 2);
  LuaErrorText error;
  if (!RunCpp([&] { Expand::SetVisable(object, show); }, error)) return RaiseText(state, error);
  return 0;
}

int FindChild(lua_State* state) {
  engine::GameObject& object = CheckObject(state, 1);
  const std::string_view name = CheckStringView(state, 2);
  engine::GameObject* child = nullptr;
  LuaErrorText error;
  if (!RunCpp([&] { child = Expand::FindChild(&object, name); }, error)) return RaiseText(state, error);
  PushObject(state, child);
  return 1;
}

int GetPosition(lua_State* state) { return PushVector(state, CheckObject(state, 1).transform().Position()); }

int SetPosition(lua_State* state) {
  // The object is checked before the numbers, so a dead handle is reported ahead of a bad
  // coordinate.
  engine::GameObject& object = CheckObject(state, 1);
  object.transform().SetPosition(CheckVector(state, 2));
  return 0;
}

int GetLocalPosition(lua_State* state) { return PushVector(state, CheckObject(state, 1).transform().LocalPosition()); }

int SetLocalPosition(lua_State* state) {
  engine::GameObject& object = CheckObject(state, 1);
  object.transform().SetLocalPosition(CheckVector(state, 2));
  return 0;
}

// Works on the handle itself, so printing a destroyed object gives a text instead of an error.
int ObjectText(lua_State* state) {
  engine::GameObject* object = CheckHandle(state, 1).Get();
  if (object == nullptr) {
    lua_pushliteral(state, "GameObject (destroyed)");
  } else {
    lua_pushfstring(state, "GameObject \"%s\"", object->Name().c_str());
  }
  return 1;
}

// PushObject makes a new userdata at each call, so two finds of one object compare equal only
// through this. Table keys are compared raw and do not use it: the two userdata are two different
// keys.
int ObjectEquals(lua_State* state) {
  lua_pushboolean(state, CheckHandle(state, 1) == CheckHandle(state, 2));
  return 1;
}

/// Completes once the tween is no longer running: completed, or killed by a newer tween.
tasks::Task<> UntilTweenEnds(tween::TweenHandle handle) {
  tasks::WaitUntil ended([handle] { return !handle.IsActive(); });
  co_await std::move(ended);
}

/// Tween.DOBezier(object, start, ctrl, end, time [, delay]): moves the object along the curve;
/// gives a task that completes when the tween ends.
int DOBezier(lua_State* state) {
  // The arguments are all read before BuildAndPush, since a failed check raises a Lua error and no
  // task may be alive then.
  engine::GameObject& object = CheckObject(state, 1);
  const engine::Vector3 start = CheckPoint(state, 2);
  const engine::Vector3 ctrl = CheckPoint(state, 3);
  const engine::Vector3 end = CheckPoint(state, 4);
  const auto time = static_cast<float>(CheckSeconds(state, 5));
  const auto delay = static_cast<float>(OptSeconds(state, 6, 0));
  return BuildAndPush<tasks::Task<>>(
      state,
      [&](tasks::Task<>& task) {
        tween::TweenHandle handle =
            TweenExtensions::DOBezier(&object.transform(), start, ctrl, end, time, delay, nullptr);
        task = UntilTweenEnds(handle);
      },
      [](lua_State* inner, const tasks::Task<>& task) { hotload::PushTask(inner, task); });
}

}  // namespace

void OpenSceneBindings(lua_State* state) {
  static constexpr luaL_Reg METHODS[] = {{"Exists", Exists},
                                         {"Name", Name},
                                         {"SetActive", SetActive},
                                         {"ActiveSelf", ActiveSelf},
                                         {"ActiveInHierarchy", ActiveInHierarchy},
                                         {"SetVisable", SetVisable},
                                         {"FindChild", FindChild},
                                         {"GetPosition", GetPosition},
                                         {"SetPosition", SetPosition},
                                         {"GetLocalPosition", GetLocalPosition},
                                         {"SetLocalPosition", SetLocalPosition},
                                         {"Destroy", DestroyObject},
                                         {nullptr, nullptr}};
  // The metatable stays in the registry after the pop below, and PushObject and CheckHandle find
  // it there by name.
  luaL_newmetatable(state, OBJECT_METATABLE);
  // luaL_newlib sizes the table from the array type, so METHODS must stay an array, not a pointer.
  // As __index, the table lets object:Name() find its function.
  luaL_newlib(state, METHODS);
  lua_setfield(state, -2, "__index");
  lua_pushcfunction(state, ObjectText);
  lua_setfield(state, -2, "__tostring");
  lua_pushcfunction(state, ObjectEquals);
  lua_setfield(state, -2, "__eq");
  lua_pushliteral(state, "GameObject");  // getmetatable(object) gives this, never the metatable
  lua_setfield(state, -2, "__metatable");
  lua_pop(state, 1);

  // Functions of the global table, called with a dot; the methods above are reached through an
  // object and are not in this table.
  static constexpr luaL_Reg OBJECTS[] = {{"Find", Find}, {"Create", Create}, {nullptr, nullptr}};
  luaL_newlib(state, OBJECTS);
  lua_setglobal(state, "GameObject");
  static constexpr luaL_Reg TWEENS[] = {{"DOBezier", DOBezier}, {nullptr, nullptr}};
  luaL_newlib(state, TWEENS);
  lua_setglobal(state, "Tween");
}

}  // namespace hotlaunch::scripting
