// A dialog that posts itself WM_USER + 1 from its initialisation: the
// message reaches its handler once the dialog stands, hidden or not, with
// the parameters posted; a dialog without the handler leaves it alone.
#include <gtest/gtest.h>

#include <string>

#include "mfc42posted.h"
#include "tltest.h"

namespace {

class PostingDialog : public CPostingDialog {
 public:
  explicit PostingDialog(bool hide) : CPostingDialog(100), hide_(hide) {}
  BOOL OnInitDialog() override {
    CPostingDialog::OnInitDialog();
    if (hide_) ShowWindow(SW_HIDE);
    posted = PostToSelf(7, 9) != FALSE;
    return TRUE;
  }
  BOOL OnPostedMessage(WPARAM w, LPARAM l, LRESULT*) override {
    ++calls;
    EndDialog(static_cast<INT_PTR>(w * 100 + static_cast<WPARAM>(l)));
    return TRUE;
  }
  bool hide_;
  bool posted = false;
  int calls = 0;
};

TEST(Mfc42Posted, TheDialogsOwnMessageReachesItsHandler) {
  for (bool hide : {true, false}) {
    PostingDialog dialog(hide);
    EXPECT_EQ(dialog.DoModal(), 709) << "ended by the handler with what was posted";
    EXPECT_TRUE(dialog.posted);
    EXPECT_EQ(dialog.calls, 1);
  }
}

// Without a handler the message goes on to the dialog manager, which
// ignores it: the dialog stays until it is closed.
class PlainDialog : public CPostingDialog {
 public:
  PlainDialog() : CPostingDialog(100) {}
  BOOL OnInitDialog() override {
    CPostingDialog::OnInitDialog();
    PostToSelf();
    return TRUE;
  }
};

TEST(Mfc42Posted, WithoutAHandlerTheDialogStays) {
  ASSERT_TRUE(TlUiRunScript("timeout 60000\nwindow caption=\"Layer\"\nexpect id=1000 visible\nclick id=2\n"));
  PlainDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(TlUiWaitScript(60000), 0u) << tltest::ReadRootFile("ui/journal.txt");
}

}  // namespace
