// Snapshots: a top-level window's surface, frame included, as a 24-bit PNG.
// The window's thread first paints what is invalid (the snapshot waits for
// a busy thread up to its time-out, then takes the surface as it is and
// journals that), so the picture is what a user would see.
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/sysinfo.h"
#include "internal/ui.h"
#include "internal/uiscript.h"

namespace tl::ui {
std::string Quote(const std::u16string& s);
}

namespace tl::ui::script {

namespace {

// Lets the thread of `h` paint it and its visible children; false when a
// thread did not answer in time.
bool PaintAll(HWND h, DWORD timeoutMs) {
  bool ok = true;
  RECT r;
  if (GetUpdateRect(h, &r, FALSE)) {
    DWORD_PTR res;
    if (!SendMessageTimeoutW(h, WM_PAINT, 0, 0, SMTO_NORMAL, timeoutMs, &res)) ok = false;
  }
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) kids = w->children;
  }
  for (HWND c : kids)
    if (IsWindowVisible(c)) ok = PaintAll(c, timeoutMs) && ok;
  return ok;
}

// Encodes the picture into `f`; false when libpng gave up.
bool EncodePng(FILE* f, int w, int h, const std::vector<uint8_t>& rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
      png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3));
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return ok;
}

// Writes beside `path` and renames the file into place, so the picture is
// never seen half-written, and two writers of one name (a busy thread that
// answers late, and the helper) leave one whole picture.
bool WritePng(const char* path, int w, int h, const std::vector<uint8_t>& rgb) {
  static std::atomic<unsigned> serial{0};
  std::string part = std::string(path) + "." + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".part";
  FILE* f = fopen(part.c_str(), "wb");
  if (!f) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  bool ok = EncodePng(f, w, h, rgb);
  if (fclose(f) != 0) ok = false;
  if (ok && rename(part.c_str(), path) != 0) ok = false;
  if (!ok) {
    remove(part.c_str());
    SetLastError(ERROR_WRITE_FAULT);
  }
  return ok;
}

// False (with the error set) unless `top` is a top-level window of this
// process and `hostPath` names a file.
bool CheckTarget(HWND top, const char* hostPath) {
  if (!hostPath || !*hostPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!LocalRef(top)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (GetAncestor(top, GA_ROOT) != top) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Writes the surface of `top` as it stands (read under the process's
// window lock) and journals it; `painted` false says its threads did not
// paint first.
BOOL WriteSurface(HWND top, const char* hostPath, const RECT* crop, bool painted) {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* wnd = LocalLocked(top);
    if (!wnd) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT all{0, 0, wnd->rect.right - wnd->rect.left, wnd->rect.bottom - wnd->rect.top};
    RECT part = all;
    if (crop && !IntersectRect(&part, crop, &all)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    w = part.right - part.left;
    h = part.bottom - part.top;
    if (w <= 0 || h <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0xFF);
    // A window never drawn shows nothing yet: white.
    if (auto& s = wnd->surface) {
      for (int y = 0; y < h; ++y) {
        int sy = part.top + y;
        if (sy >= s->Height()) break;
        const uint8_t* row = s->Row(sy);
        uint8_t* out = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x) {
          int sx = part.left + x;
          if (sx >= s->Width()) break;
          out[x * 3 + 0] = row[sx * 4 + 2];
          out[x * 3 + 1] = row[sx * 4 + 1];
          out[x * 3 + 2] = row[sx * 4 + 0];
        }
      }
      // The caret in its shown state, over what was painted.
      std::vector<RECT> carets = CaretRectsLocked(*wnd);
      for (RECT& r : carets) OffsetRect(&r, -part.left, -part.top);
      InvertRects(rgb.data(), w, h, static_cast<size_t>(w) * 3, 3, carets);
    }
  }
  if (!WritePng(hostPath, w, h, rgb)) return FALSE;
  std::u16string name;
  Utf8ToUtf16(hostPath, &name);
  char hw[24];
  snprintf(hw, sizeof hw, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(top)));
  std::string f = std::string("hwnd=") + hw + " width=" + std::to_string(w) + " height=" + std::to_string(h) +
                  " file=" + Quote(name) + (painted ? "" : " busy=1");
  TlUiJournal("snapshot", f.c_str());
  return TRUE;
}

// The process's snapshot helper: a thread of the layer with a message-only
// window that answers only the layer's queries, so a snapshot of a window
// whose own thread is busy can still be taken from another process.
constexpr char kHelperClass[] = "TlUiSnapshotHelper";
std::atomic<bool> g_helperStop{false};
std::atomic<DWORD> g_helperTid{0};
// Set, under its mutex, when the helper has ended; the process's exit waits
// on it.
struct HelperEnd {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};
HelperEnd& TheHelperEnd() {
  static auto* e = new HelperEnd;  // the exit handler runs among static destructors
  return *e;
}

void HelperMain() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = kHelperClass;
  RegisterClassA(&wc);  // fails harmlessly when it is there already
  HWND h = CreateWindowExA(0, kHelperClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (h) {
    // The queue exists now: a stop asked from here on posts its WM_QUIT to it.
    g_helperTid.store(GetCurrentThreadId());
    MSG m;
    while (!g_helperStop.load() && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    DestroyWindow(h);
  }
  HelperEnd& e = TheHelperEnd();
  {
    std::lock_guard<std::mutex> g(e.mu);
    e.done = true;
  }
  e.cv.notify_all();
}

}  // namespace

void StartSnapshotHelper() {
  static std::once_flag once;
  std::call_once(once, [] {
    static std::thread* helper = new std::thread(HelperMain);
    atexit([] {
      g_helperStop.store(true);
      if (DWORD tid = g_helperTid.load()) PostThreadMessageA(tid, WM_QUIT, 0, 0);
      // Joined once it has ended, so its queue goes before the process's
      // tables; one held up (by a snapshot being written) is left after a
      // real second. Its end wakes the wait, which used to sleep a whole
      // millisecond before its first look at every exit.
      HelperEnd& e = TheHelperEnd();
      bool done;
      {
        std::unique_lock<std::mutex> g(e.mu);
        done = e.cv.wait_for(g, std::chrono::seconds(1), [&e] { return e.done; });
      }
      if (done)
        helper->join();
      else
        helper->detach();
    });
  });
}

BOOL SnapshotPart(HWND top, const char* hostPath, const RECT* crop, DWORD timeoutMs) {
  if (!CheckTarget(top, hostPath)) return FALSE;
  bool painted = PaintAll(top, timeoutMs);
  // A round trip to the window's thread: what it drew before is all there.
  DWORD_PTR res;
  if (!SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &res)) painted = false;
  return WriteSurface(top, hostPath, crop, painted);
}

BOOL SnapshotAsIs(HWND top, const char* hostPath, const RECT* crop) {
  if (!CheckTarget(top, hostPath)) return FALSE;
  return WriteSurface(top, hostPath, crop, false);
}

HWND SnapshotHelperOf(HWND top) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(top, &pid)) return nullptr;
  for (HWND h = nullptr; (h = FindWindowExA(HWND_MESSAGE, h, kHelperClass, nullptr)) != nullptr;) {
    DWORD of = 0;
    if (GetWindowThreadProcessId(h, &of) && of == pid) return h;
  }
  return nullptr;
}

}  // namespace tl::ui::script

extern "C" BOOL WINAPI TlUiSnapshot(HWND hWnd, const char* hostPath) {
  return tl::ui::script::SnapshotPart(hWnd, hostPath, nullptr, 5000);
}
