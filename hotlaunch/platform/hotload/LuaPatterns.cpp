// Lua 5.4's patterns, matched with a count of steps: the standard matcher backtracks without any
// limit inside one C call, which no count hook interrupts, so a pattern such as ".-.-.-.-b" on a
// few thousand bytes runs for hours. These forms match the same language and give the same
// results, and raise "pattern too complex" once a call has taken its steps. A plain search
// (no special characters, or the plain flag of string.find) is glibc's memmem, linear in time.
//
// Every function here is called by Lua and raises Lua errors; nothing in it has a destructor.

#include <cctype>
#include <cstring>

#include <lua.hpp>

#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>

namespace hotlaunch::hotload {

namespace {

/// As many captures as the standard library allows (its LUA_MAXCAPTURES).
constexpr int MAX_CAPTURES = 32;
constexpr std::ptrdiff_t CAPTURE_UNFINISHED = -1;
constexpr std::ptrdiff_t CAPTURE_POSITION = -2;
constexpr char ESCAPE = '%';
constexpr const char* SPECIALS = "^$*+?.([%-";

struct Capture {
  const char* start;
  std::ptrdiff_t length;
};

struct Matcher {
  const char* subject;
  const char* subjectEnd;
  const char* patternEnd;
  lua_State* state;
  int depth;
  int level;
  std::uint64_t steps;
  std::uint64_t maxSteps;
  Capture capture[MAX_CAPTURES];
};

const char* Match(Matcher& m, const char* s, const char* p);

void Begin(Matcher& m, lua_State* state, const char* subject, std::size_t length, const char* pattern,
           std::size_t patternLength) {
  m.state = state;
  m.subject = subject;
  m.subjectEnd = subject + length;
  m.patternEnd = pattern + patternLength;
  m.steps = 0;
  m.maxSteps = LUA_PATTERN_BASE_STEPS + LUA_PATTERN_STEPS_PER_BYTE * static_cast<std::uint64_t>(length);
}

/// Before one attempt at a position.
void Restart(Matcher& m) {
  m.level = 0;
  m.depth = LUA_PATTERN_MAX_DEPTH;
}

void Count(Matcher& m, std::uint64_t steps) {
  m.steps += steps;
  if (m.steps > m.maxSteps) {
    luaL_error(m.state,
               "pattern too complex: matching took more than %I steps (a pattern that backtracks without end?)",
               static_cast<lua_Integer>(m.maxSteps));
  }
}

unsigned char Byte(const char* c) { return static_cast<unsigned char>(*c); }

int CaptureToClose(Matcher& m) {
  int level = m.level;
  for (level--; level >= 0; level--) {
    if (m.capture[level].length == CAPTURE_UNFINISHED) return level;
  }
  return luaL_error(m.state, "invalid pattern capture");
}

int CheckCapture(Matcher& m, int digit) {
  const int index = digit - '1';
  if (index < 0 || index >= m.level || m.capture[index].length == CAPTURE_UNFINISHED) {
    return luaL_error(m.state, "invalid capture index %%%d", index + 1);
  }
  return index;
}

/// The end of the single-character class at p.
const char* ClassEnd(Matcher& m, const char* p) {
  const char c = *p++;
  if (c == ESCAPE) {
    if (p == m.patternEnd) luaL_error(m.state, "malformed pattern (ends with '%%')");
    return p + 1;
  }
  if (c == '[') {
    if (*p == '^') p++;
    do {  // the first character after '[' or '[^' is part of the set even when it is ']'
      if (p == m.patternEnd) luaL_error(m.state, "malformed pattern (missing ']')");
      if (*(p++) == ESCAPE && p < m.patternEnd) p++;
    } while (*p != ']');
    return p + 1;
  }
  return p;
}

bool InClass(int c, int letter) {
  bool result;
  switch (std::tolower(letter)) {
    case 'a':
      result = std::isalpha(c);
      break;
    case 'c':
      result = std::iscntrl(c);
      break;
    case 'd':
      result = std::isdigit(c);
      break;
    case 'g':
      result = std::isgraph(c);
      break;
    case 'l':
      result = std::islower(c);
      break;
    case 'p':
      result = std::ispunct(c);
      break;
    case 's':
      result = std::isspace(c);
      break;
    case 'u':
      result = std::isupper(c);
      break;
    case 'w':
      result = std::isalnum(c);
      break;
    case 'x':
      result = std::isxdigit(c);
      break;
    case 'z':
      result = c == 0;
      break;  // the NUL byte, kept by Lua 5.4 as a deprecated class
    default:
      return letter == c;
  }
  return std::isupper(letter) ? !result : result;
}

/// Whether c is in the set from '[' at p to its ']' at end.
bool InSet(int c, const char* p, const char* end) {
  bool wanted = true;
  if (*(p + 1) == '^') {
    wanted = false;
    p++;
  }
  while (++p < end) {
    if (*p == ESCAPE) {
      p++;
      if (InClass(c, Byte(p))) return wanted;
    } else if (*(p + 1) == '-' && p + 2 < end) {
      p += 2;
      if (Byte(p - 2) <= c && c <= Byte(p)) return wanted;
    } else if (Byte(p) == c) {
      return wanted;
    }
  }
  return !wanted;
}

bool SingleMatch(const Matcher& m, const char* s, const char* p, const char* classEnd) {
  if (s >= m.subjectEnd) return false;
  const int c = Byte(s);
  switch (*p) {
    case '.':
      return true;
    case ESCAPE:
      return InClass(c, Byte(p + 1));
    case '[':
      return InSet(c, p, classEnd - 1);
    default:
      return Byte(p) == c;
  }
}

const char* MatchBalance(Matcher& m, const char* s, const char* p) {
  if (p >= m.patternEnd - 1) luaL_error(m.state, "malformed pattern (missing arguments to '%%b')");
  if (s >= m.subjectEnd || *s != *p) return nullptr;
  const char open = *p;
  const char close = *(p + 1);
  int depth = 1;
  const char* from = s;
  while (++s < m.subjectEnd) {
    if (*s == close) {
      if (--depth == 0) {
        Count(m, static_cast<std::uint64_t>(s - from));
        return s + 1;
      }
    } else if (*s == open) {
      depth++;
    }
  }
  Count(m, static_cast<std::uint64_t>(s - from));
  return nullptr;
}

const char* MaxExpand(Matcher& m, const char* s, const char* p, const char* classEnd) {
  std::ptrdiff_t count = 0;
  while (SingleMatch(m, s + count, p, classEnd)) count++;
  Count(m, static_cast<std::uint64_t>(count));
  while (count >= 0) {  // the longest run first, then one shorter each time
    if (const char* end = Match(m, s + count, classEnd + 1)) return end;
    count--;
  }
  return nullptr;
}

const char* MinExpand(Matcher& m, const char* s, const char* p, const char* classEnd) {
  while (true) {
    if (const char* end = Match(m, s, classEnd + 1)) return end;
    if (!SingleMatch(m, s, p, classEnd)) return nullptr;
    s++;
  }
}

const char* StartCapture(Matcher& m, const char* s, const char* p, std::ptrdiff_t what) {
  if (m.level >= MAX_CAPTURES) luaL_error(m.state, "too many captures");
  m.capture[m.level].start = s;
  m.capture[m.level].length = what;
  m.level++;
  const char* end = Match(m, s, p);
  if (end == nullptr) m.level--;
  return end;
}

const char* EndCapture(Matcher& m, const char* s, const char* p) {
  const int level = CaptureToClose(m);
  m.capture[level].length = s - m.capture[level].start;
  const char* end = Match(m, s, p);
  if (end == nullptr) m.capture[level].length = CAPTURE_UNFINISHED;
  return end;
}

const char* MatchCapture(Matcher& m, const char* s, int digit) {
  const int index = CheckCapture(m, digit);
  const auto length = static_cast<std::size_t>(m.capture[index].length);
  Count(m, length);
  if (static_cast<std::size_t>(m.subjectEnd - s) >= length && std::memcmp(m.capture[index].start, s, length) == 0) {
    return s + length;
  }
  return nullptr;
}

/// What one pattern item did: the match goes on with the next item (s and p moved past this one),
/// or it is over and s is its end (null when it failed).
enum class Step { Next, End };

/// A single-character class with its optional repetition suffix ('?', '*', '+' or '-').
Step SingleItem(Matcher& m, const char*& s, const char*& p) {
  const char* classEnd = ClassEnd(m, p);
  const char suffix = classEnd < m.patternEnd ? *classEnd : '\0';
  if (!SingleMatch(m, s, p, classEnd)) {
    if (suffix == '*' || suffix == '?' || suffix == '-') {  // zero repetitions are a match
      p = classEnd + 1;
      return Step::Next;
    }
    s = nullptr;
    return Step::End;
  }
  switch (suffix) {
    case '?':
      if (const char* end = Match(m, s + 1, classEnd + 1)) {
        s = end;
        return Step::End;
      }
      p = classEnd + 1;
      return Step::Next;
    case '+':
      s = MaxExpand(m, s + 1, p, classEnd);
      return Step::End;
    case '*':
      s = MaxExpand(m, s, p, classEnd);
      return Step::End;
    case '-':
      s = MinExpand(m, s, p, classEnd);
      return Step::End;
    default:
      s++;
      p = classEnd;
      return Step::Next;
  }
}

/// %f[set]: the position between a character outside the set and one inside it.
Step FrontierItem(Matcher& m, const char*& s, const char*& p) {
  p += 2;
  if (*p != '[') luaL_error(m.state, "missing '[' after '%%f' in pattern");
  const char* classEnd = ClassEnd(m, p);
  const int previous = s == m.subject ? '\0' : Byte(s - 1);
  const int current = s < m.subjectEnd ? Byte(s) : '\0';
  if (!InSet(previous, p, classEnd - 1) && InSet(current, p, classEnd - 1)) {
    p = classEnd;
    return Step::Next;
  }
  s = nullptr;
  return Step::End;
}

/// An item that starts with '%': a balance, a frontier, a back reference or an escaped class.
Step EscapeItem(Matcher& m, const char*& s, const char*& p) {
  switch (*(p + 1)) {
    case 'b':
      s = MatchBalance(m, s, p + 2);
      if (s == nullptr) return Step::End;
      p += 4;
      return Step::Next;
    case 'f':
      return FrontierItem(m, s, p);
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      s = MatchCapture(m, s, Byte(p + 1));
      if (s == nullptr) return Step::End;
      p += 2;
      return Step::Next;
    default:
      return SingleItem(m, s, p);
  }
}

/// The pattern item at p, matched at s.
Step Item(Matcher& m, const char*& s, const char*& p) {
  switch (*p) {
    case '(':
      s = *(p + 1) == ')' ? StartCapture(m, s, p + 2, CAPTURE_POSITION) : StartCapture(m, s, p + 1, CAPTURE_UNFINISHED);
      return Step::End;
    case ')':
      s = EndCapture(m, s, p + 1);
      return Step::End;
    case '$':
      if (p + 1 != m.patternEnd) return SingleItem(m, s, p);  // a '$' inside the pattern is itself
      s = s == m.subjectEnd ? s : nullptr;
      return Step::End;
    case ESCAPE:
      return EscapeItem(m, s, p);
    default:
      return SingleItem(m, s, p);
  }
}

/// The end of the match of pattern p at s, or null.
const char* Match(Matcher& m, const char* s, const char* p) {
  Count(m, 1);
  if (m.depth-- == 0)
    luaL_error(m.state, "pattern too complex: its items nest more than %d deep", LUA_PATTERN_MAX_DEPTH);
  while (p != m.patternEnd) {
    Count(m, 1);
    if (Item(m, s, p) == Step::End) break;
  }
  m.depth++;
  return s;
}

/// Pushes capture index (the whole match from s to e when the pattern has none); gives its length
/// or a negative number for a position capture.
void PushCapture(Matcher& m, int index, const char* s, const char* e) {
  if (index >= m.level) {
    if (index != 0) luaL_error(m.state, "invalid capture index %%%d", index + 1);
    lua_pushlstring(m.state, s, static_cast<std::size_t>(e - s));
    return;
  }
  const std::ptrdiff_t length = m.capture[index].length;
  if (length == CAPTURE_UNFINISHED) luaL_error(m.state, "unfinished capture");
  if (length == CAPTURE_POSITION) {
    lua_pushinteger(m.state, (m.capture[index].start - m.subject) + 1);
  } else {
    lua_pushlstring(m.state, m.capture[index].start, static_cast<std::size_t>(length));
  }
}

/// Pushes every capture, or the whole match when there is none and s is given.
int PushCaptures(Matcher& m, const char* s, const char* e) {
  const int count = (m.level == 0 && s != nullptr) ? 1 : m.level;
  luaL_checkstack(m.state, count, "too many captures");
  for (int i = 0; i < count; i++) PushCapture(m, i, s, e);
  return count;
}

bool HasSpecials(const char* p, std::size_t length) {
  for (std::size_t i = 0; i < length; i++) {
    // strchr finds the terminator too: a NUL byte is no special character.
    if (p[i] != '\0' && std::strchr(SPECIALS, p[i]) != nullptr) return true;
  }
  return false;
}

/// A start position argument as an offset from 1, clipped as the standard library clips it.
std::size_t StartPosition(lua_Integer position, std::size_t length) {
  if (position > 0) return static_cast<std::size_t>(position);
  if (position == 0) return 1;
  if (position < -static_cast<lua_Integer>(length)) return 1;
  return length + static_cast<std::size_t>(position) + 1;
}

int FindOrMatch(lua_State* state, bool find) {
  std::size_t length = 0;
  std::size_t patternLength = 0;
  const char* subject = luaL_checklstring(state, 1, &length);
  const char* pattern = luaL_checklstring(state, 2, &patternLength);
  const std::size_t start = StartPosition(luaL_optinteger(state, 3, 1), length);
  if (start > length + 1) {
    luaL_pushfail(state);
    return 1;
  }
  if (find && (lua_toboolean(state, 4) || !HasSpecials(pattern, patternLength))) {
    const void* found = memmem(subject + start - 1, length - start + 1, pattern, patternLength);
    if (found == nullptr) {
      luaL_pushfail(state);
      return 1;
    }
    const auto at = static_cast<const char*>(found) - subject;
    lua_pushinteger(state, at + 1);
    lua_pushinteger(state, at + static_cast<lua_Integer>(patternLength));
    return 2;
  }
  Matcher m;
  const bool anchored = *pattern == '^';
  if (anchored) {
    pattern++;
    patternLength--;
  }
  Begin(m, state, subject, length, pattern, patternLength);
  const char* from = subject + start - 1;
  do {
    Restart(m);
    if (const char* end = Match(m, from, pattern)) {
      if (!find) return PushCaptures(m, from, end);
      lua_pushinteger(state, (from - subject) + 1);
      lua_pushinteger(state, end - subject);
      return PushCaptures(m, nullptr, nullptr) + 2;
    }
  } while (from++ < m.subjectEnd && !anchored);
  luaL_pushfail(state);
  return 1;
}

/// The state of a gmatch iterator, a userdata kept as its upvalue beside the subject and the
/// pattern, which keep the pointers valid.
struct Iteration {
  const char* from;
  const char* pattern;
  const char* lastMatch;
  Matcher m;
};

int GmatchStep(lua_State* state) {
  auto* iteration = static_cast<Iteration*>(lua_touserdata(state, lua_upvalueindex(3)));
  Matcher& m = iteration->m;
  m.state = state;
  m.steps = 0;  // a budget per step of the loop
  for (const char* from = iteration->from; from <= m.subjectEnd; from++) {
    Restart(m);
    const char* end = Match(m, from, iteration->pattern);
    if (end != nullptr && end != iteration->lastMatch) {
      iteration->from = iteration->lastMatch = end;
      return PushCaptures(m, from, end);
    }
  }
  return 0;
}

void AddReplacementText(Matcher& m, luaL_Buffer& buffer, const char* s, const char* e) {
  std::size_t length = 0;
  lua_State* state = m.state;
  const char* text = lua_tolstring(state, 3, &length);
  const char* end = text + length;
  while (text < end) {
    const char* escape = static_cast<const char*>(std::memchr(text, ESCAPE, static_cast<std::size_t>(end - text)));
    if (escape == nullptr) {
      luaL_addlstring(&buffer, text, static_cast<std::size_t>(end - text));
      return;
    }
    luaL_addlstring(&buffer, text, static_cast<std::size_t>(escape - text));
    escape++;
    if (escape == end || (*escape != ESCAPE && !std::isdigit(Byte(escape)))) {
      luaL_error(state, "invalid use of '%c' in replacement string", ESCAPE);
    }
    if (*escape == ESCAPE) {
      luaL_addchar(&buffer, ESCAPE);
    } else if (*escape == '0') {
      luaL_addlstring(&buffer, s, static_cast<std::size_t>(e - s));
    } else {
      PushCapture(m, *escape - '1', s, e);
      luaL_tolstring(state, -1, nullptr);
      lua_remove(state, -2);
      luaL_addvalue(&buffer);
    }
    text = escape + 1;
  }
}

void AddReplacement(Matcher& m, luaL_Buffer& buffer, const char* s, const char* e, int kind) {
  lua_State* state = m.state;
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(state, 3);
    const int count = PushCaptures(m, s, e);
    lua_call(state, count, 1);
  } else if (kind == LUA_TTABLE) {
    PushCapture(m, 0, s, e);
    lua_gettable(state, 3);
  } else {
    AddReplacementText(m, buffer, s, e);
    return;
  }
  if (!lua_toboolean(state, -1)) {  // nil or false: the match stays as it was
    lua_pop(state, 1);
    luaL_addlstring(&buffer, s, static_cast<std::size_t>(e - s));
  } else if (!lua_isstring(state, -1)) {
    luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1));
  } else {
    luaL_addvalue(&buffer);
  }
}

}  // namespace

