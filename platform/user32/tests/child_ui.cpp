// Second process for the window tests. The first argument that names a
// command selects what it does:
//   serve <class> <title> <ready> [<user data>]
//       a window of <class> (its procedure answers WM_USER with wParam + 1,
//       notes WM_WININICHANGE texts in <root>/winini.txt and the wParam of
//       each WM_USER + 2 in <root>/posts.txt, sends WM_USER back to the
//       window in lParam for WM_USER + 1), the number of the registered
//       message "TlTestMessage" in <root>/regmsg.txt; sets event <ready> and
//       pumps until WM_CLOSE or WM_QUIT
//   stuck <class> <title> <ready> <go>
//       a window that never pumps; when event <go> is set the process ends
//       with its window still there
//   post-thread <tid> <count>
//       posts WM_USER + 7 with wParam 0 .. count-1 to thread <tid>
//   clip-set <text>
//       puts <text> on the clipboard as CF_TEXT
//   clip-get
//       writes the clipboard's CF_TEXT to <root>/clip.txt
//   late-thread
//       a thread with a window that ends only while the process exits,
//       after the process's static objects are destroyed; exits 0
//   controls <ready>
//       a serving window (class TlCtlHost) with a multi-line ES_WANTRETURN
//       edit, a progress bar, a list view and a tab control, and a dialog;
//       writes their handles (edit, progress, list view, tab, dialog, host)
//       to <root>/controls.txt, sets event <ready> and pumps until WM_CLOSE
//   send <class> <msg>
//       sends <msg> to the window of <class> and ends
//   threads
//       makes threads with a pumping window each until one cannot have a
//       window; that thread, without a queue, sends WM_USER 41 to the first
//       window and broadcasts; writes "<windows> <error> <answer>" to
//       <root>/threads.txt
//
// The serving window's WM_USER + 3 waits (at most 6000 s, scaled) for the event
// TlUiGo before it answers 3.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win/commctrl.h"
#include "windows.h"

