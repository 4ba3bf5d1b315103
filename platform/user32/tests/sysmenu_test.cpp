// The window menu's item states: SC_CLOSE greyed stops the close box's
// command and Alt+F4; enabled again, they close the window.
#include <gtest/gtest.h>

#include "ui_test_util.h"
#include "windows.h"

namespace {

using uitest::Recorder;

// Checks that greying SC_CLOSE in a window's system menu blocks both routes to WM_CLOSE, and that
// enabling the item or reverting the menu brings the default state back. Each case makes a
// recording window through the fixture, changes the item through the handle GetSystemMenu gives,
// and reads the outcome from GetMenuState, IsWindow or the recorder's messages.
class SysMenu : public uitest::UiTest {};

TEST_F(SysMenu, GreyedCloseStopsTheCloseCommandAndAltF4) {
  HWND h = Make("menu");
  HMENU m = GetSystemMenu(h, FALSE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetSystemMenu(h, FALSE), m);
  EXPECT_EQ(GetMenuState(m, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(GetMenuState(m, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(GetMenuState(m, 5, MF_BYPOSITION), static_cast<UINT>(MF_GRAYED)) << "SC_CLOSE is the last item";
  SendMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  SendMessageA(h, WM_SYSKEYDOWN, VK_F4, 0);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(Recorder::Get().Of(h, {WM_CLOSE}).empty());

  // EnableMenuItem answers the item's earlier state, so MF_GRAYED also shows that the two blocked
  // messages left it greyed.
  EXPECT_EQ(EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  SendMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetMenuState(reinterpret_cast<HMENU>(0x1234), SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  EXPECT_EQ(EnableMenuItem(m, 0x1234, MF_BYCOMMAND), -1) << "an item the menu lacks";
}

TEST_F(SysMenu, RevertRestoresTheDefaultStates) {
  HWND h = Make("revert");
  HMENU m = GetSystemMenu(h, FALSE);
  // MF_BYCOMMAND is 0, so MF_GRAYED alone still picks the item by its command.
  EnableMenuItem(m, SC_CLOSE, MF_GRAYED);
  EXPECT_EQ(GetSystemMenu(h, TRUE), nullptr);
  m = GetSystemMenu(h, FALSE);
  EXPECT_EQ(GetMenuState(m, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(MF_ENABLED));
  EXPECT_EQ(GetSystemMenu(reinterpret_cast<HWND>(0x7777), FALSE), nullptr);
}

}  // namespace
