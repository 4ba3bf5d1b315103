// The flat functions of the device interface: the count of users, the list
// of open clients, the binding of the device-object library that
// devlist50.ini names for the port, and the data exports.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "client.h"
#include "devif_internal.h"
#include "win/exports.h"
#include "zysrvc.h"

namespace zysif {

// Exports a C interface whose handles are the addresses of Client objects and whose calls end in
// methods of those objects. A caller initializes first, which creates the list of open clients; an
// open then binds the device library if none is bound, creates a client and records it. Calls on a
// handle pass through Forward, which checks the user count and the list before it touches the
// client. The shutdown that takes the count to zero closes the remaining clients, then shuts down
// the library and unloads it. The list has a mutex, which is released before a client's method
// runs.
BoundFunctions g_mfd = {};
// Set by the first ZysifInitialize from the process's command line; it can become true in the
// scanner build alone, for a program file containing svchost.
std::atomic<bool> g_wiaProcess{false};
std::atomic<bool> g_jobIdle{true};
// Atomic because the event window's thread reads it for the end-of-session release record, while
// other threads may be inside the interface.
std::atomic<WORD> g_scanDeviceType{0};

namespace {

#if defined(ZYSIF_FAX_BUILD)
// Loaded when the library section of devlist50.ini has no entry for the port type.
const char kDefaultLibrary[] = "faxdev.DLL";
const char kLibrarySection[] = "FaxIFDevFiles";
#else
const char kDefaultLibrary[] = "scandev.DLL";
const char kLibrarySection[] = "ScanIFDevFiles";
#endif

// One open handle. The record is added after the client's OpenDevice has succeeded and taken out
// before the client is deleted, so a listed address belongs to a living object. Several records
// may carry the same device name.
struct OpenRecord {
  char deviceName[kNameSize];
  WORD clientType;
  Client* client;
};

std::atomic<WORD> g_initCount{0};
// Guards both the g_list pointer and the records. It is not recursive, so code that holds it must
// not call IsOpen, IsOpenClient or Conflicts.
std::mutex g_listLock;
// Null before the first ZysifInitialize and again after the last ZysifShutdown, which is why the
// lookups test it under the lock.
std::vector<OpenRecord>* g_list = nullptr;
// Once Bind has returned 0 this is set, every entry of g_mfd is resolved and the library's
// Initialize has succeeded. A failed Bind leaves it null, so the next open tries again.
HMODULE g_library = nullptr;

// Compares addresses without reading through c, so a stale or made-up handle can be tested.
bool IsOpen(Client* c) {
  std::lock_guard<std::mutex> g(g_listLock);
  if (!g_list) return false;
  return std::any_of(g_list->begin(), g_list->end(), [c](const OpenRecord& r) { return r.client == c; });
}

void Unbind() {
  if (g_library) FreeLibrary(g_library);
  g_library = nullptr;
  // The pointers lead into the code just unloaded, so they are cleared together with the module
  // handle.
  g_mfd = {};
}

// A missing export stores null and returns false, which stops the && chain in Bind at the first
// function not found.
template <class F>
bool Resolve(F* f, const char* name) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
  return *f != nullptr;
}

// Goes from port name to port type to library name, then loads the library and resolves its
// functions. Returns 0, or a Windows error with nothing left loaded.
DWORD Bind(LPCSTR portName) {
  char portType[32] = {};
  char library[32] = {};
  // A port type that cannot be read is treated like one with no entry: both become USBPort.
  if (!GetPortType(portName, portType, sizeof portType)) CopyText(portType, sizeof portType, "USBPort");
  if (!GetDllName(portType, library, sizeof library)) return ERROR_INVALID_PARAMETER;
  g_library = LoadLibraryA(library);
  if (!g_library) return ERROR_INVALID_PARAMETER;
  // All eleven functions are required; with one missing the library is unloaded, so callers of
  // g_mfd need no null tests.
  bool ok = Resolve(&g_mfd.Initialize, "MfdInitialize") && Resolve(&g_mfd.Shutdown, "MfdShutdown") &&
            Resolve(&g_mfd.OpenDev, "MfdOpenDev") && Resolve(&g_mfd.CloseDev, "MfdCloseDev") &&
            Resolve(&g_mfd.QueryStatus, "MfdQueryStatus") && Resolve(&g_mfd.SetParam, "MfdSetParam") &&
            Resolve(&g_mfd.GetParam, "MfdGetParam") && Resolve(&g_mfd.StartPage, "MfdStartPage") &&
            Resolve(&g_mfd.EndPage, "MfdEndPage") && Resolve(&g_mfd.TransferData, "MfdTransferData") &&
            Resolve(&g_mfd.AbortJob, "MfdAbortJob");
  if (!ok) {
    Trace("MfdGetProcAddress(return FALSE).\n");
    Unbind();
    return ERROR_INVALID_PARAMETER;
  }
  // A device-object library that cannot make its tables serves no open.
  WORD r = g_mfd.Initialize();
  if (r != 0) {
    // Shutdown is called even after a failed Initialize, and before Unbind, because its code lies
    // in the library about to be unloaded.
    g_mfd.Shutdown();
    Unbind();
    return MapError(r);
  }
  return 0;
}

// The common checks of the functions that take a handle.
DWORD Check(ZysifHandle h) {
  // The count is tested before the handle, so without a user every handle gets
  // ERROR_ACCESS_DENIED, a null one included.
  if (g_initCount.load() == 0) {
    Trace("OBJERR_NOT_INITIALIZED\n");
    return ERROR_ACCESS_DENIED;
  }
  if (!h) return ERROR_INVALID_PARAMETER;
  if (!IsOpen(static_cast<Client*>(h))) {
    Trace("ERROR_INVALID_HANDLE(%p)\n", h);
    return ERROR_INVALID_PARAMETER;
  }
  return 0;
}

// Runs one client method behind Check and turns any C++ exception into ERROR_INTERNAL_ERROR, so
// that none crosses the C interface. With quiet set, only a failing call leaves a trace line.
template <class F>
DWORD Forward(const char* name, ZysifHandle h, F f, bool quiet = false) {
  if (!quiet) Trace("%s..ENTRY.\n", name);
  DWORD r = Check(h);
  if (r == 0) {
    try {
      // Runs without g_listLock, and must: in the fax build RegisterEventMsg waits in SendMessageA
      // while the window's thread calls IsOpenClient, which takes that lock. Holding it here would
      // leave both threads waiting for each other.
      r = f(static_cast<Client*>(h));
    } catch (...) {
      r = ERROR_INTERNAL_ERROR;
    }
  }
  if (!quiet || r != 0) Trace("%s..EXIT(%lu).\n", name, static_cast<unsigned long>(r));
  return r;
}

}  // namespace

