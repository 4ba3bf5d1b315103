// Classes, windows, their messages in the platform's order, the tree and
// z-order, geometry, fields and the default window procedure.
#include "windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "ui_test_util.h"

namespace {

using uitest::kClassA;
using uitest::kClassW;
using uitest::Recorder;
using uitest::UiTest;

using Windows = UiTest;

// Makes real window calls and compares their answers, and the messages the windows receive, with
// fixed expectations. Most tests use the fixture's recording class, whose procedure notes each
// message before a hook or DefWindowProc handles it. Message checks clear the recorder just before
// the step they measure, then filter its list by window and message; Names turns such lists into
// hex text, so a failed comparison shows the numbers. Several tests run tables of rows in order,
// and some rows build on the state the earlier ones left. The fixture's TearDown destroys what
// made_ holds, so a window made without Make is added there or ends within its test.
std::string Names(const std::vector<UINT>& msgs) {
  std::string s;
  for (UINT m : msgs) {
    char b[16];
    // The space comes only once s holds text, so WM_CREATE and WM_SIZE give "0001 0005". Sixteen
    // bytes hold the space, up to eight hex digits and the null.
    snprintf(b, sizeof b, "%s%04x", s.empty() ? "" : " ", m);
    s += b;
  }
  return s;
}

TEST_F(Windows, ClassRegistrationRules) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "tlrecorda";  // the recording class, other case
  // SetUp has already registered TlRecordA, and class names compare without case, so this counts
  // as a duplicate.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSA info = {};
  ASSERT_TRUE(GetClassInfoA(nullptr, "TLRECORDA", &info));
  EXPECT_EQ(info.lpfnWndProc, uitest::RecordProcA);
  EXPECT_EQ(info.cbWndExtra, 16);

