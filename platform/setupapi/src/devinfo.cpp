// Device information sets over the device nodes: a set is the list of node
// IDs that matched when it was made, with each element's install and class
// install parameters. Properties are read from the registry at each call,
// so a set sees what an installer or a co-installer changed since. The
// class installer runs the co-installers of the node's class and driver key
// around its own work; no lock is held while one of them runs, so that it
// may call back into the set.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal/changes.h"
#include "internal/devnodes.h"
#include "internal/faultscript.h"
#include "internal/handles.h"
#include "internal/install.h"
#include "internal/nodeset.h"
#include "internal/paths.h"
#include "win/errors.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

// Reported here for a missing structure pointer, or one whose cbSize is not exactly the size this
// layer was built with.
#define ERROR_INVALID_USER_BUFFER_ 1784L

using tl::nodeset::Element;
using tl::nodeset::ElementOf;
using tl::nodeset::NodeSet;
using tl::nodeset::SetOf;

// Takes only the braced form: 36 characters and two braces make the 38 demanded. All fields are
// scanned into locals first, so a failure leaves *g as it was; ClassGuidOf relies on that to go on
// with a zero GUID.
bool ParseGuid(const std::string& s, GUID* g) {
  unsigned d1, d2, d3, b[8];
  if (s.size() != 38 || sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                               &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
    return false;
  g->Data1 = d1;
  g->Data2 = static_cast<WORD>(d2);
  g->Data3 = static_cast<WORD>(d3);
  for (int i = 0; i < 8; ++i) g->Data4[i] = static_cast<BYTE>(b[i]);
  return true;
}

// The setup classes of the platform that the 98/Me nodes name without a GUID.
const struct {
  const char* name;
  const char* guid;
} kClasses[] = {
    {"Printer", "{4D36E979-E325-11CE-BFC1-08002BE10318}"},     {"Image", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"},
    {"USB", "{36FC9E60-C465-11CF-8056-444553540000}"},         {"DiskDrive", "{4D36E967-E325-11CE-BFC1-08002BE10318}"},
    {"Ports", "{4D36E978-E325-11CE-BFC1-08002BE10318}"},       {"hdc", "{4D36E96A-E325-11CE-BFC1-08002BE10318}"},
    {"SCSIAdapter", "{4D36E97B-E325-11CE-BFC1-08002BE10318}"},
};

// Tries three sources in turn: the node's own ClassGUID, the table above by class name, then the
// class key of that name. A 98/Me node with only Class=Printer gets its GUID from the table's
// first row. When all of them fail the result is the zero GUID, and Make then lists the node under
// DIGCF_ALLCLASSES or for a caller that asks for the zero GUID.
GUID ClassGuidOf(const std::string& id) {
  GUID g{};
  if (ParseGuid(dn::ReadNodeText(id, "ClassGUID"), &g)) return g;
  const std::string cls = dn::ReadNodeText(id, "Class");
  if (cls.empty()) return g;
  for (const auto& c : kClasses)
    if (tl::EqualNoCase(cls, c.name) && ParseGuid(c.guid, &g)) return g;
  // A class of the root's own: its class key may name its GUID.
  if (cls.find('\\') == std::string::npos) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (dn::DriverClassKey() + "\\" + cls).c_str(), 0, KEY_READ, &k) ==
        ERROR_SUCCESS) {
      // One byte is held back from the size given to the query, so the text stays terminated even
      // when the stored value lacks its ending.
      char text[64] = {};
      DWORD size = sizeof text - 1;
      if (RegQueryValueExA(k, "ClassGUID", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS)
        ParseGuid(std::string(text, strnlen(text, size)), &g);
      RegCloseKey(k);
    }
  }
  return g;
}

