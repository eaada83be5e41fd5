#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/ui/WasmInputField.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/DeviceProfile.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>

using namespace hotlaunch;

namespace {

using hotlaunch::WasmInputField;

/// The web host's keyboard on this machine: it records what the bridge asks of it.
class RecordingKeyboard final : public hotlaunch::IWasmKeyboard {
 public:
  // Calls in the order they came, as "show:" plus the default text, or "hide", so one comparison
  // checks order, count and text.
  std::vector<std::string> calls;
  engine::Ref<WasmInputField> bridge;

  void ShowKeyboard(engine::Ref<WasmInputField> field, const std::string& defaultValue) override {
    calls.push_back("show:" + defaultValue);
    // Kept so that a test can answer through the reference the host was given, as a real keyboard
    // would.
    bridge = field;
  }
  void HideKeyboard() override { calls.push_back("hide"); }
};

struct InputFixture : ::testing::Test {
  engine::World world;
  RecordingKeyboard keyboard;
  engine::Ref<engine::GameObject> object = engine::GameObject::Create("name-input", engine::TransformKind::Rect);
  engine::Ref<engine::InputField> field = object->AddComponent<engine::InputField>();
  engine::Ref<WasmInputField> bridge;

  // The host keyboard and the text are in place before the bridge is added, which is why the first
  // show carries "hello".
  InputFixture() {
    WasmInputField::SetHostKeyboard(&keyboard);
    field->SetText("hello");
    bridge = object->AddComponent<WasmInputField>();
  }
  // The host pointer is cleared here because the keyboard it points to is a member and dies right
  // after this body.
  ~InputFixture() override { WasmInputField::SetHostKeyboard(nullptr); }
};

TEST_F(InputFixture, EnableDisableEnableLeavesExactlyOneSubscriptionOfEach) {
  EXPECT_EQ(field->OnSelect().ListenerCount(), 1u);
  EXPECT_EQ(field->OnEndEdit().ListenerCount(), 1u);
  bridge->SetEnabled(false);
  EXPECT_EQ(field->OnSelect().ListenerCount(), 0u);
  EXPECT_EQ(field->OnEndEdit().ListenerCount(), 0u);
  bridge->SetEnabled(true);
  EXPECT_EQ(field->OnSelect().ListenerCount(), 1u);
  EXPECT_EQ(field->OnEndEdit().ListenerCount(), 1u);
}

TEST_F(InputFixture, DisablingRemovesOnlyItsOwnListeners) {
  int others = 0;
  field->OnSelect().AddListener([&](const std::string&) { ++others; });
  bridge->SetEnabled(false);
  EXPECT_EQ(field->OnSelect().ListenerCount(), 1u);
  // The one listener left must be the test's own: a count of 1 alone would not tell whose it is.
  field->Select();
  EXPECT_EQ(others, 1);
}

TEST_F(InputFixture, OutsideTheWebHostSelectingAndEndingTheEditChangeNothing) {
  for (auto platform : {engine::RuntimePlatform::Android, engine::RuntimePlatform::IPhonePlayer,
                        engine::RuntimePlatform::LinuxPlayer}) {
    SCOPED_TRACE(std::string(engine::PlatformName(platform)));
    engine::HostEmulation::SetPlatform(platform);
    field->Select();
    bridge->ShowKeyboard();
    bridge->OnKeyboardInput("typed");
    field->EndEdit("done");
    EXPECT_TRUE(keyboard.calls.empty());
    EXPECT_FALSE(bridge->IsKeyboardActive());
    // The field's own edit still goes through: "done" is stored, and "typed" from the bridge has
    // left no trace in the log.
    EXPECT_EQ(field->Value(), "done");
  }
}

TEST_F(InputFixture, OnTheWebHostTheKeyboardFollowsTheField) {
  engine::HostEmulation::SetPlatform(engine::RuntimePlatform::WebGLPlayer);
  field->Select();
  EXPECT_TRUE(bridge->IsKeyboardActive());
  ASSERT_TRUE(keyboard.bridge == bridge);
  keyboard.bridge->OnKeyboardInput("hello wor");
  EXPECT_EQ(field->Value(), "hello wor");
  keyboard.bridge->OnKeyboardConfirm("hello world");
  EXPECT_EQ(field->Value(), "hello world");
  EXPECT_FALSE(bridge->IsKeyboardActive());
  // Input while typing adds no entry; only the confirm closes the keyboard, hence one show and one
  // hide.
  EXPECT_EQ(keyboard.calls, (std::vector<std::string>{"show:hello", "hide"}));
}

TEST_F(InputFixture, OnTheWebHostDisablingHidesAnOpenKeyboard) {
  engine::HostEmulation::SetPlatform(engine::RuntimePlatform::WebGLPlayer);
  field->Select();
  field->Select();  // already open: shown once
  bridge->SetEnabled(false);
  // The bridge no longer listens, so this selection must not add a second show after the hide.
  field->Select();
  EXPECT_EQ(keyboard.calls, (std::vector<std::string>{"show:hello", "hide"}));
}

TEST(WasmInputFieldAlone, WithoutAFieldItDoesNothing) {
  engine::World world;
  auto object = engine::GameObject::Create("bare");
  auto bridge = object->AddComponent<WasmInputField>();
  bridge->SetEnabled(false);
  bridge->SetEnabled(true);
  bridge->ShowKeyboard();
  EXPECT_FALSE(bridge->IsKeyboardActive());
}

}  // namespace
