/*
 * Checks the pool of message boxes a patch window keeps, and the box class on its own.
 * ShowMessageBox takes the first hidden box of the window's list whose clone still exists, or else
 * clones the hidden template, and moves the box in front of its siblings. A click on OK runs the
 * callback while the box is still shown and then hides it, which clears its text and callback and
 * frees it for reuse. The tests follow that cycle through list size, sibling order and listener
 * counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/src/ui/MessageBox.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include "tests/ui/ScreensFixture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::MessageBox;
using hotlaunch::UIPatch;

class MessageBoxTest : public ui_test::ScreensTest {
 protected:
  // The base class must be set up before the window can be opened. A fatal failure in SetUp keeps
  // the test body from running, so the tests use window and adapter unchecked.
  void SetUp() override {
    ScreensTest::SetUp();
    window = Open<UIPatch>("UI/UIPatch");
    ASSERT_TRUE(window);
    adapter = window->transform().Find("Content/Adapter");
    ASSERT_TRUE(adapter);
  }

  // The index is the order of creation, which reuse does not change; at() throws for a box that
  // was never made.
  MessageBox& Box(std::size_t index) { return *window->MessageBoxes().at(index); }

  // A box without a button is reported as a failure here instead of being dereferenced. The ASSERT
  // leaves only this helper, not the test.
  static void Click(MessageBox& box) {
    ASSERT_TRUE(box.OKButton());
    box.OKButton()->Click();
  }

  // Texts of the visible boxes in list order, whichever of them lies on top.
  std::vector<std::string> ShownTexts() {
    std::vector<const MessageBox*> shown;
    window->GetShownBoxes(shown);
    std::vector<std::string> texts;
    for (const MessageBox* box : shown) texts.push_back(box->ContentText());
    return texts;
  }

  engine::Ref<UIPatch> window;
  // Parent of the template, the clones, the progress bar and the status line, so their sibling
  // indexes can be compared.
  engine::Ref<engine::Transform> adapter;
};

TEST_F(MessageBoxTest, TwoBoxesAreShownNewestOnTopAndThenReusedInListOrder) {
  // Counted with the template already in place, so the difference is the number of clones.
  const int childrenBefore = adapter->ChildCount();
  window->ShowMessageBox("first", nullptr);
  window->ShowMessageBox("second", nullptr);
  ASSERT_EQ(window->MessageBoxes().size(), 2u);
  EXPECT_EQ(adapter->ChildCount(), childrenBefore + 2);
  EXPECT_TRUE(Box(0).ActiveSelf());
  EXPECT_TRUE(Box(1).ActiveSelf());
  // The newest box is the last sibling: above the bar, the status line and the first box.
  EXPECT_EQ(Box(1).CloneObject()->transform().GetSiblingIndex(), adapter->ChildCount() - 1);
  EXPECT_GT(Box(1).CloneObject()->transform().GetSiblingIndex(), Box(0).CloneObject()->transform().GetSiblingIndex());
  EXPECT_GT(Box(0).CloneObject()->transform().GetSiblingIndex(), adapter->Find("Slider")->GetSiblingIndex());
  EXPECT_GT(Box(0).CloneObject()->transform().GetSiblingIndex(), adapter->Find("TxtTips")->GetSiblingIndex());
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"first", "second"}));

  // Box 1 is hidden first and box 0 last. That box 0 is taken next therefore shows that the search
  // follows the list and not the order in which boxes became free.
  Click(Box(1));
  Click(Box(0));
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{});

  const auto firstClone = Box(0).CloneObject();
  window->ShowMessageBox("third", nullptr);
  EXPECT_EQ(window->MessageBoxes().size(), 2u);
  EXPECT_EQ(adapter->ChildCount(), childrenBefore + 2);  // nothing cloned
  EXPECT_EQ(Box(0).CloneObject(), firstClone);
  EXPECT_TRUE(Box(0).ActiveSelf());
  EXPECT_FALSE(Box(1).ActiveSelf());
  // Box 0 lay below box 1 until now, so being reused has to move it to the end again.
  EXPECT_EQ(Box(0).CloneObject()->transform().GetSiblingIndex(), adapter->ChildCount() - 1);
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"third"});
}

TEST_F(MessageBoxTest, OkCallsTheCallbackOnceWhileShownThenHides) {
  int calls = 0;
  bool shownDuringCall = false;
  std::string textDuringCall;
  // Records what can be seen from inside the callback, since the box is hidden and its text gone
  // by the time Click returns.
  window->ShowMessageBox("retry?", [&] {
    ++calls;
    shownDuringCall = Box(0).ActiveSelf();
    textDuringCall = Box(0).ContentText();
  });
  Click(Box(0));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(shownDuringCall);
  EXPECT_EQ(textDuringCall, "retry?");
  EXPECT_FALSE(Box(0).ActiveSelf());
  EXPECT_EQ(Box(0).ContentText(), "");
  // The callback is forgotten with the hide: a further click calls nothing.
  Click(Box(0));
  EXPECT_EQ(calls, 1);
  // Reuse does not add a second listener to the pooled button.
  window->ShowMessageBox("again", [&] { ++calls; });
  // A listener added at each showing would make this 2, and one click would then call the callback
  // twice.
  EXPECT_EQ(Box(0).OKButton()->OnClick().ListenerCount(), 1u);
  Click(Box(0));
  EXPECT_EQ(calls, 2);
}

TEST_F(MessageBoxTest, ABoxWithoutCallbackJustHides) {
  window->ShowMessageBox("note", nullptr);
  Click(Box(0));
  EXPECT_FALSE(Box(0).ActiveSelf());
  EXPECT_EQ(Box(0).ContentText(), "");
}

// Box 0 is still shown while its own callback runs, so the call inside finds no free box and adds
// box 1. When the callback returns, box 0 hides and must leave the new box alone.
TEST_F(MessageBoxTest, ABoxOpenedFromInsideAnOkCallbackTakesAnotherBox) {
  window->ShowMessageBox("first", nullptr);
  Click(Box(0));  // one free box exists now
  window->ShowMessageBox("failed, retry", [this] { window->ShowMessageBox("failed again", nullptr); });
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  Click(Box(0));
  ASSERT_EQ(window->MessageBoxes().size(), 2u);
  EXPECT_FALSE(Box(0).ActiveSelf());
  EXPECT_TRUE(Box(1).ActiveSelf());
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"failed again"});
}

// The template is only a pattern: boxes show copies of it placed under the same parent.
TEST_F(MessageBoxTest, TheTemplateStaysHiddenAndClonesStartHidden) {
  auto boxTemplate = adapter->Find("MessageBox");
  window->ShowMessageBox("shown", nullptr);
  EXPECT_FALSE(boxTemplate->gameObject().ActiveSelf());
  EXPECT_NE(Box(0).CloneObject().Get(), &boxTemplate->gameObject());
  EXPECT_EQ(Box(0).CloneObject()->transform().Parent().Get(), adapter.Get());
  // Pressing the template's own button does nothing: no box listens to it.
  EXPECT_EQ(boxTemplate->Find("BtnOK")->GetComponent<engine::Button>()->OnClick().ListenerCount(), 0u);
}

// The box stays in the list after its clone is gone, reporting itself as hidden. Taking it by that
// alone would show nothing, so the list grows to 2 and the new text appears in box 1.
TEST_F(MessageBoxTest, ABoxWhoseCloneWasDestroyedIsNotTakenAgain) {
  window->ShowMessageBox("first", nullptr);
  Click(Box(0));
  engine::Destroy(Box(0).CloneObject().Get());
  EXPECT_FALSE(Box(0).ActiveSelf());
  window->ShowMessageBox("second", nullptr);
  ASSERT_EQ(window->MessageBoxes().size(), 2u);
  EXPECT_TRUE(Box(1).ActiveSelf());
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"second"});
}

// The same text is shown twice in the same box, so nothing but the count can tell the second
// showing from the first.
TEST_F(MessageBoxTest, ShowCountTellsEachShowingApart) {
  window->ShowMessageBox("a", nullptr);
  EXPECT_EQ(Box(0).ShowCount(), 1u);
  Click(Box(0));
  window->ShowMessageBox("a", nullptr);
  EXPECT_EQ(Box(0).ShowCount(), 2u);
}

// The clone has neither a text nor a button. Show must still activate it, but the text has nowhere
// to go, so ContentText stays empty.
TEST(MessageBoxAloneTest, ACloneWithoutItsChildrenStillShowsAndHides) {
  engine::World world;
  auto clone = engine::GameObject::Create("Bare", engine::TransformKind::Rect);
  clone->SetActive(false);
  MessageBox box;
  box.Create(*clone);
  EXPECT_FALSE(box.ActiveSelf());
  box.Show("text", [] {});
  EXPECT_TRUE(box.ActiveSelf());
  EXPECT_EQ(box.ContentText(), "");
  box.Hide();
  EXPECT_FALSE(box.ActiveSelf());
  engine::Destroy(clone.Get());
  box.Show("text", nullptr);  // nothing left to show; no crash
  EXPECT_FALSE(box.ActiveSelf());
}

TEST(MessageBoxAloneTest, AButtonOutlivingItsBoxCallsNothing) {
  engine::World world;
  auto clone = engine::GameObject::Create("Box", engine::TransformKind::Rect);
  // Has the name the template uses for its OK button; the listener count below shows that Create
  // finds it.
  auto button = engine::GameObject::Create("BtnOK", engine::TransformKind::Rect, &clone->transform());
  auto ok = button->AddComponent<engine::Button>();
  int calls = 0;
  {
    MessageBox box;
    box.Create(*clone);
    box.Show("text", [&] { ++calls; });
    EXPECT_EQ(ok->OnClick().ListenerCount(), 1u);
  }
  // The box ended while its button lives on, so it must have taken its listener away; otherwise a
  // click would reach into a destroyed box.
  EXPECT_EQ(ok->OnClick().ListenerCount(), 0u);
  ok->Click();
  EXPECT_EQ(calls, 0);
}

}  // namespace
