// Report list views and image lists as the system's dialogs use them: the
// columns, the items and their state changes as the parent is told of
// them, selection by mouse and keys, deletion notices, finding and sorting,
// owner-drawn rows; columns wider than the control scrolling sideways with
// their header; image lists cut from strips with a mask colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/commctrl.h"
#include "windows.h"

namespace {

// One WM_NOTIFY flattened into plain values, so that a test can look at it after the message and
// its NMHDR are gone. The item stays -1 and the states 0 for a code that ParentProc does not
// unpack.
struct Notice {
  UINT code;
  int item;
  int sub;
  UINT oldState, newState;
  LPARAM param;
};
// In order of arrival, which several tests compare. It is global because a window procedure has no
// fixture to reach; SetUp empties it, and Make does so again once its rows are in.
std::vector<Notice> g_notices;
// SetUp does not reset this one, so a test that turns it on has to turn it off again before it
// ends, or the next test's parent answers as Unicode.
bool g_unicodeParent = false;  // the form the parent answers WM_NOTIFYFORMAT with
// Copies taken during WM_DRAWITEM; the device context inside each belongs to that paint, so the
// tests read the plain fields afterwards.
std::vector<DRAWITEMSTRUCT> g_draws;
int g_measures = 0;

// The parent's side of each test: it records what the list view sends and gives the few answers
// the control needs. WM_NOTIFY is answered with 0, which lets an LVN_ITEMCHANGING go ahead and
// lets LVN_DELETEALLITEMS be followed by one LVN_DELETEITEM per row; a nonzero answer would stop
// either.
LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_NOTIFYFORMAT:
      return g_unicodeParent ? NFR_UNICODE : NFR_ANSI;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<const NMHDR*>(l);
      Notice x{n->code, -1, 0, 0, 0, 0};
      // Texts given on request: "a<item>.<sub>" to an ANSI parent, 发<item>
      // (and the sub-item as a digit) to a Unicode one, which points at its
      // own text instead of filling the buffer.
      if (n->code == LVN_GETDISPINFOA) {
        auto* d = reinterpret_cast<NMLVDISPINFOA*>(l);
        x.item = d->item.iItem;
        x.sub = d->item.iSubItem;
        // Written into the buffer the control supplies and bounded by its size; sub-item 1 of row
        // 0 gives "a0.1".
        snprintf(d->item.pszText, static_cast<size_t>(d->item.cchTextMax), "a%d.%d", d->item.iItem, d->item.iSubItem);
      }
      if (n->code == LVN_GETDISPINFOW) {
        auto* d = reinterpret_cast<NMLVDISPINFOW*>(l);
        x.item = d->item.iItem;
        x.sub = d->item.iSubItem;
        // Static because the control reads the text through the pointer after this procedure has
        // returned. There is room for one character, one digit and the terminator, so the digit is
        // right for sub-items 0 to 9.
        static WCHAR text[3];
        text[0] = u'\u53d1';
        text[1] = static_cast<WCHAR>(u'0' + d->item.iSubItem);
        text[2] = 0;
        d->item.pszText = text;
      }
      // The codes unpacked here carry an NMLISTVIEW, or for the clicks a structure that begins
      // with the same fields. Others, such as LVN_KEYDOWN, carry a different structure and must
      // not be read through this cast; they are recorded by their code alone.
      if (n->code == LVN_ITEMCHANGED || n->code == LVN_ITEMCHANGING || n->code == LVN_DELETEITEM ||
          n->code == LVN_INSERTITEM || n->code == LVN_COLUMNCLICK || n->code == NM_CLICK || n->code == NM_DBLCLK) {
        auto* lv = reinterpret_cast<const NMLISTVIEW*>(l);
        x.item = lv->iItem;
        x.sub = lv->iSubItem;
        x.oldState = lv->uOldState;
        x.newState = lv->uNewState;
        x.param = lv->lParam;
      }
      g_notices.push_back(x);
      return 0;
    }
    case WM_MEASUREITEM:
      ++g_measures;
      // Unlike the 15 pixels of an ordinary row, so a row placed at a multiple of 20 proves that
      // this answer was used.
      reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight = 20;
      return TRUE;
    case WM_DRAWITEM:
      g_draws.push_back(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
      return TRUE;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// Gives each test a fresh parent window whose procedure is ParentProc. The list views are its
// children, so one that a test leaves open goes with the parent in TearDown; a test that needs the
// deletion notices, or a new control per case, destroys its own.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the list view's class, without which CreateWindowExA in Make would fail.
    InitCommonControls();
    // The records outlive a test, so what an earlier one left must go before the new parent can
    // receive anything.
    g_notices.clear();
    g_draws.clear();
    g_measures = 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "TlLvParent";
    RegisterClassA(&wc);
    parent_ =
        CreateWindowExA(0, "TlLvParent", "p", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // The window goes first: a class cannot be unregistered while a window of it exists. The next
    // SetUp then registers the name anew.
    DestroyWindow(parent_);
    UnregisterClassA("TlLvParent", nullptr);
  }
  // Builds a report list 300 pixels wide with columns of 100 and 80, then rows "row0", "row1" and
  // so on with 100, 101 and so on as their parameters. The later width, click and pixel checks
  // count on these numbers.
  HWND Make(DWORD style, int rows = 3, int height = 200) {
    HWND lv = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 0, 0, 300, height,
                              parent_, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
    // function that returns a handle.
    EXPECT_NE(lv, nullptr);
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 100;
    c.pszText = const_cast<LPSTR>("Name");
    SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c));
    c.cx = 80;
    c.pszText = const_cast<LPSTR>("Number");
    SendMessageA(lv, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&c));
    for (int i = 0; i < rows; ++i) Add(lv, i, ("row" + std::to_string(i)).c_str(), 100 + i);
    // The insertions above send notices of their own; dropping them lets a test count from zero.
    // g_measures and g_draws are left as they are.
    g_notices.clear();
    return lv;
  }
  // Inserts a row and gives its second column the parameter in decimal, so that parameter 102
  // shows as "102". The second message uses the index the control answered rather than the one
  // asked for.
  static int Add(HWND lv, int at, const char* text, LPARAM param) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = at;
    it.pszText = const_cast<LPSTR>(text);
    it.lParam = param;
    int i = static_cast<int>(SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    LVITEMA sub{};
    sub.iSubItem = 1;
    // The string has to outlive the message below; SendMessageA returns after the control has
    // handled it, so a local is enough.
    std::string num = std::to_string(param);
    sub.pszText = num.data();
    SendMessageA(lv, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
    return i;
  }
  // Sends a single mouse message, without a button-up, to the middle of the row's height at x =
  // 10, which lies in the first column while the list is not scrolled sideways. The row has to be
  // in view for the point to fall on it.
  static void Click(HWND lv, int row, WPARAM keys = 0, UINT msg = WM_LBUTTONDOWN) {
    // The message takes the wanted part of the row in `left` and overwrites the whole rectangle
    // with the answer.
    RECT r{LVIR_BOUNDS};
    SendMessageA(lv, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    SendMessageA(lv, msg, MK_LBUTTON | keys, MAKELPARAM(10, (r.top + r.bottom) / 2));
  }
  // Each search starts after the row given, so -1 begins at row 0 and every answer is the start of
  // the next search. With rows 1 and 3 selected it goes -1, 1, 3 and ends on the answer -1.
  std::vector<int> Selected(HWND lv) {
    std::vector<int> out;
    for (int i = -1; (i = static_cast<int>(SendMessageA(lv, LVM_GETNEXTITEM, i, LVNI_SELECTED))) >= 0;)
      out.push_back(i);
    return out;
  }
  // Leaves out LVN_ITEMCHANGING, focus and click notices, so the tests see the completed changes
  // in their order.
  std::vector<Notice> Changed() {
    std::vector<Notice> out;
    for (const Notice& n : g_notices)
      if (n.code == LVN_ITEMCHANGED) out.push_back(n);
    return out;
  }
  HWND parent_ = nullptr;
};

TEST_F(ListViewTest, ColumnsHeaderAndItemTexts) {
  HWND lv = Make(0);
  EXPECT_EQ(SendMessageA(lv, LVM_GETCOLUMNWIDTH, 1, 0), 80);
  EXPECT_TRUE(SendMessageA(lv, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0)));
  // Six characters of 6 pixels and 12 of margin: 48, down from the 80 that Make set.
  EXPECT_EQ(SendMessageA(lv, LVM_GETCOLUMNWIDTH, 1, 0), 6 * 6 + 12) << "as wide as its title";
  EXPECT_EQ(SendMessageA(lv, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("abc")), 18);
  // Two bytes that form one double-byte character in code page 936, as wide as two ordinary
  // letters.
  EXPECT_EQ(SendMessageA(lv, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("\xb7\xa2")), 12);
  HWND header = reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  char cls[32];
  GetClassNameA(header, cls, sizeof cls);
  EXPECT_STREQ(cls, "SysHeader32");
  EXPECT_TRUE(GetWindowLongA(header, GWL_STYLE) & WS_VISIBLE);
  char buf[32];
  LVITEMA it{};
  it.iSubItem = 1;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  // The answer is the length without the terminator. Row 2 has parameter 102, which Add wrote as
  // its second text.
  EXPECT_EQ(SendMessageA(lv, LVM_GETITEMTEXTA, 2, reinterpret_cast<LPARAM>(&it)), 3);
  EXPECT_STREQ(buf, "102");
  // The size counts the terminator, so 2 leaves room for one character.
  it.cchTextMax = 2;
  SendMessageA(lv, LVM_GETITEMTEXTA, 2, reinterpret_cast<LPARAM>(&it));
  EXPECT_STREQ(buf, "1") << "cut to the caller's buffer";
  LVCOLUMNA c{};
  c.mask = LVCF_TEXT;
  c.pszText = buf;
  c.cchTextMax = sizeof buf;
  ASSERT_TRUE(SendMessageA(lv, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&c)));
  EXPECT_STREQ(buf, "Name");

  // LVS_NOCOLUMNHEADER hides the header window but does not remove it: LVM_GETHEADER still answers
  // a handle, whose WS_VISIBLE is clear.
  HWND bare = Make(LVS_NOCOLUMNHEADER);
  EXPECT_FALSE(GetWindowLongA(reinterpret_cast<HWND>(SendMessageA(bare, LVM_GETHEADER, 0, 0)), GWL_STYLE) & WS_VISIBLE);
  RECT first{LVIR_BOUNDS};
  SendMessageA(bare, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  EXPECT_EQ(first.top, 0) << "no header: the first row at the top";
  EXPECT_EQ(first.bottom - first.top, 15) << "the font's height and two";
}

