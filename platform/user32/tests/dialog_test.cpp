// Dialogs from templates: sizes in dialog units, the creation sequence,
// modal runs and their owner, bad templates, and the dialog manager's keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tltest.h"
#include "win/exports.h"
#include "windows.h"

namespace {

// Checks the dialog functions by making dialogs from resource and in-memory templates and looking
// at the windows, focus, messages and error codes that result. Nearly all cases share one dialog
// procedure, which appends what it receives to a process-wide list and then lets a replaceable
// hook answer; the tests read the list afterwards. The fixture empties the list and the hook
// before a test, and afterwards destroys the windows noted in its own list. Keys are posted one at
// a time and the queue is drained through the dialog manager, so a key's whole effect is visible
// before the next step.
struct DlgSeen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// The dialog procedure is a plain callback with no link to the fixture, so the log it writes to
// has static storage. It outlives a test, which is why SetUp empties it.
std::vector<DlgSeen>& Seen() {
  static std::vector<DlgSeen> s;
  return s;
}
// An empty function means the recorder's default answers apply. A hook that is set replaces them
// entirely, so it must return TRUE for WM_INITDIALOG itself if the dialog manager is to set the
// focus.
std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)>& Hook() {
  static std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> h;
  return h;
}

// Records what the dialog procedure receives; a case's hook answers first.
INT_PTR CALLBACK RecordDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Logging comes before the hook, so a message stands ahead of those its hook causes, and the
  // list keeps the order of arrival even when dialogs nest.
  Seen().push_back(DlgSeen{h, m, w, l});
  if (Hook()) return Hook()(h, m, w, l);
  return m == WM_INITDIALOG ? TRUE : FALSE;
}

