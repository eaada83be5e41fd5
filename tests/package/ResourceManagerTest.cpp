/*
 * Drives the operation scheduler and package registry behind the static ResourceManager calls,
 * using an engine::World stepped by hand. A scripted operation appends its hook calls to a vector
 * owned by the test, so start, ticks, abort and the resumption of an awaiting coroutine can be
 * compared as one ordered list. Initialize is called while a World exists, and destroying that
 * World aborts what still runs.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/tasks/Task.h>

using namespace hotlaunch;

namespace {

using namespace package;

/// Records its hooks; finishes after a number of ticks.
class CountingOperation final : public AsyncOperationBase {
 public:
  explicit CountingOperation(int ticks, std::vector<std::string>* events) : ticks_(ticks), events_(events) {}
  void FinishNow() { Succeed(); }

 protected:
  void OnStart() override { events_->push_back("start"); }
  void OnUpdate() override {
    events_->push_back("update");
    // The count drops before the comparison, so 2 ticks give two updates and the failure falls
    // inside the second one.
    if (--ticks_ == 0) Fail("done failing");
  }
  void OnAbort() override { events_->push_back("abort"); }

 private:
  int ticks_;
  // Borrowed from the test; it must outlive any hook call, including the abort at world shutdown.
  std::vector<std::string>* events_;
};

// The shared_ptr is taken by value so the suspended coroutine keeps the operation alive.
tasks::Task<> AwaitOperation(std::shared_ptr<AsyncOperationBase> operation, std::vector<std::string>* events) {
  co_await tasks::WaitFor(*operation);
  events->push_back("resumed");
}

TEST(ResourceManager, StartsTicksAndEndsOperations) {
  engine::World world;
  ResourceManager::Initialize();
  std::vector<std::string> events;
  auto operation = std::make_shared<CountingOperation>(2, &events);
  EXPECT_EQ(operation->Status(), EOperationStatus::None);
  ResourceManager::StartOperation(operation);
  EXPECT_EQ(operation->Status(), EOperationStatus::Processing);
  ResourceManager::StartOperation(operation);  // already running: nothing happens
  AwaitOperation(operation, &events).Forget();
  int completions = 0;
  operation->OnCompleted([&](AsyncOperationBase&) { ++completions; });
  // Two steps more than the operation needs, which shows that a finished operation gets no further
  // update.
  for (int i = 0; i < 4; ++i) world.Step(0.25f);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "update", "update", "resumed"}));
  EXPECT_EQ(operation->Status(), EOperationStatus::Failed);
  EXPECT_EQ(operation->Error(), "done failing");
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(ResourceManager::RunningOperationCount(), 0u);
}

TEST(ResourceManager, WorldShutdownAbortsRunningOperations) {
  std::vector<std::string> events;
  auto operation = std::make_shared<CountingOperation>(1000, &events);
  {
    engine::World world;
    ResourceManager::Initialize();
    ResourceManager::StartOperation(operation);
    world.Step(0.25f);
  }
  EXPECT_EQ(events.back(), "abort");
  EXPECT_EQ(operation->Status(), EOperationStatus::Failed);
  EXPECT_EQ(operation->Error(), "aborted");
}

TEST(ResourceManager, MisuseThrowsAndNamesAreChecked) {
  engine::World world;
  // The null event list is harmless here because the start is refused before any hook runs.
  auto operation = std::make_shared<CountingOperation>(1, nullptr);
  EXPECT_THROW(ResourceManager::StartOperation(operation), std::logic_error);
  ResourceManager::Initialize();
  EXPECT_THROW(ResourceManager::CreatePackage("../evil"), std::invalid_argument);
  auto pkg = ResourceManager::CreatePackage("DefaultPackage");
  EXPECT_EQ(ResourceManager::GetPackage("DefaultPackage"), pkg);
  EXPECT_EQ(ResourceManager::GetPackage("Other"), nullptr);
  EXPECT_THROW(ResourceManager::CreatePackage("DefaultPackage"), std::invalid_argument);
  EXPECT_THROW(ResourceManager::SetPublisherKey("abc"), std::invalid_argument);
  EXPECT_EQ(pkg->InitializeStatus(), EOperationStatus::None);
}

}  // namespace
