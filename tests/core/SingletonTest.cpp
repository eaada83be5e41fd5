#include <hotlaunch/src/core/Singleton.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/src/core/SingletonDriver.h>
#include <hotlaunch/src/core/SingletonInstance.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {
std::vector<std::string> g_events;
int g_constructed = 0;
}  // namespace

namespace game {

/// Records its lifecycle as "<name>.<step>"; a one-shot hook lets a test act from inside a tick.
class Recorder : public hotlaunch::ISingleton {
 public:
  Recorder() { ++g_constructed; }
  void Initialize() override { g_events.push_back(Name() + ".Initialize"); }
  void Update(float deltaTime) override {
    g_events.push_back(Name() + ".Update");
    lastDelta = deltaTime;
    if (onUpdate) {
      auto hook = std::exchange(onUpdate, nullptr);
      hook();
    }
  }
  void OnDestroy() override {
    g_events.push_back(Name() + ".OnDestroy");
    if (onDestroy) std::exchange(onDestroy, nullptr)();
  }
  virtual std::string Name() const = 0;

  float lastDelta = -1;
  std::function<void()> onUpdate;
  std::function<void()> onDestroy;
};

struct P final : Recorder {
  std::string Name() const override { return "P"; }
};
struct Q final : Recorder {
  std::string Name() const override { return "Q"; }
};
struct R final : Recorder {
  std::string Name() const override { return "R"; }
};
struct BattleManager : Recorder {
  std::string Name() const override { return "BattleManager"; }
};
struct BossBattleManager final : BattleManager {
  std::string Name() const override { return "BossBattleManager"; }
};
template <int N>
struct Numbered final : Recorder {
  std::string Name() const override { return "N" + std::to_string(N); }
};

struct FailsToInitialize final : hotlaunch::ISingleton {
  void Initialize() override { throw std::runtime_error("no config"); }
  void Update(float) override {}
  void OnDestroy() override {}
};

class Audio final : public Recorder, public hotlaunch::SingletonInstance<Audio> {
 public:
  std::string Name() const override { return "Audio"; }
  void Forget() { DestroyInstance(); }
};

}  // namespace game

