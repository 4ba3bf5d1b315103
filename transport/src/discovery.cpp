// Attached devices: the still-image interfaces on Windows 2000/XP, the USB
// branch of the registry on Windows 98/Me.
#include <cstring>
#include <string>
#include <vector>

#include "ports.h"
#include "setupapi.h"
#include "zysrvc.h"

namespace zt {

namespace {

// kNoMore marks the end of the interface list and stays internal: GetUSBDeviceList_2kXP turns it
// into kOk. The other codes can reach the caller of ZyEnum as its status.
constexpr WORD kOk = 0, kMissing = 1, kNoMemory = 2, kUnreadable = 3, kNoMore = 259;

// Accepts string values only and leaves *out untouched on failure. An empty value still counts as
// a success, so callers that need text test for it themselves. REG_EXPAND_SZ text is returned with
// its variables unexpanded.
bool ReadText(HKEY key, const char* name, std::string* out) {
  BYTE buf[256];
  DWORD type = 0, size = sizeof buf;
  if (RegQueryValueExA(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > sizeof buf) return false;
  size_t n = 0;
  while (n < size && buf[n]) ++n;  // a value without a terminator ends at its size
  // A full buffer with no terminator is refused, so the longest text accepted is 255 characters.
  if (n == sizeof buf) return false;
  out->assign(reinterpret_cast<char*>(buf), n);
  return true;
}

// The value lands in *out before its type and size are checked, so *out means something only when
// the result is true.
bool ReadDword(HKEY key, const char* name, DWORD* out) {
  DWORD type = 0, size = sizeof *out;
  return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof *out;
}

// Paths are relative to HKEY_LOCAL_MACHINE. On true the caller owns the key and must close it.
bool OpenKey(const std::string& path, HKEY* key) {
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS;
}

// False covers the end of the list as well as any other failure, and the loops here stop on it in
// both cases.
bool SubkeyName(HKEY key, DWORD index, std::string* name) {
  char buf[256];
  if (RegEnumKeyA(key, index, buf, sizeof buf) != ERROR_SUCCESS) return false;
  buf[sizeof buf - 1] = 0;
  *name = buf;
  return true;
}

void FillRecord(ZyEnumDevice* rec, const std::string& model, WORD type) {
  *rec = ZyEnumDevice{};
  rec->interfaceType = 1;
  CopyText(rec->portKind, sizeof rec->portKind, "USB");
  CopyText(rec->modelName, sizeof rec->modelName, model);
  rec->deviceType = type;
}

}  // namespace

// Gets the path of the interface at position index in the class. *path is written only when the
// result is kOk, and kNoMore is returned only when the index lies past the last interface, which
// lets the caller tell the end from one bad entry.
WORD GetUSBDevicePath(const GUID* cls, DWORD index, std::string* path) {
  HDEVINFO set = SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return kUnreadable;
  WORD code = kUnreadable;
  SP_DEVICE_INTERFACE_DATA iface = {};
  // The API rejects the structure unless cbSize is set before the call.
  iface.cbSize = sizeof iface;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, cls, index, &iface)) {
    code = GetLastError() == ERROR_NO_MORE_ITEMS ? kNoMore : kUnreadable;
  } else {
    DWORD need = 0;
    // This first call has no buffer and is expected to fail; it serves only to fill in need. If it
    // fails for another reason, need stays 0 and the range test below turns it away.
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &need, nullptr);
    if (need >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) && need <= 4096) {
      auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(ZySrvcMemAlloc(0, need));
      if (!detail) {
        code = kNoMemory;
      } else {
        // cbSize is the size of the fixed structure, not of the whole allocation in need; the
        // second call fails with any other value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, need, nullptr, nullptr)) {
          *path = detail->DevicePath;
          ZETRACE("Symboliclink = %s\n", path->c_str());
          code = kOk;
        }
        ZySrvcMemFree(detail);
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return code;
}

