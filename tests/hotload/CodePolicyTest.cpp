/*
 * Checks which module bytes the runtime loads under each code policy, and that the format is read
 * from the bytes and not from the location. Modules are signed by the test helpers first, so a
 * refusal here comes from the policy or the backend and not from the signature. The policy is
 * state of the whole process: a test sets it before loading, and the fixture puts it back to Any
 * afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include "tests/hotload/LuaTestSupport.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

using hotload::CodePolicy;
using hotload::ModuleFormat;
using hotload_test::ReadBytes;
using hotload_test::TestModulePath;

// The smallest logic with the type and method the launcher looks up; EnterGame does nothing.
const std::string LUA_MAIN = "return { GameEntry = { EnterGame = function() end } }";

class CodePolicyTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a strict policy cannot leak into later tests of the same
  // process.
  void TearDown() override { hotload::Runtime::SetCodePolicy(CodePolicy::Any); }
};

/// How many native libraries of the test modules this process has mapped from memory files.
int MappedMemoryFiles(const std::string& location) {
  // Each matching line is one mapped range, and a library usually takes several, so compare the
  // result before and after instead of reading it as a number of libraries.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) count += line.find("memfd:hotload:" + location) != std::string::npos;
  return count;
}

TEST_F(CodePolicyTest, TheBytesOwnFormatChoosesTheBackend) {
  EXPECT_EQ(hotload::DetectModuleFormat(ReadBytes(TestModulePath("GoodModule.so"))), ModuleFormat::NativeLibrary);
  EXPECT_EQ(hotload::DetectModuleFormat(hotload_test::LuaBundleBytes({{"main", LUA_MAIN}})), ModuleFormat::LuaBundle);
  EXPECT_EQ(hotload::DetectModuleFormat("MZ\x90\x00"), ModuleFormat::Unknown);
  EXPECT_EQ(hotload::DetectModuleFormat(""), ModuleFormat::Unknown);

  // The location says nothing: a bundle named like a library is still a bundle, and the other way.
  auto lua = hotload::Runtime::LoadModule(
      hotload_test::Verified("GoodModule.so", hotload_test::LuaBundleBytes({{"main", LUA_MAIN}})));
  ASSERT_TRUE(lua) << lua.ErrorText();
  EXPECT_EQ((*lua)->LoaderName(), "lua");
  auto native =
      hotload::Runtime::LoadModule(hotload_test::Verified("main.lua", ReadBytes(TestModulePath("GoodModule.so"))));
  ASSERT_TRUE(native) << native.ErrorText();
  EXPECT_EQ((*native)->LoaderName(), "native");

  // Bytes of no known format go to the native backend under Any, hence the wording of the error.
  auto unknown = hotload::Runtime::LoadModule(hotload_test::Verified("Hotfix.dll", "not a module"));
  EXPECT_FALSE(unknown);
  EXPECT_NE(unknown.ErrorText().find("cannot be loaded as a native module"), std::string::npos) << unknown.ErrorText();
}

TEST_F(CodePolicyTest, InterpretedRefusesANativeModuleBeforeItIsMapped) {
  hotload::Runtime::SetCodePolicy(CodePolicy::Interpreted);
  const std::size_t loadedBefore = hotload::Runtime::LoadedModules().size();
  // Both counts are taken before the attempts because earlier tests in the process may have left
  // modules loaded.
  const int mappedBefore = MappedMemoryFiles("PolicyRefused.dll");

  // Unknown bytes get the same refusal as a real library: under this policy whatever is not a Lua
  // bundle is turned away, before anyone asks whether it could load.
  for (const std::string& bytes : {ReadBytes(TestModulePath("GoodModule.so")), std::string("not a module")}) {
    auto refused = hotload::Runtime::LoadModule(hotload_test::Verified("PolicyRefused.dll", bytes));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.ErrorText(),
              "PolicyRefused.dll is refused by the code policy \"interpreted\": it is not a Lua module bundle, and "
              "this build loads no downloaded native code");
  }
  EXPECT_EQ(hotload::Runtime::LoadedModules().size(), loadedBefore);
  EXPECT_EQ(MappedMemoryFiles("PolicyRefused.dll"), mappedBefore);

  // The same policy still lets source bundles through, so the refusals above are not a general
  // failure to load.
  auto lua = hotload_test::LoadLuaBundle(hotload_test::LuaBundleBytes({{"main", LUA_MAIN}}));
  ASSERT_TRUE(lua) << lua.ErrorText();
  EXPECT_EQ((*lua)->LoaderName(), "lua");
}

/// A bundle of main compiled to bytecode, as `hotlaunch bundle --precompile` writes it.
std::string PrecompiledBundle() {
  test_support::TempDir dir;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The file name main.lua becomes the module name "main".
  EXPECT_TRUE(base::files::WriteAtomically(dir.Path() / "main.lua", LUA_MAIN));
  // The second argument asks for precompiled chunks.
  base::Result<hotload::BuiltBundle> build = hotload::BuildBundle(dir.Path(), true);
  if (!build) throw std::runtime_error(build.ErrorText());
  return build->bytes;
}

TEST_F(CodePolicyTest, InterpretedRefusesPrecompiledLuaBeforeItRuns) {
  // Built and described while the policy is still Any; neither step loads the module.
  const std::string precompiled = PrecompiledBundle();
  EXPECT_EQ(hotload::DescribeModuleCode(precompiled),
            "a Lua module bundle with precompiled chunks (loaded only under the code policy \"any\")");
  EXPECT_EQ(hotload::DescribeModuleCode(hotload_test::LuaBundleBytes({{"main", LUA_MAIN}})),
            "a Lua module bundle of source");
  EXPECT_EQ(hotload::DescribeModuleCode(ReadBytes(TestModulePath("GoodModule.so"))), "a native library");

  hotload::Runtime::SetCodePolicy(CodePolicy::Interpreted);
  const std::size_t loadedBefore = hotload::Runtime::LoadedModules().size();
  auto refused = hotload_test::LoadLuaBundle(precompiled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.ErrorText(),
            "Hotfix.dll is refused by the code policy \"interpreted\": its module \"main\" is precompiled Lua "
            "bytecode, and this build loads Lua source only (bundle without --precompile)");
  EXPECT_EQ(hotload::Runtime::LoadedModules().size(), loadedBefore);
  // The check can be asked directly, without loading, and gives the same verdicts as the runtime.
  EXPECT_FALSE(hotload::CheckCodePolicy(CodePolicy::Interpreted, "Hotfix.dll", precompiled));
  EXPECT_TRUE(hotload::CheckCodePolicy(CodePolicy::Any, "Hotfix.dll", precompiled));

  // Under "any", which loads native code anyway, the precompiled bundle loads.
  hotload::Runtime::SetCodePolicy(CodePolicy::Any);
  auto loaded = hotload_test::LoadLuaBundle(precompiled);
  EXPECT_TRUE(loaded) << loaded.ErrorText();
}

// Also shows that a native module and a Lua bundle can be loaded under the same location, one
// after the other.
TEST_F(CodePolicyTest, AnyLoadsBothKinds) {
  auto native =
      hotload::Runtime::LoadModule(hotload_test::Verified("Hotfix.dll", ReadBytes(TestModulePath("GoodModule.so"))));
  ASSERT_TRUE(native) << native.ErrorText();
  auto lua = hotload_test::LoadLuaBundle(hotload_test::LuaBundleBytes({{"main", LUA_MAIN}}));
  ASSERT_TRUE(lua) << lua.ErrorText();
}

TEST_F(CodePolicyTest, PolicyNames) {
  EXPECT_EQ(hotload::CodePolicyByName("any"), CodePolicy::Any);
  EXPECT_EQ(hotload::CodePolicyByName("interpreted"), CodePolicy::Interpreted);
  // Names match exactly: wrong case, a trailing space and the empty string are unknown, so a
  // mistyped setting does not quietly pick a policy.
  for (const char* bad : {"", "Any", "native", "interpreted "}) EXPECT_FALSE(hotload::CodePolicyByName(bad)) << bad;
  EXPECT_EQ(hotload::CodePolicyName(CodePolicy::Interpreted), "interpreted");
}

}  // namespace
