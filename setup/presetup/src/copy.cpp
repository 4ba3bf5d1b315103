// The driver folder copy: the running Windows' folder of the medium
// ("Win98Me" or "Win2KXP" beside the program) goes into a hidden folder on
// the Windows drive, so that Plug and Play finds the drivers later without
// the medium. Sizes and free space are 64-bit throughout. The medium is
// read through its links; the copy's own folders never are: a base or
// target that is a link refuses the copy, and emptying an older copy
// removes links as links, so nothing outside the copy is ever changed.
#include <cstring>
#include <string>
#include <vector>

#include "presetup.h"
#include "setupcommon.h"

#ifndef FILE_ATTRIBUTE_REPARSE_POINT
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#endif

namespace presetup {

namespace {

// The room the copy keeps free beyond its own size.
constexpr uint64_t kReserve = 5000000;
// A medium deeper than this is no driver folder.
constexpr int kMaxDepth = 32;

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Dots(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// The entries of a folder but "." and "..".
std::vector<WIN32_FIND_DATAA> Entries(const std::string& folder) {
  std::vector<WIN32_FIND_DATAA> out;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "\\*.*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!Dots(d.cFileName)) out.push_back(d);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return out;
}

uint64_t SizeOf(const WIN32_FIND_DATAA& d) { return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow; }

uint64_t FolderSizeAt(const std::string& folder, DWORD* files, int depth) {
  uint64_t total = 0;
  if (depth > kMaxDepth) return total;
  for (const WIN32_FIND_DATAA& d : Entries(folder)) {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      total += FolderSizeAt(folder + "\\" + d.cFileName, files, depth + 1);
    } else {
      total += SizeOf(d);
      if (files) ++*files;
    }
  }
  return total;
}

void Report(Progress* progress, DWORD counter, DWORD total) {
  if (!progress) return;
  // Never a division by 0, never past 100.
  uint64_t pos = total == 0 ? 100 : static_cast<uint64_t>(counter) * 100 / total;
  progress->SetPos(static_cast<int>(pos > 100 ? 100 : pos));
}

int CopyTreeAt(const std::string& source, const std::string& parent, DWORD* counter, DWORD total, Progress* progress,
               int depth) {
  if (depth > kMaxDepth) return 0;
  size_t slash = source.rfind('\\');
  std::string destination = parent + "\\" + (slash == std::string::npos ? source : source.substr(slash + 1));
  if (IsLink(destination)) return 0;
  if (!IsFolder(destination) && !CreateDirectoryA(destination.c_str(), nullptr)) return 0;
  int ok = 1;
  for (const WIN32_FIND_DATAA& d : Entries(source)) {
    std::string from = source + "\\" + d.cFileName;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!CopyTreeAt(from, destination, counter, total, progress, depth + 1)) ok = 0;
      continue;
    }
    std::string to = destination + "\\" + d.cFileName;
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) ok = 0;
    ++*counter;
    Report(progress, *counter, total);
  }
  return ok;
}

// Deletes everything inside a folder (links as links), keeping the folder.
void EmptyFolder(const std::string& folder) {
  for (const WIN32_FIND_DATAA& d : Entries(folder)) {
    std::string path = folder + "\\" + d.cFileName;
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      DeleteFolderTree(path.c_str(), SetupVariant::kPreinstaller);
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
    }
  }
}

}  // namespace

std::string Text(UINT id) {
  char text[1024] = {};
  int n = LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof text);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string DriverFolderName(WORD coarseOsCode) {
  if (coarseOsCode == kOs98Me) return Text(kStr9xFolder);
  if (coarseOsCode == kOsNt5) return Text(kStrNtFolder);
  return "";
}

bool BaseAndTarget(std::string* base, std::string* target) {
  char windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
  if (n < 2 || n >= MAX_PATH || windows[1] != ':') return false;
  std::string baseName = Text(kStrBaseFolder), targetName = Text(kStrTargetFolder);
  if (baseName.empty() || targetName.empty()) return false;
  *base = std::string(windows, 2) + baseName;
  *target = *base + targetName;
  return true;
}

