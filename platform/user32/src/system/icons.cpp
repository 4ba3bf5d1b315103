// Icons and cursors: a module's RT_GROUP_ICON / RT_GROUP_CURSOR resources
// (the image nearest the wanted size, scaled to it), the stock icons and
// cursors of our own, drawing through the AND mask and the colour image, and
// the current cursor. An icon handle is a number of the table below, so a
// stale or foreign handle is refused instead of read. Images are
// checked against their resource's size before anything is made; a damaged
// one is refused whole with ERROR_INVALID_DATA.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "internal/controls.h"
#include "internal/display.h"
#include "windows.h"

namespace tl::ui {

namespace {

struct Icon {
  int w = 0, h = 0;
  bool cursor = false;
  bool shared = false;  // stock or LR_SHARED: lives as long as the process
  POINT hot{};
  std::vector<COLORREF> colour;  // top-down, w * h
  std::vector<uint8_t> mask;     // 1: the screen shows through (XORed with colour)
};

std::mutex& TableLock() {
  static std::mutex mu;
  return mu;
}
// Handles are numbers never given twice in a process's life, so a handle
// kept after DestroyIcon names nothing, even when its record's memory has
// gone to a new icon.
// It lives as long as the process (never destroyed at exit), like the
// shared icons it holds.
std::map<uintptr_t, Icon*>& Table() {
  static auto* t = new std::map<uintptr_t, Icon*>;
  return *t;
}

HICON Register(Icon* ic) {
  static uintptr_t next = 0x10000;
  std::lock_guard<std::mutex> g(TableLock());
  next += 4;
  Table()[next] = ic;
  return reinterpret_cast<HICON>(next);
}

// The record behind a handle, or nullptr with ERROR_INVALID_CURSOR_HANDLE.
// Records of unshared icons are freed only by DestroyIcon, which callers
// must not race with drawing the same icon.
const Icon* Find(HICON h) {
  std::lock_guard<std::mutex> g(TableLock());
  auto it = Table().find(reinterpret_cast<uintptr_t>(h));
  if (it == Table().end()) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  return it->second;
}

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// One image of an icon or cursor: a DIB whose height counts the colour rows
// and the AND mask rows below them.
bool Decode(const BYTE* p, DWORD size, Icon* out) {
  if (!p || size < 40) return false;
  uint32_t hs = Le32(p);
  int32_t w = static_cast<int32_t>(Le32(p + 4)), h2 = static_cast<int32_t>(Le32(p + 8));
  uint16_t planes = Le16(p + 12), bpp = Le16(p + 14);
  uint32_t comp = Le32(p + 16), used = Le32(p + 32);
  if (hs < 40 || hs > size || planes != 1 || comp != BI_RGB) return false;
  if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || h2 % 2) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  int h = h2 / 2;
  uint64_t colours = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
  if (colours > 256) return false;
  uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4, mstride = ((w + 31) / 32) * 4;
  uint64_t need = hs + colours * 4 + stride * h + mstride * h;
  if (need > size) return false;
  const BYTE* pal = p + hs;
  const BYTE* bits = pal + colours * 4;
  const BYTE* mbits = bits + stride * h;
  out->w = w;
  out->h = h;
  out->colour.assign(static_cast<size_t>(w) * h, 0);
  out->mask.assign(static_cast<size_t>(w) * h, 0);
  bool alpha = false;
  for (int y = 0; y < h; ++y) {
    const BYTE* row = bits + stride * (h - 1 - y);  // the rows are bottom-up
    const BYTE* mrow = mbits + mstride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      BYTE b = 0, g = 0, r = 0;
      if (bpp <= 8) {
        int bit = x * bpp;
        unsigned v = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (v >= colours) return false;
        b = pal[v * 4], g = pal[v * 4 + 1], r = pal[v * 4 + 2];
      } else {
        const BYTE* px = row + x * (bpp / 8);
        b = px[0], g = px[1], r = px[2];
        if (bpp == 32 && px[3]) alpha = true;
      }
      size_t i = static_cast<size_t>(y) * w + x;
      out->colour[i] = RGB(r, g, b);
      out->mask[i] = (mrow[x / 8] >> (7 - x % 8)) & 1;
    }
  }
  if (alpha) {
    // A 32-bit image with an alpha channel: the alpha decides what shows.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        size_t i = static_cast<size_t>(y) * w + x;
        BYTE a = bits[stride * (h - 1 - y) + x * 4 + 3];
        out->mask[i] = a < 128;
        if (out->mask[i]) out->colour[i] = 0;
      }
  }
  return true;
}

