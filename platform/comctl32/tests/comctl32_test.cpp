// Common controls: the progress bar's range and steps, and property sheets
// with one or two pages (their notifications, answers, buttons and layout),
// modal and modeless.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tltest.h"
#include "win/commctrl.h"
#include "windows.h"

namespace {

// Drives progress bars and property sheets through real windows and messages, and checks return
// values, pixel positions and the notifications that reach the pages. The sheet cases share one
// page procedure, which logs each WM_NOTIFY code, asks a replaceable function for the answer, and
// posts itself a message that runs a per-case hook. A modal PropertySheetA call blocks, so the
// hook must be set before it and must post the command that ends the sheet. The log and both
// functions are statics that outlive a case, so the fixture resets them before each one.
INT_PTR CALLBACK Plain(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST(Progress, PositionStaysInTheRangeAndSizesFromDialogUnits) {
  InitCommonControls();
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(210), nullptr, Plain, 0);
  ASSERT_NE(dlg, nullptr) << GetLastError();
  HWND bar = GetDlgItem(dlg, 1);
  RECT r;
  GetWindowRect(bar, &r);
  // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to dialog
  // coordinates.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 69);
  EXPECT_EQ(r.top, 76);
  EXPECT_EQ(r.right - r.left, 321);
  EXPECT_EQ(r.bottom - r.top, 13);

  EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100)), MAKELONG(0, 100));
  // One message and its two checks: what SendMessage returns, then the position read back with
  // PBM_GETPOS.
  struct Step {
    UINT msg;
    WPARAM w;
    LRESULT previous;
    int pos;
  };
  // The rows build on each other, so their order matters. 80 + 30 would be 110 but stops at 100,
  // and PBM_SETSTEP returns the former step of 10, not a position. The new step of 25 takes 90 to
  // 100 rather than 115, and -5 becomes 0.
  const Step steps[] = {{PBM_SETPOS, 50, 0, 50},     {PBM_DELTAPOS, 30, 50, 80},
                        {PBM_DELTAPOS, 30, 80, 100}, {PBM_SETSTEP, 25, 10, 100},
                        {PBM_SETPOS, 90, 100, 90},   {PBM_STEPIT, 0, 90, 100},
                        {PBM_STEPIT, 0, 100, 100},   {PBM_SETPOS, static_cast<WPARAM>(-5), 100, 0}};
  for (const Step& s : steps) {
    EXPECT_EQ(SendMessageA(bar, s.msg, s.w, 0), s.previous) << s.msg;
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), s.pos) << s.msg;
  }
  SendMessageA(bar, PBM_SETPOS, 60, 0);
  SendMessageA(bar, PBM_SETRANGE32, 0, 50);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50) << "a smaller range pulls the position in";
  PBRANGE range{};
  // FALSE asks for the high limit as the return value; the record receives both limits either way.
  EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 50);
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 50);
  UpdateWindow(dlg);
  DestroyWindow(dlg);
}

// What the pages of a sheet were told, and how a case answers.
struct Told {
  HWND page;
  UINT code;
};
std::vector<Told>& Log() {
  static std::vector<Told> l;
  return l;
}
// While this is empty, PageProc answers 0 to every notification.
std::function<LRESULT(HWND, UINT)>& Answer() {
  static std::function<LRESULT(HWND, UINT)> a;
  return a;
}
std::function<void(HWND)>& OnShown() {
  static std::function<void(HWND)> f;
  return f;
}
// Holds the address passed with WM_INITDIALOG, kept only for comparison; the record's own lParam
// is read while the message is being handled.
LPARAM g_initParam = 0;
LPARAM g_initRecordParam = 0;