namespace {

using hotlaunch::Singleton;

struct SingletonFixture : ::testing::Test {
  engine::World world;
  SingletonFixture() {
    g_events.clear();
    g_constructed = 0;
  }
  ~SingletonFixture() override {
    // Leave an empty registry for the next test, whatever this one did.
    if (!Singleton::IsInitialized()) Singleton::Initialize();
    Singleton::OnDestroy();
  }
  static std::vector<std::int32_t> Priorities() {
    std::vector<std::int32_t> priorities;
    for (const auto& wrapper : Singleton::Wrappers()) priorities.push_back(wrapper.Priority);
    return priorities;
  }
};

TEST_F(SingletonFixture, ZeroPrioritiesQueueAfterEarlierServicesAndTicksRunHighestFirst) {
  Singleton::Initialize();
  Singleton::CreateSingleton<game::P>(0);
  Singleton::CreateSingleton<game::Q>(0);
  Singleton::CreateSingleton<game::R>(5);
  EXPECT_EQ(Priorities(), (std::vector<std::int32_t>{-1, -2, 5}));
  g_events.clear();
  world.Step(0.25f);
  EXPECT_EQ(g_events, (std::vector<std::string>{"R.Update", "P.Update", "Q.Update"}));
  EXPECT_EQ(Priorities(), (std::vector<std::int32_t>{5, -1, -2}));
}

TEST_F(SingletonFixture, ZeroPriorityGoesOneBelowTheLowestPresent) {
  [&]<int... N>(std::integer_sequence<int, N...>) { (Singleton::CreateSingleton<game::Numbered<N + 1>>(0), ...); }
  (std::make_integer_sequence<int, 7>{});
  EXPECT_EQ(Priorities().back(), -7);
  Singleton::CreateSingleton<game::Numbered<8>>(0);
  EXPECT_EQ(Priorities().back(), -8);
  Singleton::CreateSingleton<game::Numbered<9>>(3);
  EXPECT_EQ(Priorities().back(), 3);
}

TEST_F(SingletonFixture, MisuseThrowsItsFixedMessageBeforeConstructingAnything) {
  Singleton::CreateSingleton<game::BattleManager>(1);
  Singleton::Initialize();
  g_constructed = 0;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"negative priority", [] { Singleton::CreateSingleton<game::P>(-1); }, "The priority can not be negative"},
      {"same type twice", [] { Singleton::CreateSingleton<game::BattleManager>(2); },
       "Module is already existed : game::BattleManager"},
      {"initialise twice", [] { Singleton::Initialize(); }, " Singleton is initialized !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_EQ(g_constructed, 0);
  EXPECT_EQ(Singleton::Wrappers().size(), 1u);
}

TEST_F(SingletonFixture, AFailingInitializePassesThroughAndRegistersNothing) {
  EXPECT_THROW(Singleton::CreateSingleton<game::FailsToInitialize>(1), std::runtime_error);
  EXPECT_FALSE(Singleton::Contains<game::FailsToInitialize>());
  EXPECT_TRUE(Singleton::Wrappers().empty());
}

TEST_F(SingletonFixture, DestroyAllBeforeTheFirstTickRunsInCreationOrder) {
  Singleton::Initialize();
  Singleton::CreateSingleton<game::P>(0);
  Singleton::CreateSingleton<game::R>(5);
  Singleton::CreateSingleton<game::Q>(9);
  g_events.clear();
  Singleton::OnDestroy();
  EXPECT_EQ(g_events, (std::vector<std::string>{"P.OnDestroy", "R.OnDestroy", "Q.OnDestroy"}));
  EXPECT_FALSE(Singleton::Contains<game::P>());
  EXPECT_FALSE(Singleton::IsInitialized());
}

TEST_F(SingletonFixture, ShutdownKeepsEveryPeerReachableUntilTheLastOnDestroyHasRun) {
  Singleton::Initialize();
  auto* p = Singleton::CreateSingleton<game::P>(2);
  auto* q = Singleton::CreateSingleton<game::Q>(1);
  world.Step(0.25f);
  std::vector<std::string> seen;
  p->onDestroy = [&seen] { seen.push_back(Singleton::Contains<game::Q>() ? "P sees Q" : "P misses Q"); };
  q->onDestroy = [&seen] {
    seen.push_back(Singleton::GetSingleton<game::P>() != nullptr ? "Q sees P" : "Q misses P");
    // A service made during the shutdown walk is destroyed by the same walk.
    Singleton::CreateSingleton<game::R>(9);
  };
  g_events.clear();
  Singleton::OnDestroy();
  EXPECT_EQ(seen, (std::vector<std::string>{"P sees Q", "Q sees P"}));
  EXPECT_EQ(g_events, (std::vector<std::string>{"P.OnDestroy", "Q.OnDestroy", "R.Initialize", "R.OnDestroy"}));
  EXPECT_TRUE(Singleton::Wrappers().empty());
  EXPECT_FALSE(Singleton::Contains<game::R>());
}

TEST_F(SingletonFixture, ShutdownCallsEachOnDestroyOnceWhenServicesDestroyTheirPeers) {
  struct Case {
    const char* what;
    bool destroysLater;  // P destroys R (not yet walked), or R destroys P (already walked)
  };
  for (const Case c : {Case{"a peer not yet walked", true}, Case{"a peer already walked", false}}) {
    SCOPED_TRACE(c.what);
    Singleton::Initialize();
    auto* p = Singleton::CreateSingleton<game::P>(3);
    Singleton::CreateSingleton<game::Q>(2);
    auto* r = Singleton::CreateSingleton<game::R>(1);
    world.Step(0.25f);
    if (c.destroysLater) {
      p->onDestroy = [] { EXPECT_TRUE(Singleton::DestroySingleton<game::R>()); };
    } else {
      r->onDestroy = [] { EXPECT_TRUE(Singleton::DestroySingleton<game::P>()); };
    }
    g_events.clear();
    Singleton::OnDestroy();
    using Events = std::vector<std::string>;
    const Events expected = c.destroysLater ? Events{"P.OnDestroy", "R.OnDestroy", "Q.OnDestroy"}
                                            : Events{"P.OnDestroy", "Q.OnDestroy", "R.OnDestroy"};
    EXPECT_EQ(g_events, expected);
    EXPECT_TRUE(Singleton::Wrappers().empty());
  }
}

TEST_F(SingletonFixture, AbsentServicesGiveNoneWithOneErrorLineOrFalseSilently) {
  testing_support::LogCapture capture;
  EXPECT_EQ(Singleton::GetSingleton<game::BattleManager>(), nullptr);
  EXPECT_FALSE(Singleton::DestroySingleton<game::BattleManager>());
  EXPECT_EQ(capture.Lines(), (std::vector<testing_support::LogCapture::Line>{
                                 {engine::LogLevel::Error, "Not found manager : game::BattleManager"}}));
}

TEST_F(SingletonFixture, LookupIsByExactRunTimeType) {
  auto* boss = Singleton::CreateSingleton<game::BossBattleManager>(1);
  testing_support::LogCapture capture;
  EXPECT_EQ(Singleton::GetSingleton<game::BattleManager>(), nullptr);
  EXPECT_FALSE(Singleton::Contains<game::BattleManager>());
  EXPECT_EQ(Singleton::GetSingleton<game::BossBattleManager>(), boss);
  // The base type may be registered beside its derived type.
  auto* base = Singleton::CreateSingleton<game::BattleManager>(1);
  EXPECT_EQ(Singleton::GetSingleton<game::BattleManager>(), base);
  EXPECT_EQ(capture.Count("Not found manager"), 1u);
}

TEST_F(SingletonFixture, DestroySingletonCallsOnDestroyAndKeepsTheOthersInOrder) {
  Singleton::CreateSingleton<game::P>(3);
  Singleton::CreateSingleton<game::Q>(2);
  Singleton::CreateSingleton<game::R>(1);
  g_events.clear();
  EXPECT_TRUE(Singleton::DestroySingleton<game::Q>());
  EXPECT_EQ(g_events, (std::vector<std::string>{"Q.OnDestroy"}));
  EXPECT_EQ(Priorities(), (std::vector<std::int32_t>{3, 1}));
  EXPECT_FALSE(Singleton::DestroySingleton<game::Q>());
}

TEST_F(SingletonFixture, ReinitialiseAfterOnDestroyMakesAFreshDriver) {
  Singleton::Initialize();
  engine::Ref<hotlaunch::SingletonDriver> first = Singleton::Behaviour();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->gameObject().Name(), "[Singleton]");
  EXPECT_TRUE(first->gameObject().KeepsAcrossSceneLoads());
  Singleton::OnDestroy();
  EXPECT_FALSE(first);
  Singleton::Initialize();
  EXPECT_TRUE(Singleton::Behaviour());
  EXPECT_FALSE(Singleton::Behaviour() == first);
}

