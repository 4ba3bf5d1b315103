// Fonts and text. Every face name maps, through the root's system.ini
// [Fonts] table (name=host path[,face index]), to one FreeType face; the
// built-in default is face 0 of AR PL UMing CN, a Ming face whose Latin
// letters are half as wide as its Chinese characters. A file that is missing
// or that FreeType refuses gives the default face.
//
// Sizes: a negative height is the em in pixels, a positive one the cell
// height, 0 is 12 pixels. The metrics are the face's Windows ascent and
// descent scaled and rounded. Glyphs are drawn one bit deep, from the face's
// bitmap strike where it has one for the size; each is kept ready to blit in
// a cache per face and size (4 MiB at most per process).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "internal/engine.h"

namespace tl::gdi {

namespace {

constexpr char kDefaultFace[] = "/usr/share/fonts/truetype/arphic/uming.ttc";
constexpr size_t kCacheBytes = 4u << 20;

struct Glyph {
  int left = 0, top = 0;  // offset of the bitmap from the pen on the baseline
  int w = 0, h = 0, pitch = 0;
  int advance = 0;
  std::vector<uint8_t> bits;  // 1 bit per pixel, most significant first
};

struct Face {
  FT_Face ft = nullptr;
  int upem = 1024, winAscent = 0, winDescent = 0, avgWidth = 0;
};

struct Fonts {
  FT_Library lib = nullptr;
  std::map<std::string, std::unique_ptr<Face>> byFile;  // "path,index"; nullptr when refused
  std::map<std::pair<Face*, int>, std::map<char16_t, Glyph>> cache;
  size_t cached = 0;
  ~Fonts() {
    cache.clear();
    for (auto& [k, f] : byFile)
      if (f) FT_Done_Face(f->ft);
    byFile.clear();
    if (lib) FT_Done_FreeType(lib);
  }
};

Fonts& F() {
  static Fonts f;
  return f;
}

Face* Open(const std::string& path, long index) {
  Fonts& f = F();
  if (!f.lib && FT_Init_FreeType(&f.lib) != 0) return nullptr;
  std::string key = path + "," + std::to_string(index);
  auto it = f.byFile.find(key);
  if (it != f.byFile.end()) return it->second.get();
  FT_Face ft;
  std::unique_ptr<Face> face;
  if (FT_New_Face(f.lib, path.c_str(), index, &ft) == 0) {
    face = std::make_unique<Face>();
    face->ft = ft;
    face->upem = ft->units_per_EM ? ft->units_per_EM : 1024;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF) {
      face->winAscent = os2->usWinAscent;
      face->winDescent = os2->usWinDescent;
      face->avgWidth = os2->xAvgCharWidth;
    } else {
      face->winAscent = ft->ascender;
      face->winDescent = -ft->descender;
      face->avgWidth = face->upem / 2;
    }
  }
  Face* raw = face.get();
  f.byFile[key] = std::move(face);  // a file refused once stays refused
  return raw;
}

// The face for a name: the [Fonts] entry, else the default. Each name is
// looked up once per process.
Face* FaceLookup(const std::u16string& name);
Face* FaceFor(const std::u16string& name) {
  static std::map<std::u16string, Face*> known;
  std::u16string folded = name;
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  auto it = known.find(folded);
  if (it != known.end()) return it->second;
  Face* f = FaceLookup(name);
  known[folded] = f;
  return f;
}

Face* FaceLookup(const std::u16string& name) {
  char narrow[LF_FACESIZE * 2 + 1] = {};
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(name.c_str()), -1, narrow, sizeof narrow - 1, nullptr,
                      nullptr);
  char value[1024] = {};
  if (narrow[0]) GetPrivateProfileStringA("Fonts", narrow, "", value, sizeof value, "C:\\WINDOWS\\system.ini");
  if (value[0]) {
    std::string v = value;
    long index = 0;
    size_t comma = v.rfind(',');
    if (comma != std::string::npos) {
      index = strtol(v.c_str() + comma + 1, nullptr, 10);
      v.resize(comma);
    }
    if (Face* f = Open(v, index)) return f;
  }
  return Open(kDefaultFace, 0);
}