bool IsOpenClient(Client* c) { return c && IsOpen(c); }

void Trace(const char* format, ...) {
  // Longer messages are cut to 511 characters and the terminator.
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text goes in as an argument, not as the format, so a percent sign inside a device
  // name is not interpreted a second time.
  ZySrvcDebugTrace(0x20, 1, "%s", text);
}

DWORD MapError(DWORD mfdErr) {
  // Only the low 16 bits select the error: 0x00010000 | MFDERR_BUSY still gives ERROR_PATH_BUSY.
  // Codes without a case become ERROR_INTERNAL_ERROR.
  switch (mfdErr & 0xFFFF) {
    case MFD_OK:
      return 0;
    case MFDERR_NO_DEVICE:
      return ERROR_NOT_CONNECTED;
    case MFDERR_UNKNOWN_DEVICE:
      return ERROR_BAD_DEVICE;
    case MFDERR_INVALID_HANDLE:
      return ERROR_INVALID_HANDLE;
    case MFDERR_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case MFDERR_OUT_OF_MEMORY:
    case MFDERR_OUT_OF_RESOURCES:
      return ERROR_OUTOFMEMORY;
    case MFDERR_ABORT:
      return ERROR_OPERATION_ABORTED;
    case MFDERR_FNC_NOT_SUPPORTED:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case MFDERR_BUSY:
      return ERROR_PATH_BUSY;
    default:
      return ERROR_INTERNAL_ERROR;
  }
}

