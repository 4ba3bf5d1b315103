// The dispatcher's window while it runs: session and power queries before
// the sheet, while it is open, during and after a transmission; the busy
// message on WM_USER+1 with the console connected or not; and what the
// uninstaller sees (the window by its class, the driver's data file that
// cannot be opened exclusively).
#include <atomic>
#include <thread>

#include "schedtest.h"

namespace {

using namespace schedtest;

const char kFaxif[] = "C:\\sched\\faxif.ini";
const int kIdle = [] { return setenv("TESSALINE_UI_IDLE_MS", "600000", 1); }();

bool WaitEvent(const char* name, DWORD ms = kLimit) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
  bool set = e && WaitForSingleObject(e, ms) == WAIT_OBJECT_0;
  if (e) CloseHandle(e);
  return set;
}

void SetNamedEvent(const char* name) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
  SetEvent(e);
  CloseHandle(e);
}

std::string TitleOf(HWND w) {
  char t[64] = {};
  GetWindowTextA(w, t, sizeof t);
  return t;
}

class Session : public ::testing::Test {
 protected:
  void Start(const std::string& version) {
    ASSERT_NO_FATAL_FAILURE(LayOut(version));
    PlaceScriptedFaxif();
    ASSERT_NO_FATAL_FAILURE(WriteJobFile());
  }
};

TEST_F(Session, QueriesAreRefusedOnlyDuringATransmission) {
  ASSERT_NO_FATAL_FAILURE(Start("xp"));
  Setting(kFaxif, "Faxif", "Hold", "1");
  Dispatcher d;
  // While the sheet is open: allowed; the send afterwards still takes the
  // lock. The box is answered once the queries after the send are done.
  RootScript(
      "timeout 60000\nwindow caption=\"发送传真\"\nsession logoff\nsession suspend\ntype id=1023 \"Tessaline Test\"\n"
      "type id=1025 \"010-6543-2100\"\nclick id=901\nwait 30000\nanswer text~=\"传真文档已成功发送。\" OK\n");
  ASSERT_TRUE(d.Start(nullptr));
  HWND w = WaitWindow(d);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(TlUiSession("logoff")) << "before the sheet";
  EXPECT_TRUE(TlUiSession("suspend"));
  ASSERT_TRUE(d.Feed(Bytes(Record())));
  ASSERT_TRUE(WaitEvent("SchedFaxSending")) << "the transmission started\n" << Journal();
  EXPECT_FALSE(TlUiSession("logoff")) << "during a transmission";
  EXPECT_FALSE(TlUiSession("suspend"));
  SetNamedEvent("SchedFaxGo");
  for (DWORD start = GetTickCount(); TitleOf(w) != "Send Fax Done" && GetTickCount() - start < kLimit;) Sleep(5);
  EXPECT_TRUE(TlUiSession("logoff")) << "after the transmission";
  EXPECT_TRUE(TlUiSession("suspend"));
  EXPECT_EQ(d.Wait(), 0);
  NoRootScript();
  EXPECT_EQ(WaitBoxes(1).size(), 1u) << Journal();
  std::string j = Journal();
  EXPECT_NE(j.find("session event=logoff agreed=0"), std::string::npos) << j;
  EXPECT_NE(j.find("session event=suspend denied=1"), std::string::npos) << j;
}

TEST_F(Session, AQueryAsTheSenderStartsStillLetsTheFaxGo) {
  ASSERT_NO_FATAL_FAILURE(Start("xp"));
  std::string bytes = Bytes(Record());
  RootScript("timeout 60000\n" + std::string(SheetSteps()) + "answer text~=\"传真文档已成功发送。\" OK\n");
  Dispatcher d;
  ASSERT_TRUE(d.Start(&bytes));
  HWND w = WaitWindow(d);
  ASSERT_NE(w, nullptr);
  std::atomic<bool> stop{false};
  // Suspend queries, one after another, from the send click until the end.
  std::thread queries([&] {
    while (!stop.load() && TitleOf(w) != "Send Fax Done") TlUiSession("suspend");
  });
  EXPECT_EQ(d.Wait(), 0);
  stop.store(true);
  queries.join();
  NoRootScript();
  std::vector<std::string> b = Boxes();
  ASSERT_EQ(b.size(), 1u) << Journal();
  EXPECT_NE(b[0].find("传真文档已成功发送。"), std::string::npos) << b[0];
  EXPECT_NE(tltest::ReadRootFile("c/sched/faxif.log").find("JobStart+"), std::string::npos);
}

