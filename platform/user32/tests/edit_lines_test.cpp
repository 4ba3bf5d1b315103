// The edit's lines: word wrap of a multi-line edit at its width (between
// Latin words, around Chinese characters, inside a word too long for a
// line), the line messages over the wrapped lines, the refusal of text an
// edit without automatic scrolling cannot show, a multi-line edit's scroll
// bar, a single line scrolling sideways after its caret, and the mouse's
// caret and selection. The default GUI font has ASCII 6 and Chinese 12 pixels wide,
// lines 13 high; an edit without a border formats its text one pixel in
// from each side and from the top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_test_util.h"
#include "windows.h"

namespace {

using uitest::Recorder;
using EditLines = uitest::UiTest;

// An edit of `chars` ASCII characters' width and `lines` lines' height.
HWND MakeEdit(HWND parent, DWORD style, int chars, int lines, const char* text = "") {
  return CreateWindowExA(0, "Edit", text, WS_CHILD | WS_VISIBLE | style, 0, 0, chars * 6 + 2, lines * 13 + 1, parent,
                         reinterpret_cast<HMENU>(5), nullptr, nullptr);
}

std::vector<std::string> LinesOf(HWND e) {
  std::vector<std::string> out;
  int n = static_cast<int>(SendMessageA(e, EM_GETLINECOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char buf[64] = {};
    *reinterpret_cast<WORD*>(buf) = sizeof buf - 1;
    LRESULT got = SendMessageA(e, EM_GETLINE, i, reinterpret_cast<LPARAM>(buf));
    out.emplace_back(buf, static_cast<size_t>(got));
  }
  return out;
}

int MaxTextNotes(HWND parent) {
  int n = 0;
  for (const uitest::Seen& s : Recorder::Get().All())
    if (s.hwnd == parent && s.msg == WM_COMMAND && HIWORD(s.wParam) == EN_MAXTEXT) ++n;
  return n;
}

// 发送传真至北京 in code page 936.
const std::string kFax = "\xb7\xa2\xcb\xcd\xb4\xab\xd5\xe6\xd6\xc1\xb1\xb1\xbe\xa9";
std::string Fax(size_t from, size_t n) { return kFax.substr(from * 2, n * 2); }

TEST_F(EditLines, WordWrapAtTheEditsWidth) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    const char* why;
  } cases[] = {
      {"aaaa bbbb cccc", {"aaaa bbbb ", "cccc"}, "between words, the blank kept on its line"},
      {"abcdefghijklmn", {"abcdefghij", "klmn"}, "a word wider than the line is cut"},
      {"ab cdefghijklmno", {"ab ", "cdefghijkl", "mno"}, "a long word starts a line of its own"},
      {kFax, {Fax(0, 5), Fax(5, 2)}, "between any two Chinese characters"},
      {"ab " + kFax, {"ab " + Fax(0, 3), Fax(3, 4)}, "Latin then Chinese"},
      {"one\r\ntwo three four", {"one", "two three ", "four"}, "paragraphs wrap each"},
      {"short\r\n\r\nend", {"short", "", "end"}, "an empty paragraph is a line"},
  };
  for (const Case& c : cases) {
    HWND e = MakeEdit(parent, ES_MULTILINE, 10, 5, c.text.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(LinesOf(e), c.lines) << c.why;
    DestroyWindow(e);
  }
  // ES_AUTOHSCROLL: no wrapping, a line per paragraph.
  HWND e = MakeEdit(parent, ES_MULTILINE | ES_AUTOHSCROLL, 10, 5, "aaaa bbbb cccc\r\nx");
  EXPECT_EQ(LinesOf(e), (std::vector<std::string>{"aaaa bbbb cccc", "x"}));
  DestroyWindow(e);
}

TEST_F(EditLines, LineMessagesCountWrappedLines) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // Lines "one" [0,3), "two three " [5,15), "four" [15,19).
  HWND e = MakeEdit(parent, ES_MULTILINE, 10, 5, "one\r\ntwo three four");
  struct Case {
    UINT msg;
    WPARAM w;
    LRESULT want;
    const char* why;
  } cases[] = {
      {EM_GETLINECOUNT, 0, 3, "wrapped lines count"},
      {EM_LINEINDEX, 0, 0, "first line"},
      {EM_LINEINDEX, 1, 5, "after the line break"},
      {EM_LINEINDEX, 2, 15, "a wrapped line starts after the blank"},
      {EM_LINEINDEX, 3, -1, "past the last line"},
      {EM_LINELENGTH, 2, 3, "\"one\", without its break"},
      {EM_LINELENGTH, 6, 10, "\"two three \""},
      {EM_LINELENGTH, 15, 4, "the first byte of a wrapped line is on it"},
      {EM_LINELENGTH, 99, 0, "past the text"},
      {EM_LINEFROMCHAR, 4, 0, "the break belongs to its line"},
      {EM_LINEFROMCHAR, 14, 1, ""},
      {EM_LINEFROMCHAR, 15, 2, ""},
      {EM_LINEFROMCHAR, 99, 2, "past the text: the last line"},
  };
  for (const Case& c : cases) EXPECT_EQ(SendMessageA(e, c.msg, c.w, 0), c.want) << c.why;
  // -1: the caret's line, and the unselected bytes of the selected lines.
  SendMessageA(e, EM_SETSEL, 7, 17);
  EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 15);
  EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 1) << "the selection's start";
  EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, static_cast<WPARAM>(-1), 0), 2 + 2);
  // EM_GETLINE honours the buffer's size and adds no terminator.
  char buf[8] = "#######";
  *reinterpret_cast<WORD*>(buf) = 4;
  EXPECT_EQ(SendMessageA(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buf)), 4);
  EXPECT_EQ(std::string(buf, 6), "two ##");
  EXPECT_EQ(SendMessageA(e, EM_GETLINE, 7, reinterpret_cast<LPARAM>(buf)), 0);
  DestroyWindow(e);
}

