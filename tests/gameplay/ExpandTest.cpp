/*
 * Checks the static Expand helpers that show, find, parent, layer and wire up game objects, read
 * an insertion-ordered Dictionary, change a colour's alpha and fit a camera's viewport to a target
 * aspect. The fixture gives a test its own engine world and a Rect root; the test builds a small
 * hierarchy below root, calls a helper and reads the engine objects back. Much of the checking is
 * about edge input: null pointers, negative or too large indexes, unknown names and empty
 * listeners. The viewport tests set the emulated device screen before calling the helper, because
 * its proportions decide where the bars go.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Layers.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::Expand;

/// Counts OnEnable/OnDisable, i.e. changes of the active flag that reached the object.
struct Toggles : engine::Component {
  int enables = 0, disables = 0;
  void OnEnable() override { ++enables; }
  void OnDisable() override { ++disables; }
};

class ExpandTest : public ::testing::Test {
 protected:
  // Passing the parent's transform to Create attaches the child at once. The returned Ref may be
  // dropped: the child lives on under its parent.
  engine::Ref<engine::GameObject> Child(engine::GameObject& parent, std::string name) {
    return engine::GameObject::Create(std::move(name), engine::TransformKind::Rect, &parent.transform());
  }
  // Must stay above root: members are initialised in declaration order, and root's initialiser
  // creates an object without being handed a world.
  engine::World world;
  engine::Ref<engine::GameObject> root = engine::GameObject::Create("root", engine::TransformKind::Rect);
};

TEST_F(ExpandTest, SetVisableChangesTheFlagOnlyWhenItDiffers) {
  auto toggles = root->AddComponent<Toggles>();
  Expand::SetVisable(*root, true);
  // The single enable comes from adding the component to an active object; SetVisable(true) on an
  // already active object adds none.
  EXPECT_EQ(toggles->enables, 1);
  EXPECT_EQ(toggles->disables, 0);
  Expand::SetVisable(*root, false);
  Expand::SetVisable(*root, false);
  // Two calls with false give one OnDisable, so the second call did not touch the flag.
  EXPECT_EQ(toggles->disables, 1);
  EXPECT_FALSE(root->ActiveSelf());
}

TEST_F(ExpandTest, AddOrGetAddsOnceAndReturnsTheSameComponent) {
  auto first = Expand::AddOrGet<engine::CanvasGroup>(*root);
  auto second = Expand::AddOrGet<engine::CanvasGroup>(root->transform());
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(root->Components().size(), 2u);  // the transform and one group
}

TEST_F(ExpandTest, FindChildByNameAndPath) {
  auto content = Child(*root, "Content");
  auto adapter = Child(*content, "Adapter");
  auto slider = Child(*adapter, "Slider");
  // Shares its name with the deeper slider, so the pointer returned tells whether the whole path
  // or the fallback to the last name matched.
  auto direct = Child(*root, "Slider");
  struct Case {
    const char* name;
    engine::GameObject* expected;
  } cases[] = {
      {"Content/Adapter/Slider", slider.Get()},  // the whole path
      {"Content/Missing/Slider", direct.Get()},  // falls back to the last name among direct children
      {"Adapter", nullptr},                      // a plain name never finds grandchildren
      {"Content", content.Get()},
      {"content", nullptr},  // case-sensitive
      {"Nope/Nothing", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand::FindChild(root.Get(), c.name), c.expected) << c.name;
  EXPECT_EQ(Expand::FindChild(nullptr, "Content"), nullptr);
}

TEST_F(ExpandTest, HideChidFromIndexHidesTheTail) {
  for (int i = 0; i < 3; ++i) Child(*root, "c" + std::to_string(i));
  auto active = [&] {
    std::string flags;
    for (auto* child : root->transform().Children()) flags += child->gameObject().ActiveSelf() ? '1' : '0';
    return flags;
  };
  // An index equal to the child count is valid and hides nothing.
  Expand::HideChidFromIndex(root->transform(), 3);
  EXPECT_EQ(active(), "111");
  Expand::HideChidFromIndex(root->transform(), 1);
  EXPECT_EQ(active(), "100");
  Expand::HideChidFromIndex(root->transform(), 0);
  EXPECT_EQ(active(), "000");
  // A negative index throws instead of being taken as 0, even when all children are hidden
  // already.
  EXPECT_THROW(Expand::HideChidFromIndex(root->transform(), -1), std::out_of_range);
}

TEST_F(ExpandTest, RemoveAllChildrenDestroysEveryChild) {
  auto a = Child(*root, "a");
  auto b = Child(*root, "b");
  Expand::RemoveAllChildren(root->transform());
  // A Ref does not keep its object alive: it tests false once the object is destroyed.
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_EQ(root->transform().ChildCount(), 0);
}

TEST_F(ExpandTest, SetParentResetsPlacementAndIgnoresANullParent) {
  auto item = engine::GameObject::Create("item", engine::TransformKind::Rect);
  item->transform().SetLocalScale({3, 3, 3});
  Expand::SetParent(*item, nullptr, true, 2);
  // With a null parent the call returns before any reset, so the scale stays 3 rather than
  // becoming the 2 passed in.
  EXPECT_EQ(item->transform().LocalScale(), (engine::Vector3{3, 3, 3}));

  root->transform().SetLocalPosition({5, 5, 0});
  auto& rect = dynamic_cast<engine::RectTransform&>(item->transform());
  // Starts away from zero, so that the zero checked below can only come from the call.
  rect.SetAnchoredPosition({7, 7});
  Expand::SetParent(*item, root.Get(), true, 2);
  EXPECT_EQ(item->transform().Parent().Get(), &root->transform());
  EXPECT_EQ(item->transform().LocalScale(), (engine::Vector3{2, 2, 2}));
  EXPECT_EQ(item->transform().LocalRotation(), engine::Quaternion::Identity());
  EXPECT_EQ(rect.AnchoredPosition(), (engine::Vector2{0, 0}));

  auto plain = engine::GameObject::Create("plain");
  plain->transform().SetLocalPosition({1, 2, 3});
  // The object was not created as Rect, so here the reset shows in the local position instead of
  // the anchored one.
  Expand::SetParent(*plain, root.Get(), false, 1);
  EXPECT_EQ(plain->transform().LocalPosition(), (engine::Vector3{0, 0, 0}));
}

TEST_F(ExpandTest, SetRectParentFillsTheParent) {
  auto item = engine::GameObject::Create("item", engine::TransformKind::Rect);
  auto& rect = dynamic_cast<engine::RectTransform&>(item->transform());
  rect.SetAnchoredPosition({4, 4});
  Expand::SetRectParent(rect, root->transform());
  // Anchors at the parent's two opposite corners with zero offsets put the item's edges on the
  // parent's edges, whatever size the parent has.
  EXPECT_EQ(rect.AnchorMin(), (engine::Vector2{0, 0}));
  EXPECT_EQ(rect.AnchorMax(), (engine::Vector2{1, 1}));
  EXPECT_EQ(rect.OffsetMin(), (engine::Vector2{0, 0}));
  EXPECT_EQ(rect.OffsetMax(), (engine::Vector2{0, 0}));
  EXPECT_EQ(rect.LocalScale(), (engine::Vector3{1, 1, 1}));
}

TEST_F(ExpandTest, SetLayerWithChildrenAndAnUnknownName) {
  auto child = Child(*root, "child");
  auto grandchild = Child(*child, "grandchild");
  Expand::SetLayer(*root, "UI", false);
  EXPECT_EQ(root->Layer(), 5);
  // Without the children flag only the object itself changes; the child keeps layer 0.
  EXPECT_EQ(child->Layer(), 0);
  Expand::SetLayer(*root, "Water", true);
  EXPECT_EQ(grandchild->Layer(), 4);
  testing_support::LogCapture log;
  Expand::SetLayer(*root, "NoSuchLayer", true);
  EXPECT_EQ(root->Layer(), 4);
  // One message for the whole call, not one for each of the three objects, and the layers set
  // before are kept.
  EXPECT_EQ(log.Count("NoSuchLayer"), 1u);
}

TEST_F(ExpandTest, ClickHelpersActOnlyOnButtons) {
  int clicks = 0;
  Expand::AddClick(*root, [&clicks] { ++clicks; });  // no button: nothing
  auto button = root->AddComponent<engine::Button>();
  Expand::AddClick(*root, [&clicks] { ++clicks; });
  Expand::AddClick(*root, [&clicks] { clicks += 10; });
  Expand::AddClick(*root, {});  // an empty listener is ignored
  Expand::AddClick(*root, std::function<void()>{});
  button->Click();
  // 1 + 10: both listeners ran. The one added before the button existed was dropped, not held for
  // later, or the sum would be 12.
  EXPECT_EQ(clicks, 11);
  Expand::RemoveAllClick(*root);
  button->Click();
  EXPECT_EQ(clicks, 11);
}

TEST_F(ExpandTest, MapHelpersFollowInsertionOrder) {
  hotlaunch::Dictionary<int, int> empty;
  EXPECT_EQ(Expand::GetDefaultValue(empty), (std::array<int, 2>{0, 0}));
  hotlaunch::Dictionary<int, int> map{{7, 70}, {3, 30}};
  // 7 was inserted first; a map sorted by key would give {3, 30}.
  EXPECT_EQ(Expand::GetDefaultValue(map), (std::array<int, 2>{7, 70}));
  EXPECT_EQ(Expand::GetValueByIndex(map, 1), (std::pair<int, int>{3, 30}));
  // An index equal to the size gives zeros for key and value, while a negative one throws.
  EXPECT_EQ(Expand::GetValueByIndex(map, 2), (std::pair<int, int>{0, 0}));
  EXPECT_THROW(Expand::GetValueByIndex(map, -1), std::out_of_range);
  hotlaunch::Dictionary<int, std::pair<int, bool>> flags{{1, {5, true}}};
  EXPECT_EQ(Expand::GetValueByIndex(flags, 0), (std::pair<int, std::pair<int, bool>>{1, {5, true}}));
  EXPECT_EQ(Expand::GetValueByIndex(flags, 1), (std::pair<int, std::pair<int, bool>>{0, {0, false}}));
}

TEST_F(ExpandTest, SetAlphaKeepsTheColour) {
  EXPECT_EQ(Expand::SetAlpha(engine::Color{0.1f, 0.2f, 0.3f, 1}, 0.5f), (engine::Color{0.1f, 0.2f, 0.3f, 0.5f}));
  auto graphic = root->AddComponent<engine::Graphic>();
  graphic->SetColor({1, 0, 0, 1});
  // The overload for a Graphic changes it in place and returns a reference to that same object.
  EXPECT_EQ(&Expand::SetAlpha(*graphic, 0.25f), graphic.Get());
  EXPECT_EQ(graphic->GetColor(), (engine::Color{1, 0, 0, 0.25f}));
}

TEST_F(ExpandTest, CameraAdaptRectLettersOrPillarboxes) {
  auto camera = root->AddComponent<engine::Camera>();
  engine::HostEmulation::SetDeviceScreen(1080, 1920, {0, 0, 1080, 1920});
  Expand::SetCameraAdaptRect(*camera);
  // The screen's aspect is 1080/1920 = 0.5625 and the target is about 0.4615, so the width shrinks
  // to 0.4615/0.5625 = 0.8205 and each side bar takes (1 - 0.8205)/2 = 0.0897.
  EXPECT_NEAR(camera->ViewportRect().x, 0.0897f, 1e-4);
  EXPECT_NEAR(camera->ViewportRect().width, 0.8205f, 1e-4);
  EXPECT_EQ(camera->ViewportRect().y, 0);
  EXPECT_EQ(camera->ViewportRect().height, 1);
  EXPECT_EQ(camera->BackgroundColor(), engine::Color::Black());
  EXPECT_EQ(camera->RenderCount(), 1);

  auto tall = engine::GameObject::Create("tall")->AddComponent<engine::Camera>();
  engine::HostEmulation::SetDeviceScreen(1440, 3200, {0, 0, 1440, 3200});
  Expand::SetCameraAdaptRect(*tall);
  // Here 1440/3200 = 0.45 is narrower than the target: the height becomes 0.45/0.4615 = 0.975,
  // with bars of 0.0125 above and below and the full width kept.
  EXPECT_NEAR(tall->ViewportRect().y, 0.0125f, 1e-5);
  EXPECT_NEAR(tall->ViewportRect().height, 0.975f, 1e-5);
  EXPECT_EQ(tall->ViewportRect().x, 0);
}

TEST_F(ExpandTest, CameraAtTheTargetAspectIsLeftAlone) {
  auto camera = root->AddComponent<engine::Camera>();
  camera->SetAspect(Expand::TARGET_ASPECT);
  const auto colour = camera->BackgroundColor();
  Expand::SetCameraAdaptRect(*camera);
  EXPECT_EQ(camera->BackgroundColor(), colour);
  // At the target aspect the helper neither blackens the background nor renders, unlike the
  // adapted camera, which rendered once.
  EXPECT_EQ(camera->RenderCount(), 0);
}

TEST_F(ExpandTest, SetLocalXKeepsYAndZAndIgnoresNull) {
  root->transform().SetLocalPosition({1, 2, 3});
  Expand::SetLocalX(&root->transform(), 9);
  EXPECT_EQ(root->transform().LocalPosition(), (engine::Vector3{9, 2, 3}));
  // Passes by returning without a crash.
  Expand::SetLocalX(nullptr, 9);
}

}  // namespace
