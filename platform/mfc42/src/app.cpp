// The application object of an image and the two entry points that run it:
// a library's start and end, and a program's single InitInstance.
#include <cstring>
#include <string>

#include "mfc42.h"

namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resources = nullptr;
}  // namespace

CWinApp::CWinApp(const char* name) : m_pszAppName(name) { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::Run() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetResourceHandle() { return g_resources; }

BOOL TlMfcLibraryEntry(HINSTANCE instance, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_resources = instance;
    if (!g_app) return TRUE;
    g_app->m_hInstance = instance;
    return g_app->InitInstance();
  }
  if (reason == DLL_PROCESS_DETACH && g_app) g_app->ExitInstance();
  return TRUE;
}

// The process ends through ExitProcess, which passes all 32 bits of the code
// to the parent (main's return keeps only the low byte).
int TlMfcProgramMain(int, char**) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  g_resources = self;
  if (!g_app) ExitProcess(1);
  g_app->m_hInstance = self;
  // The command line after the program's own name, as WinMain is given it.
  const char* line = GetCommandLineA();
  if (line) {
    if (*line == '"') {
      const char* end = std::strchr(line + 1, '"');
      line = end ? end + 1 : line + std::strlen(line);
    } else {
      while (*line && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
  }
  g_app->m_lpCmdLine = line ? line : "";
  ExitProcess(static_cast<UINT>(g_app->InitInstance() ? g_app->Run() : g_app->ExitInstance()));
}

BOOL CString::LoadString(HINSTANCE module, UINT id) {
  char buf[1024];
  int n = ::LoadStringA(module, id, buf, sizeof buf);
  if (n <= 0) {
    s_.clear();
    return FALSE;
  }
  s_.assign(buf, static_cast<size_t>(n));
  return TRUE;
}

CString CString::FromWindow(HWND hwnd) {
  int n = GetWindowTextLengthA(hwnd);
  if (n <= 0) return CString();
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(hwnd, buf.data(), n + 1);
  return CString(buf.data(), got < 0 ? 0 : got);
}
