// stackclient's roads through the device interface: a scan through scanif's
// scan client as the scanner engines run one (ZysifJobStart, ZysifJobRead
// until the page ends, ZysifJobEnd), and the scan button's event through
// scanif's scan event client to a window of this program.
#include "ifroads.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "devscan.h"
#include "devsim/devsim.h"
#include "mfd.h"
#include "usbio/published.h"
#include "windows.h"
#include "zysif_client.h"

extern char** environ;

namespace {

constexpr DWORD kEventMessage = 1280;
const char kMonitorReady[] = "StackclientMonitorReady";
const char kEventsDone[] = "StackclientEventsDone";

int Failed(const std::string& why) {
  printf("FAILED: %s\n", why.c_str());
  return 1;
}

std::string Error(DWORD r) { return "error " + std::to_string(r); }

// Waits up to `seconds` of real time for `event`, not on the scaled clock: a
// process starting on a loaded machine takes what it takes, whatever the
// scale of the device's waits. Gives up early once `child` (if any) has
// ended, and then clears `child`.
bool WaitReal(HANDLE event, int seconds, pid_t* child) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return true;
    if (child && *child > 0 && waitpid(*child, nullptr, WNOHANG) == *child) {
      *child = 0;
      return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
    usleep(10000);
  }
  return false;
}

// Runs a device-script line on the device that serves the root.
bool DeviceScript(const std::string& line) {
  for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices())
    for (const usbio::PublishedInterface& i : d.interfaces)
      if (devsim::RemoteScript(i.devicePath, line)) return true;
  return false;
}

}  // namespace

int IfScan(const ScanRequest& r) {
  const DWORD colour = r.mode == "colour" ? SCAN_COLOR_RGB : r.mode == "grey" ? SCAN_COLOR_GREY : SCAN_COLOR_BW;
  // The window in 1/1200 inch: the model's whole glass (8.5 x 11.7 inches on
  // the QD250, 8.5 x 13.8 on the QD210) or a letter sheet in the feeder.
  const DWORD width = 10200, height = r.feeder ? 13200 : r.device == "NS-RD5" ? 16560 : 14040;
  const int pixels = static_cast<int>(width * r.dpi / 1200), lines = static_cast<int>(height * r.dpi / 1200);
  printf("Scanning %s in %s at %u dpi (%d x %d pixels) through scanif on %s\n",
         r.feeder ? "a sheet of the document feeder" : "the whole glass", r.mode.c_str(), static_cast<unsigned>(r.dpi),
         pixels, lines, r.port.c_str());
  ZysifLib zi{"scanif.DLL"};
  if (!zi.Load()) return Failed("the scanner build of the device interface could not be used");
  ZysifHandle h = nullptr;
  DWORD rc = zi.OpenDevice(ZYSIF_CLIENT_SCAN, r.device.c_str(), r.port.c_str(), &h);
  if (rc != 0) {
    zi.Shutdown();
    return Failed("ZysifOpenDevice(scan client, " + r.device + ", " + r.port + ") answered " + Error(rc));
  }
  printf("  opened a scan client of %s on %s\n", r.device.c_str(), r.port.c_str());
  ZYSIF_SCAN_JOB job = {};
  job.ResolutionH = job.ResolutionV = r.dpi;
  job.PixelWidth = static_cast<DWORD>(pixels);  // the window in pixels and lines at the resolution
  job.PixelHeight = static_cast<DWORD>(lines);
  job.DataFormat = colour;
  job.Brightness = job.Contrast = 0x80;
  job.ScanUnitType = r.feeder ? SCAN_UNIT_ADF : SCAN_UNIT_FLATBED;
  DWORD unused = 0;
  std::vector<BYTE> data;
  std::string why;
  WORD state = MJOB_NO_DATA;
  DWORD start = GetTickCount();
  rc = zi.JobStart(h, &job, &unused);
  if (rc != 0) {
    why = "ZysifJobStart answered " + Error(rc);
  } else {
    std::vector<BYTE> buffer(65536);
    // Bounded: a page that stops coming ends the road.
    for (int reads = 0; reads < 100000; ++reads) {
      DWORD n = 0;
      rc = zi.JobRead(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &state);
      data.insert(data.end(), buffer.begin(), buffer.begin() + n);
      if (rc != 0) {
        why = "ZysifJobRead answered " + Error(rc) + " after " + std::to_string(data.size()) + " bytes";
        break;
      }
      if (state == MJOB_END_PAGE || state == MJOB_END_DATA) break;
    }
    if (why.empty() && state != MJOB_END_PAGE && state != MJOB_END_DATA) why = "the page did not end";
    zi.JobEnd(h);
    ZYSIF_JOB_STATUS st = {};
    if (zi.GetJobStatus(h, &st) == 0)
      printf("  read %zu bytes in %u ms, page state %u (%s), job status %u, error %u\n", data.size(),
             static_cast<unsigned>(GetTickCount() - start), state,
             state == MJOB_END_PAGE   ? "another page follows"
             : state == MJOB_END_DATA ? "the last page"
                                      : "not ended",
             st.JobStatus, st.JobError);
  }
  zi.CloseDevice(h);
  zi.Shutdown();
  if (!why.empty()) return Failed(why);
  size_t lineBytes = colour == SCAN_COLOR_RGB ? 3u * pixels : colour == SCAN_COLOR_GREY ? pixels : (pixels + 7) / 8;
  if (data.size() != lineBytes * lines)
    return Failed(std::to_string(data.size()) + " bytes, but a page of " + std::to_string(pixels) + " x " +
                  std::to_string(lines) + " pixels holds " + std::to_string(lineBytes * lines));
  if (!WritePng(r.out, data, pixels, lines, colour)) return Failed("the page could not be written to " + r.out);
  printf("Wrote the page (%d x %d pixels, %s) to %s.\n", pixels, lines, colour == SCAN_COLOR_RGB ? "RGB" : "grey",
         r.out.c_str());
  return 0;
}

