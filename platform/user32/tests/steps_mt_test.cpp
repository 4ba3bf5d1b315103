// Script steps played against a program's windows in the script's own
// process and in a second process of the root (tlchild_steps): one table of
// steps, each case run both ways, each checked by what the program itself
// saw (its notes) and by the script's own expectations and failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "steps_app.h"
#include "tltest.h"
#include "win/exports.h"

namespace {

struct Case {
  const char* name;
  const char* steps;               // played after the time-out kStepTimeout
  std::vector<const char*> notes;  // what the program noted, in this order
  const char* fail;                // the reason the last step fails with, or nullptr
  const char* png;                 // a snapshot the steps write (in the journal's folder), or nullptr
  unsigned pngW, pngH;
  const char* journal = nullptr;  // a text the run journals, or nullptr
};

const Case kCases[] = {
    {"focus as a control and as a selector",
     "window caption=\"Steps\"\n"
     "expect id=10 focused\n"
     "expect focus count=1\n"
     "type focus \"hi\"\n"
     "expect id=10 text=\"hi\"\n"
     "select id=30 \"fig\"\n"
     "expect id=30 focused\n"
     "expect focus id=30 count=1\n"
     "key focus Up\n"
     "expect id=30 selected=1\n",
     {"lb 2", "lb 1"},
     nullptr,
     nullptr,
     0,
     0},
    {"clicks of every kind",
     "window caption=\"Steps\"\n"
     "check id=21 on\n"
     "expect id=21 checked\n"
     "dblclick id=30\n"
     "rclick id=30\n"
     "click at 5,250\n",
     {"check 1", "lbdbl", "menu 30", "down 5 250"},
     nullptr,
     nullptr,
     0,
     0},
    {"rows and their texts",
     "window caption=\"Steps\"\n"
     "expect id=30 rows=3\n"
     "expect id=30 row 1=\"apple\"\n"
     "expect id=40 rows=3\n"
     "expect id=40 row 1=\"beta\\t20\"\n"
     "expect id=40 row 2=\"传真\\t30\"\n"
     "expect id=50 row 0=\"a\"\n"
     "expect id=50 row 1=\"d\"\n"
     "read id=40\n",
     {},
     nullptr,
     nullptr,
     0,
     0},
    {"choices in a list view and a tree",
     "window caption=\"Steps\"\n"
     "select id=40 \"beta\"\n"
     "expect id=40 selected=1\n"
     "select id=50 \"a/b/c\"\n"
     "expect id=50 row 2=\"c\"\n"
     "expect id=50 row 3=\"d\"\n"
     "select id=40 row=2\n"
     "expect id=40 selected=2\n",
     {"lv 1", "tree 3", "lv 2"},
     nullptr,
     nullptr,
     0,
     0},
    {"a column's header",
     "window caption=\"Steps\"\ncolumn id=40 1\ncolumn id=40 0\n",
     {"column 1", "column 0"},
     nullptr,
     nullptr,
     0,
     0},
    {"the context-help button, then the control",
     "window caption=\"Help me\"\nwhatsthis id=60\n",
     {"help 60"},
     nullptr,
     nullptr,
     0,
     0},
    {"the caption and the sizing corner dragged",
     "window caption=\"Steps\"\nmove 70,80\nresize 300,200\n",
     {"pos 70 80", "size 0 300 200"},
     nullptr,
     nullptr,
     0,
     0},
    {"the minimize button, then the restore button",
     "window caption=\"Steps\"\nminimize\nrestore\n",
     {"size 1 160 24", "size 0 400 300"},
     nullptr,
     nullptr,
     0,
     0},
    {"the close box", "window caption=\"Steps\"\nclose\n", {"close"}, nullptr, nullptr, 0, 0},
    {"a message box answered",
     "window caption=\"Steps\"\nclick id=20\nanswer text=\"Sure?\" No\n",
     {"box 7"},
     nullptr,
     nullptr,
     0,
     0,
     "answer=IDNO by=script"},
    {"a snapshot of a control",
     "window caption=\"Steps\"\nsnapshot \"steps-list.png\" id=30\n",
     {},
     nullptr,
     "steps-list.png",
     100,
     54},  // made 60 tall, the list holds four whole rows of 13 and its frame
    {"no minimize box", "window caption=\"Help me\"\nminimize\n", {}, "the window has no minimize box", nullptr, 0, 0},
    {"no close box", "window caption=\"Bare\"\nclose\n", {}, "the window has no close box", nullptr, 0, 0},
    {"no context-help button",
     "window caption=\"Steps\"\nwhatsthis id=10\n",
     {},
     "the window has no context-help button",
     nullptr,
     0,
     0},
    {"nothing to restore",
     "window caption=\"Steps\"\nrestore\n",
     {},
     "the window is neither minimised nor maximised",
     nullptr,
     0,
     0},
    {"no such tree item",
     "window caption=\"Steps\"\nselect id=50 \"a/x\"\n",
     {},
     "no tree item \\\"x\\\"",
     nullptr,
     0,
     0},
    {"no such column", "window caption=\"Steps\"\ncolumn id=40 5\n", {}, "no column 5", nullptr, 0, 0},
};

// The bound of every wait on the program's thread or process, scaled (a
// minute of real time at the tests' scale of 100). Under ThreadSanitizer on
// a loaded machine one paint of the program's takes a second, its start
// several: the waits end when their event comes, so only a fault meets it.
constexpr DWORD kEventBound = 6000000;
// The script's time-out: each step waits at most this long (ten seconds of
// real time) for the program's thread to answer or take its input.
constexpr DWORD kStepTimeout = 1000000;

// Width and height from a PNG's header.
bool PngSize(const std::string& bytes, unsigned* w, unsigned* h) {
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return false;
  auto be = [&](size_t at) {
    return (static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 3]));
  };
  *w = be(16);
  *h = be(20);
  return true;
}

