// What the Lua sandbox promises whatever the game logic does: no crash, no hang, no memory past
// its limit. One table per class of attack; every case ends in a clear error (or runs within its
// bound) with the host alive, and prints the process's peak memory so far.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/platform/hotload/HotloadError.h>
#include <hotlaunch/platform/hotload/LuaBoundedLibrary.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include "tests/hotload/LuaTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

/// How a case ends.
enum class Ends {
  // Check starts from this value and replaces it on the first failure it finds, so a case counts
  // as Runs only if nothing was thrown, faulted or logged as an error.
  Runs,    // EnterGame completes without an error: the bound held and nothing failed
  Invoke,  // EnterGame fails before its first wait: the entry stage would fail
  Task,    // the entry task fails after a wait
  Logged,  // a listener's failure is logged and contained; EnterGame itself completes
};

// One row of a table: a Lua body and the one way it may end. The pointers refer to string
// literals, so gtest can copy a row freely.
struct Case {
  const char* name;
  const char* body;  // of GameEntry.EnterGame
  Ends ends;
  // Matched with find, which accepts an empty fragment anywhere, so every row that expects a
  // failure needs real text here.
  const char* error;  // a fragment of the error; empty for Runs
};

// gtest prints a parameter through this operator; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is a high-water mark that never
// falls: a case's figure includes whatever ran before it in the same process, and only a rise
// between two cases says something about the later one.
long PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The groups below derive empty classes from this fixture, which gives each its own suite and
// table. gtest builds a new fixture for each case, so no world, log or hub carries over.
class LuaSandboxLimitsTest : public ::testing::TestWithParam<Case> {
 protected:
  // gtest calls this after a failed ASSERT as well, so the memory figure is printed for failing
  // cases too.
  void TearDown() override {
    std::printf("[ %-40s ] the process's peak memory so far: %ld MiB\n", GetParam().name, PeakMemoryMiB());
  }

  /// Runs the case's EnterGame as the launcher would and checks where and how it ended.
  void Check() {
    const Case& c = GetParam();
    const hotload::Module& module = hotload_test::LoadLuaMain(hotload_test::EnterGameRunning(c.body));
    // Drops whatever loading the module logged; the error check further down must see only lines
    // that came from running the body.
    log.Clear();
    std::string error;
    Ends ended = Ends::Runs;
    // Declared outside the try so that the task outlives the call and can be stepped afterwards.
    // If the call throws, it stays empty and is not touched again.
    tasks::Task<> entry;
    try {
      // The body runs inside this call up to its first wait. An error in that stretch arrives here
      // as InvocationError; a later one is kept in the task instead, which is what separates
      // Invoke from Task.
      entry = module.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable();
    } catch (const hotload::InvocationError& failure) {
      ended = Ends::Invoke;
      error = failure.what();
    }
    if (ended == Ends::Runs) {
      // Waits such as tasks.NextFrame finish only when the world steps. The limit turns a task
      // that never ends into a failed assertion instead of a hung test run.
      world.StepUntil([&] { return entry.IsDone(); }, 0.1f, 30);
      ASSERT_TRUE(entry.IsDone()) << "EnterGame did not end";
      if (entry.IsFaulted()) {
        ended = Ends::Task;
        try {
          // Called only for its exception: on a faulted task Result throws the stored error, and
          // that is where the text to compare comes from.
          entry.Result();
        } catch (const std::exception& failure) {
          error = failure.what();
        }
      }
    }
    // This step comes before the log is read, so an error that a listener logs one frame after
    // EnterGame ended still counts against the case.
    world.Step(0.1f);  // the host goes on
    const auto logged = log.Texts(engine::LogLevel::Error);
    // A thrown or faulted ending takes precedence over logged errors. In ResumedFromAListener the
    // body itself completes, the listener's failure is in the log, and Runs becomes Logged here.
    // Only the first error line is compared with the fragment.
    if (ended == Ends::Runs && !logged.empty()) {
      ended = Ends::Logged;
      error = logged.front();
    }
    EXPECT_EQ(ended, c.ends) << error;
    if (c.ends != Ends::Runs) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Applies to every case, but matters most for those that pass 4 MiB strings to the log or to
    // warn: what reaches the log must already be cut to the line limit.
    for (const std::string& line : log.Texts(engine::LogLevel::Info))
      EXPECT_LE(line.size(), engine::LOG_MAX_LINE_BYTES);
    for (const std::string& line : log.Texts(engine::LogLevel::Warning))
      EXPECT_LE(line.size(), engine::LOG_MAX_LINE_BYTES);
  }

