// The caret: made hidden, shown and hidden in pairs, moved, and gone with
// its window or another thread's call.
#include <gtest/gtest.h>

#include <thread>

#include "ui_test_util.h"
#include "windows.h"

namespace tl::ui {
// Walks one window's caret through its life in a single test, where each step builds on the hide
// count the earlier ones left. CaretShownIn tells whether the caret shows in a given window and
// can fill in its rectangle; the public calls do the rest.
bool CaretShownIn(HWND h, RECT* r);
}

namespace {

class Caret : public uitest::UiTest {};

TEST_F(Caret, ShownAsOftenAsHiddenMovedAndGoneWithItsWindow) {
  HWND h = Make("caret");
  POINT p;
  EXPECT_FALSE(GetCaretPos(&p)) << "no caret yet";
  ASSERT_TRUE(CreateCaret(h, nullptr, 1, 13));
  EXPECT_FALSE(tl::ui::CaretShownIn(h, nullptr)) << "made hidden";
  EXPECT_TRUE(ShowCaret(h));
  RECT r;
  EXPECT_TRUE(tl::ui::CaretShownIn(h, &r));
  EXPECT_TRUE(SetCaretPos(30, 4));
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 4);
  EXPECT_TRUE(tl::ui::CaretShownIn(h, &r));
  EXPECT_EQ(r.right - r.left, 1);
  EXPECT_EQ(r.bottom - r.top, 13);
  EXPECT_TRUE(HideCaret(h));
  // Null means the caret of whichever window of this thread owns it, so the hide count reaches two
  // and the first ShowCaret below only brings it down to one.
  EXPECT_TRUE(HideCaret(nullptr));
  EXPECT_TRUE(ShowCaret(h));
  EXPECT_FALSE(tl::ui::CaretShownIn(h, nullptr)) << "hidden twice, shown once";
  EXPECT_TRUE(ShowCaret(h));
  EXPECT_TRUE(tl::ui::CaretShownIn(h, nullptr));
  HWND other = Make("other");
  EXPECT_FALSE(ShowCaret(other)) << "another window's caret";
  bool fromThread = true;
  std::thread t([&] { fromThread = CreateCaret(h, nullptr, 1, 1); });
  t.join();
  EXPECT_FALSE(fromThread) << "only the window's thread makes its caret";
  DestroyWindow(h);
  EXPECT_FALSE(GetCaretPos(&p)) << "gone with its window";
  EXPECT_FALSE(DestroyCaret());
}

}  // namespace
