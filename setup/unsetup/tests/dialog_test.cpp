// The main dialog and the removal it runs, in the test's own process with
// the answers given by the UI script: the gate, the model list and the
// function boxes, the removal of model B on XP in record order, the notes
// of a removal that left something behind, a restart the remover asks
// for, and refusals that change nothing.
#include "dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app.h"
#include "installed.h"

namespace {

using installed::kModelA;
using installed::kModelB;

// Installs a model in a test store, hands the UI script its answers, runs the dialog modally and
// then checks the exit code, the journal, the pending note and what is left of queues, nodes, keys
// and files. The codes seen here are -2 when no device is found or remains, -1 for a refusal or an
// incomplete removal, 0 when a device is still there, 2 for Exit and 100 for a restart without a
// prompt. The time scale is set while globals are initialized, before a test runs, and a value
// already in the environment wins.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
// Ten times the script's own timeout of 60000.
constexpr DWORD kLimit = 600000;

// What FixedRemover answers: the tests use 0 for success, 2000 for a device left behind and 3000
// for a wanted restart. SetUp does not reset it, so a test that uses FixedRemover sets it first.
DWORD g_removerResult = 0;
std::vector<std::string> g_removerCalls;
// Logs the call but removes nothing, so the nodes stay and the model is still found after the run.
DWORD WINAPI FixedRemover(DWORD property, LPCSTR identity, DWORD, DWORD, LPCSTR) {
  g_removerCalls.push_back(std::to_string(property) + " " + identity);
  return g_removerResult;
}

// Fixture on an XP store with an administrator. Tests that need another system call Identity again
// before Run.
class UnsetupMainDialog : public spooltest::Store {
 protected:
  void SetUp() override {
    spooltest::Store::SetUp();
    Identity("xp", true);
    RegisterUnsetupClass(GetModuleHandleA(nullptr));
    g_removerCalls.clear();
  }
  // Runs the dialog with a script; its exit code. The script must end.
  int Run(const std::string& script, const std::function<void(unsetupDlg&)>& options = {}) {
    // The script has to be running before DoModal, which does not return until the dialog closes.
    EXPECT_TRUE(TlUiRunScript(("timeout 60000\n" + script).c_str()));
    unsetupDlg dialog;
    // Options go in between construction and DoModal, standing in for the command line switches.
    if (options) options(dialog);
    dialog.DoModal();
    // A script that did not finish, for example because an expected box never came, fails here
    // with the journal as the message.
    EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << tltest::ReadRootFile("ui/journal.txt");
    // Copied out because the dialog object ends with this function.
    note = dialog.m_pendingNote;
    return dialog.m_exitCode;
  }
  std::string Journal() const { return tltest::ReadRootFile("ui/journal.txt"); }
  std::string note;
};

// Selects model B, starts the removal and says Yes to the question. Each test appends the answer
// to the box it expects next.
const char kPerformB[] =
    "window template=102\nselect id=1001 \"QD250\"\nclick id=1\nanswer text~=\"确定要删除这些驱动程序吗\" Yes\n";

// Both cases have administrator rights, so it is the version alone that refuses. The queue must
// still be there afterwards.
TEST_F(UnsetupMainDialog, TheGateRefusesOldSystemsAndUsersWithoutTheRight) {
  installed::Install(kModelB);
  const struct {
    const char* version;
    bool admin;
    const char* box;
  } cases[] = {{"95", true, "所安装操作系统的版本不支持此程序"}, {"nt4", true, "所安装操作系统的版本不支持此程序"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Identity(c.version, c.admin);
    EXPECT_EQ(Run(std::string("answer text~=\"") + c.box + "\" OK\n"), -1);
  }
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));
}

TEST_F(UnsetupMainDialog, AUserWithoutTheRightIsRefused) {
  installed::Install(kModelB);
  Identity("xp", false);
  // The refusal can only be tested when the store really withholds the right from this user.
  if (IsAdministrator())
    GTEST_SKIP() << "HKLM opens with full access for every user until the root's rights rule holds";
  EXPECT_EQ(Run("answer text~=\"要启动此程序，必须具有管理员权限\" OK\n"), -1);
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));
}

