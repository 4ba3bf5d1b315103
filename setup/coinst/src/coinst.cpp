// The printer co-installer: called by SetupAPI around the installation of
// the printer device, and by the printer class installer with the name of
// a printer it has just added. In both roles it makes the printer the
// default when it is the only local printer of its driver, so that the
// first installation of the product prints there without asking, while a
// second queue of the same driver leaves the user's choice alone. It shows
// nothing; what it does goes to the debugger output.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setupapi.h"
#include "win/exports.h"
#include "windows.h"
#include "winspool.h"

namespace {

// Every trace line is formatted into 256 characters: a longer one is cut,
// terminator included, never written past its buffer.
void Trace(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

// The local printers at level 2, asked once for the size and once for the
// data; false when the enumeration fails.
bool EnumLocalPrinters(std::string* block, DWORD* count) {
  DWORD need = 0, n = 0;
  *count = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &n);
  if (need == 0) return GetLastError() == ERROR_SUCCESS || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  block->assign(need, '\0');
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(block->data()), need, &need, &n))
    return false;
  *count = n;
  return true;
}

bool SameDriver(const char* a, const char* b) { return a && b && lstrcmpiA(a, b) == 0; }

// The name of the first local printer of the driver in a new block the
// caller frees, or none.
char* GetFirstPrinter(const char* driver) {
  std::string block;
  DWORD count = 0;
  if (!EnumLocalPrinters(&block, &count)) return nullptr;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(block.data());
  for (DWORD i = 0; i < count; ++i)
    if (SameDriver(info[i].pDriverName, driver) && info[i].pPrinterName) return strdup(info[i].pPrinterName);
  return nullptr;
}

// The number of local printers of the driver; -1 when they cannot be listed.
int CountPrintersOfDriver(const char* driver) {
  std::string block;
  DWORD count = 0;
  if (!EnumLocalPrinters(&block, &count)) return -1;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(block.data());
  int n = 0;
  for (DWORD i = 0; i < count; ++i)
    if (SameDriver(info[i].pDriverName, driver)) ++n;
  return n;
}

// A printer's level-2 information in *block; false when it cannot be had.
bool FetchPrinter(HANDLE printer, std::string* block) {
  DWORD need = 0;
  SetLastError(ERROR_SUCCESS);
  if (!GetPrinterA(printer, 2, nullptr, 0, &need) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  if (need == 0) return false;
  block->assign(need, '\0');
  return GetPrinterA(printer, 2, reinterpret_cast<BYTE*>(block->data()), need, &need) != FALSE;
}

BOOL GetDriverName(const char* printerName, char* buffer, DWORD* size) {
  Trace("GetDriverName is called.\n");
  SetLastError(ERROR_SUCCESS);
  if (!printerName) {
    Trace("pPrinterName is NULL.\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Vendor setup runs in the printer installation's administrator context.
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSA all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterA(const_cast<char*>(printerName), &printer, &all)) {
    Trace("Printer is not found.\n");
    return FALSE;
  }
  BOOL ok = FALSE;
  DWORD need = 0;
  GetPrinterA(printer, 2, nullptr, 0, &need);
  if (need != 0) {
    std::string block(need, '\0');
    if (!GetPrinterA(printer, 2, reinterpret_cast<BYTE*>(block.data()), need, &need)) {
      Trace("GetPrinter failed. (0x%x)\n", static_cast<unsigned>(GetLastError()));
    } else {
      const char* driver = reinterpret_cast<const PRINTER_INFO_2A*>(block.data())->pDriverName;
      if (!driver) driver = "";
      size_t length = strlen(driver);
      if (length + 1 <= *size) {
        memcpy(buffer, driver, length + 1);
        Trace("pPrinterDriver = %s\n", buffer);
        ok = TRUE;
      } else {
        Trace("INSUFFICIENT_BUFFER.\n");
        *size = static_cast<DWORD>(length + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
      }
    }
  }
  ClosePrinter(printer);
  return ok;
}

void BroadcastIniChange(const char* section) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(section), SMTO_NORMAL, 1000,
                      &result);
}

// 98 and Me: the default is the printer's own attribute.
BOOL SetDefault9x(const char* name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<char*>(name), &printer, nullptr)) return FALSE;
  std::string block;
  BOOL ok = FetchPrinter(printer, &block);
  if (ok) {
    auto* info = reinterpret_cast<PRINTER_INFO_2A*>(block.data());
    info->Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
    ok = SetPrinterA(printer, 2, reinterpret_cast<BYTE*>(block.data()), 0);
  }
  ClosePrinter(printer);
  if (ok) BroadcastIniChange("windows");
  return ok;
}

