// The binding tables, their use counts and the call wrappers (fxbind.h).
// A table is a module handle and one address per name in a fixed list; a
// wrapper copies the table's shared pointer under the table's lock, checks
// the address and calls through it outside the lock. The device-interface
// and image job tables hold a reference of their own on their module, so a
// call in flight keeps the module's code mapped after another thread has
// released the table and freed the module.
#include "fxbind.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace {

// A further reference on a loaded module: the loader counts a second load
// of the same file; null when the module is not loaded.
HMODULE HoldModule(HMODULE module) {
  // The buffer holds 260 characters and the terminator. A result of 261 or more means a cut path,
  // which could name another file, so no reference is taken.
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  if (n == 0 || n >= sizeof path) return nullptr;
  // Loading by path may resolve to another image than the caller's; that reference is given back
  // at once and the table goes without one of its own.
  HMODULE again = LoadLibraryA(path);
  if (again && again != module) {
    FreeLibrary(again);
    again = nullptr;
  }
  return again;
}

// Shared through shared_ptr<const>, so the last holder, be it the binding or a running call, runs
// the destructor. That frees only `held`; the load behind `module` belongs to whoever made it.
// Copying is barred because two copies would free `held` twice.
template <size_t N>
struct Table {
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    if (held) FreeLibrary(held);
  }
  HMODULE module = nullptr;
  std::array<FARPROC, N> fn{};
  bool complete = false;   // every required name was found
  HMODULE held = nullptr;  // the table's own reference on `module`, if taken
};

// Fills a table from the module in list order; true when every required
// name was found.
template <size_t N>
bool Fill(Table<N>* t, HMODULE module, const char* const (&names)[N], const char* optional = nullptr) {
  // Goes on past a missing name, so a table that is not complete still has each address that was
  // found. With `optional` set to "ZYDBEnableNotify", a store lacking it leaves fn[35] null and
  // the table still counts as complete.
  t->module = module;
  bool all = true;
  for (size_t i = 0; i < N; ++i) {
    t->fn[i] = GetProcAddress(module, names[i]);
    if (!t->fn[i] && !(optional && lstrcmpA(names[i], optional) == 0)) all = false;
  }
  t->complete = all;
  return all;
}

// Null for no table, no module or a name that was not found. Nothing checks that F fits the index,
// so each caller must pair them correctly.
template <class F, size_t N>
F Fn(const std::shared_ptr<const Table<N>>& t, size_t index) {
  if (!t || !t->module || !t->fn[index]) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(t->fn[index]));
}