INT_PTR CALLBACK PageProc(HWND h, UINT m, WPARAM, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG:
      g_initParam = l;
      g_initRecordParam = reinterpret_cast<const PROPSHEETPAGEA*>(l)->lParam;
      // Posted rather than called, so the hook runs from a message loop after WM_INITDIALOG has
      // returned, when the case can inspect the sheet and its buttons.
      PostMessageA(h, WM_USER + 50, 0, 0);
      return TRUE;
    case WM_USER + 50:
      if (OnShown()) OnShown()(h);
      return TRUE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<const NMHDR*>(l);
      Log().push_back(Told{h, n->code});
      LRESULT r = Answer() ? Answer()(h, n->code) : 0;
      // A dialog procedure's return value only says whether the message was handled. The sheet
      // reads the real answer from DWLP_MSGRESULT, which is stored last so that messages handled
      // inside Answer() cannot overwrite it.
      SetWindowLongPtrA(h, DWLP_MSGRESULT, r);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log().clear();
    Answer() = nullptr;
    OnShown() = nullptr;
    page_ = {};
    page_.dwSize = sizeof page_;
    page_.hInstance = nullptr;
    page_.pszTemplate = MAKEINTRESOURCEA(302);
    page_.pfnDlgProc = PageProc;
    page_.lParam = 77;
    head_ = {};
    head_.dwSize = sizeof head_;
    // PSH_PROPSHEETPAGE makes the sheet read ppsp as an array of page records instead of page
    // handles.
    head_.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    head_.pszCaption = "Sheet";
    head_.nPages = 1;
    head_.ppsp = &page_;
  }
  std::vector<UINT> Codes() {
    std::vector<UINT> out;
    for (const Told& t : Log()) out.push_back(t.code);
    return out;
  }
  // Posts the keys so that they pass through the message loop, where dialog keys such as Escape
  // and Enter are recognised; sending them would bypass it.
  static void Key(HWND to, UINT vk) {
    PostMessageA(to, WM_KEYDOWN, vk, 0);
    PostMessageA(to, WM_KEYUP, vk, 0);
  }
  PROPSHEETPAGEA page_;
  PROPSHEETHEADERA head_;
};

TEST_F(SheetTest, OkAppliesAndAnswersOne) {
  HWND sheet = nullptr;
  // Capturing locals by reference works because the modal call below returns before they go out of
  // scope.
  OnShown() = [&](HWND page) {
    sheet = GetParent(page);
    PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  };
  EXPECT_EQ(PropertySheetA(&head_), 1);
  EXPECT_EQ(Codes(), (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}));
  EXPECT_EQ(g_initRecordParam, 77);
  EXPECT_NE(g_initParam, reinterpret_cast<LPARAM>(&page_)) << "the page gets its own copy of the record";
  EXPECT_FALSE(IsWindow(sheet));
}

