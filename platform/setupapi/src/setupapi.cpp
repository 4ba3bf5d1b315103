// Device information sets are snapshots of the published devices' interfaces
// taken when the set is made; a set is a handle of the kernel's table.
#include "setupapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/faultscript.h"
#include "internal/handles.h"
#include "internal/nodeset.h"
#include "usbio/published.h"
#include "win/errors.h"

namespace {

// Lets callers list plugged device interfaces and read their paths and instance IDs through the
// SetupDi calls. SetupDiGetClassDevsA copies the matching interfaces into a set behind a handle,
// and later calls look that set up again and never rescan the devices. Enumeration writes a
// member's position plus one into Reserved, and the detail and instance ID calls use that number
// to find the member. Requests without DIGCF_DEVICEINTERFACE get a nodeset handle instead, which
// only the instance ID and destroy calls here accept.
#define ERROR_INVALID_USER_BUFFER_ 1784L

// The strings are copies, so a member stays readable after its device is unplugged.
struct Member {
  std::string instanceId;
  std::string devicePath;
  GUID classGuid;
  DWORD devInst;
};

// Reserved values held by callers are positions in members, so the vector must not be reordered or
// shortened once the handle is given out.
class DevInfoSet : public tl::KObject {
 public:
  DevInfoSet() : tl::KObject(tl::ObjKind::Other) {}
  std::vector<Member> members;
};

// The 38 characters are 32 hex digits, four dashes and two braces, and all 11 fields must convert.
// The output is written only on success.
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

bool SameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

// A handle of another kind fails the cast like an unknown one, and both set ERROR_INVALID_HANDLE.
// The shared pointer keeps the set alive for the length of the call.
std::shared_ptr<DevInfoSet> SetOf(HDEVINFO h) {
  auto obj = tl::LookupHandle(h);
  auto set = std::dynamic_pointer_cast<DevInfoSet>(obj);
  if (!set) SetLastError(ERROR_INVALID_HANDLE);
  return set;
}

// One of the two pointers must be non-null; info wins if both are given. Positions start at one so
// that a zeroed structure is refused: with three members, 1 to 3 map to indexes 0 to 2, while 0
// and 4 give null.
const Member* MemberOf(const DevInfoSet& set, const SP_DEVINFO_DATA* info, const SP_DEVICE_INTERFACE_DATA* iface) {
  ULONG_PTR idx = info ? info->Reserved : iface->Reserved;
  if (idx == 0 || idx > set.members.size()) return nullptr;
  return &set.members[idx - 1];
}

// The inverse of MemberOf: index 0 is stored as 1. cbSize is left alone, so callers check it
// beforehand.
void FillInfo(const Member& m, size_t index, SP_DEVINFO_DATA* info) {
  info->ClassGuid = m.classGuid;
  info->DevInst = m.devInst;
  info->Reserved = index + 1;
}

}  // namespace

extern "C" {

TL_EXPORT HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
  if (!(Flags & DIGCF_ALLCLASSES) && !ClassGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A nonzero code from the fault script becomes this call's error, before either kind of set is
  // built.
  if (DWORD scripted = tl::setupfaults::DeviceListFault()) {
    SetLastError(scripted);
    return INVALID_HANDLE_VALUE;
  }
  if (!(Flags & DIGCF_DEVICEINTERFACE)) return tl::nodeset::Make(ClassGuid, Enumerator, Flags);
  auto set = std::make_shared<DevInfoSet>();
  if (Flags & DIGCF_DEVICEINTERFACE) {
    // Only attached devices are known to the layer, so every member is present.
    DWORD devInst = 1;
    for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices()) {
      for (const usbio::PublishedInterface& i : d.interfaces) {
        GUID g;
        // An interface whose class GUID does not parse is left out, and the rest of the device is
        // still listed.
        if (!ParseGuid(i.classGuid, &g)) continue;
        if (!(Flags & DIGCF_ALLCLASSES) && !SameGuid(g, *ClassGuid)) continue;
        // The added backslash makes the whole enumerator name match: USB accepts USB\... but not
        // USBSTOR\.... The comparison is case-sensitive.
        if (Enumerator && *Enumerator && i.instanceId.rfind(std::string(Enumerator) + "\\", 0) != 0) continue;
        // Numbers count only the kept members, from 1, so they hold within this set and do not
        // identify a device across sets.
        set->members.push_back({i.instanceId, i.devicePath, g, devInst++});
      }
    }
  }
  // A set with no members still gets a handle; the caller finds it empty on the first enumeration.
  // A failed allocation is turned into INVALID_HANDLE_VALUE, the failure value of this call.
  HANDLE h = tl::AllocHandle(set);
  return h ? h : INVALID_HANDLE_VALUE;
}

