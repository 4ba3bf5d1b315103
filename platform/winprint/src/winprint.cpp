// winprint: the print processor of RAW jobs. PrintDocumentOnPrintProcessor
// reads the job through a "<printer>, Job <id>" handle and writes it
// unchanged, in the order read, through a "<port>, Port" handle, which the
// spooler routes to the port monitor loaded in the calling process. Between
// writes it honours ControlPrintProcessor: a pause holds the job, a cancel
// ends it.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "windows.h"
#include "winspool.h"

namespace {

struct Processor : tl::KObject {
  Processor() : KObject(tl::ObjKind::Other) {}
  std::u16string printer, port, document;
  DWORD jobId = 0;
  std::atomic<bool> paused{false}, cancelled{false};
};

std::shared_ptr<Processor> Find(HANDLE h) {
  auto p = std::dynamic_pointer_cast<Processor>(h ? tl::LookupHandle(h) : nullptr);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

bool IsRaw(LPCWSTR type) {
  if (!type) return true;
  std::u16string t(type);
  for (char16_t& c : t)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return t == u"RAW";
}

// The port the printer prints to, from its level 2 record.
bool PrinterPort(const std::u16string& printer, std::u16string* port) {
  HANDLE h;
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return false;
  DWORD need = 0;
  GetPrinterW(h, 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need ? need : 1);
  bool ok = GetPrinterW(h, 2, buf.data(), need, &need) != FALSE;
  if (ok) *port = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pPortName;
  ClosePrinter(h);
  return ok;
}

// Waits while the job is paused; false once it is cancelled.
bool GoOn(const Processor& p) {
  while (p.paused && !p.cancelled) Sleep(20);
  return !p.cancelled;
}

}  // namespace

extern "C" {

TL_EXPORT BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR, LPWSTR, DWORD Level, LPBYTE pDatatypes, DWORD cbBuf,
                                                   LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const char16_t raw[] = u"RAW";
  *pcbNeeded = sizeof(DATATYPES_INFO_1W) + sizeof raw;
  if (!pDatatypes || cbBuf < *pcbNeeded) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* text = reinterpret_cast<char16_t*>(pDatatypes + sizeof(DATATYPES_INFO_1W));
  memcpy(text, raw, sizeof raw);
  reinterpret_cast<DATATYPES_INFO_1W*>(pDatatypes)->pName = text;
  *pcReturned = 1;
  return TRUE;
}

TL_EXPORT HANDLE WINAPI OpenPrintProcessor(LPWSTR pPrinterName, PPRINTPROCESSOROPENDATA pData) {
  if (!pPrinterName || !pData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsRaw(pData->pDatatype)) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return nullptr;
  }
  auto p = std::make_shared<Processor>();
  p->printer = pPrinterName;
  p->jobId = pData->JobId;
  if (pData->pDocumentName) p->document = pData->pDocumentName;
  if (!PrinterPort(p->printer, &p->port)) return nullptr;
  return tl::AllocHandle(p);
}

TL_EXPORT BOOL WINAPI PrintDocumentOnPrintProcessor(HANDLE hPrintProcessor, LPWSTR pDocumentName) {
  auto p = Find(hPrintProcessor);
  if (!p) return FALSE;
  std::string num = std::to_string(p->jobId);
  std::u16string jobName = p->printer + u", Job " + std::u16string(num.begin(), num.end());
  HANDLE job;
  if (!OpenPrinterW(jobName.data(), &job, nullptr)) return FALSE;
  std::u16string portName = p->port + u", Port";
  HANDLE port;
  if (!OpenPrinterW(portName.data(), &port, nullptr)) {
    DWORD e = GetLastError();
    ClosePrinter(job);
    SetLastError(e);
    return FALSE;
  }
  std::u16string doc = pDocumentName ? std::u16string(pDocumentName) : p->document;
  DOC_INFO_1W di{doc.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
  BOOL ok = StartDocPrinterW(port, 1, reinterpret_cast<BYTE*>(&di)) != 0;
  // Pieces of 4 KB: a pause or cancel takes effect between pieces, so a
  // large piece would let a job run on past it (a job under one piece could
  // not be stopped at all); more calls of this size cost nothing measurable.
  std::vector<BYTE> buf(4 * 1024);
  while (ok) {
    if (!GoOn(*p)) {
      SetLastError(ERROR_PRINT_CANCELLED);
      ok = FALSE;
      break;
    }
    DWORD got = 0;
    if (!ReadPrinter(job, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
      ok = FALSE;
      break;
    }
    if (got == 0) break;
    DWORD written = 0;
    ok = WritePrinter(port, buf.data(), got, &written) && written == got;
  }
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  BOOL ended = EndDocPrinter(port);
  if (ok && !ended) {
    ok = FALSE;
    err = GetLastError();
  }
  ClosePrinter(port);
  ClosePrinter(job);
  SetLastError(err);
  return ok;
}

TL_EXPORT BOOL WINAPI ControlPrintProcessor(HANDLE hPrintProcessor, DWORD Command) {
  auto p = Find(hPrintProcessor);
  if (!p) return FALSE;
  switch (Command) {
    case JOB_CONTROL_PAUSE:
      p->paused = true;
      return TRUE;
    case JOB_CONTROL_RESUME:
      p->paused = false;
      return TRUE;
    case JOB_CONTROL_CANCEL:
      p->cancelled = true;
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

TL_EXPORT BOOL WINAPI ClosePrintProcessor(HANDLE hPrintProcessor) {
  auto p = Find(hPrintProcessor);
  if (!p) return FALSE;
  return tl::FreeHandle(hPrintProcessor) ? TRUE : FALSE;
}

TL_EXPORT DWORD WINAPI GetPrintProcessorCapabilities(LPWSTR pValueName, DWORD, LPBYTE pData, DWORD nSize,
                                                     LPDWORD pcbNeeded) {
  if (!pcbNeeded) return ERROR_INVALID_PARAMETER;
  if (!IsRaw(pValueName)) return ERROR_INVALID_DATATYPE;
  *pcbNeeded = sizeof(PRINTPROCESSOR_CAPS_1);
  if (!pData || nSize < sizeof(PRINTPROCESSOR_CAPS_1)) return ERROR_INSUFFICIENT_BUFFER;
  PRINTPROCESSOR_CAPS_1 caps{1, 1, NORMAL_PRINT, 1};
  memcpy(pData, &caps, sizeof caps);
  return ERROR_SUCCESS;
}

}  // extern "C"