// The clicks the dialog was told of (the edits' notifications aside).
std::vector<WPARAM> Commands() {
  std::vector<WPARAM> out;
  // BN_CLICKED is zero, so a command that carries only an id, such as the IDCANCEL that Escape
  // gives, passes this filter along with real button clicks.
  for (const DlgSeen& s : Seen())
    if (s.msg == WM_COMMAND && HIWORD(s.wParam) == BN_CLICKED) out.push_back(s.wParam);
  return out;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen().clear();
    Hook() = nullptr;
  }
  void TearDown() override {
    // Tests often destroy their dialogs themselves, so each handle is checked first. The final
    // Pump empties the queue, so that messages left over from this test do not reach the next one.
    for (HWND h : made_)
      if (IsWindow(h)) DestroyWindow(h);
    Hook() = nullptr;
    Pump();
  }
  // A failed creation is reported but still returns null, since EXPECT does not leave the
  // function; a caller that cannot go on without the dialog asserts on the result.
  HWND Make(int id, HWND parent = nullptr, LPARAM param = 0) {
    HWND h = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), parent, RecordDlgProc, param);
    EXPECT_NE(h, nullptr) << "template " << id << " error " << GetLastError();
    if (h) made_.push_back(h);
    return h;
  }
  static void Pump(HWND dlg = nullptr) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A message the dialog manager has taken must not be dispatched a second time. The IsWindow
      // check is repeated for each message because handling an earlier one may have destroyed the
      // dialog.
      if (dlg && IsWindow(dlg) && IsDialogMessageA(dlg, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  // A key press at the focus (or the dialog), as input arrives: down, the
  // queue read through the dialog manager, up.
  static void Key(HWND dlg, UINT vk, bool shift = false, bool alt = false) {
    auto post = [&](UINT msg, WPARAM k) {
      // The focus is read again for each message, because the one before may have moved it: after
      // a Tab goes down at control 10, its key-up is posted to control 11.
      HWND to = GetFocus() ? GetFocus() : dlg;
      PostMessageA(to, msg, k, 0);
      Pump(dlg);
    };
    // Modifiers go down before the key and come up after it, in reverse order. The key itself is
    // posted with a zero lParam, so nothing else here tells the dialog manager that Shift or Alt
    // is held.
    if (shift) post(WM_KEYDOWN, VK_SHIFT);
    if (alt) post(WM_SYSKEYDOWN, VK_MENU);
    post(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk);
    post(alt ? WM_SYSKEYUP : WM_KEYUP, vk);
    if (alt) post(WM_KEYUP, VK_MENU);
    if (shift) post(WM_KEYUP, VK_SHIFT);
  }
  std::vector<HWND> made_;
};

RECT ChildRect(HWND dlg, HWND c) {
  RECT r;
  GetWindowRect(c, &r);
  // Passing the rectangle as two points converts both corners from screen to dialog client
  // coordinates, so width and height are unchanged.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(DialogTest, DialogUnitsBecomePixelsThroughTheFontsBaseUnits) {
  struct Case {
    int templ;
    int cx, cy;                                  // client
    std::vector<std::pair<int, RECT>> controls;  // id, (x, y, width, height)
  };
  const Case cases[] = {
      {302, 510, 254, {}},
      {130, 281, 93, {{1, RECT{15, 16, 30, 33}}, {2, RECT{62, 16, 203, 60}}}},
      {200,
       461,
       224,
       {{1, RECT{375, 11, 75, 23}},
        {2, RECT{2, 2, 459, 124}},
        {3, RECT{26, 192, 326, 16}},
        {4, RECT{11, 132, 440, 81}}}},
      {201, 444, 137, {{1, RECT{69, 76, 321, 13}}}},
      {202, 444, 62, {}},
      {203, 380, 124, {}},
      {204, 315, 198, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    HWND dlg = Make(c.templ);
    ASSERT_NE(dlg, nullptr);
    RECT r;
    GetClientRect(dlg, &r);
    EXPECT_EQ(r.right, c.cx);
    EXPECT_EQ(r.bottom, c.cy);
    for (const auto& [id, want] : c.controls) {
      SCOPED_TRACE(id);
      RECT got = ChildRect(dlg, GetDlgItem(dlg, id));
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      // The expected rectangle holds a width and a height in its right and bottom fields, so it is
      // compared with differences of the real corners.
      EXPECT_EQ(got.right - got.left, want.right);
      EXPECT_EQ(got.bottom - got.top, want.bottom);
    }
  }
  EXPECT_EQ(LOWORD(GetDialogBaseUnits()) > 0, true);
}

TEST_F(DialogTest, WindowRectIsTheFrameAroundTheClientAndCentresOnTheScreen) {
  HWND dlg = Make(302);
  RECT wr, want{0, 0, 510, 254};
  GetWindowRect(dlg, &wr);
  // The wanted client area grows by the frame that the dialog's own styles call for, so the
  // comparison does not depend on fixed border or caption sizes.
  AdjustWindowRectEx(&want, GetWindowLongA(dlg, GWL_STYLE), FALSE, GetWindowLongA(dlg, GWL_EXSTYLE));
  EXPECT_EQ(wr.right - wr.left, want.right - want.left);
  EXPECT_EQ(wr.bottom - wr.top, want.bottom - want.top);
  EXPECT_TRUE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);

  HWND centred = Make(130);  // DS_CENTER
  GetWindowRect(centred, &wr);
  // Expects a screen of 1024 by 768 pixels, with the whole frame centred and not just the client
  // area.
  EXPECT_EQ(wr.left, (1024 - (wr.right - wr.left)) / 2);
  EXPECT_EQ(wr.top, (768 - (wr.bottom - wr.top)) / 2);

  // These numbers give base units of 6 by 13: 4 horizontal units are one base width, 4 * 6 / 4 =
  // 6, and 8 vertical units one base height, 8 * 13 / 8 = 13. So 340 becomes 340 * 6 / 4 = 510,
  // and 156 becomes 253.5, rounded up to 254, which is the client size of template 302.
  RECT du{4, 8, 340, 156};
  ASSERT_TRUE(MapDialogRect(dlg, &du));
  EXPECT_EQ(du.left, 6);
  EXPECT_EQ(du.top, 13);
  EXPECT_EQ(du.right, 510);
  EXPECT_EQ(du.bottom, 254);
  EXPECT_FALSE(MapDialogRect(nullptr, &du));
}

TEST_F(DialogTest, CreationSendsTheFontThenInitDialogWithTheFirstTabStop) {
  HWND editAtInit = nullptr;
  Hook() = [&](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      editAtInit = GetDlgItem(h, 10);
      // The text is set while the dialog is still being initialised, so the focus that comes after
      // the TRUE answer finds three characters to select.
      SetDlgItemTextA(h, 10, "abc");
      return TRUE;
    }
    return FALSE;
  };
  HWND dlg = Make(400, nullptr, 1234);
  ASSERT_NE(dlg, nullptr);
  int font = -1, init = -1;
  for (size_t i = 0; i < Seen().size(); ++i) {
    // Only the first WM_SETFONT counts, so a later one could not hide a wrong order.
    if (Seen()[i].msg == WM_SETFONT && font < 0) font = static_cast<int>(i);
    if (Seen()[i].msg == WM_INITDIALOG) {
      init = static_cast<int>(i);
      EXPECT_EQ(reinterpret_cast<HWND>(Seen()[i].wParam), GetDlgItem(dlg, 10));
      EXPECT_EQ(Seen()[i].lParam, 1234);
    }
  }
  ASSERT_GE(font, 0);
  EXPECT_LT(font, init);
  EXPECT_NE(editAtInit, nullptr) << "controls exist before WM_INITDIALOG";
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 10));
  // Both start at 9, which is neither expected value, so a message that leaves them unwritten
  // fails the checks.
  DWORD a = 9, b = 9;
  SendDlgItemMessageA(dlg, 10, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 3u);                    // the focus from the dialog manager selects the whole text
  EXPECT_FALSE(IsWindowVisible(dlg));  // no WS_VISIBLE in the template
  // The controls carry the dialog's font.
  EXPECT_EQ(SendDlgItemMessageA(dlg, 10, WM_GETFONT, 0, 0), SendMessageA(dlg, WM_GETFONT, 0, 0));
  EXPECT_NE(SendMessageA(dlg, WM_GETFONT, 0, 0), 0);

  // Answering FALSE keeps the focus where the procedure put it.
  Hook() = [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG ? FALSE : FALSE; };
  // Clears the focus the first dialog took, so the check below concerns only what creating the
  // second one does.
  SetFocus(nullptr);
  HWND second = Make(400);
  EXPECT_NE(GetFocus(), GetDlgItem(second, 10));
}