  HWND h = Make("w");
  // A class cannot go while a window of it lives. TearDown follows the same rule: it destroys the
  // windows first and unregisters the classes after.
  EXPECT_FALSE(UnregisterClassA(kClassA, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  char name[64];
  // The count leaves out the null: TlRecordA has nine characters.
  EXPECT_EQ(GetClassNameA(h, name, sizeof name), 9);
  EXPECT_STREQ(name, kClassA);
  EXPECT_EQ(GetClassLongPtrA(h, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
  EXPECT_EQ(GetClassLongPtrA(h, GCLP_WNDPROC), reinterpret_cast<ULONG_PTR>(uitest::RecordProcA));

  // A class made from the dialog class's record under a new name makes dialogs.
  WNDCLASSA dlg = {};
  ASSERT_TRUE(GetClassInfoA(nullptr, "#32770", &dlg));
  EXPECT_EQ(dlg.cbWndExtra, DLGWINDOWEXTRA);
  // Only the name changes. The copy keeps the dialog procedure and the DLGWINDOWEXTRA bytes,
  // without which the DWLP_USER slot used below would not exist.
  dlg.lpszClassName = "TlCopiedDialog";
  ASSERT_NE(RegisterClassA(&dlg), 0);
  HWND d = CreateWindowExA(0, "TlCopiedDialog", "copy", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  // The call answers the slot's former value, which is 0 in a new window.
  EXPECT_EQ(SetWindowLongPtrA(d, DWLP_USER, 77), 0);
  EXPECT_EQ(GetWindowLongPtrA(d, DWLP_USER), 77);
  SendMessageA(d, WM_CLOSE, 0, 0);  // a dialog turns it into IDCANCEL
  MSG m;
  // The command is posted rather than sent, so it has to be taken from the queue. Its low word 2
  // is IDCANCEL, and the window lives on because nothing here ends the dialog.
  ASSERT_TRUE(PeekMessageA(&m, d, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(LOWORD(m.wParam), 2);
  EXPECT_TRUE(IsWindow(d));
  DestroyWindow(d);
  EXPECT_TRUE(UnregisterClassA("TlCopiedDialog", nullptr));
  EXPECT_FALSE(UnregisterClassA("TlCopiedDialog", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // WS_CHILD needs a parent, so a null one fails the call even though the class exists.
  EXPECT_EQ(CreateWindowExA(0, kClassA, "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
}

// The creation and destruction sequences the Parts (and the class layer)
// rely on, each as the platform sends it.
TEST_F(Windows, CreationAndDestructionSequences) {
  // Only these messages are compared; others that arrive during a row are dropped by Of, so the
  // expected lists need not name them.
  const std::vector<UINT> keep = {
      WM_GETMINMAXINFO, WM_NCCREATE,          WM_NCCALCSIZE,       WM_CREATE,      WM_SIZE,     WM_MOVE,
      WM_SHOWWINDOW,    WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE,  WM_ACTIVATE, WM_SETFOCUS,
      WM_KILLFOCUS,     WM_DESTROY,           WM_NCDESTROY,        WM_PARENTNOTIFY};
  struct Case {
    const char* what;
    // A null answer makes Of count the messages of every window, which the parent and child rows
    // need to show how the messages of several windows follow one another.
    std::function<HWND(Windows*)> act;  // answers the window whose messages count
    std::vector<UINT> want;
  } cases[] = {
      {"hidden overlapped window",
       [](Windows* t) { return t->Make("a"); },
       {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}},
      {"popup window, no min-max query",
       [](Windows* t) { return t->Make("a", WS_POPUP); },
       {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}},
      {"visible overlapped window: shown, activated, focused",
       [](Windows* t) { return t->Make("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE); },
       {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING,
        WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}},
      {"child window and its parent's notice",
       [](Windows* t) {
         HWND p = t->Make("p", WS_POPUP);
         // Drops the parent's own creation messages, leaving the child's and the WM_PARENTNOTIFY
         // that the parent gets.
         Recorder::Get().Clear();
         t->Make("c", WS_CHILD | WS_VISIBLE, p, 5);
         return static_cast<HWND>(nullptr);
       },
       {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_PARENTNOTIFY, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING,
        WM_WINDOWPOSCHANGED}},
      {"destroying a parent: WM_DESTROY parent first, WM_NCDESTROY children first",
       [](Windows* t) {
         HWND p = t->Make("p", WS_POPUP);
         HWND c = t->Make("c", WS_CHILD, p, 1);
         // Three levels, p over c over g, give three of each message; the expected list has every
         // WM_DESTROY before the first WM_NCDESTROY.
         t->Make("g", WS_CHILD, c, 2);
         Recorder::Get().Clear();
         DestroyWindow(p);
         return static_cast<HWND>(nullptr);
       },
       {WM_DESTROY, WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY, WM_NCDESTROY}},
      {"destroying a shown child: hidden, parent told, then destroyed",
       [](Windows* t) {
         HWND p = t->Make("p", WS_POPUP);
         HWND c = t->Make("c", WS_CHILD | WS_VISIBLE, p, 1);
         Recorder::Get().Clear();
         DestroyWindow(c);
         return static_cast<HWND>(nullptr);
       },
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_PARENTNOTIFY, WM_DESTROY, WM_NCDESTROY}},
      {"WM_CREATE answering -1 fails the creation",
       [](Windows*) {
         // The recorder notes a message before it asks the hook, so WM_CREATE still appears in the
         // expected list although DefWindowProc never sees it. Every other message gets false and
         // takes the default path.
         Recorder::Get().hook = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
           if (m != WM_CREATE) return false;
           *r = -1;
           return true;
         };
         // The caller gets null, yet the half-made window is still taken down with WM_DESTROY and
         // WM_NCDESTROY.
         EXPECT_EQ(CreateWindowExA(0, kClassA, "x", WS_POPUP, 0, 0, 9, 9, nullptr, nullptr, nullptr, nullptr), nullptr);
         Recorder::Get().hook = nullptr;
         return static_cast<HWND>(nullptr);
       },
       {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    HWND h = c.act(this);
    EXPECT_EQ(Names(Recorder::Get().Of(h, keep)), Names(c.want)) << c.what;
    // Runs after the comparison, and the next row clears the recorder, so these destructions count
    // for no row. The IsWindow check is needed because destroying a parent has already ended its
    // children.
    for (HWND w : made_)
      if (IsWindow(w)) DestroyWindow(w);
    made_.clear();
  }
}

TEST_F(Windows, CreateStructCarriesTheCallersValues) {
  // Static, so the hook can name it without a capture.
  static int param = 42;
  Recorder::Get().hook = [](HWND h, UINT m, WPARAM, LPARAM l, LRESULT*) {
    if (m == WM_CREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
      EXPECT_EQ(cs->lpCreateParams, &param);
      // These two bytes are one double-byte character, the same one the wide checks below spell as
      // a single unit.
      EXPECT_STREQ(cs->lpszName, "\xD6\xD0");
      EXPECT_EQ(cs->cx, 200);
      EXPECT_EQ(cs->cy, 150);
      EXPECT_EQ(cs->x, 10);
      char buf[8];
      EXPECT_EQ(GetWindowTextA(h, buf, sizeof buf), 2) << "the text is stored at WM_NCCREATE";
    }
    // False lets DefWindowProcA handle the message after the checks, so the creation goes on as
    // usual.
    return false;
  };
  HWND h = CreateWindowExA(0, kClassA, "\xD6\xD0", WS_POPUP, 10, 20, 200, 150, nullptr, nullptr, nullptr, &param);
  ASSERT_NE(h, nullptr);
  made_.push_back(h);
  // The Unicode class gets the text converted.
  Recorder::Get().hook = [](HWND, UINT m, WPARAM, LPARAM l, LRESULT*) {
    if (m == WM_NCCREATE) {
      // The class decides the form of the structure: the window is made with CreateWindowExA, but
      // its procedure was registered with RegisterClassW and so gets a CREATESTRUCTW.
      EXPECT_EQ(std::u16string(reinterpret_cast<CREATESTRUCTW*>(l)->lpszName), u"中");
    }
    return false;
  };
  HWND w = CreateWindowExA(0, "TlRecordW", "\xD6\xD0", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  made_.push_back(w);
  Recorder::Get().hook = nullptr;
  WCHAR wt[8];
  // The same text counts 1 in UTF-16 units here and 2 in bytes through the ANSI calls below.
  EXPECT_EQ(GetWindowTextW(w, wt, 8), 1);
  EXPECT_EQ(wt[0], u'中');
  char at[8];
  EXPECT_EQ(GetWindowTextA(w, at, 8), 2);
  EXPECT_STREQ(at, "\xD6\xD0");
  EXPECT_EQ(GetWindowTextLengthA(w), 2);
  EXPECT_EQ(GetWindowTextLengthW(w), 1);
  EXPECT_TRUE(SetWindowTextA(w, "ab\xB1\xB1"));
  EXPECT_EQ(GetWindowTextW(w, wt, 8), 3);
  EXPECT_EQ(std::u16string(wt), u"ab北");
  // A buffer too small never splits a double-byte character; 0 writes nothing.
  EXPECT_EQ(GetWindowTextA(w, at, 4), 2);
  // The text is a, b and one two-byte character. Four bytes leave room for three beside the null,
  // and the third would be a lone lead byte, so the copy stops at two.
  EXPECT_STREQ(at, "ab");
  at[0] = 'x';
  EXPECT_EQ(GetWindowTextA(w, at, 0), 0);
  EXPECT_EQ(at[0], 'x');
  // Both windows came from CreateWindowExA; the answer follows the call that registered the class.
  EXPECT_TRUE(IsWindowUnicode(w));
  EXPECT_FALSE(IsWindowUnicode(h));
}

TEST_F(Windows, TreeOrderAndLookups) {
  HWND p = Make("Parent", WS_POPUP | WS_VISIBLE);
  // A covers 0 to 50 and B 40 to 90 on both axes, so they share the square from 40 to 50 that the
  // point lookups below use.
  HWND a = Make("A", WS_CHILD | WS_VISIBLE, p, 1, RECT{0, 0, 50, 50});
  HWND b = Make("B", WS_CHILD | WS_VISIBLE, p, 2, RECT{40, 40, 90, 90});
  HWND c = Make("C", WS_CHILD, p, 3);
  // Children in creation order: the first made is the top (tab order).
  EXPECT_EQ(GetWindow(p, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(c, GW_HWNDPREV), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
  EXPECT_EQ(GetParent(a), p);
  EXPECT_TRUE(IsChild(p, a));
  EXPECT_FALSE(IsChild(a, p));
  // The two flags make the call ignore the zero position and size, so only the z-order changes: a,
  // b, c becomes b, c, a.
  ASSERT_TRUE(SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(p, GW_CHILD), b);
  std::vector<HWND> seen;
  // The callback has no captures and gets the vector through the LPARAM. It answers TRUE to keep
  // the enumeration going, and c is listed although it is hidden.
  EnumChildWindows(
      p,
      [](HWND h, LPARAM l) {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, (std::vector<HWND>{b, c, a}));

  // A new top-level window goes on top.
  HWND top = Make("Top", WS_POPUP);
  EXPECT_EQ(GetTopWindow(nullptr), top);
  EXPECT_EQ(GetWindow(top, GW_HWNDNEXT), p);

  struct Find {
    const char* cls;
    const char* title;
    HWND want;
  } finds[] = {
      {kClassA, "parent", p},      {"TLRECORDA", nullptr, top}, {nullptr, "TOP", top},
      {"Edit", "Parent", nullptr}, {kClassA, "Paren", nullptr},
  };
  // The search runs from the top, so the class alone finds top before p. A title must match whole
  // but in any case: "parent" finds p, "Paren" finds nothing.
  for (const Find& f : finds) EXPECT_EQ(FindWindowA(f.cls, f.title), f.want) << (f.title ? f.title : "(any)");
  EXPECT_EQ(FindWindowExA(p, nullptr, nullptr, "b"), b);
  // The search starts after b, and the order is now b, c, a, so c comes next.
  EXPECT_EQ(FindWindowExA(p, b, nullptr, nullptr), c);

  // WindowFromPoint passes over hidden and disabled windows.
  RECT pr;
  GetWindowRect(p, &pr);
  // The popup has no frame, so its window corner is also its client origin. The first point lies
  // at 5,5 in A alone, the second at 45,45 in both A and B.
  POINT inA{pr.left + 5, pr.top + 5}, inBoth{pr.left + 45, pr.top + 45};
  ASSERT_TRUE(SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(WindowFromPoint(inA), a);
  EXPECT_EQ(WindowFromPoint(inBoth), a) << "the top child wins";
  EnableWindow(a, FALSE);
  EXPECT_EQ(WindowFromPoint(inBoth), b);
  EXPECT_EQ(WindowFromPoint(inA), p) << "a click on a disabled child reaches its parent";
  POINT local{5, 5};
  EXPECT_EQ(ChildWindowFromPoint(p, local), a) << "ChildWindowFromPoint sees it";
  // With a skipped, no child covers 5,5 and the answer is the parent itself.
  EXPECT_EQ(ChildWindowFromPointEx(p, local, CWP_SKIPDISABLED), p);

  // Handles name nothing once destroyed; special values are never windows.
  DestroyWindow(b);
  EXPECT_FALSE(IsWindow(b));
  EXPECT_FALSE(IsWindow(HWND_BROADCAST));
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
  char cls[16];
  EXPECT_EQ(GetClassNameA(GetDesktopWindow(), cls, sizeof cls), 6);
  EXPECT_STREQ(cls, "#32769");
  // A destroyed handle gives length 0, which an empty title would give too; the last error tells
  // the two apart.
  EXPECT_EQ(GetWindowTextA(b, cls, sizeof cls), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// A message-only window takes messages but is no part of the screen: the
// top-level lookups pass over it, FindWindowEx(HWND_MESSAGE) finds it.
TEST_F(Windows, MessageOnlyWindowsAreFoundOnlyUnderHwndMessage) {
  HWND top = Make("Top", WS_POPUP);
  HWND m = CreateWindowExA(0, kClassA, "only messages", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(FindWindowA(kClassA, "only messages"), nullptr);
  EXPECT_EQ(FindWindowExA(HWND_MESSAGE, nullptr, kClassA, "only messages"), m);
  EXPECT_EQ(FindWindowExA(HWND_MESSAGE, m, kClassA, "only messages"), nullptr) << "after itself";
  // The separation holds the other way as well: an ordinary top-level window is not found under
  // HWND_MESSAGE.
  EXPECT_EQ(FindWindowExA(HWND_MESSAGE, nullptr, kClassA, "Top"), nullptr);
  std::vector<HWND> seen;
  EnumWindows(
      [](HWND h, LPARAM l) {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  // Finding top shows that the enumeration really ran, so the absence of m on the next line means
  // something.
  EXPECT_NE(std::find(seen.begin(), seen.end(), top), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), m), seen.end());
  EXPECT_TRUE(SetWindowTextA(m, "renamed"));
  char text[16] = {};
  EXPECT_EQ(GetWindowTextA(m, text, sizeof text), 7);
  EXPECT_STREQ(text, "renamed");
  EXPECT_TRUE(DestroyWindow(m));
  EXPECT_EQ(FindWindowExA(HWND_MESSAGE, nullptr, kClassA, "renamed"), nullptr);
}

// The top-level windows as EnumWindows and FindWindow see them follow every
// change that makes a window one or takes it away: made, given a parent,
// given none again, destroyed, and a slot freed and made again.
TEST_F(Windows, TopLevelWindowsFollowParentChangesAndEnds) {
  auto tops = [] {
    std::vector<HWND> seen;
    EnumWindows(
        [](HWND h, LPARAM l) {
          reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    return seen;
  };
  // Each call enumerates afresh, so the answer reflects the windows as they are after the latest
  // step.
  auto has = [&](HWND h) {
    std::vector<HWND> t = tops();
    return std::find(t.begin(), t.end(), h) != t.end();
  };
  HWND a = Make("TopA", WS_POPUP);
  HWND b = Make("TopB", WS_POPUP);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(has(a));
  EXPECT_TRUE(has(b));
  // Made without Make and so not in made_; it ends with b, its parent by the last step.
  HWND child = CreateWindowExA(0, kClassA, "Kid", WS_CHILD, 0, 0, 5, 5, a, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // The rows must run in this order, since each starts from the parent the one before it set. The
  // two flags tell whether child and b should be top-level after the step.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool childTop, bTop;
  } steps[] = {
      {"a child is no top-level window", [] {}, false, true},
      {"without a parent it is one", [&] { SetParent(child, nullptr); }, true, true},
      {"given a parent again it is none", [&] { SetParent(child, b); }, false, true},
      {"a destroyed window is gone", [&] { DestroyWindow(b); }, false, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(has(child), s.childTop) << s.what;
    EXPECT_EQ(has(b), s.bTop) << s.what;
    // While Kid is no top-level window the lookup does not answer child, so comparing the handle
    // with child fits both outcomes.
    EXPECT_EQ(FindWindowA(kClassA, "Kid") == child, s.childTop) << s.what;
    EXPECT_TRUE(has(a)) << s.what;
  }
  // Slots freed and taken again (the table hands them out in turn) are
  // seen as the windows they now hold.
  for (int i = 0; i < 50; ++i) {
    // Make also adds each handle to made_; TearDown skips those that no longer name a window.
    HWND t = Make("Again", WS_POPUP);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(has(t)) << i;
    EXPECT_TRUE(DestroyWindow(t));
    EXPECT_FALSE(has(t)) << i;
  }
}

TEST_F(Windows, GeometryAndFrames) {
  struct Frame {
    DWORD style, ex;
    // Negative left and top values are the frame's thickness on those sides. For the modal dialog,
    // 3 of frame and 19 of caption give -22 at the top, and 3 more at the bottom give 53.
    RECT want;  // of a client 0,0,100,50
    const char* why;
  } frames[] = {
      {WS_POPUP, 0, {0, 0, 100, 50}, "no frame"},
      {WS_POPUP | WS_BORDER, 0, {-1, -1, 101, 51}, "border 1"},
      {WS_POPUP | WS_CAPTION, WS_EX_DLGMODALFRAME, {-3, -22, 103, 53}, "modal dialog: frame 3, caption 19"},
      {WS_OVERLAPPEDWINDOW, 0, {-4, -23, 104, 54}, "sizing frame 4"},
      {WS_CHILD, WS_EX_CLIENTEDGE, {-2, -2, 102, 52}, "client edge 2"},
      {WS_CHILD | WS_VSCROLL, 0, {0, 0, 116, 50}, "scroll bar 16"},
  };
  for (const Frame& f : frames) {
    RECT r{0, 0, 100, 50};
    ASSERT_TRUE(AdjustWindowRectEx(&r, f.style, FALSE, f.ex));
    EXPECT_TRUE(EqualRect(&r, &f.want)) << f.why << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // Dialog 302's client of 510 x 254 in a modal frame with a caption.
  HWND d = Make("d", WS_POPUP | WS_CAPTION | WS_SYSMENU, nullptr, 0, RECT{100, 50, 616, 329}, WS_EX_DLGMODALFRAME);
  RECT c;
  GetClientRect(d, &c);
  // The window is 516 by 279. Taking 3 from each side leaves 510, and taking 22 from the top and 3
  // from the bottom leaves 254.
  EXPECT_EQ(c.right, 510);
  EXPECT_EQ(c.bottom, 254);
  HWND child = Make("c", WS_CHILD, d, 7, RECT{10, 20, 40, 60});
  POINT pt{0, 0};
  ClientToScreen(child, &pt);
  // The child has no frame, so its client origin is the dialog's corner plus the dialog's frame
  // plus the child's own position: 113 across and 92 down.
  EXPECT_EQ(pt.x, 100 + 3 + 10);
  EXPECT_EQ(pt.y, 50 + 22 + 20);
  RECT cr;
  GetWindowRect(child, &cr);
  EXPECT_EQ(cr.left, 113);
  EXPECT_EQ(cr.bottom, 50 + 22 + 60);
  POINT pts[2] = {{0, 0}, {5, 5}};
  MapWindowPoints(child, d, pts, 2);
  // Going from child to parent adds the child's position 10,20, so 5,5 becomes 15,25.
  EXPECT_EQ(pts[1].x, 15);
  EXPECT_EQ(pts[1].y, 25);
  ScreenToClient(d, &pt);
  // pt still holds the screen point 113,92; the dialog's client origin is 103,72, which leaves
  // 10,20.
  EXPECT_EQ(pt.x, 10);
  // Moving: WM_WINDOWPOSCHANGED brings WM_MOVE and WM_SIZE.
  Recorder::Get().Clear();
  // Both the place (10,20 to 5,5) and the size (30 by 40 to 50 by 50) change, so both follow-up
  // messages are due.
  ASSERT_TRUE(MoveWindow(child, 5, 5, 50, 50, TRUE));
  EXPECT_EQ(Names(Recorder::Get().Of(child, {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE})),
            Names({WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
  // CW_USEDEFAULT gives an overlapped window a place and a size.
  HWND def = CreateWindowExA(0, kClassA, "def", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr,
                             nullptr, nullptr, nullptr);
  made_.push_back(def);
  RECT dr;
  GetWindowRect(def, &dr);
  // The platform picks the exact size, so only a lower bound is checked.
  EXPECT_GT(dr.right - dr.left, 100);
  EXPECT_GT(dr.bottom - dr.top, 100);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1024);
}

TEST_F(Windows, FieldsAndSubclassing) {
  HWND h = Make("f", WS_POPUP);
  struct Field {
    // Indexes 0 and 8 are the two 8-byte halves of the class's 16 extra bytes. The value
    // 0x1234567890 needs more than 32 bits, so a store cut to 32 would fail.
    int index;
    LONG_PTR value;
  } fields[] = {{GWLP_USERDATA, 0x1234567890LL}, {GWLP_ID, 99}, {0, -5}, {8, 0x77}};
  for (const Field& f : fields) {
    SetWindowLongPtrA(h, f.index, f.value);
    EXPECT_EQ(GetWindowLongPtrA(h, f.index), f.value) << f.index;
  }
  // Eight bytes from index 9 would end at 17, one past the 16 the class has.
  EXPECT_EQ(GetWindowLongPtrA(h, 9), 0) << "past the extra bytes";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // Four bytes from 12 end exactly at 16. They are the high half of the 0x77 stored at 8, hence 0;
  // since a failure answers 0 too, the last error must be checked as well.
  EXPECT_EQ(GetWindowLongA(h, 12), 0);
  EXPECT_EQ(GetLastError(), 0u) << "the last four bytes are in range";
  EXPECT_NE(GetWindowLongA(h, GWL_STYLE) & WS_POPUP, 0);
  SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_BORDER));

  // Subclassing: the new procedure sees the messages first and passes them on.
  static WNDPROC old;
  // The replacement procedure must convert to a plain WNDPROC and so cannot capture; what it uses
  // is static instead.
  static std::vector<UINT> sub;
  sub.clear();
  old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        sub.push_back(m);
        // Answered without calling the old procedure, so the recorder never sees this message and
        // notes only WM_CHAR below.
        if (m == WM_USER + 7) return 7;
        return CallWindowProcA(old, w, m, wp, lp);
      })));
  EXPECT_EQ(old, uitest::RecordProcA);
  Recorder::Get().Clear();
  EXPECT_EQ(SendMessageA(h, WM_USER + 7, 0, 0), 7);
  SendMessageA(h, WM_CHAR, 'x', 0);
  EXPECT_EQ(sub, (std::vector<UINT>{WM_USER + 7, WM_CHAR}));
  EXPECT_EQ(Recorder::Get().Of(h), (std::vector<UINT>{WM_CHAR}));
  SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));

  // The owner of a top-level window, read through GWLP_HWNDPARENT.
  HWND owned = Make("o", WS_POPUP, h);
  // Without WS_CHILD, the parent handed to the creation call becomes the owner.
  EXPECT_EQ(GetWindow(owned, GW_OWNER), h);
  EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtrA(owned, GWLP_HWNDPARENT)), h);
  EXPECT_EQ(GetParent(owned), h) << "a popup's parent is its owner";
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
}

TEST_F(Windows, DefaultProcedureBehaviours) {
  HWND p = Make("p", WS_POPUP | WS_VISIBLE);
  HWND c = Make("c", WS_CHILD | WS_VISIBLE, p, 3);
  struct Case {
    const char* what;
    std::function<void()> act;
    // The window whose messages are counted, which need not be the one act sends to: the first two
    // rows send to c and look at p.
    HWND at;
    std::vector<UINT> keep;
    std::vector<UINT> want;
  } cases[] = {
      {"right button up becomes WM_CONTEXTMENU, passed to the parent",
       [&] { SendMessageA(c, WM_RBUTTONUP, 0, MAKELPARAM(2, 2)); },
       p,
       {WM_CONTEXTMENU},
       {WM_CONTEXTMENU}},
      {"F1 becomes WM_HELP, passed to the parent",
       [&] { SendMessageA(c, WM_KEYDOWN, VK_F1, 0); },
       p,
       {WM_HELP},
       {WM_HELP}},
      {"WM_IME_CHAR of a double-byte character: two WM_CHAR for an ANSI window",
       [&] { SendMessageA(c, WM_IME_CHAR, 0xD6D0, 0); },
       c,
       {WM_CHAR},
       {WM_CHAR, WM_CHAR}},
      {"WM_SYSCOMMAND SC_CLOSE becomes WM_CLOSE",
       [&] { SendMessageA(p, WM_SYSCOMMAND, SC_CLOSE, 0); },
       p,
       {WM_CLOSE, WM_DESTROY},
       {WM_CLOSE, WM_DESTROY}},
  };
  // No queue is pumped between act and the check, so the expected messages must arrive before act
  // returns. The SC_CLOSE row has to stay last, as it destroys p and c with it.
  for (const Case& k : cases) {
    Recorder::Get().Clear();
    k.act();
    EXPECT_EQ(Names(Recorder::Get().Of(k.at, k.keep)), Names(k.want)) << k.what;
  }
  EXPECT_FALSE(IsWindow(p)) << "WM_CLOSE destroyed it";
  HWND q = Make("q", WS_POPUP);
  EXPECT_EQ(SendMessageA(q, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(SendMessageA(q, WM_NOTIFYFORMAT, 0, NF_QUERY), NFR_ANSI);
}

TEST_F(Windows, FocusActivationAndEnabling) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE);
  HWND e1 = Make("e1", WS_CHILD | WS_VISIBLE, a, 1);
  HWND b = Make("b", WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetForegroundWindow(), b);
  Recorder::Get().Clear();
  // SetFocus answers the window that had the focus before; b took it when it was shown last.
  EXPECT_EQ(SetFocus(e1), b);
  EXPECT_EQ(GetFocus(), e1);
  EXPECT_EQ(GetActiveWindow(), a) << "focusing a child activates its top-level window";
  // The null window gathers the messages of all windows in order of arrival. On becoming active, a
  // takes the focus itself and then gives it up to e1, which makes two kill and set pairs.
  EXPECT_EQ(Names(Recorder::Get().Of(nullptr, {WM_ACTIVATE, WM_KILLFOCUS, WM_SETFOCUS})),
            Names({WM_ACTIVATE /*b off*/, WM_ACTIVATE /*a on*/, WM_KILLFOCUS /*b*/, WM_SETFOCUS /*a*/,
                   WM_KILLFOCUS /*a*/, WM_SETFOCUS /*e1*/}));
  // A disabled window loses the focus.
  Recorder::Get().Clear();
  EXPECT_FALSE(EnableWindow(e1, FALSE));
  EXPECT_FALSE(IsWindowEnabled(e1));
  // Disabling leaves the focus with no window at all, unlike hiding below, which hands it to the
  // parent.
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(Recorder::Get().Of(e1, {WM_KILLFOCUS, WM_ENABLE}), (std::vector<UINT>{WM_KILLFOCUS, WM_ENABLE}));
  EXPECT_TRUE(EnableWindow(e1, TRUE)) << "answers that it was disabled";
  // Hiding or destroying the focus window moves the focus to its parent.
  SetFocus(e1);
  ShowWindow(e1, SW_HIDE);
  EXPECT_EQ(GetFocus(), a);
  EXPECT_TRUE(SetForegroundWindow(b));
  EXPECT_EQ(GetForegroundWindow(), b);
  EXPECT_EQ(GetActiveWindow(), b);
  ShowWindow(a, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(a));
  RECT r;
  GetWindowRect(a, &r);
  // A minimized window shrinks to 160 by 24; the restore below must bring back the width of 200
  // that Make's default rectangle (10 to 210) gave.
  EXPECT_EQ(r.right - r.left, 160);
  EXPECT_EQ(r.bottom - r.top, 24);
  ShowWindow(a, SW_RESTORE);
  EXPECT_FALSE(IsIconic(a));
  GetWindowRect(a, &r);
  EXPECT_EQ(r.right - r.left, 200);
  // Restoring also activates the window, although b was the active one before.
  EXPECT_EQ(GetActiveWindow(), a);
}

// A registered name is one number whatever the case of its ASCII letters,
// for every letter, in the ANSI and the wide call; names that differ in a
// letter are two numbers.
TEST(RegisteredNames, NamesDifferingOnlyInCaseShareANumber) {
  // Registered numbers start at 0xC000, so 0 differs from the first letter's number.
  UINT previous = 0;
  for (char c = 'A'; c <= 'Z'; ++c) {
    // The offset from 'A' is added to 'a', so 'C' gives 'c'. The prefixes differ in case as well,
    // so folding must cover the whole name.
    std::string upper = std::string("TlCase") + c, lower = std::string("tlcase") + static_cast<char>(c - 'A' + 'a');
    UINT n = RegisterWindowMessageA(upper.c_str());
    ASSERT_GE(n, 0xC000u) << upper;
    EXPECT_EQ(RegisterWindowMessageA(lower.c_str()), n) << lower;
    // The name is plain ASCII, so each byte widens to one UTF-16 unit and no conversion is needed.
    std::u16string wide(lower.begin(), lower.end());
    EXPECT_EQ(RegisterWindowMessageW(reinterpret_cast<LPCWSTR>(wide.c_str())), n) << lower << " (wide)";
    EXPECT_NE(n, previous) << upper << " is a name of its own";
    previous = n;
  }
  // Letters beyond the ASCII ones stay as they are: the trail byte of a
  // double-byte character is never folded.
  EXPECT_NE(RegisterWindowMessageA("TlCase\xB0\x41"), RegisterWindowMessageA("TlCase\xB0\x61"));
}

}  // namespace