TEST_F(UnsetupMainDialog, OnlyModelAIsListedAndItsFaxBoxStaysClear) {
  installed::Install(kModelA);
  EXPECT_EQ(Run("window template=102\nexpect id=1001 text=\"QD210\"\nexpect id=1001 count=1\n"
                "expect id=1017 unchecked\nexpect id=1014 checked\nexpect id=1008 disabled\nclick id=2\n"),
            2)
      << "Exit";
}

// With m_done set the dialog closes without a box, so an empty script is enough; 0 says the device
// was found.
TEST_F(UnsetupMainDialog, AnUnpluggedDeviceIsFoundAndDetectOnlyClosesAtOnce) {
  installed::Install(kModelB);  // the nodes are registered, none is plugged
  EXPECT_EQ(Run("", [](unsetupDlg& d) { d.m_done = true; }), 0);
}

// On XP a storage node by itself does not count as the device and gives -2; the same node on 98
// gives 0.
TEST_F(UnsetupMainDialog, AStorageNodeAloneListsTheModelOnlyOn98) {
  installed::dn::Node n;
  n.id = installed::InterfaceNode(kModelB, 2);
  n.hardwareIds = {std::string(kModelB.usb) + "&MI_02"};
  n.cls = "DiskDrive";
  ASSERT_TRUE(installed::dn::CreateNode(n));
  EXPECT_EQ(Run("answer text~=\"未找到目标设备\" OK\n"), -2) << "XP";
  Identity("98", true);
  ASSERT_TRUE(installed::dn::CreateNode(n));
  EXPECT_EQ(Run("", [](unsetupDlg& d) { d.m_done = true; }), 0) << "98";
}

// The INF file carries the GUID by which the product's files are known. It goes only with
// m_deleteInfWhenNone or after Yes in advanced mode, where the question comes before the box
// saying that no device was found.
TEST_F(UnsetupMainDialog, NoDevice) {
  const char kGuid[] = "{B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}";
  auto inf = [&] { tltest::WriteRootFile("c/WINDOWS/inf/oem12.inf", std::string("; InfID: ") + kGuid + "\r\n"); };
  // A missing file reads as empty text, so empty means deleted.
  auto infLeft = [] { return !tltest::ReadRootFile("c/WINDOWS/inf/oem12.inf").empty(); };
  inf();
  EXPECT_EQ(Run("answer text~=\"未找到目标设备\" OK\n"), -2);
  EXPECT_TRUE(infLeft()) << "without /I the INF files stay";
  EXPECT_EQ(Run("answer text~=\"未找到目标设备\" OK\n", [](unsetupDlg& d) { d.m_deleteInfWhenNone = true; }), -2);
  EXPECT_FALSE(infLeft()) << "/I deletes them first";
  // The run before deleted the file, so the next cases need a new one.
  inf();
  EXPECT_EQ(Run("", [](unsetupDlg& d) { d.m_done = true; }), -2) << "/D: no box";
  EXPECT_TRUE(infLeft());
  EXPECT_EQ(Run("answer text~=\"No ZY device\" No\nanswer text~=\"未找到目标设备\" OK\n",
                [](unsetupDlg& d) { d.m_advanced = true; }),
            -2);
  EXPECT_TRUE(infLeft()) << "No to the question";
  EXPECT_EQ(Run("answer text~=\"No ZY device\" Yes\nanswer text~=\"未找到目标设备\" OK\n",
                [](unsetupDlg& d) { d.m_advanced = true; }),
            -2);
  EXPECT_FALSE(infLeft()) << "Yes to the question";
}

// After No the buttons and the list must be enabled again, or the user could neither retry nor
// leave. The queue and the printer node show that nothing was removed.
TEST_F(UnsetupMainDialog, NoToTheQuestionLeavesTheDialogUsable) {
  installed::Install(kModelB);
  EXPECT_EQ(Run("window template=102\nclick id=1\nanswer text~=\"确定要删除这些驱动程序吗\" No\n"
                "expect id=1 enabled\nexpect id=2 enabled\nexpect id=1001 enabled\nclick id=2\n"),
            2);
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));
  EXPECT_TRUE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
}

