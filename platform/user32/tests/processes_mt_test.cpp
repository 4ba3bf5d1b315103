// Windows and messages across processes of one root, with tlchild_ui as the
// second process: look-ups and reads without sending, sends with their text,
// post order, broadcasts, registered numbers, thread posts, time-outs, a
// full inbox, a process that ends with its windows or is killed, messages
// that would hand over a pointer, senders killed while they wait, a damaged
// table, and a thread that finds the root's queues all taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "internal/kobjects.h"
#include "internal/root.h"
#include "internal/ui.h"
#include "tltest.h"
#include "ui_test_util.h"
#include "win/commctrl.h"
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
    // A case that failed half-way leaves no process of its own running.
    for (HANDLE h : started_)
      if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) TerminateProcess(h, 99);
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
    if (pi.hProcess) started_.push_back(pi.hProcess);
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
  std::vector<HANDLE> started_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The root's window table, mapped as another process of the root maps it:
// the state file's header, then the table.
class TableView {
 public:
  TableView() {
    std::string path = tl::StateDir() + "/windows.tbl";
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == kHeader + sizeof(tl::ui::SharedTable)) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED && *static_cast<uint32_t*>(p) == 0x57494E44u) {  // "WIND"
        base_ = p;
        size_ = static_cast<size_t>(st.st_size);
      } else if (p != MAP_FAILED) {
        munmap(p, static_cast<size_t>(st.st_size));
      }
    }
    close(fd);
  }
  ~TableView() {
    if (base_) munmap(base_, size_);
  }
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;
  tl::ui::SharedTable* get() {
    return base_ ? reinterpret_cast<tl::ui::SharedTable*>(static_cast<char*>(base_) + kHeader) : nullptr;
  }

 private:
  static constexpr size_t kHeader = 128;
  void* base_ = nullptr;
  size_t size_ = 0;
};

// Waits (at most `ms`, scaled) until `done` holds.
bool WaitUntil(const std::function<bool()>& done, DWORD ms = kLong) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(10);
  }
  return true;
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