  // Members are built in this order and destroyed in reverse, so the world exists before the hub's
  // GameObject is created and outlives both the log capture and the hub reference.
  engine::World world;
  testing_support::LogCapture log;
  engine::Ref<hotlaunch::UpdateEventControl> hub =
      engine::GameObject::Create("Hub")->AddComponent<hotlaunch::UpdateEventControl>();
};

// gtest accepts only letters, digits and underscores in a case name, and names must be unique
// within a suite, so Case::name has to follow both rules.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Leaves out which limit was hit, because that depends on the speed of the machine; a case passes
// whether the count or the clock stops it.
constexpr const char* STOPPED = "in one call from the host";  // the budget's stop, by count or by time

// --- The host's coroutines and marks ---------------------------------------------------------

class HostCoroutines : public LuaSandboxLimitsTest {};
// Several bodies assert first and end in a line that must fail. In NoAddressInTostring the '%p'
// error can appear only if every assert before it held, since a failed assert would give other
// text. A new row that checks working behaviour and expects Invoke should keep this shape.
TEST_P(HostCoroutines, StayOutOfTheLogicsReach) { Check(); }

// The forged yields imitate what a wait might hand to the host, with a number, a scene object and
// a real task, and each must fail at once instead of leaving EnterGame suspended. In
// ATasksMetatableIsHidden getmetatable returns the string "task"; indexing a string looks in the
// string library, which has no __gc, hence the call of a nil value. NaN needs its own row because
// every ordering comparison with it is false, so a plain check for negative times would let it
// pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCoroutines,
    ::testing::Values(
        Case{"ResumedFromAListener", R"lua(
      local co = coroutine.running()
      UpdateEventControl.AddUpdateListener(function() coroutine.resume(co, 42) end)
      tasks.NextFrame() tasks.NextFrame())lua",
             Ends::Logged, "the game logic cannot resume it"},
        Case{"RunningGivesAStandIn", R"lua(
      local co, main = coroutine.running()
      assert(type(co) == "thread" and main == false and coroutine.status(co) == "dead")
      assert(coroutine.running() == co, "the same stand-in each time")
      tasks.NextFrame()
      coroutine.resume(co))lua",
             Ends::Task, "the game logic cannot resume it"},
        Case{"ClosedByItself", "coroutine.close(coroutine.running())", Ends::Invoke, "the game logic cannot close it"},
        Case{"AForgedYieldOfANumber", "coroutine.yield(nil, 42)", Ends::Invoke, "yielded to the host without waiting"},
        Case{"AForgedYieldOfASceneObject", "coroutine.yield(GameObject.Create('x'), 42)", Ends::Invoke,
             "yielded to the host without waiting"},
        Case{"AForgedYieldOfATask", R"lua(
      local task = Tween.DOBezier(GameObject.Create("Ball"), {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0.5)
      coroutine.yield(task, task))lua",
             Ends::Invoke, "yielded to the host without waiting"},
        Case{"ATasksMetatableIsHidden", R"lua(
      local task = Tween.DOBezier(GameObject.Create("Ball"), {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0.5)
      assert(getmetatable(task) == "task" and getmetatable(GameObject.Create("y")) == "GameObject")
      getmetatable(task).__gc(task))lua",
             Ends::Invoke, "attempt to call a nil value"},
        Case{"ADelayOfNaN", "tasks.Delay(0/0)", Ends::Invoke, "a time is a finite number of seconds"},
        Case{"ADelayOfInfinity", "tasks.Delay(math.huge)", Ends::Invoke, "a time is a finite number of seconds"},
        Case{"ANegativeDelay", "tasks.Delay(-1, 'unscaled')", Ends::Invoke, "a time is a finite number of seconds"},
        Case{"ATweenOfNaNSeconds", "Tween.DOBezier(GameObject.Create('b'), {0,0,0}, {0,1,0}, {1,0,0}, 0/0)",
             Ends::Invoke, "a time is a finite number of seconds"},
        Case{"ATweenDelayedForever", "Tween.DOBezier(GameObject.Create('b'), {0,0,0}, {0,1,0}, {1,0,0}, 1, -math.huge)",
             Ends::Invoke, "a time is a finite number of seconds"},
        Case{"NoAddressInTostring", R"lua(
      for _, value in ipairs({ print, {}, coroutine.running(), function() end }) do
        local text = tostring(value)
        assert(not text:find("0x") and not text:find("builtin"), text)
      end
      assert(tostring({}) ~= tostring({}), "two values, two texts")
      local t = {} assert(tostring(t) == tostring(t), "one value, one text")
      assert(not string.format("%s", print):find("0x"))
      string.format("%p", print))lua",
             Ends::Invoke, "'%p' is not available"}),
    CaseName);

