#include <hotlaunch/platform/hotload/LuaTasks.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>
#include <variant>

#include <lua.hpp>

#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>
#include <hotlaunch/platform/hotload/LuaSafety.h>
#include <hotlaunch/platform/hotload/LuaSandbox.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

namespace hotlaunch::hotload {

namespace {

// Marks at the head of the values a wait yields to the host. The logic never sees them: it can
// neither resume a coroutine the host runs nor obtain one, and the host checks every value that
// comes back by its type before it reads it.
char g_nextFrameMark;
char g_delayMark;
char g_awaitMark;
/// Registry key of the weak table of the coroutines that the host runs: each maps to its stand-in
/// (what coroutine.running gives inside it), and each stand-in maps to false.
char g_hostThreadsKey;
/// Registry key of the weak set of the logic's coroutines that died while their call had run out
/// of its budget: Lua stopped them from inside the count hook, which leaves their hook off, so
/// their pending to-be-closed variables must never run.
char g_stoppedThreadsKey;

constexpr const char* TASK_METATABLE = "hotload.Task";

/// A task as Lua holds it. Its finaliser empties the task rather than destroying the box, so
/// that however often it runs (a resurrected value), the box stays a valid, empty task.
struct TaskBox {
  tasks::Task<> task;
  bool awaited = false;
};

TaskBox* CheckTask(lua_State* state, int index) {
  return static_cast<TaskBox*>(luaL_checkudata(state, index, TASK_METATABLE));
}

int TaskCollect(lua_State* state) {
  CheckTask(state, 1)->task = tasks::Task<>();  // releasing a shared state: nothing can throw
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
    hosted = lua_rawget(state, -2) == LUA_TTHREAD;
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
  const lua_Number seconds = CheckSeconds(state, 1);
  static const char* const KINDS[] = {"scaled", "unscaled", nullptr};
  const int kind = luaL_checkoption(state, 2, "scaled", KINDS);
  RequireHostCoroutine(state, "Delay");
  lua_settop(state, 0);
  lua_pushlightuserdata(state, &g_delayMark);
  lua_pushnumber(state, seconds);
  lua_pushboolean(state, kind == 1);
  return lua_yield(state, 3);
}

/// Continues tasks.Await once the host resumes it, when the task has completed: argument 1 is
/// still the task, whose failure it raises. Nothing that the host passes is read.
int AwaitContinue(lua_State* state, int, lua_KContext) {
  TaskBox* box = CheckTask(state, 1);
  box->awaited = false;
  char failure[4096] = "";
  bool failed = false;
  if (box->task.IsFaulted()) {
    failed = true;
    try {
      box->task.Result();
    } catch (const std::exception& error) {
      std::snprintf(failure, sizeof failure, "%s", error.what());
    } catch (...) {
      std::snprintf(failure, sizeof failure, "%s", "an exception that is not a std::exception");
    }
  }
  if (failed) return luaL_error(state, "the awaited task failed: %s", failure);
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
/// as driven by the host, with its stand-in; gives its registry reference and the thread.
int NewHostThread(lua_State* state) {
  const auto functionRef = static_cast<int>(lua_tointeger(state, 1));
  lua_State* thread = lua_newthread(state);  // 2
  lua_rawgeti(state, LUA_REGISTRYINDEX, functionRef);
  lua_xmove(state, thread, 1);
  lua_rawgetp(state, LUA_REGISTRYINDEX, &g_hostThreadsKey);  // 3
  lua_newthread(state);                                      // 4: the stand-in, never started
  lua_pushvalue(state, 4);
  lua_pushboolean(state, 0);
  lua_rawset(state, 3);
  lua_pushvalue(state, 2);
  lua_insert(state, -2);
  lua_rawset(state, 3);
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
  const void* mark = count >= 1 && lua_islightuserdata(thread, -count) ? lua_touserdata(thread, -count) : nullptr;
  Wait wait;
  TaskBox* box = nullptr;
  if (mark == &g_awaitMark && count == 2 && lua_checkstack(thread, 2)) {
    box = static_cast<TaskBox*>(luaL_testudata(thread, -1, TASK_METATABLE));
  }
  if (mark == &g_nextFrameMark && count == 1) {
    wait.kind = Wait::Kind::NextFrame;
  } else if (mark == &g_delayMark && count == 3 && lua_type(thread, -2) == LUA_TNUMBER &&
             IsSeconds(lua_tonumber(thread, -2)) && lua_isboolean(thread, -1)) {
    wait.kind = Wait::Kind::Delay;
    wait.seconds = lua_tonumber(thread, -2);
    wait.time = lua_toboolean(thread, -1) ? tasks::TimeKind::Unscaled : tasks::TimeKind::Scaled;
  } else if (box != nullptr && box->task.IsValid()) {
    wait.kind = Wait::Kind::Task;
    wait.task = box->task;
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
  if ((step.status == LUA_OK || step.status == LUA_YIELD) && hold.Sandbox().StopReached()) {
    // The logic caught the stop and finished or waited before its next instruction failed.
    throw std::runtime_error(what + " failed: " + hold.Sandbox().StopText());
  }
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
        } catch (...) {
          // tasks.Await's continuation reads the failure from the task itself.
        }
        break;
    }
    wait.task = {};
    const Step step = Resume(hold->Sandbox(), hold->Thread(), 0);
    std::optional<Wait> next = NextWait(*hold, step, what);
    if (!next) co_return;
    wait = std::move(*next);
  }
}

/// What a coroutine value is to the host.
enum class ThreadKind { Logic, Host, StandIn };

ThreadKind KindOf(lua_State* state, int index) {
  index = lua_absindex(state, index);
  lua_rawgetp(state, LUA_REGISTRYINDEX, &g_hostThreadsKey);
  lua_pushvalue(state, index);
  const int type = lua_rawget(state, -2);
  lua_pop(state, 2);
  if (type == LUA_TTHREAD) return ThreadKind::Host;
  if (type == LUA_TBOOLEAN) return ThreadKind::StandIn;
  return ThreadKind::Logic;
}

void RefuseHostThread(lua_State* state, int index, const char* verb) {
  if (KindOf(state, index) == ThreadKind::Logic) return;
  luaL_error(state,
             "coroutine.%s: the host runs this coroutine, and the game logic cannot %s it (wait with "
             "tasks.NextFrame, tasks.Delay or tasks.Await)",
             verb, verb);
}

bool IsStopped(lua_State* state, int index) {
  index = lua_absindex(state, index);
  lua_rawgetp(state, LUA_REGISTRYINDEX, &g_stoppedThreadsKey);
  lua_pushvalue(state, index);
  const bool stopped = lua_rawget(state, -2) != LUA_TNIL;
  lua_pop(state, 2);
  return stopped;
}

void MarkStopped(lua_State* state, int index) {
  index = lua_absindex(state, index);
  lua_rawgetp(state, LUA_REGISTRYINDEX, &g_stoppedThreadsKey);
  lua_pushvalue(state, index);
  lua_pushboolean(state, 1);
  lua_rawset(state, -3);
  lua_pop(state, 1);
}

/// coroutine.running(): inside a coroutine the host runs, its stand-in, a coroutine that was
/// never started (status "dead"), so that the logic never holds the host's own.
int CoroutineRunning(lua_State* state) {
  const bool main = lua_pushthread(state);
  lua_rawgetp(state, LUA_REGISTRYINDEX, &g_hostThreadsKey);
  lua_pushvalue(state, -2);
  if (lua_rawget(state, -2) == LUA_TTHREAD) {
    lua_pushboolean(state, 0);
    return 2;
  }
  lua_pop(state, 2);
  lua_pushboolean(state, main);
  return 2;
}

/// coroutine.resume(co, ...), refused for the host's coroutines and their stand-ins. A coroutine
/// that fails while the call has run out of its budget is remembered as stopped.
int CoroutineResume(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTHREAD);
  RefuseHostThread(state, 1, "resume");
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 2);
  lua_pushvalue(state, 1);
  lua_insert(state, 3);  // co, resume, co, arguments...
  lua_call(state, lua_gettop(state) - 2, LUA_MULTRET);
  if (!lua_toboolean(state, 2) && LuaSandbox::From(state).StopReached()) MarkStopped(state, 1);
  return lua_gettop(state) - 1;
}

