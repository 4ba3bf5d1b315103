// Snapshots against golden pictures (platform/user32/tests/golden), compared
// pixel for pixel where every text in them is at one of the face's bitmap
// strikes, so no hinting can move a pixel. Text at an outline size is
// rendered by FreeType's hinter, whose version may move a stroke: such a
// golden passes while the pixels that differ are text pixels (in the text's
// colour in one picture or the other) and number at most 1 % of the
// golden's text pixels. TL_UPDATE_GOLDEN=1 writes the pictures anew (look
// at them before committing).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tltest.h"
#include "win/commctrl.h"
#include "windows.h"

namespace {

// Decodes a picture with libpng's simplified interface: the first call reads the header, the
// second fills the buffer. On failure it returns false and leaves *w and *h alone, though *rgba
// may already have been resized.
bool ReadPng(const std::string& path, std::vector<uint8_t>* rgba, unsigned* w, unsigned* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Set before the size is asked for, because PNG_IMAGE_SIZE depends on the format: four bytes a
  // pixel here.
  img.format = PNG_FORMAT_RGBA;
  rgba->resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means rows without padding, which lets Compare and ShotPixel find a pixel
  // from the width alone.
  if (!png_image_finish_read(&img, nullptr, rgba->data(), 0, nullptr)) return false;
  *w = img.width;
  *h = img.height;
  return true;
}

// How a snapshot's pixels differ from its golden's (both RGBA, one size).
struct Difference {
  size_t differ = 0;        // pixels that differ
  size_t offText = 0;       // of them, those in the text colour in neither picture
  size_t text = 0;          // the golden's text pixels
  size_t first = SIZE_MAX;  // the first differing pixel, off the text if any is
};

// Walks both pictures pixel by pixel and compares red, green and blue; alpha is ignored. It stops
// at the end of the shorter one, so the caller has to check beforehand that the sizes agree.
Difference Compare(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, COLORREF ink) {
  Difference d;
  const uint8_t rgb[3] = {GetRValue(ink), GetGValue(ink), GetBValue(ink)};
  for (size_t i = 0; i + 4 <= want.size() && i + 4 <= got.size(); i += 4) {
    bool wantInk = memcmp(&want[i], rgb, 3) == 0, gotInk = memcmp(&got[i], rgb, 3) == 0;
    // Counted before equal pixels are skipped, since the tolerance is a share of all the golden's
    // text pixels, not just of those that differ.
    d.text += wantInk;
    if (memcmp(&want[i], &got[i], 3) == 0) continue;
    ++d.differ;
    bool off = !wantInk && !gotInk;
    // The first pixel off the text replaces an earlier difference within the text; later ones do
    // not. Differences at 3 (text), 150 and 160 (both off the text) report 150. This relies on
    // offText being raised only afterwards.
    if (off && (d.first == SIZE_MAX || !d.offText)) d.first = i / 4;
    if (!off && d.first == SIZE_MAX) d.first = i / 4;
    d.offText += off;
  }
  return d;
}

// Whether a comparison passes: exactly, or for text at an outline size,
// within the text's tolerance.
bool Passes(const Difference& d, bool outline) {
  if (!outline) return d.differ == 0;
  // Multiplied rather than divided, so nothing is rounded away: 2 differing pixels pass among 200
  // (200 <= 200) and fail among 199. A golden without any text pixels tolerates no difference at
  // all.
  return d.offText == 0 && d.differ * 100 <= d.text;
}

// Compares a snapshot with its golden (or makes the golden anew); `outline`
// for a golden whose text is at an outline size, in the colour `ink`.
void ExpectGolden(const std::string& shot, const char* name, bool outline = false, COLORREF ink = RGB(0, 0, 0)) {
  std::string golden = std::string(TL_GOLDEN_DIR) + "/" + name;
  const char* update = getenv("TL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  std::vector<uint8_t> want, got;
  unsigned ww = 0, wh = 0, gw = 0, gh = 0;
  ASSERT_TRUE(ReadPng(golden, &want, &ww, &wh)) << golden << " is missing: run with TL_UPDATE_GOLDEN=1";
  ASSERT_TRUE(ReadPng(shot, &got, &gw, &gh)) << shot;
  // Checked before Compare, which would overlook the rows one picture has more, and because the
  // position in the message is worked out from the golden's width.
  ASSERT_EQ(gw, ww) << name;
  ASSERT_EQ(gh, wh) << name;
  Difference d = Compare(want, got, ink);
  EXPECT_TRUE(Passes(d, outline)) << name << ": " << d.differ << " pixels differ, " << d.offText << " off the text, of "
                                  << d.text << " text pixels; first at (" << (d.first % ww) << ", " << (d.first / ww)
                                  << ")";
}

TEST(GoldenCompare, OutlineTextHasATolerance) {
  constexpr COLORREF kInk = RGB(0, 0, 0);
  // A 40 x 10 white picture with `ink` black pixels, then changes.
  struct Change {
    // The pixel's index, row by row. Below the case's `ink` it is a text pixel, above it a white
    // one, so {3, white} takes ink away and {150, black} adds some.
    size_t at;
    uint8_t r, g, b;
  };
  struct Case {
    int ink;
    std::vector<Change> changes;
    bool exact, outline;  // passes compared exactly, with the tolerance
    const char* why;
  } cases[] = {
      {100, {}, true, true, "the same"},
      {100, {{150, 0, 0, 0}}, false, true, "one text pixel more: 1 % of 100"},
      {100, {{150, 0, 0, 0}, {3, 255, 255, 255}}, false, false, "a stroke moved a pixel: 2 % of 100"},
      {200, {{250, 0, 0, 0}, {3, 255, 255, 255}}, false, true, "the same move among 200: 1 %"},
      {199, {{250, 0, 0, 0}, {3, 255, 255, 255}}, false, false, "among 199: just over"},
      {100, {{150, 200, 0, 0}}, false, false, "a pixel off the text differs"},
      {0, {{3, 0, 0, 0}}, false, false, "text where the golden has none"},
  };
  for (const Case& c : cases) {
    // White and opaque. The ink then clears three bytes a pixel and leaves the alpha as it is.
    std::vector<uint8_t> want(40 * 10 * 4, 255);
    for (int i = 0; i < c.ink; ++i) memset(&want[static_cast<size_t>(i) * 4], 0, 3);
    std::vector<uint8_t> got = want;
    for (const Change& ch : c.changes) {
      got[ch.at * 4] = ch.r;
      got[ch.at * 4 + 1] = ch.g;
      got[ch.at * 4 + 2] = ch.b;
    }
    // One comparison is judged by both rules, so a case shows exactly where they part.
    Difference d = Compare(want, got, kInk);
    EXPECT_EQ(Passes(d, false), c.exact) << c.why;
    EXPECT_EQ(Passes(d, true), c.outline) << c.why;
  }
}

// TRUE for WM_INITDIALOG lets the dialog manager set the initial focus; FALSE for everything else
// leaves the message to its default handling.
INT_PTR CALLBACK Quiet(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// Creates a modeless dialog from the test's resources and shows it at a fixed place in its
// template's size. On failure it records the error and returns null, so callers assert on the
// result before using it.
HWND Show(int id) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, Quiet, 0);
  // EXPECT and a plain return, because gtest's ASSERT macros work only in functions that return
  // void.
  EXPECT_NE(dlg, nullptr) << GetLastError();
  if (!dlg) return nullptr;
  SetWindowPos(dlg, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// Empties the message queue without waiting. WM_PAINT comes once nothing else is queued, so after
// this the windows have painted and a snapshot can be taken.
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// Holds an environment variable for the length of a test and removes it afterwards, since the
// environment belongs to the whole process and later tests would see it too.
class Golden : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TESSALINE_UI_IDLE_MS", "6000000", 1); }
  void TearDown() override { unsetenv("TESSALINE_UI_IDLE_MS"); }
};

TEST_F(Golden, DialogWithLabelEditButtonsCheckBoxAndGroup) {
  HWND dlg = Show(430);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, 2);
  SetWindowTextA(edit, "abc\xb7\xa2\xcb\xcd");  // "abc发送"
  // By default an edit hides its selection while it lacks the focus, so the focus is needed for
  // the selection to be in the picture.
  SetFocus(edit);
  // From byte 1 to byte 3: "bc" is selected.
  SendMessageA(edit, EM_SETSEL, 1, 3);
  CheckDlgButton(dlg, 3, BST_CHECKED);
  Pump();
  std::string shot = tltest::Root() + "/dialog.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, shot.c_str())) << GetLastError();
  ExpectGolden(shot, "dialog.png");
  DestroyWindow(dlg);
}

TEST_F(Golden, MessageBoxWithTheInformationIconAndChineseText) {
  // MessageBoxA does not return until the box is answered, so the script has to be running first.
  // It finds the box by its caption, takes the picture while the box is up, then presses OK.
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window class=\"#32770\" caption=\"提示\"\n"
                    "snapshot \"box.png\"\n"
                    "answer text~=\"已发送\" OK\n"));
  // "传真已发送。" and "提示" in code page 936.
  int r = MessageBoxA(nullptr, "\xb4\xab\xd5\xe6\xd2\xd1\xb7\xa2\xcb\xcd\xa1\xa3", "\xcc\xe1\xca\xbe",
                      MB_OK | MB_ICONINFORMATION);
  // The script must have ended without an error before its picture is read; if it has not, the
  // journal goes into the failure message.
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << tltest::ReadRootFile("ui/journal.txt");
  EXPECT_EQ(r, IDOK);
  // The script gave a bare file name, and the picture is found in the ui directory under the root.
  ExpectGolden(tltest::Root() + "/ui/box.png", "msgbox.png");
}

