#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include "tests/support/LogCapture.h"
#include "tests/ui/ScreensFixture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::UIPatch;

class UIPatchTest : public ui_test::ScreensTest {
 protected:
  void SetUp() override {
    // Must come first: it copies the templates and sets the resources root from which Open loads.
    ScreensTest::SetUp();
    window = Open<UIPatch>("UI/UIPatch");
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a null
    // window; the next line dereferences it as well.
    ASSERT_TRUE(window);
    slider = ChildComponent<engine::Slider>(window->gameObject(), "Content/Adapter/Slider");
    ASSERT_TRUE(slider);
  }

  /// Steps until the task is done or the frame budget is spent; returns the frames stepped.
  std::int64_t StepUntilDone(const tasks::Task<>& task, float delta, int maxFrames) {
    return world.StepUntil([&task] { return task.IsDone(); }, delta, maxFrames);
  }

  // These references turn false once their object is destroyed, which the fade tests use to see
  // that the window has gone.
  engine::Ref<UIPatch> window;
  engine::Ref<engine::Slider> slider;
};

/// "{0:f2}" of the exact value m / 2^shift, halves away from zero, computed in integers only.
std::string ExactTwoDecimals(std::uint64_t m, int shift) {
  // Fixed-point arithmetic: the low shift bits of m are the fraction, the rest is the whole part.
  // For 1152 with shift 10 the whole is 1 and the fraction 128; 128 * 100 = 12800 gives 12
  // hundredths and a rest of 512, which is exactly half, so the result is 1.13.
  const std::uint64_t one = std::uint64_t{1} << shift;
  std::uint64_t whole = m >> shift;
  // The fraction is below 2^20 for both shifts in use, so multiplying by 100 cannot overflow.
  const std::uint64_t scaled = (m & (one - 1)) * 100;
  std::uint64_t hundredths = scaled >> shift;
  const std::uint64_t rest = scaled & (one - 1);
  const std::uint64_t half = one >> 1;
  if (rest >= half) ++hundredths;
  // Rounding up can fill the whole unit. For 10239 bytes, 9 and 1023/1024 gives 99 hundredths and
  // a rest of 924, which rounds to 100 and must become 10.00.
  if (hundredths == 100) {
    ++whole;
    hundredths = 0;
  }
  // The padding keeps two digits: 2 hundredths print as 02, not 2.
  return std::to_string(whole) + "." + (hundredths < 10 ? "0" : "") + std::to_string(hundredths);
}

/// The display text by definition: the count as a 32-bit float, scaled exactly by a power of two.
std::string ReferenceDisplaySize(std::int64_t bytes) {
  if (bytes >= 1048576) {
    // Unsigned because the largest 64-bit count rounds up to 2^63 as a float, which a signed
    // 64-bit integer cannot hold.
    const auto asFloat = static_cast<std::uint64_t>(static_cast<float>(bytes));  // exact: float holds an integer
    return ExactTwoDecimals(asFloat, 20) + "MB";
  }
  // Negative counts end here too, so they are printed as plain bytes whatever their size.
  if (bytes < 1024) return std::to_string(bytes) + "B";
  return ExactTwoDecimals(static_cast<std::uint64_t>(bytes), 10) + "KB";
}

TEST_F(UIPatchTest, SetUpLeavesTheWindowInvisibleWithAnEmptyBarAndStatus) {
  auto tips = ChildComponent<engine::Text>(window->gameObject(), "Content/Adapter/TxtTips");
  auto group = window->GetComponent<engine::CanvasGroup>();
  auto boxTemplate = window->transform().Find("Content/Adapter/MessageBox");
  ASSERT_TRUE(tips && group && boxTemplate);
  EXPECT_EQ(tips->Value(), "");
  EXPECT_EQ(slider->Value(), 0.0f);
  EXPECT_EQ(group->Alpha(), 0.0f);
  EXPECT_FALSE(boxTemplate->gameObject().ActiveSelf());
  EXPECT_EQ(window->TargetValue(), 0.0f);
  EXPECT_TRUE(window->MessageBoxes().empty());
  // Templates name their components by a type string, so the class has to be registered under this
  // one.
  EXPECT_TRUE(engine::ComponentRegistry::IsRegistered("UIPatch"));
}

