// The hand-over of a finished image job: to a dispatcher already busy with
// another fax only a nudge (it shows its busy message, the new job is
// dropped); otherwise a new dispatcher, started by its full quoted path in
// the system folder, reads the job record from a pipe whose read end alone
// it inherits. No wait here is without a limit, so a hung or missing
// dispatcher never holds up the printing application for long.
#include <cstring>

#include "faxspool.h"

namespace faxspool {

namespace {

const char kDispatcherClass[] = "ZY5_FXDSP_CLASS";
constexpr UINT kBusyTimeout = 5000;      // ms, scaled clock
constexpr DWORD kWindowTimeout = 10000;  // ms, scaled clock

// Copies at most `max` bytes of ANSI text, never ending inside a
// double-byte character, and terminates it.
void CopyText(char* out, size_t max, const std::string& s) {
  size_t n = 0;
  while (n < s.size()) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(s[n])) ? 2 : 1;
    if (n + step > max || n + step > s.size()) break;
    n += step;
  }
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

bool SameText(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto low = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

BOOL Fail(Document& doc, DWORD error) {
  if (!doc.path.empty()) DeleteFileA(doc.path.c_str());
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::string DeviceOfDriver(const std::string& driver) {
  if (driver.empty()) return {};
  HKEY devices;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Devices", 0, KEY_READ, &devices) != ERROR_SUCCESS)
    return {};
  std::string found;
  char name[256];
  for (DWORD i = 0; found.empty() && i < 4096; ++i) {
    DWORD len = sizeof name;
    if (RegEnumKeyExA(devices, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY dev;
    if (RegOpenKeyExA(devices, name, 0, KEY_READ, &dev) != ERROR_SUCCESS) continue;
    char value[261] = {};
    DWORD type = 0, size = sizeof value - 1;
    if (RegQueryValueExA(dev, "FaxDriver", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ && SameText(driver, value))
      found = name;
    RegCloseKey(dev);
  }
  RegCloseKey(devices);
  return found.size() <= 11 ? found : std::string();
}

void FillJob(const Document& doc, FaxDispatchJob* job) {
  memset(job, 0, sizeof *job);
  CopyText(job->szDocument, sizeof job->szDocument - 1, doc.path);
  CopyText(job->szName, 64, doc.docName);
  std::string device = DeviceOfDriver(doc.driverName);
  CopyText(job->szDevice, sizeof job->szDevice - 1, device);
  job->dwResolution = 1;  // fine
  job->dwPageHeight = doc.firstPageRows;
}

BOOL Dispatch(Document& doc) {
  if (HWND busy = FindWindowA(kDispatcherClass, nullptr)) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(busy, WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, kBusyTimeout, &answer);
    return Fail(doc, ERROR_BUSY);
  }
  if (doc.path.size() >= sizeof FaxDispatchJob{}.szDocument) return Fail(doc, ERROR_FILENAME_EXCED_RANGE);
  FaxDispatchJob job;
  FillJob(doc, &job);

  char sys[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(sys, sizeof sys);
  if (n == 0 || n >= sizeof sys) return Fail(doc, ERROR_PATH_NOT_FOUND);
  std::string program = std::string(sys) + "\\faxsched.exe";

  // The write end is never inheritable, not even for a moment, so that no
  // other child of this process can hold it and keep the pipe open.
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, sizeof job)) return Fail(doc, GetLastError());
  DWORD written = 0;
  BOOL wrote = SetHandleInformation(r, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
               WriteFile(w, &job, sizeof job, &written, nullptr) && written == sizeof job;
  DWORD e = GetLastError();
  CloseHandle(w);
  if (!wrote) {
    CloseHandle(r);
    return Fail(doc, e ? e : ERROR_WRITE_FAULT);
  }
  std::string line = "\"" + program + "\" " + std::to_string(reinterpret_cast<uintptr_t>(r));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  e = GetLastError();
  CloseHandle(r);
  if (!started) return Fail(doc, e ? e : ERROR_FILE_NOT_FOUND);
  CloseHandle(pi.hThread);
  // The fax stays "in progress" until the dispatcher shows its window.
  DWORD begin = GetTickCount();
  while (!FindWindowA(kDispatcherClass, nullptr) && GetTickCount() - begin < kWindowTimeout)
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
  CloseHandle(pi.hProcess);
  return TRUE;
}

}  // namespace faxspool
