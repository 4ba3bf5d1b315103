// List boxes and combo boxes as the system's dialogs use them: the sort
// order, item data, extended selection by mouse, notifications for a user's
// actions only, drop-down lists opened and chosen from, and the drop-down
// with its edit field and limit. Each case runs in dialog 410.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "windows.h"

namespace {

// Sends messages to list and combo boxes and checks their replies, their state and the WM_COMMAND
// notes the dialog receives. NoteProc appends each note's wParam to this one static vector, which
// SetUp empties once the dialog stands, so Count sees what the test body caused. SendMessageA
// returns after the control has handled the message, so results are read at once, without pumping.
// Counts grow through a test: a later expectation includes the notes of earlier steps.
std::vector<WPARAM>& Notes() {
  static std::vector<WPARAM> n;
  return n;
}

// TRUE goes back just for WM_INITDIALOG, which lets the dialog manager place the first focus. A
// recorded WM_COMMAND still returns FALSE.
INT_PTR CALLBACK NoteProc(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_COMMAND) Notes().push_back(w);
  return m == WM_INITDIALOG;
}

// Matches the whole wParam, control id in the low word and code in the high word: id 30 with
// LBN_SELCHANGE (1) is 0x0001001E.
int Count(int id, UINT code) {
  return static_cast<int>(std::count(Notes().begin(), Notes().end(), MAKEWPARAM(id, code)));
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(410), nullptr, NoteProc, 0);
    ASSERT_NE(dlg_, nullptr) << GetLastError();
    // Cleared after creation, since controls may already notify while the dialog is being built.
    Notes().clear();
  }
  void TearDown() override {
    DestroyWindow(dlg_);
    // Drains what is still queued on this thread, so a leftover message cannot reach the next
    // test's windows.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // The two message parameters let the same loop read a combo box with CB_GETCOUNT and
  // CB_GETLBTEXT. An error count of -1 gives an empty vector.
  std::vector<std::string> Items(HWND lb, UINT countMsg = LB_GETCOUNT, UINT textMsg = LB_GETTEXT) {
    std::vector<std::string> out;
    LRESULT n = SendMessageA(lb, countMsg, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      // The text message carries no buffer size, so an item must fit in 64 bytes with its
      // terminator.
      char buf[64];
      SendMessageA(lb, textMsg, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      out.push_back(buf);
    }
    return out;
  }
  // A click on row i of a list (its own coordinates), with modifiers.
  void ClickRow(HWND lb, int i, WPARAM keys = 0, UINT msg = WM_LBUTTONDOWN) {
    int rowH = static_cast<int>(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0));
    int top = static_cast<int>(SendMessageA(lb, LB_GETTOPINDEX, 0, 0));
    // Aims at the middle of the row, counted from the first visible one: row 2 with top 0 and
    // 16-pixel rows gives 2 * 16 + 8 = 40, or 42 with a border. The row must be scrolled into
    // view, as a row above the top gives a negative y.
    LPARAM at = MAKELPARAM(5, (i - top) * rowH + rowH / 2 + (GetWindowLongA(lb, GWL_STYLE) & WS_BORDER ? 2 : 0));
    SendMessageA(lb, msg, MK_LBUTTON | keys, at);
    SendMessageA(lb, WM_LBUTTONUP, keys, at);
  }
  HWND dlg_ = nullptr;
};

TEST_F(ListTest, SortedListOrdersAsciiCaseFoldedThenChineseByCodePage) {
  HWND lb = GetDlgItem(dlg_, 30);
  // 中 is D6D0 and 啊 B0A1 in code page 936: 啊 first, as pinyin orders them.
  for (const char* s : {"b", "A", "\xd6\xd0", "a", "Z", "\xb0\xa1", "ab"})
    SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // "A" stays before "a" because it was added first and the two fold to the same text. The Chinese
  // lead bytes B0 and D6 lie above ASCII, so both follow "Z".
  const std::vector<std::string> want = {"A", "a", "ab", "b", "Z", "\xb0\xa1", "\xd6\xd0"};
  EXPECT_EQ(Items(lb), want) << "equal texts keep their order; a prefix sorts first";
  EXPECT_EQ(Count(30, LBN_SELCHANGE), 0);
}