TEST_F(SheetTest, CancelAndEscapeResetAndAnswerZero) {
  struct Case {
    const char* why;
    bool escape;
  };
  for (const Case& c : {Case{"Cancel", false}, Case{"Escape", true}}) {
    // SetUp runs once per test, not once per loop turn, so the log is emptied here.
    Log().clear();
    OnShown() = [&](HWND page) {
      if (c.escape) {
        Key(GetFocus(), VK_ESCAPE);
      } else {
        PostMessageA(GetParent(page), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
    };
    EXPECT_EQ(PropertySheetA(&head_), 0) << c.why;
    EXPECT_EQ(Codes(), (std::vector<UINT>{PSN_SETACTIVE, PSN_QUERYCANCEL, PSN_RESET})) << c.why;
  }
}

TEST_F(SheetTest, PagesRefuseToBeLeftOrCancelled) {
  // The first OK is refused by PSN_KILLACTIVE, the first Cancel by
  // PSN_QUERYCANCEL; the second Cancel ends the sheet.
  int refusals = 0;
  // The count is shared by both codes: PSN_KILLACTIVE takes it to 1, the first PSN_QUERYCANCEL to
  // 2, and the next query gets 0. A refused OK sends no PSN_APPLY.
  Answer() = [&](HWND, UINT code) -> LRESULT {
    if ((code == PSN_KILLACTIVE || code == PSN_QUERYCANCEL) && refusals < 2) {
      ++refusals;
      return TRUE;
    }
    return 0;
  };
  OnShown() = [&](HWND page) {
    HWND sheet = GetParent(page);
    // All three commands are queued at once and handled in order, so the sheet must survive the
    // first two refusals to reach the third.
    PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  };
  EXPECT_EQ(PropertySheetA(&head_), 0);
  EXPECT_EQ(Codes(), (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_QUERYCANCEL, PSN_QUERYCANCEL, PSN_RESET}));
}

TEST_F(SheetTest, ButtonsSitAdjacentAtTheBottomRight) {
  struct Case {
    DWORD flags;
    std::vector<int> ids;  // left to right
  };
  const Case cases[] = {{PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW, {IDOK, IDCANCEL}},
                        {PSH_PROPSHEETPAGE, {IDOK, IDCANCEL, IDC_PROPSHEET_APPLYNOW}},
                        {PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_HASHELP, {IDOK, IDCANCEL, IDHELP}}};
  page_.dwFlags = PSP_HASHELP;  // so that Help, where there is one, is enabled
  for (const Case& c : cases) {
    head_.dwFlags = c.flags;
    // Holds one rectangle per expected button, in the order of ids, followed by the sheet's client
    // area.
    std::vector<RECT> rects;
    bool helpTold = false;
    bool noApply = false;
    bool contextHelp = false;
    HFONT sheetFont = nullptr, okFont = nullptr;
    OnShown() = [&](HWND page) {
      HWND sheet = GetParent(page);
      for (int id : c.ids) {
        RECT r;
        GetWindowRect(GetDlgItem(sheet, id), &r);
        MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&r), 2);
        rects.push_back(r);
      }
      RECT client;
      GetClientRect(sheet, &client);
      rects.push_back(client);
      noApply = GetDlgItem(sheet, IDC_PROPSHEET_APPLYNOW) == nullptr;
      contextHelp = GetWindowLongA(sheet, GWL_EXSTYLE) & WS_EX_CONTEXTHELP;
      sheetFont = reinterpret_cast<HFONT>(SendMessageA(sheet, WM_GETFONT, 0, 0));
      okFont = reinterpret_cast<HFONT>(SendDlgItemMessageA(sheet, IDOK, WM_GETFONT, 0, 0));
      if (HWND help = GetDlgItem(sheet, IDHELP)) {
        // BM_CLICK is sent, so PSN_HELP is already in the log when the next line searches it.
        SendMessageA(help, BM_CLICK, 0, 0);
        for (const Told& t : Log()) helpTold |= t.code == PSN_HELP;
      }
      PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    EXPECT_EQ(PropertySheetA(&head_), 0);
    // Guards back() and the indexing below if the hook did not run to its end.
    ASSERT_EQ(rects.size(), c.ids.size() + 1);
    RECT client = rects.back();
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // The sizes fit base units of 6 by 13 pixels: 50 * 6 / 4 = 75 across, and 14 * 13 / 8 =
      // 22.75, rounded to 23, down.
      EXPECT_EQ(rects[i].right - rects[i].left, 75) << "50 dialog units";
      EXPECT_EQ(rects[i].bottom - rects[i].top, 23) << "14 dialog units";
      if (i) {
        EXPECT_EQ(rects[i].left - rects[i - 1].right, 6) << "4 dialog units apart";
      }
    }
    EXPECT_EQ(client.right - rects[c.ids.size() - 1].right, 6);
    // 4 dialog units below, 6.5 pixels: 6 or 7 as the row's position rounds.
    EXPECT_GE(client.bottom - rects[0].bottom, 6);
    EXPECT_LE(client.bottom - rects[0].bottom, 7);
    EXPECT_EQ(noApply, (c.flags & PSH_NOAPPLYNOW) != 0);
    EXPECT_EQ(helpTold, (c.flags & PSH_HASHELP) != 0);
    EXPECT_TRUE(contextHelp);
    EXPECT_NE(okFont, nullptr);
    EXPECT_EQ(okFont, sheetFont);
  }
}

TEST_F(SheetTest, ModelessSheetThroughItsOwnLoop) {
  head_.dwFlags |= PSH_MODELESS;
  // With PSH_MODELESS the call returns at once with the sheet's window handle instead of a result
  // code.
  auto sheet = reinterpret_cast<HWND>(PropertySheetA(&head_));
  ASSERT_TRUE(IsWindow(sheet));
  EXPECT_TRUE(IsWindowVisible(sheet));
  HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(GetParent(page), sheet);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0)),
            GetDlgItem(sheet, IDC_PROPSHEET_TABCONTROL));
  EXPECT_EQ(GetFocus(), GetDlgItem(page, 100)) << "the page's first control has the focus";
  // Enter in the page's edit, through the application's loop.
  Key(GetFocus(), VK_RETURN);
  MSG m;
  // Ends when the queue is empty, so the posted Enter and whatever it triggers are handled before
  // the checks.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_USER + 50) {  // the page's own note: not the sheet's to answer
      DispatchMessageA(&m);
      continue;
    }
    // The sheet sees each message first; a nonzero result means it has dealt with it, and
    // dispatching it again would process it twice.
    if (!SendMessageA(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m))) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  EXPECT_EQ(Codes(), (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}));
  // A modeless sheet reports its end through a null current page and leaves its window standing,
  // so the caller destroys it.
  EXPECT_EQ(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0), 0) << "ended by OK";
  DestroyWindow(sheet);
}