TEST_F(DialogTest, ModalRunsDisableTheOwnerAndAnswerEndDialogsCode) {
  HWND owner = Make(202);
  ShowWindow(owner, SW_SHOW);
  bool ownerEnabledDuring = true;
  bool shownDuring = false;
  Hook() = [&](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      // Posting instead of acting at once delays the checks until the modal loop fetches the
      // message. By then the dialog should be shown and its owner disabled, and those two states
      // are sampled before EndDialog.
      PostMessageA(h, WM_USER + 5, 0, 0);
      return TRUE;
    }
    if (m == WM_USER + 5) {
      ownerEnabledDuring = IsWindowEnabled(owner);
      shownDuring = IsWindowVisible(h);
      EndDialog(h, 7);
      return TRUE;
    }
    return FALSE;
  };
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(203), owner, RecordDlgProc, 0), 7);
  EXPECT_FALSE(ownerEnabledDuring);
  EXPECT_TRUE(shownDuring) << "a modal dialog is shown without WS_VISIBLE";
  // The owner must be enabled again by the time the call returns, or its window would stay dead to
  // input.
  EXPECT_TRUE(IsWindowEnabled(owner));

  // EndDialog from WM_INITDIALOG: the code, and the dialog never shown.
  Seen().clear();
  Hook() = [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) EndDialog(h, 42);
    return m == WM_INITDIALOG;
  };
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(203), owner, RecordDlgProc, 0), 42);
  for (const DlgSeen& s : Seen()) EXPECT_NE(s.msg, WM_SHOWWINDOW);

  // Nested: a modal dialog runs another from its own procedure.
  int inner = 0;
  // Both dialogs share the procedure and this hook, so the creation parameter tells them apart: 1
  // is the outer, 2 the inner. The outer posts itself a message, runs the inner from it and gets
  // 5, then ends with 6. Mixing up the two results would show in one of the checks.
  Hook() = [&](HWND h, UINT m, WPARAM, LPARAM l) -> INT_PTR {
    if (m == WM_INITDIALOG && l == 1) {
      PostMessageA(h, WM_USER + 6, 0, 0);
      return TRUE;
    }
    if (m == WM_INITDIALOG && l == 2) {
      EndDialog(h, 5);
      return TRUE;
    }
    if (m == WM_USER + 6) {
      inner = static_cast<int>(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(204), h, RecordDlgProc, 2));
      EndDialog(h, 6);
      return TRUE;
    }
    return FALSE;
  };
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(203), owner, RecordDlgProc, 1), 6);
  EXPECT_EQ(inner, 5);
}

// Damaged templates as module resources, so the loader knows their size: one
// cut inside its caption, one whose control count is past its bytes, one
// with an unknown predefined class, one with a negative width.
alignas(4) const BYTE kTruncated[] = {0x80, 0, 0xC0, 0x80, 0,  0, 0, 0, 0, 0, 0,   0,
                                      0,    0, 10,   0,    10, 0, 0, 0, 0, 0, 'A', 0};