// <system folder>\<file>, a backslash added when the folder lacks one.
std::string SystemModulePath(const char* file) {
  // On success the result is the length without the terminator; when the buffer is too small it is
  // the size needed, and on failure 0. Hence both bounds are tested.
  char dir[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  std::string p = n > 0 && n < MAX_PATH ? std::string(dir, n) : std::string();
  if (p.empty() || p.back() != '\\') p += '\\';
  return p + file;
}

// ---- Device interface ----

enum DevIfIndex {
  // Indexes into kDevIfNames_ and so into the table's addresses: kJobWrite is 7 and must stay at
  // the place of "ZysifJobWrite". A name added or moved in one list has to move in the other, or a
  // wrapper calls the wrong function with the wrong arguments.
  kInitialize,
  kShutdown,
  kOpenDevice,
  kCloseDevice,
  kJobStart,
  kJobEnd,
  kJobAbort,
  kJobWrite,
  kJobRead,
  kGetJobStatus,
  kGetDeviceData,
  kGetFaxLogInfo,
  kRegisterEventMsg,
  kUnregisterEvent,
  kDevIfNames
};
const char* const kDevIfNames_[kDevIfNames] = {
    "ZysifInitialize",    "ZysifShutdown",      "ZysifOpenDevice",       "ZysifCloseDevice",    "ZysifJobStart",
    "ZysifJobEnd",        "ZysifJobAbort",      "ZysifJobWrite",         "ZysifJobRead",        "ZysifGetJobStatus",
    "ZysifGetDeviceData", "ZysifGetFaxLogInfo", "ZysifRegisterEventMsg", "ZysifUnregisterEvent"};
using DevIfTable = Table<kDevIfNames>;

// `mu` guards both fields. A table is filled before it is stored here and then replaced whole, so
// a snapshot does not see one half filled.
struct DevIf {
  std::mutex mu;
  std::shared_ptr<const DevIfTable> table;
  // Successful FxAttachDeviceIf calls not yet released; FxLoadDeviceIf does not count here.
  LONG attaches = 0;
};
// Each state lives as long as its image: the send dialog library that links
// this one may be unloaded, and its tables go with it.
DevIf& D() {
  static DevIf d;
  return d;
}
std::shared_ptr<const DevIfTable> DevIfSnapshot() {
  std::lock_guard<std::mutex> g(D().mu);
  return D().table;
}

// Calls one bound function holding the process mutex for exactly the call.
template <class F, class... A>
DWORD CallDevIf(size_t index, HANDLE mutex, A... args) {
  // This copy lives until the function returns, so a release on another thread cannot destroy the
  // table, and with it the table's own module reference, during the call.
  std::shared_ptr<const DevIfTable> t = DevIfSnapshot();
  F f = Fn<F>(t, index);
  // Tested before the wait, so an unbound function fails at once instead of queueing for the
  // mutex.
  if (!f) return ERROR_DLL_INIT_FAILED;
  DWORD w = WaitForSingleObject(mutex, INFINITE);
  // WAIT_ABANDONED also gives ownership: the last owner ended without releasing, and this thread
  // must now release it. Any other result, such as the failure for a bad handle, means the mutex
  // is not owned and the function must not be called.
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return ERROR_DLL_INIT_FAILED;
  DWORD r = f(args...);
  // Released after each call, so another process may get its own calls in between, say, a job's
  // start and its first write.
  ReleaseMutex(mutex);
  return r;
}

// ---- Image job library ----

enum ImIndex {
  // Same order as kImNames_. The wrappers call only some of these, yet FxBindImageJob wants all
  // fourteen and refuses a library that lacks one.
  kCreateIMJob,
  kDeleteIMJob,
  kOpenIMJob,
  kCloseIMJob,
  kWriteIMJobInfo,
  kReadIMJobInfo,
  kOpenIMPage,
  kCloseIMPage,
  kWriteIMPage,
  kReadIMPage,
  kWriteIMPageInfo,
  kReadIMPageInfo,
  kCombineIMJob,
  kFileConvertIMJob,
  kImNames
};
const char* const kImNames_[kImNames] = {"CreateIMJob",    "DeleteIMJob",     "OpenIMJob",       "CloseIMJob",
                                         "WriteIMJobInfo", "ReadIMJobInfo",   "OpenIMPage",      "CloseIMPage",
                                         "WriteIMPage",    "ReadIMPage",      "WriteIMPageInfo", "ReadIMPageInfo",
                                         "CombineIMJob",   "FileConvertIMJob"};
using ImTable = Table<kImNames>;

struct Im {
  std::mutex mu;
  std::shared_ptr<const ImTable> table;
};
Im& I() {
  static Im i;
  return i;
}
std::shared_ptr<const ImTable> ImSnapshot() {
  std::lock_guard<std::mutex> g(I().mu);
  return I().table;
}

using PFN_OpenIMJob = decltype(&::OpenIMJob);
using PFN_CloseIMJob = decltype(&::CloseIMJob);
using PFN_ReadIMJobInfo = decltype(&::ReadIMJobInfo);
using PFN_OpenIMPage = decltype(&::OpenIMPage);
using PFN_CloseIMPage = decltype(&::CloseIMPage);
using PFN_ReadIMPageInfo = decltype(&::ReadIMPageInfo);
using PFN_ReadIMPage = decltype(&::ReadIMPage);

// ---- Document store ----

enum StoreIndex { kStoreOpen = 3, kStoreClose = 4, kStoreReadDword = 14, kStoreWriteDword = 15, kStoreNames = 36 };
// StoreIndex gives only the places the wrappers use, counted from 0: 3 is ZYDBOpenObject, 4
// ZYDBCloseObject, 14 ZYDBReadAttrDword and 15 ZYDBWriteAttrDword. A name inserted ahead of them
// shifts these numbers.
const char* const kStoreNames_[kStoreNames] = {
    "ZYDBInitialize",           "ZYDBShutdown",         "ZYDBCreateObject",   "ZYDBOpenObject",
    "ZYDBCloseObject",          "ZYDBDeleteObject",     "ZYDBMoveObject",     "ZYDBCopyObject",
    "ZYDBReadAttribute",        "ZYDBWriteAttribute",   "ZYDBReadAttrByte",   "ZYDBWriteAttrByte",
    "ZYDBReadAttrWord",         "ZYDBWriteAttrWord",    "ZYDBReadAttrDword",  "ZYDBWriteAttrDword",
    "ZYDBReadAttrString",       "ZYDBWriteAttrString",  "ZYDBReadAttrStruct", "ZYDBWriteAttrStruct",
    "ZYDBGetObjectType",        "ZYDBGetObjectName",    "ZYDBGetParent",      "ZYDBGetPathName",
    "ZYDBCheckNameExistance",   "ZYDBGetWellKnownId",   "ZYDBGetFolderDepth", "ZYDBScanDatabase",
    "ZYDBEstablishEnum",        "ZYDBReleaseEnum",      "ZYDBGetEnumMember",  "ZYDBEstablishAttributeEnum",
    "ZYDBReleaseAttributeEnum", "ZYDBGetEnumAttribute", "ZYDBRenameObject",   "ZYDBEnableNotify"};
using StoreTable = Table<kStoreNames>;

// Unlike the other two tables, this one takes no reference on its module. The caller owns the
// store and must keep it loaded for as long as it is bound.
struct Store {
  std::mutex mu;
  std::shared_ptr<const StoreTable> table;
};
Store& S() {
  static Store s;
  return s;
}
std::shared_ptr<const StoreTable> StoreSnapshot() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().table;
}

