// Images of any bytes: the first byte picks what the rest is.
//   0: a packed DIB, loaded as the program's RT_BITMAP (byte 1 and 2 the
//      wanted size) and drawn;
//   1: an icon group and its images (byte 1 the wanted size; a 16-bit
//      length, the group, then up to 8 images each after its 16-bit length),
//      loaded as the program's RT_GROUP_ICON and RT_ICON and drawn;
//   2: a BITMAPINFO (after its 16-bit length) and bits, handed to
//      CreateDIBSection, SetDIBits, GetDIBits and StretchDIBits.
// Resources are served from buffers of fixed size that the program's
// resource table points at, so a loader reads only what it is given. A
// caller's BITMAPINFO and bits carry no size, so they are padded to what
// the header itself says they hold: any read beyond is the layer's fault.
#include <cstring>
#include <string>
#include <vector>

#include "win/exports.h"
#include "windows.h"

namespace {

constexpr size_t kSlot = 64 * 1024;
constexpr int kImages = 8;
alignas(8) unsigned char g_bitmap[kSlot];
alignas(8) unsigned char g_group[kSlot];
alignas(8) unsigned char g_images[kImages][kSlot];
char g_names[2][16];

TlDataResource g_table[2 + kImages];
TlResourceDirectory g_dir;
TlModuleTables g_tables;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each run names its resources afresh: the loader keeps what it found under
// a name. Icon images are named by number in their group, so their numbers
// go round; a slot keeps its size, so an old record still reads inside it.
unsigned g_run = 0;

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  g_dir.data = g_table;
  g_dir.dataCount = 2 + kImages;
  g_tables.anchor = &g_dir;
  g_tables.resources = &g_dir;
  TlRegisterModuleTables(&g_tables);
}

void Take(const uint8_t** p, size_t* n, unsigned char* dst, DWORD* size) {
  if (*n < 2) {
    *size = 0;
    return;
  }
  size_t len = std::min<size_t>(Le16(*p), *n - 2);
  len = std::min(len, kSlot);
  memcpy(dst, *p + 2, len);
  *size = static_cast<DWORD>(len);
  *p += 2 + len;
  *n -= 2 + len;
}

HDC Target(HBITMAP* bm) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 32;
  bi.bmiHeader.biHeight = 32;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  *bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, *bm);
  return dc;
}

void Bitmaps(const uint8_t* p, size_t n, HINSTANCE self) {
  if (n < 2) return;
  int cx = p[0] % 80, cy = p[1] % 80;
  p += 2;
  n -= 2;
  size_t len = std::min(n, kSlot);
  memcpy(g_bitmap, p, len);
  snprintf(g_names[0], sizeof g_names[0], "B%u", g_run);
  g_table[0] = TlDataResource{RT_BITMAP, g_names[0], g_bitmap, static_cast<DWORD>(len)};
  HANDLE h = LoadImageA(self, g_names[0], IMAGE_BITMAP, cx, cy, (cx & 1) ? LR_CREATEDIBSECTION : 0);
  if (!h) return;
  HBITMAP target;
  HDC dc = Target(&target);
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, h);
  BITMAP b{};
  GetObjectA(h, sizeof b, &b);
  BitBlt(dc, 0, 0, 32, 32, src, 0, 0, SRCCOPY);
  StretchBlt(dc, 0, 0, 32, 32, src, 0, 0, b.bmWidth, b.bmHeight, SRCAND);
  SelectObject(src, old);
  DeleteDC(src);
  DeleteObject(h);
  DeleteDC(dc);
  DeleteObject(target);
}

