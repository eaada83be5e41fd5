#pragma once

// The sandbox's forms of the library functions that could run for an unbounded time in one C
// call, where no count hook and no watchdog can stop them, and of those that would give away
// addresses or run game logic where the hook cannot reach it. Each keeps the standard function's
// behaviour within its bound and raises a Lua error past it.

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace hotlaunch::hotload {

/// The most elements one table.move may move.
inline constexpr std::int64_t LUA_MAX_MOVE = 1 << 22;
/// The steps (one attempt of a pattern item at one position) that one call of string.find,
/// string.match, string.gsub or one step of a string.gmatch iterator may take: this many, plus
/// LUA_PATTERN_STEPS_PER_BYTE for every byte of the subject.
inline constexpr std::uint64_t LUA_PATTERN_BASE_STEPS = 10'000'000;
inline constexpr std::uint64_t LUA_PATTERN_STEPS_PER_BYTE = 8;
/// How deeply pattern items may nest their matching (captures, optional and lazy items).
inline constexpr int LUA_PATTERN_MAX_DEPTH = 200;
/// How deeply coroutine.close may nest: a to-be-closed variable's __close that closes another
/// coroutine, whose __close closes another...
inline constexpr int LUA_MAX_CLOSE_DEPTH = 100;

/// Replaces, in the sandbox's libraries (opened already): string.rep (its result at most the
/// memory limit), table.move (at most LUA_MAX_MOVE elements), string.find, match, gmatch and gsub
/// (plain searches in linear time, patterns within their steps), string.format (no "%p", "%s"
/// shows values as tostring does), tostring (no addresses), xpcall (the message handler runs
/// after the failed call, as ordinary code under the budget) and setmetatable (no __gc).
/// Runs protected on the main thread.
void OpenBoundedLibrary(lua_State* state);

/// The text tostring gives for the value at index, pushed on the stack: __tostring when the value
/// has one, else its type (or __name) and an identifier that tells values apart without being
/// their address. May raise.
const char* PushDisplayText(lua_State* state, int index, std::size_t* length);

/// The four pattern functions, bounded (LuaPatterns.cpp).
int BoundedFind(lua_State* state);
int BoundedMatch(lua_State* state);
int BoundedGmatch(lua_State* state);
int BoundedGsub(lua_State* state);

}  // namespace hotlaunch::hotload
