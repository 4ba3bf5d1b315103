// Device records of the still-image class. Each record is a numbered subkey
// ("0000", "0001", ...) of the class key of the root's version, with the port
// the driver is handed (CreateFileName), the driver's class (USDClass) and a
// FriendlyName; its DeviceData subkey belongs to the driver. The values are
// installation data from outside: a missing or malformed one makes the record
// unusable, with the reason kept for the journal, and never more than the
// value's own bytes is read.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sti/service.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/sysinfo.h"

namespace tl::sti {
namespace {

// A text value of at most 1023 bytes; false with the reason otherwise.
bool ReadText(HKEY key, const char* name, std::string* out, std::string* why) {
  char buf[1024];
  DWORD type = 0, cb = sizeof buf - 1;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
  if (rc == ERROR_FILE_NOT_FOUND) {
    *why = std::string("no ") + name;
    return false;
  }
  if (rc == ERROR_MORE_DATA) {
    *why = std::string(name) + " is too long";
    return false;
  }
  if (rc != ERROR_SUCCESS) {
    *why = std::string(name) + " cannot be read (" + std::to_string(rc) + ")";
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    *why = std::string(name) + " is not text";
    return false;
  }
  buf[cb] = 0;
  *out = buf;  // up to the first terminator
  return true;
}

bool IsRecordName(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsDevicePath(const std::string& p) { return p.rfind("\\\\.\\", 0) == 0 || p.rfind("\\\\?\\", 0) == 0; }

}  // namespace

std::string GuidText(REFGUID g) {
  WCHAR w[39];
  StringFromGUID2(g, w, 39);
  return std::string(w, w + 38);
}

std::string HresultText(HRESULT hr) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}

std::string ClassKeyPath() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return "System\\CurrentControlSet\\Services\\Class\\Image";
  return "SYSTEM\\CurrentControlSet\\Control\\Class\\" + GuidText(GUID_DEVCLASS_IMAGE);
}

std::vector<DeviceRecord> ReadDeviceRecords(Journal* journal) {
  std::vector<DeviceRecord> out;
  std::string classPath = ClassKeyPath();
  HKEY cls = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classPath.c_str(), 0, KEY_READ, &cls) != ERROR_SUCCESS) {
    if (journal) journal->Line("no still-image devices (HKLM\\%s is missing)", classPath.c_str());
    return out;
  }
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD cch = sizeof name;
    LONG rc = RegEnumKeyExA(cls, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;  // a name too long for a record
    if (!IsRecordName(name)) continue;  // other subkeys of the class are not devices
    DeviceRecord r;
    r.name = name;
    r.index = atoi(name);
    r.keyPath = classPath + "\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(cls, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      r.problem = "record cannot be opened";
      out.push_back(r);
      continue;
    }
    std::string why, ignored;
    bool ok = ReadText(key, "CreateFileName", &r.port, &why);
    if (ok && !IsDevicePath(r.port)) {
      ok = false;
      why = "CreateFileName is not a device path";
    }
    std::string classWhy;
    bool classOk = ReadText(key, "USDClass", &r.classText, &classWhy);
    if (classOk) {
      std::u16string w;
      for (unsigned char c : r.classText) w += static_cast<char16_t>(c);  // a class text is ASCII or malformed
      if (FAILED(CLSIDFromString(w.c_str(), &r.clsid))) {
        classOk = false;
        classWhy = "USDClass does not parse";
      }
    }
    if (ok && !classOk) {
      ok = false;
      why = classWhy;
    }
    ReadText(key, "FriendlyName", &r.friendlyName, &ignored);
    RegCloseKey(key);
    r.usable = ok;
    if (!ok) {
      r.problem = why;
    } else {
      HANDLE h = CreateFileA(r.port.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      r.answering = h != INVALID_HANDLE_VALUE;
      if (r.answering) CloseHandle(h);
    }
    out.push_back(r);
  }
  RegCloseKey(cls);
  std::sort(out.begin(), out.end(), [](const DeviceRecord& a, const DeviceRecord& b) { return a.index < b.index; });
  if (journal) {
    for (const DeviceRecord& r : out) {
      if (!r.usable)
        journal->Line("device %s skipped: %s", r.name.c_str(), r.problem.c_str());
      else if (!r.answering)
        journal->Line("device %s absent: %s does not open", r.name.c_str(), r.port.c_str());
    }
  }
  return out;
}

}  // namespace tl::sti
