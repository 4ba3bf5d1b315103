// Engine bitmaps and palettes: EngCreateBitmap and the calls on its SURFOBJ,
// EngCreatePalette, and the small services a driver calls back (memory,
// text conversions, last error, resources, EngWritePrinter).
//
// Engine handles are numbers of their own (0x00E00000 + 4 x slot for
// surfaces, 0x00E80000 + 4 x slot for palettes), apart from GDI objects, so a
// driver that mixes them up is told so rather than handed the wrong object.
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "internal/engine.h"
#include "winspool.h"

namespace tl::gdi {

namespace {

// Keeps the tables that turn engine handles and SURFOBJ addresses back into surfaces, and palette
// handles into palettes. EngCreateBitmap enters a surface under both keys, while WrapSurface
// enters one by address alone and Unwrap takes it out again. EngAssociateSurface then ties a
// surface to a device and copies that device's palette or masks into it, which the fills later
// read. The exported calls that use the tables take GdiLock first; the lookup helpers and
// WrapSurface do not, so their callers must hold it. The services at the end work without the
// tables.
constexpr uintptr_t kSurfaceBase = 0x00E00000, kPaletteBase = 0x00E80000;

// The two handle maps hold shared references and keep their objects alive, while byObj holds bare
// pointers. An entry in byObj must therefore go no later than the surface it points to.
struct EngTables {
  std::map<uintptr_t, EngSurfacePtr> surfaces;
  std::unordered_map<const SURFOBJ*, EngSurface*> byObj;
  std::map<uintptr_t, PalettePtr> palettes;
  uintptr_t nextSurface = kSurfaceBase + 4, nextPalette = kPaletteBase + 4;
};

// Allocated on first use and never destroyed, so the tables still exist for calls that arrive
// while static objects are torn down at exit.
EngTables& E() {
  static EngTables* t = new EngTables;
  return *t;
}

// Returns 0 for a format with no fixed depth here, which EngCreateBitmap takes as a bad parameter.
int BppOf(ULONG format) {
  switch (format) {
    case BMF_1BPP:
      return 1;
    case BMF_4BPP:
      return 4;
    case BMF_8BPP:
      return 8;
    case BMF_16BPP:
      return 16;
    case BMF_24BPP:
      return 24;
    case BMF_32BPP:
      return 32;
    default:
      return 0;
  }
}

ULONG FormatOf(int bpp) {
  switch (bpp) {
    case 1:
      return BMF_1BPP;
    case 4:
      return BMF_4BPP;
    case 8:
      return BMF_8BPP;
    case 16:
      return BMF_16BPP;
    case 24:
      return BMF_24BPP;
    default:
      return BMF_32BPP;
  }
}

// A palette nobody set: black and white, or a grey ramp of 8 bits.
std::vector<RGBQUAD> DefaultColors(int bpp) {
  std::vector<RGBQUAD> c;
  if (bpp > 8) return c;
  size_t n = size_t{1} << bpp;
  for (size_t i = 0; i < n; ++i) {
    // Dividing by n - 1 makes the last entry full white: at 4 bits entry 1 is 255 / 15 = 17 and
    // entry 15 is 255; at 1 bit the two entries are 0 and 255.
    auto v = static_cast<BYTE>(i * 255 / (n - 1));
    c.push_back(RGBQUAD{v, v, v, 0});
  }
  return c;
}

// The fill of BMF_NOZEROINIT bits: never all zeroes, so a driver that
// relies on the engine clearing its memory shows it.
constexpr uint8_t kNoInitFill = 0xA5;

HSURF AddSurface(EngSurfacePtr s) {
  EngTables& t = E();
  // Surface numbers stop where palette numbers begin, so the two ranges never overlap. The counter
  // only moves up and a deleted surface's number is not given out again, so a stale handle finds
  // nothing. On failure the surface passed in is released on return.
  if (t.nextSurface >= kPaletteBase) return nullptr;
  uintptr_t h = t.nextSurface;
  t.nextSurface += 4;
  s->so.hsurf = reinterpret_cast<HSURF>(h);
  // Both uses of s must come before the move below, which leaves it empty. The key is the address
  // of the SURFOBJ inside the surface, which stays put because the surface lives on the heap.
  t.byObj[&s->so] = s.get();
  t.surfaces[h] = std::move(s);
  return reinterpret_cast<HSURF>(h);
}

}  // namespace

// Finds the pixel value for colour c at one position. False means the surface has no halftoning
// device or is deeper than 8 bits, and *px is then left unwritten.
bool EngSurface::Realize(COLORREF c, int x, int y, uint32_t* px) {
  if (!pdev || !pdev->halftoneBrushes || bpp > 8) return false;
  // A colour the palette holds is drawn solid.
  for (size_t i = 0; i < colors.size(); ++i)
    if (RGB(colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue) == (c & 0xFFFFFF)) {
      *px = static_cast<uint32_t>(i);
      return true;
    }
  *px = HalftonePixel(*this, c, x, y);
  return true;
}

// Fills r with one colour on 1-bit and 8-bit surfaces; for other depths it returns false with
// nothing drawn. The rectangle is not clipped here, so it must already lie within the surface.
bool EngSurface::FillSolid(const RECT& r, COLORREF c) {
  if (bpp != 1 && bpp != 8) return false;
  c &= 0xFFFFFF;
  // A colour the palette holds is drawn solid, and so is every colour of a
  // device that does not halftone brushes (its nearest entry).
  bool solid = !pdev || !pdev->halftoneBrushes;
  uint32_t px = 0;
  bool exact = false;
  for (size_t i = 0; i < colors.size() && !exact; ++i)
    if (RGB(colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue) == c) {
      exact = solid = true;
      px = static_cast<uint32_t>(i);
    }
  // Reached only when the device does not halftone and the palette lacks the colour; an exact
  // match has already set px to its index.
  if (solid && !exact) px = PixelOf(*this, c, nullptr);
  const HalftoneTables* t = solid ? nullptr : &Tables(*this);
  // The weights add up to 1000, so the index stays within 0 to 255: pure red gives 255 * 299 /
  // 1000 = 76 and white gives 255. The curve entry found there is compared with the tile's
  // thresholds.
  double level = t && t->mono ? t->curve[0][(GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000] : 0;
  if (bpp == 1 && (solid || t->mono) && r.left >= 0 && r.left < r.right) {
    // A 1-bit fill a byte at a time: a solid colour, or one row of the
    // halftone tile's pixels repeated along the row.
    std::vector<uint8_t> tileRow(solid ? 1 : static_cast<size_t>(t->tile));
    for (int y = r.top; y < r.bottom; ++y) {
      uint8_t* row = Row(y);
      // The pattern is rebuilt for each row because the tile's thresholds change with y. A solid
      // fill has a pattern of one pixel, so the same stepping code serves both cases.
      if (solid)
        tileRow[0] = px ? 1 : 0;
      else
        for (int j = 0; j < t->tile; ++j)
          tileRow[static_cast<size_t>(j)] = (level > t->At(j, y + phase.y) ? t->light : t->dark) ? 1 : 0;
      const size_t n = tileRow.size();
      // Starts the pattern at the tile column under r.left, so that neighbouring fills join
      // without a seam: left 10, phase 3 and a tile of 8 start at column 13 % 8 = 5. The mask
      // clears the sign bit, so the index stays in range even for a negative sum.
      size_t j = static_cast<size_t>((r.left + phase.x) & 0x7FFFFFFF) % n;
      int x = r.left;
      // Writes one pixel, the leftmost being the high bit of its byte, and moves the pattern on by
      // one. It must run once per pixel from left to right, or j falls out of step with x.
      auto bitAt = [&](int xx) {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (xx & 7));
        row[xx >> 3] = tileRow[j] ? (row[xx >> 3] | bit) : (row[xx >> 3] & ~bit);
        if (++j == n) j = 0;
      };
      // Single pixels run up to a byte boundary, then whole bytes, then the rest. For left 5 and
      // right 30 that is pixels 5 to 7, two bytes for 8 to 23, and pixels 24 to 29. Bits outside
      // the rectangle in the end bytes are kept.
      for (; x < r.right && (x & 7); ++x) bitAt(x);
      for (; x + 8 <= r.right; x += 8) {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) {
          if (tileRow[j]) v |= 0x80u >> k;
          if (++j == n) j = 0;
        }
        row[x >> 3] = static_cast<uint8_t>(v);
      }
      for (; x < r.right; ++x) bitAt(x);
    }
    return true;
  }
  // Pixel by pixel for what the byte path does not take, such as 8-bit surfaces and 1-bit ones
  // whose halftone tables are not mono.
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* row = Row(y);
    for (int x = r.left; x < r.right; ++x) {
      uint32_t v = solid     ? px
                   : t->mono ? (level > t->At(x + phase.x, y + phase.y) ? t->light : t->dark)
                             : HalftonePixel(*this, c, x, y);
      if (bpp == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = v ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
      }
    }
  }
  return true;
}

