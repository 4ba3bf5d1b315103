// SetupCopyOEMInfA and SetupUninstallOEMInfA. A copy is all or nothing: the
// INF and its PNF both land, or neither stays; an INF whose bytes equal an
// installed copy's reuses that copy's name, so installing the same driver
// twice leaves one copy.
#include "internal/oeminf.h"

#include <cstring>
#include <string>
#include <vector>

#include "internal/changes.h"
#include "internal/devnodes.h"
#include "internal/inf.h"
#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "setupapi.h"
#include "win/errors.h"
#include "windows.h"

namespace tl::oeminf {

namespace {

// Installs driver INFs into the Windows INF folder as oemN.inf and takes them out again. A copy
// flows from reading and parsing the source, through a byte comparison with the installed files,
// to a free number, the copied INF and a small text PNF beside it that records where the driver
// came from. SourceLocationOf later reads that record back. The folder itself is the only state,
// so names, duplicates and free numbers are worked out from the disk on each call. Failures leave
// through Fail, which sets the last error and returns FALSE.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Doubles each inner quote, so a"b becomes "a""b" and the value stays one quoted INF field.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Swaps the extension after the last dot, so oem3.inf pairs with oem3.PNF; the path passed in must
// have a dot in its file name.
std::string PnfOf(const std::string& infPath) { return infPath.substr(0, infPath.rfind('.')) + ".PNF"; }

// Replaces a file that already exists. A short write counts as failure even when WriteFile itself
// reports success.
bool WriteWholeFile(const std::string& winPath, const std::string& bytes) {
  HANDLE h = CreateFileA(winPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(h);
  return ok && wrote == bytes.size();
}

bool Exists(const std::string& winPath) { return GetFileAttributesA(winPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Clears the attributes first, because DeleteFileA refuses a read-only file.
bool RemoveFile(const std::string& winPath) {
  SetFileAttributesA(winPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(winPath.c_str()) != FALSE;
}

// The wildcard also matches names such as oemsetup.inf, so IsOemInfName filters what it finds. A
// folder that cannot be searched gives an empty list, the same as one with no copies.
std::vector<std::string> InstalledCopies() {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((InfFolder() + "\\oem*.inf").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsOemInfName(fd.cFileName) && out.size() < 10000)
      out.push_back(InfFolder() + "\\" + fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return out;
}

// Whether a driver key of any node names the installed INF.
bool InUse(const std::string& file) {
  const std::string root = devnodes::DriverClassKey();
  HKEY classes;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &classes) != ERROR_SUCCESS) return false;
  bool used = false;
  for (DWORD i = 0; i < 4096 && !used; ++i) {
    char cls[256];
    DWORD len = sizeof cls;
    LONG rc = RegEnumKeyExA(classes, i, cls, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    HKEY ck;
    if (RegOpenKeyExA(classes, cls, 0, KEY_READ, &ck) != ERROR_SUCCESS) continue;
    for (DWORD j = 0; j < 10000 && !used; ++j) {
      char inst[256];
      DWORD ilen = sizeof inst;
      rc = RegEnumKeyExA(ck, j, inst, &ilen, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      HKEY dk;
      if (RegOpenKeyExA(ck, inst, 0, KEY_READ, &dk) != ERROR_SUCCESS) continue;
      char path[MAX_PATH] = {};
      // One byte is held back from the zeroed buffer, so the text stays terminated even if the
      // stored value lacks its own zero.
      DWORD size = sizeof path - 1, type = 0;
      if (RegQueryValueExA(dk, "InfPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
          type == REG_SZ)
        used = EqualNoCase(std::string(path, strnlen(path, size)), file);
      RegCloseKey(dk);
    }
    RegCloseKey(ck);
  }
  RegCloseKey(classes);
  return used;
}

}  // namespace

std::string InfFolder() { return tl::WindowsDirWin() + "\\inf"; }

// Accepts oem, one to nine digits and .inf, in either case. The shortest name, oem0.inf, has 8
// characters and the longest 16; in oem12.inf the loop checks positions 3 and 4. A name with a
// path in front fails, which SetupUninstallOEMInfA relies on.
bool IsOemInfName(const std::string& file) {
  if (file.size() < 8 || !EqualNoCase(file.substr(0, 3), "oem") || !EqualNoCase(file.substr(file.size() - 4), ".inf"))
    return false;
  for (size_t i = 3; i + 4 < file.size(); ++i)
    if (file[i] < '0' || file[i] > '9') return false;
  return file.size() <= 16;
}

// On failure the error code goes to the caller's variable, so callers need not read the last
// error.
bool ReadWholeFile(const std::string& winPath, std::string* bytes, unsigned long* error) {
  HANDLE h = CreateFileA(winPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  DWORD high = 0, size = GetFileSize(h, &high);
  // A nonzero high part means 4 GB or more; otherwise the limit is 16 MB, checked before memory is
  // reserved.
  if (high || size > 16u * 1024 * 1024) {
    CloseHandle(h);
    *error = 223;  // ERROR_FILE_TOO_LARGE
    return false;
  }
  bytes->assign(size, '\0');
  DWORD got = 0;
  // An empty file skips the read and succeeds with no bytes.
  BOOL ok = size == 0 || ReadFile(h, bytes->data(), size, &got, nullptr);
  CloseHandle(h);
  if (!ok) {
    *error = GetLastError();
    return false;
  }
  bytes->resize(got);
  return true;
}

// Reads back the location SetupCopyOEMInfA stored in the PNF. A PNF that is missing, too large, of
// another version or without a plain drive path gives an empty string, so callers see one
// "unknown" result.
std::string SourceLocationOf(const std::string& infPath) {
  std::string bytes;
  unsigned long error = 0;
  if (!ReadWholeFile(PnfOf(infPath), &bytes, &error) || bytes.size() > 64 * 1024) return {};
  tl::inf::InfFile pnf;
  pnf.Parse(bytes);
  if (pnf.Value("TessalinePNF", "Version") != "1") return {};
  std::string loc = pnf.Value("TessalinePNF", "SourceLocation");
  // An absolute drive path, never one that climbs out of its folder.
  if (loc.size() < 3 || !isalpha(static_cast<unsigned char>(loc[0])) || loc[1] != ':' || loc[2] != '\\') return {};
  if (loc.find("\\..") != std::string::npos || loc.find('/') != std::string::npos || loc.size() >= MAX_PATH) return {};
  return loc;
}

}  // namespace tl::oeminf

namespace oi = tl::oeminf;

extern "C" {

TL_EXPORT BOOL WINAPI SetupCopyOEMInfA(PCSTR SourceInfFileName, PCSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                                       DWORD CopyStyle, PSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                                       PDWORD RequiredSize, PSTR* DestinationInfFileNameComponent) {
  tl::ChangeCall change("SetupCopyOEMInfA", SourceInfFileName ? SourceInfFileName : "");
  if (!SourceInfFileName || !*SourceInfFileName || OEMSourceMediaType > SPOST_URL ||
      (!DestinationInfFileName && DestinationInfFileNameSize))
    return oi::Fail(ERROR_INVALID_PARAMETER);
  std::string source = SourceInfFileName, bytes;
  unsigned long error = 0;
  if (!oi::ReadWholeFile(source, &bytes, &error)) return oi::Fail(error);
  tl::inf::InfFile inf;
  inf.Parse(bytes);
  if (!inf.HasVersion()) return oi::Fail(ERROR_WRONG_INF_STYLE);
  std::string location;
  if (OEMSourceMediaType == SPOST_PATH)
    location = OEMSourceMediaLocation && *OEMSourceMediaLocation ? OEMSourceMediaLocation
                                                                 : source.substr(0, source.find_last_of("\\/"));
  while (location.size() > 3 && location.back() == '\\') location.pop_back();

  // An installed copy of the same bytes keeps its name.
  std::string target;
  for (const std::string& copy : oi::InstalledCopies()) {
    std::string other;
    unsigned long e = 0;
    if (oi::ReadWholeFile(copy, &other, &e) && other == bytes) {
      target = copy;
      break;
    }
  }
  const bool identical = !target.empty();
  if (!identical) {
    // With this flag only an INF that is already installed may be refreshed, so no new name is
    // assigned.
    if (CopyStyle & SP_COPY_REPLACEONLY) return oi::Fail(ERROR_FILE_NOT_FOUND);
    // Takes the lowest number whose INF and PNF are both absent; a leftover PNF alone keeps its
    // number occupied.
    for (int n = 0; n < 10000 && target.empty(); ++n) {
      std::string inf = oi::InfFolder() + "\\oem" + std::to_string(n) + ".inf";
      if (!oi::Exists(inf) && !oi::Exists(oi::PnfOf(inf))) target = inf;
    }
    if (target.empty()) return oi::Fail(ERROR_FILE_EXISTS);
  }
  // Counts the terminating zero: C:\WINDOWS\inf\oem3.inf has 23 characters and needs 24.
  const DWORD need = static_cast<DWORD>(target.size() + 1);
  if (RequiredSize) *RequiredSize = need;
  // The component pointer points into the caller's own buffer, just past the last backslash, so it
  // lives only as long as that buffer.
  auto giveName = [&] {
    if (!DestinationInfFileName) return true;
    if (DestinationInfFileNameSize < need) return false;
    memcpy(DestinationInfFileName, target.c_str(), need);
    if (DestinationInfFileNameComponent)
      *DestinationInfFileNameComponent = DestinationInfFileName + target.rfind('\\') + 1;
    return true;
  };
  // Checked before any file is touched, so a short buffer leaves the disk as it was and the caller
  // can retry with RequiredSize.
  if (DestinationInfFileName && DestinationInfFileNameSize < need) return oi::Fail(ERROR_INSUFFICIENT_BUFFER);
  // The caller still learns the existing name although the call fails; the error is set last so
  // that nothing replaces it.
  if (identical && (CopyStyle & SP_COPY_NOOVERWRITE)) {
    giveName();
    return oi::Fail(ERROR_FILE_EXISTS);
  }
  std::string original = source.substr(source.find_last_of("\\/") + 1);
  std::string pnf = "[TessalinePNF]\r\nVersion=1\r\nSourceMediaType=" + std::to_string(OEMSourceMediaType) +
                    "\r\nSourceLocation=" + oi::Quote(location) + "\r\nOriginalFile=" + oi::Quote(original) + "\r\n";
  CreateDirectoryA(tl::WindowsDirWin().c_str(), nullptr);
  CreateDirectoryA(oi::InfFolder().c_str(), nullptr);
  if (!identical) {
    // TRUE makes the copy fail if the target has appeared since the search, rather than overwrite
    // it.
    if (!CopyFileA(source.c_str(), target.c_str(), TRUE)) return oi::Fail(GetLastError());
    // CopyFileA carries the source's attributes along, so a read-only source would leave a
    // read-only copy.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // This also runs for an identical INF, whose PNF then records the latest source.
  if (!oi::WriteWholeFile(oi::PnfOf(target), pnf)) {
    // Saved before RemoveFile, whose calls can change the last error. A short write may leave no
    // code, hence the fallback. Only an INF copied by this call is removed.
    DWORD e = GetLastError();
    if (!identical) oi::RemoveFile(target);
    return oi::Fail(e ? e : ERROR_WRITE_FAULT);
  }
  // Waits until both files are written, so a failed copy keeps its source; failure to delete does
  // not fail the call.
  if (CopyStyle & SP_COPY_DELETESOURCE) DeleteFileA(source.c_str());
  giveName();
  SetLastError(NO_ERROR);
  return TRUE;
}

// Checks run from cheapest to dearest: arguments, name, existence, then the registry scan for
// devices still using the INF.
TL_EXPORT BOOL WINAPI SetupUninstallOEMInfA(PCSTR InfFileName, DWORD Flags, PVOID Reserved) {
  tl::ChangeCall change("SetupUninstallOEMInfA", InfFileName ? InfFileName : "");
  if (!InfFileName || Reserved || (Flags & ~SUOI_FORCEDELETE)) return oi::Fail(ERROR_INVALID_PARAMETER);
  std::string file = InfFileName;
  // Only an installed copy of the INF folder, named by its file name alone.
  if (!oi::IsOemInfName(file)) return oi::Fail(ERROR_INVALID_PARAMETER);
  const std::string path = oi::InfFolder() + "\\" + file;
  if (!oi::Exists(path)) return oi::Fail(ERROR_FILE_NOT_FOUND);
  // The force flag skips the scan, so an INF named by a driver key can still be removed.
  if (!(Flags & SUOI_FORCEDELETE) && oi::InUse(file)) return oi::Fail(ERROR_INF_IN_USE_BY_DEVICES);
  if (!oi::RemoveFile(path)) return oi::Fail(GetLastError());
  // The result is ignored, since the INF is already gone and a copy may have no PNF.
  oi::RemoveFile(oi::PnfOf(path));
  SetLastError(NO_ERROR);
  return TRUE;
}

}  // extern "C"
