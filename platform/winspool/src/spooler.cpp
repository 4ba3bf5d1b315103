// The spooler's lists of monitors and ports, read from the monitors' keys:
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor> "Driver",
// and the subkeys of its "Ports" key (value "Description" optional).
#include <cstring>
#include <string>
#include <vector>

#include "windows.h"
#include "winspool.h"

namespace {

// Lists printer ports and port monitors for the ANSI enumeration calls. A call checks the server
// name and level, reads the registry afresh into a vector, and hands Answer a callback that lays
// out one record. Answer runs that callback over the records twice, first to measure and then to
// write, so it must put the same texts in the same order both times.
const char kMonitors[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";

struct Port {
  std::string name, monitor, description;
};
struct Monitor {
  std::string name, dll;
};

std::vector<std::string> Subkeys(HKEY key) {
  std::vector<std::string> out;
  // The list ends at the first failed read, whatever the error, and at 4096 names at the latest.
  for (DWORD i = 0; i < 4096; ++i) {
    char name[256];
    if (RegEnumKeyA(key, i, name, sizeof name) != ERROR_SUCCESS) break;
    name[sizeof name - 1] = 0;
    out.push_back(name);
  }
  return out;
}

// Gives an empty string for a value that is missing, of another type or longer than 512 bytes. The
// copy stops at the first NUL or at the stored size, because registry text need not be terminated.
std::string Text(HKEY key, const char* name) {
  BYTE buf[512];
  DWORD type = 0, size = sizeof buf;
  if (RegQueryValueExA(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS || type != REG_SZ || size > sizeof buf)
    return {};
  size_t n = 0;
  while (n < size && buf[n]) ++n;
  return std::string(reinterpret_cast<char*>(buf), n);
}

std::vector<Monitor> Monitors() {
  std::vector<Monitor> out;
  HKEY root;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMonitors, 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
  for (const std::string& m : Subkeys(root)) {
    HKEY k;
    if (RegOpenKeyExA(root, m.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
    // A monitor without a Driver value is still listed, with an empty dll.
    out.push_back({m, Text(k, "Driver")});
    RegCloseKey(k);
  }
  RegCloseKey(root);
  return out;
}

std::vector<Port> Ports() {
  std::vector<Port> out;
  for (const Monitor& m : Monitors()) {
    HKEY k;
    std::string path = std::string(kMonitors) + "\\" + m.name + "\\Ports";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
    for (const std::string& p : Subkeys(k)) {
      HKEY pk;
      std::string desc;
      // A port whose own key does not open is still listed, with an empty description.
      if (RegOpenKeyExA(k, p.c_str(), 0, KEY_READ, &pk) == ERROR_SUCCESS) {
        desc = Text(pk, "Description");
        RegCloseKey(pk);
      }
      out.push_back({p, m.name, desc});
    }
    RegCloseKey(k);
  }
  return out;
}

// Lays records and their texts into the caller's buffer (records first,
// texts after them), as the spooler does.
class Packer {
 public:
  Packer(LPBYTE buf, DWORD size, size_t records) : buf_(buf), size_(size), end_(records) {}
  // Moves end_ on before testing the buffer, so a Packer without one still adds up the space
  // needed. The null it then returns must not be taken for a failure while measuring.
  char* Put(const std::string& s) {
    size_t at = end_;
    end_ += s.size() + 1;
    if (!buf_ || end_ > size_) return nullptr;
    memcpy(buf_ + at, s.c_str(), s.size() + 1);
    return reinterpret_cast<char*>(buf_ + at);
  }
  size_t Needed() const { return end_; }

 private:
  LPBYTE buf_;
  DWORD size_;
  size_t end_;
};

// Texts start right after the record array. With 4-byte pointers, ports "LPT1:" and "COM1:" at
// level 1 take 2 * 4 = 8 bytes of records and 6 bytes for each text: the texts land at offsets 8
// and 14, and needed is 20. On failure for want of room, needed holds that size and returned stays
// 0.
template <class Fill>
BOOL Answer(LPBYTE buf, DWORD cbBuf, LPDWORD needed, LPDWORD returned, size_t count, size_t recSize, Fill fill) {
  if (!needed || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *returned = 0;
  Packer probe(nullptr, 0, count * recSize);
  for (size_t i = 0; i < count; ++i) fill(i, nullptr, probe);
  *needed = static_cast<DWORD>(probe.Needed());
  // An empty list needs 0 bytes, so it passes this test even with a null buffer and succeeds.
  if (*needed && (!buf || cbBuf < *needed)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!count) return TRUE;
  Packer pack(buf, cbBuf, count * recSize);
  for (size_t i = 0; i < count; ++i) fill(i, buf + i * recSize, pack);
  *returned = static_cast<DWORD>(count);
  return TRUE;
}

// Only a null or empty name counts as local here; this machine's own name is refused.
bool LocalServer(LPSTR name) { return !name || !*name; }

}  // namespace

extern "C" {

TL_EXPORT BOOL WINAPI EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned) {
  if (!LocalServer(pName)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<Port> ports = Ports();
  size_t rec = Level == 1 ? sizeof(PORT_INFO_1A) : sizeof(PORT_INFO_2A);
  return Answer(pPorts, cbBuf, pcbNeeded, pcReturned, ports.size(), rec, [&](size_t i, LPBYTE at, Packer& p) {
    char* name = p.Put(ports[i].name);
    if (Level == 1) {
      if (at) reinterpret_cast<PORT_INFO_1A*>(at)->pName = name;
      return;
    }
    char* mon = p.Put(ports[i].monitor);
    char* desc = p.Put(ports[i].description);
    if (at) *reinterpret_cast<PORT_INFO_2A*>(at) = {name, mon, desc, PORT_TYPE_WRITE | PORT_TYPE_READ, 0};
  });
}

TL_EXPORT BOOL WINAPI EnumMonitorsA(LPSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                                    LPDWORD pcReturned) {
  if (!LocalServer(pName)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<Monitor> mons = Monitors();
  size_t rec = Level == 1 ? sizeof(MONITOR_INFO_1A) : sizeof(MONITOR_INFO_2A);
  return Answer(pMonitors, cbBuf, pcbNeeded, pcReturned, mons.size(), rec, [&](size_t i, LPBYTE at, Packer& p) {
    char* name = p.Put(mons[i].name);
    if (Level == 1) {
      if (at) reinterpret_cast<MONITOR_INFO_1A*>(at)->pName = name;
      return;
    }
    char* env = p.Put("Windows NT x86");
    char* dll = p.Put(mons[i].dll);
    if (at) *reinterpret_cast<MONITOR_INFO_2A*>(at) = {name, env, dll};
  });
}

}  // extern "C"
