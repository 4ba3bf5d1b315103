// The model blocks of the string table and the registry records they name.
// A registry record acts only inside its own subkey: a subkey with an empty,
// "." or ".." component is refused, and flags that are no number of 32 bits
// are no action, so a damaged table string cannot reach another key.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "unsetup.h"

namespace {

constexpr int kMaxKeyDepth = 64;

bool SameNoCase(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// Deletes a key with every key below it (bounded depth).
LONG DeleteKeyTree(HKEY root, const std::string& subkey, int depth) {
  // The first key has depth 0, so keys down to depth 64 are opened and anything deeper is left
  // alone.
  if (depth > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, subkey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // The names are collected before anything is deleted, because deleting a key during the
  // enumeration would shift the indexes and skip some.
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, n);
  }
  RegCloseKey(key);
  // On NT a key that still has subkeys cannot be deleted, so the children go first. Their results
  // are not looked at: a child that stays makes the delete below fail, and that result is
  // returned.
  for (const std::string& child : children) DeleteKeyTree(root, subkey + "\\" + child, depth + 1);
  return RegDeleteKeyA(root, subkey.c_str());
}

bool SoundSubkey(const std::string& subkey) {
  // An empty subkey opens the root key itself, and a tree deletion would then start at the whole
  // hive.
  if (subkey.empty()) return false;
  std::vector<std::string> parts;
  SplitFields(subkey.c_str(), '\\', &parts);
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == "..") return false;
  return true;
}

// The names are matched without regard to case. Any other spelling gives null, which makes
// ApplyRegistryRecord refuse the record.
HKEY RootOf(const std::string& name) {
  if (SameNoCase(name, "HKLM")) return HKEY_LOCAL_MACHINE;
  if (SameNoCase(name, "HKCU")) return HKEY_CURRENT_USER;
  if (SameNoCase(name, "HKCR")) return HKEY_CLASSES_ROOT;
  if (SameNoCase(name, "HKUS")) return HKEY_USERS;
  if (SameNoCase(name, "HKCC")) return HKEY_CURRENT_CONFIG;
  return nullptr;
}

}  // namespace

// LoadStringA returns 0 for an absent string and for an empty one alike, so both read as false
// here. The loops below rely on this to end at the first gap in the ids.
bool LoadTableString(HINSTANCE module, UINT id, std::string* text) {
  char buf[4096];
  const int n = LoadStringA(module ? module : GetModuleHandleA(nullptr), id, buf, sizeof buf);
  if (n <= 0) return false;
  text->assign(buf, static_cast<size_t>(n));
  return true;
}

// Missing fields stay empty and those after the sixth are dropped. The type is the leading digits
// of the second field: "12x" gives 12, while "x12" and "-1" give kRecordNone.
DeviceRecord ParseDeviceRecord(const std::string& text) {
  DeviceRecord r;
  std::vector<std::string> fields;
  SplitFields(text.c_str(), ',', &fields);
  for (size_t i = 0; i < 6 && i < fields.size(); ++i) r.field[i] = fields[i];
  r.isHwid = SameNoCase(r.field[0], "HWID");
  const std::string& t = r.field[1];
  size_t digits = 0;
  while (digits < t.size() && digits < 9 && isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
  r.type = digits ? atoi(t.substr(0, digits).c_str()) : kRecordNone;
  return r;
}

// Headings lie kModelBlockStep ids apart and the first missing one ends the list. A name starting
// with ";" is still returned, with its last member false.
std::vector<ModelBlock> ListModelBlocks(HINSTANCE module) {
  std::vector<ModelBlock> out;
  for (UINT id = kFirstModelBlock;; id += kModelBlockStep) {
    std::string name;
    if (!LoadTableString(module, id, &name)) break;
    out.push_back({id, name, name.empty() || name[0] != ';'});
  }
  return out;
}

// Returns the records after the heading, up to a gap, "__NONE__" or the next block. A HWID line
// yields no record but sets the identity for those that follow: after "HWID,USB\X" a printer
// record gets "USB\X", and another record whose first field is "MI_01" gets "USB\X&MI_01". The
// last printer name is carried along in the same way.
std::vector<WalkedRecord> WalkModelBlock(HINSTANCE module, UINT blockId) {
  std::vector<WalkedRecord> out;
  std::string hwid, printer;
  for (UINT id = blockId + 1; id < blockId + kModelBlockStep; ++id) {
    std::string text;
    if (!LoadTableString(module, id, &text)) break;
    DeviceRecord r = ParseDeviceRecord(text);
    if (SameNoCase(r.field[0], "__NONE__")) break;
    if (r.isHwid) {
      hwid = r.field[1];
      continue;
    }
    WalkedRecord w;
    w.id = id;
    if (!r.field[0].empty() && r.type == kRecordPrinter) printer = r.field[0];
    if (!r.field[0].empty() && r.type != kRecordPrinter)
      w.identity = hwid + "&" + r.field[0];
    else
      w.identity = hwid;
    w.printerName = printer;
    w.record = std::move(r);
    out.push_back(std::move(w));
  }
  return out;
}

bool ParseRecordFlags(const std::string& text, DWORD* flags) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // The length limits keep the 64-bit sum from overflowing. Ten decimal digits can still exceed 32
  // bits, so 4294967296 is turned down by the test after the loop.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  unsigned long long v = 0;
  for (char c : digits) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (hex ? !isxdigit(u) : !isdigit(u)) return false;
    v = v * (hex ? 16 : 10) + (isdigit(u) ? u - '0' : (tolower(u) - 'a' + 10));
  }
  if (v > 0xFFFFFFFFull) return false;
  *flags = static_cast<DWORD>(v);
  return true;
}

