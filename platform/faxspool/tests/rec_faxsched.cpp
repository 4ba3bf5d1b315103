// tlrecsched, a recording dispatcher placed as faxsched.exe in a test
// root's system folder. It reads the job record from the handle its command
// line names and writes a new file C:\sched\rec*.TMP: the command line, a line
// "read <bytes> <error of a second read> mutex <0|1> job <0|1>" (whether
// ZY5_FAX_BLOCKING_OBJ and the job file existed when it started), then the
// bytes it read. Its [Sched] Mode in C:\sched\sched.ini:
//   0  ends at once (the default)
//   1  shows a window of class ZY5_FXDSP_CLASS, appends "busy" to
//      C:\sched\busy.log for each WM_USER+1, and ends when the event
//      "SchedQuit" is set (60 s at most)
//   2  the same window, but its thread never reads its messages (hung)
#include <cstdlib>
#include <string>

#include "faxpage.h"
#include "windows.h"

namespace {

void Append(const char* path, const std::string& text) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD w = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &w, nullptr);
  CloseHandle(f);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 1) {
    Append("C:\\sched\\busy.log", "busy\n");
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int main() {
  std::string line = GetCommandLineA();
  // The handle number follows the quoted program name.
  size_t at = line[0] == '"' ? line.find('"', 1) + 1 : line.find(' ');
  std::string rest = at < line.size() ? line.substr(at) : std::string();
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(atol(rest.c_str())));
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "ZY5_FAX_BLOCKING_OBJ");
  if (mutex) CloseHandle(mutex);
  FaxDispatchJob job{};
  DWORD got = 0, second = 0;
  if (!ReadFile(h, &job, sizeof job, &got, nullptr)) got = 0;
  char more[8];
  DWORD extra = 0;
  if (!ReadFile(h, more, sizeof more, &extra, nullptr)) second = GetLastError();
  CloseHandle(h);
  job.szDocument[sizeof job.szDocument - 1] = '\0';
  bool jobFile = GetFileAttributesA(job.szDocument) != INVALID_FILE_ATTRIBUTES;
  char path[MAX_PATH];
  if (!GetTempFileNameA("C:\\sched", "rec", 0, path)) return 4;
  std::string rec = line + "\nread " + std::to_string(got) + " " + std::to_string(second) + " mutex " +
                    (mutex ? "1" : "0") + " job " + (jobFile ? "1" : "0") + "\n" +
                    std::string(reinterpret_cast<const char*>(&job), got);
  Append(path, rec);

  int mode = static_cast<int>(GetPrivateProfileIntA("Sched", "Mode", 0, "C:\\sched\\sched.ini"));
  if (mode == 0) return 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "ZY5_FXDSP_CLASS";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "ZY5_FXDSP_CLASS", "ZY5_FAX_DISPATCHER", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                           nullptr, nullptr, nullptr);
  if (!w) return 3;
  HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, "SchedQuit");
  for (int i = 0; i < 6000; ++i) {
    if (WaitForSingleObject(quit, 10) == WAIT_OBJECT_0) break;
    MSG m;
    while (mode == 1 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  DestroyWindow(w);
  return 0;
}
