// Printers: adding, opening, closing and deleting them, and their data.
// A printer is the key Printers\<name>; its "Name" value is written last and
// removed first, so that another process sees a printer whole or not at all.
// Open names take the platform's forms: "<printer>", "\\<machine>\<printer>",
// and (see jobs.cpp, xcv.cpp) "<printer>, Job <id>", "<port>, Port",
// ",XcvMonitor <monitor>" and ",XcvPort <port>"; a null name is the server.
#include "printers.h"

#include <algorithm>

#include "devmode.h"
#include "hooks.h"
#include "store.h"

namespace tlspl {

namespace {

// Works out the rights a handle carries, which later calls test bit by bit. A 9x root grants
// everything. Otherwise specific rights pass through as asked, since OpenPrinterCore has already
// put them to AccessAllowed.
ACCESS_MASK Granted(ACCESS_MASK desired, bool server) {
  if (RootIs9x()) return server ? SERVER_ALL_ACCESS : PRINTER_ALL_ACCESS;
  ACCESS_MASK all = server ? SERVER_ALL_ACCESS : PRINTER_ALL_ACCESS;
  ACCESS_MASK use = server ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE;
  ACCESS_MASK a = desired;
  // MAXIMUM_ALLOWED gives an administrator PRINTER_ALL_ACCESS on a printer and anyone else just
  // PRINTER_ACCESS_USE.
  if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= RootIsAdmin() ? all : use;
  if (a & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) a |= use;
  // The generic bits have been translated by now. Removing them leaves only specific rights in the
  // handle, and these are what checks such as that for PRINTER_ACCESS_ADMINISTER look at.
  a &= ~static_cast<ACCESS_MASK>(GENERIC_ALL | MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
  // A caller that passes no defaults asks for 0 and gets plain use: enough to read the printer,
  // not to change it.
  if (!a) a = use;
  return a;
}

}  // namespace

// Splits "\\machine\rest" into machine ("\\machine") and rest; false when the
// name is not of that form.
bool SplitServer(const u16string& name, u16string* server, u16string* rest) {
  // "\\SRV\Laser" gives "\\SRV" and "Laser"; "\\SRV" and "\\SRV\" both give an empty rest. Two
  // backslashes alone are too short to be a server.
  if (name.size() < 3 || name[0] != u'\\' || name[1] != u'\\') return false;
  size_t slash = name.find(u'\\', 2);
  *server = name.substr(0, slash);
  *rest = slash == u16string::npos ? u16string() : name.substr(slash + 1);
  // Catches a name such as "\\\Laser", whose machine part is empty. Both outputs have been written
  // by then, so they mean nothing when the result is false.
  return server->size() > 2;
}

// The server is compared with its leading backslashes and without regard to case. An empty one
// means this machine.
bool IsLocalServer(const u16string& server) { return server.empty() || EqualNoCaseW(server, u"\\\\" + ComputerName()); }

// Has three outcomes: true with a null key for this machine, true with an open key for another
// one, and false with the error set. The caller owns the key.
bool ConnectServer(const u16string& server, HKEY* hklm) {
  *hklm = nullptr;
  if (IsLocalServer(server)) return true;
  if (server.size() > MAX_PATH) return Fail(ERROR_INVALID_NAME);
  LONG rc = RegConnectRegistryW(server.c_str(), HKEY_LOCAL_MACHINE, hklm);
  if (rc != ERROR_SUCCESS) {
    *hklm = nullptr;
    return Fail(static_cast<DWORD>(rc));
  }
  return true;
}

// Decides by the form of the name what the handle stands for: the server, a special object or a
// printer. It fills one SpoolHandle on the way and registers it with NewHandle only once
// everything has succeeded.
BOOL OpenPrinterCore(const u16string& name, bool nullName, const PRINTER_DEFAULTSW* defaults,
                     const std::vector<BYTE>& devmode, HANDLE* out) {
  // The output is cleared right after this check, so each later failure leaves the caller with a
  // null handle.
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  *out = nullptr;
  ACCESS_MASK desired = defaults ? defaults->DesiredAccess : 0;
  if (!AccessAllowed(desired)) return Fail(ERROR_ACCESS_DENIED);
  u16string datatype = defaults && defaults->pDatatype ? W(defaults->pDatatype) : u16string();
  // RAW is the one datatype accepted, in any case. None given means RAW.
  if (!datatype.empty() && !EqualNoCaseW(datatype, u"RAW")) return Fail(ERROR_INVALID_DATATYPE);

  auto h = std::make_shared<SpoolHandle>();
  h->datatype = datatype.empty() ? u"RAW" : datatype;
  h->devmode = devmode;
  u16string printer = name;
  // A null and an empty name are treated alike: both open the local server.
  if (nullName || name.empty()) {
    h->type = HandleType::Server;
    h->access = Granted(desired, true);
    *out = NewHandle(h);
    return *out != nullptr;
  }
  u16string server, rest;
  if (SplitServer(name, &server, &rest)) {
    if (!ConnectServer(server, &h->remote)) return FALSE;
    // The server name is kept only for a real remote connection. A path naming this machine gives
    // an ordinary local handle.
    if (h->remote) h->server = server;
    if (rest.empty()) {
      h->type = HandleType::Server;
      h->access = Granted(desired, true);
      *out = NewHandle(h);
      return *out != nullptr;
    }
    // Continuing with the rest lets a path to this machine use the special forms too: after its
    // server part, "LPT1:, Port" is handled as if it had been given alone.
    printer = rest;
  }
  BOOL ok = FALSE;
  // The return value says whether the name has a special form, and "ok" whether opening it worked.
  // A special name that fails must stop here and not be looked up as a printer.
  if (!h->remote && OpenSpecialName(printer, desired, *h, &ok)) {
    if (!ok) return FALSE;
    *out = NewHandle(h);
    return *out != nullptr;
  }
  PrinterRec rec;
  if (!ReadPrinter(h->Hklm(), printer, &rec)) return Fail(ERROR_INVALID_PRINTER_NAME);
  h->type = HandleType::Printer;
  // Takes the name from the record, not as the caller typed it, because later calls build registry
  // paths from it.
  h->name = rec.name;
  h->access = Granted(desired, false);
  *out = NewHandle(h);
  return *out != nullptr;
}

BOOL ClosePrinterCore(HANDLE h) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  // Done while the handle is still registered. The shared pointer "s" keeps the object alive until
  // this function returns, even after FreeHandle.
  CloseSpecialHandle(*s, h);
  return tl::FreeHandle(h) ? TRUE : FALSE;
}

// Adds a printer from a level 2 record whose texts are wide.
HANDLE AddPrinterCore(const u16string& server, const PRINTER_INFO_2W* info, const std::vector<BYTE>& devmode) {
  if (!ServerChangeAllowed()) return nullptr;
  if (!IsLocalServer(server)) {
    // Printers are added on this machine only: nothing outside the root is written.
    u16string srv, rest;
    // A well-formed name of another machine is refused as access denied, anything else as an
    // invalid name.
    SetLastError(SplitServer(server, &srv, &rest) ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PrinterRec r;
  r.name = W(info->pPrinterName);
  r.share = W(info->pShareName);
  r.port = W(info->pPortName);
  r.driver = W(info->pDriverName);
  r.comment = W(info->pComment);
  r.location = W(info->pLocation);
  r.sepFile = W(info->pSepFile);
  r.processor = W(info->pPrintProcessor);
  r.datatype = W(info->pDatatype);
  r.parameters = W(info->pParameters);
  // The default flag is not stored with the printer. It is acted on at the end, from the caller's
  // own Attributes.
  r.attributes = info->Attributes & ~static_cast<DWORD>(PRINTER_ATTRIBUTE_DEFAULT);
  // Priority 0 becomes 1, whereas SetPrinter at level 2 treats 0 as keeping the stored value.
  r.priority = info->Priority ? info->Priority : 1;
  r.defaultPriority = info->DefaultPriority;
  r.startTime = info->StartTime;
  r.untilTime = info->UntilTime;
  r.devmode = devmode;
  if (r.datatype.empty()) r.datatype = u"RAW";
  if (r.processor.empty()) r.processor = u"winprint";
  // The checks that need only the record come before the lock, so bad input is refused without
  // holding up other users of the store.
  if (!ValidPrinterName(r.name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  if (r.share.size() > kMaxObjectName || r.comment.size() > 1024 || r.location.size() > 1024 ||
      r.parameters.size() > 1024 || r.sepFile.size() > MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Held from the duplicate check to the end. Otherwise two processes could both find the name
  // free and write the same key.
  StoreLock lock;
  if (!lock.held()) return nullptr;
  PrinterRec old;
  if (ReadPrinter(HKEY_LOCAL_MACHINE, r.name, &old)) {
    SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
    return nullptr;
  }
  if (!PortExists(r.port)) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
  }
  u16string env = RootEnvironment();
  if (!DriverExists(r.driver, env)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  if (!ProcessorExists(r.processor, env)) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return nullptr;
  }
  if (!EqualNoCaseW(r.datatype, u"RAW")) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return nullptr;
  }
  // Listed in the order added: one more than the last printer's number.
  DWORD order = 0;
  // Uses the highest number and not the count, because deletions leave gaps: with orders 1, 2 and
  // 5 the new printer gets 6, where the count would give 4 and place it before the last. The first
  // printer gets 1.
  for (const PrinterRec& p : ReadPrinters(HKEY_LOCAL_MACHINE)) order = std::max(order, p.order);
  r.order = order + 1;
  // A key left by a change that never completed holds no printer: clear it.
  DeleteTree(HKEY_LOCAL_MACHINE, u16string(kPrinters) + u"\\" + r.name);
  LONG rc = WritePrinter(r, true);
  if (rc != ERROR_SUCCESS) {
    // Removes whatever a failed write left behind, so that no partial key remains.
    DeleteTree(HKEY_LOCAL_MACHINE, u16string(kPrinters) + u"\\" + r.name);
    SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  // Comes after the write succeeded, so the default is not pointed at a printer that could not be
  // stored.
  if (info->Attributes & PRINTER_ATTRIBUTE_DEFAULT) SetDefaultPrinterCore(r.name, r.port);
  auto h = std::make_shared<SpoolHandle>();
  h->type = HandleType::Printer;
  h->name = r.name;
  // Whoever adds a printer gets full access on the returned handle without going through Granted,
  // and can go on to configure or delete it.
  h->access = PRINTER_ALL_ACCESS;
  h->datatype = u"RAW";
  return NewHandle(h);
}

BOOL DeletePrinterCore(HANDLE hPrinter) {
  auto s = Lookup(hPrinter);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer) return Fail(ERROR_INVALID_HANDLE);
  if (s->remote) return Fail(ERROR_ACCESS_DENIED);
  // Either right is enough: administering the printer or the standard DELETE right.
  if (!(s->access & PRINTER_ACCESS_ADMINISTER) && !(s->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
  StoreLock lock;
  if (!lock.held()) return FALSE;
  PrinterRec r;
  if (!ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &r)) return Fail(ERROR_INVALID_PRINTER_NAME);
  u16string path = u16string(kPrinters) + u"\\" + r.name;
  Key k;
  LONG rc = k.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
  if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(k.get(), u"Name");
  // Closed before the tree is deleted, because on NT a key with open handles is only marked for
  // deletion and lingers until they are closed.
  k.Close();
  if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  // The printer is gone for every reader now; what follows only tidies up.
  DeleteTree(HKEY_LOCAL_MACHINE, path);
  PrinterDeleted(r.name);
  // The caller's handle stays open and still has to be closed. Calls that read the printer through
  // it now fail, as its record is gone.
  return TRUE;
}

// ---- printer data ----
namespace {

// These overloads let the templates below pick the registry function by the type of the value
// name. The 8-bit functions also convert string data, so the same value can have a different size
// in each form.
inline LONG Query(HKEY k, const char16_t* n, LPDWORD t, LPBYTE d, LPDWORD cb) {
  return RegQueryValueExW(k, n, nullptr, t, d, cb);
}
inline LONG Query(HKEY k, const char* n, LPDWORD t, LPBYTE d, LPDWORD cb) {
  return RegQueryValueExA(k, n, nullptr, t, d, cb);
}
inline LONG Store(HKEY k, const char16_t* n, DWORD t, const BYTE* d, DWORD cb) {
  return RegSetValueExW(k, n, 0, t, d, cb);
}
inline LONG Store(HKEY k, const char* n, DWORD t, const BYTE* d, DWORD cb) { return RegSetValueExA(k, n, 0, t, d, cb); }
inline LONG Remove(HKEY k, const char16_t* n) { return RegDeleteValueW(k, n); }
inline LONG Remove(HKEY k, const char* n) { return RegDeleteValueA(k, n); }

// Supplies an empty text of the right character type where a caller passes a null value name.
template <class Ch>
const Ch* Empty();
template <>
const char16_t* Empty<char16_t>() {
  return u"";
}
template <>
const char* Empty<char>() {
  return "";
}

// The printer behind a handle, for the data calls: an error code, or 0 with
// the printer's data key path.
DWORD DataKeyPath(HANDLE h, std::shared_ptr<SpoolHandle>* out, u16string* path) {
  // Returns error codes and leaves the last error to the exported functions, because the data
  // calls report through their return value. The outputs are set only on success.
  auto s = Lookup(h);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->type != HandleType::Printer) return ERROR_INVALID_HANDLE;
  *path = u16string(kPrinters) + u"\\" + s->name + u"\\PrinterDriverData";
  *out = s;
  return ERROR_SUCCESS;
}

}  // namespace

// Asks for the size first and for the data second, so that "needed" and the type are reported even
// when the buffer is too small.
template <class Ch>
DWORD GetPrinterDataCore(HANDLE h, const Ch* value, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  std::shared_ptr<SpoolHandle> s;
  u16string path;
  DWORD err = DataKeyPath(h, &s, &path);
  if (err) return err;
  if (!needed) return ERROR_INVALID_PARAMETER;
  *needed = 0;
  Key k;
  // The data key may be missing just because nothing has been stored yet. Reading the printer
  // tells that case, a value not found, from a printer that is gone.
  if (k.Open(s->Hklm(), path) != ERROR_SUCCESS) {
    PrinterRec r;
    return ReadPrinter(s->Hklm(), s->name, &r) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
  }
  if (!value) value = Empty<Ch>();
  DWORD t = 0, cb = 0;
  LONG rc = Query(k.get(), value, &t, nullptr, &cb);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  *needed = cb;
  if (type) *type = t;
  // An empty value succeeds here without a buffer.
  if (!cb) return ERROR_SUCCESS;
  // For a value of 20 bytes and a buffer of 10, the caller gets ERROR_MORE_DATA with 20 in
  // "needed", and its buffer is left alone.
  if (!data || size < cb) return ERROR_MORE_DATA;
  // Offers the whole buffer, not just the size measured above. No lock is held, so the value may
  // have grown in between; it still fits if there is room, and "needed" is updated in either case.
  cb = size;
  rc = Query(k.get(), value, &t, data, &cb);
  *needed = cb;
  if (type) *type = t;
  return static_cast<DWORD>(rc);
}

template <class Ch>
DWORD SetPrinterDataCore(HANDLE h, const Ch* value, DWORD type, const BYTE* data, DWORD size) {
  std::shared_ptr<SpoolHandle> s;
  u16string path;
  DWORD err = DataKeyPath(h, &s, &path);
  if (err) return err;
  if (s->remote || !(s->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  // Null data is accepted only with a size of 0, which stores an empty value.
  if (!value || (!data && size)) return ERROR_INVALID_PARAMETER;
  StoreLock lock;
  if (!lock.held()) return ERROR_BUSY;
  PrinterRec r;
  // Must precede Create, which would otherwise bring back a key under the name of a deleted
  // printer.
  if (!ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &r)) return ERROR_INVALID_HANDLE;
  Key k;
  // Creates the data key if it is missing, so the first value stored needs no separate setup.
  LONG rc = k.Create(HKEY_LOCAL_MACHINE, path);
  if (rc == ERROR_SUCCESS) rc = Store(k.get(), value, type, data, size);
  return static_cast<DWORD>(rc);
}

template <class Ch>
DWORD DeletePrinterDataCore(HANDLE h, const Ch* value) {
  std::shared_ptr<SpoolHandle> s;
  u16string path;
  DWORD err = DataKeyPath(h, &s, &path);
  if (err) return err;
  if (s->remote || !(s->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  if (!value) return ERROR_INVALID_PARAMETER;
  StoreLock lock;
  if (!lock.held()) return ERROR_BUSY;
  Key k;
  // Opens and does not create, so deleting a value never leaves a new empty key behind.
  LONG rc = k.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  return static_cast<DWORD>(Remove(k.get(), value));
}

}  // namespace tlspl

using namespace tlspl;

extern "C" {

TL_EXPORT BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  tl::LayerCall service;  // the spooler's own work
  std::vector<BYTE> dm;
  if (pDefault && pDefault->pDevMode && !DevModeBytesW(pDefault->pDevMode, &dm)) return Fail(ERROR_INVALID_PARAMETER);
  return OpenPrinterCore(W(pPrinterName), !pPrinterName, pDefault, dm, phPrinter);
}

TL_EXPORT BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  tl::LayerCall service;  // the spooler's own work
  u16string name, datatype;
  bool null = false;
  // Cleared here because a failing text conversion returns before OpenPrinterCore would do it.
  if (phPrinter) *phPrinter = nullptr;
  if (!ArgA(pPrinterName, &name, &null)) return FALSE;
  PRINTER_DEFAULTSW d{};
  std::vector<BYTE> dm;
  if (pDefault) {
    if (!ArgA(pDefault->pDatatype, &datatype)) return FALSE;
    // Points into the local "datatype", which has to live until OpenPrinterCore returns. The
    // DEVMODE travels in "dm", and d.pDevMode stays null.
    d.pDatatype = pDefault->pDatatype ? datatype.data() : nullptr;
    d.DesiredAccess = pDefault->DesiredAccess;
    if (pDefault->pDevMode && !DevModeAToW(pDefault->pDevMode, &dm)) return Fail(ERROR_INVALID_PARAMETER);
  }
  return OpenPrinterCore(name, null, pDefault ? &d : nullptr, dm, phPrinter);
}

TL_EXPORT BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  tl::LayerCall service;  // the spooler's own work
  return ClosePrinterCore(hPrinter);
}

TL_EXPORT HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
  // The level is tested here because this line runs before the level check below, and another
  // level has another layout. In a level 2 record the printer name follows one pointer, the server
  // name, hence the offset sizeof(void*).
  tl::ChangeCall change("AddPrinterW", tl::spool::RecordNameW(Level == 2 ? pPrinter : nullptr, sizeof(void*)));
  if (!ServerChangeAllowed()) return nullptr;
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter);
  std::vector<BYTE> dm;
  // A null record is let through, so that AddPrinterCore reports it after its check of the server
  // name.
  if (info && info->pDevMode && !DevModeBytesW(info->pDevMode, &dm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return AddPrinterCore(W(pName), info, dm);
}

TL_EXPORT HANDLE WINAPI AddPrinterA(LPSTR pName, DWORD Level, LPBYTE pPrinter) {
  tl::ChangeCall change("AddPrinterA", tl::spool::RecordNameA(Level == 2 ? pPrinter : nullptr, sizeof(void*)));
  if (!ServerChangeAllowed()) return nullptr;
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  u16string server;
  if (!ArgA(pName, &server)) return nullptr;
  auto* a = reinterpret_cast<PRINTER_INFO_2A*>(pPrinter);
  if (!a) return AddPrinterCore(server, nullptr, {});
  u16string t[10];
  // Slot i of src is converted into t[i], and the assignments below rely on these positions. The
  // parameters are the eleventh text and are held apart.
  LPSTR src[10] = {a->pServerName, a->pPrinterName, a->pShareName, a->pPortName,       a->pDriverName,
                   a->pComment,    a->pLocation,    a->pSepFile,   a->pPrintProcessor, a->pDatatype};
  for (int i = 0; i < 10; ++i)
    if (!ArgA(src[i], &t[i])) return nullptr;
  u16string params;
  if (!ArgA(a->pParameters, &params)) return nullptr;
  std::vector<BYTE> dm;
  if (a->pDevMode && !DevModeAToW(a->pDevMode, &dm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The texts of this record point into "t" and "params", so it is valid only within this call.
  // Its pDevMode stays null, since the converted DEVMODE is passed as bytes.
  PRINTER_INFO_2W w{};
  w.pServerName = t[0].data();
  w.pPrinterName = a->pPrinterName ? t[1].data() : nullptr;
  w.pShareName = t[2].data();
  w.pPortName = t[3].data();
  w.pDriverName = t[4].data();
  w.pComment = t[5].data();
  w.pLocation = t[6].data();
  w.pSepFile = t[7].data();
  w.pPrintProcessor = t[8].data();
  w.pDatatype = t[9].data();
  w.pParameters = params.data();
  w.Attributes = a->Attributes;
  w.Priority = a->Priority;
  w.DefaultPriority = a->DefaultPriority;
  w.StartTime = a->StartTime;
  w.UntilTime = a->UntilTime;
  return AddPrinterCore(server, &w, dm);
}

TL_EXPORT BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  tl::ChangeCall change("DeletePrinter", tl::spool::TargetOf(hPrinter));
  // A nonzero code ends the call here, before the store is touched.
  if (DWORD e = tl::spool::DeletePrinterFault(hPrinter)) return Fail(e);
  return DeletePrinterCore(hPrinter);
}

TL_EXPORT DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                       LPDWORD pcbNeeded) {
  DWORD rc = GetPrinterDataCore<char16_t>(hPrinter, pValueName, pType, pData, nSize, pcbNeeded);
  // The code is both returned and set as the last error, success included, so an older error does
  // not remain after a call that worked.
  SetLastError(rc);
  return rc;
}

TL_EXPORT DWORD WINAPI GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                       LPDWORD pcbNeeded) {
  DWORD rc = GetPrinterDataCore<char>(hPrinter, pValueName, pType, pData, nSize, pcbNeeded);
  SetLastError(rc);
  return rc;
}

TL_EXPORT DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  tl::ChangeCall change("SetPrinterDataW", tl::spool::TargetOf(hPrinter));
  DWORD rc = SetPrinterDataCore<char16_t>(hPrinter, pValueName, Type, pData, cbData);
  SetLastError(rc);
  return rc;
}

TL_EXPORT DWORD WINAPI SetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  tl::ChangeCall change("SetPrinterDataA", tl::spool::TargetOf(hPrinter));
  DWORD rc = SetPrinterDataCore<char>(hPrinter, pValueName, Type, pData, cbData);
  SetLastError(rc);
  return rc;
}

TL_EXPORT DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
  tl::ChangeCall change("DeletePrinterDataW", tl::spool::TargetOf(hPrinter));
  DWORD rc = DeletePrinterDataCore<char16_t>(hPrinter, pValueName);
  SetLastError(rc);
  return rc;
}

TL_EXPORT DWORD WINAPI DeletePrinterDataA(HANDLE hPrinter, LPSTR pValueName) {
  tl::ChangeCall change("DeletePrinterDataA", tl::spool::TargetOf(hPrinter));
  DWORD rc = DeletePrinterDataCore<char>(hPrinter, pValueName);
  SetLastError(rc);
  return rc;
}

}  // extern "C"
