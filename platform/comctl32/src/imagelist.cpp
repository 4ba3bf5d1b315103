// Image lists: images of one size kept as 32-bit pixels with a mask of
// their transparent pixels; the colours are those the list's depth
// (ILC_COLOR4 to ILC_COLOR32) can hold. A bitmap added is cut into images of the list's
// width; the mask comes from a monochrome bitmap (white is transparent) or
// from a mask colour. Drawing puts the transparent pixels in the list's
// background colour (ILD_NORMAL with one set) or leaves them
// (ILD_TRANSPARENT, or no background colour); ILD_SELECTED and ILD_FOCUS
// blend the image half and a quarter with the highlight colour.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "internal/controls.h"

struct _IMAGELIST {
  int cx = 16, cy = 16;
  UINT flags = 0;
  int grow = 4;
  COLORREF bk = CLR_NONE;
  std::vector<std::vector<uint32_t>> pixels;  // 0x00RRGGBB, top-down
  std::vector<std::vector<uint8_t>> masks;    // 1: transparent
};

namespace {

// The lists made and not yet destroyed: a handle destroyed twice, or one
// that never was a list, is refused instead of freed.
std::mutex& LiveLock() {
  static std::mutex m;
  return m;
}
std::unordered_set<HIMAGELIST>& Live() {
  static auto* s = new std::unordered_set<HIMAGELIST>;
  return *s;
}

// The pixels of a bitmap, 32 bits top-down (0x00RRGGBB); empty when it
// cannot be read.
std::vector<uint32_t> Pixels(HBITMAP bm, int* w, int* h) {
  BITMAP info{};
  if (!bm || !GetObjectA(bm, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0 || info.bmWidth > 32767 ||
      info.bmHeight > 32767)
    return {};
  *w = info.bmWidth;
  *h = info.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = *w;
  bi.bmiHeader.biHeight = -*h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> px(static_cast<size_t>(*w) * static_cast<size_t>(*h));
  HDC dc = GetDC(nullptr);
  int lines = GetDIBits(dc, bm, 0, static_cast<UINT>(*h), px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (lines <= 0) return {};
  for (uint32_t& p : px) p &= 0x00FFFFFF;
  return px;
}

uint32_t Rgb(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
COLORREF Ref(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

uint32_t Blend(uint32_t a, uint32_t b, int bWeight /* of 4 */) {
  auto ch = [&](int s) {
    int x = static_cast<int>((a >> s) & 0xFF), y = static_cast<int>((b >> s) & 0xFF);
    return static_cast<uint32_t>((x * (4 - bWeight) + y * bWeight) / 4) << s;
  };
  return ch(16) | ch(8) | ch(0);
}

// The colours a list of 4 or 8 bits a pixel can hold: the 16 standard
// colours; for 8 bits also a 6 x 6 x 6 cube and a ramp of 24 greys.
const std::vector<uint32_t>& Palette(int bits) {
  static const std::vector<uint32_t> vga = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                            0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                            0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  static const std::vector<uint32_t> eight = [] {
    std::vector<uint32_t> p = vga;
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t g = 0; g < 6; ++g)
        for (uint32_t b = 0; b < 6; ++b) p.push_back((r * 0x33) << 16 | (g * 0x33) << 8 | b * 0x33);
    for (uint32_t k = 1; k <= 24; ++k) {
      uint32_t v = k * 255 / 25;
      p.push_back(v << 16 | v << 8 | v);
    }
    return p;
  }();
  return bits == 4 ? vga : eight;
}

uint32_t Nearest(const std::vector<uint32_t>& pal, uint32_t c) {
  uint32_t best = pal.front();
  long bestD = -1;
  for (uint32_t p : pal) {
    long d = 0;
    for (int s : {16, 8, 0}) {
      long x = static_cast<long>((c >> s) & 0xFF) - static_cast<long>((p >> s) & 0xFF);
      d += x * x;
    }
    if (bestD < 0 || d < bestD) {
      best = p;
      bestD = d;
    }
  }
  return best;
}

// An image's colours as the list's depth keeps them: 4 and 8 bits the
// nearest colour they hold, 16 bits five bits a channel, 24 and 32 bits
// (and the device's depth) every colour.
void KeepDepth(const _IMAGELIST* il, std::vector<uint32_t>* img) {
  UINT depth = il->flags & 0xFE;
  if (depth == ILC_COLOR4 || depth == ILC_COLOR8) {
    const std::vector<uint32_t>& pal = Palette(depth == ILC_COLOR4 ? 4 : 8);
    for (uint32_t& p : *img) p = Nearest(pal, p);
  } else if (depth == ILC_COLOR16) {
    for (uint32_t& p : *img) {
      uint32_t out = 0;
      for (int s : {16, 8, 0}) {
        uint32_t v = (p >> s) & 0xF8;
        out |= (v | v >> 5) << s;
      }
      p = out;
    }
  }
}

// Adds the images of a strip; mask: a bitmap, a colour, or none.
int AddStrip(HIMAGELIST il, HBITMAP image, HBITMAP maskBm, bool useColour, COLORREF colour) {
  if (!il) return -1;
  int w = 0, h = 0;
  std::vector<uint32_t> px = Pixels(image, &w, &h);
  if (px.empty() || w < il->cx) return -1;
  std::vector<uint32_t> mpx;
  int mw = 0, mh = 0;
  if (maskBm && !useColour) mpx = Pixels(maskBm, &mw, &mh);
  uint32_t key = Rgb(colour);
  int n = w / il->cx;
  int first = static_cast<int>(il->pixels.size());
  for (int k = 0; k < n; ++k) {
    std::vector<uint32_t> img(static_cast<size_t>(il->cx * il->cy), 0);
    std::vector<uint8_t> mask(img.size(), 0);
    for (int y = 0; y < il->cy && y < h; ++y) {
      for (int x = 0; x < il->cx; ++x) {
        size_t src = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(k * il->cx + x);
        size_t dst = static_cast<size_t>(y * il->cx + x);
        img[dst] = px[src];
        if (useColour) {
          mask[dst] = px[src] == key;
        } else if (!mpx.empty() && k * il->cx + x < mw && y < mh) {
          mask[dst] = (mpx[static_cast<size_t>(y) * static_cast<size_t>(mw) + static_cast<size_t>(k * il->cx + x)] &
                       0xFFFFFF) != 0;
        }
      }
    }
    KeepDepth(il, &img);
    il->pixels.push_back(std::move(img));
    il->masks.push_back(std::move(mask));
  }
  return first;
}

}  // namespace

extern "C" {

HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096 || initial < 0 || grow < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* il = new (std::nothrow) _IMAGELIST;
  if (!il) return nullptr;
  il->cx = cx;
  il->cy = cy;
  il->flags = flags;
  il->grow = std::max(grow, 1);
  il->pixels.reserve(static_cast<size_t>(std::min(initial, 4096)));
  try {
    std::lock_guard<std::mutex> g(LiveLock());
    Live().insert(il);
  } catch (...) {
    delete il;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return il;
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST il) {
  {
    std::lock_guard<std::mutex> g(LiveLock());
    if (!il || !Live().erase(il)) return FALSE;
  }
  delete il;
  return TRUE;
}

int WINAPI ImageList_Add(HIMAGELIST il, HBITMAP image, HBITMAP mask) {
  return AddStrip(il, image, (il && (il->flags & ILC_MASK)) ? mask : nullptr, false, 0);
}

int WINAPI ImageList_AddMasked(HIMAGELIST il, HBITMAP image, COLORREF colour) {
  return AddStrip(il, image, nullptr, true, colour);
}

int WINAPI ImageList_ReplaceIcon(HIMAGELIST il, int i, HICON icon) {
  if (!il || i < -1 || i >= static_cast<int>(il->pixels.size())) return -1;
  // The icon drawn at the list's size twice, its colour image and its mask.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = il->cx;
  bi.bmiHeader.biHeight = -il->cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bm || !bits) return -1;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  size_t n = static_cast<size_t>(il->cx) * static_cast<size_t>(il->cy);
  std::vector<uint32_t> img(n), mask32(n);
  bool ok = DrawIconEx(dc, 0, 0, icon, il->cx, il->cy, 0, nullptr, DI_IMAGE) != FALSE;
  GdiFlush();
  if (ok) memcpy(img.data(), bits, n * 4);
  ok = ok && DrawIconEx(dc, 0, 0, icon, il->cx, il->cy, 0, nullptr, DI_MASK) != FALSE;
  GdiFlush();
  if (ok) memcpy(mask32.data(), bits, n * 4);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bm);
  if (!ok) return -1;
  std::vector<uint8_t> mask(n);
  for (size_t k = 0; k < n; ++k) {
    img[k] &= 0x00FFFFFF;
    mask[k] = (mask32[k] & 0x00FFFFFF) != 0;  // white: transparent
    if (mask[k]) img[k] = 0;
  }
  KeepDepth(il, &img);
  if (i == -1) {
    il->pixels.push_back(std::move(img));
    il->masks.push_back(std::move(mask));
    return static_cast<int>(il->pixels.size()) - 1;
  }
  il->pixels[static_cast<size_t>(i)] = std::move(img);
  il->masks[static_cast<size_t>(i)] = std::move(mask);
  return i;
}

BOOL WINAPI ImageList_Remove(HIMAGELIST il, int i) {
  if (!il) return FALSE;
  if (i == -1) {
    il->pixels.clear();
    il->masks.clear();
    return TRUE;
  }
  if (i < 0 || i >= static_cast<int>(il->pixels.size())) return FALSE;
  il->pixels.erase(il->pixels.begin() + i);
  il->masks.erase(il->masks.begin() + i);
  return TRUE;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST il) { return il ? static_cast<int>(il->pixels.size()) : 0; }

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST il, int* cx, int* cy) {
  if (!il || !cx || !cy) return FALSE;
  *cx = il->cx;
  *cy = il->cy;
  return TRUE;
}

COLORREF WINAPI ImageList_SetBkColor(HIMAGELIST il, COLORREF bk) {
  if (!il) return CLR_NONE;
  COLORREF old = il->bk;
  il->bk = bk;
  return old;
}

COLORREF WINAPI ImageList_GetBkColor(HIMAGELIST il) { return il ? il->bk : CLR_NONE; }

BOOL WINAPI ImageList_DrawEx(HIMAGELIST il, int i, HDC dc, int x, int y, int dx, int dy, COLORREF bk, COLORREF,
                             UINT style) {
  if (!il || !dc || i < 0 || i >= static_cast<int>(il->pixels.size())) return FALSE;
  const std::vector<uint32_t>& img = il->pixels[static_cast<size_t>(i)];
  const std::vector<uint8_t>& mask = il->masks[static_cast<size_t>(i)];
  int w = dx > 0 ? std::min(dx, il->cx) : il->cx, h = dy > 0 ? std::min(dy, il->cy) : il->cy;
  COLORREF back = bk == CLR_DEFAULT ? il->bk : bk;
  bool transparent = (style & ILD_TRANSPARENT) || back == CLR_NONE;
  int blend = (style & ILD_SELECTED) ? 2 : (style & ILD_FOCUS) ? 1 : 0;
  uint32_t hl = Rgb(GetSysColor(COLOR_HIGHLIGHT));
  for (int yy = 0; yy < h; ++yy) {
    for (int xx = 0; xx < w; ++xx) {
      size_t k = static_cast<size_t>(yy * il->cx + xx);
      bool clear = mask[k] != 0;
      if (clear && transparent) continue;
      uint32_t p = clear ? Rgb(back) : img[k];
      if (blend && !clear) p = Blend(p, hl, blend);
      SetPixel(dc, x + xx, y + yy, Ref(p));
    }
  }
  return TRUE;
}

HIMAGELIST WINAPI ImageList_LoadImageA(HINSTANCE inst, LPCSTR name, int cx, int grow, COLORREF mask, UINT type,
                                       UINT flags) {
  if (type != IMAGE_BITMAP || cx <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // strips of bitmaps only
    return nullptr;
  }
  auto bm = static_cast<HBITMAP>(LoadImageA(inst, name, IMAGE_BITMAP, 0, 0, flags & ~static_cast<UINT>(LR_SHARED)));
  if (!bm) return nullptr;
  BITMAP info{};
  GetObjectA(bm, sizeof info, &info);
  HIMAGELIST il =
      ImageList_Create(cx, info.bmHeight, ILC_COLOR24 | (mask != CLR_NONE ? ILC_MASK : 0), info.bmWidth / cx, grow);
  if (il && (mask != CLR_NONE ? ImageList_AddMasked(il, bm, mask) : ImageList_Add(il, bm, nullptr)) < 0) {
    ImageList_Destroy(il);
    il = nullptr;
  }
  DeleteObject(bm);
  return il;
}

BOOL WINAPI ImageList_Draw(HIMAGELIST il, int i, HDC dc, int x, int y, UINT style) {
  return ImageList_DrawEx(il, i, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

}  // extern "C"
