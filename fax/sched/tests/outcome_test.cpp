// The dispatcher with the real send dialog and a faxif scripted through
// C:\sched\faxif.ini: the box each transmission result gives, the window
// title after the transmission, and the job's files deleted whenever the
// sender ran. The sheet is worked by the UI script, as a user would.
#include <sstream>

#include "schedtest.h"

namespace {

using namespace schedtest;

const char kFaxif[] = "C:\\sched\\faxif.ini";
const char kSendDlg[] = "C:\\sched\\senddlg.ini";

// Result boxes wait for the script's answer, however loaded the machine.
const int kIdle = [] { return setenv("TESSALINE_UI_IDLE_MS", "600000", 1); }();

class Outcome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LayOut());
    PlaceScriptedFaxif();
  }
};

TEST_F(Outcome, ResultBoxes) {
  struct Case {
    const char* why;
    DWORD startResult, jobError;
    const char* text;  // part of the box's text
  } cases[] = {
      {"sent", 0, 0, "传真文档已成功发送。"},
      {"device error 43: the fax was cleared", 31, 43, "用户已取消传真文档。"},
      {"1359: a device-object error without a Win32 counterpart", 1359, 0, "无法与设备通讯。"},
      {"any other result", 31, 0, "请检查系统、电缆连接"},
  };
  size_t boxes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NO_FATAL_FAILURE(WriteJobFile());
    Setting(kFaxif, "Faxif", "StartResult", std::to_string(c.startResult));
    Setting(kFaxif, "Faxif", "JobError", std::to_string(c.jobError));
    std::string bytes = Bytes(Record());
    Dispatcher d;
    // The box is answered a while after it shows, so that the title is seen.
    RootScript("timeout 60000\n" + std::string(SheetSteps()) + "wait 5000\nanswer text~=\"" + c.text + "\" OK\n");
    ASSERT_TRUE(d.Start(&bytes));
    // The title changes before the box shows.
    HWND w = WaitWindow(d);
    char title[64] = {};
    for (DWORD start = GetTickCount(); d.Running() && GetTickCount() - start < kLimit; Sleep(2))
      if (GetWindowTextA(w, title, sizeof title) > 0 && !strcmp(title, "Send Fax Done")) break;
    EXPECT_STREQ(title, "Send Fax Done");
    EXPECT_EQ(d.Wait(), 0);
    NoRootScript();
    std::vector<std::string> b = Boxes();
    ASSERT_EQ(b.size(), ++boxes) << Journal();
    EXPECT_NE(b.back().find("owner=0 style=0x50040 caption=\"Vorel ZY 传真\""), std::string::npos) << b.back();
    EXPECT_FALSE(Exists(kDoc)) << "the job file is deleted whenever the sender ran";
  }
}

TEST_F(Outcome, CancelShowsNoBoxAndTheSheetDeletedTheJob) {
  ASSERT_NO_FATAL_FAILURE(WriteJobFile());
  std::string bytes = Bytes(Record());
  Dispatcher d;
  RootScript("timeout 60000\nwindow caption=\"发送传真\"\nkey Escape\n");
  ASSERT_TRUE(d.Start(&bytes));
  EXPECT_EQ(d.Wait(), 0);
  NoRootScript();
  EXPECT_TRUE(Boxes().empty()) << Journal();
  EXPECT_FALSE(Exists(kDoc));
}

TEST_F(Outcome, TheSenderDeletesTheRecipientsTemporaryFile) {
  // The recording send dialog hands over a job with a temporary file.
  PlaceRecordingCopy();
  ASSERT_NO_FATAL_FAILURE(WriteJobFile());
  tltest::WriteRootFile("c/jobs/recipient.tmp", "cover");
  Setting(kSendDlg, "Send", "Result", "0");
  Setting(kSendDlg, "Send", "TempFile", kTemp);
  std::string bytes = Bytes(Record());
  Dispatcher d;
  ASSERT_TRUE(d.Start(&bytes));
  ASSERT_TRUE(TlUiRunScript("timeout 60000\nanswer text~=\"传真文档已成功发送。\" OK\n"));
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_FALSE(Exists(kDoc));
  EXPECT_FALSE(Exists(kTemp));
  EXPECT_EQ(tltest::ReadRootFile("c/sched/freed.txt"), "freed\n") << "the sheet is given back";
}

