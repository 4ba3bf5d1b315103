// The UI script played against real dialogs: the dialog runs modal on the
// test's thread while the script's thread works it through the input queue,
// as a user would. Also message boxes answered by the script, failures that
// stop it, the time-outs, snapshots, and the root's script carried from one
// process to the next.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tltest.h"
#include "win/exports.h"
#include "windows.h"

namespace {

// Starts a UI script on its own thread, lets a dialog or message box on the test's thread be
// worked by it, and then checks the dialog's result, the recorded commands and the journal.
// TlUiRunScript comes before DialogBoxParamA, which blocks until the script or the idle rule
// closes the dialog; TlUiWaitScript then gives 0 for a script that ran through and 1 for one that
// stopped at a failed step. This list is shared by the dialog procedures and the test bodies, and
// the fixture empties it before each test.
std::vector<WPARAM>& Commands() {
  static std::vector<WPARAM> c;
  return c;
}

// Records each WM_COMMAND whatever its notification code, because the test looks for selection and
// edit changes as well as clicks.
INT_PTR CALLBACK ListsProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    // The strings go in unsorted, yet the script expects "apple" at row 0 and "fig" at 1, so the
    // list has to sort them. In the combo box "two" is expected at 2, after "one" and "three".
    for (const char* s : {"pear", "apple", "fig"}) SendDlgItemMessageA(h, 30, LB_ADDSTRING, 0, (LPARAM)s);
    for (const char* s : {"one", "two", "three"}) SendDlgItemMessageA(h, 32, CB_ADDSTRING, 0, (LPARAM)s);
    return TRUE;
  }
  if (m == WM_COMMAND) {
    Commands().push_back(w);
    if (LOWORD(w) == IDCANCEL || LOWORD(w) == IDOK) EndDialog(h, LOWORD(w));
    return TRUE;
  }
  return FALSE;
}

// Keeps only commands whose high word is BN_CLICKED, which leaves out the edit control's
// notifications. BN_CLICKED is 0, so a click on control 11 is recorded as plain 11.
INT_PTR CALLBACK ManagerProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND) {
    if (HIWORD(w) == BN_CLICKED) Commands().push_back(w);
    if (LOWORD(w) == IDCANCEL || LOWORD(w) == IDOK) EndDialog(h, LOWORD(w));
    return TRUE;
  }
  return FALSE;
}

// Reads the file afresh on each call, so a loop that polls it sees entries written since the last
// look.
std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }

// Compares the whole packed value, control id in the low word and notification code in the high
// word, so the right control with another code does not match.
bool Has(const std::vector<WPARAM>& v, WPARAM w) { return std::find(v.begin(), v.end(), w) != v.end(); }