TEST_F(ListViewTest, StateChangesAreToldWithOldAndNewState) {
  HWND lv = Make(LVS_SINGLESEL | LVS_SHOWSELALWAYS);
  LVITEMA st{};
  st.state = LVIS_SELECTED | LVIS_FOCUSED;
  st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  std::vector<Notice> ch = Changed();
  // Both bits were set by one message, so they come as one notice and not as two.
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].item, 1);
  EXPECT_EQ(ch[0].oldState, 0u);
  EXPECT_EQ(ch[0].newState, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(ch[0].param, 101);

  // A click on row 2 of a single-selection list: the selection moves, then
  // the focus.
  g_notices.clear();
  Click(lv, 2);
  ch = Changed();
  // Each row's new state is the old state of its next entry. Row 1 goes from selected and focused
  // to focused to nothing, row 2 from nothing to selected to both. Swapping the selection step and
  // the focus step in the control would change the middle values.
  const struct {
    int item;
    UINT oldState, newState;
  } want[] = {{1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_FOCUSED},
              {2, 0, LVIS_SELECTED},
              {1, LVIS_FOCUSED, 0},
              {2, LVIS_SELECTED, LVIS_SELECTED | LVIS_FOCUSED}};
  ASSERT_EQ(ch.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ch[i].item, want[i].item) << i;
    EXPECT_EQ(ch[i].oldState, want[i].oldState) << i;
    EXPECT_EQ(ch[i].newState, want[i].newState) << i;
  }
  EXPECT_EQ(Selected(lv), std::vector<int>{2});
  EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
  // Other notices may stand between these, so their presence is checked and not their place.
  bool setFocus = false, clicked = false;
  for (const Notice& n : g_notices) {
    setFocus |= n.code == NM_SETFOCUS;
    clicked |= n.code == NM_CLICK && n.item == 2;
  }
  EXPECT_TRUE(setFocus);
  EXPECT_TRUE(clicked);

  // Up moves the focus and the selection; Home to the first row.
  g_notices.clear();
  // The keys go on from the click: Up from row 2 selects row 1, Home then row 0, and each leaves a
  // single row selected.
  SendMessageA(lv, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Selected(lv), std::vector<int>{1});
  SendMessageA(lv, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(Selected(lv), std::vector<int>{0});
  EXPECT_FALSE(Changed().empty());
  // The key is told to the parent before the selection changes it leads to.
  EXPECT_EQ(g_notices.front().code, static_cast<UINT>(LVN_KEYDOWN));
  Click(lv, 0, 0, WM_LBUTTONDBLCLK);
  EXPECT_EQ(g_notices.back().code, static_cast<UINT>(NM_DBLCLK));
}