TEST_F(Golden, ProgressAtHalfAndAReportListViewWithASelectedRow) {
  InitCommonControls();
  HWND dlg = Show(431);
  ASSERT_NE(dlg, nullptr);
  HWND bar = GetDlgItem(dlg, 1), lv = GetDlgItem(dlg, 2);
  SendMessageA(bar, PBM_SETRANGE32, 0, 100);
  SendMessageA(bar, PBM_SETPOS, 50, 0);
  // A 16 x 16 image: a dark square on the mask colour.
  std::vector<DWORD> px(16 * 16, 0x00FF00FF);
  // An 8 x 8 square in the middle. The ground, 0x00FF00FF, is the same colour as RGB(255, 0, 255),
  // which ImageList_AddMasked below turns transparent.
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) px[static_cast<size_t>(y) * 16 + x] = 0x00204080;
  HBITMAP bm = CreateBitmap(16, 16, 1, 32, px.data());
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  ImageList_AddMasked(il, bm, RGB(255, 0, 255));
  // The image list has copied the picture, so the bitmap can go at once.
  DeleteObject(bm);
  SendMessageA(lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(il));
  const char* cols[] = {"Name", "Fax"};
  for (int c = 0; c < 2; ++c) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<char*>(cols[c]);
    col.cx = 100;
    SendMessageA(lv, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&col));
  }
  const char* rows[][2] = {{"Li", "8001"}, {"\xcd\xf5", "8002"}, {"Zhao", "8003"}};  // the second is "王"
  // The row is inserted first, with the text of column 0; only then is there an item whose column
  // 1 can be given a text.
  for (int i = 0; i < 3; ++i) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    it.iItem = i;
    it.pszText = const_cast<char*>(rows[i][0]);
    it.iImage = 0;
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    LVITEMA sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>(rows[i][1]);
    SendMessageA(lv, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
  }
  LVITEMA st{};
  // stateMask names the bits to change and state their new values. Row 1 is the second one, so the
  // Chinese text is drawn highlighted.
  st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  st.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  // A list view draws its selection differently without the focus, which would change the picture.
  SetFocus(lv);
  Pump();
  std::string shot = tltest::Root() + "/common.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, shot.c_str())) << GetLastError();
  ExpectGolden(shot, "common.png");
  DestroyWindow(dlg);  // the list view, not sharing its image list, destroys it
}