// On XP and later the window is registered for session notifications, so a
// disconnected console shows no busy box; on 2000 the console flag stays set.
class BusyMessages : public Session, public ::testing::WithParamInterface<const char*> {};

TEST_P(BusyMessages, OneBoxPerMessageWhileTheConsoleIsConnected) {
  const bool xp = std::string(GetParam()) == "xp";
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  setenv("TESSALINE_UI_IDLE_MS", "100", 1);  // the busy boxes end on their own
  Dispatcher d;
  ASSERT_TRUE(d.Start(nullptr));
  HWND w = WaitWindow(d);
  ASSERT_NE(w, nullptr);
  SendMessageA(w, WM_USER + 1, 0, 0);
  SendMessageA(w, WM_USER + 1, 0, 0);
  std::vector<std::string> b = WaitBoxes(2);
  ASSERT_EQ(b.size(), 2u) << Journal();
  char desktop[48];
  snprintf(desktop, sizeof desktop, "owner=%x style=0x50010 ",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(GetDesktopWindow())));
  for (const std::string& line : b) {
    EXPECT_NE(line.find(desktop), std::string::npos) << line;
    EXPECT_NE(line.find("text=\"正在处理其他文档。\\n\\n请稍候再试。\""), std::string::npos) << line;
  }
  TlUiSession("console-disconnect");
  SendMessageA(w, WM_USER + 1, 0, 0);
  SendMessageA(w, WM_USER + 1, 0, 0);
  if (!xp) WaitBoxes(4);
  TlUiSession("console-connect");
  SendMessageA(w, WM_USER + 1, 0, 0);
  const size_t total = xp ? 3 : 5;
  EXPECT_EQ(WaitBoxes(total).size(), total) << Journal();
  d.Close();
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_EQ(Boxes().size(), total) << Journal();
  setenv("TESSALINE_UI_IDLE_MS", "600000", 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, BusyMessages, ::testing::Values("xp", "2000"));

// On 2000 and XP the driver's data file cannot be opened exclusively while
// the dispatcher runs, and the window is there from the start to the end.
class InUse : public Session, public ::testing::WithParamInterface<const char*> {};

TEST_P(InUse, TheUninstallerSeesAFaxInProgress) {
  const bool held = true;
  ASSERT_NO_FATAL_FAILURE(LayOut(GetParam()));
  std::string data = DriverDataFile();
  if (!Exists(data.c_str())) {
    CreateDirectoryA(data.substr(0, data.rfind('\\')).c_str(), nullptr);
    CloseHandle(CreateFileA(data.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  Dispatcher d;
  ASSERT_TRUE(d.Start(nullptr));
  ASSERT_NE(WaitWindow(d), nullptr) << "the window from the start";
  HANDLE f = CreateFileA(data.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(f == INVALID_HANDLE_VALUE, held) << data;
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  HANDLE shared = CreateFileA(data.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(shared, INVALID_HANDLE_VALUE) << "readers may still open it";
  if (shared != INVALID_HANDLE_VALUE) CloseHandle(shared);
  EXPECT_NE(FindWindowA("ZY5_FXDSP_CLASS", nullptr), nullptr);
  d.Close();
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_EQ(FindWindowA("ZY5_FXDSP_CLASS", nullptr), nullptr) << "gone with the dispatcher";
  f = CreateFileA(data.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE) << "free after it ended";
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

INSTANTIATE_TEST_SUITE_P(Versions, InUse, ::testing::Values("xp", "2000"));

TEST_F(Session, AMissingDataFileIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(LayOut("xp"));
  DeleteFileA(DriverDataFile().c_str());
  Dispatcher d;
  ASSERT_TRUE(d.Start(nullptr));
  EXPECT_NE(WaitWindow(d), nullptr);
  d.Close();
  EXPECT_EQ(d.Wait(), 0);
}

}  // namespace
