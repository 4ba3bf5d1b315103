// The recipient page and the send sheet as objects, without the library
// around them: the page's button-update message while the page has no
// window yet goes back to the thread's queue, with its arguments; the
// sheet's context menu over the control that follows its help button is
// handled by doing nothing, elsewhere it is left to the default handling.
#include <gtest/gtest.h>

#include "senddlg.h"
#include "tltest.h"
#include "tndsend.h"

// What the library's application object gives the page and the sheet.
namespace senddlg {
bool FaxOnlyInstallation() { return true; }
HINSTANCE ModuleInstance() { return nullptr; }
CString LoadText(UINT) { return CString(); }
std::string HelpFile(UINT) { return std::string(); }
}  // namespace senddlg

extern "C" void* TndSendBeginWaitMessage(LPCSTR) { return nullptr; }
extern "C" DWORD TndSendEndWaitMessage(void*) { return 0; }

namespace {

constexpr UINT kUpdateButtons = WM_USER + 100;

TEST(RecipientPage, TheButtonUpdateWithoutAWindowGoesBackToTheThread) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
  senddlg::CFaxRecipient page;
  LRESULT result = 5;
  EXPECT_TRUE(page.OnWndMsg(kUpdateButtons, 7, 9, &result));
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, kUpdateButtons, kUpdateButtons, PM_REMOVE)) << "posted again";
  EXPECT_EQ(m.hwnd, nullptr) << "to the thread";
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.lParam, 9);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "once";
}

// A window standing in for the sheet's: the sheet's own buttons (made as
// at its creation, not yet placed) and, after them, an edit.
TEST(SendSheet, AContextMenuOverTheControlAfterHelpIsHandledAsNothing) {
  HWND window = CreateWindowExA(0, "STATIC", "sheet", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  {
    senddlg::CFaxPropertySheet sheet;
    ASSERT_TRUE(sheet.Attach(window));
    ASSERT_TRUE(sheet.OnCreate());
    HWND help = GetDlgItem(window, 2002);
    ASSERT_NE(help, nullptr);
    HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 20, 40, 120, 24, window,
                                reinterpret_cast<HMENU>(50), nullptr, nullptr);
    ASSERT_EQ(GetNextDlgTabItem(window, help, FALSE), edit);
    RECT r;
    GetWindowRect(edit, &r);
    struct Case {
      const char* what;
      POINT at;
      BOOL handled;
    } cases[] = {
        {"inside the control after help", {(r.left + r.right) / 2, (r.top + r.bottom) / 2}, TRUE},
        {"its top left corner", {r.left, r.top}, TRUE},
        {"just below it", {r.left, r.bottom}, FALSE},
        {"elsewhere on the sheet", {r.right + 50, r.bottom + 50}, FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(sheet.OnContextMenu(window, c.at), c.handled) << c.what;
    sheet.Detach();
  }
  DestroyWindow(window);
}

}  // namespace
