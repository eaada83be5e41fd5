#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/src/launcher/Launcher.h>

using namespace hotlaunch;

namespace {

TEST(LauncherFieldsTest, PlayModeIsReadByNameOrNumberAndOutOfRangeIsRefused) {
  engine::World world;
  auto object = engine::GameObject::Create("launcher");
  object->SetActive(false);  // fields only: no launch, no registration
  auto launcher = object->AddComponent<hotlaunch::Launcher>();
  launcher->ReadFields(nlohmann::json::parse(R"({"PlayMode": "WebPlayMode"})"));
  EXPECT_EQ(launcher->PlayMode, package::EPlayMode::WebPlayMode);
  launcher->ReadFields(nlohmann::json::parse(R"({"PlayMode": 1})"));
  EXPECT_EQ(launcher->PlayMode, package::EPlayMode::OfflinePlayMode);
  // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, a valid mode, so the range must be
  // checked before narrowing.
  for (const char* bad : {R"({"PlayMode": 4294967297})", R"({"PlayMode": -1})", R"({"PlayMode": "Fast"})"}) {
    EXPECT_THROW(launcher->ReadFields(nlohmann::json::parse(bad)), std::runtime_error) << bad;
    // A refused value leaves the mode from the last good read.
    EXPECT_EQ(launcher->PlayMode, package::EPlayMode::OfflinePlayMode) << bad;
  }
}

}  // namespace
