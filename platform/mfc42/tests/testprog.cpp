// A program of the class layer: its InitInstance runs dialog 100, which
// ends itself with the code its command line names, leaves 40 + that code
// as the exit code and answers FALSE, so that no message loop runs.
// "exit N" leaves N without a dialog; "loop N" leaves N and answers TRUE,
// so that the message loop runs until the quit it posted.
#include <cstdlib>
#include <cstring>

#include "mfc42.h"

namespace {

class ShortDialog : public CDialog {
 public:
  explicit ShortDialog(int code) : CDialog(100), code_(code) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    PostMessage(WM_COMMAND, MAKEWPARAM(code_, BN_CLICKED), 0);
    return TRUE;
  }

 private:
  int code_;
};

class TestProgram : public CWinApp {
 public:
  BOOL InitInstance() override {
    if (std::strncmp(m_lpCmdLine, "exit ", 5) == 0) {
      m_nExitCode = std::atoi(m_lpCmdLine + 5);
      return FALSE;
    }
    if (std::strncmp(m_lpCmdLine, "loop ", 5) == 0) {
      m_nExitCode = std::atoi(m_lpCmdLine + 5);
      PostQuitMessage(0);
      return TRUE;
    }
    ShortDialog dialog(std::atoi(m_lpCmdLine));
    m_nExitCode = 40 + static_cast<int>(dialog.DoModal());
    // A message loop would wait for this window's thread forever.
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    return FALSE;
  }
};

TestProgram g_program;

}  // namespace

TL_MFC_PROGRAM()
