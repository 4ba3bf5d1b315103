// Pure rules of the transport: the Win32 error map, the supported-device list
// of devlist50.ini, device ID matching, port-name classes and the hardware-ID
// tests of device discovery. Nothing here touches a device or the platform
// beyond the INI reader it is handed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace zt {

// Win32 error to ZYTRANS_ERR.
WORD MapWin32Error(DWORD err);

// Reads one INI value: (section, key, default, max characters) -> text.
using IniReader = std::function<std::string(const std::string&, const std::string&, const std::string&, size_t)>;

// One entry of [Supported Devices].
struct SupportedDevice {
  std::string name;  // up to 63 characters; empty for a zeroed record
  WORD deviceType = 0;
  std::string modelKey;  // up to 7 characters
};

// DeviceNum is bounded: a larger value is read as this many.
constexpr int kMaxSupportedDevices = 64;

// The list as the port base holds it: DeviceNum records (named ones first,
// then zeroed ones) and one more zeroed record.
struct SupportedList {
  std::vector<SupportedDevice> records;
  int deviceNum = 0;
};
SupportedList LoadSupportedList(const IniReader& ini);

// Device type of the first of the first DeviceNum records whose name `name`
// begins with (case ignored); 1 when none matches; 0 for a null name. A
// record with an empty name matches nothing.
WORD GetSupportedDeviceType(const SupportedList& list, const char* name);

// Model match of an IEEE 1284 device ID (big-endian length, then text) of
// `bytesRead` valid bytes against `modelName`. On 0 sets *deviceType and
// copies the record's name into modelOut (modelOutSize bytes). 26 otherwise.
WORD MatchDeviceId(const SupportedList& list, const BYTE* id, size_t bytesRead, const char* modelName, WORD* deviceType,
                   char* modelOut, size_t modelOutSize);

// The value of key MDL, else MODEL, of a device ID; false when neither is
// there. The scan stops at the ID's own length, the bytes read and a zero.
bool DeviceIdModel(const BYTE* id, size_t bytesRead, std::string* value);

// The text of a device ID (from byte 2), bounded like DeviceIdModel.
std::string DeviceIdText(const BYTE* id, size_t bytesRead);

// Port-name classes.
bool IsUsbPortNameScan(const char* name);  // contains "USB", case ignored
bool IsUsbPortNameFax(const char* name);   // begins with "USB", case ignored

// "NS-RK5" -> "QD250"; with mapRd5 also "NS-RD5" -> "QD210".
std::string MapModelName(const std::string& model, bool mapRd5);

// Device instance ID of a device interface path: from its fifth character,
// '#' -> '\', up to the '#' before '{'. Empty when the path has no such form.
std::string DevicePathToInstanceId(const std::string& path);

// True when a key name begins with the family's hardware-ID prefix.
bool IsFamilyHardwareId(const std::string& key);

// Prefix of the fax function's instance ID for a device type; empty when the
// type matches nothing.
std::string FaxInstancePrefix(WORD deviceType);

// True when the instance ID begins with the fax prefix of the device type.
bool MatchFaxInstanceIdPrefix(const std::string& instanceId, WORD deviceType);

// Model name found in a device description: the first of [Supported Devices]
// "Device%d" (until "UNKNOWN") that occurs in it (case counts). Empty when none.
std::string FindSupportedName(const IniReader& ini, const std::string& description);

// DeviceType of a supported name from [<name>]; 0xFFFF when missing.
WORD ReadDeviceType(const IniReader& ini, const std::string& name);

// Case-insensitive helpers (ASCII letters only).
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool ContainsNoCase(std::string_view s, std::string_view part);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Copies at most size-1 bytes and a terminator; nothing when size is 0.
void CopyText(char* dst, size_t size, std::string_view src);

}  // namespace zt