TL_EXPORT BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // For a handle that is neither kind of set, SetOf has already set the error.
  if (!tl::nodeset::Is(DeviceInfoSet) && !SetOf(DeviceInfoSet)) return FALSE;
  return tl::FreeHandle(DeviceInfoSet) ? TRUE : FALSE;
}

TL_EXPORT BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                                  PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!InterfaceClassGuid || !DeviceInterfaceData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER_);
    return FALSE;
  }
  DWORD seen = 0;
  for (size_t i = 0; i < set->members.size(); ++i) {
    const Member& m = set->members[i];
    if (!SameGuid(m.classGuid, *InterfaceClassGuid)) continue;
    // Narrows the search to the one member DeviceInfoData stands for, so only MemberIndex 0 can
    // then succeed.
    if (DeviceInfoData && DeviceInfoData->Reserved != i + 1) continue;
    // MemberIndex counts matches, not positions. With classes A, B, A, asking for A at index 1
    // passes the first member, skips the second and returns the third, with Reserved 3.
    if (seen++ != MemberIndex) continue;
    DeviceInterfaceData->InterfaceClassGuid = m.classGuid;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    DeviceInterfaceData->Reserved = i + 1;
    return TRUE;
  }
  // Also the normal end of an enumeration, which callers loop on until they see it.
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

TL_EXPORT BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                                       PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                                       DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                       PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInterfaceData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Member* m = MemberOf(*set, nullptr, DeviceInterfaceData);
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Counts from the path's offset rather than the structure's size, which may include padding:
  // with a 4-byte offset, a path of 40 characters needs 45.
  DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + m->devicePath.size() + 1);
  // Set before the buffer checks, so a call that fails for lack of space still tells the caller
  // how much to allocate.
  if (RequiredSize) *RequiredSize = need;
  if (DeviceInfoData) {
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER_);
      return FALSE;
    }
  }
  // A null buffer with size zero is the usual size query; it fails with ERROR_INSUFFICIENT_BUFFER.
  // A null buffer with a nonzero size is a contradiction and gets a different error.
  if (!DeviceInterfaceDetailData) {
    if (DeviceInterfaceDetailDataSize != 0) {
      SetLastError(ERROR_INVALID_USER_BUFFER_);
      return FALSE;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize holds the size of the fixed structure, not of the buffer allocated for the path.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER_);
    return FALSE;
  }
  if (DeviceInterfaceDetailDataSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(DeviceInterfaceDetailData->DevicePath, m->devicePath.c_str(), m->devicePath.size() + 1);
  // MemberOf has already checked Reserved, so subtracting one cannot wrap.
  if (DeviceInfoData) FillInfo(*m, DeviceInterfaceData->Reserved - 1, DeviceInfoData);
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize,
                                                  PDWORD RequiredSize) {
  // Node sets keep their own members, so they are handed over before SetOf would refuse the
  // handle.
  if (tl::nodeset::Is(DeviceInfoSet))
    return tl::nodeset::GetInstanceId(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize,
                                      RequiredSize);
  auto set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Member* m = MemberOf(*set, DeviceInfoData, nullptr);
  if (!m) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  DWORD need = static_cast<DWORD>(m->instanceId.size() + 1);
  if (RequiredSize) *RequiredSize = need;
  // A null buffer is treated as too small whatever its size, so it also serves as a size query.
  if (!DeviceInstanceId || DeviceInstanceIdSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(DeviceInstanceId, m->instanceId.c_str(), need);
  return TRUE;
}

}  // extern "C"