int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

void BlitGlyph(Surface& surf, const std::vector<RECT>& area, int gx, int gy, int w, int h, int pitch,
               const uint8_t* bits, uint32_t fg) {
  const bool oneBit = surf.BitsPerPixel() == 1;
  for (const RECT& c : area) {
    RECT gr{gx, gy, gx + w, gy + h}, ir;
    if (!RectIntersect(&ir, &c, &gr)) continue;
    if (oneBit) {
      // A 1-bit surface takes the glyph a byte at a time: each glyph byte,
      // cut to the clipped span, is shifted onto the two bytes it meets.
      int bx0 = ir.left - gx, bx1 = ir.right - gx;
      for (int yy = ir.top; yy < ir.bottom; ++yy) {
        const uint8_t* row = bits + static_cast<size_t>(yy - gy) * pitch;
        uint8_t* out = surf.Row(yy);
        for (int k = bx0 / 8; k * 8 < bx1; ++k) {
          unsigned m = row[k];
          if (k * 8 < bx0) m &= 0xFFu >> (bx0 - k * 8);
          if (k * 8 + 8 > bx1) m &= (0xFFu << (k * 8 + 8 - bx1)) & 0xFFu;
          if (!m) continue;
          int d = gx + k * 8;  // the surface x of the byte's first bit
          int at = d >> 3, sh = d & 7;
          unsigned wide = (m << 8) >> sh;  // bits of bytes at and at + 1
          uint8_t hi = static_cast<uint8_t>(wide >> 8), lo = static_cast<uint8_t>(wide);
          if (fg & 1) {
            if (hi) out[at] |= hi;
            if (lo) out[at + 1] |= lo;
          } else {
            if (hi) out[at] &= static_cast<uint8_t>(~hi);
            if (lo) out[at + 1] &= static_cast<uint8_t>(~lo);
          }
        }
      }
      continue;
    }
    for (int yy = ir.top; yy < ir.bottom; ++yy) {
      const uint8_t* row = bits + static_cast<size_t>(yy - gy) * pitch;
      for (int xx = ir.left; xx < ir.right; ++xx) {
        int bx = xx - gx;
        if (row[bx / 8] & (0x80 >> (bx & 7))) WritePixel(surf, xx, yy, fg);
      }
    }
  }
}

// A font as it is drawn: its face and em size.
struct Sized {
  Face* face = nullptr;
  int em = 12;
  int ascent = 0, descent = 0, avg = 0;
};