TEST_F(EditLines, TextPastWhatTheEditShowsIsRefused) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  struct Case {
    DWORD style;
    int lines;
    std::string typed;   // as WM_CHAR bytes
    std::string pasted;  // then through the clipboard
    std::string want;
    int maxText;
    const char* why;
  } cases[] = {
      {0, 1, "abcdefg", "", "abcde", 2, "typing past the width: each refused character says so"},
      {0, 1, "ab", "12345", "ab123", 1, "a paste cut to what fits"},
      {0, 1, "a" + Fax(0, 3), "", "a" + Fax(0, 2), 1, "a Chinese character refused whole"},
      {ES_AUTOHSCROLL, 1, "abcdefg", "", "abcdefg", 0, "ES_AUTOHSCROLL scrolls instead"},
      {ES_MULTILINE, 2, "", "a\r\nb\r\nc", "a\r\nb", 1, "a multi-line edit stops at its last line"},
      {ES_MULTILINE, 2, "abcdefghijk", "", "abcdefghij", 1, "wrapped onto the second line, then full"},
      {ES_MULTILINE | ES_AUTOVSCROLL, 2, "", "a\r\nb\r\nc", "a\r\nb\r\nc", 0, "ES_AUTOVSCROLL scrolls instead"},
  };
  for (const Case& c : cases) {
    HWND e = MakeEdit(parent, c.style, 5, c.lines);
    Recorder::Get().Clear();
    for (unsigned char ch : c.typed) SendMessageA(e, WM_CHAR, ch, 1);
    if (!c.pasted.empty()) {
      HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, c.pasted.size() + 1);
      memcpy(GlobalLock(m), c.pasted.c_str(), c.pasted.size() + 1);
      GlobalUnlock(m);
      ASSERT_TRUE(OpenClipboard(parent));
      EmptyClipboard();
      SetClipboardData(CF_TEXT, m);
      CloseClipboard();
      SendMessageA(e, WM_PASTE, 0, 0);
    }
    char buf[64] = {};
    GetWindowTextA(e, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.want) << c.why;
    EXPECT_EQ(MaxTextNotes(parent), c.maxText) << c.why;
    DestroyWindow(e);
  }
}