// Looks the address up without reading through it, so a SURFOBJ that is not in the table, a
// driver's own copy included, gives null.
EngSurface* SurfaceOfObj(SURFOBJ* so) {
  auto it = E().byObj.find(so);
  return it == E().byObj.end() ? nullptr : it->second;
}

// The shared reference keeps the surface alive even if its handle is deleted meanwhile. Wrapped
// surfaces have no handle and cannot be found this way.
EngSurfacePtr SurfaceRef(HSURF h) {
  auto it = E().surfaces.find(reinterpret_cast<uintptr_t>(h));
  return it == E().surfaces.end() ? nullptr : it->second;
}

// The pointer is borrowed from the table and is good only until EngDeletePalette removes the
// entry.
Palette* PaletteAt(HPALETTE h) {
  auto it = E().palettes.find(reinterpret_cast<uintptr_t>(h));
  return it == E().palettes.end() ? nullptr : it->second.get();
}

// Presents a GDI surface as an engine surface over the same bits. Nothing is copied, so s must
// outlive the result, and Unwrap must be called before the last reference goes, or byObj keeps a
// dangling pointer.
EngSurfacePtr WrapSurface(Surface& s, bool monoSource, COLORREF text, COLORREF bk) {
  auto e = std::make_shared<EngSurface>();
  e->bpp = s.BitsPerPixel();
  e->so.sizlBitmap = SIZEL{s.Width(), s.Height()};
  e->so.iBitmapFormat = FormatOf(e->bpp);
  e->so.iType = STYPE_BITMAP;
  uint8_t* r0 = s.Height() > 0 ? s.Row(0) : nullptr;
  e->so.pvScan0 = r0;
  // The step is the distance from row 0 to row 1, negative when rows are stored bottom-up. With a
  // single row it is worked out from the width, rounded up to 4 bytes: 10 pixels at 1 bit give 41
  // / 32 * 4 = 4.
  e->so.lDelta = s.Height() > 1 ? static_cast<LONG>(s.Row(1) - r0)
                                : static_cast<LONG>((static_cast<size_t>(s.Width()) * e->bpp + 31) / 32 * 4);
  // pvBits is the lowest address of the bits, which in a bottom-up surface is the last row.
  e->so.pvBits = e->so.lDelta < 0 ? s.Row(s.Height() - 1) : r0;
  e->so.cjBits = static_cast<ULONG>(std::abs(e->so.lDelta) * static_cast<long>(s.Height()));
  e->so.fjBitmap = e->so.lDelta > 0 ? BMF_TOPDOWN : 0;
  if (monoSource && e->bpp == 1) {
    e->monoSource = true;
    // Bit 0 takes the text colour and bit 1 the background. RGBQUAD stores blue first, hence the
    // order of the parts.
    e->colors = {RGBQUAD{GetBValue(text), GetGValue(text), GetRValue(text), 0},
                 RGBQUAD{GetBValue(bk), GetGValue(bk), GetRValue(bk), 0}};
  } else {
    e->colors = s.Colors();
  }
  if (const DWORD* m = s.Masks()) {
    e->bitfields = true;
    memcpy(e->masks, m, sizeof e->masks);
  }
  E().byObj[&e->so] = e.get();
  return e;
}