TEST_F(ListViewTest, CtrlAndShiftClicksSelectSeveral) {
  HWND lv = Make(0, 6);
  struct Step {
    int row;
    WPARAM keys;
    std::vector<int> selected;
  };
  // The steps build on one another. A plain click on 1 sets the anchor, Shift on 4 selects 1 to 4,
  // Ctrl on 2 takes that row out, Ctrl on 5 adds it, and a plain click on 0 drops all the rest.
  const Step steps[] = {
      {1, 0, {1}}, {4, MK_SHIFT, {1, 2, 3, 4}}, {2, MK_CONTROL, {1, 3, 4}}, {5, MK_CONTROL, {1, 3, 4, 5}}, {0, 0, {0}}};
  for (const Step& s : steps) {
    Click(lv, s.row, s.keys);
    EXPECT_EQ(Selected(lv), s.selected) << s.row;
    EXPECT_EQ(SendMessageA(lv, LVM_GETSELECTEDCOUNT, 0, 0), static_cast<LRESULT>(s.selected.size()));
  }
}

TEST_F(ListViewTest, DeletionTellsEachItemsParam) {
  HWND lv = Make(0, 4);
  // Takes out the row with parameter 101 and leaves 100, 102 and 103 for the next message.
  SendMessageA(lv, LVM_DELETEITEM, 1, 0);
  SendMessageA(lv, LVM_DELETEALLITEMS, 0, 0);
  // A row added after the list was emptied shows that destroying the window tells of the rows it
  // still holds.
  Add(lv, 0, "again", 555);
  DestroyWindow(lv);
  std::vector<LPARAM> deleted;
  int all = 0;
  for (const Notice& n : g_notices) {
    if (n.code == LVN_DELETEITEM) deleted.push_back(n.param);
    all += n.code == LVN_DELETEALLITEMS;
  }
  // 101 comes from the single deletion; then the remaining rows go from the last to the first,
  // 103, 102, 100; 555 goes with the window.
  EXPECT_EQ(deleted, (std::vector<LPARAM>{101, 103, 102, 100, 555}));
  // One from LVM_DELETEALLITEMS and one from DestroyWindow.
  EXPECT_EQ(all, 2);
}

// The third argument is the number passed along with LVM_SORTITEMS; 1 gives falling order. For a =
// 3 and b = 19 the result is 16, positive, so 19 goes first. The difference is cut to an int,
// which is enough for the small parameters used here.
int CALLBACK ByParamDown(LPARAM a, LPARAM b, LPARAM sign) { return static_cast<int>((b - a) * sign); }

TEST_F(ListViewTest, FindSortEnsureVisibleAndColumnClick) {
  HWND lv = Make(0, 0, 100);
  // Odd rows are "Beta" and even ones "alpha", with the parameter equal to the index, so an
  // expected index can be read from either.
  for (int i = 0; i < 20; ++i) Add(lv, i, i % 2 ? "Beta" : "alpha", i);
  LVFINDINFOA f{};
  f.flags = LVFI_STRING | LVFI_PARTIAL;
  f.psz = "BE";
  // The search begins after the row given, so -1 includes row 0. "BE" matches the start of "Beta"
  // without regard to case, first in row 1, and from row 1 the next is row 3.
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), 1);
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, 1, reinterpret_cast<LPARAM>(&f)), 3);
  f.flags = LVFI_STRING;
  // Without LVFI_PARTIAL the whole text has to match, and "BE" is not all of "Beta".
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), -1);
  f.flags = LVFI_PARAM;
  f.lParam = 7;
  EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), 7);

  ASSERT_TRUE(SendMessageA(lv, LVM_SORTITEMS, 1, reinterpret_cast<LPARAM>(ByParamDown)));
  LVITEMA it{};
  it.mask = LVIF_PARAM;
  it.iItem = 0;
  SendMessageA(lv, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  // Parameters 0 to 19 in falling order put 19 in the first row.
  EXPECT_EQ(it.lParam, 19);

  int perPage = static_cast<int>(SendMessageA(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  EXPECT_GT(perPage, 0);
  EXPECT_LT(perPage, 20);
  EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), 0);
  SendMessageA(lv, LVM_ENSUREVISIBLE, 15, FALSE);
  // Scrolls no further than needed, so row 15 becomes the last whole row in view: with 5 rows to a
  // page, the top row is 11.
  EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), 15 - perPage + 1);

  HWND header = reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETHEADER, 0, 0));
  g_notices.clear();
  // x = 120 lies in the second column, which spans 100 to 180. The header gets the click, and the
  // list view passes it on to the parent as its own LVN_COLUMNCLICK.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 5));
  ASSERT_FALSE(g_notices.empty());
  EXPECT_EQ(g_notices.back().code, static_cast<UINT>(LVN_COLUMNCLICK));
  EXPECT_EQ(g_notices.back().sub, 1);
}