TEST_F(EditLines, AMultiLineEditsScrollBar) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND e = CreateWindowExA(0, "Edit", "1\r\n2\r\n3\r\n4\r\n5",
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 100,
                           2 * 13 + 1, parent, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 4);
  EXPECT_EQ(si.nPage, 2u);
  struct Step {
    UINT msg;
    WPARAM w;
    LPARAM l;
    int first;
  } steps[] = {
      {WM_VSCROLL, SB_PAGEDOWN, 0, 2},
      {WM_VSCROLL, SB_LINEDOWN, 0, 3},
      {WM_VSCROLL, SB_LINEDOWN, 0, 3},  // the last line is at the bottom
      {WM_VSCROLL, SB_TOP, 0, 0},
      {WM_VSCROLL, SB_BOTTOM, 0, 3},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0, 0},
      {EM_LINESCROLL, 0, 2, 2},
  };
  for (const Step& s : steps) {
    SendMessageA(e, s.msg, s.w, s.l);
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), s.first) << s.msg << " " << s.w;
    EXPECT_EQ(GetScrollPos(e, SB_VERT), std::min(s.first, 3)) << s.msg << " " << s.w;
  }
  EXPECT_EQ(SendMessageA(e, EM_SCROLL, SB_LINEUP, 0), MAKELRESULT(static_cast<WORD>(-1), TRUE));
  EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  DestroyWindow(e);
  // ES_AUTOVSCROLL follows the caret as lines are added.
  e = MakeEdit(parent, ES_MULTILINE | ES_AUTOVSCROLL, 10, 2);
  SendMessageA(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("1\r\n2\r\n3\r\n4"));
  EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 2) << "the caret's line at the bottom";
  SendMessageA(e, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 2) << "Home stays on the caret's line";
  SendMessageA(e, WM_KEYDOWN, VK_PRIOR, 0);
  SendMessageA(e, WM_KEYDOWN, VK_PRIOR, 0);
  EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "and back at the top";
  DestroyWindow(e);
  // The arrows and page keys move the caret by lines and the view with it,
  // with or without ES_AUTOVSCROLL, keeping the caret's column across
  // shorter lines.
  e = MakeEdit(parent, ES_MULTILINE | ES_READONLY, 10, 2, "one\r\n2\r\nthree\r\n4\r\nfive");
  SendMessageA(e, EM_SETSEL, 2, 2);
  struct Key {
    WPARAM vk;
    DWORD caret;
    int first;
  } keys[] = {
      {VK_DOWN, 6, 0},    // "2" is shorter: its end, byte 1 of its line
      {VK_DOWN, 10, 1},   // "three", byte 2 again: the view follows
      {VK_NEXT, 20, 3},   // two lines on: "five", byte 2
      {VK_NEXT, 20, 3},   // the last line stays
      {VK_PRIOR, 10, 2},  // two back: "three" again, the view with it
      {VK_UP, 6, 1},      // "2"
      {VK_UP, 2, 0},      // "one", byte 2"
  };
  for (const Key& k : keys) {
    SendMessageA(e, WM_KEYDOWN, k.vk, 0);
    DWORD a = 0, b = 0;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(b, k.caret) << "key " << k.vk;
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), k.first) << "key " << k.vk;
  }
  DestroyWindow(e);
}

TEST_F(EditLines, HomeAndEndGoToTheCaretsLine) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // "one" 0-3, "two" 5-8, "three" 10-15; a single-line edit: the whole text.
  struct Case {
    DWORD style;
    DWORD from;
    WPARAM vk;
    DWORD caret;
  } cases[] = {
      {ES_MULTILINE, 6, VK_HOME, 5},
      {ES_MULTILINE, 6, VK_END, 8},
      {ES_MULTILINE, 12, VK_HOME, 10},
      {ES_MULTILINE, 12, VK_END, 15},
      {ES_MULTILINE, 1, VK_END, 3},
      {0, 6, VK_HOME, 0},
      {0, 6, VK_END, 15},
  };
  for (const Case& c : cases) {
    HWND e = MakeEdit(parent, c.style, 20, 3, "one\r\ntwo\r\nthree");
    ASSERT_NE(e, nullptr);
    SendMessageA(e, EM_SETSEL, c.from, c.from);
    SendMessageA(e, WM_KEYDOWN, c.vk, 0);
    DWORD a = 0, b = 0;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(b, c.caret) << c.style << " from " << c.from << " key " << c.vk;
    EXPECT_EQ(a, c.caret) << "no Shift: nothing selected";
    DestroyWindow(e);
  }
}