TEST_F(SheetTest, TwoPagesSwitchByTabAndApplyToEveryPageMade) {
  PROPSHEETPAGEA pages[2] = {page_, page_};
  pages[1].pszTemplate = MAKEINTRESOURCEA(303);
  // Without PSP_USETITLE the pszTitle below would be ignored.
  pages[1].dwFlags = PSP_USETITLE;
  pages[1].pszTitle = "Other";
  head_.nPages = 2;
  head_.ppsp = pages;
  std::vector<HWND> pageWnds;
  // Runs once for each page initialised: the first call selects the second page, whose own call
  // then presses OK.
  OnShown() = [&](HWND page) {
    HWND sheet = GetParent(page);
    pageWnds.push_back(page);
    if (pageWnds.size() == 1) {
      HWND tab = GetDlgItem(sheet, IDC_PROPSHEET_TABCONTROL);
      EXPECT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 2);
      EXPECT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, 1, 0));
    } else {
      PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
  };
  EXPECT_EQ(PropertySheetA(&head_), 1);
  ASSERT_EQ(pageWnds.size(), 2u);
  int applies = 0;
  for (const Told& t : Log()) applies += t.code == PSN_APPLY;
  EXPECT_EQ(applies, 2);
  // The first page was told it was left before the second was shown.
  std::vector<UINT> firstPage;
  for (const Told& t : Log())
    if (t.page == pageWnds[0]) firstPage.push_back(t.code);
  // Its single PSN_KILLACTIVE comes from the switch, as OK asks only the page then current;
  // PSN_APPLY still reaches it.
  EXPECT_EQ(firstPage, (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}));
}

TEST_F(SheetTest, HelpIsEnabledOnlyOnPagesThatHaveHelp) {
  PROPSHEETPAGEA pages[2] = {page_, page_};
  pages[0].dwFlags = PSP_HASHELP;
  pages[1].pszTemplate = MAKEINTRESOURCEA(303);
  head_.dwFlags |= PSH_HASHELP;
  head_.nPages = 2;
  head_.ppsp = pages;
  struct Step {
    int page;  // made current before looking, -1 for the start page
    bool enabled;
  };
  // Page 0 has help and page 1 does not, so the button must follow each switch both ways. The last
  // step leaves page 1 current for the click below.
  const Step steps[] = {{-1, true}, {1, false}, {0, true}, {1, false}};
  std::vector<bool> seen;
  bool helpTold = false;
  OnShown() = [&](HWND page) {
    HWND sheet = GetParent(page);
    // Selecting page 1 posts its note ahead of the Cancel below, so this call would otherwise
    // repeat the steps.
    if (!seen.empty()) return;  // the second page's own note
    HWND help = GetDlgItem(sheet, IDHELP);
    ASSERT_NE(help, nullptr);
    for (const Step& st : steps) {
      if (st.page >= 0) {
        EXPECT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, static_cast<WPARAM>(st.page), 0));
      }
      seen.push_back(IsWindowEnabled(help) != FALSE);
    }
    // On a page without help, the disabled button tells nobody.
    Log().clear();
    SendMessageA(help, BM_CLICK, 0, 0);
    for (const Told& t : Log()) helpTold |= t.code == PSN_HELP;
    PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  };
  EXPECT_EQ(PropertySheetA(&head_), 0);
  ASSERT_EQ(seen.size(), std::size(steps));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], steps[i].enabled) << "step " << i;
  EXPECT_FALSE(helpTold);
}

// Each bad field is put right before the next is tried, so each failure has one cause: header
// size, page size, a template that cannot be loaded, then a null header.
TEST_F(SheetTest, BadHeadersFail) {
  head_.dwSize = 8;
  EXPECT_EQ(PropertySheetA(&head_), -1);
  head_.dwSize = sizeof head_;
  page_.dwSize = 4;
  EXPECT_EQ(PropertySheetA(&head_), -1);
  page_.dwSize = sizeof page_;
  page_.pszTemplate = MAKEINTRESOURCEA(999);
  EXPECT_EQ(PropertySheetA(&head_), -1);
  EXPECT_EQ(PropertySheetA(nullptr), -1);
}

}  // namespace