// Takes "root,subkey,value,flags". The result is 0 only for a malformed record; 1 means that the
// record was accepted, even if its flags name no action or nothing was there to delete.
int ApplyRegistryRecord(const char* record) {
  std::vector<std::string> f;
  SplitFields(record ? record : "", ',', &f);
  HKEY root = f.size() == 4 ? RootOf(f[0]) : nullptr;
  // With a field count other than four the root is null, so the second field is not touched.
  if (!root || !SoundSubkey(f[1])) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& subkey = f[1];
  const std::string& value = f[2];
  DWORD flags = 0;
  if (!ParseRecordFlags(f[3], &flags)) return 1;
  switch (flags & 0xFF) {
    case 1: {
      HKEY key = nullptr;
      if (OpenRegKey(root, subkey.c_str(), KEY_ALL_ACCESS, &key, "records.cpp", __LINE__) == ERROR_SUCCESS) {
        RegDeleteValueA(key, value.c_str());
        CloseRegKey(&key);
      }
      break;
    }
    // The second byte of the flags is the condition. For 0x102 the action is 2 and the condition
    // 1, so the key goes only if it has neither subkeys nor values. Condition 0 deletes the whole
    // tree.
    case 2: {
      const DWORD condition = (flags >> 8) & 0xFF;
      const bool subkeys = HasSubkeys(root, subkey.c_str()) != 0;
      const bool values = HasValues(root, subkey.c_str()) != 0;
      if (condition == 0)
        DeleteKeyTree(root, subkey, 0);
      else if ((condition == 1 && !subkeys && !values) || (condition == 2 && !subkeys) || (condition == 3 && !values))
        RegDeleteKeyA(root, subkey.c_str());
      break;
    }
    case 10:
      RepointDefaultFaxDevice(subkey.c_str(), value.c_str());
      break;
    default:
      break;
  }
  return 1;
}

// A refused record adds 0 to the count but does not end the run; a missing string does.
int ApplyRegistryRun(HINSTANCE module, UINT firstId) {
  int applied = 0;
  for (UINT id = firstId; id < firstId + kModelBlockStep; ++id) {
    std::string text;
    if (!LoadTableString(module, id, &text)) break;
    applied += ApplyRegistryRecord(text.c_str());
  }
  return applied;
}

// Writes into the value the name of the first subkey that has a FaxDriver entry. If the loop finds
// none, the value is deleted, so that it does not go on naming a device that is gone.
int RepointDefaultFaxDevice(const char* subkey, const char* value) {
  if (!subkey || !*subkey || !value || !*value) return 0;
  HKEY devices = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_ALL_ACCESS, &devices) != ERROR_SUCCESS) return 0;
  for (DWORD i = 0;; ++i) {
    char name[32];
    DWORD n = sizeof name;
    if (RegEnumKeyExA(devices, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY device = nullptr;
    if (RegOpenKeyExA(devices, name, 0, KEY_READ, &device) != ERROR_SUCCESS) break;
    char driver[260];
    DWORD size = sizeof driver, type = 0;
    const bool hasDriver =
        RegQueryValueExA(device, "FaxDriver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size) == ERROR_SUCCESS;
    RegCloseKey(device);
    if (hasDriver) {
      // The enumeration returns the length without the closing zero, which REG_SZ data must
      // include, hence n + 1.
      RegSetValueExA(devices, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), n + 1);
      RegCloseKey(devices);
      return 1;
    }
  }
  RegDeleteValueA(devices, value);
  RegCloseKey(devices);
  return 1;
}
