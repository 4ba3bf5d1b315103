// Printer drivers, keyed by name, environment and version under
// Environments\<environment>\Drivers\Version-<n>\<driver>. The key holds the
// bare file names; the files themselves live in the version's folder
// (<system>\spool\drivers\w32x86\3 and \2, ...\win40\0; on a 9x root the
// system folder), and every answer names them there. The "Driver" value is
// written last and marks the record complete.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "hooks.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "printers.h"
#include "spool_paths.h"
#include "store.h"

namespace tlspl {

namespace {

// Installs, lists, finds and removes printer drivers, for both the wide and the 8-bit calls. The
// exported functions convert their arguments and pass them to shared cores, which move records
// between the registry and DriverRec through ReadDriver and WriteDriver. Adding a driver places
// its files first and writes its record afterwards; deleting runs its checks, then removes
// records, then files. Answers go through FillDriver, which puts the version's folder in front of
// the stored names. StoreLock guards reading and writing of records and is taken again by nested
// calls on the same thread.
struct DriverRec {
  u16string name, env;
  DWORD version = 3;
  // File fields hold bare names without a folder. An empty helpFile, monitor or datatype means the
  // driver has none.
  u16string driverPath, dataFile, configFile, helpFile, monitor, datatype;
  std::vector<u16string> dependent;
};

// An empty name gives the version's own key, whose subkeys are the drivers; ReadDrivers lists them
// from there.
u16string DriverKey(const u16string& env, DWORD version, const u16string& name) {
  return u16string(kPrint) + u"\\Environments\\" + env + u"\\Drivers\\Version-" + Widen(std::to_string(version)) +
         (name.empty() ? u"" : u"\\" + name);
}

// Gives an empty list when the value is missing, has another type or can't be read. The first
// empty string ends the list: "a.dll", null, "b.dll", null, null gives two entries, as the third
// search finds its null at the starting position.
std::vector<u16string> MultiValue(HKEY key, const char16_t* name) {
  std::vector<u16string> out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ) return out;
  std::vector<BYTE> b(size);
  if (size && RegQueryValueExW(key, name, nullptr, &type, b.data(), &size) != ERROR_SUCCESS) return out;
  // The second query may report fewer bytes than the first, so the smaller count is used. Halving
  // drops an odd last byte.
  u16string all(std::min<size_t>(size, b.size()) / 2, u'\0');
  if (!all.empty()) memcpy(all.data(), b.data(), all.size() * 2);  // an empty value has no data pointer
  size_t at = 0;
  while (at < all.size()) {
    size_t z = all.find(u'\0', at);
    // A last entry without its terminator is kept and runs to the end of the data.
    if (z == u16string::npos) z = all.size();
    if (z == at) break;
    out.push_back(all.substr(at, z - at));
    at = z + 1;
  }
  return out;
}

// Returns true only for a complete record, one with a non-empty "Driver" value. On false, r may
// already have been filled in part, so callers must not use it. StoreLock has to allow nesting, as
// ReadDrivers and DeleteDriverCore call this while they hold one.
bool ReadDriver(HKEY hklm, const u16string& env, DWORD version, const u16string& name, DriverRec* r) {
  if (!ValidObjectName(name)) return false;
  StoreLock lock;  // a record is several values: seen whole or not at all
  if (!lock.held()) return false;
  Key k;
  if (k.Open(hklm, DriverKey(env, version, name)) != ERROR_SUCCESS) return false;
  r->name = name;
  r->env = env;
  r->version = version;
  r->driverPath = TextValue(k.get(), u"Driver");
  r->dataFile = TextValue(k.get(), u"Data File");
  r->configFile = TextValue(k.get(), u"Configuration File");
  r->helpFile = TextValue(k.get(), u"Help File");
  r->monitor = TextValue(k.get(), u"Monitor");
  r->datatype = TextValue(k.get(), u"Datatype");
  r->dependent = MultiValue(k.get(), u"Dependent Files");
  // The key's own spelling of the name, as it was added.
  u16string stored = TextValue(k.get(), u"Name");
  // The stored spelling counts only if it differs from the key name in case alone; a missing or
  // different "Name" value can't give the record another identity.
  if (EqualNoCaseW(stored, name)) r->name = stored;
  return !r->driverPath.empty();
}

// Holds the lock over the whole walk, so the list shows one state of the store. Versions without a
// key and incomplete records are passed over.
std::vector<DriverRec> ReadDrivers(HKEY hklm, const u16string& env) {
  std::vector<DriverRec> out;
  StoreLock lock;
  if (!lock.held()) return out;
  for (DWORD v : EnvironmentVersions(env)) {
    Key k;
    if (k.Open(hklm, DriverKey(env, v, u"")) != ERROR_SUCCESS) continue;
    for (const u16string& n : SubkeysW(k.get())) {
      DriverRec r;
      if (ReadDriver(hklm, env, v, n, &r)) out.push_back(std::move(r));
    }
  }
  return out;
}

u16string BaseName(const u16string& path) {
  // The colon counts as a separator too, so "C:x.dll" gives "x.dll". A path ending in a separator
  // gives an empty name, which PlaceFile refuses.
  size_t slash = path.find_last_of(u"\\/:");
  return slash == u16string::npos ? path : path.substr(slash + 1);
}

// Takes host paths, not Windows ones. A file that can't be opened counts as different, so a
// missing destination leads to a copy. The form of std::equal with both ends also tells apart
// files of which one is the beginning of the other.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// Places one file of a driver into its version's folder: a full path is
// copied from there; a bare name is taken from the version's folder, or
// copied from the environment's folder where installers stage files.
bool PlaceFile(const u16string& given, const u16string& envDir, const u16string& verDir, DWORD flags, u16string* bare) {
  if (given.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
  *bare = BaseName(given);
  // With no separators left and the two dot names refused, the destination is always an entry
  // directly in the version's folder.
  if (bare->empty() || *bare == u"." || *bare == u"..") return Fail(ERROR_INVALID_PARAMETER);
  u16string dst = verDir + u"\\" + *bare;
  u16string src;
  if (given.find_first_of(u"\\/:") != u16string::npos) {
    src = given;
  } else {
    std::string host;
    DWORD err = 0;
    // A bare name already present in the version's folder needs no copy, and the environment's
    // folder is not looked at. The name has been handed back through bare by this point.
    if (tl::MapPath(Narrow(dst).c_str(), &host, &err) && GetFileAttributesA(Narrow(dst).c_str()) != 0xFFFFFFFFu)
      return true;
    src = envDir + u"\\" + *bare;
  }
  std::string srcA = Narrow(src), dstA = Narrow(dst), srcHost, dstHost;
  DWORD err = 0;
  if (!tl::MapPath(srcA.c_str(), &srcHost, &err)) return Fail(err);
  if (!tl::MapPath(dstA.c_str(), &dstHost, &err)) return Fail(err);
  // Compares the mapped host paths, since two spellings of a Windows path can lead to one file.
  // Such a file is not copied onto itself; it only has to exist.
  if (srcHost == dstHost) return GetFileAttributesA(srcA.c_str()) != 0xFFFFFFFFu ? TRUE : Fail(ERROR_FILE_NOT_FOUND);
  if (GetFileAttributesA(srcA.c_str()) == 0xFFFFFFFFu) return Fail(ERROR_FILE_NOT_FOUND);
  // With APD_COPY_NEW_FILES a destination with the same bytes is left alone. In other cases the
  // copy replaces an existing file, because the last argument of CopyFileA is FALSE.
  if ((flags & APD_COPY_NEW_FILES) && SameBytes(srcHost, dstHost)) return true;
  if (!CopyFileA(srcA.c_str(), dstA.c_str(), FALSE)) return false;
  return true;
}

// Expects the caller to hold StoreLock. The first error is carried in rc and stops the later
// writes, so after a failure "Driver" stays absent and ReadDriver rejects the record.
LONG WriteDriver(const DriverRec& r) {
  Key k;
  LONG rc = k.Create(HKEY_LOCAL_MACHINE, DriverKey(r.env, r.version, r.name));
  if (rc != ERROR_SUCCESS) return rc;
  HKEY h = k.get();
  // An earlier record of this driver stops counting until the new one is whole.
  RegDeleteValueW(h, u"Driver");
  const std::pair<const char16_t*, const u16string*> texts[] = {
      {u"Name", &r.name},          {u"Data File", &r.dataFile}, {u"Configuration File", &r.configFile},
      {u"Help File", &r.helpFile}, {u"Monitor", &r.monitor},    {u"Datatype", &r.datatype},
  };
  for (const auto& [n, v] : texts)
    if (rc == ERROR_SUCCESS) rc = SetText(h, n, *v);
  if (rc == ERROR_SUCCESS) rc = SetDword(h, u"Version", r.version);
  u16string multi;
  // Each name brings its own null and one more closes the list, as REG_MULTI_SZ requires. Without
  // dependent files a single null is written, which MultiValue reads back as an empty list.
  for (const u16string& f : r.dependent) multi += f + u'\0';
  multi += u'\0';
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(h, u"Dependent Files", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                        static_cast<DWORD>(multi.size() * 2));
  if (rc == ERROR_SUCCESS) rc = SetText(h, u"Driver", r.driverPath);
  return rc;
}

// The driver a printer of this root uses, in the root's environment.
bool PrinterDriver(HKEY hklm, const u16string& name, const u16string& env, DriverRec* r) {
  // The first version with a complete record wins, so the order EnvironmentVersions gives decides
  // which one a printer gets.
  for (DWORD v : EnvironmentVersions(env))
    if (ReadDriver(hklm, env, v, name, r)) return true;
  return false;
}

}  // namespace

// Checks the arguments before touching the disk, then places the files, and writes the record
// last. A complete record therefore never appears for a driver whose files could not all be
// placed.
BOOL AddPrinterDriverCore(const u16string& server, DWORD level, const DRIVER_INFO_3W* info, DWORD flags) {
  if (!ServerChangeAllowed()) return FALSE;
  if (level != 2 && level != 3) return Fail(ERROR_INVALID_LEVEL);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  DriverRec r;
  if (!CanonicalEnvironment(W(info->pEnvironment), &r.env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  r.version = info->cVersion;
  std::vector<DWORD> versions = EnvironmentVersions(r.env);
  // The version becomes part of the key and the folder, so only those the environment knows are
  // accepted.
  if (std::find(versions.begin(), versions.end(), r.version) == versions.end()) return Fail(ERROR_INVALID_PARAMETER);
  r.name = W(info->pName);
  if (!ValidObjectName(r.name)) return Fail(ERROR_INVALID_PARAMETER);
  u16string driver = W(info->pDriverPath), data = W(info->pDataFile), config = W(info->pConfigFile);
  if (driver.empty() || data.empty() || config.empty()) return Fail(ERROR_INVALID_PARAMETER);
  u16string help, monitor, datatype;
  std::vector<u16string> deps;
  // A level 2 record ends before these fields, so they are read at level 3 only.
  if (level == 3) {
    help = W(info->pHelpFile);
    monitor = W(info->pMonitorName);
    datatype = W(info->pDefaultDataType);
    // Walks strings laid end to end until an empty one; the 1 added skips each terminator. The
    // limit below refuses the 1025th entry, which also bounds the walk over a list without its
    // closing null.
    for (const char16_t* p = info->pDependentFiles; p && *p; p += std::char_traits<char16_t>::length(p) + 1) {
      deps.push_back(p);
      if (deps.size() > 1024) return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  if (monitor.size() > kMaxObjectName || datatype.size() > kMaxObjectName) return Fail(ERROR_INVALID_PARAMETER);
  u16string envDir = EnvironmentFolder(r.env), verDir = VersionFolder(r.env, r.version);
  // The folder must exist before PlaceFile copies into it.
  MakeFolder(verDir);
  if (!PlaceFile(driver, envDir, verDir, flags, &r.driverPath)) return FALSE;
  if (!PlaceFile(data, envDir, verDir, flags, &r.dataFile)) return FALSE;
  if (!PlaceFile(config, envDir, verDir, flags, &r.configFile)) return FALSE;
  if (!help.empty() && !PlaceFile(help, envDir, verDir, flags, &r.helpFile)) return FALSE;
  for (const u16string& d : deps) {
    u16string bare;
    if (!PlaceFile(d, envDir, verDir, flags, &bare)) return FALSE;
    r.dependent.push_back(bare);
  }
  r.monitor = monitor;
  r.datatype = datatype;
  // The lock is taken after the copying, so other users of the store don't wait for file
  // transfers.
  StoreLock lock;
  if (!lock.held()) return FALSE;
  LONG rc = WriteDriver(r);
  if (rc != ERROR_SUCCESS) {
    // Removes the key with whatever was written. An earlier record of the same driver goes too;
    // once WriteDriver has dropped its "Driver" value it could not be read anyway.
    DeleteTree(HKEY_LOCAL_MACHINE, DriverKey(r.env, r.version, r.name));
    return Fail(static_cast<DWORD>(rc));
  }
  return TRUE;
}

// Fills a DRIVER_INFO_1, 2 or 3 (wide or 8-bit by Ch) of one driver.
template <class Ch>
void FillDriver(const DriverRec& r, DWORD level, LPBYTE at, Packer& p) {
  using S = std::basic_string<Ch>;
  // The texts are handed to the packer even when at is null; only storing the fixed record is
  // skipped then. Both kinds of pass must make the same Put calls, so new texts belong outside the
  // tests of at.
  Ch* name = p.Put(Out<Ch>(r.name));
  if (level == 1) {
    if (at) reinterpret_cast<Ch**>(at)[0] = name;
    return;
  }
  u16string dir = VersionFolder(r.env, r.version) + u"\\";
  Ch* env = p.Put(Out<Ch>(r.env));
  Ch* drv = p.Put(Out<Ch>(dir + r.driverPath));
  Ch* data = p.Put(Out<Ch>(dir + r.dataFile));
  Ch* config = p.Put(Out<Ch>(dir + r.configFile));
  // Mirrors the public records with Ch pointers, so one body serves both character widths. The
  // size assertion below guards the memcpy into the caller's buffer.
  struct Two {
    DWORD cVersion;
    Ch *pName, *pEnvironment, *pDriverPath, *pDataFile, *pConfigFile;
  };
  struct Three : Two {
    Ch *pHelpFile, *pDependentFiles, *pMonitorName, *pDefaultDataType;
  };
  static_assert(sizeof(Two) == sizeof(DRIVER_INFO_2W) && sizeof(Three) == sizeof(DRIVER_INFO_3W));
  Two two{r.version, name, env, drv, data, config};
  if (level == 2) {
    if (at) memcpy(at, &two, sizeof two);
    return;
  }
  Three three;
  static_cast<Two&>(three) = two;
  // The empty test has to come before dir is added, since the joined path is never empty and a
  // driver without a help file would seem to have one.
  three.pHelpFile = r.helpFile.empty() ? nullptr : p.Put(Out<Ch>(dir + r.helpFile));
  if (r.dependent.empty()) {
    three.pDependentFiles = nullptr;
  } else {
    u16string multi;
    // Every dependent file gets the folder, as a caller expects full paths. The nulls between them
    // are part of the string, so Out must convert by length and not stop at the first.
    for (const u16string& f : r.dependent) multi += dir + f + u'\0';
    S m = Out<Ch>(multi);
    three.pDependentFiles = p.Put(m);  // the packer adds the final terminator
  }
  three.pMonitorName = p.PutOpt(Out<Ch>(r.monitor));
  three.pDefaultDataType = p.PutOpt(Out<Ch>(r.datatype));
  if (at) memcpy(at, &three, sizeof three);
}

// The wide sizes serve the 8-bit records too: the two forms differ only in what their pointers
// point to.
size_t DriverRecordSize(DWORD level) {
  return level == 1 ? sizeof(DRIVER_INFO_1W) : level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(DRIVER_INFO_3W);
}

// A null hklm after a successful ConnectServer stands for this machine's own HKEY_LOCAL_MACHINE. A
// non-null one belongs to this function and is closed on each path after the connection, before
// the answer is built from the copied list.
template <class Ch>
BOOL EnumDriversCore(const u16string& server, const u16string& envArg, bool envAll, DWORD level, LPBYTE buf, DWORD cb,
                     LPDWORD needed, LPDWORD returned) {
  if (level < 1 || level > 3) return Fail(ERROR_INVALID_LEVEL);
  HKEY hklm = nullptr;
  if (!ConnectServer(server, &hklm)) return FALSE;
  std::vector<DriverRec> list;
  if (envAll) {
    for (const u16string& e : KnownEnvironments()) {
      auto part = ReadDrivers(hklm ? hklm : HKEY_LOCAL_MACHINE, e);
      list.insert(list.end(), part.begin(), part.end());
    }
  } else {
    u16string env;
    if (!CanonicalEnvironment(envArg, &env)) {
      if (hklm) RegCloseKey(hklm);
      return Fail(ERROR_INVALID_ENVIRONMENT);
    }
    list = ReadDrivers(hklm ? hklm : HKEY_LOCAL_MACHINE, env);
  }
  if (hklm) RegCloseKey(hklm);
  return Answer(buf, cb, needed, returned, list.size(), DriverRecordSize(level),
                [&](size_t i, LPBYTE at, Packer& p) { FillDriver<Ch>(list[i], level, at, p); });
}

// Goes from the handle to the printer's record, from there to its driver name, and then to that
// driver in the requested environment. The printer is read anew on each call, so a changed driver
// shows up at once and a printer that has gone makes the handle invalid.
template <class Ch>
BOOL GetDriverCore(HANDLE h, const u16string& envArg, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer) return Fail(ERROR_INVALID_HANDLE);
  if (level < 1 || level > 3) return Fail(ERROR_INVALID_LEVEL);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  PrinterRec pr;
  if (!ReadPrinter(s->Hklm(), s->name, &pr)) return Fail(ERROR_INVALID_HANDLE);
  DriverRec r;
  if (!PrinterDriver(s->Hklm(), pr.driver, env, &r)) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
  return Answer(buf, cb, needed, nullptr, 1, DriverRecordSize(level),
                [&](size_t, LPBYTE at, Packer& p) { FillDriver<Ch>(r, level, at, p); });
}

// Holds the lock from the first read to the last file removed, so no driver or printer record can
// change under the lock between the checks and the deletion. The in-use checks come before any
// change.
BOOL DeleteDriverCore(const u16string& server, const u16string& envArg, const u16string& name, DWORD deleteFlag,
                      DWORD versionFlag) {
  if (!ServerChangeAllowed()) return FALSE;
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  if (!ValidObjectName(name)) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
  StoreLock lock;
  if (!lock.held()) return FALSE;
  std::vector<DWORD> all = EnvironmentVersions(env), gone;
  std::vector<DriverRec> recs;
  for (DWORD v : all) {
    // Without DPD_DELETE_SPECIFIC_VERSION, versionFlag is ignored and all versions are taken.
    if ((deleteFlag & DPD_DELETE_SPECIFIC_VERSION) && v != versionFlag) continue;
    DriverRec r;
    if (ReadDriver(HKEY_LOCAL_MACHINE, env, v, name, &r)) recs.push_back(r);
  }
  if (recs.empty()) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
  // A driver that a printer uses stays while no other version of it would.
  if (EqualNoCaseW(env, RootEnvironment())) {
    size_t remaining = 0;
    for (DWORD v : all) {
      DriverRec r;
      if (ReadDriver(HKEY_LOCAL_MACHINE, env, v, name, &r)) ++remaining;
    }
    // The counts are equal when no version would be left. With versions 2 and 3 installed,
    // deleting only 3 compares 2 with 1 and goes ahead even if a printer uses the driver; deleting
    // both compares 2 with 2 and looks for such a printer.
    if (remaining == recs.size()) {
      for (const PrinterRec& p : ReadPrinters(HKEY_LOCAL_MACHINE))
        if (EqualNoCaseW(p.driver, name)) return Fail(ERROR_PRINTER_DRIVER_IN_USE);
    }
  }
  // Deleting all files takes none that another driver of the folder still
  // needs: the call fails before anything is deleted.
  auto filesOf = [](const DriverRec& d) {
    std::vector<u16string> f = {d.driverPath, d.dataFile, d.configFile, d.helpFile};
    f.insert(f.end(), d.dependent.begin(), d.dependent.end());
    return f;
  };
  if (deleteFlag & DPD_DELETE_ALL_FILES) {
    for (const DriverRec& r : recs)
      for (const DriverRec& o : ReadDrivers(HKEY_LOCAL_MACHINE, env)) {
        // Other versions have their own folder, so an equal file name there is a different file.
        if (o.version != r.version || EqualNoCaseW(o.name, r.name)) continue;
        for (const u16string& f : filesOf(r))
          for (const u16string& x : filesOf(o))
            if (!f.empty() && EqualNoCaseW(x, f)) return Fail(ERROR_PRINTER_DRIVER_IN_USE);
      }
  }
  // The records go before the files. The search for remaining users below depends on this: with
  // its own record still listed, each file would count as used. A failure here stops the call, and
  // versions removed before it stay removed.
  for (const DriverRec& r : recs) {
    LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, DriverKey(env, r.version, r.name));
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  }
  if (deleteFlag & (DPD_DELETE_UNUSED_FILES | DPD_DELETE_ALL_FILES)) {
    for (const DriverRec& r : recs) {
      std::vector<u16string> files = {r.driverPath, r.dataFile, r.configFile, r.helpFile};
      files.insert(files.end(), r.dependent.begin(), r.dependent.end());
      std::vector<DriverRec> others;
      // For DPD_DELETE_ALL_FILES the list stays empty, as the check above has already shown that
      // no other driver of the folder shares a file.
      if (!(deleteFlag & DPD_DELETE_ALL_FILES)) {
        for (const DriverRec& o : ReadDrivers(HKEY_LOCAL_MACHINE, env))
          if (o.version == r.version) others.push_back(o);
      }
      for (const u16string& f : files) {
        if (f.empty()) continue;
        bool used = false;
        for (const DriverRec& o : others) {
          std::vector<u16string> of = {o.driverPath, o.dataFile, o.configFile, o.helpFile};
          of.insert(of.end(), o.dependent.begin(), o.dependent.end());
          for (const u16string& x : of) used = used || EqualNoCaseW(x, f);
        }
        // The result is not looked at: the records are already gone, so a file that is missing or
        // can't be deleted doesn't turn the call into a failure.
        if (!used) DeleteFileA(Narrow(VersionFolder(env, r.version) + u"\\" + f).c_str());
      }
    }
  }
  return TRUE;
}

template <class Ch>
BOOL DriverDirectoryCore(const u16string& server, const u16string& envArg, DWORD level, LPBYTE buf, DWORD cb,
                         LPDWORD needed) {
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  if (!IsLocalServer(server)) return Fail(ERROR_BAD_NETPATH);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  // This is the environment's folder, not a version's. Files left here are found by PlaceFile when
  // a driver is added with bare names.
  u16string dir = EnvironmentFolder(env);
  MakeFolder(dir);
  std::basic_string<Ch> s = Out<Ch>(dir);
  if (!needed) return Fail(ERROR_INVALID_PARAMETER);
  *needed = static_cast<DWORD>((s.size() + 1) * sizeof(Ch));
  // The needed size is stored before this test, so a call with no buffer learns it. It counts
  // bytes with the terminator: a path of 4 characters needs 10 in the wide form and 5 in the 8-bit
  // one.
  if (!buf || cb < *needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buf, s.c_str(), *needed);
  return TRUE;
}

}  // namespace tlspl

using namespace tlspl;

namespace {

// The wide copy of an 8-bit DRIVER_INFO_2 or 3 with the texts that back it.
struct DriverArgs {
  // These strings own the text that w points to, so the object must outlive each use of w and must
  // not be copied or moved after Load.
  u16string t[9];
  u16string deps;
  DRIVER_INFO_3W w{};
  bool Load(DWORD level, const BYTE* p) {
    const auto* a = reinterpret_cast<const DRIVER_INFO_3A*>(p);
    w.cVersion = a->cVersion;
    LPSTR src[9] = {a->pName, a->pEnvironment, a->pDriverPath, a->pDataFile, a->pConfigFile,
                    nullptr,  nullptr,         nullptr,        nullptr};
    // At level 2 the caller's record is the shorter one, so these fields of the cast pointer must
    // not be read.
    if (level == 3) {
      src[5] = a->pHelpFile;
      src[6] = a->pMonitorName;
      src[7] = a->pDefaultDataType;
    }
    for (int i = 0; i < 8; ++i)
      if (!ArgA(src[i], &t[i])) return false;
    LPWSTR* dst[8] = {&w.pName,       &w.pEnvironment, &w.pDriverPath,  &w.pDataFile,
                      &w.pConfigFile, &w.pHelpFile,    &w.pMonitorName, &w.pDefaultDataType};
    // The pointers are taken after all texts are converted, because assigning to a string can move
    // its buffer. A null source stays null and doesn't turn into an empty text.
    for (int i = 0; i < 8; ++i) *dst[i] = src[i] ? t[i].data() : nullptr;
    if (level == 3 && a->pDependentFiles) {
      for (const char* q = a->pDependentFiles; *q; q += strlen(q) + 1) {
        u16string one;
        if (!ArgA(q, &one)) return false;
        deps += one + u'\0';
      }
      deps += u'\0';
      // Taken only once deps is complete, since each append may move the buffer.
      w.pDependentFiles = deps.data();
    }
    return true;
  }
};

BOOL AddDriverA(LPSTR pName, DWORD Level, LPBYTE info, DWORD flags) {
  // The core repeats these checks, but here they must come first: Load reads the record, and its
  // level decides how much of it there is.
  if (!ServerChangeAllowed()) return FALSE;
  if (Level != 2 && Level != 3) return Fail(ERROR_INVALID_LEVEL);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  u16string server;
  if (!ArgA(pName, &server)) return FALSE;
  DriverArgs args;
  if (!args.Load(Level, info)) return FALSE;
  return AddPrinterDriverCore(server, Level, &args.w, flags);
}

BOOL AddDriverW(LPWSTR pName, DWORD Level, LPBYTE info, DWORD flags) {
  if (!ServerChangeAllowed()) return FALSE;
  if (Level != 2 && Level != 3) return Fail(ERROR_INVALID_LEVEL);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  DRIVER_INFO_3W w{};
  // Copies only as much as the level promises; reading a level 3 size from a level 2 record would
  // run past its end. The remaining fields stay null.
  memcpy(&w, info, Level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(DRIVER_INFO_3W));
  return AddPrinterDriverCore(W(pName), Level, &w, flags);
}

}  // namespace

extern "C" {

TL_EXPORT BOOL WINAPI AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  // The offset leads to the name pointer: it is first in a level 1 record and otherwise follows
  // cVersion, which alignment pads to the size of a pointer, 4 or 8 bytes.
  tl::ChangeCall change("AddPrinterDriverA", tl::spool::RecordNameA(pDriverInfo, Level == 1 ? 0 : sizeof(void*)));
  return AddDriverA(pName, Level, pDriverInfo, APD_COPY_NEW_FILES);
}
TL_EXPORT BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  tl::ChangeCall change("AddPrinterDriverW", tl::spool::RecordNameW(pDriverInfo, Level == 1 ? 0 : sizeof(void*)));
  return AddDriverW(pName, Level, pDriverInfo, APD_COPY_NEW_FILES);
}
TL_EXPORT BOOL WINAPI AddPrinterDriverExA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags) {
  tl::ChangeCall change("AddPrinterDriverExA", tl::spool::RecordNameA(pDriverInfo, Level == 1 ? 0 : sizeof(void*)));
  // The caller's flags reach PlaceFile, where the APD_COPY_NEW_FILES bit alone is tested. The
  // calls without Ex set that bit themselves.
  return AddDriverA(pName, Level, pDriverInfo, dwFileCopyFlags);
}
TL_EXPORT BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags) {
  tl::ChangeCall change("AddPrinterDriverExW", tl::spool::RecordNameW(pDriverInfo, Level == 1 ? 0 : sizeof(void*)));
  return AddDriverW(pName, Level, pDriverInfo, dwFileCopyFlags);
}

