#include "app/LogicSettings.h"

#include <gtest/gtest.h>

#include <string>

#include <hotlaunch/platform/hotload/Runtime.h>

using namespace hotlaunch;

namespace {

class LogicSettingsTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a policy or limit set by one test can't leak into the
  // next. The last test relies on this, as it expects the defaults without setting them.
  void TearDown() override {
    hotload::Runtime::SetCodePolicy(hotload::CodePolicy::Any);
    hotload::Runtime::SetLuaLimits({});
  }
};

TEST_F(LogicSettingsTest, AbsentKeysGiveTheDefaults) {
  // Starts from the policy that is not the default, so the check below proves that an absent key
  // resets the policy and does not merely leave it alone.
  hotload::Runtime::SetCodePolicy(hotload::CodePolicy::Interpreted);
  ASSERT_EQ(host::ApplyLogicSettings(nlohmann::json::object()).ErrorText(), "");
  EXPECT_EQ(hotload::Runtime::GetCodePolicy(), hotload::CodePolicy::Any);
  EXPECT_EQ(hotload::Runtime::GetLuaLimits().memoryBytes, 64u << 20);
  EXPECT_EQ(hotload::Runtime::GetLuaLimits().instructionsPerCall, hotload::DEFAULT_LUA_INSTRUCTION_BUDGET);
}

TEST_F(LogicSettingsTest, ValuesReachTheRuntime) {
  ASSERT_EQ(host::ApplyLogicSettings(
                {{"codePolicy", "interpreted"}, {"luaMemoryLimitMB", 16}, {"luaInstructionBudget", 1000000}})
                .ErrorText(),
            "");
  EXPECT_EQ(hotload::Runtime::GetCodePolicy(), hotload::CodePolicy::Interpreted);
  // The setting is in MB and the limit in bytes: 16 << 20 is 16,777,216.
  EXPECT_EQ(hotload::Runtime::GetLuaLimits().memoryBytes, 16u << 20);
  EXPECT_EQ(hotload::Runtime::GetLuaLimits().instructionsPerCall, 1000000u);
}

TEST_F(LogicSettingsTest, ABadValueIsAClearErrorAndChangesNothing) {
  struct Case {
    nlohmann::json app;
    const char* error;
  };
  // The error texts are searched for as substrings, so one case per key spells out the start of
  // the message and the others only name the key. The last case pairs a valid policy with a bad
  // memory limit: the policy must stay Any, so nothing may be applied before every value has been
  // checked.
  const Case cases[] = {
      {{{"codePolicy", "native"}}, "codePolicy must be \"any\" or \"interpreted\", not \"native\""},
      {{{"codePolicy", 1}}, "codePolicy must be"},
      {{{"codePolicy", nullptr}}, "codePolicy must be"},
      {{{"luaMemoryLimitMB", 0}}, "luaMemoryLimitMB must be a whole number from 1 to 1024"},
      {{{"luaMemoryLimitMB", 4096}}, "luaMemoryLimitMB must be"},
      {{{"luaMemoryLimitMB", 1.5}}, "luaMemoryLimitMB must be"},
      {{{"luaMemoryLimitMB", "64"}}, "luaMemoryLimitMB must be"},
      {{{"luaInstructionBudget", 10}}, "luaInstructionBudget must be a whole number from 100000"},
      {{{"luaInstructionBudget", -1}}, "luaInstructionBudget must be"},
      {{{"codePolicy", "interpreted"}, {"luaMemoryLimitMB", -3}}, "luaMemoryLimitMB must be"},
  };
  for (const Case& c : cases) {
    const base::Status applied = host::ApplyLogicSettings(c.app);
    ASSERT_FALSE(applied) << c.app.dump();
    EXPECT_NE(applied.ErrorText().find(c.error), std::string::npos) << applied.ErrorText();
    EXPECT_EQ(hotload::Runtime::GetCodePolicy(), hotload::CodePolicy::Any) << c.app.dump();
    EXPECT_EQ(hotload::Runtime::GetLuaLimits().memoryBytes, hotload::DEFAULT_LUA_MEMORY_LIMIT) << c.app.dump();
  }
}

}  // namespace