TEST_F(UIPatchTest, AWindowWithoutTheComponentGetsOneThatSetsItselfUp) {
  // A copy of the tree, so the edits below stay out of the loaded prefab.
  auto tree = engine::Resources::LoadPrefab("UI/UIPatch")->Tree();
  // The same template without its UIPatch entry and with a visible status and a full bar.
  auto& components = tree["components"];
  components.erase(std::remove_if(components.begin(), components.end(),
                                  [](const nlohmann::json& c) { return c["type"] == "UIPatch"; }),
                   components.end());
  // The indexes follow the order of children in the template, so moving a child there means
  // changing this path. The 1 written here has to be reset by the component's own setup.
  tree["children"][1]["children"][0]["children"][0]["components"][0]["value"] = 1;
  auto clone = engine::InstantiateTree(tree);
  // Guards the test itself: with the entry still present, AddOrGet would return the existing
  // component and nothing would be added.
  ASSERT_FALSE(clone->GetComponent<UIPatch>());
  auto added = hotlaunch::Expand::AddOrGet<UIPatch>(*clone);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->SliderValue(), 0.0f);
  EXPECT_EQ(added->Alpha(), 0.0f);
  added->OnPatchStatesChange("Prepare");
  EXPECT_EQ(ChildComponent<engine::Text>(*clone, "Content/Adapter/TxtTips")->Value(), "准备中");
}