// Declared by hand, so they must agree with the store's exports in arguments and calling
// convention; the casts in Fn would hide a mismatch.
typedef DWORD(WINAPI* PFN_ZYDBOpenObject)(DWORD, ZYDBOBJECT*, DWORD, DWORD);
typedef DWORD(WINAPI* PFN_ZYDBCloseObject)(ZYDBOBJECT);
typedef DWORD(WINAPI* PFN_ZYDBReadAttrDword)(ZYDBOBJECT, DWORD, DWORD, DWORD*);
typedef DWORD(WINAPI* PFN_ZYDBWriteAttrDword)(ZYDBOBJECT, DWORD, DWORD, DWORD);

// ---- Address book ----

struct Book {
  // Guards `module` and `count`. Each counted load stands for one loader reference, which
  // FxUnloadAddressBook gives back.
  std::mutex mu;
  HMODULE module = nullptr;
  LONG count = 0;
};
Book& B() {
  static Book b;
  return b;
}
template <class F>
F BookFn(const char* name) {
  // The lock covers only the lookup, not the call that follows. A caller therefore needs its own
  // FxLoadAddressBook in force until its call has returned.
  std::lock_guard<std::mutex> g(B().mu);
  if (!B().module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(B().module, name)));
}

typedef HANDLE(WINAPI* PFN_OpenAddressBook)(HWND, LPCSTR, DWORD);
typedef BOOL(WINAPI* PFN_CloseAddressBook)(HANDLE);
typedef BOOL(WINAPI* PFN_DisplayRecipSelect)(HANDLE, HWND, DWORD*, void**);
typedef HRESULT(WINAPI* PFN_GetLastUABError)(HANDLE);
typedef HRESULT(WINAPI* PFN_CreateContact)(HANDLE, HWND, UabRecipient*, DWORD);

}  // namespace

