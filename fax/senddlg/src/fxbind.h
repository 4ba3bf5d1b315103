// The run-time bindings of the fax programs: the device interface (faxif),
// the image job library (faximage), the caller's document store and the
// address book API (abookapi) are reached only through tables of function
// addresses filled by name at run time, and every call goes through a
// wrapper here. A function that is not bound answers ERROR_DLL_INIT_FAILED
// (1114), or the address book's own "not there" answer, and is never called.
//
// Each image that links this library keeps its own tables. A table is held
// by shared pointer: a wrapper takes its copy under the lock and calls
// through it, so a release on another thread never frees a table under a
// call. Every device-interface call waits for the process mutex
// ZY_FaxProcess_1 (no time limit; an abandoned mutex counts as taken), so the
// device-interface calls of all fax programs never overlap.
#pragma once

#include <cstddef>

#include "faximage.h"
#include "uabrecipient.h"
#include "windows.h"
#include "zysif.h"

// ---- Process mutex ----

// Opens ZY_FaxProcess_1 (all access) or creates it, not owned. 0 and the
// handle, or the system error code.
DWORD FxOpenProcessMutex(HANDLE* mutex);

// ---- Device interface ----

// The send dialog's form. Attach binds the caller's faxif module: 1 when
// every name was found (the attach count is raised only then), 0 for a
// module of 0 or a missing name (the found names stay bound, so the missing
// ones answer 1114). Release is given what that sheet's attach answered:
// only a sheet whose attach raised the count lowers it; the table is freed
// when the count falls to 0, and a table that no sheet holds (what a failed
// attach found) at any release. The module belongs to the caller
// throughout; the table keeps a reference of its own until the last call
// through it has returned, so the caller may free the module after the
// release while a call of another thread is still inside it.
BOOL FxAttachDeviceIf(HMODULE module);
void FxReleaseDeviceIf(BOOL attached);
LONG FxDeviceIfAttachCount();

// The dispatcher's form: faxif.dll from the system folder, every name
// required (the library is freed again when one is missing). The module
// handle, or 0. Unload frees the module and the table.
HMODULE FxLoadDeviceIf();
void FxUnloadDeviceIf(HMODULE module);

// True when the named function is bound (for the callers' own checks).
BOOL FxDeviceIfHas(const char* name);

// The ten functions the fax programs call, each with the process mutex last.
DWORD FxZysifInitialize(HANDLE mutex);
DWORD FxZysifShutdown(HANDLE mutex);
DWORD FxZysifOpenDevice(WORD clientType, LPCSTR deviceName, LPCSTR portName, ZysifHandle* handle, HANDLE mutex);
DWORD FxZysifCloseDevice(ZysifHandle handle, HANDLE mutex);
DWORD FxZysifJobStart(ZysifHandle handle, ZYSIF_FAXTX_JOB* job, ZYSIF_JOB_STATUS* status, HANDLE mutex);
DWORD FxZysifJobEnd(ZysifHandle handle, HANDLE mutex);
DWORD FxZysifJobAbort(ZysifHandle handle, HANDLE mutex);
DWORD FxZysifJobWrite(ZysifHandle handle, LPVOID data, DWORD length, LPDWORD accepted, WORD kind, HANDLE mutex);
DWORD FxZysifGetJobStatus(ZysifHandle handle, ZYSIF_JOB_STATUS* status, HANDLE mutex);
DWORD FxZysifGetDeviceData(ZysifHandle handle, WORD id, BYTE kind, DWORD size, LPVOID buffer, HANDLE mutex);

// ---- Image job library ----

// faximage.dll from the system folder, all fourteen names required (the
// library is freed again when one is missing). Bind answers 1 when bound
// (also when it already was: *boundNow then says 0), else 0.
BOOL FxBindImageJob(BOOL* boundNow = nullptr);
void FxUnbindImageJob();
BOOL FxImageJobBound();

// *error: 1114 when not bound, 110 when no job handle came back.
HIMJOB FxOpenIMJob(LPCSTR path, LPCSTR mode, DWORD* error);
void FxCloseIMJob(HIMJOB job);
DWORD FxReadIMJobInfo(HIMJOB job, IMJOBINFO* info);
DWORD FxOpenIMPage(HIMJOB job, DWORD page);
DWORD FxCloseIMPage(HIMJOB job, DWORD page);  // 0 when not bound
DWORD FxReadIMPageInfo(HIMJOB job, DWORD page, IMPAGEINFO* info);
DWORD FxReadIMPage(HIMJOB job, DWORD page, LPVOID buffer, DWORD size, const IMCODEPARAM* param, LPDWORD count);

// ---- Document store ----

typedef void* ZYDBOBJECT;

// The caller's store module: 1 when every required name was found (all but
// ZYDBEnableNotify), else 0 with the found names kept. A module of 0
// unbinds the table, so that a store an earlier caller freed is never
// called.
BOOL FxBindDocStore(HMODULE module);

// Each answers 1114 when the store is unbound or the function missing.
DWORD FxZYDBOpenObject(DWORD objectId, ZYDBOBJECT* object, DWORD mode, DWORD reserved);
DWORD FxZYDBCloseObject(ZYDBOBJECT object);
DWORD FxZYDBReadAttrDword(ZYDBOBJECT object, DWORD attribute, DWORD index, DWORD* value);
DWORD FxZYDBWriteAttrDword(ZYDBOBJECT object, DWORD attribute, DWORD index, DWORD value);

// ---- Address book ----

// UabRecipient: the record the address book fills (declared once, with it).

// abookapi.dll by its full path in the system folder: 1 when loaded (the
// count raised), else 0. Each unload lowers the count and frees the module
// once.
BOOL FxLoadAddressBook();
void FxUnloadAddressBook();
LONG FxAddressBookCount();

// Each looks its function up in the loaded module when it is called.
HANDLE FxOpenAddressBook(HWND window);
HRESULT FxCloseAddressBook(HANDLE book);
HRESULT FxDisplayRecipSelect(HANDLE book, HWND window, DWORD* count, void** slots);
HRESULT FxGetLastUABError(HANDLE book);
HRESULT FxCreateContact(HANDLE book, HWND window, UabRecipient* recipient, DWORD flags);
