/*
 * Builds object trees from JSON and checks the objects that come out. The fixture points the
 * resource root at a temporary directory; a test writes a file there, loads it as a prefab and
 * instantiates it into the fixture's world, or hands parsed JSON straight to the tree builder. A
 * file has to be written before its first successful load, since a loaded prefab is cached. The
 * failure tests compare the number of world roots before and after, so that a half-built tree left
 * behind shows up.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/Ui.h>
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

/// Checks that every child exists by the time Awake runs.
class NeedsChildren : public engine::Component {
 public:
  bool sawSlider = false;
  int awakes = 0;

 protected:
  void Awake() override {
    ++awakes;
    sawSlider = static_cast<bool>(transform().Find("Content/Slider"));
  }
};

}  // namespace

// Lets the type name "NeedsChildren" in the WINDOW template find the class. An unregistered name
// is skipped with a warning, and GetComponent would then find nothing.
HOTLAUNCH_REGISTER_COMPONENT(NeedsChildren)

namespace {

class ResourcesTest : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the world and the directory both exist when the
  // root is set.
  void SetUp() override { engine::Resources::SetRoot(dir.Path()); }
  void Write(const std::string& name, const std::string& text) {
    // Creates the folders in the name first, because an output stream does not; "UI/Window.json"
    // needs "UI" in a fresh directory. The temporary stream below closes at the end of its
    // statement, so the file is complete when Write returns.
    std::filesystem::create_directories((dir.Path() / name).parent_path());
    std::ofstream(dir.Path() / name) << text;
  }
  engine::World world;
  test_support::TempDir dir;
};

// NeedsChildren sits on the root, above the objects it looks for, so the builder has to finish the
// whole tree before it runs Awake. Box is inactive to show that the flag and its Text survive
// cloning.
constexpr const char* WINDOW = R"({
  "name": "Window",
  "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1]},
  "components": [{"type": "CanvasGroup", "alpha": 0.5}, {"type": "NeedsChildren"}],
  "children": [
    {"name": "Content", "rect": {}, "children": [
      {"name": "Slider", "rect": {}, "components": [{"type": "Slider", "value": 0.25}]},
      {"name": "Box", "active": false, "rect": {}, "components": [{"type": "Text", "text": "你好"}]}
    ]}
  ]
})";

TEST_F(ResourcesTest, TemplateClonesIntoANewTreeAwakeAfterChildrenExist) {
  Write("UI/Window.json", WINDOW);
  auto prefab = engine::Resources::LoadPrefab("UI/Window");
  ASSERT_TRUE(prefab);
  EXPECT_EQ(engine::Resources::LoadPrefab("UI/Window").Get(), prefab.Get());  // cached

  auto first = engine::Instantiate(*prefab);
  auto second = engine::Instantiate(*prefab);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  auto needs = first->GetComponent<NeedsChildren>();
  EXPECT_TRUE(needs->sawSlider);
  EXPECT_EQ(needs->awakes, 1);
  EXPECT_FLOAT_EQ(first->GetComponent<engine::CanvasGroup>()->Alpha(), 0.5f);
  auto slider = first->transform().Find("Content/Slider");
  ASSERT_TRUE(slider);
  EXPECT_FLOAT_EQ(slider->GetComponent<engine::Slider>()->Value(), 0.25f);
  auto box = first->transform().Find("Content/Box");
  EXPECT_FALSE(box->gameObject().ActiveSelf());
  EXPECT_EQ(box->GetComponent<engine::Text>()->Value(), "你好");
  // The "rect" key in the template is what asks for a RectTransform, so the cast is asserted
  // before the anchors are read.
  auto rect = engine::RefCast<engine::RectTransform>(engine::Ref<engine::Transform>(&first->transform()));
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->AnchorMax(), (engine::Vector2{1, 1}));
}

TEST_F(ResourcesTest, LiveTreeClonesAsSiblingKeepingInactiveFlag) {
  Write("UI/Window.json", WINDOW);
  auto window = engine::Instantiate(*engine::Resources::LoadPrefab("UI/Window"));
  auto box = window->transform().Find("Content/Box");
  auto clone = engine::Instantiate(box->gameObject(), box->Parent().Get());
  EXPECT_EQ(clone->transform().Parent().Get(), box->Parent().Get());
  EXPECT_FALSE(clone->ActiveSelf());
  EXPECT_EQ(clone->GetComponent<engine::Text>()->Value(), "你好");
  // Content starts with Slider and Box; the clone, given the same parent, is the third child.
  EXPECT_EQ(box->Parent()->ChildCount(), 3);
}

TEST_F(ResourcesTest, MissingOrMalformedTemplatesFailClearlyAndLeaveNothing) {
  testing_support::LogCapture log;
  EXPECT_FALSE(engine::Resources::LoadPrefab("UI/Missing"));
  Write("UI/Broken.json", "{not json");
  EXPECT_FALSE(engine::Resources::LoadPrefab("UI/Broken"));
  // The capture covers both loads, but only a line naming this resource counts, so the parse
  // failure must be reported once, by name.
  EXPECT_EQ(log.Count("UI/Broken"), 1u);

  Write("UI/BadField.json",
        R"({"name": "X", "children": [{"name": "Y", "components": [{"type": "Slider", "value": "high"}]}]})");
  // The text is well-formed JSON, so loading succeeds; the wrong type of "value" is noticed only
  // when the Slider is built. That happens in the child Y, so the failure must also take down the
  // parent X.
  auto prefab = engine::Resources::LoadPrefab("UI/BadField");
  ASSERT_TRUE(prefab);
  const auto roots = world.Roots().size();
  EXPECT_THROW(engine::Instantiate(*prefab), std::runtime_error);
  EXPECT_EQ(world.Roots().size(), roots);
}

/// A template whose objects nest levels deep, one child each.
std::string NestedTemplate(int levels) {
  // Each pass opens one more object around the innermost "{}", so levels = 3 gives
  // {"children":[{"children":[{}]}]}, which is two wrappers and the leaf.
  std::string text;
  for (int i = 1; i < levels; ++i) text += R"({"children":[)";
  text += "{}";
  for (int i = 1; i < levels; ++i) text += "]}";
  return text;
}

TEST_F(ResourcesTest, TemplatesOfTheWrongShapeThrowTheLoadersErrorAndLeaveNothing) {
  // Found by fuzz/template: a name of the wrong type escaped as a JSON library exception, and a
  // tree nested a hundred thousand levels deep overflowed the stack of the recursive builder.
  const struct {
    const char* name;
    std::string text;
    const char* errorFragment;
  } cases[] = {
      {"number as name", R"({"name": 5})", "\"name\" must be a string"},
      {"null as a child's name", R"({"children": [{"name": null}]})", "\"name\" must be a string"},
      {"257 levels", NestedTemplate(257), "deeper than 256 levels"},
      {"100000 levels", NestedTemplate(100000), "deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = nlohmann::json::parse(c.text);
    const auto roots = world.Roots().size();
    // Only std::runtime_error is caught. The JSON library's exceptions do not derive from it, so
    // one that escaped the loader would fail the test instead of passing as the expected error.
    try {
      (void)engine::InstantiateTree(tree);
      ADD_FAILURE() << "the template was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.errorFragment), std::string::npos) << error.what();
    }
    EXPECT_EQ(world.Roots().size(), roots);
  }
  // The limit is inclusive: 256 levels still build, while the 257 in the table are refused.
  EXPECT_TRUE(engine::InstantiateTree(nlohmann::json::parse(NestedTemplate(256))));
}

TEST_F(ResourcesTest, UnknownComponentTypeIsSkippedWithAWarning) {
  testing_support::LogCapture log;
  auto tree = nlohmann::json::parse(R"({"name": "X", "components": [{"type": "NoSuchThing"}]})");
  auto object = engine::InstantiateTree(tree);
  EXPECT_TRUE(object);
  EXPECT_EQ(log.Count("NoSuchThing"), 1u);
}

TEST_F(ResourcesTest, SceneLoadKeepsOnlyObjectsMarkedToSurvive) {
  auto kept = engine::GameObject::Create("kept");
  kept->DontDestroyOnLoad();
  auto dropped = engine::GameObject::Create("dropped");
  Write("Main.json", R"({"objects": [{"name": "FromScene"}]})");
  EXPECT_EQ(engine::LoadScene(dir.Path() / "Main.json").ErrorText(), "");
  EXPECT_TRUE(kept);
  EXPECT_FALSE(dropped);
  // The two roots are "kept", which stays at index 0, and the object from the scene file, which
  // follows it.
  ASSERT_EQ(world.Roots().size(), 2u);
  EXPECT_EQ(world.Roots()[1]->Name(), "FromScene");
  const base::Status missing = engine::LoadScene(dir.Path() / "Nope.json");
  // The reason is taken from strerror because the system's wording differs between platforms.
  EXPECT_EQ(missing.ErrorText(), "cannot read scene " + (dir.Path() / "Nope.json").string() + ": cannot open " +
                                     (dir.Path() / "Nope.json").string() + ": " + std::strerror(ENOENT));
  EXPECT_EQ(missing.Kind(), base::ErrorKind::NotFound);
  Write("List.json", R"([{"name": "FromScene"}])");
  EXPECT_EQ(engine::LoadScene(dir.Path() / "List.json").ErrorText(),
            "scene " + (dir.Path() / "List.json").string() + " must be a JSON object with an \"objects\" array");
  // Both failed loads must leave the current scene alone, so the roots are still the two from the
  // first load.
  EXPECT_EQ(world.Roots().size(), 2u);
}

}  // namespace
