// Device removal through SetupAPI, bound by name at each call and freed
// before returning. A device whose property cannot be read is passed over
// and the search goes on; the removal then reports a failure, since a
// device it could not look at may be one it should have removed.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "setupapi.h"
#include "setupcommon.h"

// Finds devices by the text of one registry property and removes them through the class installer,
// along with OEM INF copies they leave behind. The public searches load a SetupApi, whose binding
// holds the function pointers, and run Search, which calls back a match function where a device's
// text equals the identity. RemoveDeviceByProperty collects the driver INF names before a removal
// and hands them to RemoveUnusedOemInf after it, which goes on to UninstallOemInf once no device
// of the class lists the file. The pointers are good only while the SetupApi object lives, and the
// optional ones may be null, so they are tested before use.
struct SetupApiBinding {
  HMODULE module = nullptr;
  decltype(&SetupDiGetClassDevsA) getClassDevs = nullptr;
  decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyA) getProperty = nullptr;
  decltype(&SetupDiCallClassInstaller) callClassInstaller = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) destroyList = nullptr;
  decltype(&SetupDiSetClassInstallParamsA) setClassInstallParams = nullptr;
  decltype(&SetupDiGetDeviceInstallParamsA) getInstallParams = nullptr;
  decltype(&SetupDiSetDeviceInstallParamsA) setInstallParams = nullptr;
  decltype(&SetupDiBuildDriverInfoList) buildDriverList = nullptr;
  decltype(&SetupDiEnumDriverInfoA) enumDriverInfo = nullptr;
  decltype(&SetupDiGetDriverInfoDetailA) getDriverDetail = nullptr;
  decltype(&SetupDiDestroyDriverInfoList) destroyDriverList = nullptr;
};

namespace {

// Leaves *f null when the export is missing, which is how a missing optional function is
// recognized later.
template <typename F>
bool Bind(HMODULE m, const char* name, F* f) {
  *f = reinterpret_cast<F>(GetProcAddress(m, name));
  return *f != nullptr;
}

// Loads SetupAPI and resolves the search functions (with the install
// parameters' reader when asked, the INF handling's functions always
// optional); kRemoveDone, or 1000/1001 with nothing left loaded.
class SetupApi {
 public:
  ~SetupApi() {
    if (api.module) FreeLibrary(api.module);
  }
  DWORD Load(bool withInstallParams) {
    api.module = LoadLibraryA("setupapi.dll");
    if (!api.module) return kRemoveNoSetupApi;
    HMODULE m = api.module;
    bool ok = Bind(m, "SetupDiGetClassDevsA", &api.getClassDevs) &&
              Bind(m, "SetupDiEnumDeviceInfo", &api.enumDeviceInfo) &&
              Bind(m, "SetupDiGetDeviceRegistryPropertyA", &api.getProperty) &&
              Bind(m, "SetupDiCallClassInstaller", &api.callClassInstaller) &&
              Bind(m, "SetupDiDestroyDeviceInfoList", &api.destroyList) &&
              Bind(m, "SetupDiSetClassInstallParamsA", &api.setClassInstallParams);
    // RemoveDeviceByProperty insists on this function because its restart answer rests on it. The
    // other searches do without it, and the binding after the check still picks it up for them
    // when it exists.
    if (ok && withInstallParams) ok = Bind(m, "SetupDiGetDeviceInstallParamsA", &api.getInstallParams);
    if (!ok) {
      FreeLibrary(api.module);
      api.module = nullptr;
      return kRemoveNoExport;
    }
    if (!api.getInstallParams) Bind(m, "SetupDiGetDeviceInstallParamsA", &api.getInstallParams);
    Bind(m, "SetupDiSetDeviceInstallParamsA", &api.setInstallParams);
    Bind(m, "SetupDiBuildDriverInfoList", &api.buildDriverList);
    Bind(m, "SetupDiEnumDriverInfoA", &api.enumDriverInfo);
    Bind(m, "SetupDiGetDriverInfoDetailA", &api.getDriverDetail);
    Bind(m, "SetupDiDestroyDriverInfoList", &api.destroyDriverList);
    return kRemoveDone;
  }
  SetupApiBinding api;
};

enum class Read { kValue, kAbsent, kError };

// The two-call read of a property; kAbsent when the device has none.
Read ReadProperty(const SetupApiBinding& api, HDEVINFO list, SP_DEVINFO_DATA* dev, DWORD property,
                  std::vector<BYTE>* value) {
  DWORD type = 0, size = 0;
  // The size query passes no buffer, so it succeeds only for a value without data. A single zero
  // byte stands for that: Texts then gives no text and TextOf an empty one.
  if (api.getProperty(list, dev, property, &type, nullptr, 0, &size)) {
    value->assign(1, 0);
    return Read::kValue;
  }
  DWORD err = GetLastError();
  if (err == ERROR_INVALID_DATA) return Read::kAbsent;
  // A list of IDs beyond 1 MiB is no device's: the read is refused as an error.
  if (err != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 1u << 20) return Read::kError;
  value->assign(size + 2, 0);  // room for the terminators a stored value may lack
  // Passes size, not the buffer's size + 2, so the last two zero bytes stay untouched: a 3-byte
  // "ABC" stored without its terminator still ends in zeros within the 5 bytes.
  if (!api.getProperty(list, dev, property, &type, value->data(), size, &size)) {
    return GetLastError() == ERROR_INVALID_DATA ? Read::kAbsent : Read::kError;
  }
  return Read::kValue;
}

// The texts of a list value, never beyond its size.
std::vector<std::string> Texts(const std::vector<BYTE>& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    const char* s = reinterpret_cast<const char*>(value.data() + i);
    const size_t n = strnlen(s, value.size() - i);
    // An empty text ends the list: the bytes "A", 0, "BC", 0, 0 give "A" and "BC". A plain single
    // string comes out as a list of one.
    if (n == 0) break;
    out.emplace_back(s, n);
    i += n + 1;
  }
  return out;
}

