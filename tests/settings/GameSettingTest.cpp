#include <hotlaunch/src/settings/GameSetting.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace hotlaunch {
namespace {

class GameSettingTest : public ::testing::Test {
 protected:
  // SetUp runs after the members are built, so the world already exists when the root is set.
  // Files may be written later, since the asset is not read before the first access.
  void SetUp() override { engine::Resources::SetRoot(folder.Path() / "Resources"); }
  void Write(std::string_view json) { folder.Write("Resources/GameSetting.json", json); }

  // Declared before the world so that the folder is removed after the world has gone.
  testing_support::ScratchFolder folder;
  engine::World world;
  testing_support::LogCapture log;
};

TEST_F(GameSettingTest, NewAssetDefaults) {
  Write("{}");
  engine::Ref<GameSetting> setting = GameSetting::Setting();
  ASSERT_TRUE(setting);
  EXPECT_TRUE(setting->UseInternal);
  EXPECT_TRUE(setting->SimulateRecharge);
  // The loop goes over pointers, which avoids copying the strings; these six fields have no
  // default text.
  for (const std::string* text : {&setting->OuterNetWebURL, &setting->InternalNetWebURL, &setting->VersionUrl,
                                  &setting->CDNUrl, &setting->AppUpdateUrl, &setting->Mark}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(setting->DefaultPackage, "DefaultPackage");
  EXPECT_EQ(setting->SdkChannel, ESDKChannel::None);
  EXPECT_EQ(setting->Name(), "GameSetting");
}

TEST_F(GameSettingTest, ReadsEveryFieldByName) {
  // Each value differs from the default, so a field that was skipped would show.
  Write(R"({"OuterNetWebURL": "https://out", "InternalNetWebURL": "http://in", "UseInternal": false,
            "SimulateRecharge": false, "VersionUrl": "https://v", "CDNUrl": "https://cdn",
            "AppUpdateUrl": "https://up", "Mark": "cn_test", "DefaultPackage": "Main", "SdkChannel": "OVIOS"})");
  const GameSetting& setting = *GameSetting::Setting();
  EXPECT_EQ(setting.OuterNetWebURL, "https://out");
  EXPECT_EQ(setting.InternalNetWebURL, "http://in");
  EXPECT_FALSE(setting.UseInternal);
  EXPECT_FALSE(setting.SimulateRecharge);
  EXPECT_EQ(setting.VersionUrl, "https://v");
  EXPECT_EQ(setting.CDNUrl, "https://cdn");
  EXPECT_EQ(setting.AppUpdateUrl, "https://up");
  EXPECT_EQ(setting.Mark, "cn_test");
  EXPECT_EQ(setting.DefaultPackage, "Main");
  EXPECT_EQ(setting.SdkChannel, ESDKChannel::OVIOS);
  EXPECT_EQ(setting.GetWebURL(), "https://out");
}

TEST_F(GameSettingTest, SdkChannelByNameOrNumber) {
  struct Case {
    nlohmann::json value;
    std::optional<ESDKChannel> channel;
  };
  const Case cases[] = {{"None", ESDKChannel::None},
                        {"OVCNSDK", ESDKChannel::OVCNSDK},
                        {3, ESDKChannel::OVOverseaSDK},
                        {0, ESDKChannel::None},
                        {4, std::nullopt},
                        {-1, std::nullopt},
                        {"ovios", std::nullopt},
                        {true, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(ParseSDKChannel(c.value), c.channel);
  }
}

TEST_F(GameSettingTest, RollbackSettingsDefaultAndRefuseWhatIsOutOfRange) {
  Write("{}");
  EXPECT_EQ(GameSetting::Setting()->FailedLaunchesBeforeRollback, 2);
  EXPECT_EQ(GameSetting::Setting()->HealthySeconds, 10.0);

  struct Case {
    const char* fields;
    std::optional<int> failures;  // none: refused
    std::optional<double> seconds;
  };
  // Failures must be a whole number from 1 to 100, and seconds a number above 0 and up to 3600.
  // The value 4294967298 is 2^32 + 2: cut down to 32 bits it would become an acceptable 2, so the
  // range has to be checked before narrowing.
  const Case cases[] = {
      {R"({"FailedLaunchesBeforeRollback": 1, "HealthySeconds": 0.5})", 1, 0.5},
      {R"({"FailedLaunchesBeforeRollback": 100, "HealthySeconds": 3600})", 100, 3600.0},
      {R"({"FailedLaunchesBeforeRollback": 0})", std::nullopt, 10.0},
      {R"({"FailedLaunchesBeforeRollback": -3})", std::nullopt, 10.0},
      {R"({"FailedLaunchesBeforeRollback": 101})", std::nullopt, 10.0},
      {R"({"FailedLaunchesBeforeRollback": 4294967298})", std::nullopt, 10.0},
      {R"({"FailedLaunchesBeforeRollback": 2.5})", std::nullopt, 10.0},
      {R"({"FailedLaunchesBeforeRollback": "3"})", std::nullopt, 10.0},
      {R"({"HealthySeconds": 0})", 2, std::nullopt},
      {R"({"HealthySeconds": -1})", 2, std::nullopt},
      {R"({"HealthySeconds": 3601})", 2, std::nullopt},
      {R"({"HealthySeconds": [10]})", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // A new object for each case keeps values from an earlier one out of the checks.
    GameSetting* setting = engine::World::New<GameSetting>();
    const auto fields = nlohmann::json::parse(c.fields);
    // With both values present the row is a valid one. Otherwise the empty one marks the field
    // that must be refused, and the error has to name that field.
    if (c.failures && c.seconds) {
      setting->ReadFields(fields);
      EXPECT_EQ(setting->FailedLaunchesBeforeRollback, *c.failures);
      EXPECT_EQ(setting->HealthySeconds, *c.seconds);
      continue;
    }
    try {
      setting->ReadFields(fields);
      ADD_FAILURE() << "an out-of-range setting was taken";
    } catch (const nlohmann::json::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.failures ? "HealthySeconds" : "FailedLaunchesBeforeRollback"),
                std::string::npos)
          << error.what();
    }
  }
}

TEST_F(GameSettingTest, GetWebURLFollowsUseInternalEvenWhenEmpty) {
  // The internal address is absent and stays empty. The result is that empty text and not the
  // outer address, so there is no fallback between the two.
  Write(R"({"OuterNetWebURL": "https://out", "UseInternal": true})");
  EXPECT_EQ(GameSetting::Setting()->GetWebURL(), "");
}

TEST_F(GameSettingTest, LoadsOnceAndCaches) {
  Write(R"({"Mark": "first"})");
  engine::Ref<GameSetting> first = GameSetting::Setting();
  Write(R"({"Mark": "second"})");
  // Emptying the resource cache as well leaves the setting's own cache as the one source of the
  // old value.
  engine::Resources::ClearCache();
  engine::Ref<GameSetting> second = GameSetting::Setting();
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->Mark, "first");
}

TEST_F(GameSettingTest, MissingAssetLogsOnEveryAccess) {
  EXPECT_FALSE(GameSetting::Setting());
  EXPECT_FALSE(GameSetting::Setting());
  // Two accesses give two errors, so a miss is not remembered. The log is compared before Required
  // runs, which keeps that call out of the count.
  EXPECT_EQ(log.Texts(engine::LogLevel::Error), (std::vector<std::string>{"未找到配置文件", "未找到配置文件"}));
  EXPECT_THROW(GameSetting::Required(), std::runtime_error);
  // Once it appears, the next access finds it.
  Write(R"({"Mark": "late"})");
  EXPECT_EQ(GameSetting::Required().Mark, "late");
}

TEST_F(GameSettingTest, DestroyedAssetIsLoadedAgain) {
  Write(R"({"Mark": "one"})");
  engine::Ref<GameSetting> first = GameSetting::Setting();
  // The cached reference must not hand out the destroyed object; the next access reads the file
  // again, even with no frame in between.
  engine::Destroy(first.Get());
  engine::Ref<GameSetting> again = GameSetting::Setting();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Mark, "one");
}