bool TestModeFilePresent() {
  char path[MAX_PATH];
  // The 16 bytes held back make room for the appended name, 13 characters and a terminator. A
  // directory that does not fit makes the call return the size it needs, which the next test
  // refuses.
  UINT n = GetWindowsDirectoryA(path, MAX_PATH - 16);
  if (n == 0 || n >= MAX_PATH - 16) return false;
  strcat(path, "\\Orvikdbg.ini");
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Cuts the text to size - 1 characters and always terminates it. The size must be at least 1,
// since size - 1 would wrap at 0.
void CopyText(char* to, size_t size, const char* from) {
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = 0;
}

namespace {
// The path must point to MAX_PATH bytes. The longest directory accepted has 243 characters; with
// the 14 appended and the terminator that makes 258 of 260.
bool DevListPath(char* path) {
  UINT n = GetSystemDirectoryA(path, MAX_PATH - 16);
  if (n == 0 || n >= MAX_PATH - 16) return false;
  strcat(path, "\\devlist50.ini");
  return true;
}
// Only the text is converted to upper case, so the word must be given in capitals: "USBSCAN" is
// found in "Usbscan0", while "UsbScan" would match nothing.
bool ContainsNoCase(const char* text, const char* word) {
  size_t w = strlen(word);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < w && p[i] && toupper(static_cast<unsigned char>(p[i])) == word[i]) ++i;
    if (i == w) return true;
  }
  return false;
}
}  // namespace

bool GetPortType(const char* portName, char* portType, size_t size) {
  char path[MAX_PATH];
  if (!portName || !portType || size == 0 || !DevListPath(path)) return false;
  // All USB scanner ports share one key whatever their number, so "Usbscan0" and "Usbscan1" both
  // look up UsbScan. Other ports are looked up by their full name.
  const char* key =
      (ContainsNoCase(portName, "USBSCAN") || ContainsNoCase(portName, "ZYUSBSCN")) ? "UsbScan" : portName;
  // A port without an entry yields USBPort and still counts as success; false means bad arguments
  // or no system directory. At most 31 characters are returned, however large the buffer.
  GetPrivateProfileStringA("PortInfo", key, "USBPort", portType, static_cast<DWORD>(std::min<size_t>(size, 32)), path);
  return true;
}

// Refuses an empty name, any "..", and the separators of directories and drives: "scandev.DLL"
// passes, while "C:x.dll" and "sub\x.dll" do not.
bool IsPlainFileName(const char* name) {
  if (!name[0] || strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') return false;
  return true;
}

bool GetDllName(const char* portType, char* library, size_t size) {
  char path[MAX_PATH];
  if (!portType || !library || size == 0 || !DevListPath(path)) return false;
  GetPrivateProfileStringA(kLibrarySection, portType, kDefaultLibrary, library,
                           static_cast<DWORD>(std::min<size_t>(size, 32)), path);
  // Only a library of the system's search path is loaded.
  if (!IsPlainFileName(library)) {
    Trace("GetDllName(%s): not a plain file name.\n", library);
    // Emptied so that a caller who ignores the result does not go on with the refused name.
    library[0] = 0;
    return false;
  }
  return true;
}

// The program part of a command line (quotes understood), cut to its file
// name: arguments never name the process.
void ProgramFile(const char* commandLine, char* file, size_t size) {
  // Zero-filled, and the copy loops stop one byte short of the end, so the text is terminated
  // without a further step.
  char program[256] = {};
  size_t n = 0;
  const char* p = commandLine ? commandLine : "";
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"') {
    // Inside quotes blanks belong to the path and only the closing quote ends it.
    for (++p; *p && *p != '"' && n + 1 < sizeof program; ++p) program[n++] = *p;
  } else {
    for (; *p && *p != ' ' && *p != '\t' && n + 1 < sizeof program; ++p) program[n++] = *p;
  }
  // Moves past the last separator: "C:\Windows\System32\svchost.exe" leaves "svchost.exe".
  const char* start = program;
  for (const char* q = program; *q; ++q)
    if (*q == '\\' || *q == '/') start = q + 1;
  CopyText(file, size, start);
}

