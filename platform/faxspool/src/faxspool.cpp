// faxspool, the fax printer's spooler-side library: the graphics driver's
// header and page rows become an image job file through faximage, which the
// dispatcher then receives. Each DrvSplStartDoc makes a document of its own
// with a handle of its own, so documents printed at once never mix; the
// three SetSpl* values are kept per thread for that thread's documents.
// Everything the driver hands over is checked against the header before it
// is kept: a document that breaks anywhere is never dispatched.
#include "faxspool.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace faxspool {

namespace {

struct Pending {
  DWORD directFlag = 0;
  std::string driverName, docName;
};
thread_local Pending t_pending;

std::mutex g_mu;
std::map<uintptr_t, std::shared_ptr<Document>> g_docs;
uintptr_t g_next = 0x5A00;

std::string Bounded(LPCSTR s, size_t max) {
  if (!s) return {};
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return std::string(s, n);
}

std::shared_ptr<Document> Find(HANDLE h) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_docs.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_docs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

BOOL Broken(Document& d, DWORD error) {
  if (!d.broken) d.broken = error ? error : ERROR_GEN_FAILURE;
  SetLastError(d.broken);
  return FALSE;
}

bool HeaderSound(const uk_data& h) {
  return h.dwImageWidth % 8 == 0 && h.dwImageWidth >= 8 && h.dwImageWidth <= kMaxWidth &&
         h.wNumBytesPerScanline >= h.dwImageWidth / 8;
}

// Adds one row of rowBytes from `row` (fewer bytes are padded with white).
// The caller has made room for it (Room).
bool AddRow(Document& d, const BYTE* row, size_t bytes) {
  if (d.rows >= kMaxRows) return false;
  const size_t n = bytes < d.rowBytes ? bytes : d.rowBytes;
  d.page.insert(d.page.end(), row, row + n);
  d.page.insert(d.page.end(), d.rowBytes - n, 0xFF);
  ++d.rows;
  return true;
}

// Makes room in the page for `rows` more rows (as many as it may still
// take) at once: the driver hands over a portrait page in one call, which
// grew the page a row at a time through a dozen copies of ever larger
// buffers, each newly touched (bench_faxroad). A landscape page comes a row
// a call and grows by doubling. False when memory is short.
bool Room(Document& d, size_t rows) {
  const size_t left = d.rows < kMaxRows ? kMaxRows - d.rows : 0;
  const size_t want = d.page.size() + (rows < left ? rows : left) * d.rowBytes;
  if (want <= d.page.capacity()) return true;
  try {
    d.page.reserve(std::max(want, 2 * d.page.capacity()));
  } catch (...) {
    return false;
  }
  return true;
}

void Discard(Document& d) {
  if (d.job && !d.closed) CloseIMJob(d.job);
  d.job = nullptr;
  d.closed = true;
  if (!d.path.empty()) DeleteFileA(d.path.c_str());
  if (d.blocking) CloseHandle(d.blocking);
  d.blocking = nullptr;
}

}  // namespace

}  // namespace faxspool

using namespace faxspool;

TL_EXPORT VOID WINAPI SetSplDiretPrintFlag(DWORD dwFlag) { t_pending.directFlag = dwFlag; }

TL_EXPORT VOID WINAPI SetSplDriverName(LPCSTR pszDriverName) { t_pending.driverName = Bounded(pszDriverName, 259); }

TL_EXPORT VOID WINAPI SetSplDocName(LPCSTR pszDocName) { t_pending.docName = Bounded(pszDocName, 259); }

TL_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE, DWORD) {
  std::shared_ptr<Document> d;
  try {
    d = std::make_shared<Document>();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The driver name and print flag come once per device context and hold
  // for each of its documents; a document name is for one document only.
  d->driverName = t_pending.driverName;
  d->docName = t_pending.docName;
  d->directFlag = t_pending.directFlag;
  t_pending.docName.clear();
  // The fax in progress, for the uninstaller, until the dispatcher runs.
  d->blocking = CreateMutexA(nullptr, FALSE, "ZY5_FAX_BLOCKING_OBJ");
  // The job file, under a name of the temp folder's own making.
  char dir[MAX_PATH] = {}, path[MAX_PATH] = {};
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) {
    d->broken = ERROR_PATH_NOT_FOUND;
  } else if (!GetTempFileNameA(dir, "fax", 0, path)) {
    d->broken = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
  } else {
    d->path = path;
    d->job = OpenIMJob(path, "w");
    if (!d->job) d->broken = GetLastError() ? GetLastError() : ERROR_CANNOT_MAKE;
  }
  std::lock_guard<std::mutex> g(g_mu);
  uintptr_t h;
  do {
    g_next += 4;
    if (g_next >= 0x7FFFFFF0u) g_next = 0x5A00;
    h = g_next;
  } while (g_docs.count(h));
  g_docs[h] = d;
  return reinterpret_cast<HANDLE>(h);
}