TEST_F(GameSettingTest, MalformedAssetCountsAsMissing) {
  // A wrong field type, an unknown channel name and text that is no JSON all end in the same
  // result as an absent file.
  for (std::string_view text : {R"({"UseInternal": "yes"})", R"({"SdkChannel": "Steam"})", "not json"}) {
    SCOPED_TRACE(text);
    Write(text);
    log.Clear();
    EXPECT_FALSE(GameSetting::Setting());
    const auto errors = log.Texts(engine::LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    // A more specific error may come before it, so only the last entry is compared.
    EXPECT_EQ(errors.back(), "未找到配置文件");
  }
}

TEST_F(GameSettingTest, DeeplyNestedSdkChannelIsAFieldErrorNamedByItsKind) {
  // Found by fuzz/data_asset: the error text used to write the whole value out, recursing once per
  // level, and a value nested a hundred thousand levels deep overflowed the stack.
  constexpr int DEPTH = 100000;
  const auto fields =
      nlohmann::json::parse("{\"SdkChannel\":" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + "}");
  GameSetting* setting = engine::World::New<GameSetting>();
  try {
    setting->ReadFields(fields);
    ADD_FAILURE() << "an array was taken as a channel";
  } catch (const nlohmann::json::exception& error) {
    EXPECT_NE(std::string(error.what()).find("0 to 3, not an array"), std::string::npos) << error.what();
  }
  EXPECT_EQ(setting->SdkChannel, ESDKChannel::None);
}

TEST_F(GameSettingTest, EditorLabels) {
  // The first and last entries pin both ends of the label table, so a field added at either end
  // means a change here too.
  EXPECT_EQ(GameSetting::LABELS.front().label.Name(), "外网Web请求地址");
  EXPECT_EQ(GameSetting::LABELS.back().field, "SdkChannel");
  EXPECT_EQ(GameSetting::LABELS.back().label.Name(), "SDK类型");
  EXPECT_EQ(PropertyTextAttribute().Name(), "");
  EXPECT_EQ(PLAY_MODE_LABEL.Name(), "资源系统运行模式");
}

// Stands outside the fixture because it needs two worlds in turn, while the fixture holds one for
// the whole test. The first ends with its block before the file changes; a cache that survived it
// would still give the old mark.
TEST(GameSettingWorldsTest, CacheDoesNotOutliveItsWorld) {
  testing_support::ScratchFolder folder;
  folder.Write("Resources/GameSetting.json", R"({"Mark": "a"})");
  {
    engine::World world;
    engine::Resources::SetRoot(folder.Path() / "Resources");
    EXPECT_EQ(GameSetting::Setting()->Mark, "a");
  }
  folder.Write("Resources/GameSetting.json", R"({"Mark": "b"})");
  engine::World world;
  engine::Resources::SetRoot(folder.Path() / "Resources");
  EXPECT_EQ(GameSetting::Setting()->Mark, "b");
}

}  // namespace
}  // namespace hotlaunch
