// The export form shared by the six entry points, and the platform host the
// libraries run on: printer data through the spooler, local time and the
// user's country code through the kernel.
#include <cstdlib>
#include <cstring>

#include "rpxengine.h"
#include "winspool.h"

namespace {

uint32_t PrinterData(void*, HANDLE printer, const WCHAR* name, uint8_t* buffer, uint32_t capacity, uint32_t* size) {
  DWORD type = 0, needed = 0;
  DWORD e = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, buffer, capacity, &needed);
  *size = needed;
  return e;
}

bool LocalTime(void*, SYSTEMTIME* t) {
  GetLocalTime(t);
  return true;
}

bool CountryCode(void*, int32_t* code) {
  char text[16];
  int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, sizeof text);
  if (n <= 1) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (!end || *end) return false;
  *code = static_cast<int32_t>(v);
  return true;
}

const RpxHost kPlatformHost = {PrinterData, LocalTime, CountryCode, nullptr};

}  // namespace

const RpxHost& RpxPlatformHost() { return kPlatformHost; }

RpxResult RpxAccess(const RpxDataSet& data, const RpxHost& host, uint32_t id, uint16_t low, uint16_t high, bool drv,
                    const RpxQueryContext* context, uint32_t size, void* buffer, uint32_t* needed) {
  const uint16_t which = static_cast<uint16_t>(id);
  if (which < low || which > high) return kRpxNoAnswer;
  if (!context) return kRpxNoContext;
  RpxQueryContext c = *context;
  HANDLE opened = nullptr;
  if (!c.printer && c.printerName) {
    // A failed open leaves the handle 0: only printer data nodes then fail.
    if (OpenPrinterW(const_cast<LPWSTR>(c.printerName), &opened, nullptr) && opened)
      c.printer = opened;
    else
      opened = nullptr;
  }
  RpxResult r = drv ? RpxAnswerDrv(data, host, which, c, size, buffer, needed)
                    : RpxAnswerTree(data, host, which, c, size, buffer, needed);
  if (opened) ClosePrinter(opened);
  return r;
}
