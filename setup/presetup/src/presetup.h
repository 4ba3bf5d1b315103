// The pre-installer's steps below its dialogs: the copy of the running
// Windows' driver folder from the medium to the Windows drive and its
// removal (/C), and the registration of the copied INF files. The program
// (and the tests) hand in what the steps show progress on and, for tests,
// how the free space is measured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "windows.h"

namespace presetup {

// String numbers of the steps.
enum : UINT {
  kStrBaseFolder = 200,    // "\VorelZY"
  kStrTargetFolder = 201,  // "\QD250210"
  kStr9xFolder = 300,      // "Win98Me"
  kStrNtFolder = 302,      // "Win2KXP"
  kStrExclude98 = 400,
  kStrExcludeMe = 401,
  kStrExclude2000 = 402,
  kStrExcludeXp = 403,
  kStrNoMemory = 10000,
  kStrNoSource = 10001,
  kStrNoSpace = 10004,
  kStrCopyFailed = 11001,
  kStrFirstHardwareId = 60000,
};

// Results of the copy step: done, a failed copy (message 11001), or the
// error whose message ends the install sequence.
enum : int { kCopyFailed = 0, kCopyDone = 1, kCopyNoMemory = 10000, kCopyNoSource = 10001, kCopyNoSpace = 10004 };

// What a progress bar is set to while the copy runs.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void SetRange(int low, int high) = 0;
  virtual void SetPos(int position) = 0;
};

struct State {
  std::string programFolder;  // drive and folder of the program, ending with "\"
  bool quiet = false;         // /Q
  bool progressOnly = false;  // /P
  WORD osCode = 0;            // coarse code (GetOsCode)
  // The main dialog's bar (interactive), the status dialog's (/Q, /P), or none.
  Progress* progress = nullptr;
  // The free bytes of a path's drive; FreeSpace unless a test measures otherwise.
  std::function<uint64_t(const char*)> freeSpace;
};

// A string of the program's table; empty when missing.
std::string Text(UINT id);

// The driver folder of the running Windows ("Win98Me", "Win2KXP"); empty
// for a system without one.
std::string DriverFolderName(WORD coarseOsCode);

// base = the Windows drive + "\VorelZY", target = base + "\QD250210".
bool BaseAndTarget(std::string* base, std::string* target);

// ---- driver folder copy ----

// Total size of the files below a folder (64-bit), their number added to *files.
uint64_t FolderSize(const char* folder, DWORD* files);
// Free bytes of the path's drive; 0 on failure.
uint64_t FreeSpace(const char* path);
// Copies the folder into parent\<its last name>; 1 when every file was copied.
int CopyFolderTree(const char* source, const char* parent, DWORD* counter, DWORD total, Progress* progress);
// The copy step: kCopyDone, kCopyFailed or an error string number.
int CopyDriverFolder(const State& state);
// /C: removes the copied driver folder, then target and base when empty;
// 0 when done, kCopyNoMemory on a failure to build the folders.
int CleanUpDriverFolder(const State& state);

// ---- INF installation ----

// A text of the INF's [Strings] for "%key%", any other text as it is; the
// number of characters given (1 for a plain text), 0 when none.
int ResolveInfString(const char* text, char* output, DWORD size, const char* infPath);
// A provider name that can stand in front of a file name: no separator, no
// drive colon, no "..", no control or wildcard characters.
bool IsProviderFileName(const std::string& provider);
// The [SourceDisksNames] "1" value with its fourth field (after the third
// comma outside quotes) set to the quoted folder: commas added up to three,
// an existing fourth field replaced.
std::string WithSourcePath(const std::string& value, const std::string& folder);
// SetupCopyOEMInfA on 2000 and later; the 98/Me copy into inf\other.
BOOL InstallInf(const char* infPath, const char* location, DWORD mediaType, DWORD copyStyle, char* destination,
                DWORD destinationSize, DWORD* requiredSize, char** component);
// Lists <Windows>\inf\other in OtherDevicePath; false when it is not listed
// afterwards (last error ERROR_INSUFFICIENT_BUFFER for a lack of memory).
bool AddOtherDevicePath();
// The INF step after a successful copy: 0, or kCopyNoMemory.
int InstallInfFiles(const State& state);

}  // namespace presetup
