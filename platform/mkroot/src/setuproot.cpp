// Roots for the setup programs (see setuproot.h): the product medium on a
// drive as from a disc; the state the pre-installer leaves before the cable
// is plugged, made through the layer's own calls as the pre-installer makes
// it (its driver folder copy, then the INFs registered: SetupCopyOEMInfA on
// NT; on 98/Me a provider-named copy in inf\other whose source disk points
// at the driver folder, the folder in OtherDevicePath, the driver libraries
// in the system folder and the driver database discarded); and models
// installed by pnpmgr, the code a plug runs.
#include "setuproot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace mkroot {

namespace {

namespace fs = std::filesystem;

// Only A to Z change, whatever the locale; other bytes pass through as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Writes only into an empty *why, so the first failure's message stays when a later step or an
// outer call fails too. The error number is the thread's last error at the moment of this call, so
// other API calls should not come between a failure and Fail. It returns false so that callers can
// return its result directly.
bool Fail(std::string* why, const std::string& what) {
  if (why && why->empty()) *why = what + " (error " + std::to_string(GetLastError()) + ")";
  return false;
}

// Sorted entries of a host folder, without "." and "..".
std::vector<std::string> Entries(const std::string& dir) {
  // A folder that cannot be opened gives an empty list, not an error, so a caller to whom that
  // matters checks the folder first. The sort makes the copying order the same on every host.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A folder already there counts as made, which lets a root be laid out again. CreateDirectoryA
// makes one level only, so callers go from the top down.
bool MakeFolder(const std::string& win) {
  return CreateDirectoryA(win.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Copies a host folder's tree to a Windows folder of the root, each file
// with the given attributes (a file there before is replaced).
bool CopyTree(const std::string& host, const std::string& win, DWORD attributes, std::string* why) {
  if (!MakeFolder(win)) return Fail(why, "cannot make " + win);
  for (const std::string& name : Entries(host)) {
    const std::string from = host + "/" + name, to = win + "\\" + name;
    std::error_code ec;
    if (fs::is_directory(from, ec)) {
      // The recursive call makes its own folder before it fills it, and the first failure ends the
      // whole copy. What was copied until then stays.
      if (!CopyTree(from, to, attributes, why)) return false;
      continue;
    }
    std::string target;
    DWORD err = 0;
    // The copy runs on the host's file system, so the Windows path must first be turned into the
    // host path behind it. Attributes are still read and set through the Windows path.
    if (!tl::MapPath(to.c_str(), &target, &err)) return Fail(why, "cannot reach " + to);
    // A file left read-only by an earlier run is made normal first, so that it can be overwritten.
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec))
      return Fail(why, "cannot copy " + from + " to " + to);
    // The attributes come last, since a read-only one set before the copy would stand in its way.
    if (!SetFileAttributesA(to.c_str(), attributes)) return Fail(why, "cannot set the attributes of " + to);
  }
  return true;
}

// Files of a Windows folder matching a pattern, in directory order.
std::vector<std::string> FindFiles(const std::string& folder, const char* pattern) {
  // The names come without their folder. No match, or a folder that is not there, gives an empty
  // list, and callers then simply have nothing to do.
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\" + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return out;
}

// The signature of SetupCopyOEMInfA, which is looked up at run time in setupapi.dll.
typedef BOOL(WINAPI* CopyOemInf)(PCSTR, PCSTR, DWORD, DWORD, PSTR, DWORD, PDWORD, PSTR*);

bool RegisterNt(const std::string& driverFolder, std::string* why) {
  HMODULE setupapi = LoadLibraryA("setupapi.dll");
  auto copy = setupapi ? reinterpret_cast<CopyOemInf>(GetProcAddress(setupapi, "SetupCopyOEMInfA")) : nullptr;
  if (!copy) return Fail(why, "no SetupCopyOEMInfA");
  // An INF that fails does not stop the ones after it: ok remembers the failure and Fail keeps the
  // first message. A folder without INFs counts as success.
  bool ok = true;
  for (const std::string& inf : FindFiles(driverFolder, "*.inf")) {
    const std::string path = driverFolder + "\\" + inf;
    // SPOST_PATH, SP_COPY_DELETESOURCE: the driver files stay in the folder.
    if (!copy(path.c_str(), driverFolder.c_str(), 1, 1, nullptr, 0, nullptr, nullptr))
      ok = Fail(why, "cannot register " + path);
  }
  // The library is let go only after the loop, because copy points into it.
  FreeLibrary(setupapi);
  return ok;
}

// The folder in OtherDevicePath, once.
bool AddOtherDevicePath(const std::string& folder, std::string* why) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &k, nullptr) != ERROR_SUCCESS)
    return Fail(why, "cannot open the version key");
  char buf[4096] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
  // stored value has no zero of its own.
  DWORD size = sizeof buf - 1, type = 0;
  std::string value;
  if (RegQueryValueExA(k, "OtherDevicePath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS)
    value.assign(buf, strnlen(buf, size));
  bool listed = false;
  // Walks the list between semicolons and compares whole entries without regard to case, so a
  // longer path that merely begins with the folder does not count. With "C:\A;C:\B" the entries
  // are at 0 to 4 and 5 to 9; b then becomes 10, past the size of 9, and the loop ends.
  for (size_t b = 0; b <= value.size();) {
    size_t e = value.find(';', b);
    if (e == std::string::npos) e = value.size();
    listed |= Upper(value.substr(b, e - b)) == Upper(folder);
    b = e + 1;
  }
  LONG rc = ERROR_SUCCESS;
  if (!listed) {
    // A missing or empty value becomes the folder alone, without a leading semicolon. The size
    // written below counts the closing zero, which belongs to REG_SZ data.
    value += (value.empty() ? "" : ";") + folder;
    rc = RegSetValueExA(k, "OtherDevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
  }
  RegCloseKey(k);
  return rc == ERROR_SUCCESS || Fail(why, "cannot write OtherDevicePath");
}

// The folder and its OtherDevicePath entry come first, and a failure there ends the call. After
// that each INF and library is tried even if another failed, and the result is false if one did.
bool Register9x(const std::string& driverFolder, bool me, std::string* why) {
  const std::string windows = tl::WindowsDirWin(), other = Upper(windows + "\\inf\\other");
  if (!MakeFolder(windows + "\\inf") || !MakeFolder(other)) return Fail(why, "cannot make " + other);
  if (!AddOtherDevicePath(other, why)) return false;
  // The short form of the driver folder goes into the INF copies; if there is none, the long path
  // is used.
  char shortPath[MAX_PATH] = {};
  if (!GetShortPathNameA(driverFolder.c_str(), shortPath, sizeof shortPath))
    snprintf(shortPath, sizeof shortPath, "%s", driverFolder.c_str());
  bool ok = true;
  for (const std::string& inf : FindFiles(driverFolder, "*.inf")) {
    if (me && Upper(inf) == "ZY50CMP.INF") continue;  // Windows Me drives the composite device itself
    const std::string path = driverFolder + "\\" + inf;
    char provider[260] = {};
    GetPrivateProfileStringA("Version", "Provider", "", provider, 64, path.c_str());
    std::string name = provider;
    // An INF without a provider is passed over and is no failure.
    if (name.empty()) continue;
    // A provider written as %Key% stands for an entry of the INF's own [Strings] section. With
    // Provider=%Mfg% the key is "Mfg", and its text there becomes the name, less a pair of quotes
    // still around it.
    if (name[0] == '%') {
      std::string key = name.substr(1);
      if (!key.empty() && key.back() == '%') key.pop_back();
      GetPrivateProfileStringA("Strings", key.c_str(), "", provider, sizeof provider, path.c_str());
      name = provider;
      if (name.size() > 1 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    }
    // The provider becomes part of a file name: never a folder or a drive.
    if (name.find_first_of("\\/:") != std::string::npos || name.find("..") != std::string::npos) {
      ok = Fail(why, "a provider name that is no file name in " + path);
      continue;
    }
    // Provider and INF name are joined without a separator: "Abc" and "x.inf" give "Abcx.inf".
    // INFs of the same name from different providers thus stay apart.
    const std::string dest = other + "\\" + name + inf;
    if (GetFileAttributesA(dest.c_str()) != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileA(path.c_str(), dest.c_str(), FALSE)) {
      ok = Fail(why, "cannot copy " + path);
      continue;
    }
    // CopyFileA carries the source's attributes over, and the copy must be writable for the
    // profile call below.
    SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The source disk becomes the driver folder: field 4 of disk "1".
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, dest.c_str());
    char disk[260] = {};
    if (GetPrivateProfileStringA("SourceDisksNames", "1", "", disk, sizeof disk, dest.c_str()) > 0) {
      std::string v = disk;
      // Commas are added until there are three, so that the path lands in field 4. "Disk,," has
      // two: one more is added and the entry becomes Disk,,,"path". An entry that already ends in
      // its third comma gets none.
      int commas = 0;
      for (char c : v)
        if (c == ',' && ++commas == 3) break;
      while (commas++ < 3) v += ",";
      v += "\"" + std::string(shortPath) + "\"";
      WritePrivateProfileStringA("SourceDisksNames", "1", v.c_str(), dest.c_str());
    }
    // With three null arguments the call flushes the profile cache, so the changed entry is in the
    // file itself before anything else reads it.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, dest.c_str());
  }
  const std::string system = tl::SystemDirWin();
  for (const std::string& dll : FindFiles(driverFolder, "*.dll")) {
    const std::string to = system + "\\" + dll;
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileA((driverFolder + "\\" + dll).c_str(), to.c_str(), FALSE)) ok = Fail(why, "cannot copy " + dll);
  }
  // The driver database is built again at the next search.
  DeleteFileA((windows + "\\inf\\drvdata.bin").c_str());
  // Neither result is looked at, since a root may have no driver database yet.
  DeleteFileA((windows + "\\inf\\drvidx.bin").c_str());
  return ok;
}

// Gives the command's exit status, or -1 if it could not be started or did not exit normally, so
// callers need only compare with 0.
int Run(const std::string& command) {
  int rc = system(command.c_str());
  return rc == -1 || !WIFEXITED(rc) ? -1 : WEXITSTATUS(rc);
}

}  // namespace