// A wait on a child's process handle and the queue wakes when the child
// ends, as a wait on the handle alone does, and still wakes for a post.
TEST_F(Processes, MsgWaitOnAProcessHandleWakesWhenTheProcessEnds) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE ready = Event("TlUiMsgWaitReady");
  HANDLE go = Event("TlUiMsgWaitGo");
  PROCESS_INFORMATION pi = Start("stuck TlMsgWaitClass MsgWait TlUiMsgWaitReady TlUiMsgWaitGo");
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  const DWORD self = GetCurrentThreadId();
  struct Case {
    const char* what;
    std::function<void()> act;
    DWORD want;
  } cases[] = {
      {"a post while the child runs", [&] { PostThreadMessageA(self, WM_USER, 0, 0); }, WAIT_OBJECT_0 + 1},
      {"the child's end", [&] { SetEvent(go); }, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    DWORD t0 = GetTickCount();  // before the thread starts its 300 ms, so the lower bound holds
    std::thread t([&] {
      Sleep(300);
      c.act();
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 60000, QS_ALLINPUT), c.want) << c.what;
    DWORD took = GetTickCount() - t0;
    t.join();
    EXPECT_GE(took, 250u) << c.what;
    EXPECT_LT(took, 60000u) << c.what << ": woke only at the time-out";
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  EXPECT_EQ(Finish(pi), 0u);
  // An ended process stays signalled: the next wait answers at once.
  DWORD t0 = GetTickCount();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_LT(GetTickCount() - t0, 10000u);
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

// Every message whose argument is an address in the caller is refused across
// processes, sent or posted, before the receiver could read or write its own
// memory there; the same messages with only numbers still go.
TEST_F(Processes, MessagesThatPointIntoTheCallerAreRefusedAcrossProcesses) {
  tltest::WriteRootFile("controls.txt", "");
  HANDLE ready = Event("TlUiCtlReady");
  PROCESS_INFORMATION pi = Start("controls TlUiCtlReady");
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  std::vector<std::string> lines = Lines(tltest::ReadRootFile("controls.txt"));
  ASSERT_EQ(lines.size(), 6u);
  auto hwnd = [&](int i) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(lines[i]))); };
  HWND edit = hwnd(0), progress = hwnd(1), list = hwnd(2), tab = hwnd(3), dialog = hwnd(4), host = hwnd(5);
  MSG msg{edit, WM_KEYDOWN, VK_RETURN, 0, 0, POINT{0, 0}};
  PBRANGE range{};
  LVITEMA item{};
  TCITEMA tabItem{};
  RECT rect{};
  auto ptr = [](const void* p) { return reinterpret_cast<LPARAM>(p); };
  struct Refused {
    const char* what;
    HWND h;
    UINT msg;
    WPARAM w;
    LPARAM l;
    bool post;
  } refused[] = {
      {"a dialog code query with its MSG", edit, WM_GETDLGCODE, 0, ptr(&msg), false},
      {"a dialog code query with its MSG, posted", edit, WM_GETDLGCODE, 0, ptr(&msg), true},
      {"the progress bar's range record", progress, PBM_GETRANGE, TRUE, ptr(&range), false},
      {"a list view item, posted", list, LVM_GETITEMA, 0, ptr(&item), true},
      {"a list view item", list, LVM_GETITEMA, 0, ptr(&item), false},
      {"a tab's rectangle", tab, TCM_GETITEMRECT, 0, ptr(&rect), false},
      {"a tab item, posted", tab, TCM_INSERTITEMA, 0, ptr(&tabItem), true},
      {"a property sheet's MSG", dialog, PSM_ISDIALOGMESSAGE, 0, ptr(&msg), false},
      {"a property sheet's title text, posted", dialog, PSM_SETTITLEA, 0, ptr("title"), true},
      {"a sizing rectangle", host, WM_SIZING, 0, ptr(&rect), false},
      {"a moving rectangle, posted", host, WM_MOVING, 0, ptr(&rect), true},
  };
  for (const Refused& c : refused) {
    SetLastError(0);
    LRESULT r = c.post ? PostMessageA(c.h, c.msg, c.w, c.l) : SendMessageA(c.h, c.msg, c.w, c.l);
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY)) << c.what;
    ASSERT_EQ(SendMessageA(host, WM_USER, 41, 0), 42) << c.what << ": the receiver is gone";
  }
  struct Passed {
    const char* what;
    HWND h;
    UINT msg;
    WPARAM w;
    LRESULT want;
  } passed[] = {
      {"a dialog code query without a MSG", edit, WM_GETDLGCODE, 0, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS},
      {"the progress bar's low end alone", progress, PBM_GETRANGE, TRUE, 0},
      {"the progress bar's high end alone", progress, PBM_GETRANGE, FALSE, 100},
      {"a list view's count", list, LVM_GETITEMCOUNT, 0, 0},
      {"a tab control's count", tab, TCM_GETITEMCOUNT, 0, 0},
  };
  for (const Passed& c : passed) {
    SetLastError(0);
    EXPECT_EQ(SendMessageA(c.h, c.msg, c.w, 0), c.want) << c.what;
    EXPECT_EQ(GetLastError(), 0u) << c.what;
  }
  PostMessageA(host, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(pi), 0u) << "the receiving process ended cleanly";
}