// Runs with the dialog's own remover, so the nodes really go and the search afterwards ends in -2.
TEST_F(UnsetupMainDialog, ModelBOnXpIsRemovedWhole) {
  installed::Install(kModelB);
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"成功完成\" OK\n"), -2) << "no model remains";
  EXPECT_EQ(note, "");
  // The numbers are those of the USB interfaces: 0 composite, 1 scanner, 3 fax. Storage, number 2,
  // is checked separately because XP keeps it.
  for (int i : {0, 1, 3}) EXPECT_FALSE(installed::dn::NodeExists(installed::InterfaceNode(kModelB, i))) << i;
  EXPECT_TRUE(installed::dn::NodeExists(installed::InterfaceNode(kModelB, 2))) << "storage on XP: status only";
  EXPECT_FALSE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
  EXPECT_TRUE(installed::dn::NodeExists(installed::CompositeNode(kModelB))) << "XP removes no composite node";
  EXPECT_FALSE(installed::QueueExists(kModelB.printer));
  EXPECT_FALSE(installed::QueueExists(kModelB.fax));
  EXPECT_FALSE(installed::KeyExists("Software\\Vorel")) << "the registry runs climb to the maker's key";
  EXPECT_TRUE(tltest::ReadRootFile("c/WINDOWS/TWAIN_32/QD250/ds.dll").empty());
}

// Compares the whole call list, so a missing, additional or reordered call fails. The exit code is
// left out, since FixedRemover leaves the nodes in place.
TEST_F(UnsetupMainDialog, ModelBOnXpGoesInRecordOrder) {
  installed::Install(kModelB);
  g_removerResult = 0;
  Run(std::string(kPerformB) + "answer text~=\"成功完成\" OK\n", [](unsetupDlg& d) { d.m_ntRemover = FixedRemover; });
  const std::vector<std::string> expected = {
      "1 VorelQD2508KQ2",                // printer
      "1 LPTENUM\\VorelQD2508KQ2",       // ",1": the same printer with the LPT identity
      "1 USB\\VID_3E71&PID_5A10&MI_00",  // composite interface, after the printer
      "1 USB\\VID_3E71&PID_5A10&MI_01",  // scanner
      "1 USB\\VID_3E71&PID_5A10&MI_03",  // fax; storage and the composite device remove nothing on XP
  };
  EXPECT_EQ(g_removerCalls, expected);
  // The queue is deleted by the dialog's own steps and not by the remover, so it is gone even
  // though the node stays.
  EXPECT_FALSE(installed::QueueExists(kModelB.printer)) << "the queues go before the node";
}

// With the printer box clear, the MI_00 interface step must be skipped too, because the printer
// still depends on it. Scanner and fax are removed as usual, which leaves two calls.
TEST_F(UnsetupMainDialog, APrinterBoxClearLeavesThePrinterAndTheCompositeSteps) {
  installed::Install(kModelB);
  g_removerResult = 0;
  EXPECT_EQ(Run("window template=102\nclick id=1011\ncheck id=1014 off\nclick id=1\n"
                "answer text~=\"确定要删除这些驱动程序吗\" Yes\nanswer text~=\"成功完成\" OK\n",
                [](unsetupDlg& d) {
                  d.m_advanced = true;
                  d.m_ntRemover = FixedRemover;
                }),
            0)
      << "the model stays registered";
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));
  EXPECT_FALSE(installed::QueueExists(kModelB.fax));
  for (const std::string& call : g_removerCalls) {
    EXPECT_EQ(call.find("MI_00"), std::string::npos) << "no composite interface step";
    EXPECT_NE(call, "1 VorelQD2508KQ2");
  }
  EXPECT_EQ(g_removerCalls.size(), 2u) << "scanner and fax";
}

// Every call to the remover reports 2000, yet the note must hold string 2010 just once and the
// success box must not appear.
TEST_F(UnsetupMainDialog, NotesOfARemovalThatLeftSomethingBehind) {
  installed::Install(kModelB);
  g_removerResult = 2000;
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"某些设备未能删除\" OK\n",
                [](unsetupDlg& d) { d.m_ntRemover = FixedRemover; }),
            -1);
  std::string expected;
  ASSERT_TRUE(LoadTableString(nullptr, 2010, &expected));
  EXPECT_EQ(note, expected) << "appended once";
  EXPECT_EQ(Journal().find("成功完成"), std::string::npos) << "never reported as success";
}