// ---- Process mutex ----

DWORD FxOpenProcessMutex(HANDLE* mutex) {
  if (!mutex) return ERROR_INVALID_PARAMETER;
  *mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "ZY_FaxProcess_1");
  // If another process creates the mutex between the two calls, CreateMutexA opens that one, so
  // both ways lead to the same object. FALSE leaves it unowned; CallDevIf takes it for each call.
  if (!*mutex) *mutex = CreateMutexA(nullptr, FALSE, "ZY_FaxProcess_1");
  if (*mutex) return 0;
  // A failure must not come back as 0, which callers read as success, so a missing error code
  // becomes ERROR_INVALID_HANDLE.
  DWORD err = GetLastError();
  return err ? err : ERROR_INVALID_HANDLE;
}

// ---- Device interface ----

BOOL FxAttachDeviceIf(HMODULE module) {
  if (!module) return FALSE;
  DevIf& d = D();
  std::lock_guard<std::mutex> g(d.mu);
  if (d.attaches > 0) {
    // Another sheet holds the table: the same module shares it; a different
    // one is not bound over it.
    if (d.table && d.table->module == module && d.table->complete) {
      // A second sheet with the same module takes the count from 1 to 2 and needs a release of its
      // own.
      ++d.attaches;
      return TRUE;
    }
    return FALSE;
  }
  auto t = std::make_shared<DevIfTable>();
  bool all = Fill(t.get(), module, kDevIfNames_);
  t->held = HoldModule(module);
  // Stored before the result is tested: with names missing, the caller gets FALSE and the count
  // stays 0, but the names that were found can be called and FxDeviceIfHas tells which they are.
  d.table = std::move(t);
  if (!all) return FALSE;
  ++d.attaches;
  return TRUE;
}

void FxReleaseDeviceIf(BOOL attached) {
  DevIf& d = D();
  std::lock_guard<std::mutex> g(d.mu);
  // A table no sheet holds (a failed attach left what it found) goes with
  // the release: its caller frees the module next.
  if (d.attaches <= 0) {
    d.table.reset();
    return;
  }
  // A sheet whose attach was refused must not lower the count of those that hold the table. With
  // one sheet attached and a second refused for its different module, the second's release leaves
  // the count at 1.
  if (!attached) return;
  if (--d.attaches == 0) d.table.reset();
}

LONG FxDeviceIfAttachCount() {
  std::lock_guard<std::mutex> g(D().mu);
  return D().attaches;
}

// Stricter than FxAttachDeviceIf: a module lacking any name is freed and the bound table stays as
// it was. The caller gives the returned module back through FxUnloadDeviceIf.
HMODULE FxLoadDeviceIf() {
  HMODULE m = LoadLibraryA(SystemModulePath("faxif.dll").c_str());
  if (!m) return nullptr;
  auto t = std::make_shared<DevIfTable>();
  if (!Fill(t.get(), m, kDevIfNames_)) {
    FreeLibrary(m);
    return nullptr;
  }
  // The module now has two references from here: the load returned to the caller and the table's
  // own.
  t->held = HoldModule(m);
  std::lock_guard<std::mutex> g(D().mu);
  D().table = std::move(t);
  return m;
}

void FxUnloadDeviceIf(HMODULE module) {
  {
    std::lock_guard<std::mutex> g(D().mu);
    // Another module may have been bound since, and its table must stay. The table goes before the
    // library is freed, so new calls find nothing bound instead of an address in a module on its
    // way out.
    if (D().table && D().table->module == module) D().table.reset();
  }
  if (module) FreeLibrary(module);
}