// A dialog template has to start on a DWORD boundary, which a plain byte array does not promise;
// hence the alignment on each of these tables.
alignas(4) const BYTE kManyItems[] = {0, 0, 0xC0, 0x80, 0,  0, 0, 0, 0xFF, 0x7F, 0, 0,
                                      0, 0, 10,   0,    10, 0, 0, 0, 0,    0,    0, 0};
alignas(4) const BYTE kBadClass[] = {0,    0,    0xC0, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0,
                                     0,    0,    0,    0,    0, 0,  // header, no texts
                                     0,    0,    0,    0x50, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 5,  0, 1,  0,  // item
                                     0xFF, 0xFF, 0x99, 0,    0, 0, 0, 0};
alignas(4) const BYTE kNegative[] = {0, 0, 0xC0, 0x80, 0,  0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0xF6, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0};
// The sizes come from sizeof, so the loader is told exactly where each array ends. The ids must
// stay consecutive, because the test walks from 901 to 904.
TL_DATA_TABLE(kBadTemplates) = {{RT_DIALOG, MAKEINTRESOURCEA(901), kTruncated, sizeof kTruncated},
                                {RT_DIALOG, MAKEINTRESOURCEA(902), kManyItems, sizeof kManyItems},
                                {RT_DIALOG, MAKEINTRESOURCEA(903), kBadClass, sizeof kBadClass},
                                {RT_DIALOG, MAKEINTRESOURCEA(904), kNegative, sizeof kNegative}};
TL_RESOURCES(nullptr, kBadTemplates, nullptr);

TEST_F(DialogTest, BadTemplatesMakeNothing) {
  for (int id = 901; id <= 904; ++id) {
    // The last error is reset for each template, so the code checked below must come from this
    // call and not from the previous round.
    SetLastError(0);
    // The modal call reports failure as -1, while the modeless one returns a null handle. Both are
    // tried on each template, and neither may get as far as WM_INITDIALOG.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, RecordDlgProc, 0), -1) << id;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << id;
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, RecordDlgProc, 0), nullptr) << id;
  }
  for (const DlgSeen& s : Seen()) EXPECT_NE(s.msg, WM_INITDIALOG);
  // No resource has the id 999, so this is a failed lookup and gives a different error from a
  // template that is found but damaged.
  EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, RecordDlgProc, 0), nullptr);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, RecordDlgProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, nullptr, nullptr, RecordDlgProc, 0), -1);
}

// A template in memory, word by word, in either form.
class TemplateBytes {
 public:
  // The form is fixed for the whole template, since header and items must agree. Call Dialog once,
  // then Item as often as its count says; the class does not compare the two.
  explicit TemplateBytes(bool extended) : extended_(extended) {}
  TemplateBytes& Dialog(DWORD style, WORD count, short x, short y, short cx, short cy) {
    if (extended_) {
      // The extended form opens with its version and a 0xFFFF mark and puts the style last; the
      // classic form begins with the style. That opening is how a reader tells the two apart.
      Word(1), Word(0xFFFF), Dword(0), Dword(0), Dword(style);
    } else {
      Dword(style), Dword(0);
    }
    Word(count), Word(x), Word(y), Word(cx), Word(cy);
    Word(0), Word(0), Word(0);  // no menu, the dialog class, no caption
    return *this;
  }
  // A control of class `cls` (an ordinal when it is 0xFFFF + number) whose
  // creation data are `data` under the size word `extra`.
  TemplateBytes& Item(const char* cls, WORD ordinal, WORD id, short cx, short cy, WORD extra,
                      const std::string& data = "") {
    while (b_.size() % 4) b_.push_back(0);
    // The two forms differ in field order as well as in size: the extended one puts the style
    // after the help id and extended style, and later widens the control id to a DWORD.
    if (extended_) {
      Dword(0), Dword(0), Dword(WS_CHILD | WS_VISIBLE);
    } else {
      Dword(WS_CHILD | WS_VISIBLE), Dword(0);
    }
    Word(2), Word(2), Word(cx), Word(cy);
    if (extended_) {
      Dword(id);
    } else {
      Word(id);
    }
    if (cls) {
      for (const char* c = cls; *c; ++c) Word(static_cast<uint8_t>(*c));
      Word(0);
    } else {
      Word(0xFFFF), Word(ordinal);
    }
    Word(0);  // no title
    // The size word is written as given and not worked out from the data, because the two forms
    // count it differently and the tests choose it on purpose.
    Word(extra);
    // The data may end off a DWORD boundary; the next Item call pads first. In the extended data
    // case the first control ends at byte 86, so two zero bytes put the second at 88.
    b_.insert(b_.end(), data.begin(), data.end());
    return *this;
  }
  // The bytes, with room after them: a template in memory has no stated
  // size, and a parser that reads too far meets zeros.
  const DLGTEMPLATE* Get() {
    // Works on a copy, so the padding never becomes part of the template under construction. The
    // pointer stays valid until the next Get or the end of this object.
    bytes_ = b_;
    bytes_.resize(b_.size() + 256, 0);
    return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
  }

