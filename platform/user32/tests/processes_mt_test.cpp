// Windows and messages across processes of one root, with tlchild_ui as the
// second process: look-ups and reads without sending, sends with their text,
// post order, broadcasts, registered numbers, thread posts, time-outs, a
// full inbox, and a process that ends with its windows.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "tltest.h"
#include "ui_test_util.h"
#include "windows.h"

namespace {

using uitest::Recorder;

constexpr DWORD kLong = 1000000;

class Processes : public uitest::UiTest {
 public:
  void SetUp() override {
    UiTest::SetUp();
    tltest::LinkRootFile("c/tools/tlchild_ui.exe", tltest::Program("tlchild_ui"));
    for (const char* f : {"posts.txt", "winini.txt", "regmsg.txt"}) tltest::WriteRootFile(f, "");
  }
  void TearDown() override {
    for (HANDLE h : opened_) CloseHandle(h);
    UiTest::TearDown();
  }
  PROCESS_INFORMATION Start(const std::string& args) {
    std::string line = "C:\\tools\\tlchild_ui.exe " + args;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << line << " error " << GetLastError();
    if (pi.hProcess) opened_.push_back(pi.hProcess);
    if (pi.hThread) opened_.push_back(pi.hThread);
    return pi;
  }
  HANDLE Event(const char* name) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
    opened_.push_back(e);
    return e;
  }
  // Starts a serving child and answers its window.
  HWND Serve(const char* cls, const char* title, PROCESS_INFORMATION* pi, const char* userData = "") {
    HANDLE ready = Event("TlUiReady");
    ResetEvent(ready);
    *pi = Start(std::string("serve ") + cls + " \"" + title + "\" TlUiReady " + userData);
    EXPECT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
    return FindWindowA(cls, nullptr);
  }
  DWORD Finish(const PROCESS_INFORMATION& pi) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  std::vector<HANDLE> opened_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(Processes, LookUpAndReadAnotherProcesssWindow) {
  PROCESS_INFORMATION pi;
  HWND h = Serve("TlSrvClass", "Served Title", &pi, "0x5151");
  ASSERT_NE(h, nullptr);
  struct Find {
    const char* cls;
    const char* title;
    bool found;
  } finds[] = {
      {"tlsrvclass", nullptr, true},   {nullptr, "SERVED TITLE", true}, {"TLSRVCLASS", "served title", true},
      {"TlSrvClass", "Served", false}, {"TlSrvClas", nullptr, false},
  };
  for (const Find& f : finds)
    EXPECT_EQ(FindWindowA(f.cls, f.title), f.found ? h : nullptr)
        << (f.cls ? f.cls : "") << "/" << (f.title ? f.title : "");
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_EQ(pid, pi.dwProcessId);
  char buf[64];
  EXPECT_EQ(GetWindowTextA(h, buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "Served Title");
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0x5151);
  EXPECT_EQ(GetWindowLongA(h, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0x5151);
  EXPECT_EQ(std::to_string(RegisterWindowMessageA("TlTestMessage")), Lines(tltest::ReadRootFile("regmsg.txt"))[0])
      << "one number for a name in every process";
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(pi), 0u);
}

TEST_F(Processes, SendsWithTextAndPostOrder) {
  PROCESS_INFORMATION pi;
  HWND h = Serve("TlSrvClass2", "Before", &pi);
  ASSERT_NE(h, nullptr);
  HWND self = Make("self", WS_POPUP);
  Recorder::Get().hook = [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    if (m != WM_USER) return false;
    *r = static_cast<LRESULT>(w + 1);
    return true;
  };
  EXPECT_EQ(SendMessageA(h, WM_USER, 41, 0), 42);
  EXPECT_EQ(SendMessageA(h, WM_USER + 1, 5, reinterpret_cast<LPARAM>(self)), 60)
      << "a send back to this process while it waits does not deadlock";
  EXPECT_TRUE(SetWindowTextA(h, "\xD0\xC2\xB1\xEA\xCC\xE2"));  // 新标题
  char buf[16];
  EXPECT_EQ(GetWindowTextA(h, buf, sizeof buf), 6) << "the stored title, read without sending";
  EXPECT_STREQ(buf, "\xD0\xC2\xB1\xEA\xCC\xE2");
  EXPECT_EQ(SendMessageA(h, WM_GETTEXT, 5, reinterpret_cast<LPARAM>(buf)), 4) << "the text comes back, cut whole";
  EXPECT_STREQ(buf, "\xD0\xC2\xB1\xEA");
  WCHAR wbuf[16];
  EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(wbuf)), 3);
  EXPECT_EQ(std::u16string(wbuf), u"新标题");
  EXPECT_EQ(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0), 6);
  // A message that points into this process is never handed to another.
  RECT r{};
  EXPECT_EQ(SendMessageA(h, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&r)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));

  DWORD_PTR res;
  EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>("windows"), SMTO_NORMAL,
                                  1000000, &res));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + 2, i, 0));
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(pi), 0u);
  std::vector<std::string> posts = Lines(tltest::ReadRootFile("posts.txt"));
  ASSERT_EQ(posts.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(posts[i], std::to_string(i));
  EXPECT_EQ(Lines(tltest::ReadRootFile("winini.txt")), std::vector<std::string>{"windows"});
  Recorder::Get().hook = nullptr;
}