int IfMonitor(const std::string& device, const std::string& port) {
  ZysifLib zi{"scanif.DLL"};
  if (!zi.Load(false)) return 1;
  ZysifHandle h = nullptr;
  DWORD rc = zi.OpenDevice(ZYSIF_CLIENT_SCAN, device.c_str(), port.c_str(), &h);
  if (rc != 0) {
    zi.Shutdown();
    return Failed("the still-image monitor's scan client did not open: " + Error(rc));
  }
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kMonitorReady);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, kEventsDone);
  SetEvent(ready);
  // The events road sets `done` when it has its message, or kills this
  // process when it gives up.
  int result = WaitReal(done, 120, nullptr) ? 0 : 1;
  zi.CloseDevice(h);
  zi.Shutdown();
  CloseHandle(ready);
  CloseHandle(done);
  return result;
}

int IfEvents(const std::string& device, const std::string& port) {
  printf("Waiting for the scan button of %s through scanif's event client\n", device.c_str());
  ZysifLib zi{"scanif.DLL"};
  if (!zi.Load()) return Failed("the scanner build of the device interface could not be used");
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "StackclientEvents";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "stackclient events", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
  ZysifHandle h = nullptr;
  DWORD rc = window ? zi.OpenDevice(ZYSIF_CLIENT_SCANEVENT, device.c_str(), port.c_str(), &h) : ERROR_INVALID_HANDLE;
  if (rc == 0) rc = zi.RegisterEventMsg(h, window, kEventMessage);
  if (rc != 0) {
    if (h) zi.CloseDevice(h);
    zi.Shutdown();
    return Failed("the event client could not be registered: " + Error(rc));
  }
  printf("  registered a hidden window for message %u on \\\\.\\mailslot\\Scanner\\%s\n",
         static_cast<unsigned>(kEventMessage), device.c_str());

  // The device's events reach the mailslot from a process on the device's
  // event path: a still-image monitor, this program again under that name.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kMonitorReady);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, kEventsDone);
  ResetEvent(ready);
  ResetEvent(done);
  std::string name = "stimon.exe";
  std::vector<char*> argv = {name.data(),
                             const_cast<char*>("monitor"),
                             const_cast<char*>("--device"),
                             const_cast<char*>(device.c_str()),
                             const_cast<char*>("--port"),
                             const_cast<char*>(port.c_str()),
                             nullptr};
  pid_t pid = 0;
  std::string why;
  fflush(stdout);
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    pid = 0;
    why = "the still-image monitor could not be started";
  } else if (!WaitReal(ready, 60, &pid)) {
    why = pid > 0 ? "the still-image monitor did not open the scanner within 60 seconds"
                  : "the still-image monitor ended before it opened the scanner";
  } else {
    printf("  a still-image monitor (process %d) listens for the device's events\n", static_cast<int>(pid));
    if (!DeviceScript("event button")) {
      why = "devsim did not take the scan button";
    } else {
      printf("  devsim pressed its scan button\n");
      bool got = false;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!got && std::chrono::steady_clock::now() < end) {
        MSG m;
        while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) {
          if (m.message != kEventMessage) continue;
          printf("  message %u arrived: wParam %u (%s), lParam %u (device type)\n", m.message,
                 static_cast<unsigned>(m.wParam), m.wParam == 3 ? "scan button" : "another event",
                 static_cast<unsigned>(m.lParam));
          got = m.wParam == 3;
        }
        if (!got) usleep(20000);
      }
      if (!got) why = "no scan-button message arrived within 30 seconds";
    }
  }
  SetEvent(done);
  if (pid > 0) {
    // The monitor shares this program's output: one left running would hold
    // it open after this program ended.
    int i = 0;
    while (i < 600 && waitpid(pid, nullptr, WNOHANG) == 0) {
      usleep(50000);
      ++i;
    }
    if (i == 600) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  CloseHandle(ready);
  CloseHandle(done);
  zi.UnregisterEvent(h);
  zi.CloseDevice(h);
  zi.Shutdown();
  DestroyWindow(window);
  if (!why.empty()) return Failed(why);
  printf("The scan button reached the window through the event client.\n");
  return 0;
}
