// Print processors, under Environments\<environment>\Print Processors\<name>
// with the value "Driver" (the module's file name in the processor folder).
// Every root has winprint, whether or not its key was written.
#include "hooks.h"
#include "printers.h"
#include "spool_paths.h"
#include "store.h"

namespace tlspl {

namespace {

// Keeps the registry entries of print processors and answers where their modules lie and which
// data types they take. The exported A and W functions turn their arguments into wide strings and
// hand them to a shared core, which does the checks and the work. Add and delete hold the
// StoreLock from their existence check to their last write, so two changes cannot interleave. A
// processor counts as installed once its key opens, whatever the key holds, so no half-made key
// may stay behind.
u16string ProcessorKey(const u16string& env, const u16string& name) {
  return u16string(kPrint) + u"\\Environments\\" + env + u"\\Print Processors" + (name.empty() ? u"" : u"\\" + name);
}

// A missing or unreadable key still gives a list of one, winprint. A stored winprint key, in any
// letter case, is skipped so that the name is not listed twice.
std::vector<u16string> ProcessorNames(const u16string& env) {
  std::vector<u16string> out = {u"winprint"};
  Key k;
  if (k.Open(HKEY_LOCAL_MACHINE, ProcessorKey(env, u"")) == ERROR_SUCCESS)
    for (const u16string& n : SubkeysW(k.get()))
      if (!EqualNoCaseW(n, u"winprint")) out.push_back(n);
  return out;
}

// The lock is taken only after the argument and file checks, so a call refused by them does not
// wait for it. Only the registry is written.
BOOL AddProcessorCore(const u16string& server, const u16string& envArg, const u16string& path, const u16string& name) {
  if (!ServerChangeAllowed()) return FALSE;
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  // The path must be a bare file name of at most 259 characters, since it is appended to the
  // processor folder below: x.dll passes, while sub\x.dll and c:x.dll are refused.
  if (!ValidObjectName(name) || path.empty() || path.size() >= MAX_PATH ||
      path.find_first_of(u"\\/:") != u16string::npos)
    return Fail(ERROR_INVALID_PARAMETER);
  // The module must already lie in the processor folder, where installers copy it.
  if (GetFileAttributesA(Narrow(ProcessorFolder(env) + u"\\" + path).c_str()) == 0xFFFFFFFFu)
    return Fail(ERROR_FILE_NOT_FOUND);
  StoreLock lock;
  if (!lock.held()) return FALSE;
  // Asked under the lock, because Create would open an existing key without complaint and its
  // Driver would be overwritten. ProcessorExists says yes to winprint even without a key, so
  // adding that name ends here.
  if (ProcessorExists(name, env)) return Fail(ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED);
  Key k;
  LONG rc = k.Create(HKEY_LOCAL_MACHINE, ProcessorKey(env, name));
  if (rc == ERROR_SUCCESS) rc = SetText(k.get(), u"Driver", path);
  // A key without its Driver value would still pass ProcessorExists and block the next attempt, so
  // a failed write takes the key away again. The caller gets the error of the write, not that of
  // the cleanup.
  if (rc != ERROR_SUCCESS) {
    k.Close();
    DeleteTree(HKEY_LOCAL_MACHINE, ProcessorKey(env, name));
    return Fail(static_cast<DWORD>(rc));
  }
  return TRUE;
}

BOOL DeleteProcessorCore(const u16string& server, const u16string& envArg, const u16string& name) {
  if (!ServerChangeAllowed()) return FALSE;
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  if (EqualNoCaseW(name, u"winprint")) return Fail(ERROR_ACCESS_DENIED);  // the root's own
  StoreLock lock;
  if (!lock.held()) return FALSE;
  Key k;
  // The name test must come before the open: for an empty name ProcessorKey gives the parent Print
  // Processors key, and DeleteTree below would then remove every processor stored for the
  // environment.
  if (!ValidObjectName(name) || k.Open(HKEY_LOCAL_MACHINE, ProcessorKey(env, name)) != ERROR_SUCCESS)
    return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
  k.Close();
  // A printer record names its processor without an environment, so the scan is made only for the
  // root's own. On an NT root, deleting x from "Windows NT x86" fails while a printer uses x, but
  // deleting it from "Windows 4.0" skips the scan.
  if (EqualNoCaseW(env, RootEnvironment()))
    for (const PrinterRec& p : ReadPrinters(HKEY_LOCAL_MACHINE))
      if (EqualNoCaseW(p.processor, name)) return Fail(ERROR_BUSY);
  LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, ProcessorKey(env, name));
  return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
}

template <class Ch>
BOOL EnumProcessorsCore(const u16string& server, const u16string& envArg, DWORD level, LPBYTE buf, DWORD cb,
                        LPDWORD needed, LPDWORD returned) {
  if (!IsLocalServer(server)) return Fail(ERROR_INVALID_NAME);
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  std::vector<u16string> names = ProcessorNames(env);
  return Answer(buf, cb, needed, returned, names.size(), sizeof(PRINTPROCESSOR_INFO_1W),
                [&](size_t i, LPBYTE at, Packer& p) {
                  // The text is put before at is tested, since at may be null. The record is a
                  // single pointer, so writing it through Ch** serves both the A and the W
                  // structure.
                  Ch* n = p.Put(Out<Ch>(names[i]));
                  if (at) reinterpret_cast<Ch**>(at)[0] = n;
                });
}

template <class Ch>
BOOL ProcessorDirectoryCore(const u16string& server, const u16string& envArg, DWORD level, LPBYTE buf, DWORD cb,
                            LPDWORD needed) {
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  if (!IsLocalServer(server)) return Fail(ERROR_BAD_NETPATH);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  if (!needed) return Fail(ERROR_INVALID_PARAMETER);
  u16string dir = ProcessorFolder(env);
  MakeFolder(dir);
  // The size counts bytes with the terminator and is stored before the buffer is tested, so a call
  // that fails for want of room still reports it. A folder of 39 ASCII characters needs 80 bytes
  // in the W form and 40 in the A form.
  std::basic_string<Ch> s = Out<Ch>(dir);
  *needed = static_cast<DWORD>((s.size() + 1) * sizeof(Ch));
  if (!buf || cb < *needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buf, s.c_str(), *needed);
  return TRUE;
}

template <class Ch>
BOOL DatatypesCore(const u16string& server, const u16string& name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                   LPDWORD returned) {
  if (!IsLocalServer(server)) return Fail(ERROR_INVALID_NAME);
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  // The call has no environment argument, so the name is looked up in the root's own. An empty
  // name is refused here too.
  if (!ProcessorExists(name, RootEnvironment())) return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
  // Every processor of this system takes RAW data only.
  std::vector<u16string> types = {u"RAW"};
  return Answer(buf, cb, needed, returned, types.size(), sizeof(DATATYPES_INFO_1W),
                [&](size_t i, LPBYTE at, Packer& p) {
                  Ch* n = p.Put(Out<Ch>(types[i]));
                  if (at) reinterpret_cast<Ch**>(at)[0] = n;
                });
}

}  // namespace

}  // namespace tlspl