std::string TextOf(const std::vector<BYTE>& value) {
  const char* s = reinterpret_cast<const char*>(value.data());
  return std::string(s, strnlen(s, value.size()));
}

bool SameText(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

bool IsFindOnly(const char* option) { return option && option[0] == '@' && lstrcmpiA(option, "@FINDONLY") == 0; }

// Calls the class installer's removal; true on success, *restart set when
// the device asks for one.
bool RemoveDevice(const SetupApiBinding& api, HDEVINFO list, SP_DEVINFO_DATA* dev, bool* restart) {
  SP_REMOVEDEVICE_PARAMS params = {};
  // This is the size of the header alone; the size of the whole structure goes to the call that
  // stores the parameters. They must be stored on the device before the class installer is called,
  // since the installer takes them from there.
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  params.HwProfile = 0;
  if (!api.setClassInstallParams(list, dev, &params.ClassInstallHeader, sizeof params) ||
      !api.callClassInstaller(DIF_REMOVE, list, dev))
    return false;
  SP_DEVINSTALL_PARAMS_A install = {};
  install.cbSize = sizeof install;
  // The flags are read after the removal, because the installer sets them while it runs. restart
  // is set here but not cleared, so one variable gathers the answer over a whole search.
  if (api.getInstallParams && api.getInstallParams(list, dev, &install) &&
      (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)))
    *restart = true;
  return true;
}

// Walks the devices whose property holds identity. match answers true to
// end the search.
template <typename Match>
DWORD Search(const SetupApiBinding& api, DWORD property, const char* identity, DWORD flags, bool pump, bool* skipped,
             Match match) {
  HDEVINFO list = api.getClassDevs(nullptr, nullptr, nullptr, flags);
  if (list == INVALID_HANDLE_VALUE || !list) return kRemoveNoList;
  // The removal may take a device out of the list's view; the index goes on
  // from what the enumeration still shows.
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA dev = {};
    dev.cbSize = sizeof dev;
    if (!api.enumDeviceInfo(list, index, &dev)) break;
    std::vector<BYTE> value;
    const Read r = ReadProperty(api, list, &dev, property, &value);
    if (r == Read::kAbsent) continue;
    if (r == Read::kError) {
      *skipped = true;
      continue;
    }
    bool stop = false;
    for (const std::string& text : Texts(value)) {
      if (pump) PumpOneMessage();
      if (!SameText(text, identity)) continue;
      if (match(list, &dev)) {
        stop = true;
        break;
      }
    }
    if (stop) break;
  }
  // Both ways out of the loop pass here, so match must not keep the list handle or dev beyond its
  // own call.
  api.destroyList(list);
  return kRemoveDone;
}

