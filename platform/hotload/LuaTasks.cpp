#include <hotlaunch/hotload/LuaTasks.h>

#include <new>
#include <stdexcept>
#include <utility>
#include <variant>

#include <lua.hpp>

#include <hotlaunch/hotload/LuaSandbox.h>
#include <hotlaunch/tasks/Scheduler.h>

namespace hotlaunch::hotload {

namespace {

// Marks at the head of the values a wait yields to the host.
char g_nextFrameMark;
char g_delayMark;
char g_awaitMark;
/// Registry key of the weak set of coroutines that the host runs.
char g_hostThreadsKey;

constexpr const char* TASK_METATABLE = "hotload.Task";

/// A task as Lua holds it.
struct TaskBox {
  tasks::Task<> task;
  bool awaited = false;
};

TaskBox* CheckTask(lua_State* state, int index) {
  return static_cast<TaskBox*>(luaL_checkudata(state, index, TASK_METATABLE));
}

int TaskCollect(lua_State* state) {
  CheckTask(state, 1)->~TaskBox();
  return 0;
}

int TaskIsDone(lua_State* state) {
  lua_pushboolean(state, CheckTask(state, 1)->task.IsDone());
  return 1;
}

int TaskIsFaulted(lua_State* state) {
  lua_pushboolean(state, CheckTask(state, 1)->task.IsFaulted());
  return 1;
}

/// Raises an error unless the running coroutine is one the host drives.
void RequireHostCoroutine(lua_State* state, const char* wait) {
  bool hosted = false;
  if (lua_isyieldable(state)) {
    lua_rawgetp(state, LUA_REGISTRYINDEX, &g_hostThreadsKey);
    lua_pushthread(state);
    lua_rawget(state, -2);
    hosted = lua_toboolean(state, -1);
    lua_pop(state, 2);
  }
  if (!hosted) {
    luaL_error(state,
               "tasks.%s waits only in a coroutine that the host runs (a module method such as "
               "GameEntry.EnterGame), not in a listener or a coroutine of the game logic's own",
               wait);
  }
}

int NextFrame(lua_State* state) {
  RequireHostCoroutine(state, "NextFrame");
  lua_settop(state, 0);
  lua_pushlightuserdata(state, &g_nextFrameMark);
  return lua_yield(state, 1);
}

int Delay(lua_State* state) {
  const lua_Number seconds = luaL_checknumber(state, 1);
  static const char* const KINDS[] = {"scaled", "unscaled", nullptr};
  const int kind = luaL_checkoption(state, 2, "scaled", KINDS);
  RequireHostCoroutine(state, "Delay");
  lua_settop(state, 0);
  lua_pushlightuserdata(state, &g_delayMark);
  lua_pushnumber(state, seconds);
  lua_pushboolean(state, kind == 1);
  return lua_yield(state, 3);
}

/// Continues tasks.Await once the host resumes it: argument 1 is still the task, and a light
/// userdata on top carries the task's failure.
int AwaitContinue(lua_State* state, int, lua_KContext) {
  CheckTask(state, 1)->awaited = false;
  if (lua_islightuserdata(state, -1)) {
    const auto* failure = static_cast<const std::string*>(lua_touserdata(state, -1));
    return luaL_error(state, "the awaited task failed: %s", failure->c_str());
  }
  return 0;
}

int Await(lua_State* state) {
  TaskBox* box = CheckTask(state, 1);
  RequireHostCoroutine(state, "Await");
  if (!box->task.IsValid()) return luaL_error(state, "tasks.Await: the task is empty");
  if (box->awaited) return luaL_error(state, "tasks.Await: the task is already awaited by another coroutine");
  box->awaited = true;
  lua_settop(state, 1);
  lua_pushlightuserdata(state, &g_awaitMark);
  lua_pushvalue(state, 1);
  return lua_yieldk(state, 2, 0, AwaitContinue);
}

/// Makes a coroutine of the function under the registry reference in argument 1 and records it
/// as driven by the host; gives its registry reference and the thread.
int NewHostThread(lua_State* state) {
  const auto functionRef = static_cast<int>(lua_tointeger(state, 1));
  lua_State* thread = lua_newthread(state);  // 2
  lua_rawgeti(state, LUA_REGISTRYINDEX, functionRef);
  lua_xmove(state, thread, 1);
  lua_rawgetp(state, LUA_REGISTRYINDEX, &g_hostThreadsKey);
  lua_pushvalue(state, 2);
  lua_pushboolean(state, 1);
  lua_rawset(state, -3);
  lua_pop(state, 1);
  lua_pushvalue(state, 2);
  lua_pushinteger(state, luaL_ref(state, LUA_REGISTRYINDEX));
  lua_pushlightuserdata(state, thread);
  return 2;
}

/// Keeps a host-driven coroutine referenced while its task runs.
class ThreadHold {
 public:
  ThreadHold(std::shared_ptr<LuaSandbox> sandbox, int ref, lua_State* thread)
      : sandbox_(std::move(sandbox)), ref_(ref), thread_(thread) {}
  ~ThreadHold() { luaL_unref(sandbox_->MainThread(), LUA_REGISTRYINDEX, ref_); }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