// Fills records from first onwards and keeps *count equal to the number filled, even when it
// returns early with kNoMemory.
WORD GetUSBDeviceList_2kXP(ZyEnumDevice* first, DWORD capacity, DWORD mode, const GUID* cls, DWORD* count) {
  *count = 0;
  if (mode != 2) return kMissing;
  IniReader ini = DevListReader();
  const char* enumBase = OsIsWindows2kXP() ? "SYSTEM\\CurrentControlSet\\Enum\\" : "Enum\\USB\\";
  // Every interface is looked at, up to a bound; one that cannot be read is
  // skipped and the search goes on with the next.
  for (DWORD index = 0; index < 256 && *count < capacity; ++index) {
    ZETRACE(">>> GetUSBDeviceList_2kXP CALL GetUSBDevicePath() >>>\n");
    std::string path;
    WORD code = GetUSBDevicePath(cls, index, &path);
    if (code == kNoMore) {
      ZETRACE(" <<<<<   NO MORE DEVICES!   <<<<<\n");
      return kOk;
    }
    if (code == kNoMemory) return code;
    if (code != kOk) continue;
    std::string instance = DevicePathToInstanceId(path);
    ZETRACE("DeviceInstance = %s\n", instance.c_str());
    if (instance.empty()) continue;
    HKEY key;
    std::string desc;
    if (!OpenKey(enumBase + instance, &key)) continue;
    bool read = ReadText(key, "DeviceDesc", &desc);
    RegCloseKey(key);
    if (!read) continue;
    std::string model = FindSupportedName(ini, desc);
    if (model.empty()) {
      ZETRACE("%s -> Not Supported Device!\n", desc.c_str());
      continue;
    }
    ZETRACE("     ModelName =%s\n", model.c_str());
    WORD type = ReadDeviceType(ini, model);
    // A model without a device type is dropped here, whereas FindUsbDevices98 keeps it with type
    // 0.
    if (type == 0xFFFF) continue;
    // The slot comes from *count, not index, so skipped interfaces leave no gaps: if index 0 is
    // unsupported and index 1 is supported, the latter goes into first[0].
    FillRecord(&first[*count], model, type);
    ++*count;
  }
  return kOk;
}