TEST_F(ListViewTest, OwnerDrawnRowsAreMeasuredOnceAndDrawnByTheParent) {
  HWND lv = Make(LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS, 3);
  SetFocus(lv);
  LVITEMA st{};
  st.state = st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  // Drops what was drawn while the list was built and its state set, so that exactly one full
  // repaint is counted.
  g_draws.clear();
  InvalidateRect(lv, nullptr, TRUE);
  UpdateWindow(lv);
  // Nothing is invalid any more at the second call, so it must not draw the rows again; with it
  // the count below would be 6.
  UpdateWindow(lv);
  // Counted from SetUp on, so it covers the creation, the three insertions and the repaint.
  EXPECT_EQ(g_measures, 1);
  ASSERT_EQ(g_draws.size(), 3u);
  for (UINT i = 0; i < 3; ++i) {
    EXPECT_EQ(g_draws[i].CtlType, static_cast<UINT>(ODT_LISTVIEW));
    EXPECT_EQ(g_draws[i].itemID, i);
    EXPECT_EQ(g_draws[i].itemData, 100u + i);
    // With the header hidden, row 0 starts at 0 and the others at 20 and 40.
    EXPECT_EQ(g_draws[i].rcItem.top, static_cast<LONG>(20 * i)) << "the measured height";
    EXPECT_EQ(g_draws[i].itemState, i == 1 ? static_cast<UINT>(ODS_SELECTED | ODS_FOCUS) : 0u);
  }
}

// Makes a bitmap of upright lines: column x has the key colour where x is a multiple of keyEvery,
// which must not be 0, and the fill colour elsewhere. With 2, columns 0, 2 and 4 are key and 1, 3
// and 5 fill. The caller owns the bitmap and deletes it.
HBITMAP Strip(int w, int h, COLORREF fill, COLORREF key, int keyEvery) {
  HDC screen = GetDC(nullptr);
  // Made from the screen's context: a new memory context holds a monochrome bitmap, and one
  // compatible with it would lose the colours.
  HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bm);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixel(dc, x, y, (x % keyEvery == 0) ? key : fill);
  // The bitmap has to leave this context before it is handed out, since it can be selected into
  // one context at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return bm;
}

TEST(ImageList, StripsMasksAndBackgrounds) {
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_NE(il, nullptr);
  const COLORREF magenta = RGB(255, 0, 255), red = RGB(200, 0, 0);
  HBITMAP strip = Strip(96, 16, red, magenta, 2);
  // The answer is the index of the first image added: 0 for the first strip, then 6, as the first
  // brought in 96 / 16 = 6 images.
  EXPECT_EQ(ImageList_AddMasked(il, strip, magenta), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 6) << "a 96-pixel strip in images of 16";
  EXPECT_EQ(ImageList_AddMasked(il, strip, magenta), 6) << "the list grows past its initial count";
  EXPECT_EQ(ImageList_GetImageCount(il), 12);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
  EXPECT_EQ(cx, 16);

  HDC screen = GetDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(screen, 32, 16);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, target);
  // Each case draws the same image over blue. Where the mask colour was, blue means that the pixel
  // was left alone, and green that the list's own background was painted.
  struct Case {
    const char* why;
    COLORREF bk;
    UINT style;
    COLORREF atKey;  // the pixel where the mask colour was
  };
  const Case cases[] = {{"no background: transparent", CLR_NONE, ILD_NORMAL, RGB(0, 0, 255)},
                        {"ILD_TRANSPARENT: transparent", RGB(0, 255, 0), ILD_TRANSPARENT, RGB(0, 0, 255)},
                        {"ILD_NORMAL: the background colour", RGB(0, 255, 0), ILD_NORMAL, RGB(0, 255, 0)}};
  for (const Case& c : cases) {
    RECT all{0, 0, 32, 16};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    // Painted anew for each case, or the green or red of an earlier one could pass for a result.
    FillRect(dc, &all, blue);
    DeleteObject(blue);
    ImageList_SetBkColor(il, c.bk);
    // Image 3 starts at column 48 of the strip, an even one, so its column 0 had the key colour
    // and its column 1 is red.
    EXPECT_TRUE(ImageList_Draw(il, 3, dc, 0, 0, c.style));
    EXPECT_EQ(GetPixel(dc, 0, 5), c.atKey) << c.why;
    EXPECT_EQ(GetPixel(dc, 1, 5), red) << c.why;
    // The target is twice as wide as an image, so column 20 shows whether the drawing stops at 16.
    EXPECT_EQ(GetPixel(dc, 20, 5), RGB(0, 0, 255)) << c.why << ": nothing drawn past the image";
  }
  // With 12 images the last index is 11.
  EXPECT_FALSE(ImageList_Draw(il, 12, dc, 0, 0, ILD_NORMAL));
  EXPECT_TRUE(ImageList_Remove(il, 0));
  EXPECT_EQ(ImageList_GetImageCount(il), 11);
  // An index of -1 removes all the images, where 0 above removed just one.
  EXPECT_TRUE(ImageList_Remove(il, -1));
  EXPECT_EQ(ImageList_GetImageCount(il), 0);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  DeleteObject(strip);
  ReleaseDC(nullptr, screen);
  EXPECT_TRUE(ImageList_Destroy(il));
  EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR24, 1, 1), nullptr);
}