uint64_t FolderSize(const char* folder, DWORD* files) { return folder ? FolderSizeAt(folder, files, 0) : 0; }

uint64_t FreeSpace(const char* path) {
  if (!path || !path[0]) return 0;
  std::string drive = path[1] == ':' ? std::string(path, 2) + "\\" : std::string(path);
  HMODULE kernel = LoadLibraryA("Kernel32.Dll");
  if (!kernel) return 0;
  uint64_t free = 0;
  using ExFn = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  using OldFn = BOOL(WINAPI*)(LPCSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);
  if (auto ex = reinterpret_cast<ExFn>(GetProcAddress(kernel, "GetDiskFreeSpaceExA"))) {
    ULARGE_INTEGER caller = {}, total = {}, totalFree = {};
    if (ex(drive.c_str(), &caller, &total, &totalFree)) free = totalFree.QuadPart;
  } else if (auto old = reinterpret_cast<OldFn>(GetProcAddress(kernel, "GetDiskFreeSpaceA"))) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    // Multiplied in 64 bits: a drive above 4 GB does not wrap.
    if (old(drive.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
      free = static_cast<uint64_t>(freeClusters) * sectorsPerCluster * bytesPerSector;
  }
  FreeLibrary(kernel);
  return free;
}

int CopyFolderTree(const char* source, const char* parent, DWORD* counter, DWORD total, Progress* progress) {
  if (!source || !parent || !counter) return 0;
  return CopyTreeAt(source, parent, counter, total, progress, 0);
}

int CopyDriverFolder(const State& state) {
  const std::string name = DriverFolderName(state.osCode);
  if (name.empty()) return kCopyNoMemory;
  const std::string source = state.programFolder + name;
  std::string base, target;
  if (!BaseAndTarget(&base, &target)) return kCopyNoMemory;
  // The medium is checked before anything is made on the disk.
  if (!IsFolder(source)) return kCopyNoSource;
  if (IsLink(base) || IsLink(target)) return kCopyFailed;
  if (!IsFolder(base) && !CreateDirectoryA(base.c_str(), nullptr)) return kCopyFailed;
  DWORD attributes = GetFileAttributesA(base.c_str());
  SetFileAttributesA(base.c_str(), (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_HIDDEN);
  if (!IsFolder(target) && !CreateDirectoryA(target.c_str(), nullptr)) return kCopyFailed;

  DWORD files = 0;
  const uint64_t size = FolderSize(source.c_str(), &files);
  auto measure = [&] { return state.freeSpace ? state.freeSpace(target.c_str()) : FreeSpace(target.c_str()); };
  uint64_t free = measure();
  if (size + kReserve >= free) {
    // An older copy goes only when what it frees makes the new one fit.
    const uint64_t old = FolderSize(target.c_str(), nullptr);
    if (size + kReserve >= free + old) return kCopyNoSpace;
    EmptyFolder(target);
    if (size + kReserve >= measure()) return kCopyNoSpace;
  }
  if (!state.quiet && !state.progressOnly && state.progress) state.progress->SetRange(0, 100);
  DWORD counter = 0;
  return CopyFolderTree(source.c_str(), target.c_str(), &counter, files, state.progress) ? kCopyDone : kCopyFailed;
}

int CleanUpDriverFolder(const State& state) {
  if (DriverFolderName(state.osCode).empty()) return 0;
  std::string base, target;
  if (!BaseAndTarget(&base, &target)) return kCopyNoMemory;
  // A link in the copy's place is left alone: it is none of ours.
  if (IsLink(base) || IsLink(target)) return 0;
  if (IsFolder(target)) {
    EmptyFolder(target);
    RemoveEmptyFolder(target.c_str());
  }
  if (IsFolder(base)) RemoveEmptyFolder(base.c_str());
  return 0;
}

}  // namespace presetup
