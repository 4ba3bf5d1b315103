// The default printer after a removal: when none is left and a local
// printer is, the first local printer becomes the default.
#include <cstring>
#include <string>
#include <vector>

#include "unsetup.h"
#include "winspool.h"

namespace {

// Makes the first local printer the default when the system reports that none is set.
// RepairDefaultPrinter asks GetDefaultPrinterName with no buffer, then passes the name from
// GetFirstLocalPrinter to SetDefaultPrinterByName. Reading and setting both branch on the platform
// family: a printer attribute on 9x, the "device" profile entry on NT 4, and spooler functions
// bound at run time from version 5 on. The last error is part of the answer, since
// ERROR_INSUFFICIENT_BUFFER is what tells the repair that a default exists.
enum class Family { k9x, kNt4, kNt5, kOther };

Family PlatformFamily() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return Family::kOther;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return Family::k9x;
  // NT versions below 4 also count as kNt4.
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) return v.dwMajorVersion >= 5 ? Family::kNt5 : Family::kNt4;
  return Family::kOther;
}

// A level-2 printer listing; empty on failure.
std::vector<BYTE> ListPrinters(DWORD flags, DWORD* count) {
  DWORD need = 0;
  *count = 0;
  // The call without a buffer only asks for the size; a size of 0 means there is nothing to list.
  EnumPrintersA(flags, nullptr, 2, nullptr, 0, &need, count);
  if (need == 0) return {};
  std::vector<BYTE> buf(need);
  if (!EnumPrintersA(flags, nullptr, 2, buf.data(), need, &need, count)) {
    *count = 0;
    return {};
  }
  // The names in the listing point into this buffer, so the caller must keep it while using them.
  return buf;
}

// On entry size is the room in out, on return the length with its NUL. For "Lpr", a size of 3
// fails and becomes 4, and 4 succeeds.
int CopyName(const std::string& name, char* out, DWORD* size) {
  if (out && name.size() < *size) {
    memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size() + 1);
    return 1;
  }
  *size = static_cast<DWORD>(name.size() + 1);
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return 0;
}

void Broadcast(const char* section) {
  DWORD_PTR result = 0;
  // The one-second limit keeps a window that does not answer from holding up the removal.
  SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(section), SMTO_NORMAL, 1000,
                      &result);
}

// Reads a printer's level-2 information into buf.
bool PrinterInfo(HANDLE printer, std::vector<BYTE>* buf) {
  DWORD need = 0;
  GetPrinterA(printer, 2, nullptr, 0, &need);
  if (need == 0) return false;
  buf->assign(need, 0);
  return GetPrinterA(printer, 2, buf->data(), need, &need) != FALSE;
}

}  // namespace

int GetDefaultPrinterName(char* name, DWORD* size) {
  // A stale ERROR_INSUFFICIENT_BUFFER would make RepairDefaultPrinter believe in a default that is
  // not there.
  SetLastError(ERROR_SUCCESS);
  if (!size) return 0;
  switch (PlatformFamily()) {
    case Family::k9x: {
      DWORD count = 0;
      std::vector<BYTE> buf = ListPrinters(PRINTER_ENUM_DEFAULT, &count);
      if (count == 0) {
        SetLastError(ERROR_SUCCESS);
        return 0;
      }
      const auto* p = reinterpret_cast<const PRINTER_INFO_2A*>(buf.data());
      return CopyName(p->pPrinterName ? p->pPrinterName : "", name, size);
    }
    case Family::kNt4: {
      char device[512];
      GetProfileStringA("windows", "device", ",,,", device, sizeof device);
      std::string text = device;
      // The entry reads "name,driver,port": "Laser,winspool,LPT1:" gives "Laser", and the fallback
      // ",,," gives an empty name, meaning no default.
      text = text.substr(0, text.find(','));
      if (text.empty()) return 0;
      return CopyName(text, name, size);
    }
    case Family::kNt5: {
      HMODULE spool = LoadLibraryA("winspool.drv");
      auto get = spool ? reinterpret_cast<decltype(&GetDefaultPrinterA)>(GetProcAddress(spool, "GetDefaultPrinterA"))
                       : nullptr;
      BOOL ok = FALSE;
      DWORD err = ERROR_PROC_NOT_FOUND;
      if (get) {
        ok = get(name, size);
        // Saved before FreeLibrary, which may change the last error.
        err = GetLastError();
      }
      if (spool) FreeLibrary(spool);
      SetLastError(ok ? ERROR_SUCCESS : err);
      return ok ? 1 : 0;
    }
    case Family::kOther:
      // Reports success without touching name or size.
      return 1;
  }
  return 0;
}

int SetDefaultPrinterByName(const char* name) {
  if (!name || !*name) return 0;
  const Family family = PlatformFamily();
  if (family == Family::kNt5) {
    HMODULE spool = LoadLibraryA("winspool.drv");
    auto set =
        spool ? reinterpret_cast<decltype(&SetDefaultPrinterA)>(GetProcAddress(spool, "SetDefaultPrinterA")) : nullptr;
    const BOOL ok = set && set(name);
    if (spool) FreeLibrary(spool);
    if (!ok) return 0;
    Broadcast(nullptr);
    return 1;
  }
  if (family == Family::kOther) return 1;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterA(const_cast<char*>(name), &printer, &defaults)) return 0;
  std::vector<BYTE> buf;
  int result = 0;
  if (PrinterInfo(printer, &buf)) {
    auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
    if (family == Family::k9x) {
      // SetPrinterA writes the whole structure, so the information just read goes back with only
      // this bit added.
      info->Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
      if (SetPrinterA(printer, 2, buf.data(), 0)) {
        Broadcast("windows");
        result = 1;
      }
    } else if (info->pDriverName && info->pPortName) {
      const std::string device = std::string(name) + "," + info->pDriverName + "," + info->pPortName;
      if (WriteProfileStringA("windows", "device", device.c_str())) {
        Broadcast(nullptr);
        result = 1;
      }
    }
  }
  ClosePrinter(printer);
  return result;
}

// The caller releases the copy with TrackedFree; the listing it comes from ends with this
// function.
char* GetFirstLocalPrinter() {
  DWORD count = 0;
  std::vector<BYTE> buf = ListPrinters(PRINTER_ENUM_LOCAL, &count);
  if (count == 0) return nullptr;
  const auto* p = reinterpret_cast<const PRINTER_INFO_2A*>(buf.data());
  if (!p->pPrinterName) return nullptr;
  const size_t n = strlen(p->pPrinterName) + 1;
  char* copy = static_cast<char*>(TrackedAlloc(n, "defprinter.cpp", __LINE__));
  if (copy) memcpy(copy, p->pPrinterName, n);
  return copy;
}

// Returns 1 once a local printer was found and tried, whatever SetDefaultPrinterByName answered.
int RepairDefaultPrinter() {
  DWORD size = 0;
  if (!GetDefaultPrinterName(nullptr, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) return 0;
  char* first = GetFirstLocalPrinter();
  if (!first) return 0;
  SetDefaultPrinterByName(first);
  TrackedFree(first);
  return 1;
}
