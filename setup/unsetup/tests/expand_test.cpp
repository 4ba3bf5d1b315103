// The expandable dialog base: the collapsed height is the boundary's
// bottom, the advanced controls are disabled while collapsed, two toggles
// give the first size back, expanding near the screen's bottom pulls the
// dialog back inside, a refused change changes nothing, and controls a
// derived dialog enables after expanding stay so until the next toggle.
#include "expand.h"

#include <gtest/gtest.h>

#include <functional>

#include "tltest.h"

namespace {

// Runs a small modal dialog derived from ExpandableDialog and checks its size, control states and
// toggle text from inside its own message loop. RunDialog wraps a test body, the dialog posts
// itself WM_APP during initialisation, and handling that message runs the body and ends the
// dialog. Overridden hooks let a body refuse a change or alter a control after one. The constant
// here exists for its initialiser, which sets the time scale before the tests start; the final 0
// keeps a value already in the environment.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

class TestDialog : public ExpandableDialog {
 public:
  explicit TestDialog(std::function<void(TestDialog&)> body)
      : ExpandableDialog(600, nullptr, 500, 501, 601, 602, true), body_(std::move(body)) {}
  BOOL OnInitDialog() override {
    ExpandableDialog::OnInitDialog();
    // Posted, not called directly, so the body runs from the message loop once initialisation,
    // with its first collapse, has finished.
    PostMessage(WM_APP);
    return TRUE;
  }
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override {
    if (message == WM_APP) {
      body_(*this);
      // Reached even when an ASSERT in the body fails, because that returns from the body alone;
      // without it DoModal would not come back.
      EndDialog(IDOK);
      return TRUE;
    }
    return ExpandableDialog::OnWndMsg(message, w, l, result);
  }
  bool OnExpanding(bool current) override {
    ++asked;
    // With allow false the base is not asked at all, and the refusal goes straight back to the
    // caller.
    return allow && ExpandableDialog::OnExpanding(current);
  }
  void OnExpanded(bool state) override {
    told.push_back(state);
    // Runs after the base has enabled the advanced controls, so 503 ends up disabled while 502 and
    // 504 stay enabled.
    if (state && enableOnlyA) ::EnableWindow(GetDlgItem(503), FALSE);
  }
  // Screen coordinates, as in Item, so the two rectangles can be compared directly.
  RECT Window() const {
    RECT r{};
    GetWindowRect(m_hWnd, &r);
    return r;
  }
  RECT Item(int id) const {
    RECT r{};
    GetWindowRect(GetDlgItem(id), &r);
    return r;
  }
  bool Enabled(int id) const { return ::IsWindowEnabled(GetDlgItem(id)) != FALSE; }
  std::string Text(int id) const { return std::string(CString::FromWindow(GetDlgItem(id))); }

  bool allow = true;
  bool enableOnlyA = false;
  int asked = 0;
  // The states reported by OnExpanded in order; the first entry is the false of the initial
  // collapse.
  std::vector<bool> told;

