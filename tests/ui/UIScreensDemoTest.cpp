#include <gtest/gtest.h>

#include <string>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/src/ui/UIScreensDemo.h>
#include <hotlaunch/src/ui/UISplash.h>
#include "tests/support/LogCapture.h"
#include "tests/ui/ScreensFixture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::UIScreensDemo;

class UIScreensDemoTest : public ui_test::ScreensTest {
 protected:
  /// Loads a scene holding one driver with the given steps.
  base::Status LoadSteps(const std::string& steps) {
    WriteResource(
        "Scene.json",
        R"({"objects": [{"name": "Driver", "components": [{"type": "UIScreensDemo", "steps": )" + steps + "}]}]}");
    return engine::LoadScene(dir.Path() / "Scene.json");
  }

  // Looks at root objects only and returns null when none has the driver, which is how a test sees
  // that a failed load left nothing behind.
  engine::Ref<UIScreensDemo> Driver() {
    for (engine::GameObject* root : world.Roots()) {
      if (auto driver = root->GetComponent<UIScreensDemo>()) return driver;
    }
    return nullptr;
  }

  template <class Condition>
  bool StepUntil(Condition done, int maxFrames = 2000) {
    // The condition is evaluated again afterwards, so the result tells whether it holds, not how
    // many frames were used. The default limit is 31.25 seconds.
    world.StepUntil(done, 1.0f / 64, maxFrames);
    return done();
  }
};

TEST_F(UIScreensDemoTest, ReadsEveryKindOfStep) {
  // Comparing the error text with an empty string, instead of testing the status, prints the
  // reason when the load fails.
  ASSERT_EQ(LoadSteps(R"([{"splash": true}, {"status": "Prepare"}, {"progress": 0.5}, {"download": [2048, 1024]},
                          {"messageBox": "hi"}, {"wait": 0.25}, {"complete": true}, {"close": 0.3}, {"quit": true}])")
                .ErrorText(),
            "");
  auto driver = Driver();
  ASSERT_TRUE(driver);
  using Kind = UIScreensDemo::Step::Kind;
  const auto& steps = driver->Steps();
  ASSERT_EQ(steps.size(), 9u);
  EXPECT_EQ(steps[0].kind, Kind::Splash);
  EXPECT_EQ(steps[1].text, "Prepare");
  EXPECT_EQ(steps[2].number, 0.5);
  // The pair is written as total, then downloaded, in the same order as the arguments of
  // OnUpdateDownload.
  EXPECT_EQ(steps[3].totalBytes, 2048);
  EXPECT_EQ(steps[3].downloadBytes, 1024);
  EXPECT_EQ(steps[4].kind, Kind::MessageBox);
  EXPECT_EQ(steps[5].number, 0.25);
  EXPECT_EQ(steps[8].kind, Kind::Quit);
}

TEST_F(UIScreensDemoTest, BadStepsMakeTheSceneFailToLoad) {
  struct Case {
    const char* steps;
    const char* message;
  } cases[] = {
      {R"([{"wait": 1}, {"dance": true}])", "step 2: unknown step \"dance\""},
      {R"([{"status": "a", "wait": 1}])", "step 1: must be an object with exactly one key"},
      {R"([{"status": 3}])", "Driver"},  // a value of the wrong type
      {R"({"status": "a"})", "Driver"},  // steps that are not a list
  };
  // Steps are numbered from 1 in the messages. For a value of the wrong type only the object's
  // name is required in the text.
  for (const auto& c : cases) {
    const base::Status loaded = LoadSteps(c.steps);
    ASSERT_FALSE(loaded) << c.steps;
    EXPECT_NE(loaded.ErrorText().find(c.message), std::string::npos) << loaded.ErrorText();
    EXPECT_FALSE(Driver()) << c.steps;
  }
}

TEST_F(UIScreensDemoTest, PlaysTheScreensAndWaitsForOk) {
  ASSERT_EQ(LoadSteps(R"([{"splash": true}, {"status": "Prepare"}, {"messageBox": "press me"},
                          {"progress": 0.5}, {"close": 0}, {"quit": true}])")
                .ErrorText(),
            "");
  world.Step(1.0f / 64);
  auto driver = Driver();
  ASSERT_TRUE(driver && driver->Window());
  auto window = driver->Window();
  // This text is shown before the script's own status step has had its turn.
  EXPECT_EQ(window->StatusText(), "正在初始化");
  ASSERT_TRUE(StepUntil([&] { return window->MessageBoxes().size() == 1; }));
  EXPECT_EQ(window->Alpha(), 1.0f);
  EXPECT_EQ(window->StatusText(), "准备中");
  // The splash has faded out and gone by then.
  for (engine::GameObject* root : world.Roots()) EXPECT_FALSE(root->GetComponent<hotlaunch::UISplash>());
  for (int i = 0; i < 10; ++i) world.Step(1.0f / 64);
  // The progress step follows the message box in the list, so a target still at 0 shows that the
  // script has not moved on.
  EXPECT_EQ(window->TargetValue(), 0.0f);  // still waiting for OK
  window->MessageBoxes()[0]->OKButton()->Click();
  ASSERT_TRUE(StepUntil([] { return engine::Application::QuitRequested(); }));
  // The close step comes before quit, so the window is gone by the time quitting is requested.
  EXPECT_FALSE(window);
}

TEST_F(UIScreensDemoTest, AWindowStepBeforeTheSplashIsReported) {
  testing_support::LogCapture log;
  // Loading checks the form of the steps, not their order, so this mistake is reported only when
  // the script is played.
  ASSERT_EQ(LoadSteps(R"([{"status": "Prepare"}])").ErrorText(), "");
  world.Step(1.0f / 64);
  EXPECT_EQ(log.Count("start with a \"splash\" step"), 1u);
}

}  // namespace