class Steps : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TESSALINE_UI_IDLE_MS", "6000000", 1); }
  void TearDown() override {
    TlUiWaitScript(INFINITE);
    unsetenv("TESSALINE_UI_IDLE_MS");
  }

  static std::string Script(const Case& c) { return "timeout " + std::to_string(kStepTimeout) + "\n" + c.steps; }

  // Checks what one run left: the script's result, the program's notes, the
  // failure's reason and the snapshot.
  static void Check(const Case& c, const char* how, DWORD result, const std::string& notes, size_t journalFrom) {
    std::string j = tltest::ReadRootFile("ui/journal.txt");
    j = journalFrom < j.size() ? j.substr(journalFrom) : "";
    EXPECT_EQ(result, c.fail ? 1u : 0u) << c.name << " (" << how << ")\n" << j;
    size_t at = 0;
    for (const char* n : c.notes) {
      size_t found = notes.find(std::string(n) + "\n", at);
      EXPECT_NE(found, std::string::npos) << c.name << " (" << how << "): " << n << " after " << at << " in\n" << notes;
      if (found != std::string::npos) at = found + 1;
    }
    if (c.fail) {
      EXPECT_NE(j.find(std::string("reason=\"") + c.fail + "\""), std::string::npos) << c.name << " (" << how << ")\n"
                                                                                     << j;
    }
    if (c.journal) {
      EXPECT_NE(j.find(c.journal), std::string::npos) << c.name << " (" << how << ")\n" << j;
    }
    if (c.png) {
      unsigned w = 0, h = 0;
      EXPECT_TRUE(PngSize(tltest::ReadRootFile(std::string("ui/") + c.png), &w, &h)) << c.name << " (" << how << ")";
      EXPECT_EQ(w, c.pngW) << c.name << " (" << how << ")";
      EXPECT_EQ(h, c.pngH) << c.name << " (" << how << ")";
      remove((tltest::Root() + "/ui/" + c.png).c_str());
    }
  }
  // The program's notes once it has noted what the case expects (a step
  // can end before the program has finished what it set off, as a message
  // box's answer), or as they are after a long limit. `pump` runs this
  // thread's windows meanwhile.
  static std::string Notes(const Case& c, bool pump) {
    DWORD start = GetTickCount();
    while (true) {
      std::string notes = tltest::ReadRootFile("steps.txt");
      size_t at = 0;
      bool all = true;
      for (const char* n : c.notes) {
        size_t found = notes.find(std::string(n) + "\n", at);
        if (found == std::string::npos) {
          all = false;
          break;
        }
        at = found + 1;
      }
      if (all || GetTickCount() - start > kEventBound) return notes;
      MSG m;
      while (pump && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  static size_t JournalSize() { return tltest::ReadRootFile("ui/journal.txt").size(); }
};

TEST_F(Steps, OnTheScriptsOwnWindows) {
  for (const Case& c : kCases) {
    tltest::WriteRootFile("steps.txt", "");
    size_t from = JournalSize();
    stepsapp::Windows win = stepsapp::Make(false);
    ASSERT_NE(win.main, nullptr);
    MSG m;
    // The windows drawn first, as the other process's are before it says
    // it is ready.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    ASSERT_TRUE(TlUiRunScript(Script(c).c_str())) << c.name;
    while (TlUiWaitScript(0) == WAIT_TIMEOUT) {
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    DWORD result = TlUiWaitScript(0);
    std::string notes = Notes(c, true);
    stepsapp::Destroy(win);
    Check(c, "this process", result, notes, from);
  }
}

TEST_F(Steps, OnTheWindowsOfAnotherProcessOfTheRoot) {
  tltest::LinkRootFile("c/tools/tlchild_steps.exe", tltest::Program("tlchild_steps"));
  int n = 0;
  for (const Case& c : kCases) {
    tltest::WriteRootFile("steps.txt", "");
    size_t from = JournalSize();
    std::string ready = "TlStepsReady" + std::to_string(++n);
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
    ASSERT_NE(ev, nullptr);
    std::string line = "C:\\tools\\tlchild_steps.exe " + ready;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(ev, kEventBound), WAIT_OBJECT_0) << c.name;
    CloseHandle(ev);
    ASSERT_TRUE(TlUiRunScript(Script(c).c_str())) << c.name;
    DWORD result = TlUiWaitScript(5 * kEventBound);
    std::string notes = Notes(c, false);
    if (HWND main = FindWindowA("TlStepsApp", "Steps")) PostMessageA(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, kEventBound) != WAIT_OBJECT_0) {
      ADD_FAILURE() << c.name << ": the program did not end";
      TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    Check(c, "another process", result, notes, from);
  }
}

// tlchild_steps in its "stuck" mode: its windows made, its thread never
// pumps; it ends when the test lets it.
class StuckChild {
 public:
  StuckChild() {
    tltest::LinkRootFile("c/tools/tlchild_steps.exe", tltest::Program("tlchild_steps"));
    ready_ = CreateEventA(nullptr, TRUE, FALSE, "TlStepsStuckReady");
    go_ = CreateEventA(nullptr, TRUE, FALSE, "TlStepsStuckGo");
    if (!ready_ || !go_) return;
    std::string line = "C:\\tools\\tlchild_steps.exe TlStepsStuckReady stuck TlStepsStuckGo";
    STARTUPINFOA si = {sizeof si};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) return;
    started_ = WaitForSingleObject(ready_, kEventBound) == WAIT_OBJECT_0;
  }
  ~StuckChild() {
    if (go_) SetEvent(go_);
    if (pi_.hProcess) {
      EXPECT_EQ(WaitForSingleObject(pi_.hProcess, kEventBound), WAIT_OBJECT_0);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    if (ready_) CloseHandle(ready_);
    if (go_) CloseHandle(go_);
  }
  bool Started() const { return started_; }

 private:
  HANDLE ready_ = nullptr, go_ = nullptr;
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false;
};

TEST_F(Steps, AStepOnAWindowWhoseThreadDoesNotAnswerFailsAtItsTimeOut) {
  StuckChild child;
  ASSERT_TRUE(child.Started());
  size_t from = JournalSize();
  DWORD start = GetTickCount();
  ASSERT_TRUE(TlUiRunScript("timeout 2000\nwindow caption=\"Steps\"\nexpect id=10 focused\n"));
  EXPECT_EQ(TlUiWaitScript(600000), 1u);
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 2000u);
  EXPECT_LT(took, 60000u);
  std::string j = tltest::ReadRootFile("ui/journal.txt").substr(from);
  EXPECT_NE(j.find("script-fail line=3"), std::string::npos) << j;
  EXPECT_NE(j.find("does not answer"), std::string::npos) << j;
}

// The busy window's process still writes the picture after the time-out:
// its surface as it stands, journalled as such.
TEST_F(Steps, ASnapshotOfAWindowWhoseThreadDoesNotAnswerTakesItsSurfaceAsItIs) {
  StuckChild child;
  ASSERT_TRUE(child.Started());
  HWND main = FindWindowA("TlStepsApp", "Steps");
  RECT r{};
  ASSERT_TRUE(GetWindowRect(main, &r));
  remove((tltest::Root() + "/ui/stuck.png").c_str());
  size_t from = JournalSize();
  DWORD start = GetTickCount();
  // The time-out is long enough for the process's helper to answer under
  // ThreadSanitizer once the window's thread has not.
  ASSERT_TRUE(TlUiRunScript("timeout 50000\nwindow caption=\"Steps\"\nsnapshot \"stuck.png\"\n"));
  EXPECT_EQ(TlUiWaitScript(2000000), 0u);
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 50000u);
  EXPECT_LT(took, 500000u);
  unsigned w = 0, h = 0;
  EXPECT_TRUE(PngSize(tltest::ReadRootFile("ui/stuck.png"), &w, &h));
  EXPECT_EQ(w, static_cast<unsigned>(r.right - r.left));
  EXPECT_EQ(h, static_cast<unsigned>(r.bottom - r.top));
  std::string j = tltest::ReadRootFile("ui/journal.txt").substr(from);
  char hw[48];
  snprintf(hw, sizeof hw, " snapshot hwnd=%x ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(main)));
  size_t at = j.find(hw);
  ASSERT_NE(at, std::string::npos) << j;
  std::string line = j.substr(at, j.find('\n', at) - at);
  EXPECT_NE(line.find("stuck.png"), std::string::npos) << line;
  EXPECT_NE(line.find(" busy=1"), std::string::npos) << line;
  EXPECT_EQ(j.find("script-fail"), std::string::npos) << j;
  remove((tltest::Root() + "/ui/stuck.png").c_str());
}

}  // namespace