// Picks the name under which the process is traced. The first table row whose text occurs anywhere
// in the program's file name wins, so the order of rows matters; the search is case sensitive,
// hence the rows that differ only in case.
ProcessName NameOfProcess(const char* commandLine) {
  char file[256];
  ProgramFile(commandLine, file, sizeof file);
  ProcessName r = {};
#if defined(ZYSIF_FAX_BUILD)
  const std::pair<const char*, const char*> names[] = {
      {"spoolsv", "spoolsv"}, {"spool32", "spool32"},   {"fxredir", "fxredir"}, {"ZEZEzo", "ZEZEzo"},
      {"zezezo", "zezezo"},   {"Explorer", "Explorer"}, {"monitr32", "Monitor"}};
  for (auto [text, name] : names)
    if (strstr(file, text)) {
      CopyText(r.name, sizeof r.name, name);
      return r;
    }
  // Without a matching row the file name up to its first dot is used: "winword.exe" is traced as
  // "winword".
  char* dot = strchr(file, '.');
  if (dot) *dot = 0;
  CopyText(r.name, sizeof r.name, file);
#else
  const std::pair<const char*, const char*> names[] = {{"ZEZEzo", "ZEZEzo"},     {"zezezo", "zezezo"},
                                                       {"Explorer", "Explorer"}, {"stisvc", "STI"},
                                                       {"stimon", "STI"},        {"STIMON", "STI"}};
  for (auto [text, name] : names)
    if (strstr(file, text)) {
      CopyText(r.name, sizeof r.name, name);
      return r;
    }
  // Reached only when no table row matched. This is the one place that sets wia, which
  // ZysifInitialize copies to g_wiaProcess.
  if (strstr(file, "svchost")) {
    CopyText(r.name, sizeof r.name, "WIA");
    r.wia = true;
    return r;
  }
  CopyText(r.name, sizeof r.name, "Scanner");
#endif
  return r;
}

// A transmitting client conflicts with any open fax client of the device: transmit, receive or
// log. Receive and log each conflict with transmit and with one another, but two receive clients
// or two log clients may coexist. Other types conflict with nothing.
bool Conflicts(WORD newType, const char* deviceName) {
  std::lock_guard<std::mutex> g(g_listLock);
  if (!g_list) return false;
  for (const OpenRecord& r : *g_list) {
    if (strncmp(r.deviceName, deviceName, kNameSize) != 0) continue;
    WORD t = r.clientType;
    if (newType == ZYSIF_CLIENT_FAXTX &&
        (t == ZYSIF_CLIENT_FAXTX || t == ZYSIF_CLIENT_FAXRX || t == ZYSIF_CLIENT_FAXLOG)) {
      Trace("CheckBlockFunc(Cur = ZYSIF_CLIENT_FAXTX. Active ClientType=%d).\n", t);
      return true;
    }
    if (newType == ZYSIF_CLIENT_FAXRX && (t == ZYSIF_CLIENT_FAXTX || t == ZYSIF_CLIENT_FAXLOG)) {
      Trace("CheckBlockFunc(Cur = ZYSIF_CLIENT_FAXRX. Active ClientType=%d).\n", t);
      return true;
    }
    if (newType == ZYSIF_CLIENT_FAXLOG && (t == ZYSIF_CLIENT_FAXTX || t == ZYSIF_CLIENT_FAXRX)) {
      Trace("CheckBlockFunc(Cur = ZYSIF_CLIENT_FAXLOG. Active ClientType=%d).\n", t);
      return true;
    }
  }
  return false;
}

}  // namespace zysif

using namespace zysif;

