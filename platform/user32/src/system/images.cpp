// Bitmaps from a module's RT_BITMAP resources (packed DIBs of 1 to 32 bits,
// BI_RGB or BI_BITFIELDS): LoadBitmapA and LoadImageA(IMAGE_BITMAP). The
// header, colour table, masks and rows are checked against the resource's
// size before anything is made, so a damaged bitmap is refused whole with
// ERROR_INVALID_DATA. A wanted size other than the bitmap's stretches it;
// LR_SHARED answers the same handle for the same resource.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "internal/controls.h"
#include "windows.h"

namespace {

bool DibLayout(const BYTE* p, DWORD size, size_t* headerAndColours, size_t* bitsSize) {
  if (!p || size < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  memcpy(&h, p, sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > size || h.biPlanes != 1) return false;
  if (h.biWidth <= 0 || h.biWidth > 32767 || h.biHeight == 0 || h.biHeight > 32767 || h.biHeight < -32767) return false;
  uint64_t w = static_cast<uint64_t>(h.biWidth),
           rows = static_cast<uint64_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  if (w * rows > (256ull << 20)) return false;
  switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
    return false;
  uint64_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
  if (h.biBitCount <= 8 && colours > (1u << h.biBitCount)) return false;
  uint64_t head = h.biSize + colours * 4 + (h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0);
  uint64_t stride = ((w * h.biBitCount + 31) / 32) * 4;
  if (head > size || stride * rows > size - head) return false;
  *headerAndColours = static_cast<size_t>(head);
  *bitsSize = static_cast<size_t>(stride * rows);
  return true;
}

HBITMAP FromDib(const BYTE* p, DWORD size, int cx, int cy) {
  size_t head = 0, bits = 0;
  if (!DibLayout(p, size, &head, &bits)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::string infoCopy(reinterpret_cast<const char*>(p), head);  // aligned for the GDI's reads
  auto* bi = reinterpret_cast<BITMAPINFO*>(infoCopy.data());
  void* dst = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &dst, nullptr, 0);
  if (!bm || !dst) return nullptr;
  memcpy(dst, p + head, bits);
  int w = static_cast<int>(bi->bmiHeader.biWidth);
  int h = static_cast<int>(bi->bmiHeader.biHeight < 0 ? -bi->bmiHeader.biHeight : bi->bmiHeader.biHeight);
  if ((cx <= 0 || cx == w) && (cy <= 0 || cy == h)) return bm;
  // A wanted size: the bitmap stretched into a 32-bit one of that size.
  int tw = cx > 0 ? cx : w, th = cy > 0 ? cy : h;
  BITMAPINFO out{};
  out.bmiHeader.biSize = sizeof out.bmiHeader;
  out.bmiHeader.biWidth = tw;
  out.bmiHeader.biHeight = th;
  out.bmiHeader.biPlanes = 1;
  out.bmiHeader.biBitCount = 32;
  out.bmiHeader.biCompression = BI_RGB;
  void* obits = nullptr;
  HBITMAP big = CreateDIBSection(nullptr, &out, DIB_RGB_COLORS, &obits, nullptr, 0);
  if (!big) {
    DeleteObject(bm);
    return nullptr;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, big);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, 0, 0, tw, th, 0, 0, w, h, p + head, bi, DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bm);
  return big;
}

std::string KeyOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(LOWORD(name));
  std::string s = name;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

HBITMAP LoadBitmapResource(HINSTANCE inst, LPCSTR name, int cx, int cy, UINT flags) {
  static std::mutex mu;
  static std::map<std::tuple<HINSTANCE, std::string, int, int>, HBITMAP> shared;
  auto key = std::make_tuple(inst, KeyOf(name), cx, cy);
  if (flags & LR_SHARED) {
    std::lock_guard<std::mutex> g(mu);
    auto it = shared.find(key);
    if (it != shared.end()) return it->second;
  }
  HRSRC r = FindResourceA(inst, name, RT_BITMAP);
  if (!r) return nullptr;  // the loader's error stands
  DWORD size = SizeofResource(inst, r);
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(inst, r)));
  HBITMAP bm = FromDib(p, size, cx, cy);
  if (bm && (flags & LR_SHARED)) {
    std::lock_guard<std::mutex> g(mu);
    shared[key] = bm;
  }
  return bm;
}

// The whole of a file of the root (through the file layer, so the path
// stays inside the root), at most 16 MiB; false with the error set.
bool ReadWholeFile(LPCSTR path, std::vector<BYTE>* out) {
  if (!path || IS_INTRESOURCE(path)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0, size = GetFileSize(f, &high);
  bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= (16u << 20);
  if (ok) {
    out->resize(size);
    DWORD got = 0;
    ok = size == 0 || (ReadFile(f, out->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(f);
  if (!ok) SetLastError(ERROR_INVALID_DATA);
  return ok;
}

// A .bmp file: its file header, then a packed DIB whose bits start where
// the header says.
HBITMAP BitmapFromFile(const std::vector<BYTE>& f, int cx, int cy) {
  if (f.size() < 14 + sizeof(BITMAPINFOHEADER) || f[0] != 'B' || f[1] != 'M') {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  uint32_t off = f[10] | (f[11] << 8) | (f[12] << 16) | (static_cast<uint32_t>(f[13]) << 24);
  const BYTE* dib = f.data() + 14;
  DWORD dibSize = static_cast<DWORD>(f.size() - 14);
  size_t head = 0, bits = 0;
  if (!DibLayout(dib, dibSize, &head, &bits) || off < 14 + head || off > f.size() || bits > f.size() - off) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (off == 14 + head) return FromDib(dib, dibSize, cx, cy);
  std::vector<BYTE> packed(dib, dib + head);
  packed.insert(packed.end(), f.begin() + off, f.begin() + off + static_cast<long>(bits));
  return FromDib(packed.data(), static_cast<DWORD>(packed.size()), cx, cy);
}

}  // namespace

extern "C" {

HBITMAP WINAPI LoadBitmapA(HINSTANCE inst, LPCSTR name) { return LoadBitmapResource(inst, name, 0, 0, 0); }

HANDLE WINAPI LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    // `name` is a file of the root; the module is not used.
    if (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (cx < 0 || cy < 0 || cx > 32767 || cy > 32767) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::vector<BYTE> file;
    if (!ReadWholeFile(name, &file)) return nullptr;
    if (type == IMAGE_BITMAP) return BitmapFromFile(file, cx, cy);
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
    return tl::ui::IconFromFile(file, type == IMAGE_CURSOR, cx, cy);
  }
  if (type == IMAGE_ICON || type == IMAGE_CURSOR) return tl::ui::LoadIconImage(inst, name, type, cx, cy, flags);
  if (type != IMAGE_BITMAP) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return LoadBitmapResource(inst, name, cx, cy, flags);
}

}  // extern "C"
