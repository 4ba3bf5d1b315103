// The clipboard within one process: the text formats made from each other,
// the open rules, refused formats and sizes, a damaged clipboard file, and
// the edit's copy, cut and paste through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Puts text on the clipboard and reads it back within one process, first by direct calls and then
// through an edit control of dialog 400. Global builds the movable block that SetClipboardData
// takes over. SetText and GetText each do a whole round from open to close, so neither is called
// between a test's own open and close.
HGLOBAL Global(const void* p, size_t n) {
  HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, n);
  memcpy(GlobalLock(m), p, n);
  GlobalUnlock(m);
  return m;
}

// The block belongs to the clipboard, so its text is copied out before CloseClipboard and it is
// not freed here. The two bracketed answers keep a failed open and a missing format apart from an
// empty text.
std::string GetText() {
  if (!OpenClipboard(nullptr)) return "(not open)";
  HANDLE m = GetClipboardData(CF_TEXT);
  std::string s = m ? static_cast<const char*>(GlobalLock(m)) : "(none)";
  CloseClipboard();
  return s;
}

// ASSERT_TRUE leaves only this helper: a failed open is recorded, but the calling test runs on.
void SetText(const std::string& s) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  EXPECT_NE(SetClipboardData(CF_TEXT, Global(s.c_str(), s.size() + 1)), nullptr);
  CloseClipboard();
}

TEST(Clipboard, TextFormatsAreMadeFromEachOther) {
  struct Case {
    UINT setAs;
    std::string ansi;     // bytes as CF_TEXT
    std::u16string wide;  // as CF_UNICODETEXT
  };
  // Each row sets one format and expects both. In the third row three bytes stand for two wide
  // characters, and the last row shows that an empty text still counts as present.
  const Case cases[] = {{CF_TEXT, "abc", u"abc"},
                        {CF_TEXT, "\xb7\xa2\xcb\xcd", u"\u53d1\u9001"},
                        {CF_UNICODETEXT, "x\xb7\xa2", u"x\u53d1"},
                        {CF_UNICODETEXT, "", u""}};
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    HGLOBAL m = c.setAs == CF_TEXT ? Global(c.ansi.c_str(), c.ansi.size() + 1)
                                   : Global(c.wide.c_str(), (c.wide.size() + 1) * sizeof(char16_t));
    EXPECT_EQ(SetClipboardData(c.setAs, m), m);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(CountClipboardFormats(), 2);
    HANDLE a = GetClipboardData(CF_TEXT);
    HANDLE w = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(a))), c.ansi);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(w))), c.wide);
    EXPECT_TRUE(CloseClipboard());
  }
}

TEST(Clipboard, OpenRulesAndRefusals) {
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_EQ(SetClipboardData(CF_TEXT, Global("a", 2)), nullptr) << "not open";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL bitmap = Global("xx", 2);
  EXPECT_EQ(SetClipboardData(2 /* CF_BITMAP */, bitmap), nullptr) << "text only";
  // A refused block stays with the caller, so the test frees it.
  GlobalFree(bitmap);
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr) << "empty";
  CloseClipboard();
  // A text past 1 MiB is cut there.
  std::string big((1 << 20) + 100, 'x');
  SetText(big);
  EXPECT_EQ(GetText().size(), static_cast<size_t>(1 << 20));
  // A damaged file reads as an empty clipboard, and is rebuilt.
  tltest::WriteRootFile(".tessaline/clipboard", "garbage");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  SetText("again");
  EXPECT_EQ(GetText(), "again");
}

INT_PTR CALLBACK Quiet(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST(Clipboard, EditCopiesCutsAndPastesUpToItsLimit) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(400), nullptr, Quiet, 0);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, 10);
  SetWindowTextA(edit, "hello world");
  SendMessageA(edit, EM_SETSEL, 0, 5);
  SendMessageA(edit, WM_COPY, 0, 0);
  EXPECT_EQ(GetText(), "hello");
  // An end of -1 means the end of the text, so the cut takes " world" and leaves "hello".
  SendMessageA(edit, EM_SETSEL, 5, -1);
  SendMessageA(edit, WM_CUT, 0, 0);
  EXPECT_EQ(GetText(), " world");
  char buf[64];
  GetWindowTextA(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "hello");
  SetText("\xb7\xa2\xcb\xcd line\r\nnext");
  // "hello" fills 5 of the 8 bytes. The first pasted character takes two of the three left; the
  // second needs two and finds one, so it is dropped whole.
  SendMessageA(edit, EM_LIMITTEXT, 8, 0);
  SendMessageA(edit, EM_SETSEL, 5, 5);
  SendMessageA(edit, WM_PASTE, 0, 0);
  GetWindowTextA(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "hello\xb7\xa2") << "cut at the limit, on a character, at the line end";
  SendMessageA(edit, WM_CHAR, 0x16, 0);  // Ctrl+V: nothing more fits
  GetWindowTextA(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "hello\xb7\xa2");
  DestroyWindow(dlg);
}

}  // namespace
