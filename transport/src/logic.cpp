/*
 * Decides which supported device a port is talking to, and turns Win32 errors into the transport's
 * own codes. LoadSupportedList reads the INI file into records, which GetSupportedDeviceType and
 * MatchDeviceId then search by name prefix. Raw device ID bytes are first cut to a bounded text,
 * then searched for a key, and only then compared with a model name. The remaining functions
 * classify port names and translate device paths into instance IDs for prefix tests. No state is
 * kept between calls: results depend on the arguments and on what the INI reader returns.
 */
#include "logic.h"

#include <cstdlib>
#include <cstring>

#include "win/errors.h"
#include "zytrans.h"

namespace zt {

namespace {

// Shifts only A to Z, so comparisons do not depend on the locale and bytes outside ASCII must
// match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Error numbers of the map that errors.h does not name.
constexpr DWORD kInvalidBlock = 9, kInvalidAccess = 12, kInvalidCategory = 117, kBadDriverLevel = 119, kPrintqFull = 61,
                kOutOfStructures = 84, kAlreadyAssigned = 85, kPipeNotConnected = 233, kPipeListening = 536,
                kBusReset = 1111, kIoDevice = 1117, kInvalidServiceControl = 1052, kInvalidServiceName = 1213,
                kControlIdNotFound = 1421, kCounterTimeout = 1121, kConnectionUnavail = 1201, kInvalidUserBuffer = 1784,
                kInvalidIndex = 1413, kPrinterAlreadyExists = 1802, kInvalidPrinterCommand = 1803;

}  // namespace

// Input and result are separate number scales: error 12 (kInvalidAccess) gives code 9, while error
// 9 (kInvalidBlock) gives 15. An error not listed gives 17, so a nonzero error is never reported
// as 0.
WORD MapWin32Error(DWORD err) {
  switch (err) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_FLAGS:
    case kInvalidIndex:
    case ERROR_INVALID_PRINTER_NAME:
      return 19;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_DLL_INIT_FAILED:
      return 1;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return 2;
    case kInvalidBlock:
    case ERROR_INVALID_ADDRESS:
      return 15;
    case kInvalidAccess:
      return 9;
    case ERROR_INVALID_DATA:
    case ERROR_CRC:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_DATATYPE:
      return 6;
    case ERROR_BAD_UNIT:
    case ERROR_UNKNOWN_PORT:
      return 3;
    case ERROR_NOT_READY:
      return 12;
    case ERROR_BAD_COMMAND:
    case ERROR_BAD_LENGTH:
    case kInvalidCategory:
    case kBadDriverLevel:
    case kInvalidPrinterCommand:
      return 8;
    case ERROR_READ_FAULT:
      return 23;
    case kPrintqFull:
    case ERROR_BUFFER_OVERFLOW:
      return 16;
    case kOutOfStructures:
    case ERROR_INSUFFICIENT_BUFFER:
      return 14;
    case kAlreadyAssigned:
    case ERROR_ALREADY_EXISTS:
    case kPipeNotConnected:
      return 4;
    case ERROR_OPEN_FAILED:
    case kPrinterAlreadyExists:
      return 5;
    case ERROR_BUSY:
    case ERROR_PIPE_BUSY:
    case kPipeListening:
      return 22;
    case ERROR_OPERATION_ABORTED:
      return 11;
    case ERROR_IO_INCOMPLETE:
    case ERROR_IO_PENDING:
    case kBusReset:
    case kIoDevice:
      return 7;
    case kInvalidServiceControl:
    case kInvalidServiceName:
    case kControlIdNotFound:
      return 13;
    case kCounterTimeout:
      return 21;
    case kConnectionUnavail:
      return 24;
    case kInvalidUserBuffer:
      return 10;
    default:
      return 17;
  }
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

bool ContainsNoCase(std::string_view s, std::string_view part) {
  if (part.empty()) return true;
  // The bound adds to i instead of subtracting from s.size(), which would wrap when part is the
  // longer one.
  for (size_t i = 0; i + part.size() <= s.size(); ++i)
    if (StartsWithNoCase(s.substr(i), part)) return true;
  return false;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Cuts text that is too long: ABCDEF into a size of 4 leaves ABC and the terminator.
void CopyText(char* dst, size_t size, std::string_view src) {
  if (!dst || size == 0) return;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = 0;
}

SupportedList LoadSupportedList(const IniReader& ini) {
  SupportedList list;
  std::string num = ini("Supported Devices", "DeviceNum", "0", 15);
  long n = strtol(num.c_str(), nullptr, 10);
  if (n < 0) n = 0;
  if (n > kMaxSupportedDevices) n = kMaxSupportedDevices;
  list.deviceNum = static_cast<int>(n);
  // The extra record stays zeroed, so the list ends with an empty name even when all DeviceNum
  // entries are filled.
  list.records.resize(list.deviceNum + 1);
  for (int i = 1; i <= list.deviceNum; ++i) {
    std::string name = ini("Supported Devices", "Device" + std::to_string(i), "", 63);
    // The first missing name ends the loading. With DeviceNum 5 and no Device3, records 0 and 1
    // are filled, the rest stay empty and deviceNum is still 5.
    if (name.empty()) break;
    SupportedDevice& rec = list.records[i - 1];
    rec.name = name;
    std::string type = ini(name, "DeviceType", "", 3);
    if (!type.empty()) {
      rec.deviceType = static_cast<WORD>(strtoul(type.c_str(), nullptr, 10));
      std::string key = ini(name, "ModelKey", "", 7);
      if (!key.empty()) rec.modelKey = key;
    }
  }
  return list;
}

WORD GetSupportedDeviceType(const SupportedList& list, const char* name) {
  if (!name) return 0;
  if (!*name) return 1;
  for (int i = 0; i < list.deviceNum && i < static_cast<int>(list.records.size()); ++i) {
    const SupportedDevice& rec = list.records[i];
    // The first match wins, so a record QD2 listed before QD210 would take both models; the order
    // in the INI file matters.
    if (!rec.name.empty() && StartsWithNoCase(name, rec.name)) return rec.deviceType;
  }
  return 1;
}

namespace {

// The text of a device ID as far as it may be read: the ID's own length,
// the bytes actually read and the first zero byte all end it.
std::string_view BoundedText(const BYTE* id, size_t bytesRead) {
  if (!id || bytesRead < 2) return {};
  // The high byte comes first: 0x01 0x10 means 272. If 256 bytes were read, only 254 follow the
  // length field, and len drops to 254.
  size_t len = (static_cast<size_t>(id[0]) << 8) | id[1];
  size_t avail = bytesRead - 2;
  if (len > avail) len = avail;
  const char* text = reinterpret_cast<const char*>(id + 2);
  size_t n = 0;
  while (n < len && text[n] != 0) ++n;
  return std::string_view(text, n);
}

// A key counts only at the start of the text or straight after a semicolon, and only with a colon
// behind it. In MFG:X;MDL:QD210; the search for MDL fails at 0, moves to 6 and yields QD210. On
// false, value is left unchanged.
bool FindKey(std::string_view text, std::string_view key, std::string* value) {
  size_t pos = 0;
  while (pos <= text.size()) {
    std::string_view rest = text.substr(pos);
    if (StartsWithNoCase(rest, key) && rest.size() > key.size() && rest[key.size()] == ':') {
      std::string_view v = rest.substr(key.size() + 1);
      size_t end = v.find(';');
      *value = std::string(v.substr(0, end));
      return true;
    }
    size_t semi = text.find(';', pos);
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return false;
}

}  // namespace

std::string DeviceIdText(const BYTE* id, size_t bytesRead) { return std::string(BoundedText(id, bytesRead)); }

bool DeviceIdModel(const BYTE* id, size_t bytesRead, std::string* value) {
  std::string_view text = BoundedText(id, bytesRead);
  return FindKey(text, "MDL", value) || FindKey(text, "MODEL", value);
}

// Two prefix tests must hold: the wanted model begins with a record's name, and the device's
// reported model begins with the wanted one. QD210 Fax passes against record QD210 if the device
// reports QD210 Fax. The outputs are not written on failure.
WORD MatchDeviceId(const SupportedList& list, const BYTE* id, size_t bytesRead, const char* modelName, WORD* deviceType,
                   char* modelOut, size_t modelOutSize) {
  std::string value;
  if (!DeviceIdModel(id, bytesRead, &value)) return ZYTRANS_ERR_DEVICE_ID;
  if (!modelName || !*modelName) return ZYTRANS_ERR_DEVICE_ID;
  for (const SupportedDevice& rec : list.records) {
    if (rec.name.empty()) continue;  // an empty name matches nothing
    if (!StartsWithNoCase(modelName, rec.name)) continue;
    // The first record that fits the wanted model decides; later records are not tried when the
    // device reports something else.
    if (!StartsWithNoCase(value, modelName)) return ZYTRANS_ERR_DEVICE_ID;
    if (deviceType) *deviceType = rec.deviceType;
    CopyText(modelOut, modelOutSize, rec.name);
    return 0;
  }
  return ZYTRANS_ERR_DEVICE_ID;
}

bool IsUsbPortNameScan(const char* name) { return name && ContainsNoCase(name, "USB"); }

bool IsUsbPortNameFax(const char* name) { return name && StartsWithNoCase(name, "USB"); }

std::string MapModelName(const std::string& model, bool mapRd5) {
  if (model == "NS-RK5") return "QD250";
  if (mapRd5 && model == "NS-RD5") return "QD210";
  return model;
}

std::string DevicePathToInstanceId(const std::string& path) {
  if (path.size() < 5) return {};
  std::string rest = path.substr(4);
  size_t brace = rest.find('{');
  // Testing brace for 0 first keeps brace - 1 from wrapping.
  if (brace == std::string::npos || brace == 0 || rest[brace - 1] != '#') return {};
  // Drops the # before the brace too: \\?\USB#VID_3E71&PID_5A01#123#{...} becomes
  // USB\VID_3E71&PID_5A01\123, the form FaxInstancePrefix is written in.
  std::string inst = rest.substr(0, brace - 1);
  for (char& c : inst)
    if (c == '#') c = '\\';
  return inst;
}

bool IsFamilyHardwareId(const std::string& key) { return StartsWithNoCase(key, "VID_3E71&PID_5A"); }

// Types 25 to 28 also name an interface (MI_), so the other functions of the same composite device
// do not match.
std::string FaxInstancePrefix(WORD deviceType) {
  switch (deviceType) {
    case 22:
      return "USB\\VID_3E71&PID_5A01";
    case 23:
      return "USB\\VID_3E71&PID_5A02";
    case 24:
      return "USB\\VID_3E71&PID_5A03";
    case 25:
      return "USB\\VID_3E71&PID_5A04&MI_00";
    case 26:
      return "USB\\VID_3E71&PID_5A05&MI_00";
    case 27:
      return "USB\\VID_3E71&PID_5A06&MI_00";
    case 28:
      return "USB\\VID_3E71&PID_5A10&MI_03";
    default:
      return {};
  }
}

bool MatchFaxInstanceIdPrefix(const std::string& instanceId, WORD deviceType) {
  std::string prefix = FaxInstancePrefix(deviceType);
  // The empty test is needed: an empty prefix fits any string, so an unknown type would match
  // every device.
  return !prefix.empty() && StartsWithNoCase(instanceId, prefix);
}

std::string FindSupportedName(const IniReader& ini, const std::string& description) {
  for (int n = 1; n <= kMaxSupportedDevices; ++n) {
    std::string name = ini("Supported Devices", "Device" + std::to_string(n), "UNKNOWN", 31);
    // UNKNOWN is the default handed to the reader, so it marks the first absent key. A key present
    // but blank is skipped and the scan goes on, unlike in LoadSupportedList.
    if (name == "UNKNOWN") break;
    if (!name.empty() && description.find(name) != std::string::npos) return name;
  }
  return {};
}

WORD ReadDeviceType(const IniReader& ini, const std::string& name) {
  std::string v = ini(name, "DeviceType", "", 15);
  if (v.empty()) return 0xFFFF;
  char* end = nullptr;
  unsigned long t = strtoul(v.c_str(), &end, 10);
  // Text without leading digits or a value above 65535 counts as missing; 12abc still reads as 12.
  if (end == v.c_str() || t > 0xFFFF) return 0xFFFF;
  return static_cast<WORD>(t);
}

}  // namespace zt
