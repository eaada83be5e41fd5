#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/hotload/LuaWatchdog.h>

struct lua_State;
struct lua_Debug;

namespace hotlaunch::engine {
class GameObject;
}

namespace hotlaunch::hotload {

struct HeldBundle;

/// Default memory limit of a game logic's Lua heap.
inline constexpr std::size_t DEFAULT_LUA_MEMORY_LIMIT = 64u << 20;
/// Default number of Lua instructions that one call from the host (a listener, a resumption of a
/// coroutine, the loading of a module) may run before it is stopped with an error.
inline constexpr std::uint64_t DEFAULT_LUA_INSTRUCTION_BUDGET = 20'000'000;
/// Default wall-clock time that one call from the host may take before the watchdog stops it,
/// whatever runs in it.
inline constexpr double DEFAULT_LUA_SECONDS_PER_CALL = 5.0;

/// The limits of a sandbox. The project's app.json may set the memory and the instructions.
struct LuaLimits {
  std::size_t memoryBytes = DEFAULT_LUA_MEMORY_LIMIT;
  std::uint64_t instructionsPerCall = DEFAULT_LUA_INSTRUCTION_BUDGET;
  double secondsPerCall = DEFAULT_LUA_SECONDS_PER_CALL;
};

/// Opens a host library into a sandbox: sets the globals the game logic reaches it by. Runs
/// inside a protected call on the sandbox's main thread, so it may raise Lua errors.
using LuaLibraryOpener = void (*)(lua_State* state);

/// Adds a host library that every sandbox made afterwards opens, after the standard libraries, in
/// the order of registration. A name registered twice keeps its first opener.
void RegisterLuaLibrary(std::string_view name, LuaLibraryOpener open);

/// The Lua 5.4 state of one game-logic module, restricted to what downloaded logic may use: the
/// base, string, table, math, utf8 and coroutine libraries, without dofile, loadfile, binary
/// chunks through load, string.dump, io, os, package search paths or debug. `require` resolves
/// only modules of the module's own bundle. The heap is bounded by the allocator, and every call
/// from the host by an instruction budget and by the watchdog's wall-clock budget; the library
/// functions that could run unbounded in one C call are bounded (LuaBoundedLibrary.h). Main
/// thread only.
class LuaSandbox : public std::enable_shared_from_this<LuaSandbox> {
 public:
  /// A fresh sandbox with the standard and the registered host libraries open, or the reason it
  /// could not be made.
  [[nodiscard]] static base::Result<std::shared_ptr<LuaSandbox>> Create(const LuaLimits& limits);
  ~LuaSandbox();
  LuaSandbox(const LuaSandbox&) = delete;
  LuaSandbox& operator=(const LuaSandbox&) = delete;

  /// The sandbox a state (its main thread or any coroutine) belongs to.
  static LuaSandbox& From(lua_State* state);

  lua_State* MainThread() const { return state_; }
  const LuaLimits& Limits() const { return limits_; }
  /// Bytes of the Lua heap in use.
  std::size_t MemoryUsed() const { return used_; }

  /// The bundle whose modules `require` finds.
  void SetModules(std::shared_ptr<const HeldBundle> modules) { modules_ = std::move(modules); }
  const HeldBundle* Modules() const { return modules_.get(); }

  /// Starts a call from the host: the instruction and the time budget are full again.
  void BeginHostCall() {
    instructions_ = 0;
    budgetExceeded_ = false;
    watch_.BeginCall();
  }

  /// Whether the current call from the host ran out of its budget (every further instruction of
  /// it fails, and the call fails even when the logic caught the error).
  bool StopReached() const { return budgetExceeded_; }
  /// The error of a call that ran out of its budget: of instructions, or of time.
  std::string StopText() const;

  /// How deeply coroutine.close runs inside coroutine.close now; the coroutine library keeps it.
  int& CloseDepth() { return closeDepth_; }

  /// The scene objects that the logic created, which the scene bindings keep to bound how many
  /// of them may exist at once.
  std::vector<engine::Ref<engine::GameObject>>& CreatedObjects() { return createdObjects_; }

  /// Calls the function below nargs arguments on top of the main thread's stack, protected, with
  /// a fresh instruction budget, and leaves nresults results. On a failure nothing is left and the
  /// failure carries the error's text with the Lua traceback.
  [[nodiscard]] base::Status Call(int nargs, int nresults);

  /// Runs module name of the bundle as `require` would, leaving its value on top of the main
  /// thread's stack; or fails with why (nothing is left then).
  [[nodiscard]] base::Status Require(std::string_view name);

  /// The text of the error object on top of state's stack for a failed call with status, with the
  /// traceback of state when it is a coroutine that died of it. Pops the error object.
  std::string TakeError(lua_State* state, int status, bool withTraceback);

 private:
  explicit LuaSandbox(const LuaLimits& limits) : limits_(limits) {}

  static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize);
  static void CountHook(lua_State* state, lua_Debug* debug);
  static int OpenLibraries(lua_State* state);
  static int RequireFunction(lua_State* state);
  static int LoadFunction(lua_State* state);
  static int PrintFunction(lua_State* state);
  static void Warn(void* self, const char* message, int toContinue);
  void WriteStopText(char* text, std::size_t size) const;

  LuaLimits limits_;
  lua_State* state_ = nullptr;
  std::size_t used_ = 0;
  std::uint64_t instructions_ = 0;
  bool budgetExceeded_ = false;
  /// Whether the stop came from the watchdog rather than from the instruction count.
  bool stoppedByTime_ = false;
  int closeDepth_ = 0;
  LuaWatchdog::Watch watch_;
  std::vector<engine::Ref<engine::GameObject>> createdObjects_;
  std::string warning_;
  std::shared_ptr<const HeldBundle> modules_;
};

}  // namespace hotlaunch::hotload
