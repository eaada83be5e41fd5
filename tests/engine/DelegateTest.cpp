/*
 * Checks how callables that hold no function are treated by delegates, listener lists, events, log
 * sinks and the main-thread work queue. One table of empty delegates feeds the first two tests, so
 * a further way of passing "no function" needs one more row there. Called directly, an empty
 * delegate throws; handed to a list, it is dropped and its neighbours still run in order.
 */
#include <hotlaunch/platform/engine/Delegate.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/ListenerList.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using Listener = engine::Delegate<void()>;

// Typed as a function pointer, because a bare nullptr has a type of its own and could pick another
// constructor.
void (*const g_nullFunction)() = nullptr;

/// The ways a caller can hand over "no function"; each must make an empty delegate.
struct EmptyCase {
  const char* what;
  Listener listener;
};

std::vector<EmptyCase> EmptyListeners() {
  return {
      {"a default delegate", Listener{}},
      {"braces", {}},
      {"an empty std::function", std::function<void()>{}},
      {"a null function pointer", g_nullFunction},
  };
}

TEST(DelegateTest, AnEmptyCallableMakesAnEmptyDelegateThatThrowsInsteadOfCrashing) {
  for (const EmptyCase& c : EmptyListeners()) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.listener);
    EXPECT_THROW(c.listener(), std::bad_function_call);
  }
  // The two callables add 1 and 10, so 11 shows that each ran exactly once; a lambda called twice
  // would give 12.
  int calls = 0;
  Listener lambda = [&calls] { ++calls; };
  Listener function = std::function<void()>([&calls] { calls += 10; });
  EXPECT_TRUE(lambda);
  EXPECT_TRUE(function);
  lambda();
  function();
  EXPECT_EQ(calls, 11);
}

TEST(DelegateTest, ListenerListsIgnoreAnEmptyListenerAndStillCallTheOthers) {
  for (const EmptyCase& c : EmptyListeners()) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> calls;
    engine::ListenerList<> list;
    list.Add([&calls] { calls.push_back("list first"); });
    list.Add(c.listener);
    list.Add([&calls] { calls.push_back("list second"); });
    // A count of 2 shows that the empty listener was not stored at all, rather than stored and
    // skipped by Invoke. Removing it must then match neither of the real ones.
    EXPECT_EQ(list.Count(), 2u);
    list.Remove(c.listener);
    EXPECT_EQ(list.Count(), 2u);
    list.Invoke();

    engine::Event<> event;
    event.AddListener([&calls] { calls.push_back("event first"); });
    event.AddListener(c.listener);
    event.AddListener([&calls] { calls.push_back("event second"); });
    EXPECT_EQ(event.ListenerCount(), 2u);
    event.Invoke();
    EXPECT_EQ(calls, (std::vector<std::string>{"list first", "list second", "event first", "event second"}));
  }
}

TEST(DelegateTest, OtherCallbackListsIgnoreAnEmptyFunction) {
  engine::World world;
  testing_support::LogCapture capture;
  const engine::Log::SinkId none = engine::Log::AddSink(nullptr);
  engine::Log::Info("still logged");
  engine::Log::RemoveSink(none);
  EXPECT_EQ(capture.Texts(engine::LogLevel::Info), (std::vector<std::string>{"still logged"}));

  int runs = 0;
  // The null work goes first, so the counter shows that work queued behind it still runs. Calling
  // an empty function would throw, and the queue logs throwing work as an error, hence the check
  // of the Error texts.
  world.Queue().Post(nullptr);
  world.Queue().Post([&runs] { ++runs; });
  world.Step(0.25f);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(capture.Texts(engine::LogLevel::Error).empty());
}

}  // namespace