// The image scaled to cx x cy (nearest pixel).
void Scale(Icon* ic, int cx, int cy) {
  if (cx == ic->w && cy == ic->h) return;
  std::vector<COLORREF> c(static_cast<size_t>(cx) * cy);
  std::vector<uint8_t> m(c.size());
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      size_t s = static_cast<size_t>(y * ic->h / cy) * ic->w + x * ic->w / cx;
      c[static_cast<size_t>(y) * cx + x] = ic->colour[s];
      m[static_cast<size_t>(y) * cx + x] = ic->mask[s];
    }
  ic->hot.x = ic->hot.x * cx / ic->w;
  ic->hot.y = ic->hot.y * cy / ic->h;
  ic->colour.swap(c);
  ic->mask.swap(m);
  ic->w = cx;
  ic->h = cy;
}

// ---- stock icons and cursors, drawn once ----

struct Canvas {
  Icon* ic;
  void Put(int x, int y, COLORREF c) {
    if (x < 0 || y < 0 || x >= ic->w || y >= ic->h) return;
    size_t i = static_cast<size_t>(y) * ic->w + x;
    ic->colour[i] = c;
    ic->mask[i] = 0;
  }
  void Disc(int cx, int cy, int r, COLORREF c) {
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Put(x, y, c);
  }
  void Box(int x0, int y0, int x1, int y1, COLORREF c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Put(x, y, c);
  }
  void Line(int x0, int y0, int x1, int y1, int thick, COLORREF c) {
    int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
      int x = n ? x0 + (x1 - x0) * i / n : x0, y = n ? y0 + (y1 - y0) * i / n : y0;
      Box(x - thick / 2, y - thick / 2, x - thick / 2 + thick, y - thick / 2 + thick, c);
    }
  }
  // A 5 x 7 glyph, each dot a 2 x 2 square, its top left at (x, y).
  void Glyph(const char* rows[7], int x, int y, COLORREF c) {
    for (int r = 0; r < 7; ++r)
      for (int k = 0; k < 5; ++k)
        if (rows[r][k] == '#') Box(x + 2 * k, y + 2 * r, x + 2 * k + 2, y + 2 * r + 2, c);
  }
};