 private:
  // Low byte first, and Dword writes its low word first, so the values are little-endian. Signed
  // coordinates arrive here converted to their 16-bit pattern.
  void Word(WORD w) {
    b_.push_back(static_cast<uint8_t>(w));
    b_.push_back(static_cast<uint8_t>(w >> 8));
  }
  void Dword(DWORD d) { Word(static_cast<WORD>(d)), Word(static_cast<WORD>(d >> 16)); }
  bool extended_;
  std::vector<uint8_t> b_, bytes_;
};

// What each control of class TlDataCtl found in its creation data (their
// first four bytes, or "null").
std::map<int, std::string>& DataSeen() {
  static std::map<int, std::string> m;
  return m;
}

LRESULT CALLBACK DataCtlProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
    const auto* data = static_cast<const char*>(cs->lpCreateParams);
    // The bytes have no terminator, so exactly four are copied; data passed to this class must be
    // at least that long. The control id serves as the key, which keeps the two controls of one
    // dialog apart.
    DataSeen()[GetDlgCtrlID(h)] = data ? std::string(data, 4) : std::string("null");
  }
  return DefWindowProcA(h, m, w, l);
}

// Creation data reach the control without their size word: the classic form
// counts the word in its size, the extended form does not. Six bytes of data
// end off a DWORD boundary, and the control after them is read from its own
// place, so taking two bytes more or fewer shows.
TEST_F(DialogTest, CreationDataReachTheControlWithoutTheirSizeWord) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DataCtlProc;
  wc.lpszClassName = "TlDataCtl";
  RegisterClassA(&wc);
  struct Case {
    // In the classic form 8 is 2 for the size word plus 6 for "abcdef"; in the extended form the
    // same data count as 6. A reader that mixed up the rules would start the second control two
    // bytes off and miss "wxyz".
    const char* what;
    bool extended;
    WORD extra;
    const char* firstSees;
  } cases[] = {
      {"classic: the size counts its own word", false, 8, "abcd"},
      {"extended: the size counts the data alone", true, 6, "abcd"},
      {"classic: a size of the word alone carries nothing", false, 2, "null"},
      {"no data", false, 0, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The map outlives each case. Once cleared, a control that was never created reads as an empty
    // string, which differs from both "null" and real data.
    DataSeen().clear();
    bool any = std::string(c.firstSees) != "null";
    TemplateBytes t(c.extended);
    t.Dialog(WS_POPUP, 2, 0, 0, 100, 50)
        .Item("TlDataCtl", 0, 1, 20, 10, c.extra, any ? "abcdef" : "")
        .Item("TlDataCtl", 0, 2, 20, 10, c.extended ? 4 : 6, "wxyz");
    HWND dlg = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordDlgProc, 0);
    ASSERT_NE(dlg, nullptr) << GetLastError();
    made_.push_back(dlg);
    EXPECT_EQ(DataSeen()[1], c.firstSees);
    EXPECT_EQ(DataSeen()[2], "wxyz");
    // Destroyed inside the loop, because a class cannot be unregistered while windows of it exist.
    DestroyWindow(dlg);
  }
  UnregisterClassA("TlDataCtl", nullptr);
}