bool StartsWithNoCase(const std::string& text, const std::string& head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(head[i]))) return false;
  return true;
}

bool IsOemName(const std::string& name) {
  // Eight characters are the shortest name, as in "oem1.inf". For "oem12.inf" the digits end at i
  // = 5 and ".inf" is left. "oem.inf" is too short, "oemab.inf" stops at i = 3 and "oem1a.inf"
  // leaves "a.inf", so these three fail.
  if (name.size() < 8 || !StartsWithNoCase(name, "oem")) return false;
  size_t i = 3;
  while (i < name.size() && isdigit(static_cast<unsigned char>(name[i]))) ++i;
  return i > 3 && lstrcmpiA(name.c_str() + i, ".inf") == 0;
}

}  // namespace

DWORD RemoveDeviceByProperty(DWORD property, const char* identity, DWORD presentOnly, DWORD collectInf,
                             const char* option) {
  if (property == 0 || !identity || !*identity) return kRemoveBadArgument;
  SetupApi setup;
  if (DWORD rc = setup.Load(true)) return rc;
  const SetupApiBinding& api = setup.api;
  const bool findOnly = IsFindOnly(option);
  // Without a GUID, whether no option was given or only a search was asked for, no INF is
  // uninstalled.
  const char* guid = !findOnly && option && *option ? option : nullptr;
  DWORD result = kRemoveDone;
  bool restart = false, skipped = false;
  const DWORD flags = DIGCF_ALLCLASSES | (presentOnly ? DIGCF_PRESENT : 0);
  DWORD rc = Search(api, property, identity, flags, true, &skipped, [&](HDEVINFO list, SP_DEVINFO_DATA* dev) {
    if (findOnly) {
      result = kRemoveFound;
      return true;
    }
    std::vector<std::string> infs;
    // The names have to be read while the device is still there to list its drivers. A failure
    // here does not stop the removal; it only leaves fewer INFs, or none, to clean up.
    if (collectInf) CollectDriverInfFiles(api, list, dev, &infs);
    const GUID classGuid = dev->ClassGuid;
    if (!RemoveDevice(api, list, dev, &restart)) {
      // The search goes on to the other matching devices, and a later success does not set result
      // back to done.
      result = kRemoveFailed;
      return false;
    }
    // Must follow the removal: before it, this device would itself count as a user of the INF and
    // keep it in place.
    for (const std::string& inf : infs) RemoveUnusedOemInf(api, classGuid, inf.c_str(), guid);
    return false;
  });
  if (rc) return rc;
  // The order ranks the answers: a restart outranks a failed removal, and a skipped device turns
  // only a plain success into a failure. A find thus stays kRemoveFound even when an earlier
  // device could not be read.
  if (restart) return kRemoveRestart;
  if (skipped && result == kRemoveDone) return kRemoveFailed;
  return result;
}

DWORD IsDeviceRegistered(DWORD property, const char* identity, DWORD presentOnly) {
  if (property == 0 || !identity || !*identity) {
    SetLastError(kRemoveBadArgument);
    return 0;
  }
  SetupApi setup;
  if (DWORD rc = setup.Load(false)) {
    SetLastError(rc);
    return 0;
  }
  bool found = false, skipped = false;
  DWORD rc = Search(setup.api, property, identity, DIGCF_ALLCLASSES | (presentOnly ? DIGCF_PRESENT : 0), true, &skipped,
                    [&](HDEVINFO, SP_DEVINFO_DATA*) { return found = true; });
  if (rc) {
    SetLastError(rc);
    return 0;
  }
  if (found) return 1;
  // A device that could not be looked at may be the one searched for.
  SetLastError(skipped ? static_cast<DWORD>(kRemoveNoList) : static_cast<DWORD>(ERROR_SUCCESS));
  return 0;
}