// Width and height from a PNG's header.
bool PngSize(const std::string& bytes, unsigned* w, unsigned* h) {
  // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type, 4 of
  // width, 4 of height. The comparison starts at 1 because the signature's first byte is not a
  // letter.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return false;
  // PNG stores numbers with the high byte first: 00 00 01 32 gives 256 + 50 = 306. The cast to
  // uint8_t comes first because a signed char of 0x80 or more would otherwise spread its sign over
  // the upper bits.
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

class ScriptTest : public ::testing::Test {
 protected:
  // Long enough that no idle end beats a busy machine's script.
  void SetUp() override {
    setenv("TESSALINE_UI_IDLE_MS", "6000000", 1);
    // The list is static and outlives a test, so clicks left by the previous one would satisfy
    // checks here.
    Commands().clear();
  }
  void TearDown() override {
    // A script still running would reach into the next test, whose TlUiRunScript would then be
    // refused with ERROR_BUSY. Waiting also comes before the idle limit is taken away.
    TlUiWaitScript(INFINITE);
    unsetenv("TESSALINE_UI_IDLE_MS");
  }
};

TEST_F(ScriptTest, TypingKeysClicksAndChecksWorkAModalDialog) {
  // Started before the dialog exists; the window step waits for it to appear, and the later steps
  // then act on that window.
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window caption=\"Manager\" template=400\n"
                    "type id=10 \"aB发\"\n"
                    "expect id=10 text=\"aB发\"\n"
                    "expect id=10 focused\n"
                    "key Tab\n"
                    "expect id=11 focused\n"
                    "check id=11 on\n"
                    "expect text=\"Check\" checked\n"
                    "click id=13\n"
                    "expect id=13 checked\n"
                    "expect id=12 unchecked\n"
                    "click id=16\n"  // disabled: the click reaches the dialog, no command
                    "expect id=16 disabled\n"
                    "expect id=17 hidden\n"
                    "expect class=\"Button\" count=9\n"
                    "paste id=18 \"xyz\"\n"
                    "expect id=18 text=\"xyz\"\n"
                    "key Alt+A\n"
                    "read id=10\n"
                    "snapshot \"manager.png\"\n"
                    "key Escape\n"));
  // Returns only when the final Escape arrives as IDCANCEL and ManagerProc ends the dialog.
  INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(400), nullptr, ManagerProc, 0);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << Journal();
  EXPECT_EQ(r, IDCANCEL);
  const std::vector<WPARAM> c = Commands();
  EXPECT_TRUE(Has(c, MAKEWPARAM(11, BN_CLICKED)));
  EXPECT_TRUE(Has(c, MAKEWPARAM(13, BN_CLICKED)));
  EXPECT_TRUE(Has(c, MAKEWPARAM(15, BN_CLICKED))) << "Alt+A clicks the button with the mnemonic";
  EXPECT_FALSE(Has(c, MAKEWPARAM(16, BN_CLICKED)));
  std::string j = Journal();
  // Script lines count from 1: timeout is 1, window is 2, so the type step is 3. Quotes inside a
  // journalled step are escaped with a backslash.
  EXPECT_NE(j.find("script-step line=3 step=\"type id=10 \\\"aB发\\\"\" result=ok"), std::string::npos) << j;
  EXPECT_NE(j.find("text=\"aB发\""), std::string::npos) << "read journals the state: " << j;
  EXPECT_EQ(j.find("script-fail"), std::string::npos) << j;
  unsigned w = 0, h = 0;
  ASSERT_TRUE(PngSize(tltest::ReadRootFile("ui/manager.png"), &w, &h));
  // 200 x 120 dialog units at 6 x 13 base units, with the frame and caption.
  EXPECT_EQ(w, 300u + 2 * 3);
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height: 200 * 6 / 4 = 300 and 120 * 13 / 8 = 195. With 3 pixels of frame on each side and
  // 19 of caption the picture is 306 by 220.
  EXPECT_EQ(h, 195u + 2 * 3 + 19);
}

// Setting a selection by message, as LB_SETCURSEL does, sends the parent no notification. The
// script's select has to act as the user would, so the test demands LBN_SELCHANGE and
// CBN_SELCHANGE from it.
TEST_F(ScriptTest, SelectionsInListsAndCombosAreAUsersChoice) {
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window caption=\"Lists\"\n"
                    "expect id=30 rows=3\n"
                    "expect id=30 row 0=\"apple\"\n"
                    "select id=30 \"fig\"\n"
                    "expect id=30 selected=1\n"
                    "select id=32 \"two\"\n"
                    "expect id=32 selected=2\n"
                    "expect id=32 text=\"two\"\n"
                    "type id=33 \"typed\"\n"
                    "expect id=33 text=\"typed\"\n"
                    "close\n"));
  INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(410), nullptr, ListsProc, 0);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << Journal();
  EXPECT_EQ(r, IDCANCEL) << "the close box";
  const std::vector<WPARAM> c = Commands();
  EXPECT_TRUE(Has(c, MAKEWPARAM(30, LBN_SELCHANGE)));
  EXPECT_TRUE(Has(c, MAKEWPARAM(32, CBN_SELCHANGE)));
  EXPECT_TRUE(Has(c, MAKEWPARAM(33, CBN_EDITCHANGE)));
}

