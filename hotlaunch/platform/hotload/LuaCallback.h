#pragma once

#include <memory>
#include <stdexcept>
#include <string>

struct lua_State;

namespace hotlaunch::hotload {

class LuaSandbox;

/// A Lua error that reached the host: its message and the Lua traceback.
class LuaError : public std::runtime_error {
 public:
  explicit LuaError(const std::string& message) : std::runtime_error(message) {}
};

/// A Lua function that the host calls back (a per-frame listener, a completion callback). It keeps
/// the function and its sandbox alive for as long as it lives. Main thread only.
class LuaCallback {
 public:
  /// A registry reference to the function at index of the state's stack (left in place), for the
  /// constructor; raises a Lua error when the value there is not a function. Call it from a
  /// binding, with no C++ object alive (see LuaSafety.h).
  static int Reference(lua_State* state, int index);

  /// Takes over ref, a reference that Reference made in sandbox.
  LuaCallback(std::shared_ptr<LuaSandbox> sandbox, int ref) : sandbox_(std::move(sandbox)), ref_(ref) {}
  ~LuaCallback();
  LuaCallback(const LuaCallback&) = delete;
  LuaCallback& operator=(const LuaCallback&) = delete;

  /// Calls the function without arguments under a fresh instruction budget. A Lua error comes out
  /// as a LuaError carrying the traceback, as a native callback's exception would.
  void Invoke() const;

  /// Whether value at index of state is this very function.
  bool Is(lua_State* state, int index) const;

  LuaSandbox& Sandbox() const { return *sandbox_; }

 private:
  std::shared_ptr<LuaSandbox> sandbox_;
  int ref_;
};

}  // namespace hotlaunch::hotload