TEST_F(Golden, PropertySheetWithOnePage) {
  InitCommonControls();
  // PropertySheetA is modal as well, so the script is started before it, takes the picture and
  // closes the sheet with Escape.
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window caption=\"Sheet\"\n"
                    "snapshot \"sheet.png\"\n"
                    "key Escape\n"));
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.hInstance = GetModuleHandleA(nullptr);
  page.pszTemplate = MAKEINTRESOURCEA(432);
  page.pfnDlgProc = Quiet;
  PROPSHEETHEADERA sheet{};
  sheet.dwSize = sizeof sheet;
  // PSH_PROPSHEETPAGE says that ppsp points to page structures, not to page handles;
  // PSH_NOAPPLYNOW leaves out the Apply button.
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  sheet.hInstance = GetModuleHandleA(nullptr);
  sheet.pszCaption = "Sheet";
  sheet.nPages = 1;
  sheet.ppsp = &page;
  INT_PTR r = PropertySheetA(&sheet);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << tltest::ReadRootFile("ui/journal.txt");
  EXPECT_EQ(r, 0) << "Escape cancels";
  ExpectGolden(tltest::Root() + "/ui/sheet.png", "sheet.png");
}

TEST_F(Golden, OutlineTextInALabelAndAnEditScrolledToItsEnd) {
  HWND dlg = Show(434);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, 2);
  // "Fax 传真号码 010-12345678": past the edit's width.
  std::string text = "Fax \xb4\xab\xd5\xe6\xba\xc5\xc2\xeb 010-12345678";
  SetWindowTextA(edit, text.c_str());
  // Both ends at the text's length, 25 bytes, put the caret at the end with nothing selected, and
  // the edit scrolls to show it.
  SendMessageA(edit, EM_SETSEL, text.size(), text.size());
  // For a single-line edit this is the first character shown. Were it 0, the picture would not
  // cover scrolled text.
  ASSERT_GT(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "scrolled";
  Pump();
  std::string shot = tltest::Root() + "/outline.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, shot.c_str())) << GetLastError();
  // The one golden compared with the tolerance. The ink has to be the colour the edit draws its
  // text in, or moved strokes would count as off the text.
  ExpectGolden(shot, "outline.png", true, GetSysColor(COLOR_WINDOWTEXT));
  DestroyWindow(dlg);
}

