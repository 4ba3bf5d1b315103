// The printer and driver records read from the registry: values of any
// type and size are written over a printer's and a driver's keys, then every
// call that reads them answers at each level, in both text forms, through
// the two-call pattern. A record is taken or passed over, never read past
// its values, and the size a first call asks for is the size that the
// second call fills.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows.h"
#include "winspool.h"

namespace {

const char kPrinterKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Fz";
const char kDriverKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\Fz Driver";

// The values of a printer record, then those of a driver record.
const char* const kPrinterValues[] = {"Name",
                                      "Share Name",
                                      "Port",
                                      "Printer Driver",
                                      "Description",
                                      "Location",
                                      "Separator File",
                                      "Print Processor",
                                      "Datatype",
                                      "Parameters",
                                      "Attributes",
                                      "Priority",
                                      "Default Priority",
                                      "StartTime",
                                      "UntilTime",
                                      "Status",
                                      "Order",
                                      "Default DevMode"};
const char* const kDriverValues[] = {"Name",      "Driver",  "Data File", "Configuration File",
                                     "Help File", "Monitor", "Datatype",  "Dependent Files",
                                     "Version"};
const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};

void Put(const char* key, const char* name, DWORD type, const uint8_t* data, size_t n) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(k, name, 0, type, data, static_cast<DWORD>(n));
  RegCloseKey(k);
}

void PutText(const char* key, const char* name, const char* text) {
  Put(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(text), strlen(text) + 1);
}

// A wellformed printer of a wellformed driver, which the input then damages.
void Base() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPrinterKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDriverKey);
  PutText(kDriverKey, "Driver", "C:\\fz.dll");
  PutText(kDriverKey, "Data File", "C:\\fz.gpd");
  PutText(kDriverKey, "Configuration File", "C:\\fzui.dll");
  DWORD three = 3;
  Put(kDriverKey, "Version", REG_DWORD, reinterpret_cast<const uint8_t*>(&three), 4);
  PutText(kDriverKey, "Name", "Fz Driver");
  PutText(kPrinterKey, "Port", "FZ:");
  PutText(kPrinterKey, "Printer Driver", "Fz Driver");
  PutText(kPrinterKey, "Print Processor", "winprint");
  PutText(kPrinterKey, "Datatype", "RAW");
  PutText(kPrinterKey, "Name", "Fz");
}

// Asks with no buffer, then with the size asked for; the answer must fit.
template <class Call>
void TwoCalls(Call call) {
  DWORD needed = 0, returned = 0;
  if (call(nullptr, 0, &needed, &returned)) return;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
  if (needed == 0 || needed > (64u << 20)) abort();
  std::vector<BYTE> buf(needed + 16, 0xA5);
  DWORD again = 0;
  if (!call(buf.data(), needed, &again, &returned)) abort();
  if (again != needed) abort();
  for (size_t i = needed; i < buf.size(); ++i)
    if (buf[i] != 0xA5) abort();  // written past the size given
}

template <class Ch>
void Strings(const Ch* p, const BYTE* lo, const BYTE* hi) {
  if (!p) return;
  auto* b = reinterpret_cast<const BYTE*>(p);
  if (b < lo || b >= hi) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Base();
  // Each value: which one (printer or driver), its type, a 16-bit length,
  // then its bytes.
  size_t at = 0;
  for (int n = 0; n < 24 && at + 4 <= size; ++n) {
    uint8_t which = data[at];
    DWORD type = kTypes[data[at + 1] % (sizeof kTypes / sizeof kTypes[0])];
    size_t len = data[at + 2] | (data[at + 3] << 8);
    at += 4;
    if (len > size - at) len = size - at;
    constexpr size_t np = sizeof kPrinterValues / sizeof kPrinterValues[0];
    constexpr size_t nd = sizeof kDriverValues / sizeof kDriverValues[0];
    size_t i = which % (np + nd);
    if (i < np)
      Put(kPrinterKey, kPrinterValues[i], type, data + at, len);
    else
      Put(kDriverKey, kDriverValues[i - np], type, data + at, len);
    at += len;
  }

  for (DWORD level : {1u, 2u, 4u, 5u}) {
    TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
      return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, b, cb, need, ret);
    });
    TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
      return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, level, b, cb, need, ret);
    });
  }
  for (DWORD level : {1u, 2u, 3u}) {
    TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
      return EnumPrinterDriversW(nullptr, nullptr, level, b, cb, need, ret);
    });
    TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
      return EnumPrinterDriversA(nullptr, nullptr, level, b, cb, need, ret);
    });
  }

  HANDLE h = nullptr;
  if (OpenPrinterW(const_cast<char16_t*>(u"Fz"), &h, nullptr) && h) {
    for (DWORD level : {1u, 2u, 4u, 5u}) {
      TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterW(h, level, b, cb, need); });
      TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterA(h, level, b, cb, need); });
    }
    // The level 2 answer's texts and device mode lie within its buffer.
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    if (need >= sizeof(PRINTER_INFO_2W) && need < (64u << 20)) {
      std::vector<BYTE> buf(need);
      if (GetPrinterW(h, 2, buf.data(), need, &need)) {
        PRINTER_INFO_2W p2;
        memcpy(&p2, buf.data(), sizeof p2);
        const BYTE* lo = buf.data();
        const BYTE* hi = buf.data() + buf.size();
        for (const char16_t* s : {p2.pPrinterName, p2.pPortName, p2.pDriverName, p2.pPrintProcessor, p2.pDatatype})
          Strings(s, lo, hi);
        if (p2.pDevMode) {
          Strings(p2.pDevMode, lo, hi);
          auto* d = reinterpret_cast<const BYTE*>(p2.pDevMode);
          if (d + p2.pDevMode->dmSize + p2.pDevMode->dmDriverExtra > hi) abort();
        }
      }
    }
    for (DWORD level : {1u, 2u, 3u}) {
      TwoCalls(
          [&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterDriverW(h, nullptr, level, b, cb, need); });
      TwoCalls(
          [&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterDriverA(h, nullptr, level, b, cb, need); });
    }
    ClosePrinter(h);
  }
  return 0;
}