TEST_F(SingletonFixture, OnDestroyWithoutInitializeDoesNothing) {
  Singleton::CreateSingleton<game::P>(1);
  g_events.clear();
  Singleton::OnDestroy();
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(Singleton::Contains<game::P>());
  // Without a driver nothing ticks.
  world.Step(0.25f);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(SingletonFixture, TicksWithTheScaledDeltaTime) {
  Singleton::Initialize();
  auto* p = Singleton::CreateSingleton<game::P>(1);
  world.SetTimeScale(0.5f);
  world.Step(0.25f);
  EXPECT_EQ(p->lastDelta, 0.125f);
}

TEST_F(SingletonFixture, AServiceCreatedDuringATickRunsAtItsEndThenInItsSortedPlace) {
  Singleton::Initialize();
  auto* p = Singleton::CreateSingleton<game::P>(5);
  Singleton::CreateSingleton<game::Q>(1);
  p->onUpdate = [] { Singleton::CreateSingleton<game::R>(9); };
  g_events.clear();
  world.Step(0.25f);
  EXPECT_EQ(g_events, (std::vector<std::string>{"P.Update", "R.Initialize", "Q.Update", "R.Update"}));
  g_events.clear();
  world.Step(0.25f);
  EXPECT_EQ(g_events, (std::vector<std::string>{"R.Update", "P.Update", "Q.Update"}));
}

TEST_F(SingletonFixture, AServiceDestroyedDuringATickShiftsTheLaterOnesDown) {
  struct Case {
    const char* what;
    bool destroySelf;  // Q destroys itself, or P (ahead of it)
  };
  for (const Case c : {Case{"destroys an earlier service", false}, Case{"destroys itself", true}}) {
    SCOPED_TRACE(c.what);
    Singleton::Initialize();
    Singleton::CreateSingleton<game::P>(3);
    auto* q = Singleton::CreateSingleton<game::Q>(2);
    Singleton::CreateSingleton<game::R>(1);
    const bool destroySelf = c.destroySelf;
    q->onUpdate = [destroySelf] {
      // Destroying itself: Q stays a live object until the tick ends.
      if (destroySelf) {
        Singleton::DestroySingleton<game::Q>();
      } else {
        Singleton::DestroySingleton<game::P>();
      }
    };
    g_events.clear();
    world.Step(0.25f);
    // R moves into the place already walked, so it misses this tick, and ticks on the next.
    const std::string gone = destroySelf ? "Q" : "P";
    EXPECT_EQ(g_events, (std::vector<std::string>{"P.Update", "Q.Update", gone + ".OnDestroy"}));
    g_events.clear();
    world.Step(0.25f);
    const std::string kept = destroySelf ? "P" : "Q";
    EXPECT_EQ(g_events, (std::vector<std::string>{kept + ".Update", "R.Update"}));
    Singleton::OnDestroy();
  }
}

TEST_F(SingletonFixture, AThrowingUpdateEndsTheTickForThatFrameOnly) {
  Singleton::Initialize();
  auto* p = Singleton::CreateSingleton<game::P>(2);
  Singleton::CreateSingleton<game::Q>(1);
  p->onUpdate = [] { throw std::runtime_error("bad frame"); };
  testing_support::LogCapture capture;
  g_events.clear();
  world.Step(0.25f);
  EXPECT_EQ(g_events, (std::vector<std::string>{"P.Update"}));
  EXPECT_EQ(capture.Count("bad frame"), 1u);
  g_events.clear();
  world.Step(0.25f);
  EXPECT_EQ(g_events, (std::vector<std::string>{"P.Update", "Q.Update"}));
}

TEST_F(SingletonFixture, SingletonInstanceRefusesASecondInstanceUntilForgotten) {
  auto* audio = Singleton::CreateSingleton<game::Audio>(1);
  EXPECT_EQ(game::Audio::Instance(), audio);
  try {
    game::Audio second;
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "game::Audio instance already created.");
  }
  EXPECT_EQ(game::Audio::Instance(), audio);
  audio->Forget();
  EXPECT_EQ(game::Audio::Instance(), nullptr);
  {
    game::Audio replacement;
    EXPECT_EQ(game::Audio::Instance(), &replacement);
  }
  // A deleted instance is forgotten as well, so Instance never points at freed memory.
  EXPECT_EQ(game::Audio::Instance(), nullptr);
  game::Audio third;
  EXPECT_TRUE(Singleton::DestroySingleton<game::Audio>());
  EXPECT_EQ(game::Audio::Instance(), &third);
}

