// Beeps, help calls and session events: what they send, what they answer
// and the journal lines they leave.
#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "ui_test_util.h"
#include "win/ctl3d.h"
#include "win/wts.h"
#include "windows.h"

namespace {

using uitest::Recorder;
using Session = uitest::UiTest;

// Each test calls a user32 function, then compares its return value, the messages the shared
// Recorder saw and the text of the journal file. The journal is read afresh for each check and
// searched whole, so every table row looks for a text that differs from the other rows'. In the
// second test a hook on the Recorder answers for the windows that refuse, and it is taken off
// before the console events, where the Recorder shows which window a registration reaches.
std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }

TEST_F(Session, BeepsAndHelpAreJournalled) {
  EXPECT_TRUE(MessageBeep(0xFFFFFFFF));
  EXPECT_NE(Journal().find("beep type=0xFFFFFFFF"), std::string::npos);
  HWND dlg = Make("dlg", WS_POPUP);
  HWND known = Make("k", WS_CHILD, dlg, 101);
  HWND unknown = Make("u", WS_CHILD, dlg, 102);
  // Pairs of control id and help context, ended by 0, 0. Control 101 finds 5002; 102 is in no
  // pair, so its line reads context=none.
  static const DWORD pairs[] = {100, 5001, 101, 5002, 0, 0};
  // The rows that name app.hlp need this file to exist; missing.hlp is never written, so its row
  // expects FALSE.
  tltest::WriteRootFile("c/help/app.hlp", "help");
  struct Case {
    HWND h;
    const char* file;
    UINT cmd;
    ULONG_PTR data;
    BOOL want;
    const char* line;
  } cases[] = {
      {known, "C:\\help\\app.hlp", HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(pairs), TRUE,
       "command=HELP_WM_HELP control=101 context=5002"},
      {unknown, "C:\\help\\app.hlp", HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(pairs), TRUE,
       "command=HELP_CONTEXTMENU control=102 context=none"},
      {dlg, "C:\\help\\missing.hlp", HELP_CONTEXT, 7, FALSE, "command=HELP_CONTEXT context=7"},
      {dlg, "C:\\help\\app.hlp", HELP_QUIT, 0, TRUE, "command=HELP_QUIT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinHelpA(c.h, c.file, c.cmd, c.data), c.want) << c.line;
    EXPECT_NE(Journal().find(c.line), std::string::npos) << c.line;
  }
  EXPECT_TRUE(Ctl3dRegister(nullptr));
  EXPECT_TRUE(Ctl3dAutoSubclass(nullptr));
  EXPECT_TRUE(Ctl3dUnregister(nullptr));
}

TEST_F(Session, LogOffSuspendAndConsoleEvents) {
  HWND a = Make("a", WS_POPUP);
  HWND b = Make("b", WS_POPUP);
  // Static because the hook below captures nothing yet has to read them. Statics keep their values
  // if the test runs again in one process, hence the reset.
  static HWND refuser, denier;
  refuser = denier = nullptr;
  Recorder::Get().hook = [](HWND h, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    if (m == WM_QUERYENDSESSION && h == refuser) {
      *r = FALSE;
      return true;
    }
    if (m == WM_POWERBROADCAST && w == PBT_APMQUERYSUSPEND && h == denier) {
      *r = BROADCAST_QUERY_DENY;
      return true;
    }
    return false;
  };
  struct Case {
    const char* event;
    HWND refuse, deny;
    BOOL want;
    // `keep` picks the messages to compare, `seenByA` is what window a must have got of them. When
    // b denies a suspend, a gets two WM_POWERBROADCAST, against one when nobody denies.
    std::vector<UINT> keep, seenByA;
    const char* line;
  } cases[] = {
      {"logoff",
       nullptr,
       nullptr,
       TRUE,
       {WM_QUERYENDSESSION, WM_ENDSESSION},
       {WM_QUERYENDSESSION, WM_ENDSESSION},
       "event=logoff agreed=1"},
      {"logoff",
       b,
       nullptr,
       FALSE,
       {WM_QUERYENDSESSION, WM_ENDSESSION},
       {WM_QUERYENDSESSION, WM_ENDSESSION},
       "event=logoff agreed=0"},
      {"suspend",
       nullptr,
       b,
       FALSE,
       {WM_POWERBROADCAST},
       {WM_POWERBROADCAST, WM_POWERBROADCAST},
       "event=suspend denied=1"},
      {"suspend", nullptr, nullptr, TRUE, {WM_POWERBROADCAST}, {WM_POWERBROADCAST}, "event=suspend denied=0"},
  };
  for (const Case& c : cases) {
    refuser = c.refuse;
    denier = c.deny;
    // Without this the messages of the row before would count in this one.
    Recorder::Get().Clear();
    EXPECT_EQ(TlUiSession(c.event), c.want) << c.line;
    EXPECT_EQ(Recorder::Get().Of(a, c.keep), c.seenByA) << c.line;
    EXPECT_NE(Journal().find(c.line), std::string::npos) << c.line;
    if (std::string(c.event) == "logoff")
      for (const uitest::Seen& s : Recorder::Get().All())
        if (s.msg == WM_ENDSESSION) {
          // wParam carries the verdict, also to the window that refused: 1 when both agree, 0 when
          // b does not.
          EXPECT_EQ(s.wParam, static_cast<WPARAM>(c.want)) << "the outcome to all";
        }
  }
  Recorder::Get().hook = nullptr;
  // Console events reach registered windows only, until they unregister.
  ASSERT_TRUE(WTSRegisterSessionNotification(a, NOTIFY_FOR_THIS_SESSION));
  Recorder::Get().Clear();
  EXPECT_TRUE(TlUiSession("console-disconnect"));
  EXPECT_TRUE(TlUiSession("console-connect"));
  // Filled in order of arrival, so the comparison also fails if connect comes before disconnect.
  std::vector<WPARAM> codes;
  for (const uitest::Seen& s : Recorder::Get().All()) {
    if (s.msg != WM_WTSSESSION_CHANGE) continue;
    EXPECT_EQ(s.hwnd, a);
    EXPECT_EQ(s.lParam, 1) << "session 1";
    codes.push_back(s.wParam);
  }
  EXPECT_EQ(codes, (std::vector<WPARAM>{WTS_CONSOLE_DISCONNECT, WTS_CONSOLE_CONNECT}));
  ASSERT_TRUE(WTSUnRegisterSessionNotification(a));
  Recorder::Get().Clear();
  TlUiSession("console-connect");
  EXPECT_TRUE(Recorder::Get().Of(nullptr, {WM_WTSSESSION_CHANGE}).empty());
  EXPECT_FALSE(TlUiSession("reboot"));
  EXPECT_FALSE(WTSRegisterSessionNotification(reinterpret_cast<HWND>(0x12345), NOTIFY_FOR_THIS_SESSION));
}

}  // namespace
