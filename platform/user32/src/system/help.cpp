// Beeps, help and session events. Nothing is sounded, shown or started:
// each call is journalled with what it asked for. A help call succeeds when
// its file exists under the root. Session events send the platform's
// messages to the root's windows and journal the outcome; they end no
// process.
#include <cstdio>
#include <string>

#include "internal/ui.h"

namespace tl::ui {
std::string Quote(const std::u16string& s);
}

using namespace tl::ui;

namespace {

// Gives null for a command not listed; WinHelpA then journals its number.
const char* HelpName(UINT cmd) {
  switch (cmd) {
    case HELP_CONTEXT:
      return "HELP_CONTEXT";
    case HELP_QUIT:
      return "HELP_QUIT";
    case HELP_CONTENTS:
      return "HELP_CONTENTS";
    case HELP_CONTEXTPOPUP:
      return "HELP_CONTEXTPOPUP";
    case HELP_CONTEXTMENU:
      return "HELP_CONTEXTMENU";
    case HELP_FINDER:
      return "HELP_FINDER";
    case HELP_WM_HELP:
      return "HELP_WM_HELP";
    default:
      return nullptr;
  }
}

// Sends to every top-level window of the root, each with its own limit.
std::vector<std::pair<HWND, DWORD_PTR>> SendAll(UINT msg, WPARAM w, LPARAM l, bool onlyMarked) {
  // Handles are gathered under the lock and the messages sent after it is released, because a
  // receiver may call something that takes the lock itself, such as TlUiSetSessionNotify.
  std::vector<HWND> all;
  {
    SharedLock lock;
    if (onlyMarked) {
      SharedTable* t = Shared();
      for (uint32_t i = 1; t && i < kWndSlots; ++i) {
        // The handle is built from the slot and its serial, then must still pass as live before it
        // is used.
        HWND h = MakeHwnd(i, t->wnds[i].serial);
        if (t->wnds[i].used && t->wnds[i].wtsNotify && LiveEntryLocked(h)) all.push_back(h);
      }
    } else {
      all = TopLevelLocked();
    }
  }
  std::vector<std::pair<HWND, DWORD_PTR>> out;
  for (HWND h : all) {
    DWORD_PTR r = 0;
    // A window that does not answer within 5 seconds is missing from the result. The limits add
    // up: three hung windows can hold the caller for about 15 seconds.
    if (SendMessageTimeoutA(h, msg, w, l, SMTO_NORMAL, 5000, &r)) out.push_back({h, r});
  }
  return out;
}

}  // namespace

extern "C" {

BOOL WINAPI MessageBeep(UINT type) {
  char f[32];
  snprintf(f, sizeof f, "type=0x%X", type);
  TlUiJournal("beep", f);
  return TRUE;
}

int WINAPI GetDlgCtrlID(HWND h) { return static_cast<int>(GetWindowLongPtrA(h, GWLP_ID)); }

BOOL WINAPI WinHelpA(HWND h, LPCSTR file, UINT cmd, ULONG_PTR data) {
  const char* name = HelpName(cmd);
  std::string f = "file=" + Quote(file ? FromAnsi(file) : std::u16string());
  f += " command=" + (name ? std::string(name) : std::to_string(cmd));
  if (cmd == HELP_WM_HELP || cmd == HELP_CONTEXTMENU) {
    // The control's id and its context number from the caller's pairs.
    int id = GetDlgCtrlID(h);
    std::string context = "none";
    // `data` points to pairs of control id and context number, ended by a pair of zeros. For
    // control 102, the pairs 101, 5001, 102, 5002, 0, 0 give context 5002. A null pointer or an id
    // not listed leaves "none".
    const auto* pairs = reinterpret_cast<const DWORD*>(data);
    for (int i = 0; pairs && i < 4096 && (pairs[2 * i] || pairs[2 * i + 1]); ++i)
      if (pairs[2 * i] == static_cast<DWORD>(id)) {
        context = std::to_string(pairs[2 * i + 1]);
        break;
      }
    f += " control=" + std::to_string(id) + " context=" + context;
  } else if (cmd == HELP_CONTEXT || cmd == HELP_CONTEXTPOPUP) {
    f += " context=" + std::to_string(data);
  }
  // Journalled before the file is checked, so a call that fails is on record too.
  TlUiJournal("help", f.c_str());
  // Quitting help needs no file.
  if (cmd == HELP_QUIT && !file) return TRUE;
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  DWORD attrs = GetFileAttributesA(file);
  // A directory counts as a missing file.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI TlUiSetSessionNotify(HWND h, BOOL on) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The mark is kept in the shared table, where SendAll looks for it when only marked windows are
  // wanted.
  e->wtsNotify = on ? 1 : 0;
  return TRUE;
}

BOOL WINAPI TlUiSession(const char* event) {
  // A null event becomes an empty name, which matches no event and ends in
  // ERROR_INVALID_PARAMETER. Names are compared exactly, case included.
  std::string ev = event ? event : "";
  if (ev == "logoff") {
    bool agreed = true;
    // Each window is asked even after one has refused. Only an answer of zero refuses; a window
    // that timed out is not in the list and so does not block the logoff.
    for (auto& [h, r] : SendAll(WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF), false))
      if (!r) agreed = false;
    // The second round tells the windows the outcome in wParam, so it must follow the whole first
    // round.
    SendAll(WM_ENDSESSION, agreed ? TRUE : FALSE, static_cast<LPARAM>(ENDSESSION_LOGOFF), false);
    TlUiJournal("session", agreed ? "event=logoff agreed=1" : "event=logoff agreed=0");
    return agreed ? TRUE : FALSE;
  }
  if (ev == "suspend") {
    bool denied = false;
    // Only BROADCAST_QUERY_DENY denies; any other answer, zero included, lets the suspend pass.
    for (auto& [h, r] : SendAll(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 1, false))
      if (r == static_cast<DWORD_PTR>(BROADCAST_QUERY_DENY)) denied = true;
    // Windows that already prepared for the suspend learn here that it is off.
    if (denied) SendAll(WM_POWERBROADCAST, PBT_APMQUERYSUSPENDFAILED, 0, false);
    TlUiJournal("session", denied ? "event=suspend denied=1" : "event=suspend denied=0");
    return denied ? FALSE : TRUE;
  }
  if (ev == "console-disconnect" || ev == "console-connect") {
    WPARAM code = ev == "console-connect" ? 1 /* WTS_CONSOLE_CONNECT */ : 2 /* WTS_CONSOLE_DISCONNECT */;
    // Goes only to windows marked through TlUiSetSessionNotify. The count journalled is of those
    // that answered in time, not of those marked.
    size_t n = SendAll(WM_WTSSESSION_CHANGE, code, 1, true).size();
    std::string f = "event=" + ev + " windows=" + std::to_string(n);
    TlUiJournal("session", f.c_str());
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
