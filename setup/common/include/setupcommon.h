// Routines both setup programs share: the uninstaller (unsetup) and the
// pre-installer (presetup). Where the two programs carry their own variant
// of a routine, a SetupVariant argument picks it. The libraries these
// routines need beyond kernel32, advapi32 and user32 (SetupAPI) are bound by
// name at each call and freed before returning, so that a program also
// starts where one is missing.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

// The program whose variant of a routine is meant.
enum class SetupVariant { kUninstaller, kPreinstaller };

// Windows version codes (every decision of both programs is keyed on them).
enum : WORD {
  kOsUnknown = 0,
  kOs95 = 1,
  kOs95Osr2 = 101,
  kOs98Me = 2,  // coarse; Windows 98 in the fine code
  kOs98Se = 201,
  kOsMe = 3,
  kOsNt3 = 10,
  kOsNt4 = 11,
  kOsNt5 = 12,  // coarse: NT 5 or later; fine: Windows 2000
  kOsXp = 13,   // fine: XP (5.1) and later
};

WORD GetOsCode();
WORD GetOsCodeEx();
// The codes a version answer gives (what GetOsCode/GetOsCodeEx decide on).
// ex is the 156-byte answer (none when that query failed), plain the
// 148-byte one (none when it failed).
WORD CoarseOsCode(const OSVERSIONINFOEXA* ex, const OSVERSIONINFOA* plain);
WORD FineOsCode(const OSVERSIONINFOEXA* ex, const OSVERSIONINFOA* plain);

// 1 when HKLM "System" opens with full access.
int IsAdministrator();
// 1 when the restart was requested, 0 when it was refused.
int RestartWindows();

// Removes a folder with everything in it; a link inside is removed as a link
// and never entered, and the walk stops 32 levels down. The result of
// removing the folder itself; 0 when its entries cannot be listed.
int DeleteFolderTree(const char* folder, SetupVariant variant = SetupVariant::kUninstaller);
// One plain name: not empty, ".", "..", and without "\", "/" or ":".
bool IsSingleFolderName(const char* name);
// Deletes <Windows>\Twain_32\<name>; 1, or 0 when the Windows folder cannot be read.
int DeleteTwainFolder(const char* name);
int RemoveEmptyFolder(const char* folder);

// Appends the fields of text cut at separator; 0 without a list.
int SplitFields(const char* text, char separator, std::vector<std::string>* list,
                SetupVariant variant = SetupVariant::kUninstaller);

int HasSubkeys(HKEY root, const char* subkey);
int HasValues(HKEY root, const char* subkey);

// The uninstaller's thin registry wrappers: open (traced with the module and
// line on failure), close only a key that is open.
LONG OpenRegKey(HKEY root, const char* subkey, REGSAM access, HKEY* key, const char* module, int line);
void CloseRegKey(HKEY* key);

// Removes, translates and dispatches one pending message of the thread.
void PumpOneMessage();

// The uninstaller's tracked work allocations: zero-filled, recorded in one
// process-wide list in allocation order, reported by ReportLeaks.
void* TrackedAlloc(size_t bytes, const char* module, int line);
int TrackedFree(void* block);
void ReportLeaks();
size_t TrackedCount();
// The pre-installer's untracked work allocations.
void* WorkAlloc(size_t bytes);
void WorkFree(void* block);

// Writes "<label>: <system text of the error>" to the debug output.
void TraceError(const char* label, DWORD error);

// ---- Device remover ----

enum : DWORD {
  kRemoveDone = 0,
  kRemoveBadArgument = 87,
  kRemoveNoSetupApi = 1000,
  kRemoveNoExport = 1001,
  kRemoveNoList = 1002,
  kRemoveFailed = 2000,
  kRemoveRestart = 3000,
  kRemoveFound = 5000,
};

// Removes every registered device whose property holds identity; the
// option "@FINDONLY" only finds, any other option is the INF identity
// GUID whose OEM copies may go with the last device that can use them.
DWORD RemoveDeviceByProperty(DWORD property, const char* identity, DWORD presentOnly, DWORD collectInf,
                             const char* option);
// 1 when a device's property holds identity; 0 else, with last error 0
// (nothing matched), 87, 1000, 1001 or 1002.
DWORD IsDeviceRegistered(DWORD property, const char* identity, DWORD presentOnly);
// The pre-installer's: removes the matching devices that have no driver.
DWORD RemoveDriverlessDevices(const char* hardwareId);

// The INF file names of a device's compatible drivers (SetupAPI bound by
// the caller); 0 or the last error.
struct SetupApiBinding;
DWORD CollectDriverInfFiles(const SetupApiBinding& api, void* list, void* device, std::vector<std::string>* infs);
// 1 when a device of the class still uses the INF or the check failed, else
// the result of UninstallOemInf. Only an oem<n>.inf of the system INF folder
// whose identity is guid is uninstalled; none without a guid.
int RemoveUnusedOemInf(const SetupApiBinding& api, const GUID& classGuid, const char* infPath, const char* guid);
// Nonzero on success.
int UninstallOemInf(const char* infPath);
// An INF that may be uninstalled for identity guid: oem<n>.inf in the
// system INF folder whose own identity is guid.
bool IsOwnOemInf(const char* infPath, const char* guid);

// ---- INF files by identity ----

int DeleteInfFilesByIdentity(const char* guid);
int RemoveStaleInfCopies(const char* newInf);
// 1 and the 38-character GUID in field (64 bytes), or 0.
int ReadInfIdentity(const char* path, char* field);
int FileContainsText(const char* path, const char* text);
int FilesEqual(const char* a, const char* b);
void DeleteDriverDatabaseCache();
int WideToAnsi(LPCWSTR wide, std::string* ansi);
