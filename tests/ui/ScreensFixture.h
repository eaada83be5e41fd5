#pragma once

// Shared by the launch-screen tests: a world, and a resources folder in a temporary directory
// holding the demo's window templates and patch texts chosen by the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include "tests/support/TempDir.h"

namespace hotlaunch::ui_test {

/// Texts the tests look up; Chinese first, as in the shipped asset.
constexpr const char* TEXTS = R"({
  "languageTips": [
    {"code": "zh-CN", "keys": [
      {"key": "Initialize", "value": "正在初始化"},
      {"key": "Prepare", "value": "准备中"},
      {"key": "Download", "value": "下载中"}
    ]},
    {"code": "en", "keys": [{"key": "Download", "value": "Downloading"}]}
  ]
})";

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(std::filesystem::path(HOTLAUNCH_SOURCE_DIR) / "demo" / "Resources" / "UI", dir.Path() / "UI",
                          std::filesystem::copy_options::recursive);
    WriteResource("PatchLocalization.json", TEXTS);
    engine::Resources::SetRoot(dir.Path());
    engine::HostEmulation::SetPersistentDataPath(dir.Path().string());
  }

  void WriteResource(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir.Path() / name).parent_path());
    std::ofstream(dir.Path() / name, std::ios::trunc) << text;
  }

  /// Clones a template at the root, as the launcher does, and takes or adds the component T.
  template <class T>
  engine::Ref<T> Open(const char* path) {
    auto prefab = engine::Resources::LoadPrefab(path);
    if (!prefab) {
      ADD_FAILURE() << "no template " << path;
      return nullptr;
    }
    auto clone = engine::Instantiate(*prefab);
    return hotlaunch::Expand::AddOrGet<T>(*clone);
  }

  /// A component of type C on the descendant at path of object.
  template <class C>
  static engine::Ref<C> ChildComponent(engine::GameObject& object, const char* path) {
    auto found = object.transform().Find(path);
    return found ? found->GetComponent<C>() : nullptr;
  }

  engine::World world;
  test_support::TempDir dir;
};

}  // namespace hotlaunch::ui_test