TEST_F(Golden, AReportListViewScrolledSidewaysWithBothBars) {
  InitCommonControls();
  HWND dlg = Show(435);
  ASSERT_NE(dlg, nullptr);
  HWND lv = GetDlgItem(dlg, 1);
  const char* cols[] = {"Name", "Fax", "Note"};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<char*>(cols[c]);
    col.cx = 90;
    SendMessageA(lv, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&col));
  }
  for (int i = 0; i < 6; ++i) {
    // These strings live for one turn of the loop. That is enough, because the list view keeps its
    // own copy of the text it is given.
    std::string name = "Row " + std::to_string(i), fax = "800" + std::to_string(i),
                note = "\xb1\xb8\xd7\xa2";  // "备注"
    LVITEMA it{};
    it.mask = LVIF_TEXT;
    it.iItem = i;
    it.pszText = name.data();
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    LVITEMA sub{};
    sub.iSubItem = 1;
    sub.pszText = fax.data();
    SendMessageA(lv, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
    // The same structure serves column 2; only the column and the text change.
    sub.iSubItem = 2;
    sub.pszText = note.data();
    SendMessageA(lv, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
  }
  LVITEMA st{};
  st.stateMask = LVIS_SELECTED;
  st.state = LVIS_SELECTED;
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  SendMessageA(lv, LVM_SCROLL, 20, 0);
  // The columns add up to 3 * 90 = 270 pixels. A scroll cut short would show here as a wrong
  // position and not as a puzzling difference in the picture.
  ASSERT_EQ(GetScrollPos(lv, SB_HORZ), 20);
  Pump();
  std::string shot = tltest::Root() + "/wide.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, shot.c_str())) << GetLastError();
  ExpectGolden(shot, "wide.png");
  DestroyWindow(dlg);
}

// Dotted lines joining a tree's items: at the root level too on the left
// (TVS_LINESATROOT), from the children's level only on the right.
TEST_F(Golden, TreeViewsJoinTheirItemsWithDottedLines) {
  InitCommonControls();
  HWND dlg = Show(436);
  ASSERT_NE(dlg, nullptr);
  // Both trees get the same five items, A (B (C), D) and E, so what differs between them in the
  // picture comes from the template.
  for (int id : {1, 2}) {
    HWND tree = GetDlgItem(dlg, id);
    // Appends an item after its siblings and returns its handle, which the next call can use as
    // the parent.
    auto add = [&](HTREEITEM parent, const char* text) {
      TVINSERTSTRUCTA ins{};
      ins.hParent = parent;
      ins.hInsertAfter = TVI_LAST;
      ins.item.mask = TVIF_TEXT;
      ins.item.pszText = const_cast<char*>(text);
      return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    };
    HTREEITEM a = add(TVI_ROOT, "A");
    HTREEITEM b = add(a, "B");
    add(b, "C");
    add(a, "D");
    add(TVI_ROOT, "E");
    // Expanded only after the children are in, since an item without children has nothing to
    // expand. C shows only if both A and B are open.
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b));
  }
  Pump();
  std::string shot = tltest::Root() + "/tree.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, shot.c_str())) << GetLastError();
  ExpectGolden(shot, "tree.png");
  DestroyWindow(dlg);
}