// A template is outside input: a dialog or a control larger than any window
// can be is refused before anything is made, not given a surface of
// gigabytes; one merely larger than the screen is made.
TEST_F(DialogTest, TemplatesLargerThanAWindowCanBeAreRefused) {
  // Found by the template fuzzer: a classic dialog of 29695 x 25343 units.
  alignas(4) const BYTE kFuzzed[64] = {0x01, 0x62, 0x27, 0xb3, 0x01, 0x62, 0x27, 0xb3, 0x00, 0x00,
                                       0x00, 0x00, 0x0a, 0x00, 0xff, 0x73, 0xff, 0x62, 0x00};
  // Sizes are in dialog units, so the pixel limits apply after conversion. With base units of 6 by
  // 13, for example, 16000 by 5000 units are 24000 by 8125 pixels: each side is below 32767, yet
  // that is 195 million pixels, or 780 million bytes at four bytes each.
  struct Case {
    const char* what;
    bool extended;
    short cx, cy;          // the dialog's
    short itemCx, itemCy;  // one static control's, or 0
    bool made;
  } cases[] = {
      {"a dialog wider than 32767 pixels", false, 30000, 100, 0, 0, false},
      {"an extended dialog taller than 32767 pixels", true, 100, 30000, 0, 0, false},
      {"more than 256 MiB of pixels, each side in bounds", false, 16000, 5000, 0, 0, false},
      {"a control wider than 32767 pixels", false, 100, 100, 30000, 10, false},
      {"an extended control of more than 256 MiB of pixels", true, 100, 100, 16000, 5000, false},
      {"larger than the screen, a window still", true, 4000, 2000, 3000, 1000, true},
  };
  SetLastError(0);
  EXPECT_EQ(
      CreateDialogIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(kFuzzed), nullptr, RecordDlgProc, 0),
      nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemplateBytes t(c.extended);
    // The count must match the Item call below: it is 1 only when the case gives a control size.
    t.Dialog(WS_POPUP | WS_CAPTION, c.itemCx ? 1 : 0, 0, 0, c.cx, c.cy);
    if (c.itemCx) t.Item(nullptr, 0x82, 1, c.itemCx, c.itemCy, 0);
    SetLastError(0);
    HWND dlg = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordDlgProc, 0);
    if (!c.made) {
      EXPECT_EQ(dlg, nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
      continue;
    }
    ASSERT_NE(dlg, nullptr) << GetLastError();
    made_.push_back(dlg);
    RECT r;
    GetClientRect(dlg, &r);
    RECT want{0, 0, c.cx, c.cy};
    // Converts with the dialog's own base units, so the expected size holds for whatever font this
    // template without one ends up with.
    MapDialogRect(dlg, &want);
    EXPECT_EQ(r.right, want.right);
    EXPECT_EQ(r.bottom, want.bottom);
    // Shows the window and has it painted at once, so an oversized dialog is drawn and not merely
    // created.
    ShowWindow(dlg, SW_SHOW);
    UpdateWindow(dlg);
    DestroyWindow(dlg);
  }
  // The log is not cleared between cases, so one WM_INITDIALOG in total means that the refused
  // templates, the fuzzed one included, never reached the procedure.
  int inits = 0;
  for (const DlgSeen& s : Seen()) inits += s.msg == WM_INITDIALOG;
  EXPECT_EQ(inits, 1) << "only the template a window can be made a dialog";
}

TEST_F(DialogTest, TabAndShiftTabSkipDisabledHiddenAndNonTabStopControls) {
  HWND dlg = Make(400);
  ShowWindow(dlg, SW_SHOW);
  // The steps below build on each other, so the walk must start at control 10. It goes 10, 11, 12,
  // 15, 18, OK, Cancel and wraps to 10, then Shift+Tab wraps back the other way.
  ASSERT_EQ(GetFocus(), GetDlgItem(dlg, 10));
  struct Step {
    bool shift;
    int focus;  // id after the step
  };
  // 13 and 14 have no tab stop, 16 is disabled, 17 hidden, 19 and 20 are a
  // label and a group box.
  const Step steps[] = {{false, 11},       {false, 12}, {false, 15},      {false, 18}, {false, IDOK},
                        {false, IDCANCEL}, {false, 10}, {true, IDCANCEL}, {true, IDOK}};
  for (const Step& s : steps) {
    Key(dlg, VK_TAB, s.shift);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), s.focus) << (s.shift ? "Shift+Tab" : "Tab");
  }
  // With no starting control the search gives the first tab stop going forward and the last going
  // backward.
  EXPECT_EQ(GetNextDlgTabItem(dlg, nullptr, FALSE), GetDlgItem(dlg, 10));
  EXPECT_EQ(GetNextDlgTabItem(dlg, nullptr, TRUE), GetDlgItem(dlg, IDCANCEL));
}

TEST_F(DialogTest, ArrowsMoveWithinARadioGroupCheckingAsTheyGo) {
  HWND dlg = Make(400);
  SetFocus(GetDlgItem(dlg, 12));
  const struct {
    UINT vk;
    int focus;
  } steps[] = {{VK_DOWN, 13}, {VK_DOWN, 14}, {VK_DOWN, 12}, {VK_UP, 14}};
  // Focus carries over from step to step, and the group wraps at both ends: Down from 14 gives 12,
  // Up from 12 gives 14. After each move exactly the focused button may be checked.
  for (const auto& s : steps) {
    Key(dlg, s.vk);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), s.focus);
    for (int id = 12; id <= 14; ++id)
      EXPECT_EQ(IsDlgButtonChecked(dlg, id), id == s.focus ? BST_CHECKED : BST_UNCHECKED) << id;
  }
}