int BoundedFind(lua_State* state) { return FindOrMatch(state, true); }

int BoundedMatch(lua_State* state) { return FindOrMatch(state, false); }

int BoundedGmatch(lua_State* state) {
  std::size_t length = 0;
  std::size_t patternLength = 0;
  const char* subject = luaL_checklstring(state, 1, &length);
  const char* pattern = luaL_checklstring(state, 2, &patternLength);
  std::size_t start = StartPosition(luaL_optinteger(state, 3, 1), length);
  if (start > length + 1) start = length + 1;  // the loop then ends at once
  lua_settop(state, 2);
  auto* iteration = static_cast<Iteration*>(lua_newuserdatauv(state, sizeof(Iteration), 0));
  Begin(iteration->m, state, subject, length, pattern, patternLength);
  iteration->from = subject + start - 1;
  iteration->pattern = pattern;
  iteration->lastMatch = nullptr;
  lua_pushcclosure(state, GmatchStep, 3);
  return 1;
}

int BoundedGsub(lua_State* state) {
  std::size_t length = 0;
  std::size_t patternLength = 0;
  const char* subject = luaL_checklstring(state, 1, &length);
  const char* pattern = luaL_checklstring(state, 2, &patternLength);
  const int kind = lua_type(state, 3);
  const lua_Integer maxReplacements = luaL_optinteger(state, 4, static_cast<lua_Integer>(length) + 1);
  luaL_argexpected(state, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                   "string/function/table");
  const bool anchored = *pattern == '^';
  if (anchored) {
    pattern++;
    patternLength--;
  }
  luaL_Buffer buffer;
  luaL_buffinit(state, &buffer);
  Matcher m;
  Begin(m, state, subject, length, pattern, patternLength);
  const char* from = subject;
  const char* lastMatch = nullptr;
  lua_Integer replaced = 0;
  while (replaced < maxReplacements) {
    Restart(m);
    const char* end = Match(m, from, pattern);
    if (end != nullptr && end != lastMatch) {
      replaced++;
      AddReplacement(m, buffer, from, end, kind);
      from = lastMatch = end;
    } else if (from < m.subjectEnd) {
      luaL_addchar(&buffer, *from++);
    } else {
      break;
    }
    if (anchored) break;
  }
  luaL_addlstring(&buffer, from, static_cast<std::size_t>(m.subjectEnd - from));
  luaL_pushresult(&buffer);
  lua_pushinteger(state, replaced);
  return 2;
}

}  // namespace hotlaunch::hotload