TEST_F(ScriptTest, WhatsThisInAModalDialogAsksTheControlForHelp) {
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window caption=\"Manager\"\n"
                    "whatsthis id=15\n"
                    "whatsthis text=\"Check\"\n"
                    "key Escape\n"));
  INT_PTR r = DialogBoxParamA(
      nullptr, MAKEINTRESOURCEA(400), nullptr,
      [](HWND h, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
        switch (m) {
          case WM_INITDIALOG:
            // The caption's help button, as DS_CONTEXTHELP gives it.
            SetWindowLongA(h, GWL_EXSTYLE, GetWindowLongA(h, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
            // SWP_FRAMECHANGED makes the window work out its frame again after the style change;
            // the other flags keep place, size and order, so the zeros are ignored.
            SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
            return TRUE;
          case WM_HELP:
            // Help requests are stored as the bare control id, in order of arrival, so the final
            // comparison also checks that 15 was asked before 11.
            Commands().push_back(static_cast<WPARAM>(reinterpret_cast<const HELPINFO*>(l)->iCtrlId));
            return TRUE;
          case WM_COMMAND:
            if (LOWORD(w) == IDCANCEL) EndDialog(h, IDCANCEL);
            // The added 0x10000 sets clicks apart from help: a click on 15 would be stored as
            // 0x1000F, where the unmarked value would look just like a help request for 15.
            if (HIWORD(w) == BN_CLICKED && LOWORD(w) != IDCANCEL) Commands().push_back(0x10000 | LOWORD(w));
            return TRUE;
          default:
            return FALSE;
        }
      },
      0);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << Journal();
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{15, 11})) << "help for each control, and no click reached them";
}

// The type decides which buttons the box has, and the step names one by its English name or by its
// full label with mnemonic. The second case matches with ~= on a single character of the text,
// where the others give the whole text.
TEST_F(ScriptTest, MessageBoxesAnsweredByTheScriptSaySo) {
  struct Case {
    UINT type;
    const char* step;
    int answer;
  } cases[] = {
      {MB_YESNO, "answer text=\"保存吗?\" No", IDNO},
      {MB_YESNOCANCEL, "answer text~=\"存\" caption=\"Box\" Cancel", IDCANCEL},
      {MB_RETRYCANCEL, "answer text=\"保存吗?\" \"重试(&R)\"", IDRETRY},
      {MB_OK, "answer text=\"保存吗?\" OK", IDOK},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TlUiRunScript((std::string("timeout 500000\n") + c.step + "\n").c_str()));
    // The text is passed in the ANSI code page while the script spells it in UTF-8, so the answer
    // step matches only if both are brought to one encoding.
    int got = MessageBoxA(nullptr, "\xb1\xa3\xb4\xe6\xc2\xf0?", "Box", c.type);  // "保存吗?" in code page 936
    EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << c.step << Journal();
    EXPECT_EQ(got, c.answer) << c.step;
    std::string j = Journal();
    // Searches from the end, so a box journalled by an earlier case cannot stand in for this one.
    size_t at = j.rfind("message-box");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(j.find("by=script", at), std::string::npos) << j.substr(at);
  }
}

TEST_F(ScriptTest, TheFirstFailingStepStopsTheScriptWithItsReason) {
  setenv("TESSALINE_UI_IDLE_MS", "30000", 1);  // the dialog is left to the idle rule
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window caption=\"Manager\"\n"
                    "expect id=10 text=\"nope\"\n"
                    "key Escape\n"));
  // The failed expect keeps the Escape step from being sent, so here the idle rule must end the
  // dialog, again with IDCANCEL.
  INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(400), nullptr, ManagerProc, 0);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 1u);
  EXPECT_EQ(r, IDCANCEL);
  std::string j = Journal();
  // The edit control starts out empty, hence the empty pair of quotes after "found".
  EXPECT_NE(
      j.find("script-fail line=3 step=\"expect id=10 text=\\\"nope\\\"\" reason=\"expected text, found \\\"\\\"\""),
      std::string::npos)
      << j;
  EXPECT_EQ(j.find("line=4"), std::string::npos) << "nothing after the failure runs: " << j;
  EXPECT_NE(j.find("idle-end"), std::string::npos) << j;
}

// If the running step did not hold off the idle limit, the dialog would be gone after about 3000
// ms, and the expect that follows the 12000 ms wait would have no control to look at.
TEST_F(ScriptTest, TheIdleRuleWaitsWhileAStepRuns) {
  setenv("TESSALINE_UI_IDLE_MS", "3000", 1);
  ASSERT_TRUE(
      TlUiRunScript("timeout 500000\n"
                    "window caption=\"Manager\"\n"
                    "wait 12000\n"  // four idle limits inside one step
                    "expect id=10 visible\n"
                    "key Escape\n"));
  INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(400), nullptr, ManagerProc, 0);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << Journal();
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(Journal().find("idle-end"), std::string::npos) << Journal();
}