// Each depth keeps the colours it can hold: 4 bits the nearest of the 16
// standard colours, 8 bits the nearest of those and a 6 x 6 x 6 cube, 16
// bits five bits a channel, 24 and 32 bits every colour.
TEST(ImageList, ImagesKeepTheColoursOfTheListsDepth) {
  const COLORREF odd = RGB(200, 100, 60), blue = RGB(0, 0, 255);
  // The values follow from RGB(200, 100, 60). On the cube, with steps of 51, the nearest are 204,
  // 102 and 51. Cut to five bits the channels are 25, 12 and 7, which widen again to 206, 99 and
  // 57. Among the 16 colours, RGB(128, 128, 0) is at a squared distance of 9568 and the mid grey
  // at 10592.
  struct Case {
    UINT flags;
    COLORREF kept;  // what becomes of `odd`
  } cases[] = {
      {ILC_COLOR4, RGB(128, 128, 0)},
      {ILC_COLOR8, RGB(204, 102, 51)},
      {ILC_COLOR8 | ILC_MASK, RGB(204, 102, 51)},
      {ILC_COLOR16, RGB(206, 99, 57)},
      {ILC_COLOR24, odd},
      {ILC_COLOR32, odd},
  };
  HBITMAP strip = Strip(2, 1, odd, blue, 2);  // blue, then the odd colour
  HDC screen = GetDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(screen, 2, 1);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, target);
  for (const Case& c : cases) {
    HIMAGELIST il = ImageList_Create(2, 1, c.flags, 1, 1);
    ASSERT_NE(il, nullptr) << c.flags;
    EXPECT_EQ(ImageList_Add(il, strip, nullptr), 0) << c.flags;
    EXPECT_TRUE(ImageList_Draw(il, 0, dc, 0, 0, ILD_NORMAL)) << c.flags;
    EXPECT_EQ(GetPixel(dc, 0, 0), blue) << c.flags << ": a colour every depth holds";
    EXPECT_EQ(GetPixel(dc, 1, 0), c.kept) << c.flags;
    EXPECT_TRUE(ImageList_Destroy(il));
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  DeleteObject(strip);
  ReleaseDC(nullptr, screen);
}

TEST(ImageList, IconsAddedAndReplacedKeepTheirMasks) {
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_NE(il, nullptr);
  // These are the system's shared icons, so the test does not destroy them.
  HICON error = LoadIconA(nullptr, IDI_ERROR), question = LoadIconA(nullptr, IDI_QUESTION);
  EXPECT_EQ(ImageList_AddIcon(il, error), 0);
  EXPECT_EQ(ImageList_AddIcon(il, error), 1);
  // Replacing answers the index it was given and adds nothing: image 0 becomes the question mark,
  // while image 1 stays the error icon.
  EXPECT_EQ(ImageList_ReplaceIcon(il, 0, question), 0);
  // Indexes 0 and 1 exist and -1 means append, so 2 and -2 are the nearest values to refuse. The
  // last case has a valid index, so the icon handle alone makes it fail.
  struct Bad {
    const char* why;
    int i;
    HICON icon;
  } bad[] = {{"past the end", 2, error}, {"below -1", -2, error}, {"no icon", -1, reinterpret_cast<HICON>(0x99)}};
  for (const Bad& b : bad) EXPECT_EQ(ImageList_ReplaceIcon(il, b.i, b.icon), -1) << b.why;
  // Still 2, so none of the refused calls appended an image.
  EXPECT_EQ(ImageList_GetImageCount(il), 2);

  HDC screen = GetDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(screen, 32, 16);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, target);
  // The two discs differ in colour, which shows that the replacement reached image 0 and left
  // image 1 as it was. Neither has the colour of the blue behind them.
  struct Case {
    int i;
    COLORREF disc;  // the icon's disc, scaled to 16 x 16
  } cases[] = {{0, RGB(0, 64, 192)}, {1, RGB(192, 0, 0)}};
  for (const Case& c : cases) {
    RECT all{0, 0, 32, 16};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &all, blue);
    DeleteObject(blue);
    EXPECT_TRUE(ImageList_Draw(il, c.i, dc, 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(GetPixel(dc, 8, 1), c.disc) << c.i;
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255)) << c.i << ": the icon's transparent corner";
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  ReleaseDC(nullptr, screen);
  EXPECT_TRUE(ImageList_Destroy(il));
}

TEST(ImageList, LoadedFromABitmapStripWithAMaskColour) {
  // The 4 x 2 strip cut into images 2 wide; its top-left colour is the mask.
  HIMAGELIST il = ImageList_LoadImageA(nullptr, MAKEINTRESOURCEA(30), 2, 1, RGB(200, 100, 0), IMAGE_BITMAP, 0);
  ASSERT_NE(il, nullptr) << GetLastError();
  // The width given is 2, so 4 / 2 = 2 images; the height is not given and comes from the bitmap,
  // as the check of cy shows.
  EXPECT_EQ(ImageList_GetImageCount(il), 2);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(il, &cx, &cy);
  EXPECT_EQ(cy, 2);
  HDC screen = GetDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(screen, 4, 4);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, target);
  RECT all{0, 0, 4, 4};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ImageList_Draw(il, 0, dc, 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255)) << "the mask colour is transparent";
  // Differs from the mask colour in blue alone, 60 against 0, so it stays opaque only if the mask
  // is matched exactly.
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(200, 100, 60));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  ReleaseDC(nullptr, screen);
  ImageList_Destroy(il);
  EXPECT_EQ(ImageList_LoadImageA(nullptr, MAKEINTRESOURCEA(31), 2, 1, CLR_NONE, IMAGE_BITMAP, 0), nullptr);
}