// Senders killed while they wait leave their requests in the receiving
// thread's slots; the next sender takes over the slot of a sender that is
// gone, so the window still answers.
TEST_F(Processes, RequestSlotsOfSendersKilledWhileWaitingAreFreed) {
  HANDLE go = Event("TlUiGo");
  PROCESS_INFORMATION srv;
  HWND h = Serve("TlSlowClass", "slow", &srv);
  ASSERT_NE(h, nullptr);
  auto full = [&] {
    DWORD_PTR r = 0;
    SetLastError(0);
    return !SendMessageTimeoutA(h, WM_USER, 0, 0, SMTO_NORMAL, 0, &r) &&
           GetLastError() == static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA);
  };
  // The first sender's request holds the window's thread (it waits for
  // TlUiGo); the others wait in the remaining slots.
  std::vector<PROCESS_INFORMATION> senders;
  for (uint32_t i = 0; i < tl::ui::kSendSlots; ++i)
    senders.push_back(Start("send TlSlowClass " + std::to_string(WM_USER + 3)));
  // Eight processes start and send, on a loaded machine too.
  auto running = [&] {
    std::string out;
    for (const PROCESS_INFORMATION& s : senders) {
      DWORD code = 0;
      GetExitCodeProcess(s.hProcess, &code);
      out += " " + std::to_string(code);
    }
    return out;
  };
  ASSERT_TRUE(WaitUntil(full, 6 * kLong)) << "every request slot is taken; the senders' exit codes:" << running();
  for (const PROCESS_INFORMATION& s : senders) {
    ASSERT_TRUE(TerminateProcess(s.hProcess, 9));
    ASSERT_EQ(WaitForSingleObject(s.hProcess, kLong), WAIT_OBJECT_0);
  }
  DWORD_PTR r = 0;
  EXPECT_EQ(SendMessageTimeoutA(h, WM_USER, 41, 0, SMTO_NORMAL, 500, &r), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT))
      << "a killed sender's request not yet taken is given to the next sender";
  SetEvent(go);
  r = 0;
  EXPECT_TRUE(SendMessageTimeoutA(h, WM_USER, 41, 0, SMTO_NORMAL, kLong, &r)) << GetLastError();
  EXPECT_EQ(r, 42u) << "requests answered for killed senders are freed";
  EXPECT_EQ(SendMessageA(h, WM_USER, 1, 0), 2);
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(srv), 0u);
}

// A process killed without a chance to destroy its windows: its entries are
// freed at the next look-up.
TEST_F(Processes, TheWindowsOfAKilledProcessLeaveTheTable) {
  PROCESS_INFORMATION pi;
  HWND h = Serve("TlKilledClass", "killed", &pi);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowA("TlKilledClass", nullptr), nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u);
  TableView table;
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(table.get()->wnds[tl::ui::SlotOf(h)].used, 0u) << "the entry is free for another window";
}

// An ANSI WM_GETTEXT answered by another process fills at most n - 1 bytes
// and the terminator, never cutting a double-byte character.
TEST_F(Processes, AnAnsiGetTextAcrossProcessesWritesWithinTheBuffer) {
  PROCESS_INFORMATION pi;
  HWND h = Serve("TlTextClass", "text", &pi);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* title;
    WPARAM n;
    const char* got;
  } cases[] = {
      {"ABCDEFGH", 1, ""},
      {"ABCDEFGH", 2, "A"},
      {"ABCDEFGH", 8, "ABCDEFG"},
      {"ABCDEFGH", 9, "ABCDEFGH"},
      {"ABCDEFGH", 20, "ABCDEFGH"},
      {"ab\xD0\xC2", 4, "ab"},  // ab新: the last character does not fit whole
      {"ab\xD0\xC2", 5, "ab\xD0\xC2"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetWindowTextA(h, c.title));
    char buf[32];
    memset(buf, 'x', sizeof buf);
    size_t len = strlen(c.got);
    EXPECT_EQ(SendMessageA(h, WM_GETTEXT, c.n, reinterpret_cast<LPARAM>(buf)), static_cast<LRESULT>(len))
        << c.title << " into " << c.n;
    EXPECT_EQ(std::string(buf, len + 1), std::string(c.got, len + 1)) << c.title << " into " << c.n;
    EXPECT_EQ(std::count(buf + len + 1, buf + sizeof buf, 'x'), static_cast<long>(sizeof buf - len - 1))
        << c.title << " into " << c.n << ": a byte past the text was written";
  }
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(pi), 0u);
}