bool LayMedium(const std::string& mediumHost, const std::string& winFolder, std::string* why) {
  struct stat st;
  // Without this check a missing medium would look like an empty one, since Entries gives no names
  // for it, and the call would succeed with nothing copied.
  if (stat(mediumHost.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(why, "no medium at " + mediumHost);
  // Trailing backslashes are dropped down to three characters, so "E:\CD\" becomes "E:\CD" but
  // "E:\" keeps its own.
  std::string folder = winFolder;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (folder.size() < 2 || folder[1] != ':') return Fail(why, "not a folder with a drive: " + winFolder);
  // The drive itself, then each folder down to the medium's.
  // (A drive is a folder of the root named by its letter.)
  const char letter = static_cast<char>(tolower(static_cast<unsigned char>(folder[0])));
  const std::string driveHost = tl::RootDir() + "/" + std::string(1, letter);
  std::error_code ec;
  // create_directories also gives false for a folder that was there before, so is_directory
  // decides whether that is a failure.
  if (!isalpha(static_cast<unsigned char>(letter)) ||
      (!fs::create_directories(driveHost, ec) && !fs::is_directory(driveHost, ec)))
    return Fail(why, "cannot reach the drive of " + winFolder);
  // Makes one level per turn. For "E:\CD\ZY" the first cut is at 5 and makes "E:\CD"; the next
  // search finds nothing, so the whole path is made and the loop ends. A bare drive skips the
  // loop.
  for (size_t cut = folder.find('\\', 3); folder.size() > 3; cut = folder.find('\\', cut + 1)) {
    if (!MakeFolder(folder.substr(0, cut))) return Fail(why, "cannot make " + folder.substr(0, cut));
    if (cut == std::string::npos) break;
  }
  for (const std::string& name : Entries(mediumHost)) {
    const std::string from = mediumHost + "/" + name;
    // Only a drive root still ends in a backslash here, and it must not get a second one.
    const std::string to = (folder.back() == '\\' ? folder : folder + "\\") + name;
    std::error_code ec;
    if (fs::is_directory(from, ec)) {
      if (!CopyTree(from, to, FILE_ATTRIBUTE_READONLY, why)) return false;
    } else {
      std::string target;
      DWORD err = 0;
      if (!tl::MapPath(to.c_str(), &target, &err)) return Fail(why, "cannot reach " + to);
      if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec) ||
          !SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_READONLY))
        return Fail(why, "cannot copy " + from);
    }
  }
  return true;
}