extern "C" {

TL_EXPORT DWORD WINAPI ZysifInitialize(void) {
  Trace("ZysifInitialize..ENTRY.\n");
  // fetch_add returns the old value, so the added 1 gives this caller's position; 1 marks the
  // first user, who does the naming below.
  WORD count = static_cast<WORD>(g_initCount.fetch_add(1) + 1);
  {
    std::lock_guard<std::mutex> g(g_listLock);
    if (!g_list) g_list = new (std::nothrow) std::vector<OpenRecord>();
    if (!g_list) {
      // A failed start-up leaves the count as it found it.
      g_initCount.fetch_sub(1);
      return ERROR_ACCESS_DENIED;
    }
  }
  // Runs again if the interface is initialized anew after a complete shutdown.
  if (count == 1) {
    ProcessName n = NameOfProcess(GetCommandLineA());
    g_wiaProcess.store(n.wia);
    ZySrvcDebugSetModuleName(0x20, n.name);
  }
  Trace("ZysifInitialize..EXIT(0).\n");
  return 0;
}

TL_EXPORT DWORD WINAPI ZysifShutdown(void) {
  if (g_initCount.load() == 0) {
    Trace("ZysifShutdown(InitCount == ZERO!).\n");
    return ERROR_ACCESS_DENIED;
  }
  // fetch_sub returns the value before the decrement: with two users the first shutdown sees 2 and
  // returns, the second sees 1 and cleans up. From here on the count is zero, so Check refuses new
  // calls on handles while the clients are being closed.
  if (g_initCount.fetch_sub(1) != 1) return 0;
  // The last user: every client is closed, and its threads have ended, before
  // the device objects go and their code is unloaded.
  for (;;) {
    OpenRecord rec;
    {
      // Takes one record per round and frees the lock before CloseDevice, which may wait for a
      // client's threads.
      std::lock_guard<std::mutex> g(g_listLock);
      if (!g_list || g_list->empty()) break;
      rec = g_list->front();
      g_list->erase(g_list->begin());
    }
    // A client that throws while closing is still deleted, and the remaining ones still get their
    // turn.
    try {
      rec.client->CloseDevice(1);
    } catch (...) {
    }
    delete rec.client;
  }
  {
    std::lock_guard<std::mutex> g(g_listLock);
    delete g_list;
    g_list = nullptr;
  }
  // Null when no open ever bound a library; then there is nothing to shut down.
  if (g_library) {
    g_mfd.Shutdown();
    Unbind();
  }
  return 0;
}

TL_EXPORT DWORD WINAPI ZysifOpenDevice(WORD clientType, LPCSTR deviceName, LPCSTR portName, ZysifHandle* handle) {
  Trace("ZysifOpenDevice..ENTRY.\n");
  if (g_initCount.load() == 0) return ERROR_ACCESS_DENIED;
  if (!deviceName || !portName || !handle) return ERROR_INVALID_PARAMETER;
  *handle = nullptr;
  // Names fill 128-byte fields: a longer one is refused before any copy.
  if (strnlen(deviceName, kNameSize) >= kNameSize || strnlen(portName, kNameSize) >= kNameSize)
    return ERROR_INVALID_PARAMETER;
  try {
    // The library is chosen by the port of the first successful binding and serves later opens,
    // whatever their port, until the last shutdown.
    if (!g_library) {
      DWORD r = Bind(portName);
      if (r != 0) return r;
    }
    Client* c = CreateClient(clientType);
    if (!c) {
      Trace("ZysifOpenDevice(ClientType=%d) not served.\n", clientType);
      return ERROR_INVALID_PARAMETER;
    }
    // On failure the client is deleted here; it was not listed yet, so no handle to it exists.
    DWORD r = c->OpenDevice(deviceName, portName, clientType);
    if (r != 0) {
      delete c;
      return r;
    }
    OpenRecord rec = {};
    // Nothing is cut here, because longer names were refused above.
    CopyText(rec.deviceName, sizeof rec.deviceName, deviceName);
    rec.clientType = clientType;
    rec.client = c;
    {
      // The record is listed before the handle is handed out, so the caller's first use of it
      // passes Check.
      std::lock_guard<std::mutex> g(g_listLock);
      g_list->push_back(rec);
    }
    *handle = c;
    Trace("ZysifOpenDevice..EXIT(0).\n");
    return 0;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_INTERNAL_ERROR;
  }
}

TL_EXPORT DWORD WINAPI ZysifCloseDevice(ZysifHandle h) {
  return Forward("ZysifCloseDevice", h, [](Client* c) {
#if defined(ZYSIF_FAX_BUILD)
    // In the fax build the client learns whether a single user of the interface remains. The
    // scanner build passes 0 here, and in it only ZysifShutdown passes 1.
    WORD last = g_initCount.load() == 1 ? 1 : 0;
#else
    WORD last = 0;
#endif
    {
      // Removed from the list before the client is closed, so a later call with the same handle
      // fails in Check instead of reaching a deleted object.
      std::lock_guard<std::mutex> g(g_listLock);
      g_list->erase(std::remove_if(g_list->begin(), g_list->end(), [c](const OpenRecord& r) { return r.client == c; }),
                    g_list->end());
    }
    // CloseDevice returns only once the client's threads have ended.
    DWORD r = c->CloseDevice(last);
    delete c;
    return r;
  });
}

TL_EXPORT DWORD WINAPI ZysifGetDeviceData(ZysifHandle h, WORD id, BYTE kind, DWORD size, LPVOID buffer) {
  // Capturing the arguments by reference is sound because Forward runs the lambda before it
  // returns; the same holds for the calls below.
  return Forward("ZysifGetDeviceData", h, [&](Client* c) { return c->GetDeviceData(id, kind, size, buffer); });
}
TL_EXPORT DWORD WINAPI ZysifSetDeviceData(ZysifHandle h, WORD id, BYTE kind, DWORD size, LPVOID buffer) {
  return Forward("ZysifSetDeviceData", h, [&](Client* c) { return c->SetDeviceData(id, kind, size, buffer); });
}
TL_EXPORT DWORD WINAPI ZysifUpLoadDevice(ZysifHandle h, WORD value) {
  return Forward("ZysifUpLoadDevice", h, [&](Client* c) { return c->UpLoadDevice(value); });
}
TL_EXPORT DWORD WINAPI ZysifDownLoadDevice(ZysifHandle h, WORD value) {
  return Forward("ZysifDownLoadDevice", h, [&](Client* c) { return c->DownLoadDevice(value); });
}
TL_EXPORT DWORD WINAPI ZysifJobStart(ZysifHandle h, LPVOID job, LPVOID reserved) {
  return Forward("ZysifJobStart", h, [&](Client* c) { return c->JobStart(job, reserved); });
}
TL_EXPORT DWORD WINAPI ZysifJobEnd(ZysifHandle h) {
  return Forward("ZysifJobEnd", h, [&](Client* c) { return c->JobEnd(); });
}
TL_EXPORT DWORD WINAPI ZysifJobWrite(ZysifHandle h, LPVOID data, DWORD length, LPDWORD written, WORD kind) {
  return Forward(
      "ZysifJobWrite", h, [&](Client* c) { return c->JobWrite(data, length, written, kind); }, true);
}
TL_EXPORT DWORD WINAPI ZysifJobRead(ZysifHandle h, LPVOID buffer, DWORD length, LPDWORD count, LPWORD state) {
  return Forward("ZysifJobRead", h, [&](Client* c) { return c->JobRead(buffer, length, count, state); });
}
// Traced as ZysifJobRead: the same read, with the bytes handed over in place.
TL_EXPORT DWORD WINAPI ZysifJobReadTo(ZysifHandle h, DWORD length, PFN_ZysifJobSink sink, LPVOID context, LPDWORD count,
                                      LPWORD state) {
  return Forward("ZysifJobRead", h, [&](Client* c) { return c->JobReadTo(length, sink, context, count, state); });
}
TL_EXPORT DWORD WINAPI ZysifJobAbort(ZysifHandle h) {
  return Forward("ZysifJobAbort", h, [&](Client* c) { return c->JobAbort(); });
}
TL_EXPORT DWORD WINAPI ZysifGetJobStatus(ZysifHandle h, ZYSIF_JOB_STATUS* status) {
  return Forward(
      "ZysifGetJobStatus", h, [&](Client* c) { return c->GetJobStatus(status); }, true);
}
// An event client first ends its earlier registration, then posts the given message to the window
// for each event, with the event type in wParam and the flags in lParam.
TL_EXPORT DWORD WINAPI ZysifRegisterEventMsg(ZysifHandle h, HWND window, DWORD message) {
  return Forward("ZysifRegisterEventMsg", h, [&](Client* c) { return c->RegisterEventMsg(window, message); });
}
// An event client returns 0 even if nothing was registered. Threads that do not end can hold the
// caller for about 20 seconds: two waits of 5000 ms for the reader and two for the window.
TL_EXPORT DWORD WINAPI ZysifUnregisterEvent(ZysifHandle h) {
  return Forward("ZysifUnregisterEvent", h, [&](Client* c) { return c->UnregisterEvent(); });
}
TL_EXPORT DWORD WINAPI ZysifGetFaxLogInfo(ZysifHandle h, DWORD a, DWORD b) {
  return Forward("ZysifGetFaxLogInfo", h, [&](Client* c) { return c->GetFaxLogInfo(a, b); });
}

// Support entries for the tests of the interface (not part of the exports
// table's numbering).
TL_EXPORT BOOL WINAPI ZysifTestGetPortType(LPCSTR port, LPSTR type, DWORD size) {
  return GetPortType(port, type, size) ? TRUE : FALSE;
}
TL_EXPORT BOOL WINAPI ZysifTestGetDllName(LPCSTR type, LPSTR library, DWORD size) {
  return GetDllName(type, library, size) ? TRUE : FALSE;
}
TL_EXPORT DWORD WINAPI ZysifTestMapError(DWORD mfdErr) { return MapError(mfdErr); }
// The trace name a command line gives the process; TRUE for the WIA service.
TL_EXPORT BOOL WINAPI ZysifTestProcessName(LPCSTR commandLine, LPSTR name, DWORD size) {
  ProcessName n = NameOfProcess(commandLine);
  // The name is optional; the size test also keeps a zero size away from CopyText, which needs
  // room for the terminator.
  if (name && size) CopyText(name, size, n.name);
  return n.wia ? TRUE : FALSE;
}

}  // extern "C"