engine::Routine Ticks(std::vector<std::string>* log, std::string tag) {
  while (true) {
    log->push_back(tag);
    co_yield nullptr;
  }
}

TEST_F(SingletonFixture, RoutinesRunOnTheDriverAndStopByHandleNameOrAll) {
  std::vector<std::string> log;
  {
    testing_support::LogCapture capture;
    EXPECT_FALSE(Singleton::StartCoroutine(Ticks(&log, "early")));
    EXPECT_EQ(capture.Count("not initialized"), 1u);
  }
  Singleton::Initialize();
  Singleton::Behaviour()->AddRoutineMethod("Blink", [&log] { return Ticks(&log, "blink"); });
  engine::Coroutine a = Singleton::StartCoroutine(Ticks(&log, "a"));
  engine::Coroutine blink = Singleton::StartCoroutine("Blink");
  Singleton::StartCoroutine(Ticks(&log, "c"));
  ASSERT_TRUE(a && blink);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "blink", "c"}));
  Singleton::StopCoroutine(a);
  Singleton::StopCoroutine("Blink");
  log.clear();
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"c"}));
  Singleton::StopAllCoroutines();
  log.clear();
  world.Step(0.25f);
  EXPECT_TRUE(log.empty());
  // Routines end with the driver.
  Singleton::StartCoroutine(Ticks(&log, "d"));
  Singleton::OnDestroy();
  log.clear();
  world.Step(0.25f);
  EXPECT_TRUE(log.empty());
}

}  // namespace