// Draws each row: a 16 x 16 picture combined by SRCAND, then the text cut
// with an ellipsis to the row.
HBITMAP g_picture = nullptr;
// The dialog's procedure for the owner-drawn list: handles WM_DRAWITEM, which asks for one row at
// a time, and paints background, picture and text in that order.
INT_PTR CALLBACK OwnerDraw(HWND h, UINT m, WPARAM, LPARAM l) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m != WM_DRAWITEM) return FALSE;
  auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(l);
  bool selected = d->itemState & ODS_SELECTED;
  // The background has to come first, because SRCAND combines the picture with what is already
  // there.
  FillRect(d->hDC, &d->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  HDC mem = CreateCompatibleDC(d->hDC);
  HGDIOBJ old = SelectObject(mem, g_picture);
  // A white source pixel leaves the row's colour as it is, so the hole shows the background; grey
  // 0x80 over white gives 0x80.
  BitBlt(d->hDC, d->rcItem.left + 2, d->rcItem.top, 16, 16, mem, 0, 0, SRCAND);
  // The picture is taken out of the DC before the DC goes; it is used again for the next row and
  // belongs to the test.
  SelectObject(mem, old);
  DeleteDC(mem);
  RECT text = d->rcItem;
  // 2 pixels of margin, 16 of picture and 2 of gap.
  text.left += 20;
  SetBkMode(d->hDC, TRANSPARENT);
  SetTextColor(d->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  // "发送传真至北京和上海的办公室" and a short one, by the row's lParam.
  const char* texts[] = {
      "\xb7\xa2\xcb\xcd\xb4\xab\xd5\xe6\xd6\xc1\xb1\xb1\xbe\xa9\xba\xcd\xc9\xcf\xba\xa3\xb5\xc4\xb0\xec\xb9\xab\xca"
      "\xd2",
      "Short"};
  // itemData is the lParam given on insertion: row 0 draws the long text, row 1 the short one.
  // Without DT_MODIFYSTRING the ellipsis is only drawn and the literals stay untouched.
  DrawTextA(d->hDC, texts[d->itemData % 2], -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  // A dialog procedure's return value only says that the message was handled; the message's own
  // result is passed this way.
  SetWindowLongPtrA(h, DWLP_MSGRESULT, TRUE);
  return TRUE;
}

TEST_F(Golden, OwnerDrawnRowsWithAPictureAndAnEllipsis) {
  InitCommonControls();
  // A grey square with a white hole: SRCAND keeps what is under the hole.
  std::vector<DWORD> px(16 * 16, 0x00808080);
  for (int y = 5; y < 11; ++y)
    for (int x = 5; x < 11; ++x) px[static_cast<size_t>(y) * 16 + x] = 0x00FFFFFF;
  // Made before the dialog, since OwnerDraw reads it whenever a row is painted, and deleted after
  // the dialog is gone.
  g_picture = CreateBitmap(16, 16, 1, 32, px.data());
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(433), nullptr, OwnerDraw, 0);
  ASSERT_NE(dlg, nullptr) << GetLastError();
  SetWindowPos(dlg, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  HWND lv = GetDlgItem(dlg, 1);
  LVCOLUMNA col{};
  col.mask = LVCF_WIDTH;
  col.cx = 160;
  SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  for (int i = 0; i < 2; ++i) {
    LVITEMA it{};
    // The rows carry no text, just the number that OwnerDraw picks its text by.
    it.mask = LVIF_PARAM;
    it.iItem = i;
    it.lParam = i;
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
  }
  LVITEMA st{};
  st.stateMask = LVIS_SELECTED;
  st.state = LVIS_SELECTED;
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  ShowWindow(dlg, SW_SHOW);
  Pump();
  std::string shot = tltest::Root() + "/rows.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, shot.c_str())) << GetLastError();
  ExpectGolden(shot, "rows.png");
  DestroyWindow(dlg);
  DeleteObject(g_picture);
}

}  // namespace

namespace {

// The colour of a snapshot's pixel (x, y).
COLORREF ShotPixel(const std::vector<uint8_t>& rgba, unsigned w, int x, int y) {
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4];
  return RGB(p[0], p[1], p[2]);
}

}  // namespace