TL_EXPORT BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                          DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  // A nonzero code becomes the result of the call before any argument is looked at.
  if (DWORD e = tl::spool::EnumFault("EnumPrinterDrivers")) return Fail(e);
  u16string env = W(pEnvironment);
  // "all" in any case selects every known environment and skips the check for a canonical name.
  return EnumDriversCore<char16_t>(W(pName), env, EqualNoCaseW(env, u"all"), Level, pDriverInfo, cbBuf, pcbNeeded,
                                   pcReturned);
}

TL_EXPORT BOOL WINAPI EnumPrinterDriversA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (DWORD e = tl::spool::EnumFault("EnumPrinterDrivers")) return Fail(e);
  u16string server, env;
  if (!ArgA(pName, &server) || !ArgA(pEnvironment, &env)) return FALSE;
  return EnumDriversCore<char>(server, env, EqualNoCaseW(env, u"all"), Level, pDriverInfo, cbBuf, pcbNeeded,
                               pcReturned);
}

TL_EXPORT BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                        DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetDriverCore<char16_t>(hPrinter, W(pEnvironment), Level, pDriverInfo, cbBuf, pcbNeeded);
}

TL_EXPORT BOOL WINAPI GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                        DWORD cbBuf, LPDWORD pcbNeeded) {
  u16string env;
  if (!ArgA(pEnvironment, &env)) return FALSE;
  return GetDriverCore<char>(hPrinter, env, Level, pDriverInfo, cbBuf, pcbNeeded);
}

