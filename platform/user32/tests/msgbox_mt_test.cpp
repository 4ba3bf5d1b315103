// Message boxes: each button set answered by Enter, Escape, a click and the
// idle rule, the default button, the owner disabled during the box, the text
// in control 0xFFFF and the journal line. The box runs modal on the test's
// thread; a second thread plays the user.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tltest.h"
#include "windows.h"

namespace {

// Waits (scaled time) for the visible box with this caption.
HWND WaitBox(const char* caption) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 200000) {
    HWND h = FindWindowA("#32770", caption);
    if (h && IsWindowVisible(h)) return h;
    Sleep(10);
  }
  return nullptr;
}

enum class Act { Enter, Escape, EscapeThenIdle, Idle, ClickNo, AltN };

struct Case {
  const char* why;
  UINT type;
  Act act;
  int answer;
  const char* by;
};

// The idle limit (scaled): long enough that a busy machine's user thread
// answers first, short enough that the idle cases stay quick.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TESSALINE_UI_IDLE_MS", "20000", 1); }
  void TearDown() override { unsetenv("TESSALINE_UI_IDLE_MS"); }
};

TEST_F(MessageBoxTest, EveryButtonSetAnswersEnterEscapeClicksAndTheIdleRule) {
  const Case cases[] = {
      {"OK: Enter", MB_OK, Act::Enter, IDOK, "user"},
      {"OK: Escape does nothing, idle gives the default", MB_OK, Act::EscapeThenIdle, IDOK, "idle"},
      {"OK/Cancel: Enter", MB_OKCANCEL, Act::Enter, IDOK, "user"},
      {"OK/Cancel: Escape", MB_OKCANCEL, Act::Escape, IDCANCEL, "user"},
      {"OK/Cancel: idle gives Cancel", MB_OKCANCEL, Act::Idle, IDCANCEL, "idle"},
      {"Yes/No: Enter", MB_YESNO, Act::Enter, IDYES, "user"},
      {"Yes/No, No default: Enter", MB_YESNO | MB_DEFBUTTON2, Act::Enter, IDNO, "user"},
      {"Yes/No, No default: idle", MB_YESNO | MB_DEFBUTTON2, Act::Idle, IDNO, "idle"},
      {"Yes/No: Escape does nothing", MB_YESNO, Act::EscapeThenIdle, IDYES, "idle"},
      {"Yes/No: click No", MB_YESNO | MB_ICONQUESTION, Act::ClickNo, IDNO, "user"},
      {"Yes/No: Alt+N", MB_YESNO, Act::AltN, IDNO, "user"},
      {"Yes/No/Cancel: Escape", MB_YESNOCANCEL, Act::Escape, IDCANCEL, "user"},
      {"Yes/No/Cancel: idle", MB_YESNOCANCEL | MB_ICONWARNING, Act::Idle, IDCANCEL, "idle"},
      {"Retry/Cancel: Enter", MB_RETRYCANCEL, Act::Enter, IDRETRY, "user"},
      {"Abort/Retry/Ignore: Enter", MB_ABORTRETRYIGNORE, Act::Enter, IDABORT, "user"},
      {"Abort/Retry/Ignore, third default: Enter", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, Act::Enter, IDIGNORE, "user"},
      {"Abort/Retry/Ignore: idle", MB_ABORTRETRYIGNORE | MB_ICONERROR, Act::Idle, IDABORT, "idle"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string caption = "Box " + std::to_string(++n);
    // A box the user answers waits as long as the user thread may need on a
    // busy machine; one the user presses Escape in ends by the idle rule
    // soon after, and may end before that thread has seen it. A box only
    // the idle rule answers has no user to wait for, so it ends at once.
    const bool userAnswers = c.act != Act::Idle && c.act != Act::EscapeThenIdle;
    setenv("TESSALINE_UI_IDLE_MS", userAnswers ? "6000000" : c.act == Act::Idle ? "2000" : "50000", 1);
    std::atomic<bool> found{true};
    std::thread user([&] {
      if (c.act == Act::Idle) return;  // no user: waiting for the box would outlast it
      HWND box = WaitBox(caption.c_str());
      if (!box) {
        found = false;
        return;
      }
      HWND focus = nullptr;
      for (HWND k = GetWindow(box, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT))
        if ((GetWindowLongA(k, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON && GetDlgCtrlID(k) != 0xFFFF) focus = k;
      auto key = [&](UINT down, UINT up, WPARAM vk) {
        PostMessageA(focus, down, vk, 0);
        PostMessageA(focus, up, vk, 0);
      };
      switch (c.act) {
        case Act::Enter:
          key(WM_KEYDOWN, WM_KEYUP, VK_RETURN);
          break;
        case Act::Escape:
        case Act::EscapeThenIdle:
          key(WM_KEYDOWN, WM_KEYUP, VK_ESCAPE);
          break;
        case Act::ClickNo:
          SendMessageA(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
          break;
        case Act::AltN:
          PostMessageA(focus, WM_SYSKEYDOWN, VK_MENU, 0);
          key(WM_SYSKEYDOWN, WM_SYSKEYUP, 'N');
          PostMessageA(focus, WM_KEYUP, VK_MENU, 0);
          break;
        case Act::Idle:
          break;
      }
    });
    int got = MessageBoxA(nullptr, "text", caption.c_str(), c.type);
    user.join();
    if (userAnswers) {
      EXPECT_TRUE(found) << c.why;
    }
    EXPECT_EQ(got, c.answer) << c.why;
    std::string journal = tltest::ReadRootFile("ui/journal.txt");
    size_t at = journal.rfind("message-box");
    ASSERT_NE(at, std::string::npos) << c.why;
    std::string line = journal.substr(at, journal.find('\n', at) - at);
    EXPECT_NE(line.find("caption=\"" + caption + "\""), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("by=") + c.by), std::string::npos) << c.why << ": " << line;
  }
}

TEST_F(MessageBoxTest, EachIconTypeShowsItsStockIcon) {
  setenv("TESSALINE_UI_IDLE_MS", "6000000", 1);  // only the user thread answers here
  struct Case {
    UINT type;
    LPCSTR icon;
  } cases[] = {{MB_ICONERROR, IDI_ERROR},
               {MB_ICONWARNING, IDI_WARNING},
               {MB_ICONINFORMATION, IDI_INFORMATION},
               {MB_ICONQUESTION, IDI_QUESTION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HICON shown = nullptr;
    bool painted = false;
    std::thread user([&] {
      HWND box = WaitBox("icons");
      if (!box) return;
      HWND st = GetDlgItem(box, 20);
      shown = reinterpret_cast<HICON>(SendMessageA(st, STM_GETICON, 0, 0));
      UpdateWindow(box);
      HDC dc = GetDC(st);
      COLORREF corner = GetPixel(dc, 0, 0);
      for (int x = 0; x < 32 && !painted; ++x) painted = GetPixel(dc, x, 15) != corner;
      ReleaseDC(st, dc);
      SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(MessageBoxA(nullptr, "text", "icons", MB_OK | c.type), IDOK);
    user.join();
    EXPECT_EQ(shown, LoadIconA(nullptr, c.icon));
    EXPECT_TRUE(painted) << "the icon is drawn in its static";
  }
}

TEST_F(MessageBoxTest, BoxHoldsItsTextButtonsAndOwner) {
  setenv("TESSALINE_UI_IDLE_MS", "6000000", 1);  // only the user thread answers here
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TlBoxOwner";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND owner = CreateWindowExA(0, "TlBoxOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  std::string text, yes, no;
  bool ownerDisabled = false, topmost = false, hasIcon = false;
  HWND boxOwner = nullptr;
  std::thread user([&] {
    HWND box = WaitBox("\xb4\xed\xce\xf3");  // 错误, the caption when none is given
    if (!box) return;
    char buf[128];
    GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);
    text = buf;
    GetDlgItemTextA(box, IDYES, buf, sizeof buf);
    yes = buf;
    GetDlgItemTextA(box, IDNO, buf, sizeof buf);
    no = buf;
    ownerDisabled = !IsWindowEnabled(owner);
    topmost = GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST;
    hasIcon = GetDlgItem(box, 20) != nullptr;
    boxOwner = GetWindow(box, GW_OWNER);
    SendMessageA(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
  });
  int got = MessageBoxA(owner, "\xb7\xa2\xcb\xcd", nullptr, MB_YESNO | MB_ICONINFORMATION | MB_TOPMOST);
  user.join();
  EXPECT_EQ(got, IDYES);
  EXPECT_EQ(text, "\xb7\xa2\xcb\xcd");
  EXPECT_EQ(yes, "\xca\xc7(&Y)");
  EXPECT_EQ(no, "\xb7\xf1(&N)");
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_TRUE(topmost);
  EXPECT_TRUE(hasIcon);
  EXPECT_EQ(boxOwner, owner);
  DestroyWindow(owner);
  UnregisterClassA("TlBoxOwner", nullptr);
  // A handle that names no window is refused.
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(0x7777), "x", "y", MB_OK), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace

// The journal is read by tests and tools while other processes append to
// it: a reader never sees a line cut short, even where appends cross the
// file's page boundaries (the box lines of long texts do).
TEST(Journal, AReaderNeverSeesHalfALine) {
  std::remove((tltest::Root() + "/ui/journal.txt").c_str());
  const std::string fields = "text=\"" + std::string(3000, 'x') + "\"";
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) TlUiJournal("message-box", fields.c_str());
    done = true;
  });
  size_t reads = 0, cut = 0;
  while (!done.load()) {
    std::string j = tltest::ReadRootFile("ui/journal.txt");
    ++reads;
    if (!j.empty() && j.back() != '\n') ++cut;
  }
  writer.join();
  EXPECT_EQ(cut, 0u) << "of " << reads << " reads";
  std::string j = tltest::ReadRootFile("ui/journal.txt");
  size_t lines = 0;
  for (char c : j) lines += c == '\n';
  EXPECT_EQ(lines, 400u);
}