TEST_F(Golden, ASnapshotShowsTheCaretInvertedAndClippedToItsWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TlCaretShot";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  ASSERT_NE(RegisterClassA(&wc), 0);
  // A popup without a border, so its client area starts at the picture's (0, 0), and the child's
  // (0, 0) is the picture's (10, 10).
  HWND top =
      CreateWindowExA(0, "TlCaretShot", "", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40, nullptr, nullptr, nullptr, nullptr);
  HWND child =
      CreateWindowExA(0, "TlCaretShot", "", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  UpdateWindow(top);
  UpdateWindow(child);
  // A new caret is hidden until ShowCaret, which the first case checks.
  ASSERT_TRUE(CreateCaret(child, nullptr, 4, 5));
  std::string shot = tltest::Root() + "/caret.png";
  struct Case {
    const char* why;
    int x, y;  // the caret in the child
    bool shown;
    // The 4 x 5 caret at (2, 3) covers columns 12 to 15 and rows 13 to 17, so column 16 and row 18
    // are white again. At (18, 0) it would cover columns 28 to 31, but the child ends before 30.
    std::vector<std::pair<POINT, COLORREF>> want;  // in the top window
  } cases[] = {
      {"made hidden", 2, 3, false, {{{12, 13}, RGB(255, 255, 255)}}},
      {"shown",
       2,
       3,
       true,
       {{{12, 13}, RGB(0, 0, 0)},
        {{15, 17}, RGB(0, 0, 0)},
        {{16, 13}, RGB(255, 255, 255)},
        {{12, 18}, RGB(255, 255, 255)}}},
      {"moved past the child's right side",
       18,
       0,
       true,
       {{{28, 10}, RGB(0, 0, 0)},
        {{29, 14}, RGB(0, 0, 0)},
        {{30, 10}, RGB(255, 255, 255)},
        {{12, 13}, RGB(255, 255, 255)}}},
  };
  for (const Case& c : cases) {
    SetCaretPos(c.x, c.y);
    // The second call, on a caret already shown, does not add up: one HideCaret after the loop is
    // enough to hide it.
    if (c.shown) ShowCaret(child);
    ASSERT_TRUE(TlUiSnapshot(top, shot.c_str())) << GetLastError();
    std::vector<uint8_t> rgba;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(ReadPng(shot, &rgba, &w, &h));
    for (const auto& [pt, colour] : c.want)
      EXPECT_EQ(ShotPixel(rgba, w, pt.x, pt.y), colour) << c.why << " at " << pt.x << "," << pt.y;
    // The window's own pixels keep what was painted.
    HDC dc = GetDC(child);
    // The window's DC is white where the snapshot has the caret: the inversion is put into the
    // picture alone.
    EXPECT_EQ(GetPixel(dc, c.x, c.y), RGB(255, 255, 255)) << c.why;
    ReleaseDC(child, dc);
  }
  HideCaret(child);
  ASSERT_TRUE(TlUiSnapshot(top, shot.c_str()));
  std::vector<uint8_t> rgba;
  unsigned w = 0, h = 0;
  ASSERT_TRUE(ReadPng(shot, &rgba, &w, &h));
  // This pixel was black in the last case, so white now means that HideCaret took effect.
  EXPECT_EQ(ShotPixel(rgba, w, 28, 10), RGB(255, 255, 255)) << "hidden again";
  DestroyCaret();
  // A class cannot be unregistered while a window of it exists, so the window goes first, and its
  // child with it.
  DestroyWindow(top);
  UnregisterClassA("TlCaretShot", nullptr);
  std::filesystem::remove(shot);
}

TEST_F(Golden, CaptionsWithTheirMinimizeMaximizeAndCloseButtons) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TlCaptionShot";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  ASSERT_NE(RegisterClassA(&wc), 0);
  // The style decides which buttons the caption has and `show` the state it is drawn in; the
  // windows are otherwise alike.
  struct Case {
    DWORD style;
    int show;
    const char* golden;
  } cases[] = {
      {WS_OVERLAPPEDWINDOW, SW_SHOW, "caption.png"},             // minimize, maximize, close
      {WS_OVERLAPPEDWINDOW, SW_MINIMIZE, "caption-iconic.png"},  // restore, maximize, close
      {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, SW_SHOW, "caption-nomax.png"},  // maximize greyed
  };
  for (const Case& c : cases) {
    HWND top =
        CreateWindowExA(0, "TlCaptionShot", "Caption", c.style, 10, 10, 200, 60, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    // The style lacks WS_VISIBLE, so this call both shows the window and settles whether it is
    // minimized.
    ShowWindow(top, c.show);
    Pump();
    // The snapshot takes the golden's file name but lies under the test's root, so the two do not
    // collide.
    std::string shot = tltest::Root() + "/" + c.golden;
    ASSERT_TRUE(TlUiSnapshot(top, shot.c_str())) << GetLastError();
    ExpectGolden(shot, c.golden);
    DestroyWindow(top);
  }
  UnregisterClassA("TlCaptionShot", nullptr);
}