TEST_F(ListTest, ItemDataFollowsItsItemThroughInsertsAndDeletes) {
  HWND lb = GetDlgItem(dlg_, 31);
  for (int i = 0; i < 3; ++i) {
    std::string s = "item" + std::to_string(i);
    // The data is set at the index the add returned, not at the loop counter, so it lands on the
    // right item wherever the list puts it.
    int at = static_cast<int>(SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str())));
    SendMessageA(lb, LB_SETITEMDATA, at, 100 + i);
  }
  EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("first")), 0);
  SendMessageA(lb, LB_SETITEMDATA, 0, 7);
  // After the insert the list is first, item0, item1, item2, so index 2 is "item1". The reply is
  // the number of items left.
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 2, 0), 3);  // "item1" goes
  const std::vector<std::pair<std::string, LPARAM>> want = {{"first", 7}, {"item0", 100}, {"item2", 102}};
  for (size_t i = 0; i < want.size(); ++i) {
    char buf[32];
    SendMessageA(lb, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(buf, want[i].first);
    EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, i, 0), want[i].second);
  }
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 3, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXTLEN, 0, 0), 5);
  // A search begins after the index given, so -1 starts at the top. It matches prefixes without
  // regard to case, and "item0" now sits at 1.
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ITEM")), 1);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, 1, reinterpret_cast<LPARAM>("item")), 2);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, 2, reinterpret_cast<LPARAM>("item")), 1) << "the search wraps";
  // The exact search needs the whole text: "item" is just a prefix here, while "ITEM2" below
  // matches apart from case.
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("item")), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ITEM2")), 2);
}

TEST_F(ListTest, ExtendedSelectionWithShiftAndCtrlClicks) {
  HWND lb = GetDlgItem(dlg_, 31);
  for (const char* s : {"a", "b", "c", "d", "e"}) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  struct Step {
    int row;
    WPARAM keys;
    std::vector<int> selected;
  };
  // Each step builds on the last. The plain click on 1 sets the anchor, Shift extends from it to
  // 3, Ctrl toggles row 2 off and row 4 on, and a plain click drops all but its own row.
  const Step steps[] = {
      {1, 0, {1}}, {3, MK_SHIFT, {1, 2, 3}}, {2, MK_CONTROL, {1, 3}}, {4, MK_CONTROL, {1, 3, 4}}, {0, 0, {0}}};
  for (const Step& s : steps) {
    ClickRow(lb, s.row, s.keys);
    int got[8];
    int n = static_cast<int>(SendMessageA(lb, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(got)));
    // std::max turns an LB_ERR reply into an empty selection instead of a range that ends before
    // it starts.
    EXPECT_EQ(std::vector<int>(got, got + std::max(n, 0)), s.selected) << "row " << s.row;
    EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), static_cast<LRESULT>(s.selected.size()));
  }
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 1, 0), LB_ERR) << "not for a multiple-selection list";
  // Adds rows 2 to 4, both ends included, to row 0 left by the last click: four in all.
  SendMessageA(lb, LB_SELITEMRANGE, TRUE, MAKELPARAM(2, 4));
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 4);
  for (WPARAM n : Notes()) EXPECT_NE(LOWORD(n), 31) << "no LBS_NOTIFY, no notifications";
}