// ---- Data exports: kept for the programs that link them, used by none ----
namespace {
// The programs that link the data exports receive each field's address, so types and array sizes
// are part of the interface. In the fax build all processes see the same bytes, so a pointer valid
// in one process only has no place here.
struct DataSegment {
  WORD SemHandleCnt;
  int bInitialized;
  int bLock;
  int bLoggedIn;
  int bLogin_InProgress;
  char szServerName[64];
  char szUserName[64];
};
CRITICAL_SECTION dseg_CriticalHandle;
#if defined(ZYSIF_FAX_BUILD)
// Shared by every process that loads the fax build.
TL_SHARED_SECTION(DataSegment, g_dseg, ".SHARDAT");
// Both forms yield the address of a field, which lets the ordinal table below be the same for the
// two builds.
#define DSEG(field) (&g_dseg.Address()->field)
#else
// The scanner build's own, one per process.
DataSegment g_dseg = {};
#define DSEG(field) (&g_dseg.field)
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The event clients need this handle to register their window classes and to find the module's
  // path when they pin it.
  if (reason == DLL_PROCESS_ATTACH) g_moduleHandle = instance;
  return TRUE;
}
}  // namespace

HINSTANCE zysif::g_moduleHandle = nullptr;

#if defined(ZYSIF_FAX_BUILD)
// Each export has one number per build: ZysifInitialize is 110 in the fax build and 14 in the
// scanner build.
#define ORD(fax, scan) (fax)
#else
#define ORD(fax, scan) (scan)
#endif

