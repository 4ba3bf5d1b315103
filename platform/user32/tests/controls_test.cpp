// The standard controls as the dialogs of the system use them: edits with
// limits and double-byte text, buttons and their clicks, statics with
// pictures. Each case runs in dialog 400 of the test resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tltest.h"
#include "windows.h"

namespace {

// Drives the controls of one dialog with messages and checks their text, selection, state and the
// notifications they send to it. NoteProc files each WM_COMMAND in the list behind Notes, CodesOf
// picks out one control's codes and Count tallies one of them, so a step is checked by clearing
// the list, acting and counting. ControlTest makes a new dialog for each test. The
// TranslateMessage test stands apart: it posts keys to a plain window and looks at the characters
// made of them.
struct Note {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// One list for the whole program, made on first use. It grows until a test clears it, so a count
// covers everything since the last clear.
std::vector<Note>& Notes() {
  static std::vector<Note> n;
  return n;
}

// A notification has the control's id in the low word of wParam, its code in the high word and the
// control's window in lParam. Returning FALSE for all but WM_INITDIALOG leaves those messages to
// the dialog's default handling.
INT_PTR CALLBACK NoteProc(HWND, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) Notes().push_back(Note{m, w, l});
  return m == WM_INITDIALOG;
}

// The notification codes one control sent.
std::vector<UINT> CodesOf(int id) {
  std::vector<UINT> out;
  for (const Note& n : Notes())
    if (LOWORD(n.wParam) == id) out.push_back(HIWORD(n.wParam));
  return out;
}
int Count(const std::vector<UINT>& v, UINT code) { return static_cast<int>(std::count(v.begin(), v.end(), code)); }

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Notes().clear();
    dlg_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(400), nullptr, NoteProc, 0);
    ASSERT_NE(dlg_, nullptr) << GetLastError();
    edit_ = GetDlgItem(dlg_, 10);
    // Creating the dialog may itself send notifications; clearing again lets a test count from
    // none.
    Notes().clear();
  }
  void TearDown() override {
    DestroyWindow(dlg_);
    // Drains what is still queued for this thread, so that it does not turn up in the next test's
    // loop.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  std::string Text(HWND h) {
    char buf[256];
    GetWindowTextA(h, buf, sizeof buf);
    return buf;
  }
  // The ends are byte offsets, not character counts: after "ab" and one double-byte character the
  // caret stands at 4.
  std::pair<DWORD, DWORD> Sel(HWND h) {
    DWORD a = 0, b = 0;
    SendMessageA(h, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
  // Sends one WM_CHAR per byte, so a double-byte character arrives as lead and trail. The unsigned
  // type keeps a byte such as 0xB7 from being sign-extended into wParam. Since the messages are
  // sent, not posted, the edit has handled them all on return.
  void Type(HWND h, const std::string& bytes) {
    for (unsigned char c : bytes) SendMessageA(h, WM_CHAR, c, 1);
  }
  HWND dlg_ = nullptr;
  HWND edit_ = nullptr;
};

// 发 in code page 936, and 送.
const std::string kFa = "\xb7\xa2";
const std::string kSong = "\xcb\xcd";

TEST_F(ControlTest, EditTypingLimitsAndDoubleByteCharacters) {
  struct Case {
    const char* why;
    const char* start;
    int limit;
    int selFrom, selTo;  // EM_SETSEL before typing
    std::string typed;   // bytes sent as WM_CHAR
    UINT ime;            // then a WM_IME_CHAR (0: none)
    const char* want;
    int maxText;  // EN_MAXTEXT notifications
    std::pair<DWORD, DWORD> sel;
  };
  const std::string fa = kFa;
  // A limit of 0 lifts the limit. With "abcd" and a limit of 5 one byte is free, so the two-byte
  // 0xB7A2 is refused whole and EN_MAXTEXT comes once. In the last row the selection 0 to 3 ends
  // inside the second character and shrinks to 0 to 2, so "z" replaces only the first.
  const Case cases[] = {
      {"past the limit refused", "", 5, 0, 0, "abcdef", 0, "abcde", 1, {5, 5}},
      {"double-byte with one byte left refused whole", "abcd", 5, 4, 4, "", 0xB7A2, "abcd", 1, {4, 4}},
      {"double-byte typed as lead and trail", "ab", 0, 2, 2, fa, 0, "ab\xb7\xa2", 0, {4, 4}},
      {"ime character inserted",
       "ab",
       0,
       1,
       1,
       "",
       0xB7A2,
       "a\xb7\xa2"
       "b",
       0,
       {3, 3}},
      {"selection replaced", "hello", 0, 0, -1, "x", 0, "x", 0, {1, 1}},
      {"caret at 0", "abc", 0, 0, 0, "x", 0, "xabc", 0, {1, 1}},
      {"caret inside", "abc", 0, 2, 2, "x", 0, "abxc", 0, {3, 3}},
      {"backspace removes a whole character", "a\xb7\xa2", 0, 3, 3, "\b", 0, "a", 0, {1, 1}},
      {"backspace at 0 does nothing", "ab", 0, 0, 0, "\b", 0, "ab", 0, {0, 0}},
      {"a selection end inside a character snaps back", "\xb7\xa2\xcb\xcd", 0, 0, 3, "z", 0, "z\xcb\xcd", 0, {1, 1}},
  };
  for (const Case& c : cases) {
    SetWindowTextA(edit_, c.start);
    SendMessageA(edit_, EM_LIMITTEXT, c.limit, 0);
    SendMessageA(edit_, EM_SETSEL, c.selFrom, c.selTo);
    // Setting the text sends notifications of its own, so the list is cleared only once the
    // starting state is in place.
    Notes().clear();
    Type(edit_, c.typed);
    if (c.ime) SendMessageA(edit_, WM_IME_CHAR, c.ime, 1);
    EXPECT_EQ(Text(edit_), c.want) << c.why;
    EXPECT_EQ(Count(CodesOf(10), EN_MAXTEXT), c.maxText) << c.why;
    EXPECT_EQ(Sel(edit_), c.sel) << c.why;
  }
}

TEST_F(ControlTest, EditNotifiesEveryChangeAndHonoursReadOnly) {
  SetWindowTextA(edit_, "ab");
  EXPECT_EQ(Count(CodesOf(10), EN_CHANGE), 1) << "WM_SETTEXT";
  Notes().clear();
  SendMessageA(edit_, EM_SETSEL, 2, 2);
  Type(edit_, "cd");
  // Typing gives one EN_CHANGE per character, while the replacement below gives one for the whole
  // string.
  EXPECT_EQ(Count(CodesOf(10), EN_CHANGE), 2);
  Notes().clear();
  SendMessageA(edit_, EM_SETSEL, 0, 1);
  SendMessageA(edit_, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("XY"));
  EXPECT_EQ(Text(edit_), "XYbcd");
  EXPECT_EQ(Count(CodesOf(10), EN_CHANGE), 1);

  // A replacement cut at the limit, never inside a character.
  SetWindowTextA(edit_, "ab");
  SendMessageA(edit_, EM_LIMITTEXT, 5, 0);
  SendMessageA(edit_, EM_SETSEL, 2, 2);
  std::string two = kFa + kSong;
  // Four bytes meet the three left under the limit: the first character goes in, and the second,
  // with one byte left, does not.
  SendMessageA(edit_, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(two.c_str()));
  EXPECT_EQ(Text(edit_), "ab" + kFa);
  EXPECT_EQ(SendMessageA(edit_, EM_GETLIMITTEXT, 0, 0), 5);

  SendMessageA(edit_, EM_SETREADONLY, TRUE, 0);
  Notes().clear();
  Type(edit_, "q\b");
  EXPECT_EQ(Text(edit_), "ab" + kFa);
  EXPECT_EQ(Count(CodesOf(10), EN_CHANGE), 0);
}

TEST_F(ControlTest, EditKeysMoveTheCaretAndExtendTheSelection) {
  SetWindowTextA(edit_, ("a" + kFa + "b").c_str());
  SendMessageA(edit_, EM_SETSEL, 0, 0);
  struct Step {
    UINT vk;
    bool shift;
    std::pair<DWORD, DWORD> sel;
  };
  // Each step starts from the selection the last one left. The second VK_RIGHT crosses the
  // double-byte character, from 1 to 3. Shift+Home turns {3, 4} into {0, 3}, because the anchor
  // stays at 3 while the caret moves from 4 to 0.
  const Step steps[] = {{VK_RIGHT, false, {1, 1}}, {VK_RIGHT, false, {3, 3}}, {VK_RIGHT, true, {3, 4}},
                        {VK_HOME, true, {0, 3}},   {VK_END, false, {4, 4}},   {VK_LEFT, false, {3, 3}}};
  for (const Step& s : steps) {
    // Posted around the key, so that Shift is down when the key is handled and up again before the
    // next step.
    if (s.shift) PostMessageA(edit_, WM_KEYDOWN, VK_SHIFT, 0);
    PostMessageA(edit_, WM_KEYDOWN, s.vk, 0);
    PostMessageA(edit_, WM_KEYUP, s.vk, 0);
    if (s.shift) PostMessageA(edit_, WM_KEYUP, VK_SHIFT, 0);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_EQ(Sel(edit_), s.sel) << s.vk;
  }
  SendMessageA(edit_, EM_SETSEL, 1, 1);
  SendMessageA(edit_, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(Text(edit_), "ab");
}

// A subclass sees the characters and the context menu first and passes them
// on with CallWindowProc.
WNDPROC g_editProc = nullptr;
std::vector<UINT> g_subSeen;
// Records a message before deciding on it, so the refused '!' is still in the list. Everything
// else goes on to g_editProc, the procedure the edit had before.
LRESULT CALLBACK SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CHAR || m == WM_IME_CHAR || m == WM_CONTEXTMENU || m == WM_PASTE) g_subSeen.push_back(m);
  if (m == WM_CHAR && w == '!') return 0;  // the subclass refuses this one
  return CallWindowProcA(g_editProc, h, m, w, l);
}

