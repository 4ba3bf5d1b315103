// Snapshots: a top-level window's surface, frame included, as a 24-bit PNG.
// The window's thread first paints what is invalid (the snapshot waits for
// a busy thread up to its time-out, then takes the surface as it is and
// journals that), so the picture is what a user would see.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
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

bool WritePng(const char* path, int w, int h, const std::vector<uint8_t>& rgb) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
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
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    remove(path);
    SetLastError(ERROR_WRITE_FAULT);
  }
  return ok;
}

}  // namespace

BOOL SnapshotPart(HWND top, const char* hostPath, const RECT* crop, DWORD timeoutMs) {
  if (!hostPath || !*hostPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!LocalRef(top)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (GetAncestor(top, GA_ROOT) != top) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool painted = PaintAll(top, timeoutMs);
  // A round trip to the window's thread: what it drew before is all there.
  DWORD_PTR res;
  if (!SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &res)) painted = false;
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

}  // namespace tl::ui::script

extern "C" BOOL WINAPI TlUiSnapshot(HWND hWnd, const char* hostPath) {
  return tl::ui::script::SnapshotPart(hWnd, hostPath, nullptr, 5000);
}