bool Preinstall(const std::string& mediumHost, std::string* why) {
  const tl::Identity& id = *tl::CurrentIdentity();
  // The family picks the medium's folder here and the way of registering at the end; the two must
  // agree.
  const std::string folder = id.Is9x() ? "Win98Me" : "Win2KXP";
  const std::string source = mediumHost + "/" + folder;
  struct stat st;
  if (stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(why, "no driver folder " + source);
  // The drive is taken from the Windows folder: "C:\WINDOWS" gives "C:" and so
  // C:\VorelZY\QD250210.
  const std::string base = tl::WindowsDirWin().substr(0, 2) + "\\VorelZY", target = base + "\\QD250210";
  if (!MakeFolder(base)) return Fail(why, "cannot make " + base);
  // The hidden bit is added to the attributes already there.
  if (!SetFileAttributesA(base.c_str(), GetFileAttributesA(base.c_str()) | FILE_ATTRIBUTE_HIDDEN))
    return Fail(why, "cannot hide " + base);
  if (!MakeFolder(target)) return Fail(why, "cannot make " + target);
  const std::string driverFolder = target + "\\" + folder;
  // The copy must be complete before registering, which looks for INFs and libraries in this
  // folder and not on the medium.
  if (!CopyTree(source, driverFolder, FILE_ATTRIBUTE_NORMAL, why)) return false;
  // Windows Me is version 4.90 and Windows 98 is 4.10, so the minor number tells them apart.
  const bool me = id.Is9x() && id.minor >= 90;
  return id.Is9x() ? Register9x(driverFolder, me, why) : RegisterNt(driverFolder, why);
}

bool InstallModels(const std::string& pnpmgr, const std::vector<std::string>& models, bool lpt, std::string* why) {
  for (const std::string& m : models) {
    // Case does not matter for the check, but the name is passed on as it was given. Each model is
    // checked just before it is added, so an unknown second one fails when the first has already
    // been added.
    if (Lower(m) != "qd250" && Lower(m) != "qd210") return Fail(why, "unknown model " + m);
    if (Run("'" + pnpmgr + "' add " + m + (lpt ? " --lpt" : "")) != 0) return Fail(why, "pnpmgr add " + m + " failed");
  }
  // One install run serves the models added above, and it runs for an empty list too. Its normal
  // output is dropped; its error output still shows.
  if (Run("'" + pnpmgr + "' install >/dev/null") != 0) return Fail(why, "pnpmgr install failed");
  return true;
}

}  // namespace mkroot