TEST_F(ControlTest, EditSubclassSeesInputFirst) {
  g_subSeen.clear();
  g_editProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
  ASSERT_NE(g_editProc, nullptr);
  SetWindowTextA(edit_, "");
  Type(edit_, "a!b");
  SendMessageA(edit_, WM_IME_CHAR, 0xB7A2, 1);
  SendMessageA(edit_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit_), MAKELPARAM(5, 5));
  PostMessageA(edit_, WM_KEYDOWN, VK_CONTROL, 0);
  PostMessageA(edit_, WM_KEYDOWN, 'V', 0);
  PostMessageA(edit_, WM_KEYUP, 'V', 0);
  PostMessageA(edit_, WM_KEYUP, VK_CONTROL, 0);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Turns the posted Ctrl+V into the WM_CHAR that the edit answers with WM_PASTE; without it the
    // keys would stay mere key messages.
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  EXPECT_EQ(Text(edit_), "ab" + kFa);
  const std::vector<UINT> want = {WM_CHAR, WM_CHAR, WM_CHAR, WM_IME_CHAR, WM_CONTEXTMENU, WM_CHAR, WM_PASTE};
  EXPECT_EQ(g_subSeen, want) << "Ctrl+V is a character the edit turns into WM_PASTE to itself";
  EXPECT_NE(tltest::ReadRootFile("ui/journal.txt").find("edit-context-menu"), std::string::npos);
  SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_editProc));
}