namespace {

Sized SizedOf(Dc& dc) {
  Sized s;
  Object* o = ObjectAt(dc.s.font, OBJ_FONT);
  LOGFONTW lf = o ? o->font.lf : LOGFONTW{};
  std::u16string name(reinterpret_cast<const char16_t*>(lf.lfFaceName));
  s.face = FaceFor(name);
  if (!s.face) return s;
  const Face& f = *s.face;
  int h = lf.lfHeight;
  if (h < 0)
    s.em = -h;
  else if (h > 0)
    s.em = std::max(1, Round(static_cast<double>(h) * f.upem / std::max(1, f.winAscent + f.winDescent)));
  else
    s.em = 12;
  s.em = std::min(s.em, 2048);
  s.ascent = Round(static_cast<double>(f.winAscent) * s.em / f.upem);
  s.descent = Round(static_cast<double>(f.winDescent) * s.em / f.upem);
  s.avg = Round(static_cast<double>(f.avgWidth) * s.em / f.upem);
  return s;
}

const Glyph& GlyphOf(const Sized& s, char16_t c) {
  Fonts& f = F();
  auto& table = f.cache[{s.face, s.em}];
  auto it = table.find(c);
  if (it != table.end()) return it->second;
  if (f.cached > kCacheBytes) {
    // Over the bound: start again rather than track ages.
    for (auto& [k, t] : f.cache)
      if (&t != &table) t.clear();
    table.clear();
    f.cached = 0;
  }
  Glyph g;
  FT_Face ft = s.face->ft;
  FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(s.em));
  FT_UInt index = FT_Get_Char_Index(ft, c);  // 0: the face's missing glyph
  if (FT_Load_Glyph(ft, index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) == 0) {
    FT_GlyphSlot slot = ft->glyph;
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.w = static_cast<int>(slot->bitmap.width);
    g.h = static_cast<int>(slot->bitmap.rows);
    g.pitch = (g.w + 7) / 8;
    g.bits.assign(static_cast<size_t>(g.pitch) * g.h, 0);
    if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int y = 0; y < g.h; ++y)
        memcpy(g.bits.data() + static_cast<size_t>(y) * g.pitch, slot->bitmap.buffer + y * slot->bitmap.pitch,
               static_cast<size_t>(g.pitch));
    } else if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
          if (slot->bitmap.buffer[y * slot->bitmap.pitch + x] >= 128)
            g.bits[static_cast<size_t>(y) * g.pitch + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  if (c == u'\t') g.advance = s.avg;  // a tab measures as an average character
  f.cached += g.bits.size() + sizeof(Glyph);
  return table.emplace(c, std::move(g)).first->second;
}

std::u16string FromAnsi(LPCSTR s, int n) {
  if (!s || n <= 0) return {};
  int w = MultiByteToWideChar(CP_ACP, 0, s, n, nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(w, 0)), u'\0');
  if (w > 0) MultiByteToWideChar(CP_ACP, 0, s, n, reinterpret_cast<LPWSTR>(out.data()), w);
  return out;
}

// Byte length in the ANSI code page of each character of `s`.
std::vector<int> AnsiLengths(LPCSTR s, int n) {
  std::vector<int> out;
  for (int i = 0; i < n;) {
    int step = IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < n ? 2 : 1;
    out.push_back(step);
    i += step;
  }
  return out;
}

bool Measure(Dc& dc, const std::u16string& text, int maxExtent, int* fit, std::vector<int>* ends, SIZE* size) {
  Sized s = SizedOf(dc);
  if (!s.face) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  int x = 0, n = 0;
  if (ends) ends->clear();
  for (char16_t c : text) {
    x += GlyphOf(s, c).advance;
    if (ends) ends->push_back(x);
    if (maxExtent < 0 || x <= maxExtent) ++n;
  }
  if (fit) *fit = n;
  if (size) *size = SIZE{x, s.ascent + s.descent};
  return true;
}