// Answers only for names in kDevIfNames_; any other gives FALSE even if the module exports it. The
// comparison minds case.
BOOL FxDeviceIfHas(const char* name) {
  std::shared_ptr<const DevIfTable> t = DevIfSnapshot();
  if (!t || !t->module || !name) return FALSE;
  for (size_t i = 0; i < kDevIfNames; ++i)
    if (lstrcmpA(kDevIfNames_[i], name) == 0) return t->fn[i] != nullptr;
  return FALSE;
}

// The wrappers from here to FxZysifGetDeviceData take the mutex last but pass it to CallDevIf
// ahead of the interface's own arguments, which keep their order.
DWORD FxZysifInitialize(HANDLE mutex) { return CallDevIf<PFN_ZysifInitialize>(kInitialize, mutex); }
DWORD FxZysifShutdown(HANDLE mutex) { return CallDevIf<PFN_ZysifShutdown>(kShutdown, mutex); }
DWORD FxZysifOpenDevice(WORD clientType, LPCSTR deviceName, LPCSTR portName, ZysifHandle* handle, HANDLE mutex) {
  return CallDevIf<PFN_ZysifOpenDevice>(kOpenDevice, mutex, clientType, deviceName, portName, handle);
}
DWORD FxZysifCloseDevice(ZysifHandle handle, HANDLE mutex) {
  return CallDevIf<PFN_ZysifCloseDevice>(kCloseDevice, mutex, handle);
}
DWORD FxZysifJobStart(ZysifHandle handle, ZYSIF_FAXTX_JOB* job, ZYSIF_JOB_STATUS* status, HANDLE mutex) {
  return CallDevIf<PFN_ZysifJobStart>(kJobStart, mutex, handle, static_cast<LPVOID>(job), static_cast<LPVOID>(status));
}
DWORD FxZysifJobEnd(ZysifHandle handle, HANDLE mutex) { return CallDevIf<PFN_ZysifJobEnd>(kJobEnd, mutex, handle); }
DWORD FxZysifJobAbort(ZysifHandle handle, HANDLE mutex) {
  return CallDevIf<PFN_ZysifJobAbort>(kJobAbort, mutex, handle);
}
DWORD FxZysifJobWrite(ZysifHandle handle, LPVOID data, DWORD length, LPDWORD accepted, WORD kind, HANDLE mutex) {
  return CallDevIf<PFN_ZysifJobWrite>(kJobWrite, mutex, handle, data, length, accepted, kind);
}
DWORD FxZysifGetJobStatus(ZysifHandle handle, ZYSIF_JOB_STATUS* status, HANDLE mutex) {
  return CallDevIf<PFN_ZysifGetJobStatus>(kGetJobStatus, mutex, handle, status);
}
DWORD FxZysifGetDeviceData(ZysifHandle handle, WORD id, BYTE kind, DWORD size, LPVOID buffer, HANDLE mutex) {
  return CallDevIf<PFN_ZysifGetDeviceData>(kGetDeviceData, mutex, handle, id, kind, size, buffer);
}

// ---- Image job library ----

BOOL FxBindImageJob(BOOL* boundNow) {
  // `boundNow` is TRUE only for the call that made the binding. Bindings are not counted, so one
  // FxUnbindImageJob ends it for all users; the flag tells a caller whether the binding is its own
  // to undo.
  if (boundNow) *boundNow = FALSE;
  Im& im = I();
  // Held through the load, so two threads cannot both bind and leave a load that is not given
  // back.
  std::lock_guard<std::mutex> g(im.mu);
  if (im.table) return TRUE;
  HMODULE m = LoadLibraryA(SystemModulePath("faximage.dll").c_str());
  if (!m) return FALSE;
  auto t = std::make_shared<ImTable>();
  if (!Fill(t.get(), m, kImNames_)) {
    FreeLibrary(m);
    return FALSE;
  }
  t->held = HoldModule(m);
  im.table = std::move(t);
  if (boundNow) *boundNow = TRUE;
  return TRUE;
}