void Unwrap(EngSurface* s) { E().byObj.erase(&s->so); }

}  // namespace tl::gdi

using namespace tl::gdi;

extern "C" {

// Makes a surface over the caller's bits or over a buffer of its own and returns its handle. All
// sizes are checked before anything is allocated, and each failure sets the last error and returns
// null.
HBITMAP WINAPI EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  int bpp = BppOf(iFormat);
  // A page of up to 32767 pixels a side; anything else is not a bitmap.
  if (!bpp || sizl.cx <= 0 || sizl.cy <= 0 || sizl.cx > 32767 || sizl.cy > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // lWidth counts bytes, and zero or less asks for rows rounded up to 4 bytes. Ten pixels at 24
  // bits need 30 bytes and get 32 by default, but a caller may pass 30, since only minRow is
  // required.
  size_t minRow = (static_cast<size_t>(sizl.cx) * bpp + 7) / 8;
  size_t row = lWidth > 0 ? static_cast<size_t>(lWidth) : (static_cast<size_t>(sizl.cx) * bpp + 31) / 32 * 4;
  if (row < minRow || row > (size_t{1} << 20)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // At most 512 MB of bits (a 600 dpi Letter page at 32 bits is 135 MB), so
  // cjBits holds the size and a driver's bad numbers cannot exhaust memory.
  if (row * static_cast<size_t>(sizl.cy) > (size_t{512} << 20)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto s = std::make_shared<EngSurface>();
  s->bpp = bpp;
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = iFormat;
  s->so.iType = STYPE_BITMAP;
  s->so.cjBits = static_cast<ULONG>(row * static_cast<size_t>(sizl.cy));
  uint8_t* bits = static_cast<uint8_t*>(pvBits);
  // Bits from the caller are used in place, neither copied nor cleared, and must outlive the
  // surface. Otherwise the surface owns the buffer and frees it with itself.
  if (!bits) {
    try {
      s->own.assign(s->so.cjBits, (fl & BMF_NOZEROINIT) ? kNoInitFill : 0);
    } catch (...) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    bits = s->own.data();
  }
  s->so.pvBits = bits;
  s->so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_DONTCACHE));
  if (fl & BMF_TOPDOWN) {
    s->so.pvScan0 = bits;
    s->so.lDelta = static_cast<LONG>(row);
  } else {
    // Without BMF_TOPDOWN the top row is last in memory. Three rows of 32 bytes put pvScan0 at
    // bits + 64 with a step of -32, so row 2 lands on bits.
    s->so.pvScan0 = bits + row * static_cast<size_t>(sizl.cy - 1);
    s->so.lDelta = -static_cast<LONG>(row);
  }
  s->colors = DefaultColors(bpp);
  HSURF h = AddSurface(std::move(s));
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

BOOL WINAPI EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurfacePtr s = SurfaceRef(hsurf);
  Pdev* p = PdevOf(hdev);
  // Both handles are checked before the surface is touched, so a failed call leaves it as it was.
  if (!s || !p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->pdev = p;
  s->hooks = flHooks;
  s->so.hdev = hdev;
  s->so.dhpdev = p->dhpdev;
  // The device's palette gives the surface its colours.
  if (Palette* pal = PaletteAt(p->dev.hpalDefault)) {
    // The colours are copied, so deleting the palette later does not affect the surface. The list
    // is cut or padded with black to the depth's full count: 2 colours on an 8-bit surface become
    // 256, the last 254 black. That keeps every pixel value a valid index.
    if (pal->mode == PAL_INDEXED && s->bpp <= 8 && !pal->colors.empty()) {
      s->colors = pal->colors;
      s->colors.resize(size_t{1} << s->bpp, RGBQUAD{0, 0, 0, 0});
    } else if (pal->mode == PAL_BITFIELDS && (s->bpp == 16 || s->bpp == 32)) {
      s->bitfields = true;
      memcpy(s->masks, pal->masks, sizeof s->masks);
    }
  }
  return TRUE;
}

BOOL WINAPI EngDeleteSurface(HSURF hsurf) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngTables& t = E();
  auto it = t.surfaces.find(reinterpret_cast<uintptr_t>(hsurf));
  if (it == t.surfaces.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Must come before the erase below, which may free the surface and makes the iterator invalid.
  // Bits supplied by the caller are not freed.
  t.byObj.erase(&it->second->so);
  t.surfaces.erase(it);
  return TRUE;
}

// Takes no count or reference: the pointer leads into the surface itself and dies with it, which
// is why EngUnlockSurface has nothing to undo.
SURFOBJ* WINAPI EngLockSurface(HSURF hsurf) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurfacePtr s = SurfaceRef(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &s->so;
}

VOID WINAPI EngUnlockSurface(SURFOBJ*) {}

// iColor is a raw pixel value, not a COLORREF. A null prcl means the whole surface, and a
// rectangle that misses the surface counts as success with nothing painted.
BOOL WINAPI EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurface* s = pso ? SurfaceOfObj(pso) : nullptr;
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT r{0, 0, s->Width(), s->Height()};
  if (prcl) {
    RECT want{prcl->left, prcl->top, prcl->right, prcl->bottom}, all = r;
    if (!RectIntersect(&r, &want, &all)) return TRUE;
  }
  // 32 bits is handled apart because shifting a 32-bit value by 32 is undefined. At 4 bits the
  // mask is 15, so 0x1F becomes 0x0F.
  uint32_t mask = s->bpp >= 32 ? ~0u : (1u << s->bpp) - 1;
  uint32_t v = iColor & mask;
  if (s->bpp == 1 || s->bpp == 8) {
    // Whole bytes where the row allows it.
    uint8_t byte = s->bpp == 8 ? static_cast<uint8_t>(v) : (v ? 0xFF : 0x00);
    for (int y = r.top; y < r.bottom; ++y) {
      uint8_t* row = s->Row(y);
      int x = r.left;
      if (s->bpp == 8) {
        memset(row + x, byte, static_cast<size_t>(r.right - r.left));
        continue;
      }
      for (; x < r.right && (x & 7); ++x) WritePixel(*s, x, y, v);
      // After the loop above x is on a byte boundary or at the right edge. For pixels 3 to 19, x
      // is 8 and whole is (20 - 8) / 8 = 1, leaving 16 to 19 for the last loop.
      int whole = (r.right - x) / 8;
      if (whole > 0) memset(row + x / 8, byte, static_cast<size_t>(whole));
      for (x += whole * 8; x < r.right; ++x) WritePixel(*s, x, y, v);
    }
    return TRUE;
  }
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) WritePixel(*s, x, y, v);
  return TRUE;
}