TL_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE hSpool, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  std::shared_ptr<Document> d = Find(hSpool);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> g(d->mu);
  if (d->broken) return Broken(*d, d->broken);
  if (d->closed) return Broken(*d, ERROR_INVALID_HANDLE);
  if (!pBuf && cbBuf) return Broken(*d, ERROR_INVALID_PARAMETER);
  const auto* data = static_cast<const BYTE*>(pBuf);
  if (!d->headerSeen) {
    if (cbBuf != sizeof(uk_data)) return Broken(*d, ERROR_INVALID_DATA);
    memcpy(&d->header, data, sizeof(uk_data));
    if (!HeaderSound(d->header)) return Broken(*d, ERROR_INVALID_DATA);
    d->headerSeen = true;
    d->rowBytes = d->header.dwImageWidth / 8;
  } else if (cbBuf > 0 && cbBuf % d->rowBytes == 0) {
    if (!Room(*d, cbBuf / d->rowBytes)) return Broken(*d, ERROR_NOT_ENOUGH_MEMORY);
    for (DWORD at = 0; at < cbBuf; at += d->rowBytes)
      if (!AddRow(*d, data + at, d->rowBytes)) return Broken(*d, ERROR_INVALID_DATA);
  } else if (cbBuf > 0) {
    // A landscape row: the row first, white filler after it.
    if (!Room(*d, 1)) return Broken(*d, ERROR_NOT_ENOUGH_MEMORY);
    if (!AddRow(*d, data, cbBuf)) return Broken(*d, ERROR_INVALID_DATA);
  }
  if (pcWritten) *pcWritten = cbBuf;
  return TRUE;
}

TL_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE hSpool) {
  std::shared_ptr<Document> d = Find(hSpool);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> g(d->mu);
  if (d->broken) return Broken(*d, d->broken);
  return TRUE;
}

TL_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE hSpool) {
  std::shared_ptr<Document> d = Find(hSpool);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> g(d->mu);
  if (d->broken) return Broken(*d, d->broken);
  if (d->closed) return Broken(*d, ERROR_INVALID_HANDLE);
  if (!d->headerSeen) return Broken(*d, ERROR_INVALID_DATA);
  if (d->rows == 0) return TRUE;  // nothing drawn and nothing sent: no page
  if (d->pages >= kMaxPages) return Broken(*d, ERROR_INVALID_DATA);
  DWORD n = d->pages + 1;
  IMCODEPARAM param{5, 5, d->header.dwImageWidth, d->rows, 1};
  if (DWORD e = OpenIMPage(d->job, n)) return Broken(*d, e);
  if (DWORD e = WriteIMPage(d->job, n, d->page.data(), static_cast<DWORD>(d->page.size()), &param)) {
    CloseIMPage(d->job, n);
    return Broken(*d, e);
  }
  if (DWORD e = CloseIMPage(d->job, n)) return Broken(*d, e);
  if (n == 1) d->firstPageRows = d->rows;
  d->pages = n;
  d->rows = 0;
  // The next page reuses the room (a page's rows, kept with the document).
  d->page.clear();
  return TRUE;
}

TL_EXPORT BOOL WINAPI DrvSplClose(HANDLE hSpool) {
  std::shared_ptr<Document> d = Find(hSpool);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> g(d->mu);
  if (d->job && !d->closed) CloseIMJob(d->job);
  d->job = nullptr;
  d->closed = true;
  if (d->broken) return Broken(*d, d->broken);
  return TRUE;
}

TL_EXPORT BOOL WINAPI DrvSplEndDoc(HANDLE hSpool) {
  std::shared_ptr<Document> d;
  {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_docs.find(reinterpret_cast<uintptr_t>(hSpool));
    if (it == g_docs.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    d = it->second;
    g_docs.erase(it);
  }
  std::lock_guard<std::mutex> g(d->mu);
  if (d->job && !d->closed) CloseIMJob(d->job);
  d->job = nullptr;
  d->closed = true;
  if (d->broken || d->pages == 0 || d->rows != 0) {
    // Broken, empty, or with rows no page end took: never dispatched.
    DWORD e = d->broken ? d->broken : ERROR_NO_DATA;
    Discard(*d);
    SetLastError(e);
    return FALSE;
  }
  BOOL ok = Dispatch(*d);
  DWORD e = GetLastError();
  if (d->blocking) CloseHandle(d->blocking);
  d->blocking = nullptr;
  SetLastError(e);
  return ok;
}
