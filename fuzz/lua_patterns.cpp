// The game logic's bounded pattern functions beside the standard library's, on any pattern and
// subject.
//
// Property: for string.find (with and without its plain flag), string.match, string.gsub and
// string.gmatch both give the same results, or fail with the same message (past its position);
// the bounded forms may stop a pattern early as "pattern too complex", never otherwise. Inputs are
// short, so that the standard functions end too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <lua.hpp>

#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>
#include "fuzz/FuzzCheck.h"

using namespace hotlaunch;

namespace {

constexpr std::size_t MAX_PATTERN = 10;
constexpr std::size_t MAX_SUBJECT = 24;

/// Runs gmatch (argument 1) on the subject and the pattern (2, 3) and its iterator to its end (at
/// most 64 steps); gives the values joined.
int CollectGmatch(lua_State* state) {
  lua_pushvalue(state, 1);
  lua_pushvalue(state, 2);
  lua_pushvalue(state, 3);
  lua_call(state, 2, 1);  // the iterator, at 4
  lua_newtable(state);    // 5: the values, each followed by its separator
  lua_Integer count = 0;
  for (int step = 0; step < 64; ++step) {
    lua_pushvalue(state, 4);
    lua_call(state, 0, LUA_MULTRET);
    const int results = lua_gettop(state) - 5;
    if (results <= 0 || lua_isnil(state, 6)) break;
    for (int i = 6; i < 6 + results; ++i) {
      luaL_tolstring(state, i, nullptr);
      lua_rawseti(state, 5, ++count);
      lua_pushstring(state, i + 1 < 6 + results ? "|" : ";");
      lua_rawseti(state, 5, ++count);
    }
    lua_settop(state, 5);
  }
  lua_settop(state, 5);
  lua_getglobal(state, "table");
  lua_getfield(state, -1, "concat");
  lua_pushvalue(state, 5);
  lua_call(state, 1, 1);
  return 1;
}

/// The results of function on the arguments, as one text; or "error: " and its message.
std::string Outcome(lua_State* state, lua_CFunction function, bool gmatch, std::string_view subject,
                    std::string_view pattern, int which) {
  lua_settop(state, 0);
  if (gmatch) lua_pushcfunction(state, CollectGmatch);
  lua_pushcfunction(state, function);
  lua_pushlstring(state, subject.data(), subject.size());
  lua_pushlstring(state, pattern.data(), pattern.size());
  if (which == 3) lua_pushliteral(state, "<%0>");
  if (which == 4) {
    lua_pushinteger(state, 1);
    lua_pushboolean(state, 1);
  }
  if (lua_pcall(state, lua_gettop(state) - 1, LUA_MULTRET, 0) != LUA_OK) {
    const char* message = lua_tostring(state, -1);
    return std::string("error: ") + (message ? message : "?");
  }
  std::string text;
  for (int i = 1; i <= lua_gettop(state); ++i) {
    std::size_t length = 0;
    const char* value = luaL_tolstring(state, i, &length);
    text.append(value, length).append("|");
    lua_pop(state, 1);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lua_State* state = [] {
    lua_State* made = luaL_newstate();
    luaL_openlibs(made);
    return made;
  }();
  if (size < 2) return 0;
  const int which = data[0] % 5;  // find, match, gmatch, gsub, plain find
  const std::size_t patternLength = std::min<std::size_t>(data[1] % (MAX_PATTERN + 1), size - 2);
  const std::string_view pattern(reinterpret_cast<const char*>(data) + 2, patternLength);
  std::string_view subject(reinterpret_cast<const char*>(data) + 2 + patternLength, size - 2 - patternLength);
  subject = subject.substr(0, MAX_SUBJECT);

  static const char* const NAMES[] = {"find", "match", "gmatch", "gsub", "find"};
  static const lua_CFunction BOUNDED[] = {hotload::BoundedFind, hotload::BoundedMatch, hotload::BoundedGmatch,
                                          hotload::BoundedGsub, hotload::BoundedFind};
  lua_getglobal(state, "string");
  lua_getfield(state, -1, NAMES[which]);
  const lua_CFunction standard = lua_tocfunction(state, -1);
  lua_pop(state, 2);
  FUZZ_CHECK(standard != nullptr);

  const std::string expected = Outcome(state, standard, which == 2, subject, pattern, which);
  const std::string got = Outcome(state, BOUNDED[which], which == 2, subject, pattern, which);
  if (got.starts_with("error: ") && got.find("pattern too complex") != std::string::npos) return 0;
  FUZZ_CHECK(expected == got);
  return 0;
}
