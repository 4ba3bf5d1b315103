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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (a == "serve" || a == "stuck" || a == "post-thread" || a == "clip-set" || a == "clip-get" || a == "late-thread")
      return Run(argc, argv, i);
  }
  return 2;
}