TEST_F(Outcome, AJobWithoutADocumentIsNotReportedSent) {
  PlaceRecordingCopy();
  Setting(kSendDlg, "Send", "Result", "0");
  std::string bytes = Bytes(Record(""));
  Dispatcher d;
  ASSERT_TRUE(d.Start(&bytes));
  ASSERT_TRUE(TlUiRunScript("timeout 60000\nanswer text~=\"传真未能成功发送。\" OK\n"));
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_EQ(tltest::ReadRootFile("c/sched/faxif.log").find("JobStart"), std::string::npos) << "nothing sent";
}

}  // namespace

namespace {

// Two dispatchers started at once: their device-interface calls never
// overlap (the process mutex), and both faxes go.
TEST_F(Outcome, TwoDispatchersNeverOverlapOnTheDeviceInterface) {
  PlaceRecordingCopy();
  Setting(kSendDlg, "Send", "Result", "0");
  ASSERT_NO_FATAL_FAILURE(WriteJobFile("C:\\jobs\\a.tif"));
  ASSERT_NO_FATAL_FAILURE(WriteJobFile("C:\\jobs\\b.tif"));
  setenv("TESSALINE_UI_IDLE_MS", "2000", 1);  // the two boxes end on their own
  std::string a = Bytes(Record("C:\\jobs\\a.tif")), b = Bytes(Record("C:\\jobs\\b.tif"));
  Dispatcher first, second;
  ASSERT_TRUE(first.Start(&a));
  ASSERT_TRUE(second.Start(&b));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  setenv("TESSALINE_UI_IDLE_MS", "600000", 1);
  std::vector<std::string> boxes = WaitBoxes(2);
  ASSERT_EQ(boxes.size(), 2u) << Journal();
  for (const std::string& line : boxes) EXPECT_NE(line.find("传真文档已成功发送。"), std::string::npos) << line;
  // Every entry is followed by its own exit before any other call begins.
  std::istringstream log(tltest::ReadRootFile("c/sched/faxif.log"));
  std::string open;
  int starts = 0;
  for (std::string line; std::getline(log, line);) {
    ASSERT_FALSE(line.empty());
    if (line.back() == '+') {
      EXPECT_TRUE(open.empty()) << line << " while " << open << " is inside";
      open = line.substr(0, line.size() - 1);
      if (line.find(" JobStart+") != std::string::npos) ++starts;
    } else {
      EXPECT_EQ(line.substr(0, line.size() - 1), open);
      open.clear();
    }
  }
  EXPECT_EQ(starts, 2) << "one page each";
}

}  // namespace

namespace {

// When the sender thread cannot be started after the sheet said send, the
// job's files go, the failure box shows and the program ends.
TEST_F(Outcome, TheSenderThreadFailingToStart) {
  tltest::LinkRootFile(std::string(kSystem) + "faxsched.exe", tltest::Program("tlfaxsched_nosender"));
  ASSERT_NO_FATAL_FAILURE(WriteJobFile());
  tltest::WriteRootFile("c/jobs/recipient.tmp", "cover");
  Setting(kSendDlg, "Send", "Result", "0");
  Setting(kSendDlg, "Send", "TempFile", kTemp);
  RootScript("timeout 60000\nanswer text~=\"传真未能成功发送。\\n请检查系统\" OK\n");
  std::string bytes = Bytes(Record());
  Dispatcher d;
  ASSERT_TRUE(d.Start(&bytes));
  EXPECT_EQ(d.Wait(), 0);
  NoRootScript();
  std::vector<std::string> b = Boxes();
  ASSERT_EQ(b.size(), 1u) << Journal();
  EXPECT_NE(b[0].find("owner=0 style=0x50040"), std::string::npos) << b[0];
  EXPECT_FALSE(Exists(kDoc));
  EXPECT_FALSE(Exists(kTemp));
  EXPECT_EQ(tltest::ReadRootFile("c/sched/faxif.log").find("JobStart"), std::string::npos) << "nothing sent";
}

}  // namespace