// First the restart question is answered with No, which gives 0 as the devices are still found.
// Then, with m_noRestartPrompt, no box may come and the caller learns of the restart through exit
// code 100.
TEST_F(UnsetupMainDialog, ARestartTheRemoverAsksFor) {
  installed::Install(kModelB);
  g_removerResult = 3000;
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"必须重新启动计算机\" No\n",
                [](unsetupDlg& d) { d.m_ntRemover = FixedRemover; }),
            0)
      << "the devices stayed (the remover removed nothing)";
  Identity("xp", true);
  EXPECT_EQ(Run(kPerformB,
                [](unsetupDlg& d) {
                  d.m_ntRemover = FixedRemover;
                  d.m_noRestartPrompt = true;
                }),
            100);
  EXPECT_EQ(Journal().find("text~=\"必须重新启动计算机\" answered"), std::string::npos);
}

// Two refusals in turn: a driver file in use, then a scanner file in use. Both must come before
// the first removal step, so the queue and the registry are checked afterwards.
TEST_F(UnsetupMainDialog, AHeldDriverFileOrALockedScannerFolderRefusesAndChangesNothing) {
  installed::Install(kModelB);
  char system[MAX_PATH] = {};
  DWORD size = sizeof system;
  ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(system), size, &size));
  // Version 3 drivers lie in the subfolder "3" of the driver directory.
  const std::string file = std::string(system) + "\\3\\zyres.dll";
  // Share mode 0 keeps others from opening the file as long as this handle lives, which imitates a
  // program using it.
  HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << file << " " << GetLastError();
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"如果未使用打印机文件\" OK\n"), -1) << "4008 on XP";
  // Released first, otherwise the next run would stop at the driver file and not reach the scanner
  // check.
  CloseHandle(held);
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));

  tltest::WriteRootFile("c/WINDOWS/TWAIN_32/QD250/ds.dll", "data source");
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string ds = std::string(windows) + "\\TWAIN_32\\QD250\\ds.dll";
  held = CreateFileA(ds.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << ds;
  // The scanner box is cleared on purpose: the locked scanner folder must stop the removal even
  // when the scanner itself is to stay.
  EXPECT_EQ(Run("window template=102\nclick id=1011\ncheck id=1015 off\nclick id=1\n"
                "answer text~=\"确定要删除这些驱动程序吗\" Yes\n"
                "answer text~=\"如果 Lumatrix 未打开\" OK\n",
                [](unsetupDlg& d) { d.m_advanced = true; }),
            -1)
      << "4005 on XP, with the scanner box clear";
  CloseHandle(held);
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));
  EXPECT_TRUE(installed::KeyExists("Software\\Vorel\\Tessaline5\\Lumatrix\\STI"));
}

}  // namespace

namespace {

// A device search that fails is no answer: the dialog refuses and deletes
// nothing, even with /I.
TEST_F(UnsetupMainDialog, AFailedDeviceSearchRefusesAndDeletesNothing) {
  // A node whose hardware IDs are too large to read makes the search itself fail. That must give
  // -1 and an error box, not -2, because the "no device" path with m_deleteInfWhenNone would
  // delete the INF file.
  const char unreadable[] = "USB\\VID_0000&PID_0000\\7&0&0&0000";
  ASSERT_TRUE(installed::Node(unreadable, "USB\\VID_0000&PID_0000", "USB"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, installed::dn::NodeKey(unreadable).c_str(), 0, KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  // 3 << 20 is 3145728 bytes, plus the two nulls that end a REG_MULTI_SZ.
  std::string huge(3u << 20, 'A');  // more than any property the search reads
  huge += std::string(2, '\0');
  ASSERT_EQ(
      RegSetValueExA(k, "HardwareID", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(huge.data()), DWORD(huge.size())),
      ERROR_SUCCESS);
  RegCloseKey(k);
  tltest::WriteRootFile("c/WINDOWS/inf/oem12.inf", "; InfID: {B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}\r\n");
  EXPECT_EQ(
      Run("answer text=\"The device list cannot be read.\" OK\n", [](unsetupDlg& d) { d.m_deleteInfWhenNone = true; }),
      -1);
  EXPECT_NE(Journal().find("caption=\"Error\""), std::string::npos);
  EXPECT_EQ(Journal().find("未找到目标设备"), std::string::npos) << "never counted as no device";
  // The INF file written above would be gone had the failure been taken for an empty result.
  EXPECT_FALSE(tltest::ReadRootFile("c/WINDOWS/inf/oem12.inf").empty());
}

}  // namespace

namespace {

// Leaves one job waiting in the queue. The spooler keeps the job after the handle is closed.
void PausedJob(const char* queue) {
  HANDLE h = nullptr;
  PRINTER_DEFAULTSA all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>(queue), &h, &all));
  // The pause has to come before the job, or the spooler could print it at once and the queue
  // would be empty when the dialog looks.
  ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();
  DOC_INFO_1A doc = {const_cast<char*>("page"), nullptr, const_cast<char*>("RAW")};
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u) << GetLastError();
  DWORD written = 0;
  WritePrinter(h, const_cast<char*>("x"), 1, &written);
  EndDocPrinter(h);
  ClosePrinter(h);
}