// Programs that import by number depend on these values, so an existing one must not change. The
// scanner build uses 1 to 25 without a gap, data first; the fax build numbers its functions in
// tens from 110 to 270 and its data 111 to 118. ZysifJobReadTo and the test entries have no number
// here.
TL_ORDINAL_TABLE(TL_ORDINAL(ORD(110, 14), ZysifInitialize), TL_ORDINAL(ORD(120, 23), ZysifShutdown),
                 TL_ORDINAL(ORD(130, 20), ZysifOpenDevice), TL_ORDINAL(ORD(140, 9), ZysifCloseDevice),
                 TL_ORDINAL(ORD(150, 11), ZysifGetDeviceData), TL_ORDINAL(ORD(160, 22), ZysifSetDeviceData),
                 TL_ORDINAL(ORD(170, 25), ZysifUpLoadDevice), TL_ORDINAL(ORD(180, 10), ZysifDownLoadDevice),
                 TL_ORDINAL(ORD(190, 18), ZysifJobStart), TL_ORDINAL(ORD(200, 16), ZysifJobEnd),
                 TL_ORDINAL(ORD(210, 19), ZysifJobWrite), TL_ORDINAL(ORD(220, 17), ZysifJobRead),
                 TL_ORDINAL(ORD(230, 15), ZysifJobAbort), TL_ORDINAL(ORD(240, 13), ZysifGetJobStatus),
                 TL_ORDINAL(ORD(250, 21), ZysifRegisterEventMsg), TL_ORDINAL(ORD(260, 24), ZysifUnregisterEvent),
                 TL_ORDINAL(ORD(270, 12), ZysifGetFaxLogInfo),
                 TL_ORDINAL_DATA(ORD(111, 1), "dseg_CriticalHandle", &dseg_CriticalHandle),
                 TL_ORDINAL_DATA(ORD(112, 2), "dseg_SemHandleCnt", DSEG(SemHandleCnt)),
                 TL_ORDINAL_DATA(ORD(113, 3), "dseg_bInitialized", DSEG(bInitialized)),
                 TL_ORDINAL_DATA(ORD(114, 4), "dseg_bLock", DSEG(bLock)),
                 TL_ORDINAL_DATA(ORD(115, 5), "dseg_bLoggedIn", DSEG(bLoggedIn)),
                 TL_ORDINAL_DATA(ORD(116, 6), "dseg_bLogin_InProgress", DSEG(bLogin_InProgress)),
                 TL_ORDINAL_DATA(ORD(117, 7), "dseg_szServerName", DSEG(szServerName)),
                 TL_ORDINAL_DATA(ORD(118, 8), "dseg_szUserName", DSEG(szUserName)));
TL_DLL_ENTRY(DllMain);