// The selection as (start, end), as EM_GETSEL answers; the first character
// a single line shows; where the character at `caret` is drawn.
struct View {
  DWORD a, b;
  int first;
  int caretX;  // EM_POSFROMCHAR: inside the text's 1 to 61 when shown
};
View ViewOf(HWND e, DWORD caret = 0) {
  DWORD a = 0, b = 0;
  SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  LRESULT pos = SendMessageA(e, EM_POSFROMCHAR, caret, 0);
  return View{a, b, static_cast<int>(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0)), static_cast<short>(LOWORD(pos))};
}

TEST_F(EditLines, AnEditScrollsSidewaysToKeepItsCaretShown) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // Ten ASCII characters wide: 60 pixels of text from x = 1.
  HWND e = MakeEdit(parent, ES_AUTOHSCROLL, 10, 1);
  ASSERT_NE(e, nullptr);
  struct Step {
    const char* what;
    UINT msg;
    WPARAM w;
    LPARAM l;
    int first;  // the first byte shown after it
    DWORD caret;
  } steps[] = {
      {"ten characters fill the width", WM_SETTEXT, 0, reinterpret_cast<LPARAM>("0123456789"), 0, 0},
      {"End: the whole text fits", WM_KEYDOWN, VK_END, 0, 0, 10},
      {"one more jumps the caret to two thirds of the width", WM_CHAR, 'a', 0, 5, 11},
      {"typing on stays inside", WM_CHAR, 'b', 0, 5, 12},
      {"Home shows the start", WM_KEYDOWN, VK_HOME, 0, 0, 0},
      {"End shows the end again", WM_KEYDOWN, VK_END, 0, 6, 12},
      {"Left within the view does not scroll", WM_KEYDOWN, VK_LEFT, 0, 6, 11},
      {"a selection whose caret is far left brings it in at a third", EM_SETSEL, 9, 2, 0, 2},
      {"a caret past the right side", EM_SETSEL, 12, 12, 6, 12},
      {"a caret at the left side", EM_SETSEL, 6, 6, 6, 6},
      {"Backspace past the left side scrolls back a third", WM_CHAR, 0x08, 0, 2, 5},
      {"a text that fits again is shown from its start", WM_SETTEXT, 0, reinterpret_cast<LPARAM>("short"), 0, 0},
      // 发送传真至北京, 84 pixels: never a half character at the side.
      {"End in Chinese text", WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kFax.c_str()), 0, 0},
      {"the first shown is a whole character", WM_KEYDOWN, VK_END, 0, 8, 14},
      {"the caret at a character's start", WM_KEYDOWN, VK_HOME, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SendMessageA(e, s.msg, s.w, s.l);
    View v = ViewOf(e, s.caret);
    EXPECT_EQ(v.first, s.first) << s.what;
    EXPECT_TRUE(v.a == s.caret || v.b == s.caret) << s.what << ": selection " << v.a << " to " << v.b;
    EXPECT_GE(v.caretX, 1) << s.what;
    EXPECT_LE(v.caretX, 61) << s.what;
  }
  DestroyWindow(e);
  // A multi-line edit that does not wrap moves its lines by pixels, in the
  // same jumps; EM_POSFROMCHAR of the long line's start shows by how many.
  e = MakeEdit(parent, ES_MULTILINE | ES_AUTOHSCROLL, 10, 3, "short\r\n0123456789abcdefghij\r\nend");
  struct Move {
    const char* what;
    UINT msg;
    WPARAM w;
    LPARAM l;
    int shift;
    DWORD caret;
  } moves[] = {
      {"the long line's end", EM_SETSEL, 27, 27, 80, 27},
      {"up to a short line's end, past the left side", WM_KEYDOWN, VK_UP, 0, 10, 5},
      {"Home", WM_KEYDOWN, VK_HOME, 0, 0, 0},
      {"down to the long line's start", WM_KEYDOWN, VK_DOWN, 0, 0, 7},
      {"End", WM_KEYDOWN, VK_END, 0, 80, 27},
      {"typing on", WM_CHAR, 'x', 0, 80, 28},
      {"a click on the moved line", WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(13, 13 + 5), 80, 22},
      {"EM_LINESCROLL: characters sideways", EM_LINESCROLL, static_cast<WPARAM>(-3), 0, 62, 22},
      {"no further than the longest line's end", EM_LINESCROLL, 100, 0, 66, 22},
      {"nor before the start", EM_LINESCROLL, static_cast<WPARAM>(-100), 0, 0, 22},
      {"a new text", WM_SETTEXT, 0, reinterpret_cast<LPARAM>("short\r\nnew"), 0, 0},
  };
  for (const Move& m : moves) {
    SendMessageA(e, m.msg, m.w, m.l);
    EXPECT_EQ(static_cast<short>(LOWORD(SendMessageA(e, EM_POSFROMCHAR, 7, 0))), 1 - m.shift) << m.what;
    View v = ViewOf(e, m.caret);
    EXPECT_EQ(v.b, m.caret) << m.what;
    if (m.msg == EM_LINESCROLL) continue;  // it moves the view, not the caret: that may be out of view
    EXPECT_GE(v.caretX, 1) << m.what;
    EXPECT_LE(v.caretX, 61) << m.what;
  }
  DestroyWindow(e);
  // Without ES_AUTOHSCROLL the text never runs past the side: nothing scrolls.
  e = MakeEdit(parent, 0, 10, 1, "0123456789");
  SendMessageA(e, WM_KEYDOWN, VK_END, 0);
  SendMessageA(e, WM_CHAR, 'a', 0);
  EXPECT_EQ(ViewOf(e).b, 10u) << "refused";
  EXPECT_EQ(ViewOf(e).first, 0);
  DestroyWindow(e);
}

