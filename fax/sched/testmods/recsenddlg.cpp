// tlrecsenddlg: the send dialog library's two exports as the dispatcher's
// tests need them. TndSendDoSend writes what it was given to
// C:\sched\param.txt, one "key=value" line each, and answers [Send] Result
// of C:\sched\senddlg.ini (default 1223, cancelled). On 0 it fills the job
// block from [Send] Model, Port, Document (default: the parameters'),
// TempFile and Color, and hands out a sheet that TndSendFreeSendInfo takes
// (it writes C:\sched\freed.txt).
#include <string>

#include "tndsend.h"
#include "win/exports.h"
#include "windows.h"

namespace {

const char kIni[] = "C:\\sched\\senddlg.ini";
int g_sheet;

std::string Text(LPCSTR s) { return s ? std::string(s) : std::string("(null)"); }

void Write(const char* path, const std::string& text) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD w = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &w, nullptr);
  CloseHandle(f);
}

std::string Setting(const char* key, const std::string& fallback) {
  char buf[300] = {};
  GetPrivateProfileStringA("Send", key, "\x01", buf, sizeof buf, kIni);
  return buf[0] == '\x01' ? fallback : std::string(buf);
}

void Field(char* field, size_t width, const std::string& s) { lstrcpynA(field, s.c_str(), static_cast<int>(width)); }

}  // namespace

TL_EXPORT DWORD TndSendDoSend(void** sheet, DWORD* storeObject, WORD mode, const TndSendParam* p, TndSendJob* job) {
  if (sheet) *sheet = nullptr;
  if (!sheet || !storeObject || !p) return ERROR_INVALID_PARAMETER;
  std::string rec = "document=" + Text(p->pszDocument) + "\nname=" + Text(p->pszName) +
                    "\norigin=" + Text(p->pszOrigin) + "\nthird=" + Text(p->pszThirdText) +
                    "\ndevice=" + Text(p->pszDevice) + "\ncolor=" + std::to_string(p->dwColor) +
                    "\nstore=" + std::to_string(p->dwStoreObject) + "\nobject=" + std::to_string(*storeObject) +
                    "\nmode=" + std::to_string(mode) + "\nresolution=" + std::to_string(p->dwResolution) +
                    "\nreserved=" + std::to_string(p->dwReserved) + "\nheight=" + std::to_string(p->dwPageHeight) +
                    "\nstoremodule=" + (p->hStoreModule ? "1" : "0") + "\nfaxif=" + (p->hFaxifModule ? "1" : "0") +
                    "\njob=" + (job && job->pJob ? "1" : "0") + "\n";
  Write("C:\\sched\\param.txt", rec);
  DWORD result = static_cast<DWORD>(GetPrivateProfileIntA("Send", "Result", ERROR_CANCELLED, kIni));
  if (result != 0) return result;
  *sheet = &g_sheet;
  if (job) {
    Field(job->szModel, sizeof job->szModel, Setting("Model", "QD250"));
    Field(job->szPort, sizeof job->szPort, Setting("Port", "USB001"));
    Field(job->szDocument, sizeof job->szDocument, Setting("Document", p->pszDocument ? p->pszDocument : ""));
    Field(job->szTempFile, sizeof job->szTempFile, Setting("TempFile", ""));
    job->dwColor = static_cast<DWORD>(GetPrivateProfileIntA("Send", "Color", static_cast<INT>(p->dwColor), kIni));
    if (job->pJob) lstrcpynA(job->pJob->FAX_PHONE_NO, "5550100", sizeof job->pJob->FAX_PHONE_NO);
  }
  return 0;
}

TL_EXPORT DWORD TndSendFreeSendInfo(void* sheet) {
  if (sheet != &g_sheet) return ERROR_INVALID_PARAMETER;
  Write("C:\\sched\\freed.txt", "freed\n");
  return 0;
}