// A control's message whose argument points at the sender's memory is refused
// across processes (the receiver would use the address in its own memory);
// one that carries only numbers is answered.
TEST_F(Steps, ControlMessagesWithPointersAreRefusedAcrossProcesses) {
  tltest::LinkRootFile("c/tools/tlchild_steps.exe", tltest::Program("tlchild_steps"));
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "TlStepsPointerReady");
  ASSERT_NE(ready, nullptr);
  std::string line = "C:\\tools\\tlchild_steps.exe TlStepsPointerReady";
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(ready, kEventBound), WAIT_OBJECT_0);
  CloseHandle(ready);
  HWND main = FindWindowA("TlStepsApp", "Steps");
  ASSERT_NE(main, nullptr);
  std::map<int, HWND> controls;
  std::istringstream handles(tltest::ReadRootFile("steps-handles.txt"));
  int id = 0;
  for (std::string hex; handles >> id >> hex;)
    controls[id] = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(hex, nullptr, 16)));
  char buf[64] = "untouched";
  struct Row {
    int id;
    UINT msg;
    WPARAM w;
    bool refused;
    LRESULT answer;
  } const rows[] = {
      {30, LB_GETTEXT, 0, true, 0},        {30, LB_GETCOUNT, 0, false, 3}, {30, LB_ADDSTRING, 0, true, 0},
      {10, EM_GETLINE, 0, true, 0},        {40, LVM_GETITEMA, 0, true, 0}, {40, LVM_GETITEMTEXTA, 0, true, 0},
      {40, LVM_GETITEMCOUNT, 0, false, 3}, {50, TVM_GETITEMA, 0, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "control " << r.id << " message 0x" << std::hex << r.msg);
    HWND control = controls[r.id];
    ASSERT_TRUE(IsWindow(control));
    SetLastError(0);
    LRESULT got = SendMessageA(control, r.msg, r.w, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(got, r.answer);
    if (r.refused) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
    }
  }
  EXPECT_STREQ(buf, "untouched");
  EXPECT_GT(SendMessageA(controls[50], TVM_GETCOUNT, 0, 0), 0) << "a tree's count is answered";
  PostMessageA(main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, kEventBound) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}