TEST_F(ListViewTest, ImageListsAreDestroyedOnceOnly) {
  // A list view without LVS_SHAREIMAGELISTS destroys its lists with itself;
  // one that shares them leaves them to their maker.
  struct Case {
    DWORD style;
    BOOL secondDestroy;  // what the maker's own ImageList_Destroy answers
  } cases[] = {{0, FALSE}, {LVS_SHAREIMAGELISTS, TRUE}};
  for (const Case& c : cases) {
    HWND lv = Make(c.style, 1);
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
    ASSERT_NE(small, nullptr);
    // Hands the list to the control; the style alone decides who destroys it.
    SendMessageA(lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    DestroyWindow(lv);
    // FALSE means that the handle was already dead because the control had destroyed the list
    // along with itself.
    EXPECT_EQ(ImageList_Destroy(small), c.secondDestroy) << c.style;
    // By now the list is gone in both cases, so a stale handle has to be recognised and refused.
    EXPECT_FALSE(ImageList_Destroy(small)) << c.style << ": never twice";
  }
  // The address of an ordinary variable: valid memory that holds no image list must be refused as
  // well.
  int notAList = 0;
  EXPECT_FALSE(ImageList_Destroy(nullptr));
  EXPECT_FALSE(ImageList_Destroy(reinterpret_cast<HIMAGELIST>(&notAList)));
}

TEST_F(ListViewTest, CallbackTextsAreAskedInTheFormTheParentWants) {
  // The Unicode parent's text begins with U+53D1, which is the bytes B7 A2 in code page 936. Its
  // literals are split before the digit because a hex escape takes in all the hex digits that
  // follow it.
  struct Case {
    bool unicode;
    UINT code;
    std::string item, sub;
    const char* why;
  } cases[] = {
      {false, LVN_GETDISPINFOA, "a0.0", "a0.1", "an ANSI parent fills the buffer"},
      {true, LVN_GETDISPINFOW,
       "\xb7\xa2"
       "0",
       "\xb7\xa2"
       "1",
       "a Unicode parent's text comes back in code page 936"},
  };
  for (const Case& c : cases) {
    // Set before the control is made, since the control asks its parent for the form when it is
    // created and keeps the answer.
    g_unicodeParent = c.unicode;
    // No rows from Make, since Add would give them texts of their own.
    HWND lv = Make(0, 0);
    LVITEMA it{};
    it.mask = LVIF_TEXT;
    it.pszText = LPSTR_TEXTCALLBACKA;
    ASSERT_EQ(SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)), 0);
    it.iSubItem = 1;
    // `it` still holds LPSTR_TEXTCALLBACKA, so the second column's text is asked for as well.
    SendMessageA(lv, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&it));
    g_notices.clear();
    char buf[32] = {};
    LVITEMA get{};
    get.pszText = buf;
    get.cchTextMax = sizeof buf;
    SendMessageA(lv, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(std::string(buf), c.item) << c.why;
    get.iSubItem = 1;
    SendMessageA(lv, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(std::string(buf), c.sub) << c.why;
    // One request for each text read, the item's and then the sub-item's.
    ASSERT_EQ(g_notices.size(), 2u) << c.why;
    EXPECT_EQ(g_notices[0].code, c.code) << c.why;
    EXPECT_EQ(g_notices[1].sub, 1) << c.why;
    // The control has to ask the parent during the search too, as it holds no text for this row to
    // compare.
    LVFINDINFOA f{LVFI_STRING, c.item.c_str(), 0, {0, 0}, 0};
    EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), 0)
        << c.why << ": found by the text the parent gives";
    // Notifications without text have one code in both forms.
    g_notices.clear();
    LVITEMA st{};
    st.state = st.stateMask = LVIS_SELECTED;
    SendMessageA(lv, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
    ASSERT_FALSE(g_notices.empty());
    EXPECT_EQ(g_notices.back().code, static_cast<UINT>(LVN_ITEMCHANGED)) << c.why;
    // A text set again is the control's own.
    it.iSubItem = 0;
    it.pszText = const_cast<LPSTR>("own");
    SendMessageA(lv, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&it));
    g_notices.clear();
    get.iSubItem = 0;
    SendMessageA(lv, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(std::string(buf), "own");
    // No request reached the parent, so the stored text has fully replaced the callback.
    EXPECT_TRUE(g_notices.empty());
    DestroyWindow(lv);
  }
  g_unicodeParent = false;
}

// Checks that the control keeps the form it was first told and changes it when asked to with
// NF_REQUERY.
TEST_F(ListViewTest, TheParentMakesTheControlAskForTheFormAgain) {
  g_unicodeParent = false;
  HWND lv = Make(0, 0);
  LVITEMA it{};
  it.mask = LVIF_TEXT;
  it.pszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
  g_unicodeParent = true;
  // The control sends WM_NOTIFYFORMAT to its parent again and returns the new answer. Changing the
  // flag alone would leave it sending the ANSI code.
  EXPECT_EQ(SendMessageA(lv, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(parent_), NF_REQUERY), NFR_UNICODE);
  g_notices.clear();
  char buf[16] = {};
  LVITEMA get{};
  get.pszText = buf;
  get.cchTextMax = sizeof buf;
  SendMessageA(lv, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&get));
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].code, static_cast<UINT>(LVN_GETDISPINFOW));
  g_unicodeParent = false;
  DestroyWindow(lv);
}