DWORD RemoveDriverlessDevices(const char* hardwareId) {
  if (!hardwareId || !*hardwareId) return kRemoveBadArgument;
  SetupApi setup;
  if (DWORD rc = setup.Load(false)) return rc;
  const SetupApiBinding& api = setup.api;
  DWORD result = kRemoveDone;
  bool restart = false, skipped = false;
  // Without DIGCF_PRESENT, devices that are registered but not connected are searched too.
  DWORD rc = Search(api, SPDRP_HARDWAREID, hardwareId, DIGCF_ALLCLASSES, false, &skipped,
                    [&](HDEVINFO list, SP_DEVINFO_DATA* dev) {
                      std::vector<BYTE> cls, driver;
                      const Read rc = ReadProperty(api, list, dev, SPDRP_CLASS, &cls);
                      // An unreadable class or driver value leaves the device alone, since it may
                      // have a driver; skipped then makes the whole run report a failure.
                      if (rc == Read::kError) {
                        skipped = true;
                        return false;
                      }
                      // A device without a class name, or of class "Unknown", is removed without a
                      // look at its driver value. One of a named class such as "Image" stays when
                      // its driver value is not empty and is removed when it has none.
                      if (rc == Read::kValue && !TextOf(cls).empty() && !SameText(TextOf(cls), "Unknown")) {
                        const Read rd = ReadProperty(api, list, dev, SPDRP_DRIVER, &driver);
                        if (rd == Read::kError) {
                          skipped = true;
                          return false;
                        }
                        if (rd == Read::kValue && !TextOf(driver).empty()) return false;
                      }
                      if (!RemoveDevice(api, list, dev, &restart)) result = kRemoveFailed;
                      return false;
                    });
  if (rc) return rc;
  return skipped ? kRemoveFailed : result;
}

DWORD CollectDriverInfFiles(const SetupApiBinding& api, void* listHandle, void* device,
                            std::vector<std::string>* infs) {
  auto list = static_cast<HDEVINFO>(listHandle);
  auto* dev = static_cast<SP_DEVINFO_DATA*>(device);
  if (!api.getInstallParams || !api.setInstallParams || !api.buildDriverList || !api.enumDriverInfo ||
      !api.getDriverDetail || !api.destroyDriverList)
    return ERROR_PROC_NOT_FOUND;
  SP_DEVINSTALL_PARAMS_A install = {};
  install.cbSize = sizeof install;
  if (!api.getInstallParams(list, dev, &install)) return GetLastError();
  // Must be stored before the list is built: drivers that their INF excludes from selection are
  // then listed too, so their files are not missed.
  install.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  if (!api.setInstallParams(list, dev, &install)) return GetLastError();
  if (!api.buildDriverList(list, dev, SPDIT_COMPATDRIVER)) return GetLastError();
  DWORD rc = 0;
  for (DWORD i = 0;; ++i) {
    SP_DRVINFO_DATA_A info = {};
    info.cbSize = sizeof info;
    if (!api.enumDriverInfo(list, dev, SPDIT_COMPATDRIVER, i, &info)) break;
    union {
      SP_DRVINFO_DETAIL_DATA_A detail;
      char bytes[sizeof(SP_DRVINFO_DETAIL_DATA_A) + 1];
    } buf = {};
    buf.detail.cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_A);
    DWORD need = 0;
    // A buffer that is too small is accepted, because only the hardware IDs at the structure's end
    // vary in length; the INF name lies in the fixed part before them.
    if (api.getDriverDetail(list, dev, &info, &buf.detail, sizeof buf, &need) ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buf.detail.InfFileName[sizeof buf.detail.InfFileName - 1] = '\0';
      infs->emplace_back(buf.detail.InfFileName);
    } else {
      // Names gathered so far stay in infs. RemoveUnusedOemInf takes a nonzero result to mean that
      // the INF may be in use.
      rc = GetLastError();
      break;
    }
  }
  api.destroyDriverList(list, dev, SPDIT_COMPATDRIVER);
  return rc;
}