void FxUnbindImageJob() {
  std::shared_ptr<const ImTable> t;
  {
    std::lock_guard<std::mutex> g(I().mu);
    // Taking the table out under the lock means only one of several callers gets it, and the load
    // made in FxBindImageJob is freed once. A further call finds null and does nothing.
    t.swap(I().table);
  }
  if (t && t->module) FreeLibrary(t->module);
}

// FxBindImageJob stores only complete tables, so having a table is enough.
BOOL FxImageJobBound() { return ImSnapshot() != nullptr; }

HIMJOB FxOpenIMJob(LPCSTR path, LPCSTR mode, DWORD* error) {
  auto f = Fn<PFN_OpenIMJob>(ImSnapshot(), kOpenIMJob);
  if (!f) {
    if (error) *error = ERROR_DLL_INIT_FAILED;
    return nullptr;
  }
  HIMJOB job = f(path, mode);
  // The library tells failure only by a null job, reported as ERROR_OPEN_FAILED;
  // ERROR_DLL_INIT_FAILED above means that no library is bound.
  if (error) *error = job ? 0 : ERROR_OPEN_FAILED;
  return job;
}

void FxCloseIMJob(HIMJOB job) {
  if (auto f = Fn<PFN_CloseIMJob>(ImSnapshot(), kCloseIMJob)) f(job);
}

DWORD FxReadIMJobInfo(HIMJOB job, IMJOBINFO* info) {
  auto f = Fn<PFN_ReadIMJobInfo>(ImSnapshot(), kReadIMJobInfo);
  return f ? f(job, info) : ERROR_DLL_INIT_FAILED;
}

DWORD FxOpenIMPage(HIMJOB job, DWORD page) {
  auto f = Fn<PFN_OpenIMPage>(ImSnapshot(), kOpenIMPage);
  return f ? f(job, page) : ERROR_DLL_INIT_FAILED;
}

DWORD FxCloseIMPage(HIMJOB job, DWORD page) {
  auto f = Fn<PFN_CloseIMPage>(ImSnapshot(), kCloseIMPage);
  // With nothing bound a close counts as done and gives 0, where the page and job reads report an
  // error.
  return f ? f(job, page) : 0;
}

DWORD FxReadIMPageInfo(HIMJOB job, DWORD page, IMPAGEINFO* info) {
  auto f = Fn<PFN_ReadIMPageInfo>(ImSnapshot(), kReadIMPageInfo);
  return f ? f(job, page, info) : ERROR_DLL_INIT_FAILED;
}

DWORD FxReadIMPage(HIMJOB job, DWORD page, LPVOID buffer, DWORD size, const IMCODEPARAM* param, LPDWORD count) {
  auto f = Fn<PFN_ReadIMPage>(ImSnapshot(), kReadIMPage);
  return f ? f(job, page, buffer, size, param, count) : ERROR_DLL_INIT_FAILED;
}

// ---- Document store ----

BOOL FxBindDocStore(HMODULE module) {
  // Filled outside the lock and then swapped in. A null module leaves `t` null, which unbinds the
  // store and returns FALSE. A store with required names missing also returns FALSE, but it stays
  // bound for the names it has.
  std::shared_ptr<StoreTable> t;
  bool all = false;
  if (module) {
    t = std::make_shared<StoreTable>();
    all = Fill(t.get(), module, kStoreNames_, "ZYDBEnableNotify");
  }
  std::lock_guard<std::mutex> g(S().mu);
  S().table = std::move(t);
  return all ? TRUE : FALSE;
}

DWORD FxZYDBOpenObject(DWORD objectId, ZYDBOBJECT* object, DWORD mode, DWORD reserved) {
  auto f = Fn<PFN_ZYDBOpenObject>(StoreSnapshot(), kStoreOpen);
  return f ? f(objectId, object, mode, reserved) : ERROR_DLL_INIT_FAILED;
}