// What a property holds, as the platform hands it out: lists as REG_MULTI_SZ
// (the 98/Me comma texts converted), texts as REG_SZ, each ended by its
// terminators whatever the stored value's type or ending.
bool ReadProperty(const std::string& id, DWORD property, DWORD* type, std::string* out, DWORD* error) {
  // Each supported property maps to one registry value name; list marks those returned as several
  // strings. A property outside the switch fails before the registry is touched.
  const char* name = nullptr;
  bool list = false;
  switch (property) {
    case SPDRP_DEVICEDESC:
      name = "DeviceDesc";
      break;
    case SPDRP_HARDWAREID:
      name = "HardwareID", list = true;
      break;
    case SPDRP_COMPATIBLEIDS:
      name = "CompatibleIDs", list = true;
      break;
    case SPDRP_SERVICE:
      name = "Service";
      break;
    case SPDRP_CLASS:
      name = "Class";
      break;
    case SPDRP_CLASSGUID:
      name = "ClassGUID";
      break;
    case SPDRP_DRIVER:
      name = "Driver";
      break;
    case SPDRP_MFG:
      name = "Mfg";
      break;
    case SPDRP_CONFIGFLAGS:
      name = "ConfigFlags";
      break;
    default:
      *error = ERROR_INVALID_REG_PROPERTY;
      return false;
  }
  DWORD stored = 0;
  std::vector<BYTE> data;
  // A value the node does not have is reported as ERROR_INVALID_DATA, apart from the unknown
  // property code above.
  if (!dn::ReadNodeValue(id, name, &stored, &data)) {
    *error = ERROR_INVALID_DATA;
    return false;
  }
  std::string raw(data.begin(), data.end());
  // The one numeric property: it is passed through as its four raw bytes, and any other stored
  // type or length is refused, so a caller can read a DWORD without checking.
  if (property == SPDRP_CONFIGFLAGS) {
    if (stored != REG_DWORD || raw.size() != 4) {
      *error = ERROR_INVALID_DATA;
      return false;
    }
    *type = REG_DWORD;
    *out = raw;
    return true;
  }
  // Text is cut at its first terminator and given exactly one, so "abc" stored with or without an
  // ending comes out as 4 bytes.
  if (!list) {
    *type = REG_SZ;
    *out = raw.substr(0, raw.find('\0')) + '\0';
    return true;
  }
  *type = REG_MULTI_SZ;
  // On 98/Me a list may be stored as one text with commas: "A,B" becomes A, NUL, B, NUL, NUL, 5
  // bytes in all.
  if (dn::Is9x() && (stored == REG_SZ || stored == REG_EXPAND_SZ)) {
    out->clear();
    for (const std::string& t : dn::ParseList(stored, data, true)) *out += t + '\0';
    *out += '\0';
    // A list with no entries has so far only the closing NUL; the second one makes it the same
    // two-NUL empty list that the branch below gives.
    if (out->size() == 1) *out += '\0';
    return true;
  }
  // Up to the list's end, then the terminators it lacks.
  size_t end = raw.find(std::string("\0\0", 2));
  // Whatever follows the first double NUL is dropped, and the ending is then rebuilt. A stored A,
  // NUL, B without any ending therefore also comes out as A, NUL, B, NUL, NUL.
  if (end != std::string::npos) raw.resize(end);
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  *out = raw + std::string("\0\0", 2);
  return true;
}