TEST_F(ControlTest, EditFocusByClickSelectsNothing) {
  SetWindowTextA(edit_, "hello");
  // Moves the focus elsewhere first, so that the click below really brings it and EN_SETFOCUS has
  // a cause.
  SetFocus(GetDlgItem(dlg_, 11));
  Notes().clear();
  SendMessageA(edit_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 3));
  EXPECT_EQ(GetFocus(), edit_);
  std::pair<DWORD, DWORD> s = Sel(edit_);
  EXPECT_EQ(s.first, s.second);
  EXPECT_EQ(s.first, 5u) << "a click past the text puts the caret at its end";
  std::vector<UINT> codes = CodesOf(10);
  EXPECT_EQ(Count(codes, EN_SETFOCUS), 1) << testing::PrintToString(codes);
  SetFocus(GetDlgItem(dlg_, 11));
  EXPECT_EQ(Count(CodesOf(10), EN_KILLFOCUS), 1);
}

TEST_F(ControlTest, ReadOnlyMultiLineEdit) {
  HWND ml = CreateWindowExA(0, "Edit", "one\r\ntwo\r\nthree", WS_CHILD | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 0,
                            100, 40, dlg_, reinterpret_cast<HMENU>(50), nullptr, nullptr);
  ASSERT_NE(ml, nullptr);
  EXPECT_EQ(SendMessageA(ml, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_TRUE(SendMessageA(ml, EM_LINESCROLL, 0, 1));
  EXPECT_EQ(SendMessageA(ml, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  EXPECT_TRUE(SendMessageA(ml, EM_LINESCROLL, 0, 10));
  EXPECT_EQ(SendMessageA(ml, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
  Type(ml, "x");
  EXPECT_EQ(Text(ml), "one\r\ntwo\r\nthree");
  EXPECT_EQ(SendMessageA(edit_, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(ControlTest, ButtonClicksChecksAndRadioGroups) {
  struct Case {
    const char* why;
    int id;
    bool disable;
    int clicks;
    int notified;
    UINT check;  // after the clicks
  };
  // Two clicks on the auto check box notify twice but end unchecked, which is why notified and
  // check are separate columns.
  const Case cases[] = {
      {"push button: one BN_CLICKED per click", 15, false, 1, 1, BST_UNCHECKED},
      {"disabled: nothing", 15, true, 1, 0, BST_UNCHECKED},
      {"auto check box toggles", 11, false, 1, 1, BST_CHECKED},
      {"auto check box twice", 11, false, 2, 2, BST_UNCHECKED},
      {"group box takes no click", 20, false, 1, 0, BST_UNCHECKED},
  };
  for (const Case& c : cases) {
    HWND b = GetDlgItem(dlg_, c.id);
    // The rows share their buttons. The first row for 11 leaves it checked, and without this reset
    // the two clicks of the next would end checked too.
    SendMessageA(b, BM_SETCHECK, BST_UNCHECKED, 0);
    EnableWindow(b, !c.disable);
    Notes().clear();
    for (int i = 0; i < c.clicks; ++i) SendMessageA(b, BM_CLICK, 0, 0);
    std::vector<UINT> codes = CodesOf(c.id);
    EXPECT_EQ(Count(codes, BN_CLICKED), c.notified) << c.why;
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.check)) << c.why;
    for (const Note& n : Notes()) {
      if (LOWORD(n.wParam) == c.id) {
        EXPECT_EQ(n.lParam, reinterpret_cast<LPARAM>(b)) << c.why;
      }
    }
    EnableWindow(b, TRUE);
  }
  // Auto radio buttons keep one checked per group.
  SendDlgItemMessageA(dlg_, 13, BM_CLICK, 0, 0);
  SendDlgItemMessageA(dlg_, 14, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 12), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 13), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 14), BST_CHECKED);
  // Space on a focused button clicks it; a press that leaves the button
  // before its release does not.
  HWND push = GetDlgItem(dlg_, 15);
  SetFocus(push);
  Notes().clear();
  SendMessageA(push, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageA(push, WM_KEYUP, VK_SPACE, 0);
  SendMessageA(push, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageA(push, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(500, 2));
  SendMessageA(push, WM_LBUTTONUP, 0, MAKELPARAM(500, 2));
  EXPECT_EQ(Count(CodesOf(15), BN_CLICKED), 1);
  EXPECT_EQ(SendMessageA(push, BM_GETSTATE, 0, 0) & BST_FOCUS, BST_FOCUS);
}

TEST_F(ControlTest, StaticPicturesAndDialogCodes) {
  HWND pic = CreateWindowExA(0, "Static", "", WS_CHILD | SS_BITMAP, 0, 0, 32, 32, dlg_, reinterpret_cast<HMENU>(60),
                             nullptr, nullptr);
  ASSERT_NE(pic, nullptr);
  HBITMAP a = CreateBitmap(4, 4, 1, 32, nullptr), b = CreateBitmap(4, 4, 1, 32, nullptr);
  // STM_SETIMAGE answers the picture it replaces: none at first, then a. The bitmaps remain the
  // test's own to delete.
  EXPECT_EQ(SendMessageA(pic, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(a)), 0);
  EXPECT_EQ(SendMessageA(pic, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b)), reinterpret_cast<LRESULT>(a));
  EXPECT_EQ(SendMessageA(pic, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(b));
  EXPECT_EQ(SendMessageA(pic, STM_GETIMAGE, IMAGE_ICON, 0), 0);
  UpdateWindow(dlg_);
  // The window goes before the bitmaps, so that it is not left holding a deleted one.
  DestroyWindow(pic);
  DeleteObject(a);
  DeleteObject(b);

  struct Code {
    int id;
    LRESULT want;
  };
  // The dialog's keyboard handling asks for these codes to learn which keys a control wants and
  // which button is the default. The group box 20 answers as a static, though its class is that of
  // a button.
  const Code codes[] = {{10, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS},
                        {11, DLGC_BUTTON},
                        {12, DLGC_BUTTON | DLGC_RADIOBUTTON},
                        {15, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
                        {IDOK, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
                        {19, DLGC_STATIC},
                        {20, DLGC_STATIC}};
  for (const Code& c : codes) EXPECT_EQ(SendDlgItemMessageA(dlg_, c.id, WM_GETDLGCODE, 0, 0), c.want) << c.id;
}

TEST(TranslateMessage, KeysBecomeCharactersOfTheUsLayout) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TlTranslate";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "TlTranslate", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    std::vector<UINT> held;  // keys held down first
    UINT vk;
    UINT msg;   // the character message made
    WPARAM ch;  // 0: none
  };
  const Case cases[] = {
      {{}, 'A', WM_CHAR, 'a'},
      {{VK_SHIFT}, 'A', WM_CHAR, 'A'},
      {{}, '1', WM_CHAR, '1'},
      {{VK_SHIFT}, '1', WM_CHAR, '!'},
      {{}, 0xBD, WM_CHAR, '-'},
      {{VK_SHIFT}, 0xDE, WM_CHAR, '"'},
      {{VK_CONTROL}, 'V', WM_CHAR, 0x16},
      {{}, VK_RETURN, WM_CHAR, '\r'},
      {{}, VK_BACK, WM_CHAR, '\b'},
      {{}, VK_LEFT, WM_CHAR, 0},
      {{}, VK_F1, WM_CHAR, 0},
      {{}, VK_SPACE, WM_CHAR, ' '},
  };
  for (const Case& c : cases) {
    for (UINT k : c.held) PostMessageA(h, WM_KEYDOWN, k, 0);
    PostMessageA(h, WM_KEYDOWN, c.vk, 0);
    std::vector<MSG> got;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      got.push_back(m);
      // The character is put in the queue, so this same loop picks it up on a later turn. The
      // result tells only that a key message was given: VK_LEFT yields TRUE and no character.
      EXPECT_EQ(TranslateMessage(&m), m.message == WM_KEYDOWN || m.message == WM_KEYUP);
    }
    std::vector<WPARAM> chars;
    for (const MSG& g : got)
      if (g.message == c.msg) chars.push_back(g.wParam);
    if (c.ch) {
      EXPECT_EQ(chars, std::vector<WPARAM>{c.ch}) << c.vk;
    } else {
      EXPECT_TRUE(chars.empty()) << c.vk;
    }
    // Without these releases the Shift of the second row would still be down in the third and make
    // '!' of its '1'.
    for (UINT k : c.held) PostMessageA(h, WM_KEYUP, k, 0);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Alt with a key: a system character.
  PostMessageA(h, WM_SYSKEYDOWN, 'N', 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  TranslateMessage(&m);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_SYSCHAR));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('n'));
  // A class cannot be unregistered while a window of it exists, so the window goes first.
  DestroyWindow(h);
  UnregisterClassA("TlTranslate", nullptr);
}

}  // namespace
