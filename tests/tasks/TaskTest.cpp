/*
 * Tests coroutine tasks against an engine::World whose frames are stepped by hand, always by 0.25
 * s, so the frame in which a wait ends can be worked out exactly. Small coroutines wait on the
 * scheduler and report through pointers to the test's locals, which must live as long as the
 * coroutine can still resume. Each test makes its own World before it starts a task. Failures are
 * observed through Result or, for forgotten tasks, through the captured log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/platform/tasks/Task.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using tasks::Task;

/// Counts live instances, to show that destroyed coroutine frames release their locals.
struct Counted {
  // Copies are counted too, and declaring the copy constructor rules out an implicit move, so
  // every destructor call has a counted constructor.
  static inline int alive = 0;
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  ~Counted() { --alive; }
};

Task<> Steps(std::vector<std::string>* log) {
  log->push_back("start");
  co_await tasks::NextFrame();
  log->push_back("frame");
  co_await tasks::Delay(0.5);
  log->push_back("delay");
}

TEST(TaskTest, RunsEagerlyUntilTheFirstPendingWait) {
  engine::World world;
  std::vector<std::string> log;
  auto task = Steps(&log);
  EXPECT_EQ(log, (std::vector<std::string>{"start"}));
  EXPECT_FALSE(task.IsDone());
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "frame"}));
  // The 0.5 s delay began during the first step, so that step's time does not count towards it.
  // This step brings it to 0.25 s and the next one to 0.5 s, where it ends.
  world.Step(0.25f);
  EXPECT_EQ(log.size(), 2u);
  world.Step(0.25f);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "frame", "delay"}));
  EXPECT_TRUE(task.IsDone());
}

Task<int> Immediate(int value) { co_return value; }

// The inner task is taken by value, so the coroutine's frame owns it for as long as it waits.
Task<int> AddOne(Task<int> inner) { co_return (co_await inner) + 1; }

TEST(TaskTest, AwaitingAFinishedTaskContinuesAtOnce) {
  engine::World world;
  auto task = AddOne(Immediate(41));
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), 42);
}

TEST(TaskTest, CompletionContinuesTheAwaitingCoroutineInline) {
  engine::World world;
  tasks::CompletionSource<int> source;
  auto task = AddOne(source.GetTask());
  EXPECT_FALSE(task.IsDone());
  // The rest of AddOne runs inside this call, so the result 1 + 1 = 2 is there without a step.
  source.SetResult(1);
  EXPECT_TRUE(task.IsDone());  // no frame needed
  EXPECT_EQ(task.Result(), 2);
}

Task<> WaitScaled(double seconds, bool* done) {
  co_await tasks::Delay(seconds, tasks::TimeKind::Scaled);
  *done = true;
}

Task<> WaitUnscaled(double seconds, bool* done) {
  co_await tasks::Delay(seconds, tasks::TimeKind::Unscaled);
  *done = true;
}

TEST(TaskTest, TimeScaleZeroFreezesScaledWaitsOnly) {
  engine::World world;
  bool scaled = false, unscaled = false;
  WaitScaled(0.5, &scaled).Forget();
  WaitUnscaled(0.5, &unscaled).Forget();
  world.SetTimeScale(0);
  // Four steps make 1.0 s of unscaled time, enough for the 0.5 s wait, but no scaled time at all.
  for (int i = 0; i < 4; ++i) world.Step(0.25f);
  EXPECT_FALSE(scaled);
  EXPECT_TRUE(unscaled);
  world.SetTimeScale(1);
  // Scaled time starts from zero here: 0.25 s after this step is too little, 0.5 s after the next
  // one ends the wait.
  world.Step(0.25f);
  EXPECT_FALSE(scaled);
  world.Step(0.25f);
  EXPECT_TRUE(scaled);
}

Task<> WaitFlag(const bool* flag, int* checks, bool* done) {
  co_await tasks::WaitUntil([flag, checks] {
    ++*checks;
    return *flag;
  });
  *done = true;
}

TEST(TaskTest, WaitUntilChecksOncePerFrameFromTheNextFrame) {
  engine::World world;
  bool flag = true, done = false;
  int checks = 0;
  WaitFlag(&flag, &checks, &done).Forget();
  // The flag is already true, yet the condition has not been called: the wait suspends first and
  // leaves the first check to the next frame.
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(done);
  world.Step(0.25f);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(done);
}

Task<> RecordResumeFrame(bool untilCondition, std::int64_t* resumedIn) {
  if (untilCondition) {
    co_await tasks::WaitUntil([] { return true; });
  } else {
    co_await tasks::NextFrame();
  }
  *resumedIn = engine::World::Current().Time().frameCount;
}

/// Starts a wait from its per-frame call, before the scheduler's turn in the same update phase.
class StartsAWait : public engine::Component {
 public:
  bool untilCondition = false;
  std::int64_t startedIn = -1;
  std::int64_t resumedIn = -1;

 protected:
  void Update() override {
    // Update runs in every frame, but only the first call may start a wait; a later one would
    // overwrite both frame numbers.
    if (startedIn >= 0) return;
    startedIn = engine::World::Current().Time().frameCount;
    RecordResumeFrame(untilCondition, &resumedIn).Forget();
  }
};

TEST(TaskTest, AWaitBegunInAFrameResumesInTheNextOneWhereverItBegan) {
  struct Case {
    const char* what;
    bool untilCondition;
    bool fromQueue;  // begun in main-thread work, or in a component's per-frame call
  };
  const Case cases[] = {
      {"NextFrame from Update", false, false},
      {"WaitUntil from Update", true, false},
      {"NextFrame from main-thread work", false, true},
      {"WaitUntil from main-thread work", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::World world;
    world.Step(0.25f);
    std::int64_t startedIn = -1, resumedIn = -1;
    engine::Ref<StartsAWait> starter;
    if (c.fromQueue) {
      // The posted work writes to this iteration's locals, which outlive the steps below that run
      // it.
      world.Queue().Post([&, untilCondition = c.untilCondition] {
        startedIn = engine::World::Current().Time().frameCount;
        RecordResumeFrame(untilCondition, &resumedIn).Forget();
      });
    } else {
      starter = engine::GameObject::Create("starter")->AddComponent<StartsAWait>();
      starter->untilCondition = c.untilCondition;
    }
    for (int frame = 0; frame < 3; ++frame) world.Step(0.25f);
    if (starter) {
      startedIn = starter->startedIn;
      resumedIn = starter->resumedIn;
    }
    // A wait that never began leaves startedIn at -1, so this tells it apart from one that resumed
    // in the wrong frame.
    ASSERT_GE(startedIn, 1);
    EXPECT_EQ(resumedIn, startedIn + 1);
  }
}

TEST(TaskTest, AForgottenTaskFailingWithAnyTypeIsLoggedWithThatType) {
  engine::World world;
  testing_support::LogCapture log;
  // The lambda captures nothing, because its closure object is gone after this statement while the
  // coroutine runs on into the next frame. The thrown int does not derive from std::exception, so
  // the log can name only its type.
  []() -> Task<> {
    co_await tasks::NextFrame();
    throw 42;
  }()
              .Forget();
  world.Step(0.25f);
  EXPECT_EQ(log.Texts(engine::LogLevel::Error),
            (std::vector<std::string>{"Unhandled exception in a fire-and-forget task: exception of type int"}));
}

// The condition is taken by value to keep it in the coroutine's frame during the wait. Only an int
// is caught; any other exception leaves the coroutine and fails its task.
Task<> WaitOn(std::function<bool()> condition, std::vector<std::string>* log) {
  try {
    co_await tasks::WaitUntil(std::move(condition));
    log->push_back("held");
  } catch (int thrown) {
    log->push_back("raised " + std::to_string(thrown));
  }
}

TEST(TaskTest, AConditionThatThrowsEndsItsWaitWithTheExceptionAndTheFrameGoesOn) {
  engine::World world;
  testing_support::LogCapture capture;
  std::vector<std::string> log;
  WaitOn([]() -> bool { throw 7; }, &log).Forget();
  WaitOn([] { return true; }, &log).Forget();
  // Calling an empty std::function throws bad_function_call, which WaitOn does not catch. It
  // therefore adds nothing to log and shows up in the captured error instead.
  WaitOn(std::function<bool()>{}, &log).Forget();  // an empty condition fails its task
  auto failing = [](std::vector<std::string>* order) -> Task<> {
    co_await tasks::WaitUntil([]() -> bool { throw std::runtime_error("bad condition"); });
    order->push_back("not reached");
  }(&log);
  EXPECT_NO_THROW(world.Step(0.25f));
  EXPECT_EQ(log, (std::vector<std::string>{"raised 7", "held"}));
  ASSERT_TRUE(failing.IsFaulted());
  EXPECT_THROW(failing.Result(), std::runtime_error);
  EXPECT_EQ(capture.Count("Unhandled exception in a fire-and-forget task: bad_function_call"), 1u);
}

Task<> Fail(double after) {
  co_await tasks::Delay(after);
  throw std::runtime_error("boom");
}

Task<> Record(double after, std::vector<double>* finished) {
  co_await tasks::Delay(after);
  finished->push_back(after);
}

TEST(TaskTest, WhenAllWaitsForEveryTaskThenRaisesTheFirstFailure) {
  engine::World world;
  std::vector<double> finished;
  // Fail ends in the first step and Record(0.5) in the second, yet the combined task stays open
  // until Record(0.75) ends in the third. Only then does Result raise the failure, so no task is
  // cut short by another's error.
  auto all = tasks::WhenAll(Record(0.5, &finished), Fail(0.25), Record(0.75, &finished));
  world.Step(0.25f);
  world.Step(0.25f);
  EXPECT_FALSE(all.IsDone());
  world.Step(0.25f);
  ASSERT_TRUE(all.IsDone());
  EXPECT_EQ(finished, (std::vector<double>{0.5, 0.75}));
  EXPECT_THROW(all.Result(), std::runtime_error);

  std::vector<Task<>> list;
  list.push_back(Record(0.25, &finished));
  auto fromList = tasks::WhenAll(std::move(list));
  world.Step(0.25f);
  EXPECT_TRUE(fromList.IsDone());
  EXPECT_TRUE(tasks::WhenAll(std::vector<Task<>>{}).IsDone());
}

TEST(TaskTest, ForgottenFailureIsLoggedOnceWhetherItFailsBeforeOrAfterForget) {
  engine::World world;
  testing_support::LogCapture log;
  Fail(0.25).Forget();
  // This task is still held, so its failure stays inside it unlogged. The one "boom" after the
  // step comes from the forgotten task; the second appears when early is forgotten after it has
  // failed.
  auto early = Fail(0.0);
  world.Step(0.25f);
  EXPECT_EQ(log.Count("boom"), 1u);
  ASSERT_TRUE(early.IsDone());
  early.Forget();
  EXPECT_EQ(log.Count("boom"), 2u);
  EXPECT_EQ(log.Texts(engine::LogLevel::Error).size(), 2u);
}

Task<> Forever(int* resumed) {
  Counted local;
  co_await tasks::WaitUntil([] { return false; });
  ++*resumed;
}

Task<> AwaitForever(int* resumed) {
  Counted local;
  co_await Forever(resumed);
  ++*resumed;
}

TEST(TaskTest, WorldShutdownDestroysSuspendedCoroutinesWithoutResumingThem) {
  int resumed = 0;
  {
    engine::World world;
    AwaitForever(&resumed).Forget();
    world.Step(0.25f);
    // Both coroutine frames are suspended, the outer one waiting for the inner, and each holds one
    // Counted.
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(tasks::Scheduler::Current().SuspendedCount(), 2u);
  }
  // The world's end destroyed both frames and with them their locals; the zero below shows that no
  // code after a co_await ran.
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(resumed, 0);
}

TEST(TaskTest, DroppingATaskDetachesIt) {
  engine::World world;
  bool done = false;
  { auto task = WaitScaled(0.25, &done); }
  // The Task object is already gone, but its coroutine still runs to its end at 0.25 s.
  world.Step(0.25f);
  EXPECT_TRUE(done);
}

struct Operation : tasks::IOperation {
  bool done = false;
  bool IsDone() const override { return done; }
};

// The operation is held by pointer and must outlive the wait, which asks it again in later frames.
Task<> AwaitOperation(const Operation* operation, bool* finished) {
  co_await tasks::WaitFor(*operation);
  *finished = true;
}

TEST(TaskTest, AwaitsALongRunningOperationUntilItReportsDone) {
  engine::World world;
  Operation operation;
  bool finished = false;
  AwaitOperation(&operation, &finished).Forget();
  world.Step(0.25f);
  EXPECT_FALSE(finished);
  operation.done = true;
  world.Step(0.25f);
  EXPECT_TRUE(finished);
}

}  // namespace
