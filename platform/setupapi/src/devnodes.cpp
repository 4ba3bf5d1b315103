// Device nodes in the root's registry. The two families keep the same facts
// in different forms (NT: multi-strings, driver keys under Control\Class by
// class GUID; 98/Me: comma texts, driver keys under Services\Class by class
// name); this file is the only place that knows both, and it treats every
// stored value as outside input: bounded by its stored size, names checked
// before they become key paths.
#include "internal/devnodes.h"

#include <cctype>
#include <cstring>

#include "internal/sysinfo.h"
#include "usbio/published.h"

namespace tl::devnodes {

namespace {

// Key names in the registry may be up to 255 characters, so a name that passes this limit is also
// one the registry can hold.
const size_t kMaxName = 200;
// ListNodes applies the same number to its whole result as well.
const DWORD kMaxNodes = 4096;  // per level of the walk

// Checks one path component. A backslash would turn one component into two and let a stored value
// reach another key. The loop variable is unsigned so that bytes from 0x80 up pass; as signed
// chars they would be negative and fail the test against 0x20.
bool ValidName(const std::string& n) {
  if (n.empty() || n.size() > kMaxName || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  return true;
}

// Empty pieces are kept: "a\\b" with a doubled separator gives "a", "", "b", and an empty string
// gives one empty piece. The ID checks rely on this, since a doubled or trailing separator then
// shows up as a wrong count or an invalid name.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(sep, b);
    out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// Collects the names before returning, so a caller may delete the keys while it loops over the
// result; deleting during the enumeration itself would shift the indexes. A key that cannot be
// opened gives the same empty list as one without subkeys.
std::vector<std::string> SubKeys(HKEY parent, const std::string& path) {
  std::vector<std::string> out;
  HKEY k;
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0; i < kMaxNodes; ++i) {
    char name[256];
    // The call overwrites len with the length of the name it returns, so it has to be reset on
    // each pass.
    DWORD len = sizeof name;
    LONG rc = RegEnumKeyExA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;  // a name too long for any ID
    out.emplace_back(name, len);
  }
  RegCloseKey(k);
  return out;
}

// RegCreateKeyExA also makes the missing keys along the path, so the first value written to a node
// creates the node. If storing the value then fails, the key stays.
LONG SetValue(const std::string& key, const char* name, DWORD type, const void* data, size_t size) {
  HKEY k;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  RegCloseKey(k);
  return rc;
}

// Empty text counts as success and writes nothing, not even the key. The size includes the closing
// null, as REG_SZ expects.
bool SetText(const std::string& key, const char* name, const std::string& v) {
  return v.empty() || SetValue(key, name, REG_SZ, v.c_str(), v.size() + 1) == ERROR_SUCCESS;
}

// The list A, B is stored as the text "A,B" on 98/Me and as the five bytes A, null, B, null, null
// on NT. ParseList reads both forms back.
bool SetList(const std::string& key, const char* name, const std::vector<std::string>& list) {
  if (list.empty()) return true;
  if (Is9x()) {
    std::string text;
    for (const std::string& s : list) text += (text.empty() ? "" : ",") + s;
    return SetText(key, name, text);
  }
  std::string multi;
  for (const std::string& s : list) multi += s + '\0';
  multi += '\0';
  return SetValue(key, name, REG_MULTI_SZ, multi.data(), multi.size()) == ERROR_SUCCESS;
}

}  // namespace

// Registry key names ignore case, so the IDs here are compared in upper case. The cast to unsigned
// char is needed because toupper is undefined for negative values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Is9x() { return tl::CurrentIdentity()->Is9x(); }

std::string EnumKey() { return Is9x() ? "Enum" : "SYSTEM\\CurrentControlSet\\Enum"; }

std::string DriverClassKey() {
  return Is9x() ? "System\\CurrentControlSet\\Services\\Class" : "SYSTEM\\CurrentControlSet\\Control\\Class";
}

// Exactly three components are required: enumerator, device and instance, as in
// USB\VID_1234&PID_5678\5.
bool ValidInstanceId(const std::string& id) {
  std::vector<std::string> parts = Split(id, '\\');
  if (parts.size() != 3) return false;
  for (const std::string& p : parts)
    if (!ValidName(p)) return false;
  return true;
}

// Exactly two components are required. DriverKeyOf appends this value to the class root and
// RemoveNodeTree deletes the resulting tree, so a value with just a class part would take every
// driver key of that class with it.
bool ValidDriverValue(const std::string& driver) {
  std::vector<std::string> parts = Split(driver, '\\');
  return parts.size() == 2 && ValidName(parts[0]) && ValidName(parts[1]);
}

// Joins without checking, so the ID must have passed ValidInstanceId or come from ListNodes.
std::string NodeKey(const std::string& id) { return EnumKey() + "\\" + id; }

bool NodeExists(const std::string& id) {
  if (!ValidInstanceId(id)) return false;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, NodeKey(id).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool CreateNode(const Node& n) {
  if (!ValidInstanceId(n.id)) return false;
  // An existing node is left as it is: none of the given values are merged into it, and the call
  // still succeeds.
  if (NodeExists(n.id)) return true;
  const std::string key = NodeKey(n.id);
  // The chain stops at the first write that fails and leaves the earlier values stored. Empty
  // fields are skipped by SetText and SetList.
  bool ok = SetList(key, "HardwareID", n.hardwareIds) && SetList(key, "CompatibleIDs", n.compatibleIds) &&
            SetText(key, "DeviceDesc", n.deviceDesc) && SetText(key, "Mfg", n.mfg) && SetText(key, "Class", n.cls) &&
            SetText(key, "Driver", n.driver) && SetText(key, "Service", n.service);
  if (ok && !Is9x()) {
    ok = SetText(key, "ClassGUID", n.classGuid);
    // A node that Plug and Play has found but not yet installed.
    DWORD flags = n.driver.empty() ? 0x400 : 0;  // CONFIGFLAG_FINISH_INSTALL
    // Written even when it is 0, so a successful call on NT leaves a key behind even for a node
    // whose other fields are all empty.
    ok = ok && SetValue(key, "ConfigFlags", REG_DWORD, &flags, sizeof flags) == ERROR_SUCCESS;
  }
  return ok;
}

// Walks enumerator, device and instance levels and checks each name before using it in a path, so
// every returned ID also passes ValidInstanceId. Past the limit the walk goes on but adds nothing.
std::vector<std::string> ListNodes() {
  std::vector<std::string> out;
  const std::string root = EnumKey();
  for (const std::string& e : SubKeys(HKEY_LOCAL_MACHINE, root)) {
    if (!ValidName(e)) continue;
    for (const std::string& d : SubKeys(HKEY_LOCAL_MACHINE, root + "\\" + e)) {
      if (!ValidName(d)) continue;
      for (const std::string& i : SubKeys(HKEY_LOCAL_MACHINE, root + "\\" + e + "\\" + d))
        if (ValidName(i) && out.size() < kMaxNodes) out.push_back(e + "\\" + d + "\\" + i);
    }
  }
  return out;
}

bool ReadNodeValue(const std::string& id, const char* name, DWORD* type, std::vector<BYTE>* data) {
  if (!ValidInstanceId(id)) return false;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, NodeKey(id).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  // The first query passes no buffer and just learns the size and type.
  DWORD size = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    data->assign(size, 0);
    // A value that grows between the two calls is read again at its new size.
    for (int tries = 0; tries < 4; ++tries) {
      // size goes in as the room available and comes out as the bytes stored, or as the room
      // needed when the result is ERROR_MORE_DATA. That second meaning is what the assign below
      // uses. After four failed tries the read is given up.
      rc = RegQueryValueExA(k, name, nullptr, type, data->data(), &size);
      if (rc != ERROR_MORE_DATA) break;
      data->assign(size, 0);
    }
    // The value may have shrunk since the first query; without this cut the result would end in
    // zero bytes that were never stored.
    if (rc == ERROR_SUCCESS) data->resize(size);
  }
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

// Stored text need not end in a null, so it is cut at the first null if there is one and taken
// whole otherwise. Variables in a REG_EXPAND_SZ value are returned unexpanded. A missing value,
// another type and an empty text all give an empty string.
std::string ReadNodeText(const std::string& id, const char* name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadNodeValue(id, name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  std::string s(data.begin(), data.end());
  return s.substr(0, s.find('\0'));
}

// Unlike SetText this stores an empty value too. Because SetValue creates keys, writing to a node
// that does not exist creates it.
bool WriteNodeText(const std::string& id, const char* name, const std::string& value) {
  if (!ValidInstanceId(id)) return false;
  return SetValue(NodeKey(id), name, REG_SZ, value.c_str(), value.size() + 1) == ERROR_SUCCESS;
}

// The comma flag matters for text types alone: with it "A,,B" gives A and B, without it a text
// value gives an empty list. REG_MULTI_SZ is read the same way in both modes.
std::vector<std::string> ParseList(DWORD type, const std::vector<BYTE>& data, bool comma) {
  std::vector<std::string> out;
  std::string s(data.begin(), data.end());
  if (comma && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    s = s.substr(0, s.find('\0'));
    if (s.empty()) return out;
    for (std::string& t : Split(s, ','))
      if (!t.empty()) out.push_back(t);
    return out;
  }
  if (type != REG_MULTI_SZ) return out;
  size_t b = 0;
  // For A, null, B, null, null the starts are 0, 2 and 4; the empty string at 4 ends the list, and
  // bytes after it are ignored. Data that lacks its closing nulls is read up to its last byte.
  while (b < s.size()) {
    size_t e = s.find('\0', b);
    std::string t = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (t.empty()) break;
    out.push_back(t);
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

std::vector<std::string> ReadNodeList(const std::string& id, const char* name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadNodeValue(id, name, &type, &data)) return {};
  return ParseList(type, data, Is9x());
}

// Empty when the node has no driver or the stored value is malformed; RemoveNodeTree then deletes
// no driver key.
std::string DriverKeyOf(const std::string& id) {
  std::string driver = ReadNodeText(id, "Driver");
  if (!ValidDriverValue(driver)) return {};
  return DriverClassKey() + "\\" + driver;
}

// The set holds upper-case IDs, which IsPresent depends on for its lookup.
std::set<std::string> PresentNodes() {
  std::set<std::string> out;
  const bool nine = Is9x();
  for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices()) {
    out.insert(Upper("USB\\" + d.hardwareKey + "\\" + d.parentInstance));
    for (const usbio::PublishedInterface& i : d.interfaces) {
      if (!nine) {
        out.insert(Upper(i.instanceId));
        continue;
      }
      char n[8];
      // On 98/Me the interface ID is built from the device: hardware key H, parent instance P and
      // interface 1 give USB\H&MI_01\P&0001.
      snprintf(n, sizeof n, "%04d", i.number % 10000);
      out.insert(
          Upper("USB\\" + d.hardwareKey + "&MI_0" + std::to_string(i.number % 10) + "\\" + d.parentInstance + "&" + n));
    }
  }
  return out;
}

bool IsPresent(const std::string& id, const std::set<std::string>& present) { return present.count(Upper(id)) != 0; }

namespace {

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string InstanceOf(const std::string& id) { return id.substr(id.rfind('\\') + 1); }

bool HasSubKeys(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  char name[256];
  DWORD len = sizeof name;
  LONG rc = RegEnumKeyExA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(k);
  // An error other than "no more items" counts as having subkeys, so RemoveNodeTree keeps the
  // device key when the answer is uncertain.
  return rc != ERROR_NO_MORE_ITEMS;
}

// The interface links of a node: links under DeviceClasses whose name holds
// the node's ID in the link form ("USB#VID_...#instance#") or whose
// DeviceInstance names it.
bool RemoveLinks(const std::string& id) {
  const std::string classes = "System\\CurrentControlSet\\Control\\DeviceClasses";
  std::string form = id;
  for (char& c : form)
    if (c == '\\') c = '#';
  // USB\VID_1\5 becomes #USB#VID_1#5#. The closing mark keeps instance 5 from also matching the
  // links of instance 51.
  form = "#" + Upper(form) + "#";
  bool ok = true;
  for (const std::string& cls : SubKeys(HKEY_LOCAL_MACHINE, classes)) {
    if (!ValidName(cls)) continue;
    const std::string clsKey = classes + "\\" + cls;
    for (const std::string& link : SubKeys(HKEY_LOCAL_MACHINE, clsKey)) {
      if (!ValidName(link)) continue;
      const std::string key = clsKey + "\\" + link;
      bool mine = Upper(link).find(form) != std::string::npos;
      // The registry is read just for links whose name did not already match.
      if (!mine) {
        HKEY k;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
          char inst[512] = {};
          // One byte is held back so that the zeroed buffer keeps a closing null. A value that
          // does not fit makes the query fail, and the link is then not taken as this node's.
          DWORD size = sizeof inst - 1, type = 0;
          if (RegQueryValueExA(k, "DeviceInstance", nullptr, &type, reinterpret_cast<BYTE*>(inst), &size) ==
                  ERROR_SUCCESS &&
              type == REG_SZ)
            mine = Upper(std::string(inst, strnlen(inst, size))) == Upper(id);
          RegCloseKey(k);
        }
      }
      // A failed delete is remembered in ok, but the remaining links are still tried.
      if (mine) ok &= DeleteTree(key);
    }
  }
  return ok;
}

}  // namespace

// Searches level by level. A child is a node whose instance begins with its parent's
// ParentIdPrefix and "&": prefix 5&1a2b takes in 5&1A2B&0&1 but not 5&1A2B3&0. Each level is
// appended after the one above it, an order RemoveNodeTree needs. The limit of eight levels also
// ends the walk should stored prefixes form a loop.
std::vector<std::string> Descendants(const std::string& id, const std::vector<std::string>& all) {
  std::vector<std::string> out, frontier{id};
  for (int depth = 0; depth < 8 && !frontier.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& p : frontier) {
      std::string prefix = ReadNodeText(p, "ParentIdPrefix");
      if (prefix.empty()) continue;
      prefix = Upper(prefix + "&");
      for (const std::string& n : all)
        if (Upper(InstanceOf(n)).rfind(prefix, 0) == 0 && Upper(n) != Upper(p)) next.push_back(n);
    }
    out.insert(out.end(), next.begin(), next.end());
    frontier.swap(next);
  }
  return out;
}

// The reverse of Descendants: returns the first node in the given order whose prefix begins this
// instance, or an empty string.
std::string ParentOf(const std::string& id, const std::vector<std::string>& all) {
  const std::string inst = Upper(InstanceOf(id));
  for (const std::string& n : all) {
    std::string prefix = ReadNodeText(n, "ParentIdPrefix");
    if (!prefix.empty() && Upper(n) != Upper(id) && inst.rfind(Upper(prefix + "&"), 0) == 0) return n;
  }
  if (!Is9x()) return {};
  // On 98/Me two kinds of node carry the parent's whole ID inside their own instance instead of a
  // prefix.
  const bool disk = Upper(id).rfind("ZYUSBSTR\\DISK\\0000", 0) == 0, scsi = Upper(id).rfind("SCSI\\", 0) == 0;
  if (!disk && !scsi) return {};
  for (const std::string& n : all) {
    std::string key = Upper(n);
    for (char& c : key)
      if (c == '\\') c = '&';
    // For a parent USB\VID_1\5 the key is USB&VID_1&5, so the disk's instance is 0000USB&VID_1&5
    // and the SCSI node's is USB&VID_1&5&0.
    if (Upper(n) != Upper(id) && inst == (disk ? "0000" + key : key + "&0")) return n;
  }
  return {};
}

// Goes on after a failure, so false can mean a partly removed tree. The optional removed list
// names just the nodes whose own key went, children before parents.
bool RemoveNodeTree(const std::string& id, std::vector<std::string>* removed) {
  if (!NodeExists(id)) return false;
  std::vector<std::string> targets = Descendants(id, ListNodes());
  // The node itself goes in front, so the reversed loop reaches it last.
  targets.insert(targets.begin(), id);
  bool ok = true;
  // Children first, so that an interruption never leaves a child without
  // the parent that names it.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    // The driver value lives in the node's key, so it must be read before that key is deleted.
    const std::string driverKey = DriverKeyOf(*it);
    ok &= RemoveLinks(*it);
    if (!driverKey.empty()) ok &= DeleteTree(driverKey);
    bool gone = DeleteTree(NodeKey(*it));
    ok &= gone;
    if (gone && removed) removed->push_back(*it);
    // Once its last instance is gone the device key is removed as well. A failure here does not
    // change the result.
    const std::string deviceKey = NodeKey(it->substr(0, it->rfind('\\')));
    if (!HasSubKeys(deviceKey)) DeleteTree(deviceKey);
  }
  return ok;
}

// RegDeleteKeyA on NT refuses a key that still has subkeys, so the tree is taken apart from the
// bottom. The first subkey that cannot be deleted stops the work and leaves its parents standing.
// A key that is already gone counts as deleted.
bool DeleteTree(const std::string& key) {
  for (const std::string& sub : SubKeys(HKEY_LOCAL_MACHINE, key))
    if (!DeleteTree(key + "\\" + sub)) return false;
  LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace tl::devnodes