// --- The budget in handlers, finalisers and single C calls ------------------------------------

class Budget : public LuaSandboxLimitsTest {};
// Lua's count hook does not fire inside a C function, so one long library call needs a bound of
// its own. With 5000 letters and no 'b', '.-.-.-.-b' tries every way to split the text among four
// lazy items. A naive plain find of 8 MiB in 16 MiB would make about 2^23 times 2^23 comparisons,
// yet that row must finish. SlowCCallsInALoop covers the reverse: few Lua instructions, each
// scanning 1 MiB.
TEST_P(Budget, HoldsWhateverRuns) { Check(); }

// Lua marks an object for finalisation only if __gc is present when setmetatable runs, so a __gc
// added later never fires and that row ends in Runs. After a stop inside pcall the error must
// still reach the host. rep('', 1 << 40, ',') would hold 2^40 - 1 separators although its string
// is empty. Moving from math.mininteger to -1 covers 2^63 elements, one more than a signed 64-bit
// integer holds. The small overlapping move must copy from the end: {1, 2, 3} becomes {1, 1, 2,
// 3}.
INSTANTIATE_TEST_SUITE_P(
    Cases, Budget,
    ::testing::Values(Case{"AnEndlessMessageHandlerOfAnEndlessCall",
                           "xpcall(function() while true do end end, function() while true do end end)", Ends::Invoke,
                           STOPPED},
                      Case{"AnEndlessMessageHandlerOfAnError", "xpcall(error, function() while true do end end)",
                           Ends::Invoke, STOPPED},
                      Case{"XpcallStillHandles", R"lua(
      local ok, handled = xpcall(function() error("x", 0) end, function(e) return "handled " .. e end)
      assert(not ok and handled == "handled x")
      local ok2, a, b = xpcall(function(x, y) return x + y, "two" end, print, 1, 2)
      assert(ok2 and a == 3 and b == "two")
      assert(xpcall(tasks.NextFrame, print), "a wait inside xpcall")
      local ok3, late = xpcall(function() tasks.NextFrame() error("late", 0) end, function(e) return e .. "!" end)
      assert(not ok3 and late == "late!"))lua",
                           Ends::Runs, ""},
                      Case{"AFinaliserOnATable", "setmetatable({}, { __gc = function() while true do end end })",
                           Ends::Invoke, "finalisers (__gc) are not available"},
                      Case{"AFinaliserOnASwallowedError",
                           "pcall(error, setmetatable({}, { __gc = function() while true do end end }))", Ends::Invoke,
                           "finalisers (__gc) are not available"},
                      Case{"AFinaliserArmedAfterItsMetatableIsSet", R"lua(
      local mt = {}
      local t = setmetatable({}, mt)
      mt.__gc = function() while true do end end
      t = nil
      collectgarbage() collectgarbage())lua",
                           Ends::Runs, ""},
                      Case{"AFinaliserArmedAfterTheBudgetStoppedACall", R"lua(
      local mt = {}
      armed = setmetatable({}, mt)
      pcall(function() while true do end end)
      mt.__gc = function() while true do end end)lua",
                           Ends::Invoke, STOPPED},
                      Case{"AnEmptyRepOfTheLargestCount",
                           "assert(string.rep('', math.maxinteger) == '' and ('x'):rep(0) == '')", Ends::Runs, ""},
                      Case{"ARepPastTheMemoryLimit", "string.rep('x', math.maxinteger)", Ends::Invoke,
                           "the result would pass the memory limit"},
                      Case{"ARepOfSeparatorsOnly", "string.rep('', 1 << 40, ',')", Ends::Invoke,
                           "the result would pass the memory limit"},
                      Case{"AMoveOfTheLargestRange", "table.move({}, 1, math.maxinteger, 1, {})", Ends::Invoke,
                           "more than 4194304 elements"},
                      Case{"AMoveFromTheSmallestIndex", "table.move({}, math.mininteger, -1, 1, {})", Ends::Invoke,
                           "more than 4194304 elements"},
                      Case{"AMoveWithinItsBound",
                           "local t = table.move({1, 2, 3}, 1, 3, 2) assert(t[4] == 3 and t[2] == 1)", Ends::Runs, ""},
                      Case{"APatternThatBacktracksWithoutEnd", "('a'):rep(5000):find('.-.-.-.-b')", Ends::Invoke,
                           "pattern too complex"},
                      Case{"AMatchThatBacktracksWithoutEnd", "('a'):rep(5000):match('(.-)(.-)(.-)b')", Ends::Invoke,
                           "pattern too complex"},
                      Case{"AGsubThatBacktracksWithoutEnd", "('a'):rep(5000):gsub('.-.-.-b', '')", Ends::Invoke,
                           "pattern too complex"},
                      Case{"AGmatchThatBacktracksWithoutEnd", "for _ in ('a'):rep(5000):gmatch('.-.-.-b') do end",
                           Ends::Invoke, "pattern too complex"},
                      Case{"APatternNestedTooDeep", "(('a'):rep(300)):find(('a?'):rep(300) .. 'b')", Ends::Invoke,
                           "pattern too complex"},
                      Case{"APlainFindOfALongNeedle", R"lua(
      local hay = ("a"):rep(16 << 20)
      assert(hay:find(("a"):rep(8 << 20) .. "b", 1, true) == nil)
      assert(hay:find(("a"):rep(8 << 20) .. "b") == nil, "no specials: a plain search too"))lua",
                           Ends::Runs, ""},
                      Case{"PatternsStillMatch", R"lua(
      assert(("key = value"):match("^(%w+)%s*=%s*(%w+)$") == "key")
      assert(select(2, ("a,b,,c"):gsub(",", ";")) == 3 and ("hello"):gsub("l+", "L") == "heLo")
      assert(("f(a(b)c)"):match("%b()") == "(a(b)c)" and ("THE (quick) fox"):find("%f[%a]%a+", 5) == 6)
      local words = {} for w in ("one two  three"):gmatch("%a+") do words[#words + 1] = w end
      assert(#words == 3 and words[3] == "three")
      assert(("abcabc"):find("(b)(c)%1", 1) == nil and ("xbcbx"):find("(b)c%1") == 2)
      assert(("hello world"):gsub("(%w+)", "<%1>") == "<hello> <world>")
      assert(("x"):gsub("x", { x = "y" }) == "y" and ("abc"):gsub("%w", function(c) return c:upper() end) == "ABC")
      assert(("[]"):find("[]]") == 2 and ("a.b"):find(".", 1, true) == 2 and ("aaa"):find("()a", 2) == 2)
      assert(("a)\0b"):find(")\0") == 2 and ("a\0b"):find("%z") == 2, "a NUL byte is no special character")
      local ok, err = pcall(string.find, "a", "[a")
      assert(not ok and err:find("missing ']'"), err))lua",
                           Ends::Runs, ""},
                      Case{"SlowCCallsInALoop", R"lua(
      local hay = ("a"):rep(1 << 20)
      while true do hay:find("b", 1, true) end)lua",
                           Ends::Invoke, STOPPED}),
    CaseName);

