#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/tasks/Task.h>

struct lua_State;

namespace hotlaunch::hotload {

class LuaSandbox;

/// Opens the `tasks` table: the engine's waits for Lua coroutines that the host runs.
///   tasks.NextFrame()            resumes in the next frame's update phase
///   tasks.Delay(seconds [, "unscaled"])  resumes once that much (scaled) game time has passed
///   tasks.Await(task)            resumes when the task completes; raises its failure
/// Each yields the running coroutine to the host, so they work only in code that the host runs as
/// a coroutine (a module method such as GameEntry.EnterGame), not in a per-frame listener.
void OpenTaskLibrary(lua_State* state);

/// Pushes a task of the task library as a Lua value that tasks.Await takes; it also answers
/// task:IsDone() and task:IsFaulted(). It allocates, so it may raise: call it inside
/// PushProtected when C++ objects are alive (see LuaSafety.h).
void PushTask(lua_State* state, const tasks::Task<>& task);

/// Runs the Lua function held under functionRef in the registry as a coroutine until its first
/// wait, and gives the rest as a task: complete already when the function returned without
/// waiting, else driven by the frame loop through each wait, failing with the Lua error and its
/// traceback. Throws std::runtime_error (with the traceback) when the function fails before its
/// first wait. what names the function in errors ("GameEntry.EnterGame").
tasks::Task<> StartLuaCoroutine(std::shared_ptr<LuaSandbox> sandbox, int functionRef, std::string what);

}  // namespace hotlaunch::hotload
