// The class layer: a program's single InitInstance and its exit code; a
// modal dialog whose subclassed edit sees typed characters first and whose
// text comes back through the exchange; a sheet bound at PSCB_INITIALIZED,
// reached for its creation, initialisation and commands, ended either way.
#include "mfc42.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tltest.h"

namespace {

// Waits on a clock ten times the real one (set before the test main sets
// its own), so that a loaded machine still finds the windows in time.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
constexpr DWORD kLimit = 60000;

int RunProgram(const char* arg) {
  tltest::LinkRootFile("c/tests/mfc42_testprog", tltest::Program("mfc42_testprog"));
  std::string line = std::string("C:\\tests\\mfc42_testprog ") + arg;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 97;
  DWORD code = 99;
  if (WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 98);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

TEST(Mfc42Program, InitInstanceRunsOnceAndItsExitCodeEndsTheProcess) {
  EXPECT_EQ(RunProgram("1"), 41) << "ended with IDOK; a message loop would not have ended";
  EXPECT_EQ(RunProgram("2"), 42) << "ended with IDCANCEL";
}

// The exit code reaches the parent whole, negative ones too, whether the
// program ends after InitInstance or after its message loop.
TEST(Mfc42Program, TheExitCodeReachesTheParentWhole) {
  struct Case {
    const char* arg;
    DWORD want;
  } cases[] = {{"exit -1", 0xFFFFFFFFu}, {"exit -2", 0xFFFFFFFEu}, {"exit 100", 100u},
               {"exit 256", 256u},       {"loop -2", 0xFFFFFFFEu}, {"loop 0", 0u}};
  for (const Case& c : cases) EXPECT_EQ(static_cast<DWORD>(RunProgram(c.arg)), c.want) << c.arg;
}

// An edit that drops every "x" typed into it and counts what it saw.
class NoXEdit : public CWnd {
 public:
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override {
    if (message == WM_CHAR) {
      seen += static_cast<char>(w);
      if (w == 'x') return TRUE;
    }
    return CWnd::OnWndMsg(message, w, l, result);
  }
  std::string seen;
};

class TextDialog : public CDialog {
 public:
  TextDialog() : CDialog(100) {}
  BOOL OnInitDialog() override {
    subclassed = edit.SubclassDlgItem(1000, this);
    bound = FromHandlePermanent(m_hWnd) == this;
    return CDialog::OnInitDialog();
  }
  void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, 1000, text); }
  NoXEdit edit;
  CString text = "start";
  BOOL subclassed = FALSE;
  bool bound = false;
};

TEST(Mfc42Dialog, ASubclassedEditSeesTypedCharactersFirstAndTheTextComesBack) {
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow caption=\"Layer\"\nexpect id=1000 text=\"start\"\n"
                    "key focus Ctrl+A\ntype id=1000 \"axb\"\nclick id=1\n"));
  TextDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << tltest::ReadRootFile("ui/journal.txt");
  EXPECT_TRUE(dialog.subclassed);
  EXPECT_TRUE(dialog.bound);
  EXPECT_NE(dialog.edit.seen.find("axb"), std::string::npos) << dialog.edit.seen;
  EXPECT_STREQ(dialog.text, "ab");
  EXPECT_EQ(dialog.m_hWnd, nullptr) << "the binding ends with the window";
  EXPECT_EQ(dialog.edit.m_hWnd, nullptr);
}

TEST(Mfc42Dialog, CancelKeepsTheMembers) {
  ASSERT_TRUE(TlUiRunScript("timeout 60000\nwindow caption=\"Layer\"\ntype id=1000 \"zz\"\nkey Escape\n"));
  TextDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << tltest::ReadRootFile("ui/journal.txt");
  EXPECT_STREQ(dialog.text, "start");
}

class Page : public CPropertyPage {
 public:
  explicit Page(std::vector<std::string>* log) : CPropertyPage(101), log_(log) {}
  BOOL OnInitDialog() override {
    log_->push_back("page-init");
    return CPropertyPage::OnInitDialog();
  }
  std::vector<std::string>* log_;
};

class Sheet : public CPropertySheet {
 public:
  explicit Sheet(INT_PTR end) : CPropertySheet(7u), page(&log), end_(end) {
    AddPage(&page);
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
  }
  BOOL OnCreate() override {
    log.push_back("create");
    return TRUE;
  }
  BOOL OnInitDialog() override {
    log.push_back(FromHandlePermanent(m_hWnd) == this ? "init-bound" : "init-unbound");
    PostMessage(WM_COMMAND, MAKEWPARAM(901, BN_CLICKED), 0);
    return TRUE;
  }
  BOOL OnCommand(WPARAM w, LPARAM) override {
    if (LOWORD(w) != 901) return FALSE;
    log.push_back("command");
    if (end_ == IDOK)
      EndDialog(IDOK);
    else
      Default();  // comctl32 does not know 901: the sheet stays open
    if (end_ == IDCANCEL) PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
  }
  std::vector<std::string> log;
  Page page;

 private:
  INT_PTR end_;
};

TEST(Mfc42Sheet, TheSheetIsBoundAtItsInitialisationAndEndsEitherWay) {
  struct Case {
    INT_PTR end;
    INT_PTR result;
  } cases[] = {{IDOK, IDOK}, {IDCANCEL, IDCANCEL}};
  for (const Case& c : cases) {
    Sheet sheet(c.end);
    EXPECT_STREQ(sheet.m_strCaption, "\xB2\xE3") << "the string table entry in code page 936";
    EXPECT_EQ(sheet.DoModal(), c.result);
    EXPECT_EQ(sheet.log, (std::vector<std::string>{"create", "init-bound", "page-init", "command"})) << c.end;
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(sheet.page.m_hWnd, nullptr);
  }
}

}  // namespace