// --- Memory the bindings allocate --------------------------------------------------------------

class BindingMemory : public LuaSandboxLimitsTest {};
// These rows aim at memory outside the Lua heap, or at text built from Lua strings. 256 names of 4
// MiB would come to 1 GiB if the host copied them. The fifty warn pieces are one string passed
// fifty times, cheap in Lua but 200 MiB once joined. The log row offers 160 MiB over 20 frames and
// must still complete.
TEST_P(BindingMemory, IsCappedOrCharged) { Check(); }

// TooManySceneObjects fills all 10000 places, sees the next one refused, frees them and creates
// again; its closing Create(nil) is the deliberate failure that proves the asserts passed.
// ManyListenersInOneCall adds the same function each time, so a count of 40000 also shows that
// duplicates are kept. TheLuaHeap keeps a little over 1 MiB per round, so the limit of 67108864
// bytes, 64 MiB, is reached within about 64 rounds.
INSTANTIATE_TEST_SUITE_P(Cases, BindingMemory,
                         ::testing::Values(Case{"ALongNameOfASceneObject", R"lua(
      local name = ("n"):rep(4 << 20)
      for i = 1, 256 do GameObject.Create(name) end)lua",
                                                Ends::Invoke, "a name has at most 256 bytes"},
                                           Case{"TooManySceneObjects", R"lua(
      local made = {}
      for i = 1, 10000 do made[i] = GameObject.Create("o") end
      local ok, err = pcall(GameObject.Create, "one more")
      assert(not ok and err:find("10000 scene objects made by the game logic exist already"), err)
      for i = 1, 10000 do made[i]:Destroy() end
      assert(GameObject.Create("after"):Exists(), "destroyed objects free their places")
      GameObject.Create(nil))lua",
                                                Ends::Invoke, "string expected"},
                                           Case{"AWarningOfFiftyLongPieces", R"lua(
      local piece = ("w"):rep(4 << 20)
      warn(piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece,
           piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece,
           piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece, piece,
           piece, piece, piece, piece, piece))lua",
                                                Ends::Runs, ""},
                                           Case{"LongLogLinesEveryFrame", R"lua(
      local line = ("l"):rep(4 << 20)
      for frame = 1, 20 do LogUtil.Log(line) print(line) tasks.NextFrame() end)lua",
                                                Ends::Runs, ""},
                                           Case{"ManyListenersInOneCall", R"lua(
      local function tick() end
      for i = 1, 40000 do UpdateEventControl.AddUpdateListener(tick) end
      tasks.NextFrame()
      assert(UpdateEventControl.ListenerCount() == 40000))lua",
                                                Ends::Runs, ""},
                                           Case{"TheLuaHeap",
                                                "local t = {} while true do t[#t + 1] = ('x'):rep(1 << 20) .. #t end",
                                                Ends::Invoke, "memory limit of 67108864 bytes"}),
                         CaseName);

