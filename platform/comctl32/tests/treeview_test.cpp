// Tree views as the address book's dialogs use them: items under the root
// and each other, selection changes told with the old and new item and how
// they came, images switched, parents expanded to show an item, deletion
// notices, navigation and sorted inserts, and the W notifications a Unicode
// parent asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/commctrl.h"
#include "windows.h"

namespace {

// These tests drive a tree view through window messages and check what it answers, tells and
// draws. The fixture creates a parent window and a small control for each test; the parent's
// procedure turns each WM_NOTIFY into a Told record in g_told. Add and Next wrap the insert and
// navigation messages, and Of picks the records of one code, in the order they came. SetUp empties
// g_told before it creates windows, and g_unicode has to be set before a control is created,
// because that is when the control asks its parent which form it wants.
struct Told {
  UINT code;
  UINT action;
  HTREEITEM oldItem, newItem;
  LPARAM oldParam, newParam;
};
std::vector<Told> g_told;
bool g_unicode = false;

LRESULT CALLBACK Parent(HWND h, UINT m, WPARAM w, LPARAM l) {
  // This answer picks between the A and W codes. A control asks on creation, so changing g_unicode
  // later does not touch one that already exists.
  if (m == WM_NOTIFYFORMAT) return g_unicode ? NFR_UNICODE : NFR_ANSI;
  if (m == WM_NOTIFY) {
    // The A struct also serves for W notices: the two forms differ just in the type of the text
    // pointer, so the fields read here sit at the same offsets.
    auto* n = reinterpret_cast<const NMTREEVIEWA*>(l);
    Told t{n->hdr.code, 0, nullptr, nullptr, 0, 0};
    // These three carry a bare NMHDR, so reading the item fields would run past what was sent;
    // their records keep the zeros. The other codes are read as NMTREEVIEWA.
    if (n->hdr.code != NM_CLICK && n->hdr.code != NM_SETFOCUS && n->hdr.code != NM_KILLFOCUS) {
      t.action = n->action;
      t.oldItem = n->itemOld.hItem;
      t.newItem = n->itemNew.hItem;
      t.oldParam = n->itemOld.lParam;
      t.newParam = n->itemNew.lParam;
    }
    g_told.push_back(t);
    // Zero also lets things proceed: a nonzero answer to TVN_SELCHANGING or TVN_ITEMEXPANDING
    // would forbid the change the tests wait for.
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Owns the parent and the control for one test. The class is registered and unregistered around
// each test, so the tests share no windows, just the two globals, which SetUp and TearDown reset.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the tree view's window class; without it the creation of tree_ fails.
    InitCommonControls();
    g_told.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Parent;
    wc.lpszClassName = "TlTreeParent";
    RegisterClassA(&wc);
    parent_ = CreateWindowExA(0, "TlTreeParent", "p", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                              nullptr);
    // The height of 60 matters: it holds a few rows at most, so the scrolling and ensure-visible
    // tests overflow it with a handful of items. The 9 is the child's control id, which travels in
    // the menu argument.
    tree_ = CreateWindowExA(0, WC_TREEVIEWA, "",
                            WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                            0, 0, 200, 60, parent_, reinterpret_cast<HMENU>(9), nullptr, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check tree_
    // again.
    ASSERT_NE(tree_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent takes its child windows along. It has to come before UnregisterClassA,
    // which fails while a window of the class exists. Deletion notices told on the way still land
    // in g_told, and the next SetUp clears them.
    DestroyWindow(parent_);
    UnregisterClassA("TlTreeParent", nullptr);
    g_unicode = false;
  }
  // Inserts a text item and returns its handle, null on failure. The param is what the notices
  // later carry, so tests give items distinct values where they must tell them apart.
  HTREEITEM Add(HTREEITEM parent, const char* text, LPARAM param, HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = after;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = const_cast<LPSTR>(text);
    ins.item.lParam = param;
    ins.item.iImage = 0;
    ins.item.iSelectedImage = 1;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  }
  // For TVGN_ROOT, TVGN_CARET and TVGN_FIRSTVISIBLE the item plays no part, so those calls pass
  // nullptr.
  HTREEITEM Next(HTREEITEM item, UINT how) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  }
  // Returns copies, so a result stays as it was while later messages add to g_told. The A and W
  // forms of a notice have different codes, so the code asked for also checks the form.
  std::vector<Told> Of(UINT code) {
    std::vector<Told> out;
    for (const Told& t : g_told)
      if (t.code == code) out.push_back(t);
    return out;
  }
  HWND parent_ = nullptr, tree_ = nullptr;
};

TEST_F(TreeTest, ItemsNavigateAndSortUnderTheirParents) {
  HTREEITEM a = Add(TVI_ROOT, "Groups", 1);
  HTREEITEM b = Add(a, "beta", 2, TVI_SORT);
  // Inserted second but expected first: the insert order beta, Alpha, gamma must come out as c, b,
  // d, which the sibling walk below follows in both directions.
  HTREEITEM c = Add(a, "Alpha", 3, TVI_SORT);
  HTREEITEM d = Add(a, "gamma", 4, TVI_SORT);
  HTREEITEM root2 = Add(TVI_ROOT, "Other", 5);
  ASSERT_TRUE(a && b && c && d && root2);
  EXPECT_EQ(SendMessageA(tree_, TVM_GETCOUNT, 0, 0), 5);
  EXPECT_EQ(Next(nullptr, TVGN_ROOT), a);
  EXPECT_EQ(Next(a, TVGN_NEXT), root2);
  EXPECT_EQ(Next(a, TVGN_CHILD), c) << "sorted: Alpha, beta, gamma";
  EXPECT_EQ(Next(c, TVGN_NEXT), b);
  EXPECT_EQ(Next(b, TVGN_NEXT), d);
  EXPECT_EQ(Next(b, TVGN_PREVIOUS), c);
  EXPECT_EQ(Next(d, TVGN_PARENT), a);
  EXPECT_EQ(Next(a, TVGN_NEXTVISIBLE), root2) << "a closed item hides its children";
  char buf[16];
  TVITEMA it{};
  it.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  it.hItem = b;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  ASSERT_TRUE(SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_STREQ(buf, "beta");
  EXPECT_EQ(it.lParam, 2);
  EXPECT_EQ(it.cChildren, 0);
  // A value that Add did not return. The control has to look the handle up and answer FALSE rather
  // than follow it as a pointer.
  it.hItem = reinterpret_cast<HTREEITEM>(0x9999);
  EXPECT_FALSE(SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) << "a stale handle names nothing";
}

TEST_F(TreeTest, SelectionChangesAreToldWithOldNewAndHow) {
  HTREEITEM a = Add(TVI_ROOT, "A", 10);
  HTREEITEM b = Add(TVI_ROOT, "B", 20);
  HTREEITEM child = Add(b, "B1", 21);
  ASSERT_TRUE(SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a)));
  // Selecting the current item again still succeeds, but adds no record; the count of three below
  // would be four otherwise.
  ASSERT_TRUE(SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a))) << "already: no notice";
  SendMessageA(tree_, WM_KEYDOWN, VK_DOWN, 0);
  RECT r{};
  // TVM_GETITEMRECT takes the item's handle in the first bytes of the RECT it then fills, hence
  // the copy into r. FALSE asks for the whole row, not just the text.
  memcpy(&r, &a, sizeof a);
  ASSERT_TRUE(SendMessageA(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
  // The middle of A's row. The caret is on B after the down key, so this click moves it back.
  SendMessageA(tree_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, (r.top + r.bottom) / 2));
  std::vector<Told> changed = Of(TVN_SELCHANGEDA);
  ASSERT_EQ(changed.size(), 3u);
  struct Want {
    UINT action;
    HTREEITEM oldItem, newItem;
    LPARAM newParam;
  } want[] = {{TVC_UNKNOWN, nullptr, a, 10}, {TVC_BYKEYBOARD, a, b, 20}, {TVC_BYMOUSE, b, a, 10}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changed[i].action, want[i].action) << i;
    EXPECT_EQ(changed[i].oldItem, want[i].oldItem) << i;
    EXPECT_EQ(changed[i].newItem, want[i].newItem) << i;
    EXPECT_EQ(changed[i].newParam, want[i].newParam) << i;
  }
  // The asking notice comes once for each real change as well, and not for the repeated selection.
  EXPECT_EQ(Of(TVN_SELCHANGINGA).size(), 3u);
  EXPECT_EQ(Next(nullptr, TVGN_CARET), a);
  // Right opens B, Right again goes to its child.
  SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b));
  SendMessageA(tree_, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageA(tree_, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(Next(nullptr, TVGN_CARET), child);
  // B1 has no children to close, so Left goes up to its parent.
  SendMessageA(tree_, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(Next(nullptr, TVGN_CARET), b);
}

TEST_F(TreeTest, EnsureVisibleExpandsEveryParentAndImagesSwitch) {
  HTREEITEM top = Add(TVI_ROOT, "top", 1);
  HTREEITEM mid = Add(top, "mid", 2);
  HTREEITEM leaf = Add(mid, "leaf", 3);
  // Ten more roots make far more rows than the 60 pixels hold, so the leaf has to be shown among
  // rows that overflow the window.
  for (int i = 0; i < 10; ++i) Add(TVI_ROOT, "filler", 100 + i);
  ASSERT_TRUE(SendMessageA(tree_, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(leaf)));
  TVITEMA it{};
  it.mask = TVIF_STATE;
  // The mask limits the answer to the expanded bit, which lets the check below compare the whole
  // state for equality.
  it.stateMask = TVIS_EXPANDED;
  for (HTREEITEM p : {top, mid}) {
    it.hItem = p;
    SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    EXPECT_EQ(it.state, static_cast<UINT>(TVIS_EXPANDED));
  }
  // One notice each for top and mid: expanding on the way to the leaf is told just as a direct
  // expand would be.
  EXPECT_EQ(Of(TVN_ITEMEXPANDEDA).size(), 2u);
  EXPECT_EQ(Next(top, TVGN_NEXTVISIBLE), mid);
  // The images an item shows, switched by TVM_SETITEM.
  it = {};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = leaf;
  it.iImage = 4;
  it.iSelectedImage = 5;
  ASSERT_TRUE(SendMessageA(tree_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  // Cleared so that the 4 and 5 read back can come from the control alone, not from what was left
  // in the struct.
  it = {};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = leaf;
  SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  EXPECT_EQ(it.iImage, 4);
  EXPECT_EQ(it.iSelectedImage, 5);
  // Collapsing by TVM_EXPAND.
  SendMessageA(tree_, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(top));
  // With top closed, mid is no longer a visible row, though it is still top's child.
  EXPECT_NE(Next(top, TVGN_NEXTVISIBLE), mid);
  UpdateWindow(tree_);
}

TEST_F(TreeTest, DeletionTellsEveryItemsParamChildrenFirst) {
  HTREEITEM a = Add(TVI_ROOT, "a", 1);
  Add(a, "a1", 11);
  Add(TVI_ROOT, "b", 2);
  // Selecting a first makes the deletion remove the selected item, so the caret check below shows
  // that no handle to it is kept.
  SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
  SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  std::vector<LPARAM> params;
  for (const Told& t : Of(TVN_DELETEITEMA)) params.push_back(t.oldParam);
  // a1 (11) goes before its parent a (1), and the sibling b (2) follows. A parent that frees data
  // by param can thus still rely on the outer item's data while the inner one goes.
  EXPECT_EQ(params, (std::vector<LPARAM>{11, 1, 2}));
  EXPECT_EQ(SendMessageA(tree_, TVM_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(Next(nullptr, TVGN_CARET), nullptr);
  Add(TVI_ROOT, "c", 3);
  DestroyWindow(tree_);
  // Three deletion records exist already, the last with param 2, so a control that told nothing
  // when destroyed would give 2 here.
  EXPECT_EQ(Of(TVN_DELETEITEMA).back().oldParam, 3) << "destroying the control deletes its items";
}

TEST_F(TreeTest, UnicodeParentGetsTheWideNotifications) {
  g_unicode = true;
  // tree_ asked for its form in SetUp and stays ANSI, so the test needs a second control, created
  // after the flag is set.
  HWND wide = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD, 0, 0, 100, 100, parent_, nullptr, nullptr, nullptr);
  TVINSERTSTRUCTA ins{};
  ins.hParent = TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT;
  ins.item.pszText = const_cast<LPSTR>("x");
  // The item still goes in by the ANSI message: the parent's answer governs the notices, not the
  // messages the control takes.
  auto item = SendMessageA(wide, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins));
  SendMessageA(wide, TVM_SELECTITEM, TVGN_CARET, item);
  EXPECT_EQ(Of(TVN_SELCHANGEDW).size(), 1u);
  EXPECT_TRUE(Of(TVN_SELCHANGEDA).empty());
  DestroyWindow(wide);
}

TEST_F(TreeTest, TheVerticalBarFollowsTheRowsShown) {
  HTREEITEM first = Add(TVI_ROOT, "a", 1);
  EXPECT_EQ(GetWindowLongA(tree_, GWL_STYLE) & WS_VSCROLL, 0) << "one row fits";
  std::vector<HTREEITEM> roots{first};
  for (int i = 0; i < 5; ++i) roots.push_back(Add(TVI_ROOT, "b", 2 + i));
  HTREEITEM child = Add(first, "child", 10);
  EXPECT_NE(GetWindowLongA(tree_, GWL_STYLE) & WS_VSCROLL, 0);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(tree_, SB_VERT, &si));
  // nMax is the index of the last row, not the count: six roots give 0 to 5, and the closed
  // parent's child is left out.
  EXPECT_EQ(si.nMax, 5) << "six rows shown; the child's parent is closed";
  int page = static_cast<int>(si.nPage);
  ASSERT_GT(page, 0);
  SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(first));
  ASSERT_TRUE(GetScrollInfo(tree_, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 6) << "the open parent shows its child";
  SendMessageA(tree_, WM_VSCROLL, SB_LINEDOWN, 0);
  // The rows are now a, child, then the five b, so one line down puts the child on top.
  EXPECT_EQ(Next(nullptr, TVGN_FIRSTVISIBLE), child);
  EXPECT_EQ(GetScrollPos(tree_, SB_VERT), 1);
  SendMessageA(tree_, WM_VSCROLL, SB_BOTTOM, 0);
  // The furthest position is nMax - page + 1, with nMax 6: a page of 3 rows stops at 4, with the
  // last row at the bottom.
  EXPECT_EQ(GetScrollPos(tree_, SB_VERT), 7 - page);
  SendMessageA(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  // One notch away from the user goes up three rows and stops at the top: from 4 to 1 with a page
  // of 3, from 2 to 0 with a page of 5.
  EXPECT_EQ(GetScrollPos(tree_, SB_VERT), std::max(0, 7 - page - 3));
  SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  EXPECT_EQ(GetWindowLongA(tree_, GWL_STYLE) & WS_VSCROLL, 0) << "no rows: the bar goes";
}

// Dotted lines join the items: each level's column runs down while a
// sibling follows, a short stroke goes across to each item, and the root
// level has its column only with TVS_LINESATROOT. Without TVS_HASLINES
// nothing is drawn left of the items but the buttons.
TEST_F(TreeTest, LinesJoinSiblingsAndLeadToEachItem) {
  // Tall enough to show all four rows at once, since the pixels of a row outside the window could
  // not be read.
  SetWindowPos(tree_, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
  HTREEITEM a = Add(TVI_ROOT, "a", 1);
  HTREEITEM c1 = Add(a, "c1", 2);
  HTREEITEM c2 = Add(a, "c2", 3);
  HTREEITEM b = Add(TVI_ROOT, "b", 4);
  SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  auto row = [&](HTREEITEM item) {
    RECT r{};
    memcpy(&r, &item, sizeof item);
    EXPECT_TRUE(SendMessageA(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
    return r;
  };
  RECT ra = row(a), r1 = row(c1), r2 = row(c2), rb = row(b);
  ASSERT_GE(ra.bottom - ra.top, 14) << "room above and below the button";
  auto mid = [](const RECT& r) { return static_cast<int>((r.top + r.bottom) / 2); };
  const COLORREF gray = GetSysColor(COLOR_GRAYTEXT);
  // A dotted line passes a point when it or the next pixel along is drawn.
  auto lineAt = [&](HDC dc, int x, int y, bool vertical) {
    // Dots alternate with gaps, so a single pixel may miss a line that is there. Looking at two
    // neighbours along its direction finds it whichever of them holds the dot.
    return GetPixel(dc, x, y) == gray || GetPixel(dc, vertical ? x : x + 1, vertical ? y + 1 : y) == gray;
  };
  // Indent 19: the root level's column at x 10, the children's at 29.
  struct Spot {
    const char* what;
    int x, y;
    bool vertical, line;
  } spots[] = {
      {"the first root's column starts at its middle", 10, static_cast<int>(ra.top), true, false},
      {"the first root's column runs on to its sibling", 10, static_cast<int>(ra.bottom) - 2, true, true},
      {"the stroke across to the first root", 16, mid(ra), false, true},
      {"the parent's column passes its children", 10, static_cast<int>(r1.top) + 1, true, true},
      {"the parent's column passes the last child", 10, static_cast<int>(r2.top) + 1, true, true},
      {"the first child's column from above", 29, static_cast<int>(r1.top), true, true},
      {"the first child's column on to its sibling", 29, static_cast<int>(r1.bottom) - 2, true, true},
      {"the stroke across to a child", 33, mid(r1), false, true},
      {"the last child's column ends at its middle", 29, static_cast<int>(r2.bottom) - 2, true, false},
      {"the last root's column from above", 10, static_cast<int>(rb.top), true, true},
      {"the last root's column ends at its middle", 10, static_cast<int>(rb.bottom) - 2, true, false},
      {"nothing left of the columns", 3, mid(r1), false, false},
  };
  for (bool lines : {true, false}) {
    LONG style = GetWindowLongA(tree_, GWL_STYLE);
    SetWindowLongA(tree_, GWL_STYLE, lines ? (style | TVS_HASLINES) : (style & ~TVS_HASLINES));
    // TRUE erases the background too, so lines from the previous style do not linger. The painting
    // has to finish before the pixels are read.
    InvalidateRect(tree_, nullptr, TRUE);
    UpdateWindow(tree_);
    HDC dc = GetDC(tree_);
    // A spot expects a line just when it lies on one and the style is on; in the second round
    // every spot has to be blank.
    for (const Spot& s : spots) EXPECT_EQ(lineAt(dc, s.x, s.y, s.vertical), s.line && lines) << s.what << " " << lines;
    ReleaseDC(tree_, dc);
  }
  // Without TVS_LINESATROOT the roots have no column; the children's
  // column moves to the root level's place.
  SetWindowLongA(tree_, GWL_STYLE, (GetWindowLongA(tree_, GWL_STYLE) | TVS_HASLINES) & ~TVS_LINESATROOT);
  InvalidateRect(tree_, nullptr, TRUE);
  UpdateWindow(tree_);
  HDC dc = GetDC(tree_);
  // The whole strip left of x 19 is scanned, one level's indent, so neither a column nor a stroke
  // may be left in the root's row.
  for (int y = static_cast<int>(ra.top); y < ra.bottom; ++y)
    for (int x = 0; x < 19; ++x) ASSERT_NE(GetPixel(dc, x, y), gray) << "a root's row at " << x << "," << y;
  // The children's level moved left by one indent: the column from 29 to 10, the stroke checked at
  // 33 now at 14.
  EXPECT_TRUE(lineAt(dc, 10, static_cast<int>(r1.top), true)) << "the children's column";
  EXPECT_TRUE(lineAt(dc, 14, mid(r1), false)) << "the stroke across to a child";
  EXPECT_FALSE(lineAt(dc, 10, static_cast<int>(r2.bottom) - 2, true)) << "the last child's column ends";
  ReleaseDC(tree_, dc);
}

}  // namespace