// SMTO_ABORTIFHUNG gives up at once on a receiver that has not looked at its
// queue for seconds, and waits as usual for one that sleeps in GetMessage.
TEST_F(Processes, AnAbortIfHungSendToAHungProcessAnswersAtOnce) {
  HANDLE ready = Event("TlUiHungReady");
  HANDLE go = Event("TlUiHungGo");
  PROCESS_INFORMATION stuck = Start("stuck TlHungClass Hung TlUiHungReady TlUiHungGo");
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  HWND hung = FindWindowA("TlHungClass", nullptr);
  ASSERT_NE(hung, nullptr);
  PROCESS_INFORMATION idle;
  HWND served = Serve("TlIdleClass", "idle", &idle);
  ASSERT_NE(served, nullptr);
  Sleep(6000);  // a thread is hung after 5 s without a look at its queue
  DWORD t0 = GetTickCount();
  DWORD_PTR r = 0;
  EXPECT_EQ(SendMessageTimeoutA(hung, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 600000, &r), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_LT(GetTickCount() - t0, 100000u) << "answered at once, not at the end of the time-out";
  EXPECT_TRUE(SendMessageTimeoutA(served, WM_USER, 41, 0, SMTO_ABORTIFHUNG, kLong, &r)) << GetLastError();
  EXPECT_EQ(r, 42u) << "a thread asleep in GetMessage is not hung";
  SetEvent(go);
  EXPECT_EQ(Finish(stuck), 0u);
  PostMessageA(served, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(idle), 0u);
}

// A table entry whose title and class fill their fields without a
// terminator is read within the fields.
TEST_F(Processes, ADamagedTableEntryIsReadWithinItsFields) {
  PROCESS_INFORMATION pi;
  HWND h = Serve("TlDamagedClass", "damaged", &pi);
  ASSERT_NE(h, nullptr);
  TableView table;
  ASSERT_NE(table.get(), nullptr);
  tl::ui::SharedWnd& e = table.get()->wnds[tl::ui::SlotOf(h)];
  tl::LockSharedMutex(&table.get()->mu);
  std::fill(std::begin(e.cls), std::end(e.cls), u'C');
  std::fill(std::begin(e.title), std::end(e.title), u'T');
  pthread_mutex_unlock(&table.get()->mu);
  const size_t kTitle = tl::ui::kTitleMax, kClass = tl::ui::kClassNameMax;
  WCHAR buf[1024];
  EXPECT_EQ(GetWindowTextLengthW(h), static_cast<int>(kTitle));
  EXPECT_EQ(GetWindowTextW(h, buf, 1024), static_cast<int>(kTitle));
  EXPECT_EQ(std::u16string(buf), std::u16string(kTitle, u'T'));
  char abuf[1024];
  EXPECT_EQ(GetWindowTextA(h, abuf, sizeof abuf), static_cast<int>(kTitle));
  EXPECT_EQ(GetWindowTextLengthA(h), static_cast<int>(kTitle));
  EXPECT_EQ(GetClassNameW(h, buf, 1024), static_cast<int>(kClass));
  EXPECT_EQ(std::u16string(buf), std::u16string(kClass, u'C'));
  EXPECT_EQ(FindWindowA(std::string(kClass, 'c').c_str(), nullptr), h);
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(pi), 0u);
}

// When every thread slot of the root is taken, a thread that cannot have a
// queue fails to make a window but can still send and broadcast (it waits
// for the answer in short sleeps).
TEST_F(Processes, AThreadWithoutAQueueSendsAndBroadcasts) {
  tltest::WriteRootFile("threads.txt", "");
  PROCESS_INFORMATION pi = Start("threads");
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10 * kLong), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u) << "the process survived";
  std::istringstream in(tltest::ReadRootFile("threads.txt"));
  int windows = 0;
  DWORD error = 0;
  long answer = 0;
  in >> windows >> error >> answer;
  EXPECT_GE(windows, 192) << "room for the threads a road runs";
  EXPECT_LE(windows, static_cast<int>(tl::ui::kThreadSlots));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(answer, 42);
}

}  // namespace
