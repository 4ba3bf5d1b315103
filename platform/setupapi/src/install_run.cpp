// The class installer's default actions of a device installation, in the
// order the installation sends them: DIF_SELECTBESTCOMPATDRV picks the
// best compatible driver; DIF_REGISTER_COINSTALLERS checks the whole plan,
// gives the node its driver key and registers the INF's co-installers;
// DIF_INSTALLDEVICEFILES copies the files; DIF_INSTALLINTERFACES has
// nothing to do for the INFs the layer knows; DIF_INSTALLDEVICE writes the
// registry, the services and the node's values, then the class's own
// installer (classinst.cpp) does its part. InstallDriver sends them
// through SetupDiCallClassInstaller, so co-installers see each one.
#include <cstring>
#include <string>
#include <vector>

#include "internal/classinst.h"
#include "internal/devnodes.h"
#include "internal/install.h"
#include "internal/nodeset.h"
#include "internal/oeminf.h"
#include "internal/paths.h"
#include "setupapi/pnp.h"
#include "win/errors.h"
#include "windows.h"

namespace tl::install {

namespace dn = tl::devnodes;
using tl::nodeset::Element;
using tl::nodeset::NodeSet;

namespace {

#define ERROR_NO_COMPAT_DRIVERS_ 0xE0000228L
#define ERROR_NO_DRIVER_SELECTED_ 0xE0000203L

// Used before a key is created, to decide whether a rollback may delete it, and to find an unused
// driver number.
bool KeyExists(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Creates the key and any missing parents first. An empty name addresses the key's default value.
// The data is written byte for byte, so text must already carry its terminator.
LONG SetValue(HKEY root, const std::string& key, const std::string& name, DWORD type, const std::string& data) {
  HKEY k;
  LONG rc = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(k, name.empty() ? nullptr : name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                      static_cast<DWORD>(data.size()));
  RegCloseKey(k);
  return rc;
}

// Adds the terminator that SetValue expects: "abc" is stored as four bytes.
LONG SetText(HKEY root, const std::string& key, const std::string& name, const std::string& v) {
  return SetValue(root, key, name, REG_SZ, v + '\0');
}

// Creates missing parents before the folder itself. For C:\a\b the last backslash is at 5 or
// earlier but past 2, so C:\a is made first; for C:\a it is at 2 and the recursion stops short of
// the bare drive.
bool MakeFolders(const std::string& dir) {
  if (GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  size_t cut = dir.rfind('\\');
  if (cut != std::string::npos && cut > 2 && !MakeFolders(dir.substr(0, cut))) return false;
  // A folder that appeared since the check above counts as success.
  return CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Stops at the first failure and returns its error. Files copied until then are already listed in
// the element, so RollBack can remove them.
DWORD CopyAll(const std::vector<std::pair<std::string, std::string>>& copies, Element& e) {
  for (const auto& [src, dst] : copies) {
    if (!MakeFolders(dst.substr(0, dst.rfind('\\')))) return GetLastError();
    const DWORD attributes = GetFileAttributesA(dst.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    // Only a read-only file needs its attributes cleared before the copy
    // (the copy leaves them normal either way): clearing them first made a
    // module file of the root's system folder, a link to the build's, a
    // copy of its own that the copy then wrote again.
    if (existed && (attributes & FILE_ATTRIBUTE_READONLY)) SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileA(src.c_str(), dst.c_str(), FALSE)) return GetLastError();
    SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Only a file that was not there before is recorded, and only once its copy has succeeded.
    // Recording a replaced file would make RollBack delete something the installation did not
    // introduce.
    if (!existed) e.createdFiles.push_back(dst);
  }
  return NO_ERROR;
}

// Applies the lines in plan order, since a DelReg may clear what a later AddReg writes. HKR means
// the node's driver key: subkey "Settings" lands in driverKey\Settings, and an empty subkey is the
// driver key itself.
DWORD ApplyRegs(const std::vector<RegWrite>& regs, const std::string& driverKey, Element& e) {
  for (const RegWrite& w : regs) {
    HKEY root = HKEY_LOCAL_MACHINE;
    std::string key = w.subkey;
    if (tl::EqualNoCase(w.root, "HKR"))
      key = key.empty() ? driverKey : driverKey + "\\" + key;
    else if (tl::EqualNoCase(w.root, "HKCR"))
      root = HKEY_CLASSES_ROOT;
    else if (tl::EqualNoCase(w.root, "HKCU"))
      root = HKEY_CURRENT_USER;
    else if (tl::EqualNoCase(w.root, "HKU"))
      root = HKEY_USERS;
    if (key.empty()) continue;  // never a value of a root itself
    if (w.del) {
      if (w.name.empty()) {
        // A deletion without a value name removes the whole key. DeleteTree takes a path but no
        // root, so this is limited to HKEY_LOCAL_MACHINE; under the other roots such a line does
        // nothing.
        if (root == HKEY_LOCAL_MACHINE) dn::DeleteTree(key);
        continue;
      }
      HKEY k;
      // A key that cannot be opened leaves nothing to delete here and is not an error.
      if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
        RegDeleteValueA(k, w.name.c_str());
        RegCloseKey(k);
      }
      continue;
    }
    // This must be asked before the key is created, because afterwards a new key looks like an old
    // one. Only new keys are recorded, so RollBack spares those that existed.
    if (root == HKEY_LOCAL_MACHINE && !KeyExists(root, key)) e.createdKeys.push_back(key);
    HKEY k;
    LONG rc = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    DWORD oldType = 0, oldSize = 0;
    // A null buffer asks just whether the value is there; its old data is not read.
    bool exists = RegQueryValueExA(k, w.name.empty() ? nullptr : w.name.c_str(), nullptr, &oldType, nullptr,
                                   &oldSize) == ERROR_SUCCESS;
    // The behaviour bits decide what happens to the value: 0x4 deletes it, 0x10 creates the key
    // alone, 0x2 keeps an existing value and 0x20 writes only over an existing one. With flags
    // 0x00010003 a DWORD is written if the value is missing and left alone if it is present.
    if (w.flags & 0x4) {  // FLG_ADDREG_DELVAL
      RegDeleteValueA(k, w.name.c_str());
    } else if (!(w.flags & 0x10) && !((w.flags & 0x2) && exists) && !((w.flags & 0x20) && !exists)) {
      rc = RegSetValueExA(k, w.name.empty() ? nullptr : w.name.c_str(), 0, w.type,
                          reinterpret_cast<const BYTE*>(w.data.data()), static_cast<DWORD>(w.data.size()));
    }
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  }
  return NO_ERROR;
}

// The next free driver key of a class: "<class>\nnnn".
std::string NextDriverValue(const std::string& cls) {
  // Takes the lowest gap: with 0000 and 0002 present the result ends in 0001. The number is not
  // reserved until the caller creates the key, and an empty result means all 10000 are taken.
  for (int n = 0; n < 10000; ++n) {
    char num[8];
    snprintf(num, sizeof num, "%04d", n);
    std::string v = cls + "\\" + num;
    if (!KeyExists(HKEY_LOCAL_MACHINE, dn::DriverClassKey() + "\\" + v)) return v;
  }
  return {};
}

// Driver keys are grouped by class name on 9x and by class GUID elsewhere.
std::string ClassOfPlan(const Plan& p) { return dn::Is9x() ? p.className : p.classGuid; }

}  // namespace

// Undoes what the element recorded: new files, new keys, the driver key and the node values that
// tie it to the driver. It takes no lock itself, so the caller must hold the set's mutex. Results
// are ignored, so one failed deletion does not stop the rest.
void RollBack(NodeSet& set, size_t index) {
  Element& e = set.elements[index];
  for (const std::string& f : e.createdFiles) {
    // DeleteFile refuses a read-only file, so the attributes are reset first.
    SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(f.c_str());
  }
  for (const std::string& k : e.createdKeys) dn::DeleteTree(k);
  // A driver value exists once DIF_REGISTER_COINSTALLERS has chosen one. Before that the node has
  // not been touched, and its values must stay.
  if (!e.driverValue.empty()) {
    dn::DeleteTree(dn::DriverClassKey() + "\\" + e.driverValue);
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, dn::NodeKey(e.id).c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
      for (const char* v : {"Driver", "Class", "ClassGUID", "Mfg", "Service"}) RegDeleteValueA(k, v);
      RegCloseKey(k);
    }
  }
  // With the records emptied, a second call has nothing left to undo.
  e.createdFiles.clear();
  e.createdKeys.clear();
  e.driverValue.clear();
}

// Runs one step under the set's mutex. The element carries the state between calls: the selected
// driver, the driver value and the lists for RollBack. The plan is not kept, so each step that
// needs it builds it again. The index must be valid, as it is not checked.
DWORD DefaultAction(DI_FUNCTION fn, NodeSet& set, size_t index) {
  std::unique_lock<std::mutex> g(set.mu);
  Element& e = set.elements[index];
  switch (fn) {
    case DIF_SELECTBESTCOMPATDRV: {
      if (!e.driversBuilt) {
        // The id is copied because the mutex is released while the driver list is built; the
        // result is stored once it is held again.
        std::string id = e.id;
        g.unlock();
        std::vector<tl::nodeset::Driver> drivers = tl::nodeset::CompatibleDrivers(id);
        g.lock();
        e.drivers = std::move(drivers);
        e.driversBuilt = true;
      }
      if (e.drivers.empty()) return ERROR_NO_COMPAT_DRIVERS_;
      // The first entry is taken, so the order of the compatible driver list decides which one is
      // best.
      e.selected = 0;
      e.setupClass = dn::Is9x() ? e.drivers[0].className : e.drivers[0].classGuid;
      return NO_ERROR;
    }
    case DIF_REGISTER_COINSTALLERS: {
      if (e.selected < 0) return ERROR_NO_DRIVER_SELECTED_;
      const tl::nodeset::Driver d = e.drivers[e.selected];
      Plan plan;
      std::string why;
      // Whatever stops the plan is reported as a missing file; the detailed reason ends here.
      // Nothing has been written yet at this point.
      if (!MakePlan(d.infPath, d.section, &plan, &why)) return ERROR_FILE_NOT_FOUND;
      const std::string cls = ClassOfPlan(plan);
      // The class is INF text about to become part of a key path, so it is tested with a sample
      // number before any key is made.
      if (cls.empty() || !dn::ValidDriverValue(cls + "\\0000")) return ERROR_INVALID_PARAMETER;
      // Set before the first write, so that a failure from here on leaves RollBack knowing which
      // key to remove.
      e.driverValue = NextDriverValue(cls);
      if (e.driverValue.empty()) return ERROR_INVALID_PARAMETER;
      const std::string driverKey = dn::DriverClassKey() + "\\" + e.driverValue;
      // Writing the description creates the driver key, which is what makes the chosen number
      // taken.
      if (SetText(HKEY_LOCAL_MACHINE, driverKey, "DriverDesc", d.description) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
      if (!dn::WriteNodeText(e.id, "Driver", e.driverValue)) return ERROR_ACCESS_DENIED;
      // The co-installer files go first, so they are in place by the time the registry names them.
      DWORD r = CopyAll(plan.coCopies, e);
      return r ? r : ApplyRegs(plan.coRegs, driverKey, e);
    }
    case DIF_INSTALLDEVICEFILES: {
      // An empty driver value means DIF_REGISTER_COINSTALLERS has not succeeded in choosing a key,
      // and the files must not be copied ahead of it.
      if (e.selected < 0 || e.driverValue.empty()) return ERROR_NO_DRIVER_SELECTED_;
      Plan plan;
      std::string why;
      const tl::nodeset::Driver& d = e.drivers[e.selected];
      // Planning again repeats the check of every source file just before the first copy.
      if (!MakePlan(d.infPath, d.section, &plan, &why)) return ERROR_FILE_NOT_FOUND;
      return CopyAll(plan.copies, e);
    }
    case DIF_INSTALLINTERFACES:  // the INFs the layer knows add none
      return NO_ERROR;
    case DIF_INSTALLDEVICE: {
      if (e.selected < 0 || e.driverValue.empty()) return ERROR_NO_DRIVER_SELECTED_;
      const tl::nodeset::Driver d = e.drivers[e.selected];
      Plan plan;
      std::string why;
      if (!MakePlan(d.infPath, d.section, &plan, &why)) return ERROR_FILE_NOT_FOUND;
      const std::string driverKey = dn::DriverClassKey() + "\\" + e.driverValue;
      DWORD r = ApplyRegs(plan.regs, driverKey, e);
      if (r) return r;
      std::string service;
      for (const Service& s : plan.services) {
        const std::string key = "System\\CurrentControlSet\\Services\\" + s.name;
        // A service key that was there before is updated but not recorded, so a rollback does not
        // remove it.
        if (!KeyExists(HKEY_LOCAL_MACHINE, key)) e.createdKeys.push_back(key);
        for (const auto& [name, v] : s.dwords)
          SetValue(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&v), 4));
        for (const auto& [name, v] : s.texts) SetText(HKEY_LOCAL_MACHINE, key, name, v);
        // If several services carry the association flag, the last one is written to the node.
        if (s.isFunction) service = s.name;
      }
      // The driver key: where the driver came from and what it is.
      const std::string infFolder = tl::oeminf::InfFolder() + "\\";
      std::string infPath = d.infPath;
      if (infPath.size() > infFolder.size() && tl::EqualNoCase(infPath.substr(0, infFolder.size()), infFolder))
        infPath = infPath.substr(infFolder.size());
      char date[24] = "";
      SYSTEMTIME st;
      // A zero file time means the driver has no date, and the text stays empty. Otherwise it is
      // month-day-year without leading zeros, such as 7-1-2001.
      if ((d.date.dwLowDateTime || d.date.dwHighDateTime) && FileTimeToSystemTime(&d.date, &st))
        snprintf(date, sizeof date, "%u-%u-%u", st.wMonth, st.wDay, st.wYear);
      const struct {
        const char* name;
        std::string value;
      } values[] = {{"InfPath", infPath},          {"InfSection", d.section},    {"MatchingDeviceId", d.matched},
                    {"DriverDesc", d.description}, {"ProviderName", d.provider}, {"DriverVersion", plan.driverVersion},
                    {"DriverDate", date}};
      // Empty values are skipped rather than written as empty strings.
      for (const auto& v : values)
        if (!v.value.empty() && SetText(HKEY_LOCAL_MACHINE, driverKey, v.name, v.value) != ERROR_SUCCESS)
          return ERROR_ACCESS_DENIED;
      // The chain stops at the first failed write, and the single test below reports it.
      bool ok = dn::WriteNodeText(e.id, "DeviceDesc", d.description) &&
                dn::WriteNodeText(e.id, "Mfg", d.manufacturer) &&
                (plan.className.empty() || dn::WriteNodeText(e.id, "Class", plan.className));
      if (!dn::Is9x()) {
        ok = ok && (plan.classGuid.empty() || dn::WriteNodeText(e.id, "ClassGUID", plan.classGuid));
        // Zero replaces earlier configuration flags, such as a mark for a failed installation. 9x
        // gets neither this value nor the class GUID.
        DWORD flags = 0;
        ok = ok && SetValue(HKEY_LOCAL_MACHINE, dn::NodeKey(e.id), "ConfigFlags", REG_DWORD,
                            std::string(reinterpret_cast<const char*>(&flags), 4)) == ERROR_SUCCESS;
      }
      if (!service.empty()) ok = ok && dn::WriteNodeText(e.id, "Service", service);
      if (!ok) return ERROR_ACCESS_DENIED;
      // The class's own installer: printers through the spooler, the
      // still-image record.
      std::string printer;
      // Runs after the driver key and node values are complete. The rollback lists are still full
      // here, so a failure can be undone with the rest.
      r = tl::classinst::AfterInstall({e.id, plan.className, d.infPath, d.section, d.description, driverKey}, &printer);
      if (r) return r;
      // Installed: nothing to take back any more.
      e.createdFiles.clear();
      e.createdKeys.clear();
      return NO_ERROR;
    }
    default:
      // Tells the caller that this code has no action here.
      return ERROR_DI_DO_DEFAULT;
  }
}

}  // namespace tl::install

