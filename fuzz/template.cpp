// The template loader on any bytes: text that parses as JSON is cloned into a scene tree with
// engine::InstantiateTree. A malformed template throws std::runtime_error and leaves nothing of
// its tree behind; a good one builds a tree that can itself be cloned. No other outcome is allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include "fuzz/FuzzCheck.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

int CountTree(const engine::Transform& transform) {
  int count = 1;
  for (int i = 0; i < transform.ChildCount(); ++i) count += CountTree(*transform.GetChild(i));
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Components that load assets on creation find an empty resources folder.
  char folder[] = "/tmp/hotlaunch-fuzz-XXXXXX";
  FUZZ_CHECK(::mkdtemp(folder) != nullptr);
  engine::Resources::SetRoot(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded()) return 0;

  testing_support::LogCapture quiet;  // keeps the log lines of bad templates off the fuzzer's output
  engine::World world;
  const std::size_t rootsBefore = world.Roots().size();
  try {
    engine::Ref<engine::GameObject> root = engine::InstantiateTree(tree);
    if (root) {
      const int built = CountTree(root->transform());
      engine::Ref<engine::GameObject> copy = engine::Instantiate(*root);
      FUZZ_CHECK(copy);
      FUZZ_CHECK(CountTree(copy->transform()) == built);
    }
  } catch (const std::runtime_error&) {
    // Nothing of a rejected tree stays in the scene.
    std::size_t alive = 0;
    for (engine::GameObject* object : world.Roots()) alive += object->IsAlive() ? 1 : 0;
    FUZZ_CHECK(alive == rootsBefore);
  }
  return 0;
}