namespace {

const char kEnumUsb[] = "Enum\\USB";
const char kClassKey[] = "System\\CurrentControlSet\\Services\\Class\\";
const char kDeviceClasses[] =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\";

// The interface of a composite device's instance among the instances of an
// interface key: {description, driver}.
bool FindInterfaceIn(const std::string& ifaceKey, const std::string& parent, bool wantTessaline, std::string* desc,
                     std::string* driver) {
  HKEY key;
  if (!OpenKey(std::string(kEnumUsb) + "\\" + ifaceKey, &key)) return false;
  bool found = false;
  for (DWORD i = 0; i < 256 && !found; ++i) {
    std::string inst;
    if (!SubkeyName(key, i, &inst)) break;
    // The parent's instance name has to occur somewhere within the interface's instance name; this
    // ties the interface to that one device when several share a hardware ID.
    if (inst.find(parent) == std::string::npos) continue;
    HKEY k;
    if (OpenKey(std::string(kEnumUsb) + "\\" + ifaceKey + "\\" + inst, &k)) {
      std::string cls;
      bool isTessaline = ReadText(k, "Class", &cls) && cls == "Tessaline";
      if ((!wantTessaline || isTessaline) && ReadText(k, "DeviceDesc", desc) && ReadText(k, "Driver", driver)) {
        ZETRACE("%s : %s -> %s\n", inst.c_str(), desc->c_str(), driver->c_str());
        found = true;
      }
      RegCloseKey(k);
    }
    break;  // only the first instance of the parent is looked at
  }
  RegCloseKey(key);
  return found;
}

bool KeyExists(const std::string& path) {
  HKEY k;
  if (!OpenKey(path, &k)) return false;
  RegCloseKey(k);
  return true;
}

// Picks the interface key that describes a composite device. &MI_00 is accepted only with class
// Tessaline; failing that, an existing &MI_01 key decides the result alone, and &MI_03 is tried
// only in a fax build when there is no &MI_01.
bool CompositeInterface(const std::string& hw, const std::string& parent, bool fax, std::string* desc,
                        std::string* driver) {
  std::string base = std::string(kEnumUsb) + "\\";
  const char* second = fax ? "&MI_03" : "&MI_01";
  if (KeyExists(base + hw + "&MI_00")) {
    if (FindInterfaceIn(hw + "&MI_00", parent, true, desc, driver)) return true;
    if (KeyExists(base + hw + "&MI_01")) return FindInterfaceIn(hw + "&MI_01", parent, false, desc, driver);
    return fax && FindInterfaceIn(hw + "&MI_03", parent, false, desc, driver);
  }
  if (KeyExists(base + hw + "&MI_01")) return FindInterfaceIn(hw + "&MI_01", parent, false, desc, driver);
  // Reached when neither &MI_00 nor &MI_01 opens, so only a fax build, where second is &MI_03, can
  // still find something.
  return FindInterfaceIn(hw + second, parent, false, desc, driver);
}

// Tells whether a device listed in the registry is attached now, since its keys alone don't prove
// that. Where OsIsWindows98First holds, only driver is used; otherwise symbolic is needed, and
// driver as well for a composite device.
bool ConnectionCheck(bool composite, const std::string& driver, const std::string& symbolic) {
  HKEY k;
  std::string file;
  if (OsIsWindows98First()) {
    if (!OpenKey(kClassKey + driver, &k)) return false;
    bool ok = ReadText(k, "CreateFileName", &file) && !file.empty();
    RegCloseKey(k);
    return ok;
  }
  if (symbolic.size() <= 12) return false;
  // The first 12 characters are replaced by "##.#": a name ABCDEFGHIJKLMNOP gives a key ending in
  // ##.#MNOP. The length test above ensures that something is left to append.
  std::string ifaceKey = kDeviceClasses + std::string("##.#") + symbolic.substr(12);
  DWORD linked = 0;
  if (!OpenKey(ifaceKey + "\\#\\Control", &k)) return false;
  bool isLinked = ReadDword(k, "Linked", &linked) && linked == 1;
  RegCloseKey(k);
  if (!isLinked) return false;
  if (composite) {
    if (!OpenKey(kClassKey + driver, &k)) return false;
    bool ok = ReadText(k, "CreateFileName", &file) && !file.empty();
    RegCloseKey(k);
    return ok;
  }
  if (!OpenKey(ifaceKey + "\\#", &k)) return false;
  bool ok = ReadText(k, "SymbolicLink", &file);
  RegCloseKey(k);
  return ok;
}

}  // namespace