TEST_F(ScriptTest, WaitsEndAtTheirTimeOutNeitherEarlyNorLate) {
  // A window that never comes: the step fails after its time-out.
  DWORD start = GetTickCount();
  // No dialog is opened here; the script waits alone on its thread for a window that nobody
  // creates.
  ASSERT_TRUE(TlUiRunScript("timeout 3000\nwindow caption=\"Nobody\"\n"));
  EXPECT_EQ(TlUiWaitScript(INFINITE), 1u);
  // Unsigned subtraction stays right even if the tick count wraps between the two readings.
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 3000u);
  // The lower bound is exact and the upper one a hundred times the limit, which leaves room for a
  // slow machine yet still catches a wait that never ends by itself.
  EXPECT_LT(took, 300000u);
  EXPECT_NE(Journal().find("not found within 3000 ms"), std::string::npos) << Journal();
  // TlUiWaitScript's own limit.
  ASSERT_TRUE(TlUiRunScript("wait 20000\n"));
  EXPECT_FALSE(TlUiRunScript("wait 1\n")) << "one script at a time";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  start = GetTickCount();
  // A time-out here ends only the wait. The script runs on, and the INFINITE wait below still
  // collects its 0.
  EXPECT_EQ(TlUiWaitScript(2000), static_cast<DWORD>(WAIT_TIMEOUT));
  took = GetTickCount() - start;
  EXPECT_GE(took, 2000u);
  // Staying under 20000 shows that the call returned on its own limit and not because the script
  // had finished.
  EXPECT_LT(took, 20000u);
  EXPECT_EQ(TlUiWaitScript(INFINITE), 0u);
}

// A control whose text only its own procedure knows: changing it changes no
// window of the root.
std::atomic<int> g_lateReady{0};
LRESULT CALLBACK LateTextProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // w counts the terminating null, so a buffer of 4 receives "rea" and the result is 3. With w at
  // 0 there is no room even for the null, and the default procedure answers.
  if (m == WM_GETTEXT && w > 0) {
    const char* t = g_lateReady.load() ? "ready" : "waiting";
    lstrcpynA(reinterpret_cast<char*>(l), t, static_cast<int>(w));
    return lstrlenA(reinterpret_cast<char*>(l));
  }
  return DefWindowProcA(h, m, w, l);
}