BOOL WINAPI EngMarkBandingSurface(HSURF hsurf) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurfacePtr s = SurfaceRef(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->banding = true;
  return TRUE;
}

HPALETTE WINAPI EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                 FLONG flBlue) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  auto p = std::make_shared<Palette>();
  p->mode = iMode;
  switch (iMode) {
    case PAL_INDEXED:
      // Indexed palettes hold 1 to 256 entries. In each word the low byte is blue, so 0x00FF8000
      // becomes blue 0, green 0x80, red 0xFF.
      if (cColors == 0 || cColors > 256 || !pulColors) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      // Entries are 0x00RRGGBB words, as a driver writes them.
      for (ULONG i = 0; i < cColors; ++i)
        p->colors.push_back(RGBQUAD{static_cast<BYTE>(pulColors[i]), static_cast<BYTE>(pulColors[i] >> 8),
                                    static_cast<BYTE>(pulColors[i] >> 16), 0});
      break;
    case PAL_BITFIELDS:
      // A zero mask would leave a channel with no bits, so all three are required.
      if (!flRed || !flGreen || !flBlue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      p->masks[0] = flRed;
      p->masks[1] = flGreen;
      p->masks[2] = flBlue;
      break;
    case PAL_RGB:
    case PAL_BGR:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  EngTables& t = E();
  uintptr_t h = t.nextPalette;
  t.nextPalette += 4;
  t.palettes[h] = std::move(p);
  return reinterpret_cast<HPALETTE>(h);
}

BOOL WINAPI EngDeletePalette(HPALETTE hpal) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (!E().palettes.erase(reinterpret_cast<uintptr_t>(hpal))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// A missing or trivial translation returns the colour unchanged, while an index past the table
// gives 0: with 2 entries, index 2 becomes 0.
ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL) || !pxlo->pulXlate) return iColor;
  return iColor < pxlo->cEntries ? pxlo->pulXlate[iColor] : 0;
}

