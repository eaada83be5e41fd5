#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/HotloadError.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

using hotload::ModuleRegistry;
using hotload::Value;

// A coroutine passed by function pointer, beside the lambdas, so both kinds of callable are
// registered.
tasks::Task<> WaitAFrame() { co_await tasks::NextFrame(); }

TEST(ModuleRegistryTest, TypesAndMethodsAreFoundByExactName) {
  ModuleRegistry registry;
  registry.DeclareType("GameEntry").StaticMethod("EnterGame", &WaitAFrame).StaticMethod("Other", [] { return 1; });
  registry.DeclareType("Game.GameEntry").StaticMethod("EnterGame", [] {});

  const hotload::ModuleType* type = registry.FindType("GameEntry");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name(), "GameEntry");
  EXPECT_EQ(type->MethodNames(), (std::vector<std::string>{"EnterGame", "Other"}));
  const hotload::ModuleMethod* method = type->FindMethod("EnterGame");
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->FullName(), "GameEntry.EnterGame");
  // Declared in the opposite order, yet "Game.GameEntry" comes first: the names are listed sorted,
  // and '.' sorts before 'E'.
  EXPECT_EQ(registry.TypeNames(), (std::vector<std::string>{"Game.GameEntry", "GameEntry"}));

  // These names differ by case, a trailing space, or being only a suffix or prefix, so any
  // trimming or partial matching would show up here.
  for (const char* missing : {"gameentry", "GameEntry ", "Entry", "Game", ""}) EXPECT_FALSE(registry.FindType(missing));
  for (const char* missing : {"enterGame", "EnterGame ", "Enter"}) EXPECT_FALSE(type->FindMethod(missing));
}

TEST(ModuleRegistryTest, DeclaringANameTwiceOrNoNameThrows) {
  ModuleRegistry registry;
  auto type = registry.DeclareType("GameEntry");
  type.StaticMethod("EnterGame", [] {});
  EXPECT_THROW(registry.DeclareType("GameEntry"), std::invalid_argument);
  EXPECT_THROW(registry.DeclareType(""), std::invalid_argument);
  // The return type differs from the first declaration, but the name alone decides. The refused
  // call must also leave the first method in place, as the list below confirms.
  EXPECT_THROW(type.StaticMethod("EnterGame", [] { return 2; }), std::invalid_argument);
  EXPECT_THROW(type.StaticMethod("", [] {}), std::invalid_argument);
  EXPECT_EQ(registry.FindType("GameEntry")->MethodNames(), std::vector<std::string>{"EnterGame"});
}

TEST(ModuleRegistryTest, ValueKnowsWhatItHolds) {
  const Value nothing;
  EXPECT_FALSE(nothing.HasValue());
  EXPECT_FALSE(nothing.IsTask());
  EXPECT_EQ(nothing.TypeName(), "void");
  EXPECT_FALSE(nothing.AsTask().IsValid());

  const Value number = Value::Of(7);
  EXPECT_TRUE(number.HasValue());
  EXPECT_FALSE(number.IsTask());
  EXPECT_EQ(number.TypeName(), "int");
  ASSERT_NE(number.Get<int>(), nullptr);
  EXPECT_EQ(*number.Get<int>(), 7);
  // Get matches the stored type exactly: an int is not converted to long, and the answer is null
  // instead of an exception.
  EXPECT_EQ(number.Get<long>(), nullptr);

  const Value task = Value::Of(tasks::CompletedTask());
  EXPECT_TRUE(task.IsTask());
  EXPECT_EQ(task.TypeName(), "hotlaunch::tasks::Task<void>");
  EXPECT_TRUE(task.AsTask().IsDone());

  // IsTask goes by the stored type, not by whether there is work behind it, so an empty task still
  // counts and only IsValid on the awaitable tells them apart.
  const Value empty = Value::Of(tasks::Task<>());
  EXPECT_TRUE(empty.IsTask());
  EXPECT_FALSE(empty.AsTask().IsValid());
}

TEST(ModuleRegistryTest, ATaskWithAResultIsAwaitableAndKeepsItsResult) {
  engine::World world;
  tasks::CompletionSource<int> source;
  const Value value = Value::Of(source.GetTask());
  EXPECT_EQ(value.TypeName(), "hotlaunch::tasks::Task<int>");
  // Taken while the source is still pending, so the awaitable must follow the later SetResult; it
  // does so without any world step.
  tasks::Task<> awaitable = value.AsTask();
  EXPECT_FALSE(awaitable.IsDone());
  source.SetResult(5);
  EXPECT_TRUE(awaitable.IsDone());
  EXPECT_FALSE(awaitable.IsFaulted());
  EXPECT_EQ(value.Get<tasks::Task<int>>()->Result(), 5);
}

TEST(ModuleRegistryTest, TheFailureOfATaskWithAResultCarriesOver) {
  engine::World world;
  tasks::CompletionSource<int> source;
  // The Value is a temporary that is gone after this statement, so the awaitable has to receive
  // the failure without it.
  tasks::Task<> awaitable = Value::Of(source.GetTask()).AsTask();
  source.SetException(std::make_exception_ptr(std::runtime_error("no result")));
  ASSERT_TRUE(awaitable.IsFaulted());
  EXPECT_THROW(awaitable.Result(), std::runtime_error);
}

TEST(ModuleRegistryTest, InvokeAwaitableRefusesWhatIsNotATask) {
  ModuleRegistry registry;
  registry.DeclareType("GameEntry")
      .StaticMethod("Number", [] { return 3; })
      .StaticMethod("Nothing", [] {})
      .StaticMethod("Empty", [] { return tasks::Task<int>(); })
      .StaticMethod("Throws", []() -> tasks::Task<> { throw std::logic_error("broken"); });
  const auto& type = *registry.FindType("GameEntry");
  // Gives the text of the error that the named method's InvokeAwaitable raises, or "no error" when
  // it returns normally. Other exception types are not caught and would fail the test.
  auto message = [&](const char* name) {
    try {
      type.FindMethod(name)->InvokeAwaitable().Forget();
    } catch (const hotload::HotloadError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("Number"), "GameEntry.Number returned int, not an awaitable task");
  EXPECT_EQ(message("Nothing"), "GameEntry.Nothing returned void, not an awaitable task");
  EXPECT_EQ(message("Empty"), "GameEntry.Empty returned an empty task, not an awaitable task");
  EXPECT_EQ(message("Throws"), "GameEntry.Throws threw: broken");
  // Plain Invoke wraps the method's std::logic_error as well, so callers do not see the original
  // type.
  EXPECT_THROW(type.FindMethod("Throws")->Invoke(), hotload::InvocationError);
}

}  // namespace