// NT 4: the default is the "device" entry of the system profile's
// "windows" section, "printer,driver,port".
BOOL SetDefaultNt4(const char* name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<char*>(name), &printer, nullptr)) return FALSE;
  std::string block;
  BOOL ok = FetchPrinter(printer, &block);
  if (ok) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(block.data());
    ok = info->pDriverName && info->pPortName;
    if (ok) {
      std::string device = std::string(name) + "," + info->pDriverName + "," + info->pPortName;
      ok = WriteProfileStringA("windows", "device", device.c_str());
    }
  }
  ClosePrinter(printer);
  if (ok) BroadcastIniChange(nullptr);
  return ok;
}

// 2000 and later: the spooler's own call, from the system folder's
// winspool.drv (by its full path, never a copy found elsewhere).
BOOL SetDefaultNt5(const char* name) {
  Trace("Windows 2000 or later.\n");
  char path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  HMODULE spool = nullptr;
  if (n != 0 && n + sizeof "\\winspool.drv" <= MAX_PATH) {
    strcat(path, "\\winspool.drv");
    spool = LoadLibraryA(path);
  }
  if (!spool) {
    Trace("LoadLibrary failed\n");
    return FALSE;
  }
  using SetDefaultFn = BOOL(WINAPI*)(LPCSTR);
  auto fn = reinterpret_cast<SetDefaultFn>(GetProcAddress(spool, "SetDefaultPrinterA"));
  if (!fn) {
    Trace("GetProcAddress failed\n");
    FreeLibrary(spool);
    return FALSE;
  }
  BOOL ok = fn(name);
  DWORD error = GetLastError();
  FreeLibrary(spool);
  if (!ok) {
    Trace("fnSetDefaultPrinter failed. Printer = %s\n", name);
    Trace("ErrorCode = 0x%x\n", static_cast<unsigned>(error));
    return FALSE;
  }
  BroadcastIniChange(nullptr);
  return TRUE;
}

BOOL SetDefaultPrinter(const char* name) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  if (!name) {
    Trace("Parameter Error\n");
    return FALSE;
  }
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return SetDefault9x(name);
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    return version.dwMajorVersion < 5 ? SetDefaultNt4(name) : SetDefaultNt5(name);
  return TRUE;
}

void MakeDefaultWhenAlone(const char* driver, const char* printer) {
  if (CountPrintersOfDriver(driver) != 1) return;
  Trace(SetDefaultPrinter(printer) ? "SetDefaultPrinter succeeded.\n" : "SetDefaultPrinter failed.\n");
}

// The printer names the vendor setup is handed fit 511 characters; a
// longer one is no printer at all rather than a cut name that could be
// another printer's.
constexpr size_t kPrinterNameField = 512;

}  // namespace

extern "C" {

TL_EXPORT DWORD CALLBACK Entry_Coinstaller(DI_FUNCTION function, HDEVINFO devices, PSP_DEVINFO_DATA device,
                                           PCOINSTALLER_CONTEXT_DATA context) {
  Trace("Entry_Coinstaller called\n");
  if (function != DIF_INSTALLDEVICE) return NO_ERROR;
  if (!context) return NO_ERROR;
  if (!context->PostProcessing) return ERROR_DI_POSTPROCESSING_REQUIRED;
  Trace("DIF_INSTALLDEVICE");
  // An installation that failed stays failed: the class installer's result
  // goes back as it came.
  const DWORD result = context->InstallResult;
  if (result != NO_ERROR) return result;
  char description[256] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(devices, device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(description),
                                         sizeof description - 1, nullptr))
    description[0] = '\0';
  description[sizeof description - 1] = '\0';
  if (description[0]) Trace("%s\n", description);
  if (char* printer = GetFirstPrinter(description)) {
    Trace("GetFirstPrinter succeeded. pPrinterName = %s\n", printer);
    MakeDefaultWhenAlone(description, printer);
    free(printer);
  }
  return result;
}

TL_EXPORT void CALLBACK Entry_VendorSetup(HWND, HINSTANCE, char* commandLine, int) {
  Trace("Entry_VendorSetup called.\n");
  Trace("  lpszCmdLine = %s\n", commandLine ? commandLine : "(null)");
  char printerName[kPrinterNameField] = {};
  const char* name = nullptr;
  if (commandLine && *commandLine && strlen(commandLine) < kPrinterNameField) {
    strcpy(printerName, commandLine);
    name = printerName;
  }
  Trace("PrinterName = %s\n", printerName);
  char driver[256] = {};
  DWORD size = sizeof driver;
  if (!GetDriverName(name, driver, &size)) {
    Trace("GetDriverName failed.\n");
    return;
  }
  Trace("DriverName = %s\n", driver);
  MakeDefaultWhenAlone(driver, name);
}

}  // extern "C"

TL_ORDINAL_TABLE(TL_ORDINAL(1, Entry_Coinstaller), TL_ORDINAL(2, Entry_VendorSetup));

namespace {
BOOL WINAPI CoinstMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
}  // namespace
TL_DLL_ENTRY(CoinstMain);