TEST_F(DialogTest, EnterEscapeMnemonicsAndTheDefaultButton) {
  struct Case {
    const char* why;
    int focus;  // before the key
    UINT vk;
    bool alt;
    WPARAM command;  // the WM_COMMAND the dialog gets (0: none)
    int focusAfter;
  };
  const Case cases[] = {
      {"Enter in an edit: the default button", 10, VK_RETURN, false, MAKEWPARAM(IDOK, BN_CLICKED), 10},
      {"Enter on a push button: that button", 15, VK_RETURN, false, MAKEWPARAM(15, BN_CLICKED), 15},
      {"Escape", 10, VK_ESCAPE, false, MAKEWPARAM(IDCANCEL, BN_CLICKED), 10},
      {"Alt+A clicks the button of (&A)", 10, 'A', true, MAKEWPARAM(15, BN_CLICKED), 15},
      {"Alt+N focuses the control after the label", 10, 'N', true, 0, 18},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh dialog, since a key may move the focus and the default button. The
    // log is cleared after SetFocus, so only messages caused by the key are counted.
    HWND dlg = Make(400);
    SetFocus(GetDlgItem(dlg, c.focus));
    Seen().clear();
    Key(dlg, c.vk, false, c.alt);
    std::vector<WPARAM> cmds = Commands();
    if (c.command) {
      ASSERT_EQ(cmds.size(), 1u) << c.why;
      EXPECT_EQ(cmds[0], c.command) << c.why;
    } else {
      EXPECT_TRUE(cmds.empty()) << c.why;
    }
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.focusAfter) << c.why;
    DestroyWindow(dlg);
  }

  // DM_SETDEFID moves the default; the default style follows the focus.
  HWND dlg = Make(400);
  EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  auto isDefault = [&](int id) {
    // Button types are values in the low style bits and not separate flags, so the type field is
    // masked out and compared as a whole.
    return (GetWindowLongA(GetDlgItem(dlg, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  };
  SetFocus(GetDlgItem(dlg, 15));
  EXPECT_TRUE(isDefault(15));
  EXPECT_FALSE(isDefault(IDOK));
  SetFocus(GetDlgItem(dlg, 18));
  EXPECT_FALSE(isDefault(15));
  EXPECT_TRUE(isDefault(IDOK));
  // The focus is still on 18, not a push button, so the Enter below has to fall back on the new
  // default and click 15 instead of OK.
  SendMessageA(dlg, DM_SETDEFID, 15, 0);
  EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(15, DC_HASDEFID));
  Seen().clear();
  Key(dlg, VK_RETURN);
  EXPECT_EQ(Commands(), std::vector<WPARAM>{MAKEWPARAM(15, BN_CLICKED)});

  // Escape without a cancel button still gives IDCANCEL.
  HWND plain = Make(401);
  SetFocus(GetDlgItem(plain, 7));
  Seen().clear();
  Key(plain, VK_ESCAPE);
  EXPECT_EQ(Commands(), std::vector<WPARAM>{MAKEWPARAM(IDCANCEL, BN_CLICKED)});
}

TEST_F(DialogTest, CloseGivesCancelOrABeepWhenCancelIsDisabled) {
  HWND dlg = Make(400);
  SendMessageA(dlg, WM_CLOSE, 0, 0);
  // Drains the queue so that the command counts whether it was sent or posted. The recorder never
  // ends the dialog, so the same one serves for the second close.
  Pump(dlg);
  EXPECT_EQ(Commands(), std::vector<WPARAM>{MAKEWPARAM(IDCANCEL, BN_CLICKED)});
  Seen().clear();
  EnableWindow(GetDlgItem(dlg, IDCANCEL), FALSE);
  SendMessageA(dlg, WM_CLOSE, 0, 0);
  Pump(dlg);
  EXPECT_TRUE(Commands().empty());
  EXPECT_NE(tltest::ReadRootFile("ui/journal.txt").find("beep"), std::string::npos);
}

TEST_F(DialogTest, RepositionPullsTheDialogBackOnTheScreen) {
  HWND dlg = Make(203);
  // At 900, 700 a dialog with a client of 380 by 124 runs past the 1024 by 768 screen on both
  // axes, and must move until its right and bottom edges touch the limits. The negative position
  // below tests the opposite corner.
  SetWindowPos(dlg, nullptr, 900, 700, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SendMessageA(dlg, DM_REPOSITION, 0, 0);
  RECT r;
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.right, 1024);
  EXPECT_EQ(r.bottom, 768);
  SetWindowPos(dlg, nullptr, -50, -20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SendMessageA(dlg, DM_REPOSITION, 0, 0);
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
}

TEST_F(DialogTest, TemplateClassCopiedFromTheDialogClass) {
  WNDCLASSA wc;
  ASSERT_TRUE(GetClassInfoA(nullptr, "#32770", &wc));
  // Only the name changes; the window procedure and the extra bytes that a dialog needs stay as
  // copied. The class must be registered before template 402 is used, because that template asks
  // for it.
  wc.lpszClassName = "TlCopiedDialog";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND dlg = Make(402);
  ASSERT_NE(dlg, nullptr);
  char cls[64];
  GetClassNameA(dlg, cls, sizeof cls);
  EXPECT_STREQ(cls, "TlCopiedDialog");
  // Class names match without regard to case, so the lower-case spelling must find the same
  // window.
  EXPECT_EQ(FindWindowA("tlcopieddialog", "Own class"), dlg);
  bool init = false;
  for (const DlgSeen& s : Seen()) init |= s.msg == WM_INITDIALOG && s.hwnd == dlg;
  EXPECT_TRUE(init);
  DestroyWindow(dlg);
  EXPECT_TRUE(UnregisterClassA("TlCopiedDialog", nullptr));
}

TEST_F(DialogTest, DialogItemHelpers) {
  HWND dlg = Make(400);
  struct Case {
    const char* text;
    BOOL sign;
    UINT value;
    BOOL ok;
  };
  // The limits sit at the edge of each type: 4294967295 is the largest unsigned value and one more
  // fails, while 2147483648 is one past the largest signed value. A failure gives 0, so only the
  // flag separates it from a real zero.
  const Case cases[] = {{"42", FALSE, 42, TRUE},
                        {"-7", TRUE, static_cast<UINT>(-7), TRUE},
                        {"-7", FALSE, 0, FALSE},
                        {"4294967295", FALSE, 4294967295u, TRUE},
                        {"4294967296", FALSE, 0, FALSE},
                        {"2147483648", TRUE, 0, FALSE},
                        {" 12 ", FALSE, 12, TRUE},
                        {"1x", FALSE, 0, FALSE},
                        {"", FALSE, 0, FALSE}};
  for (const Case& c : cases) {
    SetDlgItemTextA(dlg, 10, c.text);
    // Starts as neither TRUE nor FALSE, so a call that leaves the flag unwritten is noticed.
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dlg, 10, &ok, c.sign), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  SetDlgItemInt(dlg, 10, static_cast<UINT>(-5), TRUE);
  char buf[16];
  EXPECT_EQ(GetDlgItemTextA(dlg, 10, buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "-5");
  EXPECT_EQ(GetDlgItem(dlg, 555), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  CheckRadioButton(dlg, 12, 14, 13);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 12), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 13), BST_CHECKED);
  CheckDlgButton(dlg, 11, BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_CHECKED);
  // WM_NEXTDLGCTL: to a given control, or the next one.
  SendMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, 18)), TRUE);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 18);
  SendMessageA(dlg, WM_NEXTDLGCTL, 0, FALSE);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDOK);
}