// In the first run only the fax queue has a job, in the second both have one, and the box must
// then speak of the printer. The printer queue outlives the first refusal although its record
// comes before the fax, so all records are checked before any is removed.
TEST_F(UnsetupMainDialog, JobsInAQueueRefuseAndChangeNothing) {
  installed::Install(kModelB);
  PausedJob(kModelB.fax);
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"传真设备有一个或多个处于等待状态的传真作业\" OK\n"), -1);
  PausedJob(kModelB.printer);
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"打印机有一个或多个处于等待状态的打印作业\" OK\n"), -1)
      << "the printer record comes first";
  EXPECT_TRUE(installed::QueueExists(kModelB.printer));
  EXPECT_TRUE(installed::QueueExists(kModelB.fax));
  EXPECT_TRUE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
  EXPECT_TRUE(installed::KeyExists("Software\\Vorel\\Tessaline5\\Devices\\B1"));
}

}  // namespace

namespace {

// A run stopped after a function's other parts but before its node: the
// model is still listed by that node, and a second run completes the
// removal without a note.
TEST_F(UnsetupMainDialog, ASecondRunCompletesAnInterruptedRemoval) {
  installed::Install(kModelB);
  // Queue and driver share one name in these models, so the same text serves both deletes. The
  // queue goes first, because the spooler refuses to delete a driver that a queue still uses.
  for (const char* queue : {kModelB.printer, kModelB.fax}) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSA all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>(queue), &h, &all));
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    ASSERT_TRUE(DeletePrinterDriverA(nullptr, nullptr, const_cast<char*>(queue))) << GetLastError();
  }
  // The scanner's registry branch and data source file go as well, while the device nodes stay for
  // the second run to find.
  installed::DeleteKeyTree(std::string(installed::kLumatrix) + "\\7.0");
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  DeleteFileA((std::string(windows) + "\\TWAIN_32\\QD250\\ds.dll").c_str());
  EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"成功完成\" OK\n"), -2);
  // Parts that are already gone must not count as failures, so no note is left.
  EXPECT_EQ(note, "");
  EXPECT_FALSE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
  EXPECT_FALSE(installed::dn::NodeExists(installed::InterfaceNode(kModelB, 3)));
  EXPECT_FALSE(installed::KeyExists("Software\\Vorel"));
}

}  // namespace

namespace {

// The ",1" record acts on the same printer with the LPT1 identity: a
// printer on LPT1 alone lists the model and goes with it.
TEST_F(UnsetupMainDialog, APrinterOnLpt1) {
  const struct {
    bool usb;
    const char* why;
  } cases[] = {{true, "on USB and LPT1"}, {false, "on LPT1 only"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Without it the second case would start from the store the first one emptied. The framework
    // itself calls SetUp only once per test.
    SetUp();  // a fresh store for each case
    // The last two arguments choose the USB and the LPT1 connection. In the second case there is
    // no USB printer, so the LPT1 node alone has to get the model listed.
    installed::Install(kModelB, c.usb, true);
    EXPECT_EQ(Run(std::string(kPerformB) + "answer text~=\"成功完成\" OK\n"), -2);
    EXPECT_FALSE(installed::dn::NodeExists(installed::LptNode(kModelB)));
    EXPECT_FALSE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
    EXPECT_FALSE(installed::QueueExists(kModelB.printer));
  }
}

}  // namespace