/// Raises unless one more close may nest; counts it.
void EnterClose(lua_State* state, const char* function) {
  int& depth = LuaSandbox::From(state).CloseDepth();
  if (depth >= LUA_MAX_CLOSE_DEPTH) {
    luaL_error(state, "%s: coroutines closed within closes nest more than %d deep", function, LUA_MAX_CLOSE_DEPTH);
  }
  ++depth;
}

/// coroutine.close(co), refused for the host's coroutines, for stopped ones (their hook is off,
/// so their __close could run unbounded) and past LUA_MAX_CLOSE_DEPTH nested closes: the linked
/// Lua 5.4.4 does not count nested closes against its C stack limit.
int CoroutineClose(lua_State* state) {
  luaL_checktype(state, 1, LUA_TTHREAD);
  RefuseHostThread(state, 1, "close");
  if (IsStopped(state, 1)) {
    return luaL_error(state,
                      "coroutine.close: the coroutine was stopped by the host's budget; its to-be-closed "
                      "variables are not run");
  }
  lua_settop(state, 1);
  EnterClose(state, "coroutine.close");
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  const int status = lua_pcall(state, 1, LUA_MULTRET, 0);
  --LuaSandbox::From(state).CloseDepth();
  if (status != LUA_OK) return lua_error(state);
  return lua_gettop(state);
}