TEST_F(ListViewTest, TheVerticalBarFollowsTheRows) {
  HWND lv = Make(0, 3, 100);
  EXPECT_EQ(GetWindowLongA(lv, GWL_STYLE) & WS_VSCROLL, 0) << "every row fits: no bar";
  int page = static_cast<int>(SendMessageA(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 0);
  // Fewer than 10, so that the 12 rows reached below are more than fit.
  ASSERT_LT(page, 10);
  for (int i = 3; i < 12; ++i) Add(lv, i, "more", i);
  EXPECT_NE(GetWindowLongA(lv, GWL_STYLE) & WS_VSCROLL, 0);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(lv, SB_VERT, &si));
  // The range ends at the last row's index, 12 - 1. With a page of `page` rows, the furthest top
  // row is therefore 12 - page.
  EXPECT_EQ(si.nMax, 11);
  EXPECT_EQ(si.nPage, static_cast<UINT>(page));
  // Each step starts where the one before ended. With a page of 5 the top rows are 1, 6, 7, 0, 7
  // and 4; the last is one notch of the wheel away from the user, which goes up three rows.
  struct Step {
    UINT msg;
    WPARAM w;
    int top;
  } steps[] = {
      {WM_VSCROLL, SB_LINEDOWN, 1},       {WM_VSCROLL, SB_PAGEDOWN, 1 + page},
      {WM_VSCROLL, SB_BOTTOM, 12 - page}, {WM_VSCROLL, SB_TOP, 0},
      {LVM_ENSUREVISIBLE, 11, 12 - page}, {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 9 - page},
  };
  for (const Step& st : steps) {
    SendMessageA(lv, st.msg, st.w, 0);
    EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), std::max(0, st.top)) << st.msg << " " << st.w;
    // The bar has to show the same position as the rows, whichever message moved them.
    EXPECT_EQ(GetScrollPos(lv, SB_VERT), std::max(0, st.top)) << st.msg << " " << st.w;
  }
  // Made taller at the bottom: the rows above come into view, no space is
  // left below the last.
  SendMessageA(lv, WM_VSCROLL, SB_BOTTOM, 0);
  SetWindowPos(lv, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  int taller = static_cast<int>(SendMessageA(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(taller, page);
  // The furthest top row is now 12 - taller, or 0 once all the rows fit.
  EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), std::max(0, 12 - taller));
  EXPECT_EQ(GetScrollPos(lv, SB_VERT), std::max(0, 12 - taller));
  SendMessageA(lv, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(GetWindowLongA(lv, GWL_STYLE) & WS_VSCROLL, 0) << "no rows: the bar goes";
  DestroyWindow(lv);
}

TEST_F(ListViewTest, ColumnsWiderThanTheControlScrollSidewaysWithTheHeader) {
  // 300 pixels wide, 100 high: columns of 100 and `second`; a bar is 16.
  struct Case {
    int second, rows;
    bool hbar, vbar;
    int page, range;  // the horizontal bar's page and its range's end
    const char* why;
  } cases[] = {
      {200, 3, false, false, 0, 0, "as wide as the control: nothing to scroll"},
      {201, 3, true, false, 300, 300, "a pixel wider"},
      {300, 3, true, false, 300, 399, "wider"},
      {190, 20, true, true, 284, 289, "the vertical bar's width makes it too wide"},
      {300, 4, true, false, 300, 399, "four rows fit above the bar"},
      {300, 5, true, true, 284, 399, "the horizontal bar's height leaves room for 4 rows of 5"},
  };
  for (const Case& c : cases) {
    HWND lv = Make(0, c.rows, 100);
    // Set once the rows are in, so both bars have to be worked out again from the new width.
    ASSERT_TRUE(SendMessageA(lv, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(c.second, 0)));
    LONG style = GetWindowLongA(lv, GWL_STYLE);
    EXPECT_EQ((style & WS_HSCROLL) != 0, c.hbar) << c.why;
    EXPECT_EQ((style & WS_VSCROLL) != 0, c.vbar) << c.why;
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    if (c.hbar && GetScrollInfo(lv, SB_HORZ, &si)) {
      EXPECT_EQ(si.nPage, static_cast<UINT>(c.page)) << c.why;
      EXPECT_EQ(si.nMax, c.range) << c.why;
    }
    RECT client;
    GetClientRect(lv, &client);
    int header = 0;
    if (HWND hd = reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETHEADER, 0, 0))) {
      RECT hr;
      GetClientRect(hd, &hr);
      EXPECT_EQ(hr.right, client.right) << c.why << ": the header is as wide as the client area";
      header = hr.bottom;
    }
    if (c.vbar) {
      ASSERT_TRUE(GetScrollInfo(lv, SB_VERT, &si)) << c.why;
      // 15 is the height of a row. The client area already excludes the horizontal bar, so what is
      // left under the header gives the whole rows of a page.
      EXPECT_EQ(si.nPage, static_cast<UINT>((client.bottom - header) / 15)) << c.why << ": rows above the bar";
    }
    DestroyWindow(lv);
  }

  HWND lv = Make(0, 3, 100);
  SendMessageA(lv, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(300, 0));  // 400 wide: 0 to 100 scrolled
  HWND header = reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETHEADER, 0, 0));
  // Each step goes on from the last. A line or an arrow key is 6 pixels; a page is more than the
  // 100 there are, so 6 goes to 100 and, later, 70 to 0. LVM_SCROLL moves by its first argument:
  // 100 - 30 = 70.
  struct Step {
    UINT msg;
    WPARAM w;
    LPARAM l;
    int x;  // pixels scrolled after it
  } steps[] = {
      {WM_HSCROLL, SB_LINERIGHT, 0, 6}, {WM_HSCROLL, SB_PAGERIGHT, 0, 100},
      {WM_HSCROLL, SB_LINELEFT, 0, 94}, {WM_HSCROLL, SB_LEFT, 0, 0},
      {WM_HSCROLL, SB_RIGHT, 0, 100},   {LVM_SCROLL, static_cast<WPARAM>(-30), 0, 70},
      {WM_KEYDOWN, VK_LEFT, 0, 64},     {WM_KEYDOWN, VK_RIGHT, 0, 70},
      {WM_HSCROLL, SB_PAGELEFT, 0, 0},  {LVM_SCROLL, 45, 0, 45},
  };
  for (const Step& st : steps) {
    SendMessageA(lv, st.msg, st.w, st.l);
    // Cast to int so that the scroll by -30 is shown as such and not as a huge unsigned number.
    std::string why = std::to_string(st.msg) + " " + std::to_string(static_cast<int>(st.w));
    EXPECT_EQ(GetScrollPos(lv, SB_HORZ), st.x) << why;
    RECT r{LVIR_BOUNDS};
    SendMessageA(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, -st.x) << why;
    // This message takes the part wanted in `left` and the sub-item's number in `top`.
    RECT sub{LVIR_BOUNDS, 1};
    SendMessageA(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub));
    EXPECT_EQ(sub.left, 100 - st.x) << why;
    LVHITTESTINFO hit{};
    hit.pt = POINT{95, r.top + 2};
    EXPECT_EQ(SendMessageA(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0) << why;
    // Column 1 begins 100 pixels into the row. At x = 95 the point is at 95 unscrolled, in column
    // 0, and at 101 after the first step of 6, in column 1.
    EXPECT_EQ(hit.iSubItem, 95 + st.x >= 100 ? 1 : 0) << why;
    g_notices.clear();
    SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(95, 5));
    ASSERT_FALSE(g_notices.empty()) << why;
    EXPECT_EQ(g_notices.back().sub, 95 + st.x >= 100 ? 1 : 0) << why << ": the header scrolls with the rows";
    // The header draws the columns' meeting edges where the rows have them:
    // the first's dark right side, the second's light inner left side.
    UpdateWindow(header);
    HDC dc = GetDC(header);
    // Scrolled by the full 100, the first column's last pixel is at -1, outside the header, and
    // cannot be read. The second column's at 101 - 100 = 1 still can.
    if (99 - st.x >= 0) {
      EXPECT_EQ(GetPixel(dc, 99 - st.x, 5), GetSysColor(COLOR_3DDKSHADOW)) << why;
    }
    EXPECT_EQ(GetPixel(dc, 101 - st.x, 5), GetSysColor(COLOR_3DHILIGHT)) << why;
    ReleaseDC(header, dc);
  }
  // The thumb dragged with the mouse: 201 of the track's 268 pixels, so 67
  // pixels move it over 0 to 100, and 34 of them to 51.
  SendMessageA(lv, WM_HSCROLL, SB_LEFT, 0);
  RECT wr;
  GetWindowRect(lv, &wr);
  // Non-client mouse messages carry screen coordinates. The point is halfway up the bar of 16
  // pixels and 100 pixels past the left arrow, inside the thumb of 201.
  int y = wr.bottom - 8, x = wr.left + 16 + 100;
  // Posted and not sent, so that the move and the release are already waiting if the press is
  // handled by a loop that reads the queue itself. The loop below delivers whatever is left.
  PostMessageA(lv, WM_NCLBUTTONDOWN, HTHSCROLL, MAKELPARAM(x, y));
  PostMessageA(lv, WM_NCMOUSEMOVE, HTHSCROLL, MAKELPARAM(x + 34, y));
  PostMessageA(lv, WM_NCLBUTTONUP, HTHSCROLL, MAKELPARAM(x + 34, y));
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  // 34 of 67 pixels over a distance of 100 is 50.7, rounded to 51.
  EXPECT_EQ(GetScrollPos(lv, SB_HORZ), 51) << "the thumb dragged";
  RECT dragged{LVIR_BOUNDS};
  SendMessageA(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&dragged));
  EXPECT_EQ(dragged.left, -51) << "the rows with it";
  // 100 + 80 = 180 fits in 300 again, so the 51 pixels scrolled have to be given up along with the
  // bar.
  SendMessageA(lv, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(80, 0));
  EXPECT_EQ(GetWindowLongA(lv, GWL_STYLE) & WS_HSCROLL, 0) << "narrow again: the bar goes";
  RECT r{LVIR_BOUNDS};
  SendMessageA(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 0) << "and the rows come back";
  DestroyWindow(lv);
}

