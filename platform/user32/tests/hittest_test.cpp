// What the pointer meets: a group box and a static control that does not
// notify let it through to the controls they surround, as on the platform,
// so a click on a button inside a group box reaches the button.
#include <gtest/gtest.h>

#include "windows.h"

namespace {

TEST(PointerHit, GroupBoxesAndQuietStaticsLetThePointerThrough) {
  HWND top = CreateWindowExA(0, "#32770", "Hit", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(top, nullptr);
  // Made first, so above what follows in the order of siblings.
  HWND group = CreateWindowExA(0, "BUTTON", "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 280, 180, top,
                               reinterpret_cast<HMENU>(1), nullptr, nullptr);
  HWND label = CreateWindowExA(0, "STATIC", "Label", WS_CHILD | WS_VISIBLE, 20, 30, 100, 20, top,
                               reinterpret_cast<HMENU>(2), nullptr, nullptr);
  HWND notifying = CreateWindowExA(0, "STATIC", "Link", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 20, 60, 100, 20, top,
                                   reinterpret_cast<HMENU>(3), nullptr, nullptr);
  HWND button = CreateWindowExA(0, "BUTTON", "Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 30, 100, 60, top,
                                reinterpret_cast<HMENU>(4), nullptr, nullptr);
  ASSERT_TRUE(group && label && notifying && button);
  EXPECT_EQ(SendMessageA(group, WM_NCHITTEST, 0, MAKELPARAM(150, 150)), HTTRANSPARENT);
  struct Case {
    POINT at;  // in the window's client area
    HWND hit;
    const char* why;
  } cases[] = {
      {{70, 40}, button, "through the group box and the quiet label"},
      {{70, 70}, notifying, "a static that notifies takes the pointer"},
      {{200, 150}, top, "inside the group box, over nothing else"},
  };
  for (const Case& c : cases) {
    POINT screen = c.at;
    ClientToScreen(top, &screen);
    EXPECT_EQ(WindowFromPoint(screen), c.hit) << c.why;
  }
  DestroyWindow(top);
}

}  // namespace