bool IsOwnOemInf(const char* infPath, const char* guid) {
  if (!infPath || !guid || !*guid) return false;
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return false;
  const std::string path = infPath, folder = std::string(windows) + "\\inf\\";
  // With Windows in C:\Windows, "C:\WINDOWS\INF\oem12.inf" gives the name "oem12.inf" and goes on.
  // A path into a subfolder fails, because IsOemName allows only digits between "oem" and ".inf".
  if (path.size() <= folder.size() || !StartsWithNoCase(path, folder)) return false;
  const std::string name = path.substr(folder.size());
  if (!IsOemName(name)) return false;
  char own[64];
  return ReadInfIdentity(infPath, own) && lstrcmpiA(own, guid) == 0;
}

int RemoveUnusedOemInf(const SetupApiBinding& api, const GUID& classGuid, const char* infPath, const char* guid) {
  if (!infPath || !*infPath) return 0;
  // Only the product's own copies go; in-box INFs and other vendors' stay.
  if (!IsOwnOemInf(infPath, guid)) return 1;
  if (!api.buildDriverList || !api.enumDriverInfo || !api.getDriverDetail || !api.destroyDriverList ||
      !api.getInstallParams || !api.setInstallParams)
    return 1;
  // The zero flags list devices that are not connected as well, so an unplugged device of the
  // class also keeps its INF.
  HDEVINFO list = api.getClassDevs(&classGuid, nullptr, nullptr, 0);
  if (list == INVALID_HANDLE_VALUE || !list) return 1;
  bool used = false;
  for (DWORD index = 0; !used; ++index) {
    SP_DEVINFO_DATA dev = {};
    dev.cbSize = sizeof dev;
    if (!api.enumDeviceInfo(list, index, &dev)) break;
    std::vector<std::string> infs;
    if (CollectDriverInfFiles(api, list, &dev, &infs) != 0) {
      used = true;  // a device that cannot be checked may still use it
      break;
    }
    for (const std::string& inf : infs)
      if (lstrcmpiA(inf.c_str(), infPath) == 0) used = true;
  }
  api.destroyList(list);
  return used ? 1 : UninstallOemInf(infPath);
}

int UninstallOemInf(const char* infPath) {
  if (!infPath || !*infPath) return 0;
  const DWORD attrs = GetFileAttributesA(infPath);
  // DeleteFileA fails on a read-only file, so the attribute is cleared first.
  if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(infPath, attrs & ~FILE_ATTRIBUTE_READONLY);
  HMODULE setupapi = LoadLibraryA("setupapi.dll");
  auto uninstall =
      setupapi ? reinterpret_cast<decltype(&SetupUninstallOEMInfA)>(GetProcAddress(setupapi, "SetupUninstallOEMInfA"))
               : nullptr;
  std::string path = infPath;
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (uninstall) {
    // The function wants a bare file name: "C:\Windows\inf\oem12.inf" becomes "oem12.INF".
    const std::string file = (dot == std::string::npos ? name : name.substr(0, dot)) + ".INF";
    const BOOL ok = uninstall(file.c_str(), 0, nullptr);
    // Traced before FreeLibrary, which could change the last error. A refusal is final: the
    // deletion by hand below is only for systems without the function.
    if (!ok) TraceError("SetupUninstallOEMInfA", GetLastError());
    FreeLibrary(setupapi);
    return ok ? 1 : 0;
  }
  if (setupapi) FreeLibrary(setupapi);
  // The PNF goes first, and only beside an INF that is there: a run
  // stopped between the two leaves the INF, which the next run finds.
  if (GetFileAttributesA(infPath) == INVALID_FILE_ATTRIBUTES) return 0;
  const size_t pdot = path.rfind('.');
  // A dot in a folder name is no extension: in "C:\a.b\oem1" it comes before the last slash, so no
  // PNF is looked for.
  if (pdot != std::string::npos && (slash == std::string::npos || pdot > slash)) {
    const std::string pnf = path.substr(0, pdot) + ".PNF";
    const DWORD pa = GetFileAttributesA(pnf.c_str());
    if (pa != INVALID_FILE_ATTRIBUTES) {
      SetFileAttributesA(pnf.c_str(), pa & ~FILE_ATTRIBUTE_READONLY);
      DeleteFileA(pnf.c_str());
    }
  }
  return DeleteFileA(infPath) ? 1 : 0;
}