TEST_F(EditLines, ScrolledTextIsCutAtTheBorder) {
  HWND parent = Make("parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
  // 国 over and over: dense strokes in every column.
  std::string dense;
  for (int i = 0; i < 20; ++i) dense += "\xb9\xfa";
  HWND e = CreateWindowExA(0, "Edit", dense.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 67, 20,
                           parent, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  for (WPARAM key : {VK_HOME, VK_END}) {
    SendMessageA(e, WM_KEYDOWN, key, 0);
    UpdateWindow(e);
    HDC dc = GetDC(e);
    int ink = 0;
    for (int y = 0; y < 20; ++y)
      for (int x : {0, 1, 2, 64, 65, 66}) ink += GetPixel(dc, x, y) == GetSysColor(COLOR_WINDOWTEXT);
    int inside = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 3; x < 64; ++x) inside += GetPixel(dc, x, y) == GetSysColor(COLOR_WINDOWTEXT);
    ReleaseDC(e, dc);
    EXPECT_EQ(ink, 0) << "key " << key << ": no text on the border or the margin";
    EXPECT_GT(inside, 0) << "key " << key << ": the text is drawn";
  }
  DestroyWindow(e);
}

TEST_F(EditLines, TheMousePlacesTheCaretAndDragsTheSelection) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND e = MakeEdit(parent, ES_AUTOHSCROLL, 10, 1, "0123456789abcdefghij");
  ASSERT_NE(e, nullptr);
  // The client x of byte boundary n while the text is shown from `first`.
  auto at = [](int n, int first = 0) { return 1 + 6 * (n - first); };
  struct Step {
    const char* what;
    UINT msg;
    WPARAM keys;
    int x, y;
    DWORD a, b;
    int first;
  } steps[] = {
      {"a click places the caret at the nearest boundary", WM_LBUTTONDOWN, MK_LBUTTON, at(3) + 2, 5, 3, 3, 0},
      {"the right half of a character puts it after", WM_LBUTTONUP, 0, at(3) + 2, 5, 3, 3, 0},
      {"", WM_LBUTTONDOWN, MK_LBUTTON, at(3) + 4, 5, 4, 4, 0},
      {"", WM_LBUTTONUP, 0, at(3) + 4, 5, 4, 4, 0},
      {"Shift and a click select from the anchor", WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at(8), 5, 4, 8, 0},
      {"", WM_LBUTTONUP, 0, at(8), 5, 4, 8, 0},
      {"a press and a drag select", WM_LBUTTONDOWN, MK_LBUTTON, at(2), 5, 2, 2, 0},
      {"", WM_MOUSEMOVE, MK_LBUTTON, at(6), 5, 2, 6, 0},
      {"a drag past the right side scrolls", WM_MOUSEMOVE, MK_LBUTTON, at(13), 5, 2, 13, 7},
      {"and back past the left side", WM_MOUSEMOVE, MK_LBUTTON, at(4, 7), 5, 2, 4, 1},
      {"the release ends the drag", WM_LBUTTONUP, 0, at(4, 1), 5, 2, 4, 1},
      {"a move without the button selects nothing", WM_MOUSEMOVE, 0, at(9, 1), 5, 2, 4, 1},
  };
  for (const Step& s : steps) {
    SendMessageA(e, s.msg, s.keys, MAKELPARAM(static_cast<WORD>(s.x), static_cast<WORD>(s.y)));
    View v = ViewOf(e, s.b);
    DWORD lo = std::min(s.a, s.b), hi = std::max(s.a, s.b);
    EXPECT_EQ(v.a, lo) << s.what << " x " << s.x;
    EXPECT_EQ(v.b, hi) << s.what << " x " << s.x;
    EXPECT_EQ(v.first, s.first) << s.what << " x " << s.x;
    EXPECT_EQ(GetCapture() == e, s.msg == WM_LBUTTONDOWN || (s.msg == WM_MOUSEMOVE && s.keys)) << s.what;
  }
  DestroyWindow(e);
  // A multi-line edit: the click's line, then the boundary on it.
  e = MakeEdit(parent, ES_MULTILINE, 10, 3, "one\r\ntwo\r\nthree");
  struct Click {
    int x, y;
    DWORD caret;
  } clicks[] = {{at(2), 13 + 5, 7}, {at(9), 26 + 5, 15}, {at(1), 200, 11}, {at(0), 5, 0}};
  for (const Click& c : clicks) {
    SendMessageA(e, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
    SendMessageA(e, WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
    EXPECT_EQ(ViewOf(e).b, c.caret) << c.x << "," << c.y;
  }
  DestroyWindow(e);
}

TEST_F(EditLines, ADragHeldPastASideGoesOnByItself) {
  constexpr DWORD kPeriod = 100, kSlack = 100000;  // scaled ms; generous: a sanitised run is slow
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND e = MakeEdit(parent, ES_AUTOHSCROLL, 10, 1, "0123456789abcdefghij");
  ASSERT_NE(e, nullptr);
  auto caret = [&] {
    DWORD a = 0, b = 0;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return a == 8 ? b : a;  // the anchor stays at 8
  };
  // The anchor at 8; each move puts the caret under the pointer, then the
  // timer, started by a move out past a side, moves it on to the text's end
  // (where the caret stops, so however many periods a slow run handles at
  // once, the end is seen).
  struct Step {
    const char* why;
    int x;           // the pointer, held there
    DWORD from, to;  // the caret when the pointer gets there, and after it waits
    int ticks;       // the timer's periods between the two (0: it waits a while and nothing moves)
  } steps[] = {
      {"past the right side: a character a period to the end", 80, 13, 20, 7},
      {"back inside: it stops", 30, 17, 17, 0},
      {"past the left side: on to the start", -5, 11, 0, 11},
      {"where it stays", -5, 0, 0, 0},
  };
  SendMessageA(e, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1 + 6 * 8, 5));
  for (const Step& s : steps) {
    // Taken before the move that starts the timer, so the lower bound holds
    // however long the move itself takes.
    DWORD t0 = GetTickCount();
    SendMessageA(e, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(s.x), 5));
    EXPECT_EQ(caret(), s.from) << s.why;
    if (s.ticks) {
      EXPECT_TRUE(uitest::PumpUntil([&] { return caret() == s.to; })) << s.why;
      DWORD took = GetTickCount() - t0;
      EXPECT_GE(took, s.ticks * kPeriod) << s.why;
      EXPECT_LE(took, s.ticks * kPeriod + kSlack) << s.why;
    } else {
      uitest::PumpUntil([&] { return GetTickCount() - t0 >= 5 * kPeriod; });
      EXPECT_EQ(caret(), s.to) << s.why;
    }
    LRESULT pos = SendMessageA(e, EM_POSFROMCHAR, caret(), 0);
    EXPECT_GE(static_cast<short>(LOWORD(pos)), 1) << s.why << ": the caret is shown";
    EXPECT_LE(static_cast<short>(LOWORD(pos)), 61) << s.why << ": the caret is shown";
  }
  SendMessageA(e, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(-5), 5));
  SendMessageA(e, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 5));
  SendMessageA(e, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, 5));
  ReleaseCapture();
  DWORD t0 = GetTickCount(), was = caret();
  uitest::PumpUntil([&] { return GetTickCount() - t0 >= 5 * kPeriod; });
  EXPECT_EQ(caret(), was) << "a lost capture ends the drag";
  DestroyWindow(e);
}

}  // namespace