using namespace tlspl;

extern "C" {

TL_EXPORT BOOL WINAPI AddPrintProcessorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pPathName,
                                         LPWSTR pPrintProcessorName) {
  tl::ChangeCall change("AddPrintProcessorW", tl::spool::TextOf(pPrintProcessorName));
  return AddProcessorCore(W(pName), W(pEnvironment), W(pPathName), W(pPrintProcessorName));
}
TL_EXPORT BOOL WINAPI AddPrintProcessorA(LPSTR pName, LPSTR pEnvironment, LPSTR pPathName, LPSTR pPrintProcessorName) {
  tl::ChangeCall change("AddPrintProcessorA", tl::spool::TextOf(pPrintProcessorName));
  u16string a, b, c, d;
  // ArgA turns a null pointer into an empty string, so a null environment means the root's own,
  // while a null module or processor name is left for the core to refuse. It returns false, with
  // the error set, for text that cannot be converted.
  if (!ArgA(pName, &a) || !ArgA(pEnvironment, &b) || !ArgA(pPathName, &c) || !ArgA(pPrintProcessorName, &d))
    return FALSE;
  return AddProcessorCore(a, b, c, d);
}
TL_EXPORT BOOL WINAPI DeletePrintProcessorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pPrintProcessorName) {
  tl::ChangeCall change("DeletePrintProcessorW", tl::spool::TextOf(pPrintProcessorName));
  return DeleteProcessorCore(W(pName), W(pEnvironment), W(pPrintProcessorName));
}
TL_EXPORT BOOL WINAPI DeletePrintProcessorA(LPSTR pName, LPSTR pEnvironment, LPSTR pPrintProcessorName) {
  tl::ChangeCall change("DeletePrintProcessorA", tl::spool::TextOf(pPrintProcessorName));
  u16string a, b, c;
  if (!ArgA(pName, &a) || !ArgA(pEnvironment, &b) || !ArgA(pPrintProcessorName, &c)) return FALSE;
  return DeleteProcessorCore(a, b, c);
}
TL_EXPORT BOOL WINAPI EnumPrintProcessorsW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pPrintProcessorInfo,
                                           DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  return EnumProcessorsCore<char16_t>(W(pName), W(pEnvironment), Level, pPrintProcessorInfo, cbBuf, pcbNeeded,
                                      pcReturned);
}
TL_EXPORT BOOL WINAPI EnumPrintProcessorsA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pPrintProcessorInfo,
                                           DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  u16string a, b;
  if (!ArgA(pName, &a) || !ArgA(pEnvironment, &b)) return FALSE;
  return EnumProcessorsCore<char>(a, b, Level, pPrintProcessorInfo, cbBuf, pcbNeeded, pcReturned);
}
TL_EXPORT BOOL WINAPI GetPrintProcessorDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                                  LPBYTE pPrintProcessorInfo, DWORD cbBuf, LPDWORD pcbNeeded) {
  return ProcessorDirectoryCore<char16_t>(W(pName), W(pEnvironment), Level, pPrintProcessorInfo, cbBuf, pcbNeeded);
}
TL_EXPORT BOOL WINAPI GetPrintProcessorDirectoryA(LPSTR pName, LPSTR pEnvironment, DWORD Level,
                                                  LPBYTE pPrintProcessorInfo, DWORD cbBuf, LPDWORD pcbNeeded) {
  u16string a, b;
  if (!ArgA(pName, &a) || !ArgA(pEnvironment, &b)) return FALSE;
  return ProcessorDirectoryCore<char>(a, b, Level, pPrintProcessorInfo, cbBuf, pcbNeeded);
}
TL_EXPORT BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR pName, LPWSTR pPrintProcessorName, DWORD Level,
                                                   LPBYTE pDatatypes, DWORD cbBuf, LPDWORD pcbNeeded,
                                                   LPDWORD pcReturned) {
  return DatatypesCore<char16_t>(W(pName), W(pPrintProcessorName), Level, pDatatypes, cbBuf, pcbNeeded, pcReturned);
}
TL_EXPORT BOOL WINAPI EnumPrintProcessorDatatypesA(LPSTR pName, LPSTR pPrintProcessorName, DWORD Level,
                                                   LPBYTE pDatatypes, DWORD cbBuf, LPDWORD pcbNeeded,
                                                   LPDWORD pcReturned) {
  u16string a, b;
  if (!ArgA(pName, &a) || !ArgA(pPrintProcessorName, &b)) return FALSE;
  return DatatypesCore<char>(a, b, Level, pDatatypes, cbBuf, pcbNeeded, pcReturned);
}

}  // extern "C"