  LuaSandbox& Sandbox() const { return *sandbox_; }
  lua_State* Thread() const { return thread_; }

 private:
  std::shared_ptr<LuaSandbox> sandbox_;
  int ref_;
  lua_State* thread_;
};

/// What a coroutine yielded to wait on.
struct Wait {
  enum class Kind { NextFrame, Delay, Task } kind = Kind::NextFrame;
  double seconds = 0;
  tasks::TimeKind time = tasks::TimeKind::Scaled;
  tasks::Task<> task;
};

/// The wait among the count values that thread yielded, or why they are none. Leaves the stack.
std::variant<Wait, std::string> ReadWait(lua_State* thread, int count) {
  const void* mark = count >= 1 ? lua_touserdata(thread, -count) : nullptr;
  Wait wait;
  if (mark == &g_nextFrameMark && count == 1) {
    wait.kind = Wait::Kind::NextFrame;
  } else if (mark == &g_delayMark && count == 3) {
    wait.kind = Wait::Kind::Delay;
    wait.seconds = lua_tonumber(thread, -2);
    wait.time = lua_toboolean(thread, -1) ? tasks::TimeKind::Unscaled : tasks::TimeKind::Scaled;
  } else if (mark == &g_awaitMark && count == 2) {
    wait.kind = Wait::Kind::Task;
    wait.task = static_cast<TaskBox*>(lua_touserdata(thread, -1))->task;
  } else {
    return std::string(
        "it yielded to the host without waiting; a coroutine that the host runs yields only through "
        "tasks.NextFrame, tasks.Delay or tasks.Await");
  }
  return wait;
}

struct Step {
  int status;
  int results;
};

Step Resume(LuaSandbox& sandbox, lua_State* thread, int nargs) {
  sandbox.BeginHostCall();
  int results = 0;
  const int status = lua_resume(thread, nullptr, nargs, &results);
  return {status, results};
}

/// After a step that did not fail: nothing when the coroutine has finished, else its next wait.
/// Throws for a failed step or a yield that is no wait.
std::optional<Wait> NextWait(ThreadHold& hold, const Step& step, const std::string& what) {
  lua_State* thread = hold.Thread();
  if (step.status == LUA_OK) {
    lua_settop(thread, 0);
    return std::nullopt;
  }
  if (step.status != LUA_YIELD) {
    throw std::runtime_error(what + " failed: " + hold.Sandbox().TakeError(thread, step.status, true));
  }
  auto wait = ReadWait(thread, step.results);
  // Only the yielded values go: below them lies the frame of the C function that yielded, which
  // its continuation still reads.
  lua_pop(thread, step.results);
  if (auto* error = std::get_if<std::string>(&wait)) throw std::runtime_error(what + " failed: " + *error);
  return std::move(std::get<Wait>(wait));
}

tasks::Task<> Drive(std::unique_ptr<ThreadHold> hold, std::string what, Wait wait) {
  while (true) {
    std::string failure;
    bool failed = false;
    switch (wait.kind) {
      case Wait::Kind::NextFrame:
        co_await tasks::NextFrame{};
        break;
      case Wait::Kind::Delay:
        co_await tasks::Delay(wait.seconds, wait.time);
        break;
      case Wait::Kind::Task:
        try {
          co_await wait.task;
        } catch (const std::exception& error) {
          failed = true;
          failure = error.what();
        } catch (...) {
          failed = true;
          failure = "an exception that is not a std::exception";
        }
        break;
    }
    wait.task = {};
    int nargs = 0;
    if (failed) {
      lua_pushlightuserdata(hold->Thread(), &failure);
      nargs = 1;
    }
    const Step step = Resume(hold->Sandbox(), hold->Thread(), nargs);
    std::optional<Wait> next = NextWait(*hold, step, what);
    if (!next) co_return;
    wait = std::move(*next);
  }
}

}  // namespace

void OpenTaskLibrary(lua_State* state) {
  luaL_newmetatable(state, TASK_METATABLE);
  static constexpr luaL_Reg TASK_METHODS[] = {{"IsDone", TaskIsDone}, {"IsFaulted", TaskIsFaulted}, {nullptr, nullptr}};
  luaL_newlib(state, TASK_METHODS);
  lua_setfield(state, -2, "__index");
  lua_pushcfunction(state, TaskCollect);
  lua_setfield(state, -2, "__gc");
  lua_pushliteral(state, "task");
  lua_setfield(state, -2, "__name");
  lua_pop(state, 1);

  lua_newtable(state);
  lua_newtable(state);
  lua_pushliteral(state, "k");
  lua_setfield(state, -2, "__mode");
  lua_setmetatable(state, -2);
  lua_rawsetp(state, LUA_REGISTRYINDEX, &g_hostThreadsKey);

  static constexpr luaL_Reg WAITS[] = {
      {"NextFrame", NextFrame}, {"Delay", Delay}, {"Await", Await}, {nullptr, nullptr}};
  luaL_newlib(state, WAITS);
  lua_setglobal(state, "tasks");
}

void PushTask(lua_State* state, const tasks::Task<>& task) {
  void* memory = lua_newuserdatauv(state, sizeof(TaskBox), 0);
  new (memory) TaskBox{task, false};  // copying a task copies a shared pointer: nothing can throw
  luaL_setmetatable(state, TASK_METATABLE);
}

tasks::Task<> StartLuaCoroutine(std::shared_ptr<LuaSandbox> sandbox, int functionRef, std::string what) {
  lua_State* main = sandbox->MainThread();
  lua_pushcfunction(main, NewHostThread);
  lua_pushinteger(main, functionRef);
  if (auto started = sandbox->Call(1, 2); !started) {
    throw std::runtime_error(what + ": cannot start a coroutine: " + started.ErrorText());
  }
  auto* thread = static_cast<lua_State*>(lua_touserdata(main, -1));
  const auto ref = static_cast<int>(lua_tointeger(main, -2));
  lua_pop(main, 2);
  auto hold = std::make_unique<ThreadHold>(sandbox, ref, thread);

  const Step step = Resume(*sandbox, thread, 0);
  if (step.status != LUA_OK && step.status != LUA_YIELD) {
    throw std::runtime_error(sandbox->TakeError(thread, step.status, true));
  }
  std::optional<Wait> wait = NextWait(*hold, step, what);
  if (!wait) return tasks::CompletedTask();
  return Drive(std::move(hold), std::move(what), std::move(*wait));
}

}  // namespace hotlaunch::hotload
