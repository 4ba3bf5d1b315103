// tlrecspool: the nine exports of the fax printer's spooler-side library,
// recording each call with its arguments (and a copy of the bytes written),
// with faults a test sets.
#include "recspool.h"

#include <cstring>
#include <mutex>

#include "faxpage.h"

namespace {

// Guards g_calls, g_faults, g_writes and g_next, because print threads record while a test takes
// calls or sets faults.
std::mutex g_mu;
std::vector<RecSplCall> g_calls;
RecSplFaults g_faults;
int g_writes = 0;
uintptr_t g_next = 0x1000;

// Takes g_mu itself. The mutex is not recursive, so an export must leave its own locked block
// before it records.
void Record(const char* fn, HANDLE h, std::string data = {}, DWORD size = 0) {
  std::lock_guard<std::mutex> g(g_mu);
  g_calls.push_back({fn, h, std::move(data), size, GetCurrentThreadId()});
}

}  // namespace

std::vector<RecSplCall> RecSplTake() {
  std::lock_guard<std::mutex> g(g_mu);
  std::vector<RecSplCall> out;
  out.swap(g_calls);
  return out;
}

void RecSplSetFaults(const RecSplFaults& faults) {
  std::lock_guard<std::mutex> g(g_mu);
  g_faults = faults;
  // Restarts the count, so that failWrite and shortWrite number the writes from this call on.
  g_writes = 0;
}

TL_EXPORT VOID WINAPI SetSplDiretPrintFlag(DWORD dwFlag) {
  Record("SetSplDiretPrintFlag", nullptr, std::to_string(dwFlag));
}
TL_EXPORT VOID WINAPI SetSplDriverName(LPCSTR name) { Record("SetSplDriverName", nullptr, name ? name : "(null)"); }
TL_EXPORT VOID WINAPI SetSplDocName(LPCSTR name) { Record("SetSplDocName", nullptr, name ? name : "(null)"); }

TL_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE hPrinter, DWORD jobId) {
  DWORD error;
  HANDLE h = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    error = g_faults.startDocError;
    if (!error) {
      // Gives each started document a handle of its own, 0x1004 first and then 0x1008, by which
      // tests can sort mixed calls.
      g_next += 4;
      h = reinterpret_cast<HANDLE>(g_next);
    }
  }
  // A refused start is recorded too, with a null handle. The error is set afterwards, so nothing
  // done while recording can replace it.
  Record("DrvSplStartDoc", h, std::to_string(jobId) + (hPrinter ? " printer" : " none"));
  if (error) SetLastError(error);
  return h;
}

TL_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE h, LPVOID buf, DWORD size, LPDWORD written) {
  DWORD error = 0;
  bool shortOne = false;
  {
    std::lock_guard<std::mutex> g(g_mu);
    ++g_writes;
    // The first write counts as 1, so a fault left at 0 matches no write.
    if (g_writes == g_faults.failWrite) error = g_faults.writeError;
    shortOne = g_writes == g_faults.shortWrite;
  }
  Record("DrvSplWritePrinter", h, std::string(static_cast<const char*>(buf), size), size);
  if (error) {
    if (written) *written = 0;
    SetLastError(error);
    return FALSE;
  }
  // A short write still returns TRUE and shows only in the count. The test of size keeps an empty
  // write at 0 instead of wrapping around.
  if (written) *written = shortOne && size ? size - 1 : size;
  return TRUE;
}

TL_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE h) {
  Record("DrvSplStartPage", h);
  return TRUE;
}
TL_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE h) {
  Record("DrvSplEndPage", h);
  return TRUE;
}
TL_EXPORT BOOL WINAPI DrvSplClose(HANDLE h) {
  Record("DrvSplClose", h);
  return TRUE;
}
TL_EXPORT BOOL WINAPI DrvSplEndDoc(HANDLE h) {
  Record("DrvSplEndDoc", h);
  return TRUE;
}