// The co-installers of a node: the class's, then the driver key's
// ("file.dll,Entry"; a bare file name means its CoDeviceInstall entry).
std::vector<std::string> CoInstallersOf(const std::string& id, const std::string& selectedClass) {
  // The order of the keys is the order in which the co-installers run, so the class key has to go
  // in before the driver key.
  std::vector<std::string> keys;
  // Class keys are named by class name on 98/Me and by GUID on NT, hence the different value read
  // for each.
  std::string cls = dn::Is9x() ? dn::ReadNodeText(id, "Class") : dn::ReadNodeText(id, "ClassGUID");
  if (cls.empty()) cls = selectedClass;  // a node being installed takes its driver's class
  // The class text becomes one component of a registry path, so a text that would lead to another
  // key is left out.
  if (!cls.empty() && cls.find('\\') == std::string::npos && cls != "." && cls != "..")
    keys.push_back(dn::DriverClassKey() + "\\" + cls);
  const std::string driverKey = dn::DriverKeyOf(id);
  if (!driverKey.empty()) keys.push_back(driverKey);
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
    DWORD type = 0, size = 0;
    // The first query only learns the size; values of 64 KB or more are ignored rather than
    // allocated.
    if (RegQueryValueExA(k, "CoInstallers32", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size < 65536) {
      std::vector<BYTE> data(size);
      if (RegQueryValueExA(k, "CoInstallers32", nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
        // The second query reports how much it really wrote, and the buffer is cut to that before
        // it is parsed.
        data.resize(size);
        // A plain REG_SZ is parsed as a list too, so a single entry stored as text works. The
        // comma inside an entry must survive here, since LoadCoInstaller splits file and entry
        // name at it.
        for (const std::string& e : dn::ParseList(type == REG_SZ ? REG_MULTI_SZ : type, data, false)) out.push_back(e);
      }
    }
    RegCloseKey(k);
  }
  return out;
}

// A co-installer during one SetupDiCallClassInstaller call. The context must be the same for the
// pre- and post-processing calls, as the routine may leave its private data there. The struct has
// no destructor: whoever holds it frees the module.
struct CoInstaller {
  HMODULE module = nullptr;
  COINSTALLER_ROUTINE entry = nullptr;
  COINSTALLER_CONTEXT_DATA context{};
};

// Loads one entry; false for an entry that names no loadable routine.
bool LoadCoInstaller(const std::string& entry, CoInstaller* c) {
  // Without a comma, substr(0, npos) takes the whole entry as the file and the name stays empty.
  // "a.dll, Foo" gives a.dll and Foo after trimming.
  size_t comma = entry.find(',');
  std::string file = entry.substr(0, comma), name = comma == std::string::npos ? "" : entry.substr(comma + 1);
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  file = trim(file), name = trim(name);
  if (name.empty()) name = "CoDeviceInstall";
  // A co-installer is a module of the system folder, named by its file alone.
  if (file.empty() || file.find_first_of("\\/:") != std::string::npos) return false;
  // On success the module reference passes to the caller, which must call FreeLibrary once the
  // entry has made its last call.
  c->module = LoadLibraryA(file.c_str());
  if (!c->module) return false;
  c->entry = reinterpret_cast<COINSTALLER_ROUTINE>(GetProcAddress(c->module, name.c_str()));
  // The caller skips an entry that fails and frees nothing for it, so the reference has to be
  // dropped here.
  if (!c->entry) {
    FreeLibrary(c->module);
    c->module = nullptr;
    return false;
  }
  return true;
}

// The class installer's own work for one DIF code.
DWORD ClassInstall(DI_FUNCTION fn, NodeSet& set, size_t index) {
  // Only removal is handled in this function. DefaultAction may answer ERROR_DI_DO_DEFAULT, which
  // SetupDiCallClassInstaller turns into success.
  if (fn != DIF_REMOVE) return tl::install::DefaultAction(fn, set, index);
  std::string id;
  {
    std::lock_guard<std::mutex> g(set.mu);
    Element& e = set.elements[index];
    // The parameters are optional: without a full removal structure the node is removed all the
    // same. They are copied out with memcpy because a byte vector promises no alignment for the
    // structure.
    if (e.classParams.size() >= sizeof(SP_REMOVEDEVICE_PARAMS)) {
      SP_REMOVEDEVICE_PARAMS p;
      memcpy(&p, e.classParams.data(), sizeof p);
      if (p.ClassInstallHeader.InstallFunction == DIF_REMOVE && p.Scope != DI_REMOVEDEVICE_GLOBAL &&
          p.Scope != DI_REMOVEDEVICE_CONFIGSPECIFIC)
        return ERROR_INVALID_PARAMETER;
    }
    id = e.id;
  }
  std::vector<std::string> removed;
  // Runs without the set's lock, on the copied ID. It takes the nodes below this one as well and
  // lists what went.
  bool ok = dn::RemoveNodeTree(id, &removed);
  std::lock_guard<std::mutex> g(set.mu);
  // Elements are marked, not erased, because the SP_DEVINFO_DATA a caller holds names its element
  // by position. The marks follow the list rather than ok, so nodes already gone are marked even
  // when the removal failed as a whole.
  for (Element& e : set.elements)
    for (const std::string& r : removed)
      if (tl::EqualNoCase(e.id, r)) e.removed = true;
  return ok ? NO_ERROR : ERROR_ACCESS_DENIED;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

namespace tl::nodeset {

// Empty for a handle of another kind of object, which is how Is tells the sets apart. The shared
// pointer keeps the set alive for the whole call, even if the handle is closed meanwhile.
std::shared_ptr<NodeSet> SetOf(HDEVINFO h) { return std::dynamic_pointer_cast<NodeSet>(tl::LookupHandle(h)); }

// The pointer goes into the vector and is good only while the lock is held; code that must unlock
// copies the ID or the index first. A removed element is still returned, so callers that care test
// its flag.
Element* ElementOf(NodeSet& set, const SP_DEVINFO_DATA* info) {
  if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER_);
    return nullptr;
  }
  // Reserved is the position plus one, so a zeroed structure names nothing. In a set of 3
  // elements, 1 to 3 are valid and 3 means elements[2].
  if (info->Reserved == 0 || info->Reserved > set.elements.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.elements[info->Reserved - 1];
}

// Filters the root's nodes by enumerator, class and presence, in that order, and freezes the
// matches into a new set. The enumerator is compared with the part of the ID before the first
// backslash; null or empty accepts every node.
HDEVINFO Make(const GUID* classGuid, PCSTR enumerator, DWORD flags) {
  auto set = std::make_shared<NodeSet>();
  const std::vector<std::string> all = dn::ListNodes();
  const std::set<std::string> present = dn::PresentNodes();
  for (const std::string& id : all) {
    if (enumerator && *enumerator && !tl::EqualNoCase(id.substr(0, id.find('\\')), enumerator)) continue;
    GUID g = ClassGuidOf(id);
    // classGuid is read only when DIGCF_ALLCLASSES is absent; a caller without that flag must pass
    // one.
    if (!(flags & DIGCF_ALLCLASSES) && memcmp(&g, classGuid, sizeof g) != 0) continue;
    if (flags & DIGCF_PRESENT) {
      // A node is present with its device, or with the node above it.
      std::string n = id;
      bool on = dn::IsPresent(n, present);
      // Climbs at most eight levels and stops at the first present ancestor or when no parent is
      // found, so a damaged tree cannot keep it looping.
      for (int depth = 0; depth < 8 && !on && !n.empty(); ++depth) {
        n = dn::ParentOf(n, all);
        on = !n.empty() && dn::IsPresent(n, present);
      }
      if (!on) continue;
    }
    Element e;
    e.id = id;
    e.classGuid = g;
    set->elements.push_back(e);
  }
  HANDLE h = tl::AllocHandle(set);
  // Callers of the platform's function test for INVALID_HANDLE_VALUE, not null, so a failed
  // allocation is translated.
  return h ? h : INVALID_HANDLE_VALUE;
}

bool Is(HDEVINFO h) { return SetOf(h) != nullptr; }

BOOL GetInstanceId(HDEVINFO h, PSP_DEVINFO_DATA info, PSTR id, DWORD size, PDWORD required) {
  auto set = SetOf(h);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = ElementOf(*set, info);
  if (!e) return FALSE;
  DWORD need = static_cast<DWORD>(e->id.size() + 1);
  // Set before the size check, so a caller may pass a null buffer to learn the size, terminator
  // included: 6 for a five-character ID.
  if (required) *required = need;
  if (!id || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(id, e->id.c_str(), need);
  return TRUE;
}

}  // namespace tl::nodeset

extern "C" {

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS. Removed elements are still handed
// out, so positions do not shift while a caller removes nodes as it enumerates.
TL_EXPORT BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                            PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER_);
  std::lock_guard<std::mutex> g(set->mu);
  if (MemberIndex >= set->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
  DeviceInfoData->ClassGuid = set->elements[MemberIndex].classGuid;
  DeviceInfoData->DevInst = MemberIndex + 1;
  // This is what ElementOf later finds the element by; a caller has to hand the structure back
  // with it unchanged.
  DeviceInfoData->Reserved = MemberIndex + 1;
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                        DWORD Property, PDWORD PropertyRegDataType,
                                                        PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                        PDWORD RequiredSize) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  // Only the ID is taken under the lock; the registry is read after it is released.
  std::string id;
  {
    std::lock_guard<std::mutex> g(set->mu);
    Element* e = ElementOf(*set, DeviceInfoData);
    if (!e) return FALSE;
    if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);
    id = e->id;
  }
  // A null buffer is accepted only with size 0. Every value has at least one byte, so such a call
  // ends at the insufficient-buffer exit and memcpy never sees the null.
  if (!PropertyBuffer && PropertyBufferSize != 0) return Fail(ERROR_INVALID_USER_BUFFER_);
  if (!dn::NodeExists(id)) return Fail(ERROR_NO_SUCH_DEVINST);
  // A nonzero scripted error takes the place of the read, before any output is written.
  if (DWORD scripted = tl::setupfaults::PropertyFault(id, Property)) return Fail(scripted);
  DWORD type = 0, error = 0;
  std::string value;
  if (!ReadProperty(id, Property, &type, &value, &error)) return Fail(error);
  // Type and size are reported even when the buffer turns out too small, so that the caller can
  // allocate and call again.
  if (PropertyRegDataType) *PropertyRegDataType = type;
  const DWORD need = static_cast<DWORD>(value.size());
  if (RequiredSize) *RequiredSize = need;
  if (PropertyBufferSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(PropertyBuffer, value.data(), need);
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                     PSP_DEVINSTALL_PARAMS_A DeviceInstallParams) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A))
    return Fail(ERROR_INVALID_USER_BUFFER_);
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  // Flags, FlagsEx and DriverPath are the fields a set keeps; the rest read as zero. The clearing
  // also wipes cbSize, which is why it is written again.
  memset(DeviceInstallParams, 0, sizeof *DeviceInstallParams);
  DeviceInstallParams->cbSize = sizeof *DeviceInstallParams;
  DeviceInstallParams->Flags = e->flags;
  DeviceInstallParams->FlagsEx = e->flagsEx;
  memcpy(DeviceInstallParams->DriverPath, e->driverPath.c_str(), e->driverPath.size() + 1);
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                     PSP_DEVINSTALL_PARAMS_A DeviceInstallParams) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A))
    return Fail(ERROR_INVALID_USER_BUFFER_);
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  // The flags are replaced, not merged: a caller that wants to change one bit reads the parameters
  // first, or it drops those set by a class installer.
  e->flags = DeviceInstallParams->Flags;
  e->flagsEx = DeviceInstallParams->FlagsEx;
  // The length is bounded, so an unterminated path is cut at MAX_PATH - 1 characters and still
  // fits, with its terminator, when it is read back.
  e->driverPath.assign(DeviceInstallParams->DriverPath, strnlen(DeviceInstallParams->DriverPath, MAX_PATH - 1));
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                    PSP_CLASSINSTALL_HEADER ClassInstallParams,
                                                    DWORD ClassInstallParamsSize) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (ClassInstallParams) {
    // cbSize covers the header alone, while ClassInstallParamsSize covers the whole structure that
    // begins with it.
    if (ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
        ClassInstallParamsSize < sizeof(SP_CLASSINSTALL_HEADER) || ClassInstallParamsSize > 4096)
      return Fail(ERROR_INVALID_USER_BUFFER_);
    if (ClassInstallParams->InstallFunction == DIF_REMOVE && ClassInstallParamsSize != sizeof(SP_REMOVEDEVICE_PARAMS))
      return Fail(ERROR_INVALID_PARAMETER);
  } else if (ClassInstallParamsSize != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  const BYTE* p = reinterpret_cast<const BYTE*>(ClassInstallParams);
  // There is one slot per element, so each call replaces the last parameters whatever their
  // function code; a null header with size 0 clears them. ClassInstall checks the code again
  // before it uses them.
  e->classParams.assign(p, p + (ClassInstallParams ? ClassInstallParamsSize : 0));
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                                PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  // The position and copies of the texts outlive the lock; the Element pointer does not, since a
  // co-installer may call back into the set.
  size_t index;
  std::string id, selectedClass;
  {
    std::lock_guard<std::mutex> g(set->mu);
    Element* e = ElementOf(*set, DeviceInfoData);
    if (!e) return FALSE;
    if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);
    index = DeviceInfoData->Reserved - 1;
    id = e->id;
    selectedClass = e->setupClass;
  }
  if (!dn::NodeExists(id)) return Fail(ERROR_NO_SUCH_DEVINST);
  tl::ChangeCall change("SetupDiCallClassInstaller", id);
  // Pre-processing in order; an error stops there, and those that asked
  // for post-processing still get it, with the error as the result.
  std::vector<CoInstaller> post;
  DWORD result = NO_ERROR;
  // The list is built once, before the first co-installer runs, so one registered during this call
  // does not take part in it.
  for (const std::string& entry : CoInstallersOf(id, selectedClass)) {
    CoInstaller c;
    // An entry that cannot be loaded is passed over and does not fail the installation.
    if (!LoadCoInstaller(entry, &c)) continue;
    DWORD r = c.entry(InstallFunction, DeviceInfoSet, DeviceInfoData, &c.context);
    if (r == ERROR_DI_POSTPROCESSING_REQUIRED) {
      // Copied with its context and its module still loaded, for the second call below.
      post.push_back(c);
      continue;
    }
    FreeLibrary(c.module);
    if (r != NO_ERROR) {
      result = r;
      break;
    }
  }
  DWORD needFlags = 0;
  // Asked only when every co-installer agreed; a scripted error then keeps ClassInstall from
  // running.
  if (result == NO_ERROR) result = tl::setupfaults::ClassInstallFault(InstallFunction, id, &needFlags);
  if (result == NO_ERROR) {
    result = ClassInstall(InstallFunction, *set, index);
    // The extra flags are set only after the work succeeded, under a fresh lock, and show up in
    // SetupDiGetDeviceInstallParamsA.
    if (result == NO_ERROR && needFlags) {
      std::lock_guard<std::mutex> g(set->mu);
      if (index < set->elements.size()) set->elements[index].flags |= needFlags;
    }
    // A code without work of the class installer's own is done.
    if (result == ERROR_DI_DO_DEFAULT) result = NO_ERROR;
  }
  // Post-processing runs in reverse, last co-installer first. Each sees the result so far and its
  // return value replaces it: if the work failed with 5 and the one routine here returns NO_ERROR,
  // the whole call succeeds.
  for (auto it = post.rbegin(); it != post.rend(); ++it) {
    it->context.PostProcessing = TRUE;
    it->context.InstallResult = result;
    result = it->entry(InstallFunction, DeviceInfoSet, DeviceInfoData, &it->context);
    FreeLibrary(it->module);
  }
  if (result != NO_ERROR) return Fail(result);
  SetLastError(NO_ERROR);
  return TRUE;
}

}  // extern "C"