// ---- services ----

PVOID WINAPI EngAllocMem(ULONG Flags, ULONG MemSize, ULONG) {
  // A size of zero returns null without setting an error. Without FL_ZERO_MEMORY the contents are
  // undefined, and blocks go back through EngFreeMem.
  if (MemSize == 0) return nullptr;
  void* p = (Flags & FL_ZERO_MEMORY) ? calloc(1, MemSize) : malloc(MemSize);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

VOID WINAPI EngFreeMem(PVOID Mem) { free(Mem); }

// Both sizes are in bytes, and an odd last input byte is ignored. The text is cut to fit, no
// terminator is added, and *written becomes 0 if nothing was converted.
VOID WINAPI EngUnicodeToMultiByteN(LPSTR out, ULONG maxBytes, PULONG written, LPWSTR in, ULONG inBytes) {
  ULONG n = 0;
  if (out && in && maxBytes > 0 && inBytes >= 2) {
    // Never past maxBytes: the conversion goes through a buffer of its own.
    int chars = static_cast<int>(std::min<ULONG>(inBytes / 2, 0x7FFFFFFF / 2));
    int need = WideCharToMultiByte(GetACP(), 0, in, chars, nullptr, 0, nullptr, nullptr);
    if (need > 0) {
      std::string tmp(static_cast<size_t>(need), '\0');
      WideCharToMultiByte(GetACP(), 0, in, chars, tmp.data(), need, nullptr, nullptr);
      n = std::min<ULONG>(maxBytes, static_cast<ULONG>(need));
      memcpy(out, tmp.data(), n);
    }
  }
  if (written) *written = n;
}

VOID WINAPI EngMultiByteToUnicodeN(LPWSTR out, ULONG maxBytes, PULONG written, LPSTR in, ULONG inBytes) {
  ULONG n = 0;
  if (out && in && maxBytes >= 2 && inBytes > 0) {
    int bytes = static_cast<int>(std::min<ULONG>(inBytes, 0x7FFFFFFF));
    int need = MultiByteToWideChar(GetACP(), 0, in, bytes, nullptr, 0);
    if (need > 0) {
      std::u16string tmp(static_cast<size_t>(need), u'\0');
      MultiByteToWideChar(GetACP(), 0, in, bytes, tmp.data(), need);
      // Halving first keeps UTF-16 units whole: a maxBytes of 7 allows 3 units, so 6 bytes are
      // written and reported.
      ULONG chars = std::min<ULONG>(maxBytes / 2, static_cast<ULONG>(need));
      memcpy(out, tmp.data(), chars * 2);
      n = chars * 2;
    }
  }
  if (written) *written = n;
}

VOID WINAPI EngGetCurrentCodePage(USHORT* OemCodePage, USHORT* AnsiCodePage) {
  if (OemCodePage) *OemCodePage = static_cast<USHORT>(GetOEMCP());
  if (AnsiCodePage) *AnsiCodePage = static_cast<USHORT>(GetACP());
}

VOID WINAPI EngSetLastError(ULONG iError) { SetLastError(iError); }
ULONG WINAPI EngGetLastError(VOID) { return GetLastError(); }

PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) {
  // Cleared first so that every failure reports a size of 0. The returned pointer leads into the
  // loaded module, so the caller must not free it or use it after the module is unloaded.
  if (pulSize) *pulSize = 0;
  HRSRC r = FindResourceA(static_cast<HMODULE>(h), MAKEINTRESOURCEA(iName), MAKEINTRESOURCEA(iType));
  if (!r) return nullptr;
  HGLOBAL g = LoadResource(static_cast<HMODULE>(h), r);
  if (!g) return nullptr;
  if (pulSize) *pulSize = SizeofResource(static_cast<HMODULE>(h), r);
  return LockResource(g);
}

BOOL WINAPI EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  return WritePrinter(hPrinter, pBuf, cbBuf, pcWritten);
}

}  // extern "C"