TL_EXPORT BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName) {
  tl::ChangeCall change("DeletePrinterDriverW", tl::spool::TextOf(pDriverName));
  if (DWORD e = tl::spool::DeleteDriverFault(tl::spool::TextOf(pDriverName))) return Fail(e);
  // Zero flags remove the records of all versions and leave the driver's files in place.
  return DeleteDriverCore(W(pName), W(pEnvironment), W(pDriverName), 0, 0);
}

TL_EXPORT BOOL WINAPI DeletePrinterDriverA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName) {
  tl::ChangeCall change("DeletePrinterDriverA", tl::spool::TextOf(pDriverName));
  if (DWORD e = tl::spool::DeleteDriverFault(tl::spool::TextOf(pDriverName))) return Fail(e);
  u16string server, env, name;
  if (!ArgA(pName, &server) || !ArgA(pEnvironment, &env) || !ArgA(pDriverName, &name)) return FALSE;
  return DeleteDriverCore(server, env, name, 0, 0);
}

TL_EXPORT BOOL WINAPI DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag,
                                             DWORD dwVersionFlag) {
  tl::ChangeCall change("DeletePrinterDriverExW", tl::spool::TextOf(pDriverName));
  if (DWORD e = tl::spool::DeleteDriverFault(tl::spool::TextOf(pDriverName))) return Fail(e);
  // The version counts only together with DPD_DELETE_SPECIFIC_VERSION in the flags.
  return DeleteDriverCore(W(pName), W(pEnvironment), W(pDriverName), dwDeleteFlag, dwVersionFlag);
}