TEST_F(ListTest, HeightHoldsWholeRowsUnlessAskedNotTo) {
  // The dialog's list, 60 dialog units tall, holds whole rows of its font.
  HWND fromTemplate = GetDlgItem(dlg_, 30);
  RECT c;
  GetClientRect(fromTemplate, &c);
  EXPECT_EQ(c.bottom % SendMessageA(fromTemplate, LB_GETITEMHEIGHT, 0, 0), 0) << c.bottom;

  struct Case {
    DWORD style;
    int made;     // height made with
    int resized;  // then resized to, or 0
    bool whole;   // rounded down to whole rows plus the frame
  };
  const Case cases[] = {{0, 100, 0, true},
                        {LBS_NOINTEGRALHEIGHT, 100, 0, false},
                        {0, 100, 77, true},
                        {LBS_NOINTEGRALHEIGHT, 100, 77, false},
                        {0, 8, 0, false}};  // lower than a row: kept
  for (const Case& k : cases) {
    HWND lb = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_BORDER | k.style, 0, 0, 80, k.made, dlg_, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(lb, nullptr);
    if (k.resized) SetWindowPos(lb, nullptr, 0, 0, 80, k.resized, SWP_NOMOVE | SWP_NOZORDER);
    // The last height asked for is the one the rounding must start from.
    int asked = k.resized ? k.resized : k.made;
    int row = static_cast<int>(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(row, 0);
    // Guards the fixed heights against a font change: 14-pixel rows would divide 100 - 2 = 98
    // evenly, and rounding would then look the same as no rounding.
    ASSERT_NE((asked - 2) % row, 0) << "a case that needs no rounding proves nothing";
    RECT w;
    GetWindowRect(lb, &w);
    // The 2 is the one-pixel border above and below. With 16-pixel rows, 100 becomes 98 / 16 = 6
    // rows, 6 * 16 + 2 = 98.
    int want = k.whole ? (asked - 2) / row * row + 2 : asked;
    EXPECT_EQ(w.bottom - w.top, want) << "style " << k.style << " made " << k.made << " resized " << k.resized;
    DestroyWindow(lb);
  }
}

TEST_F(ListTest, SelChangeAndDoubleClickReportUsersOnly) {
  HWND lb = GetDlgItem(dlg_, 30);
  for (const char* s : {"a", "b", "c"}) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(Count(30, LBN_SELCHANGE), 0);
  ClickRow(lb, 2);
  EXPECT_EQ(Count(30, LBN_SELCHANGE), 1);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 2);
  ClickRow(lb, 2);  // the same item: no change
  EXPECT_EQ(Count(30, LBN_SELCHANGE), 1);
  ClickRow(lb, 2, 0, WM_LBUTTONDBLCLK);
  EXPECT_EQ(Count(30, LBN_DBLCLK), 1);
  SendMessageA(lb, WM_KEYDOWN, VK_UP, 0);
  // Two, not three: the double click on the item already selected added no change of its own.
  EXPECT_EQ(Count(30, LBN_SELCHANGE), 2);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 1);
  // A typed character moves the selection to the item that begins with it.
  SendMessageA(lb, WM_CHAR, 'c', 0);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 5, 0), LB_ERR);
  // Index -1 clears the selection and replies LB_ERR even on success, so the next line checks the
  // effect.
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(ListTest, ComboBoxesLeaveTheScrollBarToTheirLists) {
  // Both are made with WS_VSCROLL: the closed box has no bar of its own.
  for (int id : {32, 33}) {
    HWND cb = GetDlgItem(dlg_, id);
    ASSERT_NE(cb, nullptr) << id;
    EXPECT_EQ(GetWindowLongA(cb, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), 0) << id;
    RECT wr, cr;
    GetWindowRect(cb, &wr);
    GetClientRect(cb, &cr);
    EXPECT_EQ(cr.right, wr.right - wr.left) << id << ": no room kept for a bar";
    SCROLLINFO si{sizeof si, SIF_ALL};
    EXPECT_FALSE(GetScrollInfo(cb, SB_VERT, &si)) << id;
    SendMessageA(cb, CB_SHOWDROPDOWN, TRUE, 0);
    HWND list = nullptr;
    // The open list is a top-level window, not a child of the box, so it has to be found among the
    // desktop's windows by class and visibility.
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
      char cls[32];
      GetClassNameA(h, cls, sizeof cls);
      if (!strcmp(cls, "ComboLBox") && IsWindowVisible(h)) list = h;
    }
    ASSERT_NE(list, nullptr) << id;
    // Added while the list is open, to give it more rows than it can show.
    for (int i = 0; i < 30; ++i) SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("item"));
    EXPECT_NE(GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL, 0) << id << ": the list scrolls its items";
    // Hidden again so that the next box's search cannot pick up this list.
    SendMessageA(cb, CB_SHOWDROPDOWN, FALSE, 0);
  }
}