 private:
  std::function<void(TestDialog&)> body_;
};

// Checks that the dialog ended with IDOK and that the body was entered, so a dialog that fails to
// open cannot pass unnoticed.
void RunDialog(std::function<void(TestDialog&)> body) {
  bool ran = false;
  TestDialog dialog([&](TestDialog& d) {
    body(d);
    ran = true;
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(ran);
}

TEST(UnsetupExpandableDialog, InitialisationCollapsesToTheBoundary) {
  RunDialog([](TestDialog& d) {
    EXPECT_FALSE(d.IsExpanded());
    const RECT w = d.Window(), b = d.Item(500);
    EXPECT_EQ(w.bottom, b.bottom) << "as high as the boundary's bottom";
    for (int id : {502, 503, 504}) EXPECT_FALSE(d.Enabled(id)) << id;
    EXPECT_TRUE(d.Enabled(501));
    EXPECT_TRUE(d.Enabled(1));
    EXPECT_FALSE(::IsWindowVisible(d.GetDlgItem(500))) << "the boundary is hidden";
    EXPECT_EQ(d.Text(501), "more");
  });
}

TEST(UnsetupExpandableDialog, TwoTogglesGiveTheFirstSizeBack) {
  RunDialog([](TestDialog& d) {
    const RECT collapsed = d.Window();
    EXPECT_TRUE(d.ToggleExpansion());
    const RECT expanded = d.Window();
    EXPECT_GT(expanded.bottom - expanded.top, collapsed.bottom - collapsed.top);
    EXPECT_EQ(d.Text(501), "less");
    for (int id : {502, 503, 504}) EXPECT_TRUE(d.Enabled(id)) << id;
    EXPECT_TRUE(d.ToggleExpansion());
    const RECT again = d.Window();
    // Sizes are compared, not positions, since expanding may move the window.
    EXPECT_EQ(again.bottom - again.top, collapsed.bottom - collapsed.top);
    EXPECT_EQ(again.right - again.left, collapsed.right - collapsed.left);
    EXPECT_TRUE(d.ToggleExpansion());
    const RECT back = d.Window();
    EXPECT_EQ(back.bottom - back.top, expanded.bottom - expanded.top);
    EXPECT_TRUE(d.Expand(true)) << "already expanded";
  });
}

TEST(UnsetupExpandableDialog, AClickOnTheToggleExpandsBeforeTheCommandGoesOn) {
  RunDialog([](TestDialog& d) {
    d.SendMessage(WM_COMMAND, MAKEWPARAM(501, BN_CLICKED), reinterpret_cast<LPARAM>(d.GetDlgItem(501)));
    EXPECT_TRUE(d.IsExpanded());
    // Same control, other notification code: if the code were ignored, this would collapse the
    // dialog again.
    d.SendMessage(WM_COMMAND, MAKEWPARAM(501, BN_SETFOCUS), reinterpret_cast<LPARAM>(d.GetDlgItem(501)));
    EXPECT_TRUE(d.IsExpanded()) << "only a click toggles";
  });
}

TEST(UnsetupExpandableDialog, ExpandingNearTheScreensBottomPullsTheDialogInside) {
  RunDialog([](TestDialog& d) {
    const int screen = GetSystemMetrics(SM_CYSCREEN);
    RECT w = d.Window();
    const int collapsedHeight = w.bottom - w.top;
    // Leaves two pixels below the collapsed dialog: with a screen of 768 and a height of 200 the
    // top is 566 and the bottom 766, so growing by more than two would cross the edge.
    SetWindowPos(d.m_hWnd, nullptr, w.left, screen - collapsedHeight - 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(d.Expand(true));
    w = d.Window();
    EXPECT_LE(w.bottom, screen);
    EXPECT_GE(w.top, 0);
  });
}

TEST(UnsetupExpandableDialog, ARefusedChangeChangesNothing) {
  RunDialog([](TestDialog& d) {
    const RECT before = d.Window();
    // Set after the initial collapse, which is why told holds exactly one entry below.
    d.allow = false;
    EXPECT_FALSE(d.Expand(true));
    EXPECT_FALSE(d.IsExpanded());
    const RECT after = d.Window();
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    EXPECT_EQ(d.Text(501), "more");
    EXPECT_FALSE(d.Enabled(502));
    EXPECT_EQ(d.told.size(), 1u) << "only the collapse of the initialisation was told";
  });
}

TEST(UnsetupExpandableDialog, ControlsTheDerivedDialogSetStaySoUntilTheNextToggle) {
  RunDialog([](TestDialog& d) {
    d.enableOnlyA = true;
    ASSERT_TRUE(d.Expand(true));
    EXPECT_TRUE(d.Enabled(502));
    EXPECT_FALSE(d.Enabled(503)) << "the derived dialog disabled it after the change";
    EXPECT_TRUE(d.Enabled(504));
    EXPECT_FALSE(d.Enabled(503));
    ASSERT_TRUE(d.Expand(false));
    EXPECT_FALSE(d.Enabled(502));
    d.enableOnlyA = false;
    // With the hook's change switched off, expanding enables 503 again: its earlier disabled state
    // is not remembered across toggles.
    ASSERT_TRUE(d.Expand(true));
    EXPECT_TRUE(d.Enabled(503));
  });
}

}  // namespace
