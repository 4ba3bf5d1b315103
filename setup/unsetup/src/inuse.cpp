// Whether a selected function is busy, checked before anything is removed.
// A file is locked only when an exclusive open fails because another holds
// it (a sharing or lock violation): a read-only or unwritable file is not in
// use. Folder walks never follow a link and stop 32 levels down, where a
// deeper tree counts as in use.
#include <cstring>
#include <string>
#include <vector>

#include "unsetup.h"
#include "winspool.h"

#ifndef FILE_ATTRIBUTE_REPARSE_POINT
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#endif

namespace {

// The starting folder has depth 0, so folders at depths 0 to 31 are read, and one found at depth
// 32 is reported as locked without being read.
constexpr int kMaxDepth = 32;

bool SameNoCase(const char* a, const char* b) { return a && b && lstrcmpiA(a, b) == 0; }

// Runs a spooler enumeration twice: without a buffer to learn the size, then with one of that
// size. The returned bytes hold the records and the texts their pointers refer to, so the caller
// must keep the vector alive while reading them.
template <typename Enum>
std::vector<BYTE> Listing(Enum call, DWORD* count) {
  DWORD need = 0;
  *count = 0;
  if (call(nullptr, 0, &need, count) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) return {};
  std::vector<BYTE> buf(need);
  // The list can grow between the two calls, which makes this one fail; the count is then reset so
  // that no caller indexes an empty vector.
  if (!call(buf.data(), need, &need, count)) {
    *count = 0;
    return {};
  }
  return buf;
}

// The level 3 asked for here must match the DRIVER_INFO_3A casts of both callers.
std::vector<BYTE> Drivers(DWORD* count) {
  return Listing([](BYTE* b, DWORD n, DWORD* need,
                    DWORD* c) { return EnumPrinterDriversA(nullptr, nullptr, 3, b, n, need, c) != FALSE; },
                 count);
}

// Returns 0 also for a folder that cannot be listed. A locked file does not end the walk, so the
// remaining entries are still visited.
int FolderLocked(const std::string& folder, int depth) {
  if (depth >= kMaxDepth) return 1;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int locked = 0;
  do {
    if (!strcmp(entry.cFileName, ".") || !strcmp(entry.cFileName, "..")) continue;
    const std::string path = folder + "\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // a link is not the folder's own
    // A read-only file would refuse the write access IsFileLocked asks for with an access error,
    // which does not count as locked, so the attribute is cleared first. The directory test below
    // uses the attributes already read.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (FolderLocked(path, depth + 1)) locked = 1;
    } else if (IsFileLocked(path.c_str())) {
      locked = 1;
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return locked;
}

}  // namespace

// A null or missing path counts as free, so a file that an earlier run deleted does not block the
// next one.
int IsFileLocked(const char* path) {
  if (!path || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return 0;
  // Share mode 0 asks for sole use, so the open fails while someone else has the file open for
  // reading or writing. OPEN_EXISTING keeps the test from creating a file.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ? 1 : 0;
  }
  CloseHandle(h);
  return 0;
}

int FolderHasLockedFile(const char* folder) {
  // An empty name would turn the search pattern into "\*.*", the root of the current drive, and
  // the walk would change attributes there.
  if (!folder || !*folder) return 0;
  return FolderLocked(folder, 0);
}

// Accepts a single folder name below Twain_32 in the Windows directory; a path or an absent folder
// gives 0.
int ScannerFolderInUse(const char* folder) {
  if (!folder || !*folder || !IsSingleFolderName(folder)) return 0;
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return 0;
  const std::string twain = std::string(windows) + "\\Twain_32";
  const std::string path = twain + "\\" + folder;
  char previous[MAX_PATH];
  const DWORD had = GetCurrentDirectoryA(sizeof previous, previous);
  // Entering the folder proves that it exists. The next call steps up to its parent, so this
  // process does not keep the folder itself as its current directory.
  if (!SetCurrentDirectoryA(path.c_str())) return 0;
  SetCurrentDirectoryA(twain.c_str());
  const int locked = FolderHasLockedFile(path.c_str());
  if (had && had < sizeof previous) SetCurrentDirectoryA(previous);
  return locked;
}

// Looks for a job on the local printers that use the driver, whose name is compared without regard
// to case. A printer that cannot be opened is skipped.
int PrinterHasJobs(const char* driver) {
  if (!driver) return 0;
  SetLastError(ERROR_SUCCESS);
  DWORD count = 0;
  std::vector<BYTE> printers =
      Listing([](BYTE* b, DWORD n, DWORD* need,
                 DWORD* c) { return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, b, n, need, c) != FALSE; },
              &count);
  const auto* p = reinterpret_cast<const PRINTER_INFO_2A*>(printers.data());
  for (DWORD i = 0; i < count; ++i) {
    if (!SameNoCase(p[i].pDriverName, driver)) continue;
    HANDLE h = nullptr;
    if (!OpenPrinterA(p[i].pPrinterName, &h, nullptr)) continue;
    DWORD need = 0, jobs = 0;
    // With no buffer this succeeds only for an empty queue; a waiting job makes it fail with
    // ERROR_INSUFFICIENT_BUFFER. One job is enough to know, so no more than one is requested.
    if (EnumJobsA(h, 0, 1, 2, nullptr, 0, &need, &jobs)) {
      ClosePrinter(h);
      SetLastError(ERROR_SUCCESS);
      continue;  // no job
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) {
      ClosePrinter(h);
      return 0;
    }
    std::vector<BYTE> buf(need);
    const BOOL ok = EnumJobsA(h, 0, 1, 2, buf.data(), need, &need, &jobs);
    ClosePrinter(h);
    // The queue may have emptied since the size was asked, so the job count is tested again.
    if (ok && jobs > 0) return 1;
  }
  return 0;
}