/// The function coroutine.wrap gives: resumes its coroutine (upvalue 1) and, when it fails,
/// closes it under the same rules as coroutine.close before raising the error on.
int WrapStep(lua_State* state) {
  lua_State* coroutine = lua_tothread(state, lua_upvalueindex(1));
  const int count = lua_gettop(state);
  if (!lua_checkstack(coroutine, count)) return luaL_error(state, "too many arguments to resume");
  if (lua_status(coroutine) == LUA_OK && lua_gettop(coroutine) == 0) {
    return luaL_error(state, "cannot resume dead coroutine");
  }
  lua_xmove(state, coroutine, count);
  int results = 0;
  const int status = lua_resume(coroutine, state, count, &results);
  if (status == LUA_OK || status == LUA_YIELD) {
    if (!lua_checkstack(state, results + 1)) {
      lua_pop(coroutine, results);
      return luaL_error(state, "too many results to resume");
    }
    lua_xmove(coroutine, state, results);
    return results;
  }
  lua_xmove(coroutine, state, 1);  // the error
  int closed = status;
  const int now = lua_status(coroutine);
  if (now != LUA_OK && now != LUA_YIELD) {
    if (LuaSandbox::From(state).StopReached()) {
      lua_pushvalue(state, lua_upvalueindex(1));
      MarkStopped(state, -1);
      lua_pop(state, 1);
    } else {
      EnterClose(state, "coroutine.wrap");
      closed = lua_resetthread(coroutine);  // runs its to-be-closed variables, protected
      --LuaSandbox::From(state).CloseDepth();
      lua_xmove(coroutine, state, 1);
    }
  }
  if (closed != LUA_ERRMEM && lua_type(state, -1) == LUA_TSTRING) {
    luaL_where(state, 1);
    lua_insert(state, -2);
    lua_concat(state, 2);
  }
  return lua_error(state);
}

/// coroutine.wrap(f), as the standard one, but closing a failed coroutine as coroutine.close does.
int CoroutineWrap(lua_State* state) {
  luaL_checktype(state, 1, LUA_TFUNCTION);
  lua_State* coroutine = lua_newthread(state);
  lua_pushvalue(state, 1);
  lua_xmove(state, coroutine, 1);
  lua_pushcclosure(state, WrapStep, 1);
  return 1;
}

/// Replaces the coroutine functions that take or give a coroutine.
void GuardCoroutineLibrary(lua_State* state) {
  lua_getglobal(state, LUA_COLIBNAME);
  lua_pushcfunction(state, CoroutineRunning);
  lua_setfield(state, -2, "running");
  lua_pushcfunction(state, CoroutineWrap);
  lua_setfield(state, -2, "wrap");
  static constexpr luaL_Reg GUARDED[] = {{"resume", CoroutineResume}, {"close", CoroutineClose}};
  for (const luaL_Reg& guarded : GUARDED) {
    lua_getfield(state, -1, guarded.name);
    lua_pushcclosure(state, guarded.func, 1);
    lua_setfield(state, -2, guarded.name);
  }
  lua_pop(state, 1);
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
  lua_pushliteral(state, "task");  // getmetatable(task) gives this, never the metatable
  lua_setfield(state, -2, "__metatable");
  lua_pop(state, 1);

  for (char* key : {&g_hostThreadsKey, &g_stoppedThreadsKey}) {
    lua_newtable(state);
    lua_newtable(state);
    lua_pushliteral(state, "k");
    lua_setfield(state, -2, "__mode");
    lua_setmetatable(state, -2);
    lua_rawsetp(state, LUA_REGISTRYINDEX, key);
  }
  GuardCoroutineLibrary(state);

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