TEST_F(Processes, PostThreadMessageFromAnotherProcess) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  PROCESS_INFORMATION pi = Start("post-thread " + std::to_string(GetCurrentThreadId()) + " 50");
  EXPECT_EQ(Finish(pi), 0u);
  std::vector<WPARAM> got;
  while (got.size() < 50 && GetMessageA(&m, nullptr, 0, 0) > 0)
    if (m.message == WM_USER + 7 && !m.hwnd) got.push_back(m.wParam);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i);
  EXPECT_EQ(got.size(), 50u);
}

TEST_F(Processes, StuckProcessTimeOutsFullInboxAndItsEnd) {
  HANDLE ready = Event("TlUiStuckReady");
  HANDLE go = Event("TlUiStuckGo");
  PROCESS_INFORMATION pi = Start("stuck TlStuckClass Stuck TlUiStuckReady TlUiStuckGo");
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  HWND h = FindWindowA("TlStuckClass", "stuck");
  ASSERT_NE(h, nullptr);
  DWORD t0 = GetTickCount();
  DWORD_PTR r;
  EXPECT_EQ(SendMessageTimeoutA(h, WM_USER, 0, 0, SMTO_NORMAL, 1000, &r), 0);
  DWORD took = GetTickCount() - t0;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(took, 1000u);
  EXPECT_LE(took, 20000u);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER, i, 0)) << i;
  EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));

  std::atomic<LRESULT> result{-1};
  std::atomic<DWORD> err{0};
  std::thread sender([&] {
    result.store(SendMessageA(h, WM_USER, 1, 0));
    err.store(GetLastError());
  });
  Sleep(300);
  SetEvent(go);
  EXPECT_EQ(Finish(pi), 0u);
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(err.load(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(IsWindow(h)) << "the windows of an ended process are gone";
  EXPECT_EQ(FindWindowA("TlStuckClass", nullptr), nullptr);
}

// A thread that ends while its process exits takes its queue and window down
// after the process's static objects are gone, and the process still ends
// cleanly.
TEST_F(Processes, AThreadEndingDuringExitTakesItsWindowDownCleanly) {
  PROCESS_INFORMATION pi = Start("late-thread");
  ASSERT_NE(pi.hProcess, nullptr);
  DWORD ended = WaitForSingleObject(pi.hProcess, kLong);
  if (ended != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);  // hung in its exit
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(FindWindowA("TlLateClass", nullptr), nullptr);
}

TEST_F(Processes, ClipboardTextSetByOneProcessIsReadByAnother) {
  tltest::WriteRootFile("clip.txt", "");
  EXPECT_EQ(Finish(Start("clip-set from-child")), 0u);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE m = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(m))), u"from-child");
  // While this process has it open, the child cannot open it.
  EXPECT_EQ(Finish(Start("clip-get")), 50u);
  EmptyClipboard();
  const char16_t text[] = u"\u53d1\u9001 to child";  // 发送
  HGLOBAL w = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  memcpy(GlobalLock(w), text, sizeof text);
  GlobalUnlock(w);
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, w), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(Finish(Start("clip-get")), 0u);
  EXPECT_EQ(tltest::ReadRootFile("clip.txt"), "\xb7\xa2\xcb\xcd to child\n");
}

}  // namespace