// --- Deep __close --------------------------------------------------------------------------------

class DeepClose : public LuaSandboxLimitsTest {};
// Each suspended coroutine holds a <close> variable whose handler closes the one before it, so
// closing the last would recurse 30000 levels on the host's C stack. The first row nests through
// coroutine.close and the second through resuming wrapped coroutines, which are stopped by
// different limits and so expect different texts. In the first, the assert around the inner close
// passes the refusal outward through every level.
TEST_P(DeepClose, EndsInAnErrorNotACrash) { Check(); }

// In ACloseThatLoopsInACoroutineTheBudgetStopped both the body and its __close loop, so stopping
// only the body would move the hang into the cleanup. The last two rows guard against limits that
// break normal use: resuming with 1 yields 2, resuming with 10 returns 20, and an error raised
// with level 0 comes out of wrap as exactly "failed" after the __close has run.
INSTANTIATE_TEST_SUITE_P(Cases, DeepClose,
                         ::testing::Values(Case{"ThirtyThousandCoroutinesEachClosingThePrevious", R"lua(
      local previous
      for i = 1, 30000 do
        local before = previous
        local co = coroutine.create(function()
          local pending <close> = setmetatable({}, { __close = function()
            if before then assert(coroutine.close(before)) end
          end })
          coroutine.yield()
        end)
        coroutine.resume(co)
        previous = co
      end
      assert(coroutine.close(previous)))lua",
                                                Ends::Invoke, "nest more than 100 deep"},
                                           Case{"WrappedCoroutinesEachClosingThePrevious", R"lua(
      local previous
      for i = 1, 30000 do
        local before = previous
        previous = coroutine.wrap(function()
          local pending <close> = setmetatable({}, { __close = function() if before then before() end end })
          coroutine.yield()
          error("closing", 0)
        end)
        previous()
      end
      previous())lua",
                                                Ends::Invoke, "C stack overflow"},
                                           Case{"NestedResumes", R"lua(
      local function dive(n) return coroutine.wrap(function() if n > 0 then dive(n - 1)() end end) end
      dive(30000)())lua",
                                                Ends::Invoke, "stack overflow"},
                                           Case{"ACloseThatLoopsInACoroutineTheBudgetStopped", R"lua(
      local co = coroutine.wrap(function()
        local pending <close> = setmetatable({}, { __close = function() while true do end end })
        while true do end
      end)
      co())lua",
                                                Ends::Invoke, STOPPED},
                                           Case{"CoroutinesStillWork", R"lua(
      local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
      local ok1, first = coroutine.resume(co, 1)
      local ok2, second = coroutine.resume(co, 10)
      assert(ok1 and first == 2 and ok2 and second == 20 and coroutine.status(co) == "dead")
      local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
      assert(gen() == 1 and gen() == 2 and gen() == 3)
      local ok, err = pcall(coroutine.wrap(function() error("inner") end))
      assert(not ok and err:find("main.lua:%d+: inner"), err)
      local inside = coroutine.wrap(function() return coroutine.running() end)
      assert(type(inside()) == "thread"))lua",
                                                Ends::Runs, ""},
                                           Case{"ClosesStillRun", R"lua(
      local closed = {}
      local co = coroutine.create(function()
        local a <close> = setmetatable({}, { __close = function() closed[#closed + 1] = "a" end })
        coroutine.yield()
      end)
      coroutine.resume(co)
      assert(coroutine.close(co) and closed[1] == "a")
      local ok, err = pcall(coroutine.wrap(function()
        local b <close> = setmetatable({}, { __close = function() closed[#closed + 1] = "b" end })
        error("failed", 0)
      end))
      assert(not ok and err == "failed" and closed[2] == "b", tostring(err)))lua",
                                                Ends::Runs, ""}),
                         CaseName);

// A coroutine that the budget stopped keeps its hook off, so its pending __close must never run,
// not even in a later call with a fresh budget.
TEST(LuaSandboxStoppedCoroutine, IsNeverClosedLater) {
  engine::World world;
  // The coroutine is kept in a global so that it survives the first host call and the second can
  // reach it.
  const hotload::Module& module = hotload_test::LoadLuaMain(R"lua(
    local Test = {}
    function Test.Stop()
      stopped = coroutine.create(function()
        local pending <close> = setmetatable({}, { __close = function() while true do end end })
        while true do end
      end)
      coroutine.resume(stopped)
    end
    function Test.Close() coroutine.close(stopped) end
    return { Test = Test }
  )lua");
  // The order matters: Stop creates the coroutine that Close then tries to close. Each step is a
  // separate call from the host, so Close does not fail merely because Stop used up its budget.
  for (const char* step : {"Stop", "Close"}) {
    try {
      tasks::Task<> task = module.GetStaticMethod("Test", step).InvokeAwaitable();
      // Not fatal, so a Stop that wrongly succeeds does not keep Close from being tried.
      ADD_FAILURE() << step << " did not fail";
    } catch (const hotload::InvocationError& error) {
      const std::string text = error.what();
      // The two texts tell the outcomes apart. Had Close run the pending handler, its loop would
      // have ended with the STOPPED text; the other message shows that the close was refused. The
      // string_view is needed because == on two char pointers compares addresses.
      EXPECT_NE(text.find(std::string_view(step) == "Stop" ? STOPPED : "stopped by the host's budget"),
                std::string::npos)
          << text;
    }
  }
  // This test has no fixture whose TearDown would print the figure.
  std::printf("the process's peak memory so far: %ld MiB\n", PeakMemoryMiB());
}

// --- Bytecode ---------------------------------------------------------------------------------

struct Bytecode {
  const char* name;
  // True to change one byte of the compiled chunk before it is loaded.
  bool crafted;
};

class BytecodeUnderInterpreted : public ::testing::TestWithParam<Bytecode> {
 protected:
  void TearDown() override {
    // The policy is static and outlives the test, so it is put back even after a failed ASSERT;
    // otherwise later tests in this process would also run under Interpreted.
    hotload::Runtime::SetCodePolicy(hotload::CodePolicy::Any);
    std::printf("[ %-40s ] the process's peak memory so far: %ld MiB\n", GetParam().name, PeakMemoryMiB());
  }
  engine::World world;
};

// Both rows expect the same refusal. Since the altered chunk gets the same message as the intact
// one, the decision does not depend on what the bytecode contains.
TEST_P(BytecodeUnderInterpreted, IsRefusedBeforeItRuns) {
  test_support::TempDir dir;
  ASSERT_TRUE(base::files::WriteAtomically(dir.Path() / "main.lua",
                                           hotload_test::EnterGameRunning("LogUtil.Log('a constant string')")));
  // Built before the policy changes, so Interpreted applies only to the load.
  base::Result<hotload::BuiltBundle> build = hotload::BuildBundle(dir.Path(), true);
  ASSERT_TRUE(build) << build.ErrorText();
  // A copy, so that a byte can be altered without touching the build result.
  std::string bytes = build->bytes;
  if (GetParam().crafted) {
    // The string constant's type tag turned into an integer's: a chunk Lua would read as it says.
    const std::size_t at = bytes.find("a constant string");
    // Must stop the test here: with npos the index below would lie far outside the string.
    ASSERT_NE(at, std::string::npos);
    // A short string constant is stored as a tag byte, a length byte and then its characters. The
    // text has 17 characters, so its length fits in one byte and the tag sits two bytes before the
    // text; a much longer constant would need more length bytes and move the tag.
    bytes[at - 2] = 0x03;
  }
  hotload::Runtime::SetCodePolicy(hotload::CodePolicy::Interpreted);
  auto loaded = hotload_test::LoadLuaBundle(bytes);
  ASSERT_FALSE(loaded);
  EXPECT_NE(
      loaded.ErrorText().find("its module \"main\" is precompiled Lua bytecode, and this build loads Lua source only"),
      std::string::npos)
      << loaded.ErrorText();
  // As in Check, the host must still be able to step after the refusal.
  world.Step(0.1f);
}

// The lambda supplies the case names, so Bytecode::name follows the same rules as Case::name.
INSTANTIATE_TEST_SUITE_P(Cases, BytecodeUnderInterpreted,
                         ::testing::Values(Bytecode{"Precompiled", false}, Bytecode{"Crafted", true}),
                         [](const ::testing::TestParamInfo<Bytecode>& info) { return std::string(info.param.name); });

}  // namespace