namespace {

void Append(const char* file, const std::string& line) {
  std::string path = std::string(getenv("TESSALINE_ROOT")) + "/" + file;
  FILE* f = fopen(path.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

LRESULT CALLBACK ServeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_USER:
      return static_cast<LRESULT>(w + 1);
    case WM_USER + 1:
      return SendMessageA(reinterpret_cast<HWND>(l), WM_USER, w, 0) * 10;
    case WM_USER + 2:
      Append("posts.txt", std::to_string(w));
      return 0;
    case WM_USER + 3: {
      HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "TlUiGo");
      if (go) {
        WaitForSingleObject(go, 6000000);
        CloseHandle(go);
      }
      return 3;
    }
    case WM_WININICHANGE:
      Append("winini.txt", l ? reinterpret_cast<const char*>(l) : "(null)");
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

HWND MakeWindow(const char* cls, const char* title) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ServeProc;
  wc.lpszClassName = cls;
  if (!RegisterClassA(&wc)) return nullptr;
  return CreateWindowExA(0, cls, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

bool SetNamed(const char* name) {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (!e) return false;
  SetEvent(e);
  CloseHandle(e);
  return true;
}

std::atomic<bool> g_lateGo{false};
HANDLE g_lateThread = nullptr;

DWORD WINAPI LateThread(void*) {
  MakeWindow("TlLateClass", "late");
  while (!g_lateGo.load()) Sleep(1);
  return 0;  // the thread's queue and window go as it ends
}

// Registered before anything of the layer exists, so it runs after the
// layer's own exit handlers.
void EndLateThread() {
  g_lateGo.store(true);
  WaitForSingleObject(g_lateThread, 600000);
}

// A dialog of no items, from a template in memory.
HWND MakeDialog(HWND owner) {
  alignas(4) WORD t[32] = {};
  auto* d = reinterpret_cast<DLGTEMPLATE*>(t);
  d->style = WS_POPUP | WS_CAPTION;
  d->cx = 100;
  d->cy = 50;
  // No menu, the dialog class, no title (three zero words after the record).
  return CreateDialogIndirectParamA(
      nullptr, d, owner, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
}

int Controls(const char* ready) {
  InitCommonControls();
  HWND host = MakeWindow("TlCtlHost", "controls");
  if (!host) return 70;
  auto child = [&](const char* cls, DWORD style, int id) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 80, 40, host,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  };
  HWND all[] = {child("Edit", ES_MULTILINE | ES_WANTRETURN, 1),
                child(PROGRESS_CLASSA, 0, 2),
                child(WC_LISTVIEWA, LVS_REPORT, 3),
                child(WC_TABCONTROLA, 0, 4),
                MakeDialog(host),
                host};
  for (HWND h : all) {
    if (!h) return 71;
    Append("controls.txt", std::to_string(reinterpret_cast<uintptr_t>(h)));
  }
  if (!SetNamed(ready)) return 72;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

LRESULT CALLBACK PumpProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return static_cast<LRESULT>(w + 1);
  return DefWindowProcA(h, m, w, l);
}

int Threads() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PumpProc;
  wc.lpszClassName = "TlPumpClass";
  if (!RegisterClassA(&wc)) return 80;
  std::vector<std::thread> threads;
  std::vector<HWND> windowsMade;
  std::atomic<HWND> first{nullptr};
  int windows = 0;
  DWORD error = 0;
  LRESULT answer = -1;
  // Each thread answers whether it has a window, then pumps until WM_QUIT.
  for (int i = 0; i < 2048 && !error; ++i) {
    HANDLE answered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<HWND> made{nullptr};
    std::atomic<DWORD> err{0};
    std::atomic<LRESULT> got{-1};
    threads.emplace_back([&, answered] {
      HWND h = CreateWindowExA(0, "TlPumpClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      if (!h) {
        err.store(GetLastError());
        DWORD_PTR r = 0;
        if (SendMessageTimeoutA(first.load(), WM_USER, 41, 0, SMTO_NORMAL, 100000, &r)) got.store(r);
        SendMessageTimeoutA(HWND_BROADCAST, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 1000, &r);
        SetEvent(answered);
        return;
      }
      if (!first.load()) first.store(h);
      made.store(h);
      SetEvent(answered);
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      DestroyWindow(h);
    });
    if (WaitForSingleObject(answered, 600000) != WAIT_OBJECT_0) return 81;
    CloseHandle(answered);
    if (made.load()) {
      windowsMade.push_back(made.load());
      ++windows;
    } else {
      error = err.load();
      answer = got.load();
    }
  }
  Append("threads.txt", std::to_string(windows) + " " + std::to_string(error) + " " + std::to_string(answer));
  for (HWND h : windowsMade) PostMessageA(h, WM_QUIT, 0, 0);
  for (std::thread& t : threads) t.join();
  return 0;
}

int Run(int argc, char** argv, int i) {
  std::string cmd = argv[i];
  auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
  if (cmd == "serve") {
    HWND h = MakeWindow(arg(1), arg(2));
    if (!h) return 10;
    if (*arg(4)) SetWindowLongPtrA(h, GWLP_USERDATA, static_cast<LONG_PTR>(strtoll(arg(4), nullptr, 0)));
    Append("regmsg.txt", std::to_string(RegisterWindowMessageA("tltestmessage")));
    if (!SetNamed(arg(3))) return 11;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    return 0;
  }
  if (cmd == "stuck") {
    HWND h = MakeWindow(arg(1), arg(2));
    if (!h) return 20;
    if (!SetNamed(arg(3))) return 21;
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, arg(4));
    if (!go || WaitForSingleObject(go, 600000) != WAIT_OBJECT_0) return 22;
    ExitProcess(0);
  }
  if (cmd == "late-thread") {
    atexit(EndLateThread);
    g_lateThread = CreateThread(nullptr, 0, LateThread, nullptr, 0, nullptr);
    if (!g_lateThread) return 60;
    while (!FindWindowA("TlLateClass", nullptr)) Sleep(1);
    return 0;
  }
  if (cmd == "controls") return Controls(arg(1));
  if (cmd == "send") {
    HWND h = FindWindowA(arg(1), nullptr);
    if (!h) return 90;
    SendMessageA(h, static_cast<UINT>(strtoul(arg(2), nullptr, 0)), 0, 0);
    return 0;
  }
  if (cmd == "threads") return Threads();
  if (cmd == "post-thread") {
    DWORD tid = static_cast<DWORD>(strtoul(arg(1), nullptr, 0));
    int n = atoi(arg(2));
    for (int k = 0; k < n; ++k)
      if (!PostThreadMessageA(tid, WM_USER + 7, static_cast<WPARAM>(k), 0)) return 30;
    return 0;
  }
  if (cmd == "clip-set") {
    std::string text = arg(1);
    HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    memcpy(GlobalLock(m), text.c_str(), text.size() + 1);
    GlobalUnlock(m);
    if (!OpenClipboard(nullptr)) return 40;
    EmptyClipboard();
    bool ok = SetClipboardData(CF_TEXT, m) != nullptr;
    CloseClipboard();
    return ok ? 0 : 41;
  }
  if (cmd == "clip-get") {
    if (!OpenClipboard(nullptr)) return 50;
    HANDLE m = GetClipboardData(CF_TEXT);
    std::string text = m ? static_cast<const char*>(GlobalLock(m)) : "(none)";
    CloseClipboard();
    Append("clip.txt", text);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    for (const char* cmd :
         {"serve", "stuck", "post-thread", "clip-set", "clip-get", "late-thread", "controls", "send", "threads"})
      if (a == cmd) return Run(argc, argv, i);
  }
  return 2;
}
