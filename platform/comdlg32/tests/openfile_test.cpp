// The open-file dialog, answered by a second thread as a user would: a file
// chosen by name, the type filter, the default extension, a missing file
// with OFN_FILEMUSTEXIST, a buffer too small, Cancel and a bad record size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tltest.h"
#include "win/commdlg.h"
#include "windows.h"

namespace {

HWND WaitFor(const char* cls, const char* title) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 300000) {
    HWND h = FindWindowA(cls, title);
    if (h && IsWindowVisible(h)) return h;
    Sleep(10);
  }
  return nullptr;
}

std::vector<std::string> Items(HWND lb) {
  std::vector<std::string> out;
  LRESULT n = SendMessageA(lb, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char buf[MAX_PATH];
    SendMessageA(lb, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    out.push_back(buf);
  }
  return out;
}

class OpenFileTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TESSALINE_UI_IDLE_MS"); }
  void SetUp() override {
    setenv("TESSALINE_UI_IDLE_MS", "6000000", 1);  // only the user thread answers
    tltest::WriteRootFile("c/data/report.txt", "x");
    tltest::WriteRootFile("c/data/table.csv", "x");
    tltest::WriteRootFile("c/data/sub/inner.txt", "x");
    ofn_ = {};
    ofn_.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    ofn_.lpstrFilter = "Text (*.txt)\0*.txt\0All (*.*)\0*.*\0";
    ofn_.nFilterIndex = 1;
    ofn_.lpstrFile = file_;
    ofn_.nMaxFile = sizeof file_;
    ofn_.lpstrInitialDir = "C:\\data";
    ofn_.lpstrTitle = "Pick";
    ofn_.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    file_[0] = 0;
  }
  // Runs the dialog with `user` acting on it from another thread.
  BOOL Run(const std::function<void(HWND)>& user) {
    std::thread t([&] {
      HWND dlg = WaitFor("#32770", "Pick");
      if (dlg) user(dlg);
    });
    BOOL r = GetOpenFileNameA(&ofn_);
    t.join();
    return r;
  }
  static void Type(HWND dlg, const char* name) {
    SetDlgItemTextA(dlg, 1152, name);
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
  }
  OPENFILENAMEA ofn_;
  char file_[MAX_PATH];
};

TEST_F(OpenFileTest, AFileChosenByNameAnswersItsFullPath) {
  std::vector<std::string> files, folders;
  EXPECT_TRUE(Run([&](HWND dlg) {
    files = Items(GetDlgItem(dlg, 1120));
    folders = Items(GetDlgItem(dlg, 1121));
    Type(dlg, "report.txt");
  }));
  EXPECT_EQ(files, std::vector<std::string>{"report.txt"}) << "the type filter";
  EXPECT_EQ(folders, (std::vector<std::string>{"[..]", "[sub]"}));
  EXPECT_STREQ(file_, "C:\\data\\report.txt");
  EXPECT_EQ(ofn_.nFileOffset, 8);
  EXPECT_EQ(ofn_.nFileExtension, 15);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(OpenFileTest, FoldersPatternsAndTheDefaultExtension) {
  ofn_.lpstrDefExt = "txt";
  ofn_.lStructSize = sizeof ofn_;
  std::vector<std::string> inSub, csv;
  EXPECT_TRUE(Run([&](HWND dlg) {
    Type(dlg, "sub");  // a folder's name enters it
    inSub = Items(GetDlgItem(dlg, 1120));
    Type(dlg, "..");
    Type(dlg, "*.csv");  // a pattern filters
    csv = Items(GetDlgItem(dlg, 1120));
    Type(dlg, "sub\\inner");  // the default extension is added
  }));
  EXPECT_EQ(inSub, std::vector<std::string>{"inner.txt"});
  EXPECT_EQ(csv, std::vector<std::string>{"table.csv"});
  EXPECT_STREQ(file_, "C:\\data\\sub\\inner.txt");
}

TEST_F(OpenFileTest, AMissingFileGivesABoxAndTheDialogStays) {
  bool boxSeen = false, stillThere = false;
  EXPECT_FALSE(Run([&](HWND dlg) {
    std::thread typing([&] { Type(dlg, "absent.txt"); });
    HWND box = WaitFor("#32770", "Pick");
    // The box has the dialog's caption; find the one that is not the dialog,
    // once it is shown: a box still being built may lack its OK button, and a
    // click that goes nowhere leaves both runs to their idle limit.
    for (int i = 0; i < 1000 && (!box || box == dlg); ++i) {
      Sleep(10);
      for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT))
        if (h != dlg && IsWindowVisible(h) && GetDlgItem(h, 0xFFFF) && GetDlgItem(h, IDOK)) box = h;
    }
    if (box && box != dlg) {
      boxSeen = true;
      SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
    typing.join();
    stillThere = IsWindowVisible(dlg);
    SendMessageA(GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0);
  }));
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "Cancel";
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("message-box"), std::string::npos);
}

TEST_F(OpenFileTest, BufferTooSmallAndBadRecordSize) {
  ofn_.nMaxFile = 8;
  EXPECT_FALSE(Run([&](HWND dlg) { Type(dlg, "report.txt"); }));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD need = 0;
  memcpy(&need, file_, 2);
  EXPECT_EQ(need, 19) << "the size it needs";

  ofn_.lStructSize = 76;
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

}  // namespace