namespace tlpnp {

// True only if the node was found and all five steps succeeded. The reason may be null; otherwise
// it is filled in on failure.
bool InstallDriver(const std::string& id, std::string* why) {
  // Without DIGCF_PRESENT the list also covers nodes that are not currently present.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    if (why) *why = "no device list";
    return false;
  }
  SP_DEVINFO_DATA info{sizeof info};
  bool found = false;
  // The found test comes before the next enumeration, so info still describes the matching node
  // when the loop ends.
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char got[512];
    found = SetupDiGetDeviceInstanceIdA(set, &info, got, sizeof got, nullptr) && tl::EqualNoCase(got, id);
  }
  bool ok = found;
  if (!found && why) *why = "no such node";
  // The order matters: registration needs the selected driver, and the file and device steps also
  // need the driver value that registration sets.
  const DI_FUNCTION steps[] = {DIF_SELECTBESTCOMPATDRV, DIF_REGISTER_COINSTALLERS, DIF_INSTALLDEVICEFILES,
                               DIF_INSTALLINTERFACES, DIF_INSTALLDEVICE};
  for (DI_FUNCTION fn : steps) {
    if (!ok) break;
    if (!SetupDiCallClassInstaller(fn, set, &info)) {
      ok = false;
      if (why) *why = "DIF " + std::to_string(fn) + " failed with " + std::to_string(GetLastError());
    }
  }
  // Without a match info names no element of this installation, so there is nothing to roll back.
  if (found && !ok) {
    auto s = tl::nodeset::SetOf(set);
    std::lock_guard<std::mutex> g(s->mu);
    // Reserved holds the element's position counted from one, so 3 means elements[2].
    tl::install::RollBack(*s, info.Reserved - 1);
  }
  // The list is released after the rollback, because its elements hold the record of what was
  // created.
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

}  // namespace tlpnp