// Finds the installed driver by its exact name, case included, and tests its dependent files until
// one is locked. The DLL of the driver's language monitor is left out, because the spooler loads
// that file itself.
int PrinterDriverInUse(const char* driver) {
  HMODULE shlwapi = LoadLibraryA("shlwapi.dll");
  if (!shlwapi) {
    MessageBoxA(nullptr, "shlwapi.dll is not found.", "Error", MB_OK);
    return 0;
  }
  using PathIsRelativeFn = BOOL(WINAPI*)(LPCSTR);
  auto isRelative = reinterpret_cast<PathIsRelativeFn>(GetProcAddress(shlwapi, "PathIsRelativeA"));
  if (!isRelative) {
    MessageBoxA(nullptr, "PathIsRelative function is not exported by shlwapi.dll.", "Error", MB_OK);
    FreeLibrary(shlwapi);
    return 0;
  }
  char system[MAX_PATH];
  const UINT sn = GetSystemDirectoryA(system, sizeof system);
  if (sn == 0 || sn >= sizeof system) system[0] = '\0';
  DWORD count = 0;
  std::vector<BYTE> buf = Drivers(&count);
  const auto* d = reinterpret_cast<const DRIVER_INFO_3A*>(buf.data());
  int locked = 0;
  for (DWORD i = 0; i < count && !locked && driver; ++i) {
    if (!d[i].pName || strcmp(d[i].pName, driver) != 0) continue;
    std::string monitorFile;
    if (d[i].pMonitorName && *d[i].pMonitorName) {
      HKEY monitors = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors", 0, KEY_READ,
                        &monitors) == ERROR_SUCCESS) {
        for (DWORD k = 0;; ++k) {
          char name[256];
          DWORD n = sizeof name;
          if (RegEnumKeyExA(monitors, k, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
          if (!SameNoCase(name, d[i].pMonitorName)) continue;
          HKEY m = nullptr;
          if (RegOpenKeyExA(monitors, name, 0, KEY_READ, &m) == ERROR_SUCCESS) {
            // The buffer is zeroed and one byte longer than the size passed, so the text ends in a
            // zero even if the registry data does not.
            char file[261] = {};
            DWORD size = 260, type = 0;
            if (RegQueryValueExA(m, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(file), &size) == ERROR_SUCCESS)
              monitorFile = file;
            RegCloseKey(m);
          }
          break;
        }
        RegCloseKey(monitors);
      }
    }
    // The dependent files: texts ended by zero bytes, the list by an empty one.
    const BYTE* end = buf.data() + buf.size();
    // For "A.DLL", zero, "B.DLL", zero, zero, the pointer moves from offset 0 to 6 and then to 12,
    // where the empty text ends the loop. The comparison with the buffer's end stops a list that
    // lacks it.
    for (const char* f = d[i].pDependentFiles; f && reinterpret_cast<const BYTE*>(f) < end && *f;) {
      const size_t len = strnlen(f, static_cast<size_t>(end - reinterpret_cast<const BYTE*>(f)));
      const std::string text(f, len);
      const size_t slash = text.rfind('\\');
      const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
      // "X.DLL" is looked for in the system directory, while a full path is used as it stands.
      const std::string path = isRelative(text.c_str()) ? std::string(system) + "\\" + text : text;
      if ((monitorFile.empty() || lstrcmpiA(monitorFile.c_str(), name.c_str()) != 0) && IsFileLocked(path.c_str())) {
        locked = 1;
        break;
      }
      f += len + 1;
    }
  }
  FreeLibrary(shlwapi);
  return locked;
}

// On 95, 98 and Me a running fax program is recognised by its mutex or its window class, and the
// driver name is not used. Elsewhere the driver's data file is tested for a lock.
int FaxDriverInUse(const char* faxDriver) {
  const WORD os = GetOsCode();
  if (os == kOs95 || os == kOs98Me) {
    // Opening does not create the mutex, so success means that another program has it. The handle
    // is closed at once so that this check does not keep the mutex alive.
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "ZY5_FAX_BLOCKING_OBJ");
    if (mutex) {
      CloseHandle(mutex);
      return 1;
    }
    return FindWindowA("ZY5_FXDSP_CLASS", nullptr) ? 1 : 0;
  }
  if (!faxDriver) return 0;
  DWORD count = 0;
  std::vector<BYTE> buf = Drivers(&count);
  const auto* d = reinterpret_cast<const DRIVER_INFO_3A*>(buf.data());
  for (DWORD i = 0; i < count; ++i)
    if (d[i].pName && strcmp(d[i].pName, faxDriver) == 0 && d[i].pDataFile) return IsFileLocked(d[i].pDataFile);
  return 0;
}
