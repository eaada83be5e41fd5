/*
 * Checks SafeAreaService on its own, with the test calling it in place of a driver. Recalculate
 * reads the screen, derives the insets and notifies its listeners every time, while Tick does so
 * only when the safe area differs from the last one seen. Listeners run in the order of
 * subscription, and changes to the list made by a listener wait for the next notification. Probes
 * write their names into one shared log, which shows who was called and in what order.
 */
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/screen/SafeAreaService.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>

using namespace hotlaunch;

namespace {

using hotlaunch::SafeAreaService;
using Listener = hotlaunch::ISafeAreaService::Listener;

/// A listener object that records its calls into a shared log.
struct Probe {
  std::string name;
  // Borrowed from the fixture and shared between probes, so entries keep the order of calls across
  // all of them.
  std::vector<std::string>* log;
  std::function<void()> during;  // runs inside the call, once
  void Changed() {
    log->push_back(name);
    // The action is taken out of the field before it runs, so a later or nested call finds it
    // empty and only logs.
    if (during) std::exchange(during, nullptr)();
  }
  // The listener refers to this very object, so the probe must stay at its address while
  // subscribed. Two listeners made from one probe compare equal, which removal depends on.
  Listener AsListener() { return Listener::Bind<&Probe::Changed>(this); }
};

struct SafeAreaServiceFixture : ::testing::Test {
  engine::World world;
  SafeAreaService service;
  std::vector<std::string> log;
};

TEST_F(SafeAreaServiceFixture, InsetsFollowTheSafeAreaWithinTheScreen) {
  struct Case {
    const char* what;
    int width, height;
    engine::Rect safe;
    float top, bottom, left, right;
  };
  // Each inset is what remains on its side. In landscape the right one is 2340 - 90 - 2160 = 90,
  // and with the home bar the top one is 2340 - 60 - 2190 = 90.
  const Case cases[] = {
      {"full screen", 1080, 2340, {0, 0, 1080, 2340}, 0, 0, 0, 0},
      {"notch of 90 at the top", 1080, 2340, {0, 0, 1080, 2250}, 90, 0, 0, 0},
      {"notch and home bar", 1080, 2340, {0, 60, 1080, 2190}, 90, 60, 0, 0},
      {"landscape, notch on the left", 2340, 1080, {90, 0, 2160, 1080}, 0, 0, 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::HostEmulation::SetDeviceScreen(c.width, c.height, c.safe);
    service.Recalculate();
    EXPECT_EQ(service.SafeArea(), c.safe);
    EXPECT_EQ(service.Top(), c.top);
    EXPECT_EQ(service.Bottom(), c.bottom);
    EXPECT_EQ(service.Left(), c.left);
    EXPECT_EQ(service.Right(), c.right);
    // Insets reuses the rectangle type: x is left, y is bottom, width is right and height is top.
    EXPECT_EQ(service.Insets(), (engine::Rect{c.left, c.bottom, c.right, c.top}));
  }
}

TEST_F(SafeAreaServiceFixture, TickNotifiesOnlyWhenAComponentOfTheSafeAreaChanged) {
  Probe probe{"p", &log, {}};
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2340});
  service.Recalculate();
  service.AddOnSafeAreaChanged(probe.AsListener());
  service.Tick();
  EXPECT_TRUE(log.empty());
  // Each entry changes just one component against the one before: x, y, width, then height. The
  // second Tick of each round must stay silent, which leaves four calls.
  const engine::Rect changes[] = {{1, 0, 1080, 2340}, {1, 2, 1080, 2340}, {1, 2, 1000, 2340}, {1, 2, 1000, 2250}};
  for (const engine::Rect& safe : changes) {
    engine::HostEmulation::SetSafeArea(safe);
    service.Tick();
    service.Tick();
    EXPECT_EQ(service.SafeArea(), safe);
  }
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(SafeAreaServiceFixture, AScreenSizeChangeAloneIsNotDetected) {
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  service.Recalculate();
  // Only the resolution changes here. Tick compares safe areas, so the insets stay as they were
  // until Recalculate is called.
  engine::Screen::SetResolution(810, 1755, engine::Screen::FullScreen(), 60);
  service.Tick();
  EXPECT_EQ(service.Top(), 90);
}

TEST_F(SafeAreaServiceFixture, ListenersSeeTheNewValuesAndRunInSubscriptionOrder) {
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  // No inset is negative here, so -1 would show that the listener never ran.
  float seenTop = -1;
  Probe a{"a", &log, [&] { seenTop = service.Top(); }};
  Probe b{"b", &log, {}};
  service.AddOnSafeAreaChanged(a.AsListener());
  service.AddOnSafeAreaChanged(b.AsListener());
  // The same listener may be subscribed twice and is then called twice.
  service.AddOnSafeAreaChanged(a.AsListener());
  service.AddOnSafeAreaChanged({});  // an empty listener is ignored
  service.Recalculate();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(seenTop, 90);
}

TEST_F(SafeAreaServiceFixture, RemovalTakesTheMostRecentEqualSubscription) {
  Probe a{"a", &log, {}};
  Probe b{"b", &log, {}};
  service.AddOnSafeAreaChanged(a.AsListener());
  service.AddOnSafeAreaChanged(b.AsListener());
  service.AddOnSafeAreaChanged(a.AsListener());
  service.RemoveOnSafeAreaChanged(a.AsListener());
  service.Recalculate();
  // Removing the first match instead would have left b, a.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  // A listener that is not subscribed removes nothing.
  Probe stranger{"s", &log, {}};
  service.RemoveOnSafeAreaChanged(stranger.AsListener());
  EXPECT_EQ(service.ListenerCount(), 2u);
}

TEST_F(SafeAreaServiceFixture, ChangesDuringANotificationTakeEffectFromTheNextOne) {
  Probe b{"b", &log, {}};
  Probe c{"c", &log, {}};
  // During the first pass b is removed but still called, and c is added but not called yet. The
  // action runs once, so the second pass changes nothing.
  Probe a{"a", &log, [&] {
            service.RemoveOnSafeAreaChanged(b.AsListener());
            service.AddOnSafeAreaChanged(c.AsListener());
          }};
  service.AddOnSafeAreaChanged(a.AsListener());
  service.AddOnSafeAreaChanged(b.AsListener());
  service.Recalculate();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  log.clear();
  service.Recalculate();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

TEST_F(SafeAreaServiceFixture, SubscriptionsFromSeveralThreadsAreNeverLost) {
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 300;
  // The vector has its full size from the start, because growing it would move probes whose
  // addresses are already subscribed.
  std::vector<Probe> probes(THREADS * PER_THREAD, Probe{"x", &log, {}});
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value, as the loop variable changes while the threads run.
    // Each thread uses its own 300 probes, so it removes only what it added.
    threads.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) service.AddOnSafeAreaChanged(probes[t * PER_THREAD + i].AsListener());
      for (int i = 0; i < PER_THREAD; i += 2) service.RemoveOnSafeAreaChanged(probes[t * PER_THREAD + i].AsListener());
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread adds 300 and removes every second one, 150, which leaves 4 × 150 = 600.
  EXPECT_EQ(service.ListenerCount(), static_cast<std::size_t>(THREADS * PER_THREAD / 2));
  // The log has no lock, so listeners are called only after all threads have joined.
  service.Recalculate();
  EXPECT_EQ(log.size(), static_cast<std::size_t>(THREADS * PER_THREAD / 2));
}

}  // namespace