// Walks hardware keys and, below each, instance keys, adding at most one record per hardware key.
// With capacity 20 the limit is 9; with capacity 4 it is 4.
WORD FindUsbDevices98(ZyEnumDevice* first, DWORD capacity, DWORD mode, DWORD* count, bool faxBuild) {
  *count = 0;
  if (mode != 2) return kMissing;
  IniReader ini = DevListReader();
  HKEY root;
  if (!OpenKey(kEnumUsb, &root)) return kUnreadable;
  // Never more than the caller has room for.
  DWORD limit = capacity < 9 ? capacity : 9;
  WORD status = kOk;
  for (DWORD hwIndex = 0; hwIndex < 1024 && *count < limit; ++hwIndex) {
    std::string hw;
    if (!SubkeyName(root, hwIndex, &hw)) break;
    // Interface keys of composite devices are passed over because CompositeInterface reaches them
    // through their parent; listing them here could report a device twice. The search is
    // case-sensitive, hence the several spellings.
    if (hw.find("MI_0") != std::string::npos || hw.find("mi_0") != std::string::npos ||
        hw.find("Mi_0") != std::string::npos || !IsFamilyHardwareId(hw))
      continue;
    HKEY hwKey;
    if (!OpenKey(std::string(kEnumUsb) + "\\" + hw, &hwKey)) continue;
    bool taken = false;
    for (DWORD i = 0; i < 256 && !taken; ++i) {
      std::string inst;
      if (!SubkeyName(hwKey, i, &inst)) break;
      HKEY k;
      if (!OpenKey(std::string(kEnumUsb) + "\\" + hw + "\\" + inst, &k)) continue;
      std::string cls, desc, driver, symbolic;
      // A missing class ends the search of this hardware key only. The error is returned only if
      // no device is found in the end.
      if (!ReadText(k, "Class", &cls)) {
        RegCloseKey(k);
        if (*count == 0) status = kUnreadable;
        break;
      }
      // Any class other than Tessaline is taken as a composite parent, whose description must come
      // from one of its interfaces.
      bool composite = cls != "Tessaline";
      bool ok;
      if (composite) {
        ok = CompositeInterface(hw, inst, faxBuild, &desc, &driver);
        if (ok && !OsIsWindows98First()) ok = ReadText(k, "SymbolicName", &symbolic);
      } else {
        ok = ReadText(k, "DeviceDesc", &desc);
        if (ok) ZETRACE("%s -> %s\n", hw.c_str(), desc.c_str());
        // Only the value that ConnectionCheck will use on this system is read: Driver on one
        // branch, SymbolicName on the other.
        if (ok && OsIsWindows98First()) {
          ok = ReadText(k, "Driver", &driver);
          if (ok) ZETRACE("Driver = %s\n", driver.c_str());
        } else if (ok) {
          ok = ReadText(k, "SymbolicName", &symbolic);
        }
      }
      RegCloseKey(k);
      if (!ok) continue;
      std::string model = FindSupportedName(ini, desc);
      if (model.empty()) {
        ZETRACE("%s --> Not Supported Device !\n", hw.c_str());
        continue;
      }
      if (!ConnectionCheck(composite, driver, symbolic)) {
        ZETRACE("!!!!!   This Device is OffLine  !!!!!\n");
        continue;
      }
      ZETRACE("--> Connection Check OK!\n");
      WORD type = ReadDeviceType(ini, model);
      FillRecord(&first[*count], model, type == 0xFFFF ? 0 : type);
      ++*count;
      taken = true;
    }
    RegCloseKey(hwKey);
  }
  RegCloseKey(root);
  // One usable device outweighs earlier read errors. Finding none without an error is also kOk,
  // with *count at 0.
  return *count ? kOk : status;
}

// *count is the room in records on entry and the number filled on return. The low 16 bits of flags
// are passed on as the mode, which both searches require to be 2.
WORD ZyEnum(ZyEnumDevice* records, DWORD* count, DWORD flags) {
  if (!records || !count) return 1;
  DWORD capacity = *count;
  *count = 0;
  if (DevListPath().empty()) return 3;
  WORD status = 1;
  if (flags & ZYENUM_USB_VENDOR) {
    ZETRACE("InterFace Type = USB_VENDOR\n");
    IniReader ini = DevListReader();
    bool usb = false;
    // Port entries are read in order up to the first gap: with Port1 and Port3 set but no Port2,
    // Port3 is never seen.
    for (int n = 1; n <= 32 && !usb; ++n) {
      std::string kind = ini("Supported Ports", "Port" + std::to_string(n), "UNKNOWN", 19);
      if (kind == "UNKNOWN") break;
      usb = kind == "USB";
    }
    // A configuration without USB is a success with no devices, not an error.
    if (!usb) return 0;
    DWORD found = 0;
    if (OsIsWindows98Me()) {
#if defined(ZYTRANS_FAX_BUILD)
      status = FindUsbDevices98(records, capacity, flags & 0xFFFF, &found, true);
#else
      status = FindUsbDevices98(records, capacity, flags & 0xFFFF, &found, false);
#endif
      ZETRACE("Status = %x USB_VENDOR Devices= %d \n", status, static_cast<int>(found));
    } else if (OsIsWindows2kXP()) {
      status = GetUSBDeviceList_2kXP(records, capacity, flags & 0xFFFF, &GUID_DEVINTERFACE_IMAGE, &found);
      ZETRACE("Status = %x device num = %d \n", status, static_cast<int>(found));
    } else {
      return 3;
    }
    *count = found;
    // The records are traced only on success, though *count may be above 0 after a failure, as
    // when memory runs out midway.
    if (status == 0)
      for (DWORD i = 0; i < found; ++i)
        ZETRACE("%s ; %s ; %d\n", "USB_VENDOR", records[i].modelName, records[i].deviceType);
  }
  return status;
}

}  // namespace zt