bool Draw(Dc& dc, int x, int y, UINT options, const RECT* rect, const std::u16string& text, const INT* dx) {
  Sized s = SizedOf(dc);
  if (!s.face) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  int width = 0;
  std::vector<int> adv;
  for (size_t i = 0; i < text.size(); ++i) {
    int a = dx ? dx[i] : GlyphOf(s, text[i]).advance;
    adv.push_back(a);
    width += a;
  }
  int height = s.ascent + s.descent;
  UINT align = dc.s.textAlign;
  if ((align & TA_CENTER) == TA_CENTER)
    x -= width / 2;
  else if (align & TA_RIGHT)
    x -= width;
  int top = y;
  if ((align & TA_BASELINE) == TA_BASELINE)
    top = y - s.ascent;
  else if (align & TA_BOTTOM)
    top = y - height;
  if (!dc.surface) return true;
  Surface& surf = *dc.surface;
  // Where the text may draw: the DC's area, within `rect` for ETO_CLIPPED.
  std::vector<RECT> area = DrawArea(dc);
  if ((options & ETO_CLIPPED) && rect) {
    POINT a = ToSurface(dc, POINT{rect->left, rect->top}), b = ToSurface(dc, POINT{rect->right, rect->bottom});
    area = IntersectRects(area, RECT{a.x, a.y, b.x, b.y});
  }
  uint32_t bk = PixelOf(surf, dc.s.bk, &dc), fg = PixelOf(surf, dc.s.text, &dc);
  auto fill = [&](RECT r) {
    for (const RECT& c : area) {
      RECT i;
      if (!RectIntersect(&i, &c, &r)) continue;
      for (int yy = i.top; yy < i.bottom; ++yy)
        for (int xx = i.left; xx < i.right; ++xx) WritePixel(surf, xx, yy, bk);
    }
  };
  POINT origin = ToSurface(dc, POINT{x, top});
  RECT changed{origin.x, origin.y, origin.x + width, origin.y + height};
  int penX = origin.x, baseline = origin.y + s.ascent;
  if (dc.printer && PrinterHooks(dc) & HOOK_TEXTOUT) {
    // The text goes to the driver whole: its glyphs at their places, the
    // rectangles the engine would fill with the background before them.
    TextRun run;
    run.em = s.em;
    run.text = text;
    run.fg = fg;
    run.bk = bk;
    run.box = RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    run.opaqueBox = dc.s.bkMode == OPAQUE;
    if ((options & ETO_OPAQUE) && rect) {
      POINT a = ToSurface(dc, POINT{rect->left, rect->top}), b = ToSurface(dc, POINT{rect->right, rect->bottom});
      run.rect = RECT{a.x, a.y, b.x, b.y};
      run.opaqueRect = true;
    }
    int at = penX;
    for (size_t i = 0; i < text.size(); ++i) {
      const Glyph& g = GlyphOf(s, text[i]);
      run.glyphs.push_back(PlacedGlyph{text[i], at, baseline, g.left, g.top, g.w, g.h, g.pitch, g.bits});
      run.cxMax = std::max(run.cxMax, g.advance);
      at += adv[i];
    }
    BOOL ok = TRUE;
    if (PrinterText(dc, area, run, &ok)) return ok != FALSE;
  }
  if ((options & ETO_OPAQUE) && rect) {
    POINT a = ToSurface(dc, POINT{rect->left, rect->top}), b = ToSurface(dc, POINT{rect->right, rect->bottom});
    fill(RECT{a.x, a.y, b.x, b.y});
  }
  if (dc.s.bkMode == OPAQUE) fill(RECT{origin.x, origin.y, origin.x + width, origin.y + height});
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = GlyphOf(s, text[i]);
    BlitGlyph(surf, area, penX + g.left, baseline - g.top, g.w, g.h, g.pitch, g.bits.data(), fg);
    penX += adv[i];
  }
  surf.Changed(changed);
  return true;
}

template <class TM>
bool Metrics(HDC hdc, TM* tm) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = DcAt(hdc);
  if (!dc || !tm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  Sized s = SizedOf(*dc);
  if (!s.face) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  memset(tm, 0, sizeof *tm);
  tm->tmAscent = s.ascent;
  tm->tmDescent = s.descent;
  tm->tmHeight = s.ascent + s.descent;
  tm->tmInternalLeading = tm->tmHeight - s.em;
  tm->tmAveCharWidth = s.avg;
  tm->tmMaxCharWidth = s.em;
  tm->tmWeight = FW_NORMAL;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = sizeof(tm->tmLastChar) == 1 ? 0xFE : 0xFFFF;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmPitchAndFamily = 0x06 | 0x10;  // variable pitch, TrueType, roman
  tm->tmCharSet = GB2312_CHARSET;
  return true;
}

}  // namespace

}  // namespace tl::gdi

using namespace tl::gdi;