// A drop target is lit as a selected row is, even where a selection is not
// shown (no focus, no LVS_SHOWSELALWAYS), and keeps its state until cleared.
TEST_F(ListViewTest, DropTargetRowsAreLitAsSelectedRowsAre) {
  struct Case {
    DWORD style;
    UINT state;
    bool lit;
  } cases[] = {
      {0, 0, false},
      {0, LVIS_SELECTED, false},
      {0, LVIS_DROPHILITED, true},
      {LVS_SHOWSELALWAYS, LVIS_SELECTED, true},
      {LVS_SHOWSELALWAYS, LVIS_DROPHILITED, true},
      {LVS_SHOWSELALWAYS, LVIS_DROPHILITED | LVIS_SELECTED, true},
  };
  for (const Case& c : cases) {
    std::string why = std::to_string(c.style) + "/" + std::to_string(c.state);
    // Nothing gives this control the focus, so without LVS_SHOWSELALWAYS a selected row stays
    // unlit.
    HWND lv = Make(c.style);
    LVITEMA it{};
    it.stateMask = LVIS_SELECTED | LVIS_DROPHILITED;
    it.state = c.state;
    ASSERT_TRUE(SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&it))) << why;
    // The state is kept whether or not it is shown: the second case is unlit and still answers
    // LVIS_SELECTED.
    EXPECT_EQ(SendMessageA(lv, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_DROPHILITED), static_cast<LRESULT>(c.state))
        << why;
    RECT r0{LVIR_BOUNDS}, r1{LVIR_BOUNDS};
    SendMessageA(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
    SendMessageA(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
    // Paints at once, so the pixels read below already show the new state.
    UpdateWindow(lv);
    HDC dc = GetDC(lv);
    // Past the text of the first column and in the second, beyond its text.
    for (int x : {90, 170}) {
      // "row1" ends near 24 and "101" near 118, so 90 and 170 hit bare background in each column;
      // the light has to cover the whole row and not just its texts.
      EXPECT_EQ(GetPixel(dc, x, (r1.top + r1.bottom) / 2), GetSysColor(c.lit ? COLOR_HIGHLIGHT : COLOR_WINDOW))
          << why << " at " << x;
      EXPECT_EQ(GetPixel(dc, x, (r0.top + r0.bottom) / 2), GetSysColor(COLOR_WINDOW)) << why << ": the row above";
    }
    ReleaseDC(lv, dc);
    // The mask still names both bits, so a state of 0 clears the two together.
    it.state = 0;
    SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&it));
    UpdateWindow(lv);
    dc = GetDC(lv);
    EXPECT_EQ(GetPixel(dc, 90, (r1.top + r1.bottom) / 2), GetSysColor(COLOR_WINDOW)) << why << ": cleared";
    ReleaseDC(lv, dc);
    DestroyWindow(lv);
  }
}

}  // namespace
