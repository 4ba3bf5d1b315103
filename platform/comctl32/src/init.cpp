// The common control classes, registered in the process by
// InitCommonControls, InitCommonControlsEx and the first property sheet, so
// a dialog template that names them can be made.
#include <mutex>

#include "internal/controls.h"

namespace tl::cc {

HFONT FontOf(HWND h) {
  auto f = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0));
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Cls {
      const char* name;
      WNDPROC proc;
    };
    const Cls classes[] = {{PROGRESS_CLASSA, ProgressProc},
                           {WC_TABCONTROLA, TabProc},
                           {WC_LISTVIEWA, ListViewProc},
                           {WC_HEADERA, HeaderProc},
                           {WC_TREEVIEWA, TreeViewProc}};
    for (const Cls& c : classes) {
      WNDCLASSA wc{};
      wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
      wc.lpfnWndProc = c.proc;
      wc.cbWndExtra = sizeof(void*);
      wc.lpszClassName = c.name;
      RegisterClassA(&wc);
    }
  });
}

}  // namespace tl::cc

extern "C" {

void WINAPI InitCommonControls(void) { tl::cc::RegisterClasses(); }

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tl::cc::RegisterClasses();
  return TRUE;
}

}  // extern "C"