void Icons(const uint8_t* p, size_t n, HINSTANCE self) {
  if (n < 1) return;
  int want = p[0] % 64;
  ++p;
  --n;
  DWORD groupSize = 0;
  Take(&p, &n, g_group, &groupSize);
  snprintf(g_names[1], sizeof g_names[1], "G%u", g_run);
  g_table[1] = TlDataResource{RT_GROUP_ICON, g_names[1], g_group, groupSize};
  // The group's entries name this run's images.
  int entries = groupSize >= 6 ? Le16(g_group + 4) : 0;
  for (int i = 0; i < kImages; ++i) {
    DWORD size = 0;
    Take(&p, &n, g_images[i], &size);
    WORD id = static_cast<WORD>(1 + (g_run * kImages + i) % 0xFFFE);
    g_table[2 + i] = TlDataResource{RT_ICON, MAKEINTRESOURCEA(id), g_images[i], size};
    for (int e = i; e < entries; e += kImages) {
      size_t at = 6 + 14 * static_cast<size_t>(e) + 12;
      if (at + 2 > groupSize) break;
      g_group[at] = static_cast<unsigned char>(id & 0xFF);
      g_group[at + 1] = static_cast<unsigned char>(id >> 8);
    }
  }
  HICON icon = static_cast<HICON>(LoadImageA(self, g_names[1], IMAGE_ICON, want, want, 0));
  if (!icon) return;
  HBITMAP target;
  HDC dc = Target(&target);
  DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
  DestroyIcon(icon);
  DeleteDC(dc);
  DeleteObject(target);
}

// The bytes a BITMAPINFO's bits take, or 0 when its numbers make no sense
// for a caller's buffer (the layer must refuse it then).
size_t BitsSize(const BITMAPINFOHEADER& h) {
  if (h.biWidth <= 0 || h.biWidth > 32767 || h.biHeight == 0 || h.biHeight > 32767 || h.biHeight < -32767) return 0;
  if (h.biBitCount == 0 || h.biBitCount > 32) return 0;
  uint64_t stride = ((static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  uint64_t size = stride * static_cast<uint64_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  return size > (16u << 20) ? 0 : static_cast<size_t>(size);
}

void Dibs(const uint8_t* p, size_t n) {
  if (n < 2) return;
  size_t infoLen = std::min<size_t>(Le16(p), n - 2);
  std::vector<uint8_t> info(std::max<size_t>(infoLen, sizeof(BITMAPINFOHEADER)) + 4096 + 1036, 0);
  memcpy(info.data(), p + 2, infoLen);
  p += 2 + infoLen;
  n -= 2 + infoLen;
  BITMAPINFOHEADER h;
  memcpy(&h, info.data(), sizeof h);
  if (h.biSize > 4096) return;  // the padding above covers any header the layer reads
  // Pictures the layer may accept but that would take more memory than the
  // fuzzer has (the layer's own limit is 256 MiB of pixels).
  if (static_cast<uint64_t>(h.biWidth < 0 ? -static_cast<int64_t>(h.biWidth) : h.biWidth) *
          static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight) >
      (4u << 20))
    return;
  size_t need = BitsSize(h);
  std::vector<uint8_t> bits(std::max(n, need) + 1);
  memcpy(bits.data(), p, n);
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  HBITMAP target;
  HDC dc = Target(&target);
  void* dst = nullptr;
  HBITMAP section = CreateDIBSection(dc, bi, DIB_RGB_COLORS, &dst, nullptr, 0);
  if (section) DeleteObject(section);
  if (need) {
    LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    SetDIBits(dc, target, 0, static_cast<UINT>(rows), bits.data(), bi, DIB_RGB_COLORS);
    StretchDIBits(dc, 0, 0, 32, 32, 0, 0, h.biWidth, rows, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(rows), 0, 0, 0,
                      static_cast<UINT>(rows), bits.data(), bi, DIB_RGB_COLORS);
    std::vector<uint8_t> out(need + 1);
    std::vector<uint8_t> outInfo(info);
    GetDIBits(dc, target, 0, static_cast<UINT>(rows), out.data(), reinterpret_cast<BITMAPINFO*>(outInfo.data()),
              DIB_RGB_COLORS);
  }
  DeleteDC(dc);
  DeleteObject(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512 * 1024) return 0;
  Setup();
  ++g_run;
  HINSTANCE self = GetModuleHandleA(nullptr);
  switch (data[0] % 3) {
    case 0:
      Bitmaps(data + 1, size - 1, self);
      break;
    case 1:
      Icons(data + 1, size - 1, self);
      break;
    default:
      Dibs(data + 1, size - 1);
      break;
  }
  return 0;
}