TL_EXPORT BOOL WINAPI DeletePrinterDriverExA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName, DWORD dwDeleteFlag,
                                             DWORD dwVersionFlag) {
  tl::ChangeCall change("DeletePrinterDriverExA", tl::spool::TextOf(pDriverName));
  if (DWORD e = tl::spool::DeleteDriverFault(tl::spool::TextOf(pDriverName))) return Fail(e);
  u16string server, env, name;
  if (!ArgA(pName, &server) || !ArgA(pEnvironment, &env) || !ArgA(pDriverName, &name)) return FALSE;
  return DeleteDriverCore(server, env, name, dwDeleteFlag, dwVersionFlag);
}

TL_EXPORT BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                                 LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
  return DriverDirectoryCore<char16_t>(W(pName), W(pEnvironment), Level, pDriverDirectory, cbBuf, pcbNeeded);
}

TL_EXPORT BOOL WINAPI GetPrinterDriverDirectoryA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                                 DWORD cbBuf, LPDWORD pcbNeeded) {
  u16string server, env;
  if (!ArgA(pName, &server) || !ArgA(pEnvironment, &env)) return FALSE;
  // Only the server and environment need converting; the template argument makes the core write
  // 8-bit text and count its size in single bytes.
  return DriverDirectoryCore<char>(server, env, Level, pDriverDirectory, cbBuf, pcbNeeded);
}

}  // extern "C"
