/*
 * Checks that the list of built-in files starts empty and is filled from a JSON file in the
 * resources folder, where a missing list is accepted but one of the wrong type makes the load
 * fail.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/patch/BuildinFileManifest.h>
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

using hotlaunch::BuildinFileManifest;

TEST(BuildinFileManifestTest, ANewAssetListsNoFiles) {
  engine::World world;
  EXPECT_TRUE(engine::World::New<BuildinFileManifest>()->BuildinFiles.empty());
}

TEST(BuildinFileManifestTest, LoadsTheListFromTheResourcesFolder) {
  engine::World world;
  testing_support::ScratchFolder folder;
  folder.Write("BuildinFileManifest.json", R"({"BuildinFiles": ["DefaultPackage.version", "a.bundle"]})");
  folder.Write("Bad.json", R"({"BuildinFiles": "a.bundle"})");
  folder.Write("Empty.json", R"({})");
  // The root has to point at the scratch folder before the first Load; assets are then asked for
  // by file name without ".json".
  engine::Resources::SetRoot(folder.Path());
  auto manifest = engine::Resources::Load<BuildinFileManifest>("BuildinFileManifest");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->BuildinFiles, (std::vector<std::string>{"DefaultPackage.version", "a.bundle"}));
  auto empty = engine::Resources::Load<BuildinFileManifest>("Empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->BuildinFiles.empty());
  // Installed just ahead of the one load that is meant to fail, after the successful ones are
  // done.
  testing_support::LogCapture log;
  EXPECT_FALSE(engine::Resources::Load<BuildinFileManifest>("Bad"));
}

}  // namespace