TEST_F(ListTest, DropDownListOpensAsItsOwnWindowAndReportsAUsersChoice) {
  HWND cb = GetDlgItem(dlg_, 32);
  for (const char* s : {"b", "c", "a"}) {
    // The list sorts, so the index returned changes as items arrive: "b" at 0, "c" at 1, then "a"
    // at 0. The data is the item's own letter, which shows whether it moved along.
    int at = static_cast<int>(SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)));
    SendMessageA(cb, CB_SETITEMDATA, at, s[0]);
  }
  EXPECT_EQ(Items(cb, CB_GETCOUNT, CB_GETLBTEXT), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SendMessageA(cb, CB_GETITEMDATA, 2, 0), 'c');
  EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 1, 0), 1);
  char buf[16];
  GetWindowTextA(cb, buf, sizeof buf);
  EXPECT_STREQ(buf, "b");
  EXPECT_EQ(Count(32, CBN_SELCHANGE), 0) << "CB_SETCURSEL is silent";

  // Opened by a click: the list is a pop-up window of its own.
  SendMessageA(cb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageA(cb, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(Count(32, CBN_DROPDOWN), 1);
  EXPECT_TRUE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
  HWND list = nullptr;
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
    char cls[32];
    GetClassNameA(h, cls, sizeof cls);
    if (!strcmp(cls, "ComboLBox") && IsWindowVisible(h)) list = h;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_CHILD);
  RECT lr, cr;
  GetWindowRect(list, &lr);
  GetWindowRect(cb, &cr);
  EXPECT_EQ(lr.top, cr.bottom);
  // ClickRow is given the list window, not the combo, because it asks for row height and top index
  // with LB_ messages.
  ClickRow(list, 2);
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(Count(32, CBN_SELCHANGE), 1);
  EXPECT_EQ(Count(32, CBN_CLOSEUP), 1);
  GetWindowTextA(cb, buf, sizeof buf);
  EXPECT_STREQ(buf, "c");

  // A closed list: the arrow keys change the choice.
  SendMessageA(cb, WM_KEYDOWN, VK_UP, 0);
  // Up from "c" at 2 gives "b" at 1, the second change after the click.
  EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Count(32, CBN_SELCHANGE), 2);
  // Home goes from 1 to 0 and is the third change.
  SendMessageA(cb, WM_KEYDOWN, VK_HOME, 0);
  SendMessageA(cb, WM_KEYDOWN, VK_UP, 0);  // already first: no change
  EXPECT_EQ(Count(32, CBN_SELCHANGE), 3);
  // Opened and left with Escape: the choice stays.
  SendMessageA(cb, WM_KEYDOWN, VK_F4, 0);
  // Down moves the highlight in the open list; Escape must then bring back index 0 without a
  // further CBN_SELCHANGE.
  SendMessageA(cb, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(cb, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Count(32, CBN_SELCHANGE), 3);
  EXPECT_EQ(Count(32, CBN_SELENDCANCEL), 1);
  // Selects as well as finds, by prefix and without regard to case; the exact search below just
  // reports an index.
  EXPECT_EQ(SendMessageA(cb, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("C")), 2);
  EXPECT_EQ(SendMessageA(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("B")), 1);
}

TEST_F(ListTest, DropDownWithEditLimitsTypedTextAndReportsEditChanges) {
  HWND cb = GetDlgItem(dlg_, 33);
  // 1001 is the id a combo box gives its inner edit control.
  HWND edit = GetDlgItem(cb, 1001);
  ASSERT_NE(edit, nullptr);
  SendMessageA(cb, CB_LIMITTEXT, 3, 0);
  for (char c : std::string("abcd")) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  char buf[16];
  EXPECT_EQ(GetWindowTextA(cb, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  // Three notes for four characters: "d" is over the limit, changes nothing and reports nothing.
  EXPECT_EQ(Count(33, CBN_EDITCHANGE), 3);
  SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("listed"));
  // "listed" has six characters, twice the limit, yet is shown whole: the limit binds typing, not
  // a choice from the list.
  SendMessageA(cb, CB_SETCURSEL, 0, 0);
  GetWindowTextA(cb, buf, sizeof buf);
  EXPECT_STREQ(buf, "listed");
  EXPECT_EQ(Count(33, CBN_EDITCHANGE), 3) << "the program's choice is not an edit change";
  // The dialog manager's focus selects the edit's text through the box.
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cb), TRUE);
  EXPECT_EQ(GetFocus(), edit);
  // Preset to 9 so that a reply that never writes them fails. The range 0 to 6 is the whole of
  // "listed".
  DWORD a = 9, b = 9;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 6u);
  EXPECT_GE(Count(33, CBN_SETFOCUS), 1);
}

}  // namespace