#define DC_OR(ret)                                    \
  std::lock_guard<std::recursive_mutex> g(GdiLock()); \
  Dc* dc = DcAt(hdc);                                 \
  if (!dc) {                                          \
    SetLastError(ERROR_INVALID_HANDLE);               \
    return ret;                                       \
  }

extern "C" {

UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  DC_OR(GDI_ERROR);
  UINT old = dc->s.textAlign;
  dc->s.textAlign = align;
  return old;
}

UINT WINAPI GetTextAlign(HDC hdc) {
  DC_OR(GDI_ERROR);
  return dc->s.textAlign;
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) { return Metrics(hdc, tm) ? TRUE : FALSE; }
BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) { return Metrics(hdc, tm) ? TRUE : FALSE; }

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int n, LPSIZE size) {
  DC_OR(FALSE);
  if (!size || n < 0 || (n > 0 && !s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Measure(*dc, std::u16string(s ? s : u"", static_cast<size_t>(n)), -1, nullptr, nullptr, size);
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int n, LPSIZE size) {
  DC_OR(FALSE);
  if (!size || n < 0 || (n > 0 && !s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Measure(*dc, FromAnsi(s, n), -1, nullptr, nullptr, size);
}

BOOL WINAPI GetTextExtentExPointW(HDC hdc, LPCWSTR s, int n, int max, LPINT fit, LPINT dx, LPSIZE size) {
  DC_OR(FALSE);
  if (n < 0 || (n > 0 && !s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<int> ends;
  SIZE sz;
  if (!Measure(*dc, std::u16string(s ? s : u"", static_cast<size_t>(n)), fit ? max : -1, fit, &ends, &sz)) return FALSE;
  if (dx) std::copy(ends.begin(), ends.end(), dx);
  if (size) *size = sz;
  return TRUE;
}

BOOL WINAPI GetTextExtentExPointA(HDC hdc, LPCSTR s, int n, int max, LPINT fit, LPINT dx, LPSIZE size) {
  DC_OR(FALSE);
  if (n < 0 || (n > 0 && !s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string w = FromAnsi(s, n);
  std::vector<int> ends, bytes = AnsiLengths(s, n);
  int chars = 0;
  SIZE sz;
  if (!Measure(*dc, w, fit ? max : -1, &chars, &ends, &sz)) return FALSE;
  // Counts and positions in bytes; a double-byte character fits whole or
  // not at all, and both of its bytes end where it ends.
  if (fit) {
    int b = 0;
    for (int i = 0; i < chars && i < static_cast<int>(bytes.size()); ++i) b += bytes[i];
    *fit = b;
  }
  if (dx) {
    int k = 0;
    for (size_t i = 0; i < bytes.size() && i < ends.size(); ++i)
      for (int j = 0; j < bytes[i]; ++j) dx[k++] = ends[i];
  }
  if (size) *size = sz;
  return TRUE;
}

int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR name) {
  DC_OR(0);
  Object* o = ObjectAt(dc->s.font, OBJ_FONT);
  char face[LF_FACESIZE * 2] = {};
  if (o) WideCharToMultiByte(CP_ACP, 0, o->font.lf.lfFaceName, -1, face, sizeof face - 1, nullptr, nullptr);
  int len = static_cast<int>(strlen(face));
  if (!name) return len + 1;
  if (c <= 0) return 0;
  int n = std::min(len, c - 1);
  memcpy(name, face, static_cast<size_t>(n));
  name[n] = 0;
  return n;
}

BOOL WINAPI GetCharWidth32A(HDC hdc, UINT first, UINT last, LPINT out) {
  DC_OR(FALSE);
  if (!out || last < first || last - first > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Sized s = SizedOf(*dc);
  if (!s.face) return FALSE;
  for (UINT c = first; c <= last; ++c) {
    // A code above 255 is a double-byte character, lead byte high.
    char bytes[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    std::u16string w = c > 0xFF ? FromAnsi(bytes, 2) : FromAnsi(bytes + 1, 1);
    out[c - first] = w.empty() ? 0 : GlyphOf(s, w[0]).advance;
  }
  return TRUE;
}

}  // extern "C"

namespace {
// A text call of a banded page, kept with copies of its rectangle, widths
// and text in the one allocation of the call.
class TextCall final : public BandCall {
 public:
  static BandCallPtr Make(int x, int y, UINT options, const RECT* r, const std::u16string& text, const INT* dx) {
    size_t n = text.size();
    size_t bytes = sizeof(TextCall) + (dx ? n * sizeof(INT) : 0) + n * sizeof(char16_t);
    void* mem = ::operator new(bytes);
    auto* call = new (mem) TextCall(x, y, options, r, static_cast<UINT>(n), dx != nullptr);
    if (dx) memcpy(call->Widths(), dx, n * sizeof(INT));
    if (n) memcpy(call->Text(), text.data(), n * sizeof(char16_t));
    return BandCallPtr(call);
  }
  static void operator delete(void* p) { ::operator delete(p); }
  void Run(HDC d) const override {
    ExtTextOutW(d, x_, y_, options_, hasRect_ ? &rect_ : nullptr, n_ ? Text() : u"", n_, hasDx_ ? Widths() : nullptr);
  }

 private:
  TextCall(int x, int y, UINT options, const RECT* r, UINT n, bool hasDx)
      : x_(x), y_(y), options_(options), n_(n), hasRect_(r != nullptr), hasDx_(hasDx), rect_(r ? *r : RECT{}) {}
  // After the call: the widths (when given), then the text.
  INT* Widths() const { return reinterpret_cast<INT*>(const_cast<TextCall*>(this) + 1); }
  char16_t* Text() const { return reinterpret_cast<char16_t*>(Widths() + (hasDx_ ? n_ : 0)); }
  int x_, y_;
  UINT options_, n_;
  bool hasRect_, hasDx_;
  RECT rect_;
};
static_assert(alignof(TextCall) >= alignof(INT));

bool RecordText(HDC hdc, int x, int y, UINT options, const RECT* r, const std::u16string& text, const INT* dx) {
  return RecordCall(hdc, TextCall::Make(x, y, options, r, text, dx));
}
}  // namespace

extern "C" {

BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* r, LPCWSTR s, UINT n, const INT* dx) {
  DC_OR(FALSE);
  if (n > 0 && !s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string text(s ? s : u"", n);
  if (Recording(*dc)) return RecordText(hdc, x, y, options, r, text, dx) ? TRUE : FALSE;
  return Draw(*dc, x, y, options, r, text, dx) ? TRUE : FALSE;
}

BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* r, LPCSTR s, UINT n, const INT* dx) {
  DC_OR(FALSE);
  if (n > 0 && !s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string w = FromAnsi(s, static_cast<int>(n));
  // The caller's widths are per byte: a character takes those of its bytes.
  std::vector<int> wdx;
  if (dx) {
    std::vector<int> bytes = AnsiLengths(s, static_cast<int>(n));
    size_t k = 0;
    for (int b : bytes) {
      int sum = 0;
      for (int j = 0; j < b && k < n; ++j) sum += dx[k++];
      wdx.push_back(sum);
    }
    wdx.resize(w.size(), 0);
  }
  if (Recording(*dc)) return RecordText(hdc, x, y, options, r, w, dx ? wdx.data() : nullptr) ? TRUE : FALSE;
  return Draw(*dc, x, y, options, r, w, dx ? wdx.data() : nullptr) ? TRUE : FALSE;
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int n) {
  return ExtTextOutW(hdc, x, y, 0, nullptr, s, static_cast<UINT>(std::max(n, 0)), nullptr);
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR s, int n) {
  return ExtTextOutA(hdc, x, y, 0, nullptr, s, static_cast<UINT>(std::max(n, 0)), nullptr);
}

}  // extern "C"