const char* kQuestion[7] = {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "};
const char* kInfo[7] = {"  #  ", "     ", " ##  ", "  #  ", "  #  ", "  #  ", " ### "};
const char* kBang[7] = {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "};

Icon* Blank(int w, int h, bool cursor) {
  auto* ic = new (std::nothrow) Icon;
  if (!ic) return nullptr;
  ic->w = w;
  ic->h = h;
  ic->cursor = cursor;
  ic->shared = true;
  ic->colour.assign(static_cast<size_t>(w) * h, 0);
  ic->mask.assign(ic->colour.size(), 1);
  return ic;
}

Icon* StockIcon(WORD id) {
  const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  Icon* ic = Blank(32, 32, false);
  if (!ic) return nullptr;
  Canvas cv{ic};
  switch (id) {
    case 32512:  // the application: a window with a title bar
    case 32517:
      cv.Box(2, 4, 30, 28, black);
      cv.Box(3, 5, 29, 27, white);
      cv.Box(3, 5, 29, 9, RGB(0, 0, 128));
      break;
    case 32513:  // an error: a red disc with a white cross
      cv.Disc(15, 15, 14, RGB(192, 0, 0));
      cv.Line(9, 9, 21, 21, 3, white);
      cv.Line(21, 9, 9, 21, 3, white);
      break;
    case 32514:  // a question: a blue disc with "?"
      cv.Disc(15, 15, 14, RGB(0, 64, 192));
      cv.Glyph(kQuestion, 11, 8, white);
      break;
    case 32515:  // a warning: a yellow triangle with "!"
      for (int y = 2; y < 30; ++y) {
        int half = (y - 2) / 2 + 1;
        cv.Line(16 - half, y, 15 + half, y, 1, black);
        if (y > 3 && y < 29) cv.Line(17 - half, y, 14 + half, y, 1, RGB(255, 220, 0));
      }
      cv.Glyph(kBang, 11, 12, black);
      break;
    case 32516:  // information: a blue disc with "i"
      cv.Disc(15, 15, 14, RGB(0, 64, 192));
      cv.Glyph(kInfo, 11, 8, white);
      break;
    default:
      delete ic;
      return nullptr;
  }
  return ic;
}

Icon* StockCursor(WORD id) {
  const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  Icon* ic = Blank(32, 32, true);
  if (!ic) return nullptr;
  Canvas cv{ic};
  auto arrow = [&] {
    for (int y = 0; y < 17; ++y) cv.Line(0, y, y * 2 / 3, y, 1, y == 16 ? black : white);
    cv.Line(0, 0, 0, 16, 1, black);
    cv.Line(0, 0, 11, 11, 1, black);
    ic->hot = {0, 0};
  };
  switch (id) {
    case 32512:  // the arrow
    case 32516:
    case 32649:
    case 32650:
    case 32651:
      arrow();
      if (id == 32650) cv.Disc(20, 20, 4, black);  // working in the background
      if (id == 32651) cv.Glyph(kQuestion, 16, 10, black);
      break;
    case 32513:  // the text beam
      cv.Line(15, 4, 15, 27, 1, black);
      cv.Line(12, 4, 18, 4, 1, black);
      cv.Line(12, 27, 18, 27, 1, black);
      ic->hot = {15, 15};
      break;
    case 32514:  // the hourglass
      cv.Box(8, 2, 24, 4, black);
      cv.Box(8, 28, 24, 30, black);
      for (int y = 4; y < 28; ++y) {
        int half = std::abs(16 - y) / 2 + 1;
        cv.Line(16 - half, y, 15 + half, y, 1, y < 16 ? white : RGB(192, 160, 0));
        cv.Put(16 - half, y, black);
        cv.Put(15 + half, y, black);
      }
      ic->hot = {15, 15};
      break;
    case 32515:  // the cross
    case 32646:  // move in any direction
      cv.Line(15, 2, 15, 29, id == 32646 ? 2 : 1, black);
      cv.Line(2, 15, 29, 15, id == 32646 ? 2 : 1, black);
      ic->hot = {15, 15};
      break;
    case 32642:  // sizing corner to corner
      cv.Line(6, 6, 25, 25, 2, black);
      ic->hot = {15, 15};
      break;
    case 32643:
      cv.Line(25, 6, 6, 25, 2, black);
      ic->hot = {15, 15};
      break;
    case 32644:  // sizing left and right
      cv.Line(4, 15, 27, 15, 2, black);
      cv.Line(4, 15, 8, 11, 1, black);
      cv.Line(4, 15, 8, 19, 1, black);
      cv.Line(27, 15, 23, 11, 1, black);
      cv.Line(27, 15, 23, 19, 1, black);
      ic->hot = {15, 15};
      break;
    case 32645:  // sizing up and down
      cv.Line(15, 4, 15, 27, 2, black);
      cv.Line(15, 4, 11, 8, 1, black);
      cv.Line(15, 4, 19, 8, 1, black);
      cv.Line(15, 27, 11, 23, 1, black);
      cv.Line(15, 27, 19, 23, 1, black);
      ic->hot = {15, 15};
      break;
    case 32648:  // not allowed: a ring with a bar
      cv.Disc(15, 15, 12, RGB(192, 0, 0));
      cv.Disc(15, 15, 9, white);
      cv.Line(8, 8, 22, 22, 3, RGB(192, 0, 0));
      ic->hot = {15, 15};
      break;
    default:
      delete ic;
      return nullptr;
  }
  return ic;
}

HICON Stock(WORD id, bool cursor) {
  static std::mutex mu;
  static std::map<std::pair<WORD, bool>, HICON> made;
  std::lock_guard<std::mutex> g(mu);
  auto it = made.find({id, cursor});
  if (it != made.end()) return it->second;
  Icon* ic = cursor ? StockCursor(id) : StockIcon(id);
  if (!ic) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HICON h = Register(ic);
  made[{id, cursor}] = h;
  return h;
}

std::string KeyOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(LOWORD(name));
  std::string s = name;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The group's entry nearest cx x cy (the deeper one on a tie); cx 0 takes
// the group's first image at its own size.
HICON FromModule(HINSTANCE inst, LPCSTR name, bool cursor, int cx, int cy, bool shared) {
  HRSRC r = FindResourceA(inst, name, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON);
  if (!r) return nullptr;  // the loader's error stands
  DWORD size = SizeofResource(inst, r);
  const BYTE* g = static_cast<const BYTE*>(LockResource(LoadResource(inst, r)));
  if (!g || size < 6 || Le16(g) != 0 || Le16(g + 2) != (cursor ? 2 : 1) || Le16(g + 4) == 0 ||
      6 + 14u * Le16(g + 4) > size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  int best = -1;
  long bestScore = 0;
  int bestBits = 0;
  for (int i = 0; i < Le16(g + 4); ++i) {
    const BYTE* e = g + 6 + 14 * i;
    int w = cursor ? Le16(e) : (e[0] ? e[0] : 256);
    int h = cursor ? Le16(e + 2) / 2 : (e[1] ? e[1] : 256);
    int bits = Le16(e + 6);
    long score = cx > 0 ? std::labs(w - cx) + std::labs(h - cy) : (i == 0 ? 0 : 1);
    if (best < 0 || score < bestScore || (score == bestScore && bits > bestBits)) {
      best = i;
      bestScore = score;
      bestBits = bits;
    }
  }
  WORD id = Le16(g + 6 + 14 * best + 12);
  HRSRC ir = FindResourceA(inst, MAKEINTRESOURCEA(id), cursor ? RT_CURSOR : RT_ICON);
  if (!ir) return nullptr;
  DWORD isize = SizeofResource(inst, ir);
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(inst, ir)));
  auto* ic = new (std::nothrow) Icon;
  if (!ic) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ic->cursor = cursor;
  ic->shared = shared;
  bool ok = p != nullptr;
  if (ok && cursor) {
    // A cursor image starts with its hot spot.
    ok = isize >= 4;
    if (ok) {
      ic->hot = {Le16(p), Le16(p + 2)};
      p += 4;
      isize -= 4;
    }
  }
  if (!ok || !Decode(p, isize, ic)) {
    delete ic;
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (!cursor) ic->hot = {ic->w / 2, ic->h / 2};
  ic->hot.x = std::min<LONG>(ic->hot.x, ic->w - 1);
  ic->hot.y = std::min<LONG>(ic->hot.y, ic->h - 1);
  if (cx > 0) Scale(ic, cx, cy);
  return Register(ic);
}

HICON Load(HINSTANCE inst, LPCSTR name, bool cursor, int cx, int cy, UINT flags) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!inst && IS_INTRESOURCE(name) && LOWORD(name) >= 32512) return Stock(LOWORD(name), cursor);
  bool shared = (flags & LR_SHARED) != 0;
  static std::mutex mu;
  static std::map<std::tuple<HINSTANCE, std::string, bool, int, int>, HICON> sharedIcons;
  auto key = std::make_tuple(inst, KeyOf(name), cursor, cx, cy);
  if (shared) {
    std::lock_guard<std::mutex> g(mu);
    auto it = sharedIcons.find(key);
    if (it != sharedIcons.end()) return it->second;
  }
  HICON h = FromModule(inst, name, cursor, cx, cy, shared);
  if (h && shared) {
    std::lock_guard<std::mutex> g(mu);
    auto [it, fresh] = sharedIcons.emplace(key, h);
    if (!fresh) h = it->second;  // another thread made it first; this copy stays registered, shared
  }
  return h;
}