// What a waiting step looks for comes after the step began to wait: a
// window made hidden, retitled and shown (the windows of the root change
// and wake the step), and a control's text that changes no window (seen at
// a later look). Each step finds it and the script ends well.
TEST_F(ScriptTest, AWaitingStepSeesWhatComesWhileItWaits) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = LateTextProc;
  wc.lpszClassName = "TlLateText";
  RegisterClassA(&wc);
  struct Case {
    const char* script;
    int kind;  // 0: the window comes later; 1: the control's text changes later
  } cases[] = {
      {"timeout 500000\nwindow caption=\"Later\"\n", 0},
      {"timeout 500000\nwindow caption=\"Host\"\nread text=\"ready\"\n", 1},
  };
  for (const Case& c : cases) {
    g_lateReady = 0;
    // Marks where this case's journal entries begin; the searches below start there, so matching
    // lines from the previous case are passed over.
    const size_t before = Journal().size();
    // Kind 0 starts hidden under the wrong caption, so the script cannot find it yet. Kind 1 is
    // visible from the start, and only its child's text is still to come.
    HWND top = CreateWindowExA(0, "STATIC", c.kind == 0 ? "Early" : "Host", WS_OVERLAPPED | (c.kind ? WS_VISIBLE : 0),
                               0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    if (c.kind == 1)
      CreateWindowExA(0, "TlLateText", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(TlUiRunScript(c.script));
    bool changed = false;
    // A limit of 0 merely polls the script. The count bounds the loop: at up to 10 ms a turn, it
    // waits about 1000 seconds at most, beyond the script's own 500.
    for (int i = 0; i < 100000 && TlUiWaitScript(0) == WAIT_TIMEOUT; ++i) {
      // The windows belong to this thread, so messages sent to them from the script's thread are
      // handled only while it pumps. The 10 ms limit brings the loop round to the journal even
      // when no input arrives.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      // The change comes once the step before the waiting one is done.
      if (!changed &&
          Journal().find(c.kind == 0 ? "line=1 step=\"timeout" : "line=2 step=\"window", before) != std::string::npos) {
        changed = true;
        if (c.kind == 0) {
          SetWindowTextA(top, "Later");
          ShowWindow(top, SW_SHOW);
        } else {
          g_lateReady = 1;
        }
      }
    }
    // Fails if the script ended before the change was made, in which case no step had really
    // waited for it.
    EXPECT_TRUE(changed) << c.script;
    EXPECT_EQ(TlUiWaitScript(INFINITE), 0u) << c.script << Journal().substr(before);
    EXPECT_EQ(Journal().find("script-fail", before), std::string::npos) << Journal().substr(before);
    DestroyWindow(top);
  }
}

TEST_F(ScriptTest, SnapshotsOfAWindowAndOfAControl) {
  // A modeless dialog returns at once, which lets the test photograph it directly and later pump
  // messages itself.
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(200), nullptr, ManagerProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  std::string path = tltest::Root() + "/whole.png";
  ASSERT_TRUE(TlUiSnapshot(dlg, path.c_str())) << GetLastError();
  RECT wr;
  GetWindowRect(dlg, &wr);
  unsigned w = 0, h = 0;
  ASSERT_TRUE(PngSize(tltest::ReadRootFile("whole.png"), &w, &h));
  // The picture covers the whole window rectangle, frame and caption included, not just the client
  // area.
  EXPECT_EQ(w, static_cast<unsigned>(wr.right - wr.left));
  EXPECT_EQ(h, static_cast<unsigned>(wr.bottom - wr.top));
  // A control's rectangle, taken by a script while the dialog's thread pumps.
  ASSERT_TRUE(TlUiRunScript("timeout 500000\nwindow caption=\"Setup\"\nsnapshot \"button.png\" id=1\n"));
  MSG m;
  // The script's snapshot needs the dialog's thread to answer, so this thread pumps until the poll
  // stops reporting a time-out.
  while (TlUiWaitScript(0) == WAIT_TIMEOUT) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageA(dlg, &m)) DispatchMessageA(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  EXPECT_EQ(TlUiWaitScript(0), 0u) << Journal();
  // A bare file name in a script lands in the root's ui folder, while TlUiSnapshot above wrote to
  // the full path it was given.
  ASSERT_TRUE(PngSize(tltest::ReadRootFile("ui/button.png"), &w, &h));
  EXPECT_EQ(w, 75u);
  EXPECT_EQ(h, 23u);
  // What cannot be taken.
  EXPECT_FALSE(TlUiSnapshot(GetDlgItem(dlg, 1), path.c_str())) << "a control is not a top-level window";
  EXPECT_FALSE(TlUiSnapshot(dlg, (tltest::Root() + "/no/such/folder/x.png").c_str()));
  EXPECT_FALSE(TlUiSnapshot(reinterpret_cast<HWND>(0x7777), path.c_str()));
  // Checked straight after the call with the made-up handle, so the error belongs to that call and
  // not to the two refusals before it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(dlg);
}

TEST_F(ScriptTest, TheRootsScriptGoesOnInTheNextProcess) {
  tltest::LinkRootFile("c/tools/tlchild_script.exe", tltest::Program("tlchild_script"));
  std::string script = tltest::Root() + "/play.txt";
  tltest::WriteRootFile("play.txt",
                        "timeout 500000\n"
                        "answer text=\"first\" Yes\n"
                        "answer text=\"second\" No\n");
  auto run = [&](const char* text) {
    std::string line = std::string("C:\\tools\\tlchild_script.exe ") + text;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // The child copies the environment when it is created, so the variable is set just for that
    // call and removed from the test's own process right after.
    setenv("TESSALINE_UI_SCRIPT", script.c_str(), 1);
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    unsetenv("TESSALINE_UI_SCRIPT");
    ASSERT_TRUE(ok) << GetLastError();
    // Waiting for the exit keeps the two children from overlapping, so the first has finished with
    // the script before the second takes it up.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 1000000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  };
  run("first");
  run("second");
  // 6 is IDYES and 7 is IDNO, the answers the script gives to the two boxes.
  EXPECT_EQ(tltest::ReadRootFile("answer-first.txt"), "6\n") << Journal();
  EXPECT_EQ(tltest::ReadRootFile("answer-second.txt"), "7\n") << Journal();
  std::string j = Journal();
  EXPECT_NE(j.find("script-step line=3"), std::string::npos) << j;
}

}  // namespace
