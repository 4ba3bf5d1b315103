// The send dialog library: its application object (the fax-only flag read
// once at the start, the wait window object made then and destroyed at the
// end) and its exports. A sheet TndSendDoSend hands out stays registered
// until TndSendFreeSendInfo, which takes nothing else.
#include <mutex>
#include <new>
#include <set>

#include "senddlg.h"
#include "tndsend.h"
#include "win/exports.h"

namespace senddlg {

namespace {

class CFaxSendApp : public CWinApp {
 public:
  CFaxSendApp() : CWinApp("faxsenddlg") {}
  // Returns TRUE even when the wait object could not be made: WaitObject tries again at the next
  // use.
  BOOL InitInstance() override {
    faxOnly = ReadFaxOnly();
    wait = new (std::nothrow) CWaitMessage;
    return TRUE;
  }
  int ExitInstance() override {
    delete wait;
    wait = nullptr;
    return 0;
  }
  // Until InitInstance has read the setting, the installation counts as fax-only.
  bool faxOnly = true;
  CWaitMessage* wait = nullptr;
};

CFaxSendApp g_app;

// Guards the set of LiveSheets, which both exports that add or remove a sheet change under it.
std::mutex g_sheetsLock;
std::set<CFaxPropertySheet*>& LiveSheets() {
  static std::set<CFaxPropertySheet*> s;
  return s;
}

std::string Text(LPCSTR s) { return s ? std::string(s) : std::string(); }

}  // namespace

bool FaxOnlyInstallation() { return g_app.faxOnly; }
HINSTANCE ModuleInstance() { return g_app.m_hInstance; }

CString LoadText(UINT id) {
  CString s;
  s.LoadString(ModuleInstance(), id);
  return s;
}

std::string HelpFile(UINT nameId) { return HelpFolder(FaxOnlyInstallation()) + LoadText(nameId).c_str(); }

CWaitMessage* WaitObject() {
  if (!g_app.wait) g_app.wait = new (std::nothrow) CWaitMessage;
  return g_app.wait;
}

}  // namespace senddlg

TL_MFC_LIBRARY();

using senddlg::CFaxPropertySheet;

TL_EXPORT DWORD TndSendDoSend(void** sheetOut, DWORD* storeObject, WORD mode, const TndSendParam* param,
                              TndSendJob* job) {
  // Cleared ahead of the checks, so a refused or cancelled call leaves the caller a null sheet.
  if (sheetOut) *sheetOut = nullptr;
  if (!sheetOut || !storeObject || !param) return ERROR_INVALID_PARAMETER;
  try {
    // A null store module is no error here: it clears the binding. A failed attach does not stop
    // the sheet either; its result is kept so that the release matches it.
    FxBindDocStore(param->hStoreModule);
    BOOL attached = FxAttachDeviceIf(param->hFaxifModule);
    auto* sheet = new (std::nothrow) CFaxPropertySheet;
    if (!sheet) {
      // No sheet exists yet to give the attach back, so it is done here.
      FxReleaseDeviceIf(attached);
      return ERROR_OUTOFMEMORY;
    }
    sheet->m_attached = attached;
    sheet->m_mode = mode;
    senddlg::SendValues& v = sheet->m_values;
    v.document = senddlg::Text(param->pszDocument);
    sheet->m_jobName = senddlg::Text(param->pszName);
    sheet->m_origin = senddlg::Text(param->pszOrigin);
    sheet->m_thirdText = senddlg::Text(param->pszThirdText);
    v.colour = param->dwColor;
    sheet->m_storeObject = param->dwStoreObject;
    v.resolution = param->dwResolution;
    sheet->m_reserved = param->dwReserved;
    v.pageHeight = param->dwPageHeight;
    v.device = param->pszDevice && *param->pszDevice ? param->pszDevice : senddlg::DefaultFaxDevice();
    v.port = senddlg::LookupPort(v.device);

    INT_PTR ended = sheet->DoModal();
    if (ended != IDOK) {
      // `v` refers into the sheet, so the path is copied before the delete.
      std::string document = v.document;
      delete sheet;  // releases its attach too
      // -1 means the sheet could not be shown, and the document stays on disk; any other end but
      // IDOK is a cancel and deletes it.
      if (ended == -1) return ERROR_OUTOFMEMORY;
      if (!document.empty()) DeleteFileA(document.c_str());
      return ERROR_CANCELLED;
    }
    {
      std::lock_guard<std::mutex> lock(senddlg::g_sheetsLock);
      senddlg::LiveSheets().insert(sheet);
    }
    *sheetOut = sheet;
    DWORD remembered = *storeObject;
    *storeObject = 0;
    // With no recipients the country code is 1, without asking the sheet.
    LONG country = sheet->m_list.empty() ? 1 : sheet->CountryCode();
    // Whatever this returns, the sheet is already registered and handed out, so the caller must
    // still free it after a failed send.
    DWORD result = job ? senddlg::FillJobBlock(job, sheet->m_list, v, sheet->Model(), country)
                       : senddlg::SendNow(&sheet->m_list, &v, sheet->Model(), country);
    if (remembered) senddlg::MarkStoreObject(remembered);
    return result;
  } catch (...) {
    return ERROR_OUTOFMEMORY;
  }
}

TL_EXPORT DWORD TndSendFreeSendInfo(void* sheet) {
  auto* s = static_cast<CFaxPropertySheet*>(sheet);
  {
    std::lock_guard<std::mutex> lock(senddlg::g_sheetsLock);
    // erase both tests and removes under the lock, so a second free of the same pointer gets 87.
    // The pointer is only compared here, not followed.
    if (!s || !senddlg::LiveSheets().erase(s)) return ERROR_INVALID_PARAMETER;
  }
  delete s;
  return 0;
}

TL_EXPORT DWORD DoSend(void) { return 1; }

TL_EXPORT void* TndSendBeginWaitMessage(LPCSTR text) {
  senddlg::CWaitMessage* w = senddlg::WaitObject();
  if (w) w->Begin(text ? text : "");
  return w;
}

TL_EXPORT DWORD TndSendEndWaitMessage(void* wait) {
  // Null is refused first, because WaitObject itself returns null when it cannot make the object.
  if (!wait || wait != senddlg::WaitObject()) return ERROR_INVALID_PARAMETER;
  static_cast<senddlg::CWaitMessage*>(wait)->End();
  return 0;
}