std::atomic<HCURSOR> current{nullptr};

// The rows of a bitmap as top-down 32-bit pixels (0x00RRGGBB), or false.
bool ReadBits(HBITMAP bm, int* w, int* h, std::vector<uint32_t>* px) {
  BITMAP info{};
  if (!bm || GetObjectA(bm, sizeof info, &info) != static_cast<int>(sizeof info) || info.bmWidth <= 0 ||
      info.bmHeight <= 0 || info.bmWidth > 256 || info.bmHeight > 512)
    return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = info.bmWidth;
  bi.bmiHeader.biHeight = -info.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  px->assign(static_cast<size_t>(info.bmWidth) * info.bmHeight, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  int got = GetDIBits(dc, bm, 0, static_cast<UINT>(info.bmHeight), px->data(), &bi, DIB_RGB_COLORS);
  DeleteDC(dc);
  if (got != info.bmHeight) return false;
  *w = info.bmWidth;
  *h = info.bmHeight;
  return true;
}

// A 32-bit DIB section (or a monochrome bitmap) of the pixels.
HBITMAP MakeBits(int w, int h, const std::vector<uint32_t>& px, bool mono) {
  if (mono) {
    size_t stride = ((static_cast<size_t>(w) + 15) / 16) * 2;
    std::vector<uint8_t> rows(stride * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (px[static_cast<size_t>(y) * w + x] & 0xFFFFFF)
          rows[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return CreateBitmap(w, h, 1, 1, rows.data());
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bm && bits) memcpy(bits, px.data(), px.size() * 4);
  return bm;
}

uint32_t PixelOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF ColorOf(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

}  // namespace

// An icon or cursor file (.ico, .cur): the image nearest the wanted size,
// decoded as a module's are. Refused whole with ERROR_INVALID_DATA when the
// directory or the image does not fit the file.
HANDLE IconFromFile(const std::vector<BYTE>& f, bool cursor, int cx, int cy) {
  size_t size = f.size();
  const BYTE* g = f.data();
  if (size < 6 || Le16(g) != 0 || Le16(g + 2) != (cursor ? 2 : 1) || Le16(g + 4) == 0 || 6 + 16u * Le16(g + 4) > size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  int best = -1;
  long bestScore = 0;
  int bestBits = 0;
  for (int i = 0; i < Le16(g + 4); ++i) {
    const BYTE* e = g + 6 + 16 * i;
    int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    int bits = cursor ? 0 : Le16(e + 6);
    long score = cx > 0 ? std::labs(w - cx) + std::labs(h - cy) : (i == 0 ? 0 : 1);
    if (best < 0 || score < bestScore || (score == bestScore && bits > bestBits)) {
      best = i;
      bestScore = score;
      bestBits = bits;
    }
  }
  const BYTE* e = g + 6 + 16 * best;
  uint32_t len = Le32(e + 8), off = Le32(e + 12);
  if (off > size || len > size - off) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto* ic = new (std::nothrow) Icon;
  if (!ic) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ic->cursor = cursor;
  if (!Decode(g + off, len, ic)) {
    delete ic;
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // A cursor file keeps its hot spot in the entry's planes and depth.
  ic->hot = cursor ? POINT{Le16(e + 4), Le16(e + 6)} : POINT{ic->w / 2, ic->h / 2};
  ic->hot.x = std::min<LONG>(ic->hot.x, ic->w - 1);
  ic->hot.y = std::min<LONG>(ic->hot.y, ic->h - 1);
  if (cx > 0) Scale(ic, cx, cy);
  return Register(ic);
}

HANDLE LoadIconImage(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & LR_DEFAULTSIZE) {
    if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
  }
  if (cx > 256 || cy > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (cx == 0 && cy > 0) cx = cy;
  if (cy == 0 && cx > 0) cy = cx;
  return Load(inst, name, type == IMAGE_CURSOR, cx, cy, flags);
}

}  // namespace tl::ui

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name) {
  // A module's icons load at the system's icon size and are shared.
  return tl::ui::Load(inst, name, false, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name) {
  return tl::ui::Load(inst, name, true, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED);
}

BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags) {
  (void)step;  // no animated cursors: every step is the one image
  const tl::ui::Icon* ic = tl::ui::Find(icon);
  if (!ic) return FALSE;
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (cx <= 0) cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : ic->w;
  if (cy <= 0) cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : ic->h;
  if ((flags & DI_NORMAL) == 0) flags |= DI_NORMAL;
  if (flicker) {
    RECT r{x, y, x + cx, y + cy};
    FillRect(dc, &r, flicker);
  }
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) {
      size_t s = static_cast<size_t>(j * ic->h / cy) * ic->w + i * ic->w / cx;
      bool through = ic->mask[s] != 0;
      COLORREF c = ic->colour[s];
      if ((flags & DI_NORMAL) == DI_NORMAL) {
        // AND with the mask, then XOR with the colour image.
        if (!through) {
          SetPixel(dc, x + i, y + j, c);
        } else if (c & 0xFFFFFF) {
          COLORREF d = GetPixel(dc, x + i, y + j);
          if (d != CLR_INVALID) SetPixel(dc, x + i, y + j, (d ^ c) & 0xFFFFFF);
        }
      } else if (flags & DI_MASK) {
        SetPixel(dc, x + i, y + j, through ? RGB(255, 255, 255) : RGB(0, 0, 0));
      } else {
        SetPixel(dc, x + i, y + j, c);
      }
    }
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

BOOL WINAPI DestroyIcon(HICON icon) {
  tl::ui::Icon* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(tl::ui::TableLock());
    auto it = tl::ui::Table().find(reinterpret_cast<uintptr_t>(icon));
    if (it == tl::ui::Table().end()) {
      SetLastError(ERROR_INVALID_CURSOR_HANDLE);
      return FALSE;
    }
    if (it->second->shared) return TRUE;  // shared icons stay for the process's life
    gone = it->second;
    tl::ui::Table().erase(it);
  }
  tl::ui::current.compare_exchange_strong(icon, nullptr);
  delete gone;
  return TRUE;
}

BOOL WINAPI DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  if (cursor && !tl::ui::Find(cursor)) return tl::ui::current.load();
  HCURSOR old = tl::ui::current.exchange(cursor);
  if (old != cursor) tl::ui::display::CursorChanged(cursor);
  return old;
}

HCURSOR WINAPI GetCursor(void) { return tl::ui::current.load(); }

BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint32_t> colour, mask;
  tl::ui::Icon copy;
  {
    const tl::ui::Icon* ic = tl::ui::Find(icon);
    if (!ic) return FALSE;
    copy = *ic;
  }
  colour.reserve(copy.colour.size());
  mask.reserve(copy.mask.size());
  for (size_t i = 0; i < copy.colour.size(); ++i) {
    colour.push_back(tl::ui::PixelOf(copy.colour[i]));
    mask.push_back(copy.mask[i] ? 0xFFFFFF : 0);
  }
  HBITMAP m = tl::ui::MakeBits(copy.w, copy.h, mask, true);
  HBITMAP c = m ? tl::ui::MakeBits(copy.w, copy.h, colour, false) : nullptr;
  if (!m || !c) {
    if (m) DeleteObject(m);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  info->fIcon = copy.cursor ? FALSE : TRUE;
  info->xHotspot = static_cast<DWORD>(copy.hot.x);
  info->yHotspot = static_cast<DWORD>(copy.hot.y);
  info->hbmMask = m;
  info->hbmColor = c;
  return TRUE;
}

HICON WINAPI CreateIconIndirect(PICONINFO info) {
  int mw = 0, mh = 0, cw = 0, ch = 0;
  std::vector<uint32_t> mask, colour;
  if (!info || !tl::ui::ReadBits(info->hbmMask, &mw, &mh, &mask)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (info->hbmColor) {
    if (!tl::ui::ReadBits(info->hbmColor, &cw, &ch, &colour) || cw != mw || ch != mh) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  } else {
    // A monochrome icon: the AND mask above the XOR image in one bitmap.
    if (mh % 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    mh /= 2;
    colour.assign(mask.begin() + static_cast<long>(mask.size() / 2), mask.end());
    mask.resize(mask.size() / 2);
  }
  auto* ic = new (std::nothrow) tl::ui::Icon;
  if (!ic) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ic->w = mw;
  ic->h = mh;
  ic->cursor = !info->fIcon;
  ic->hot = info->fIcon ? POINT{mw / 2, mh / 2}
                        : POINT{static_cast<LONG>(std::min<DWORD>(info->xHotspot, static_cast<DWORD>(mw - 1))),
                                static_cast<LONG>(std::min<DWORD>(info->yHotspot, static_cast<DWORD>(mh - 1)))};
  ic->colour.resize(mask.size());
  ic->mask.resize(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    ic->colour[i] = tl::ui::ColorOf(colour[i]);
    ic->mask[i] = (mask[i] & 0xFFFFFF) ? 1 : 0;
  }
  return tl::ui::Register(ic);
}

HICON WINAPI CopyIcon(HICON icon) {
  auto* ic = new (std::nothrow) tl::ui::Icon;
  if (!ic) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    const tl::ui::Icon* from = tl::ui::Find(icon);
    if (!from) {
      delete ic;
      return nullptr;
    }
    *ic = *from;
  }
  ic->shared = false;  // a copy is the caller's to destroy
  return tl::ui::Register(ic);
}

}  // extern "C"