DWORD FxZYDBCloseObject(ZYDBOBJECT object) {
  auto f = Fn<PFN_ZYDBCloseObject>(StoreSnapshot(), kStoreClose);
  return f ? f(object) : ERROR_DLL_INIT_FAILED;
}

DWORD FxZYDBReadAttrDword(ZYDBOBJECT object, DWORD attribute, DWORD index, DWORD* value) {
  auto f = Fn<PFN_ZYDBReadAttrDword>(StoreSnapshot(), kStoreReadDword);
  return f ? f(object, attribute, index, value) : ERROR_DLL_INIT_FAILED;
}

DWORD FxZYDBWriteAttrDword(ZYDBOBJECT object, DWORD attribute, DWORD index, DWORD value) {
  auto f = Fn<PFN_ZYDBWriteAttrDword>(StoreSnapshot(), kStoreWriteDword);
  return f ? f(object, attribute, index, value) : ERROR_DLL_INIT_FAILED;
}

// ---- Address book ----

BOOL FxLoadAddressBook() {
  // By its full path: a copy planted in the current folder or beside the
  // program is never taken.
  HMODULE m = LoadLibraryA(SystemModulePath("abookapi.dll").c_str());
  if (!m) return FALSE;
  Book& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  // The load above raised the loader's count, so a refusal must give that reference back. On
  // success it is kept, one for each step of `count`.
  if (b.module && b.module != m) {
    FreeLibrary(m);
    return FALSE;
  }
  b.module = m;
  ++b.count;
  return TRUE;
}

void FxUnloadAddressBook() {
  HMODULE m = nullptr;
  {
    Book& b = B();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.count <= 0 || !b.module) return;
    m = b.module;
    // Each unload gives back one load: from 2 to 1 the module stays bound, from 1 to 0 the pointer
    // is cleared. That happens before FreeLibrary, so BookFn does not look names up in a module
    // that may be gone.
    if (--b.count == 0) b.module = nullptr;
  }
  FreeLibrary(m);
}

LONG FxAddressBookCount() {
  std::lock_guard<std::mutex> g(B().mu);
  return B().count;
}

HANDLE FxOpenAddressBook(HWND window) {
  auto f = BookFn<PFN_OpenAddressBook>("OpenAddressBook");
  return f ? f(window, "Profiles", 0) : nullptr;
}

HRESULT FxCloseAddressBook(HANDLE book) {
  auto f = BookFn<PFN_CloseAddressBook>("CloseAddressBook");
  // Without the library nothing can be closed: a handle counts as closed, a null one as a failure.
  if (!f) return book ? S_OK : E_FAIL;
  return f(book) ? S_OK : E_FAIL;
}

HRESULT FxDisplayRecipSelect(HANDLE book, HWND window, DWORD* count, void** slots) {
  auto f = BookFn<PFN_DisplayRecipSelect>("DisplayRecipSelect");
  // Reports success without touching `count` or `slots`, so the caller must have set both to an
  // empty choice beforehand.
  if (!f) return S_OK;
  if (f(book, window, count, slots)) return S_OK;
  // A failed call is never reported as success, whatever the library says.
  HRESULT hr = FxGetLastUABError(book);
  return hr ? hr : E_FAIL;
}

HRESULT FxGetLastUABError(HANDLE book) {
  auto f = BookFn<PFN_GetLastUABError>("GetLastUABError");
  // S_OK here can also mean that the library gave no reason or lacks the function, which is why
  // FxDisplayRecipSelect turns a 0 into E_FAIL.
  return f ? f(book) : S_OK;
}

HRESULT FxCreateContact(HANDLE book, HWND window, UabRecipient* recipient, DWORD flags) {
  auto f = BookFn<PFN_CreateContact>("CreateContact");
  return f ? f(book, window, recipient, flags) : E_FAIL;
}
