// tlrecmon, a port monitor for the spooler tests: each port appends what is
// written to it to a file, taking at most 1000 bytes a call, so that callers
// must loop until every byte is taken. Its port keys hold:
//   "Output"  (text)   the Windows path of the file the port appends to
//   "FailAt"  (DWORD)  optional: a write that would pass this many bytes of a
//                      document fails with the error in "Error"
//   "Error"   (DWORD)  the error of that failure
//   "Delay"   (DWORD)  optional: real milliseconds each write takes, so that
//                      a test can act while a job is being sent
//   "StallAt" (DWORD)  optional: once this many bytes of a document are
//                      taken, a write answers success having taken none
// It also appends "start <job>\n" and "end\n" lines to "<Output>.log".
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "windows.h"
#include "winspool.h"

namespace {

struct Port {
  std::string output;
  DWORD failAt = 0xFFFFFFFFu, error = ERROR_WRITE_FAULT;
  DWORD written = 0;
  DWORD delayMs = 0;
  DWORD stallAt = 0xFFFFFFFFu;
};

std::mutex g_mu;
std::map<HANDLE, std::unique_ptr<Port>> g_ports;
uintptr_t g_next = 0x5100;
HKEY g_root = nullptr;
std::string g_root9x;

void Append(const std::string& path, const void* data, DWORD n) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD w;
  WriteFile(f, data, n, &w, nullptr);
  CloseHandle(f);
}

void Log(const Port& p, const std::string& line) { Append(p.output + ".log", line.data(), DWORD(line.size())); }

BOOL Open(const std::string& name, PHANDLE out) {
  HKEY ports = nullptr;
  LONG rc = g_root ? RegOpenKeyExA(g_root, ("Ports\\" + name).c_str(), 0, KEY_READ, &ports)
                   : RegOpenKeyExA(HKEY_LOCAL_MACHINE, (g_root9x + "\\Ports\\" + name).c_str(), 0, KEY_READ, &ports);
  if (rc != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  auto p = std::make_unique<Port>();
  char buf[MAX_PATH] = {};
  DWORD cb = sizeof buf - 1, type;
  RegQueryValueExA(ports, "Output", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
  p->output = buf;
  cb = 4;
  RegQueryValueExA(ports, "FailAt", nullptr, &type, reinterpret_cast<BYTE*>(&p->failAt), &cb);
  cb = 4;
  RegQueryValueExA(ports, "Error", nullptr, &type, reinterpret_cast<BYTE*>(&p->error), &cb);
  cb = 4;
  RegQueryValueExA(ports, "Delay", nullptr, &type, reinterpret_cast<BYTE*>(&p->delayMs), &cb);
  if (p->delayMs > 1000) p->delayMs = 1000;
  cb = 4;
  RegQueryValueExA(ports, "StallAt", nullptr, &type, reinterpret_cast<BYTE*>(&p->stallAt), &cb);
  RegCloseKey(ports);
  std::lock_guard<std::mutex> g(g_mu);
  HANDLE h = reinterpret_cast<HANDLE>(g_next += 4);
  g_ports[h] = std::move(p);
  *out = h;
  return TRUE;
}

Port* Find(HANDLE h) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_ports.find(h);
  return it == g_ports.end() ? nullptr : it->second.get();
}

BOOL WINAPI OpenPortW(HANDLE, LPWSTR pName, PHANDLE pHandle) {
  char name[512];
  int n = WideCharToMultiByte(CP_ACP, 0, pName, -1, name, sizeof name, nullptr, nullptr);
  if (n <= 0) return FALSE;
  return Open(name, pHandle);
}
BOOL WINAPI OpenPortA(LPSTR pName, PHANDLE pHandle) { return Open(pName, pHandle); }

BOOL StartDoc(HANDLE h, DWORD job) {
  Port* p = Find(h);
  if (!p) return FALSE;
  p->written = 0;
  Log(*p, "start " + std::to_string(job) + "\n");
  return TRUE;
}
BOOL WINAPI StartDocPortW(HANDLE h, LPWSTR, DWORD job, DWORD, LPBYTE) { return StartDoc(h, job); }
BOOL WINAPI StartDocPortA(HANDLE h, LPSTR, DWORD job, DWORD, LPBYTE) { return StartDoc(h, job); }

BOOL WINAPI WritePort(HANDLE h, LPBYTE data, DWORD cb, LPDWORD written) {
  Port* p = Find(h);
  if (!p) return FALSE;
  DWORD n = cb < 1000 ? cb : 1000;
  if (p->written >= p->stallAt) {
    *written = 0;
    return TRUE;
  }
  if (n > p->stallAt - p->written) n = p->stallAt - p->written;
  if (p->written + n > p->failAt) {
    *written = 0;
    SetLastError(p->error);
    return FALSE;
  }
  if (p->delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(p->delayMs));
  Append(p->output, data, n);
  p->written += n;
  *written = n;
  return TRUE;
}

BOOL WINAPI EndDocPort(HANDLE h) {
  Port* p = Find(h);
  if (!p) return FALSE;
  Log(*p, "end\n");
  return TRUE;
}

BOOL WINAPI ClosePort(HANDLE h) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_ports.erase(h) ? TRUE : FALSE;
}

MONITOR2 g_m2 = [] {
  MONITOR2 m{};
  m.cbSize = sizeof m;
  m.pfnOpenPort = OpenPortW;
  m.pfnStartDocPort = StartDocPortW;
  m.pfnWritePort = WritePort;
  m.pfnEndDocPort = EndDocPort;
  m.pfnClosePort = ClosePort;
  return m;
}();

}  // namespace

TL_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor) {
  g_root = init->hckRegistryRoot;
  *monitor = reinterpret_cast<HANDLE>(0x5000);
  return &g_m2;
}

TL_EXPORT BOOL WINAPI InitializeMonitorEx(LPSTR root, LPMONITOREX ex) {
  g_root9x = root;
  ex->dwMonitorSize = sizeof(MONITOR);
  ex->Monitor = MONITOR{};
  ex->Monitor.pfnOpenPort = OpenPortA;
  ex->Monitor.pfnStartDocPort = StartDocPortA;
  ex->Monitor.pfnWritePort = WritePort;
  ex->Monitor.pfnEndDocPort = EndDocPort;
  ex->Monitor.pfnClosePort = ClosePort;
  return TRUE;
}