TEST_F(DialogTest, HeadlessModalDialogNobodyAnswersEndsAtTheIdleLimit) {
  DestroyWindow(Make(400));  // the face is loaded before the clock starts
  setenv("TESSALINE_UI_IDLE_MS", "3000", 1);
  DWORD start = GetTickCount();
  INT_PTR r = DialogBoxParamA(
      nullptr, MAKEINTRESOURCEA(400), nullptr,
      [](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        // This is the only way the dialog ends, so a result of IDCANCEL shows that the idle limit
        // acted through an ordinary cancel command which the procedure could answer.
        if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(h, IDCANCEL);
        return m == WM_INITDIALOG;
      },
      0);
  // Unsigned subtraction gives the right time even if the tick count wraps to zero during the run.
  DWORD took = GetTickCount() - start;
  // Removed before the checks, so the short limit does not carry over into later tests in this
  // process.
  unsetenv("TESSALINE_UI_IDLE_MS");
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_GE(took, 3000u);
  // The upper bound is loose so that a slow machine passes; the lower one is the limit itself and
  // shows that the dialog was not ended early.
  EXPECT_LT(took, 60000u);
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("idle-end"), std::string::npos) << journal;
  EXPECT_NE(journal.find("dialog-end"), std::string::npos);
  EXPECT_NE(journal.find("template=400"), std::string::npos);
}

}  // namespace