TEST(UIPatchSizeTest, GetDisplaySizeTable) {
  struct Case {
    std::int64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1.00KB"},
      {1536, "1.50KB"},
      {1048575, "1024.00KB"},
      {1048576, "1.00MB"},
      {-5, "-5B"},
      {1152, "1.13KB"},    // exactly 1.125: a half goes away from zero, as "f2" does
      {1408, "1.38KB"},    // exactly 1.375
      {1049, "1.02KB"},    // 1.0244140625
      {10234, "9.99KB"},   // 9.994140625
      {10239, "10.00KB"},  // 9.9990234375 rounds up, carrying into the units
      {1029, "1.00KB"},    // 1.0048828125
      {1572864, "1.50MB"},
      {20971520, "20.00MB"},
      {16777217, "16.00MB"},  // above 2^24 the count is rounded to 24 bits first
      {std::numeric_limits<std::int64_t>::max(), "8796093022208.00MB"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808B"},
  };
  for (const auto& c : cases) EXPECT_EQ(UIPatch::GetDisplaySize(c.bytes), c.expected) << c.bytes;
}

TEST(UIPatchSizeTest, GetDisplaySizeRoundsTheFloatsExactValueCorrectly) {
  // Every fifth count of the kilobyte range against an integer-only reference; five is prime to
  // 1024, so every fraction of a kilobyte (every tie among them) is met.
  for (std::int64_t bytes = 1024; bytes < 1048576; bytes += 5) {
    const std::string got = UIPatch::GetDisplaySize(bytes);
    if (got != ReferenceDisplaySize(bytes)) {
      ADD_FAILURE() << bytes << ": " << got << " instead of " << ReferenceDisplaySize(bytes);
      // Stops at the first mismatch; a systematic error would otherwise report up to some 200,000
      // failures.
      break;
    }
  }
  // The megabyte range: neighbours of powers of two and random counts of every magnitude.
  std::vector<std::int64_t> counts;
  // Stops at bit 62, the highest power of two a signed 64-bit count can hold. The count just below
  // 2^20 is still in kilobytes and is skipped in the check loop.
  for (int bit = 20; bit < 63; ++bit) {
    for (std::int64_t delta : {-1, 0, 1}) counts.push_back((std::int64_t{1} << bit) + delta);
  }
  // The fixed seed gives the same counts on every run, so a failure can be repeated.
  std::mt19937_64 random(20240501);
  for (int i = 0; i < 200000; ++i) {
    // Gives 21 to 62 bits. The shift keeps that many bits of the random number, so the count stays
    // positive, and setting bit 20 keeps it at 1048576 or more.
    const int bits = 21 + static_cast<int>(random() % 42);
    counts.push_back(static_cast<std::int64_t>(random() >> (64 - bits)) | (std::int64_t{1} << 20));
  }
  for (std::int64_t bytes : counts) {
    if (bytes < 1048576) continue;
    ASSERT_EQ(UIPatch::GetDisplaySize(bytes), ReferenceDisplaySize(bytes)) << bytes;
  }
}

TEST_F(UIPatchTest, ProgressTargetOnlyRises) {
  struct Case {
    float progress;
    float target;
  } steps[] = {{0.5f, 0.5f},   {0.3f, 0.5f},   {0.5f, 0.5f},
               {0.75f, 0.75f}, {-1.0f, 0.75f}, {std::numeric_limits<float>::quiet_NaN(), 0.75f},
               {1.0f, 1.0f}};
  for (const auto& s : steps) {
    window->OnPatchProgress(s.progress);
    EXPECT_EQ(window->TargetValue(), s.target) << s.progress;
  }
}

TEST_F(UIPatchTest, BarGlidesWithSmoothDampAndStopsAtItsTarget) {
  window->OnPatchProgress(0.5f);
  float expected = 0, velocity = 0, previous = 0;
  for (int frame = 0; frame < 8; ++frame) {
    world.Step(0.125f);
    // SmoothDamp updates velocity through its reference, so the value has to be carried from frame
    // to frame as the window does. The same inputs in the same order make exact equality possible.
    expected = engine::mathf::SmoothDamp(expected, 0.5f, velocity, UIPatch::SMOOTH_TIME,
                                         std::numeric_limits<float>::infinity(), 0.125f);
    EXPECT_EQ(slider->Value(), expected) << frame;
    EXPECT_GE(slider->Value(), previous);
    EXPECT_LE(slider->Value(), 0.5f);
    previous = slider->Value();
  }
  // Another 25 seconds, ample for the bar to settle.
  for (int frame = 0; frame < 200; ++frame) world.Step(0.125f);
  EXPECT_TRUE(engine::mathf::Approximately(slider->Value(), 0.5f));
  // Once there, the bar is left alone: a value written by hand within the tolerance stays.
  const float settled = slider->Value();
  world.Step(0.125f);
  EXPECT_EQ(slider->Value(), settled);
}

TEST_F(UIPatchTest, OnUpdateDownloadShowsSizesAndLeavesTheTargetAlone) {
  window->OnPatchProgress(0.3f);
  // The total comes first in the call, but the text shows the downloaded size first. Here 1572864
  // is 1.5 * 2^20, hence 1.50MB.
  window->OnUpdateDownload(20971520, 1572864);
  EXPECT_EQ(window->StatusText(), "下载中  (1.50MB/20.00MB)");
  EXPECT_EQ(window->TargetValue(), 0.3f);
  // Each size picks its own unit, so bytes and kilobytes can stand side by side.
  window->OnUpdateDownload(1536, 0);
  EXPECT_EQ(window->StatusText(), "下载中  (0B/1.50KB)");
  EXPECT_EQ(window->TargetValue(), 0.3f);
}

TEST_F(UIPatchTest, StatusShowsLocalisedTextsAndNothingForAnUnknownKey) {
  window->OnPatchStatesChange("Initialize");
  EXPECT_EQ(window->StatusText(), "正在初始化");
  // An unknown key clears the line instead of leaving the previous status in place.
  window->OnPatchStatesChange("NoSuchKey");
  EXPECT_EQ(window->StatusText(), "");
  window->OnPatchStatesChange("download");  // keys are case-sensitive
  EXPECT_EQ(window->StatusText(), "");
}

TEST_F(UIPatchTest, WithoutPatchTextsEveryStatusIsEmpty) {
  // This works because opening the window has not loaded the texts yet; an asset already loaded
  // would outlive its file.
  std::filesystem::remove(dir.Path() / "PatchLocalization.json");
  testing_support::LogCapture log;
  window->OnPatchStatesChange("Initialize");
  EXPECT_EQ(window->StatusText(), "");
  window->OnUpdateDownload(2048, 1024);
  // The sizes are appended even to an empty text, which leaves the two separating spaces at the
  // front.
  EXPECT_EQ(window->StatusText(), "  (1.00KB/2.00KB)");
  EXPECT_EQ(log.Count("未找到配置文件"), 2u);
}

TEST_F(UIPatchTest, WaitProgressCompletedDrivesTheBarToOneThenHolds) {
  window->OnPatchProgress(0.25f);
  auto task = window->WaitProgressCompleted();
  EXPECT_EQ(window->TargetValue(), 1.0f);
  EXPECT_FALSE(task.IsDone());
  // Wait until the displayed value reaches 0.98: it is then set to exactly 1.
  int frames = 0;
  // The frame limit ends the loop if the bar never fills; the assertion after it then fails.
  while (slider->Value() < 1.0f && frames < 1000) {
    EXPECT_FALSE(task.IsDone());
    world.Step(0.0625f);
    ++frames;
  }
  ASSERT_EQ(slider->Value(), 1.0f);
  EXPECT_FALSE(task.IsDone());
  // Then 0.2 s of scaled time: four frames of 1/16 s, the first counted after the set.
  for (int i = 0; i < 3; ++i) {
    world.Step(0.0625f);
    EXPECT_FALSE(task.IsDone()) << i;
  }
  world.Step(0.0625f);
  EXPECT_TRUE(task.IsDone());
}

TEST_F(UIPatchTest, WaitProgressCompletedAtNinetyEightStillSetsOneAndWaits) {
  // Slider and target are equal and already past 0.98, so no glide is needed, yet the jump to 1
  // still waits for the next frame.
  slider->SetValue(0.985f);
  window->OnPatchProgress(0.985f);
  auto task = window->WaitProgressCompleted();
  EXPECT_FALSE(task.IsDone());
  world.Step(0.0625f);
  EXPECT_EQ(slider->Value(), 1.0f);
  EXPECT_FALSE(task.IsDone());
  // The frame that set the bar to 1 is not part of this count; the hold takes four more.
  EXPECT_EQ(StepUntilDone(task, 0.0625f, 100), 4);
}

TEST_F(UIPatchTest, TimeScaleZeroFreezesFadesTheBarAndTheWait) {
  world.SetTimeScale(0);
  window->OnPatchProgress(0.5f);
  auto fade = window->FadeIn(0.5f);
  auto wait = window->WaitProgressCompleted();
  // At normal speed these 12.5 seconds would outlast both the fade and the hold, so only the time
  // scale can keep them pending.
  for (int i = 0; i < 100; ++i) world.Step(0.125f);
  EXPECT_EQ(window->Alpha(), 0.0f);
  EXPECT_EQ(slider->Value(), 0.0f);
  EXPECT_FALSE(fade.IsDone());
  EXPECT_FALSE(wait.IsDone());
}

TEST_F(UIPatchTest, TimeScaleZeroFreezesTheHoldAfterTheBarIsFull) {
  slider->SetValue(0.99f);
  auto wait = window->WaitProgressCompleted();
  // 0.99 is past the 0.98 threshold, so a single frame fills the bar and the hold begins.
  world.Step(0.0625f);
  ASSERT_EQ(slider->Value(), 1.0f);
  world.SetTimeScale(0);
  for (int i = 0; i < 100; ++i) world.Step(0.0625f);
  EXPECT_FALSE(wait.IsDone());
  world.SetTimeScale(1);
  // The hold still needs its full four frames, so the 100 frozen ones added nothing to it.
  EXPECT_EQ(StepUntilDone(wait, 0.0625f, 100), 4);
}

TEST_F(UIPatchTest, FadeInIsLinearAndTakesItsFirstStepAtOnce) {
  world.Step(0.125f);  // the fade starts inside a frame of 1/8 s
  auto fade = window->FadeIn(0.5f);
  std::vector<float> alphas{window->Alpha()};
  while (!fade.IsDone() && alphas.size() < 10) {
    world.Step(0.125f);
    alphas.push_back(window->Alpha());
  }
  // Each frame adds 0.125 / 0.5 = 0.25, the first time inside the call itself. The second 1.0 is
  // there because the task ends one frame after full opacity is reached.
  EXPECT_EQ(alphas, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
  EXPECT_TRUE(fade.IsDone());
}

TEST_F(UIPatchTest, ZeroDurationsActAtOnce) {
  auto fadeIn = window->FadeIn(0);
  EXPECT_TRUE(fadeIn.IsDone());
  EXPECT_EQ(window->Alpha(), 1.0f);
  // A negative duration behaves like zero.
  auto negative = window->FadeIn(-1);
  EXPECT_TRUE(negative.IsDone());
  // Taken before the fade, because the window may not be used to reach its object afterwards.
  auto root = engine::Ref<engine::GameObject>(&window->gameObject());
  auto fadeOut = window->FadeOutAndDestroy(0);
  EXPECT_TRUE(fadeOut.IsDone());
  EXPECT_FALSE(root);
  EXPECT_FALSE(slider);
}

TEST_F(UIPatchTest, FadeOutStartsFromTheCurrentOpacityAndDestroysAFrameAfterZero) {
  window->FadeIn(0).Forget();
  window->ShowMessageBox("box", nullptr);
  auto box = window->MessageBoxes()[0]->CloneObject();
  window->GetComponent<engine::CanvasGroup>()->SetAlpha(0.5f);
  // Gives the current frame a length of 1/8 s, which the fade uses for its first step inside the
  // call.
  world.Step(0.125f);
  auto root = engine::Ref<engine::GameObject>(&window->gameObject());
  auto fade = window->FadeOutAndDestroy(0.5f);
  std::vector<float> alphas{window->Alpha()};
  for (int i = 0; i < 3; ++i) {
    world.Step(0.125f);
    alphas.push_back(window->Alpha());
  }
  // The duration covers the opacity that is left, not the full range: 0.5 over 0.5 s falls by
  // 0.125 a frame.
  EXPECT_EQ(alphas, (std::vector<float>{0.375f, 0.25f, 0.125f, 0.0f}));
  EXPECT_TRUE(root);
  world.Step(0.125f);
  EXPECT_TRUE(fade.IsDone());
  EXPECT_FALSE(root);
  EXPECT_FALSE(box);  // the boxes go with the window
}

TEST_F(UIPatchTest, WaitsEndQuietlyWhenTheWindowIsDestroyed) {
  auto fade = window->FadeIn(1);
  auto wait = window->WaitProgressCompleted();
  // Both tasks are still pending here; they must finish as done rather than hang or refer to the
  // lost window.
  engine::Destroy(&window->gameObject());
  world.Step(0.125f);
  world.Step(0.125f);
  EXPECT_TRUE(fade.IsDone());
  EXPECT_TRUE(wait.IsDone());
  EXPECT_FALSE(fade.IsFaulted());
}

}  // namespace
