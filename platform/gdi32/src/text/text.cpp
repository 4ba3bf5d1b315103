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
//
// A line costs, per call, one conversion by table (code page 936), one
// look-up per glyph in its strike's page table, and for each glyph row one
// masked store (or one store per set pixel) into a 32-bit surface; FreeType
// is called only for a glyph not yet made (BM_TextOut in bench/bench_ui).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
// glibc's header spells its flag type as C does, which clang's C++ refuses.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#define TL_LOADER_CPU_FEATURES 1
#include <sys/platform/x86.h>
#endif
#endif

#include "internal/engine.h"

namespace tl::gdi {

namespace {

constexpr char kDefaultFace[] = "/usr/share/fonts/truetype/arphic/uming.ttc";
constexpr size_t kCacheBytes = 4u << 20;

// A glyph ready to draw. `bits` holds its rows a byte per 8 pixels, most
// significant bit first, as drivers and 1-bit surfaces take them; `rows`
// holds the same rows as 32-bit words (bit i of word k is pixel 32k + i), so
// that a blit into 32-bit pixels walks the set bits of a word instead of
// testing every pixel.
struct Glyph {
  int left = 0, top = 0;  // offset of the bitmap from the pen on the baseline
  int w = 0, h = 0, pitch = 0;
  int advance = 0;
  int words = 0;  // words per row of `rows`
  std::vector<uint8_t> bits;
  std::vector<uint32_t> rows;
};

struct Face {
  FT_Face ft = nullptr;
  int upem = 1024, winAscent = 0, winDescent = 0, avgWidth = 0;
};

// The glyphs of one face at one em size, found by code through 256 pages of
// 256 entries: a cached glyph costs two loads, no lock of its own (the
// caller holds GdiLock) and no FreeType call.
struct Strike {
  Face* face = nullptr;
  int em = 0, avg = 0;
  std::array<std::unique_ptr<std::array<const Glyph*, 256>>, 256> pages;
  std::deque<Glyph> glyphs;  // addresses stay put as it grows
  const Glyph* Find(char16_t c) const {
    const auto& page = pages[c >> 8];
    return page ? (*page)[c & 0xFF] : nullptr;
  }
};

struct Fonts {
  FT_Library lib = nullptr;
  std::map<std::string, std::unique_ptr<Face>> byFile;  // "path,index"; nullptr when refused
  // Strikes live as long as the process (a drawing call holds its strike
  // while it makes glyphs); only their glyphs are let go.
  std::vector<std::unique_ptr<Strike>> strikes;
  size_t cached = 0;
  unsigned generation = 0;  // counts the times the glyphs were let go
};

// Never destroyed: letting the faces and their glyphs go at exit cost a GUI
// process a few milliseconds of its start-to-end time (bench_setup), for
// memory the exit frees anyway, and a thread still drawing while the
// process exits keeps its faces.
Fonts& F() {
  static Fonts* f = new Fonts;
  return *f;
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

Strike* StrikeOf(Face* face, int em, int avg) {
  Fonts& f = F();
  for (const auto& s : f.strikes)
    if (s->face == face && s->em == em) return s.get();
  auto s = std::make_unique<Strike>();
  s->face = face;
  s->em = em;
  s->avg = avg;
  f.cached += sizeof(Strike);
  f.strikes.push_back(std::move(s));
  return f.strikes.back().get();
}

const Glyph& MakeGlyph(Strike& st, char16_t c) {
  Fonts& f = F();
  if (f.cached > kCacheBytes) {
    // Over the bound: start again rather than track ages.
    for (const auto& s : f.strikes) {
      for (auto& page : s->pages) page.reset();
      s->glyphs.clear();
    }
    f.cached = f.strikes.size() * sizeof(Strike);
    ++f.generation;
  }
  Glyph g;
  FT_Face ft = st.face->ft;
  FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(st.em));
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
  if (c == u'\t') g.advance = st.avg;  // a tab measures as an average character
  g.words = (g.w + 31) / 32;
  g.rows.assign(static_cast<size_t>(g.words) * g.h, 0);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x)
      if (g.bits[static_cast<size_t>(y) * g.pitch + x / 8] & (0x80 >> (x & 7)))
        g.rows[static_cast<size_t>(y) * g.words + x / 32] |= 1u << (x & 31);
  f.cached += g.bits.size() + g.rows.size() * sizeof(uint32_t) + sizeof(Glyph);
  auto& page = st.pages[c >> 8];
  if (!page) {
    page = std::make_unique<std::array<const Glyph*, 256>>();
    page->fill(nullptr);
    f.cached += sizeof(*page);
  }
  st.glyphs.push_back(std::move(g));
  (*page)[c & 0xFF] = &st.glyphs.back();
  return st.glyphs.back();
}

}  // namespace

namespace {

// A one-bit glyph of byte rows within one clip rectangle.
void BlitBytes(Surface& surf, const RECT& clip, int gx, int gy, int w, int h, int pitch, const uint8_t* bits,
               uint32_t fg) {
  RECT gr{gx, gy, gx + w, gy + h}, ir;
  if (!RectIntersect(&ir, &clip, &gr)) return;
  const int bpp = surf.BitsPerPixel();
  // Each glyph byte, cut to the clipped span, is taken whole.
  const int bx0 = ir.left - gx, bx1 = ir.right - gx;
  for (int yy = ir.top; yy < ir.bottom; ++yy) {
    const uint8_t* row = bits + static_cast<size_t>(yy - gy) * pitch;
    uint8_t* out = surf.Row(yy);
    for (int k = bx0 / 8; k * 8 < bx1; ++k) {
      unsigned m = row[k];
      if (k * 8 < bx0) m &= 0xFFu >> (bx0 - k * 8);
      if (k * 8 + 8 > bx1) m &= (0xFFu << (k * 8 + 8 - bx1)) & 0xFFu;
      if (!m) continue;
      int d = gx + k * 8;  // the surface x of the byte's first bit
      if (bpp == 1) {
        // A 1-bit surface takes the byte shifted onto the two bytes it meets.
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
        continue;
      }
      for (; m; m &= m - 1) {
        int x = d + 7 - std::countr_zero(m);  // bit 7 is the byte's first pixel
        if (bpp == 32)
          memcpy(out + static_cast<size_t>(x) * 4, &fg, 4);
        else
          WritePixel(surf, x, yy, fg);
      }
    }
  }
}

// Row addresses of the rows a text call touches, asked of the surface once
// per call rather than once per glyph row.
class RowTable {
 public:
  RowTable(Surface& s, int top, int bottom) : s_(s), top_(top) {
    n_ = bottom > top && bottom - top <= kRows ? bottom - top : 0;
    for (int i = 0; i < n_; ++i) row_[i] = s.Row(top + i);
  }
  uint8_t* At(int y) {
    auto i = static_cast<unsigned>(y - top_);
    return i < static_cast<unsigned>(n_) ? row_[i] : s_.Row(y);
  }

 private:
  static constexpr int kRows = 128;
  Surface& s_;
  int top_, n_;
  uint8_t* row_[kRows];
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TL_TEXT_AVX512 1
// Where the processor has them, masked 16-pixel stores put a glyph row of up
// to 32 pixels in at most two instructions: a loop over set bits ends at a
// different count in every row, and its mispredicted ends cost more than
// the stores (BM_TextOut).
// glibc's loader has the answer already; the compiler's own check would
// link a constructor that asks the processor again (cpuid, some
// microseconds a question in a virtual machine) in every process that
// loads gdi32, whether it draws text or not.
bool HasAvx512() {
#if defined(TL_LOADER_CPU_FEATURES)
  static const bool has = CPU_FEATURE_ACTIVE(AVX512F);
#else
  static const bool has = __builtin_cpu_supports("avx512f");
#endif
  return has;
}

__attribute__((target("avx512f"))) void RowsAvx512(RowTable& rows, const RECT& ir, const uint32_t* w, uint32_t mask,
                                                   int bx0, uint32_t fg) {
  const __m512i px = _mm512_set1_epi32(static_cast<int>(fg));
  for (int y = ir.top; y < ir.bottom; ++y, ++w) {
    uint8_t* out = rows.At(y) + static_cast<size_t>(ir.left) * 4;  // the glyph's column bx0
    uint32_t m = (*w & mask) >> bx0;
    if (m & 0xFFFF) _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(m), px);
    if (m >> 16) _mm512_mask_storeu_epi32(out + 64, static_cast<__mmask16>(m >> 16), px);
  }
}
#endif

// A glyph's word rows onto 32-bit pixels within one clip rectangle. The
// clipped columns are one mask per row word, made once per glyph; a row is
// then masked stores, or one store per set bit, with no test per pixel.
void BlitWords32(RowTable& rows, const RECT& clip, int gx, int gy, const Glyph& g, uint32_t fg) {
  RECT gr{gx, gy, gx + g.w, gy + g.h}, ir;
  if (!RectIntersect(&ir, &clip, &gr)) return;
  const int bx0 = ir.left - gx, bx1 = ir.right - gx;
  const int k0 = bx0 >> 5, k1 = (bx1 - 1) >> 5;
  const uint32_t first = ~0u << (bx0 & 31), last = ~0u >> ((32 - (bx1 & 31)) & 31);
  const uint32_t* w = g.rows.data() + static_cast<size_t>(ir.top - gy) * g.words;
#if TL_TEXT_AVX512
  if (g.words == 1 && HasAvx512()) return RowsAvx512(rows, ir, w, first & last, bx0, fg);
#endif
  for (int y = ir.top; y < ir.bottom; ++y, w += g.words) {
    uint8_t* out = rows.At(y) + static_cast<size_t>(ir.left) * 4;
    for (int k = k0; k <= k1; ++k) {
      uint32_t m = w[k];
      if (k == k0) m &= first;
      if (k == k1) m &= last;
      for (; m; m &= m - 1) memcpy(out + static_cast<size_t>(k * 32 + std::countr_zero(m) - bx0) * 4, &fg, 4);
    }
  }
}

// Fills a surface rectangle (within the surface) with one pixel value.
void FillPixels(Surface& surf, const RECT& r, uint32_t px) {
  if (surf.BitsPerPixel() == 32) {
    for (int y = r.top; y < r.bottom; ++y) {
      uint8_t* out = surf.Row(y) + static_cast<size_t>(r.left) * 4;
      for (int x = 0; x < r.right - r.left; ++x) memcpy(out + static_cast<size_t>(x) * 4, &px, 4);
    }
    return;
  }
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) WritePixel(surf, x, y, px);
}

}  // namespace

void BlitGlyph(Surface& surf, const std::vector<RECT>& area, int gx, int gy, int w, int h, int pitch,
               const uint8_t* bits, uint32_t fg) {
  for (const RECT& c : area) BlitBytes(surf, c, gx, gy, w, h, pitch, bits, fg);
}

namespace {

// A font as it is drawn: its face, em size and strike.
struct Sized {
  Face* face = nullptr;
  Strike* strike = nullptr;
  int em = 12;
  int ascent = 0, descent = 0, avg = 0;
};

Sized Resolve(const LOGFONTW& lf) {
  Sized s;
  size_t len = 0;
  while (len < LF_FACESIZE && lf.lfFaceName[len]) ++len;
  s.face = FaceFor(std::u16string(reinterpret_cast<const char16_t*>(lf.lfFaceName), len));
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
  s.strike = StrikeOf(s.face, s.em, s.avg);
  return s;
}

// The DC's font as drawn. The last few fonts are kept by height and name,
// since finding a face folds the name and looks it up in a map of strings;
// a name's face never changes within a process, nor does a strike move.
Sized SizedOf(Dc& dc) {
  struct Known {
    LONG height;
    WCHAR name[LF_FACESIZE];
    Sized sized;
  };
  static std::array<Known, 8> known;
  static size_t used = 0, next = 0;
  Object* o = ObjectAt(dc.s.font, OBJ_FONT);
  LOGFONTW lf = o ? o->font.lf : LOGFONTW{};
  for (size_t i = 0; i < used; ++i)
    if (known[i].height == lf.lfHeight && memcmp(known[i].name, lf.lfFaceName, sizeof lf.lfFaceName) == 0)
      return known[i].sized;
  Sized s = Resolve(lf);
  Known& k = known[used < known.size() ? used++ : next++ % known.size()];
  k.height = lf.lfHeight;
  memcpy(k.name, lf.lfFaceName, sizeof k.name);
  k.sized = s;
  return s;
}

const Glyph& Take(Strike& st, char16_t c) {
  const Glyph* g = st.Find(c);
  return g ? *g : MakeGlyph(st, c);
}

const Glyph& GlyphOf(const Sized& s, char16_t c) { return Take(*s.strike, c); }

// A buffer of n values on the stack when n is small (the text of one call),
// on the heap otherwise.
template <class T, size_t N = 256>
class Scratch {
 public:
  explicit Scratch(size_t n) {
    if (n > N) heap_ = std::make_unique<T[]>(n);
    p_ = heap_ ? heap_.get() : in_;
  }
  T& operator[](size_t i) { return p_[i]; }
  T* data() { return p_; }

 private:
  T in_[N];
  std::unique_ptr<T[]> heap_;
  T* p_;
};

// The ANSI code page of the process, read at its first ANSI text call: the
// kernel answers GetACP from the root's identity file, checking the file at
// every call, which would cost more than drawing the line. A process keeps
// its code page, as on the platform.
UINT AnsiPage() {
  static const UINT cp = GetACP();
  return cp;
}

// Code page 936 to UTF-16 by table, made from the kernel's own conversion so
// that a string converts exactly as MultiByteToWideChar converts it, bad
// bytes included, at one look-up per byte instead of an iconv call and its
// buffers per string. Each lead byte's row is made at its first use, from
// one conversion of its 255 pairs: a program's texts need a few dozen of the
// 128 rows, and making all of them at once (a conversion of 98 KB and its
// buffers) cost each program that draws text about 10 ms (bench_setup).
class Table936 {
 public:
  Table936() {
    char in[256];
    for (int b = 0x80; b <= 0xFF; ++b) {
      in[2 * (b - 0x80)] = static_cast<char>(b);
      in[2 * (b - 0x80) + 1] = '\0';
    }
    char16_t out[256];
    const int n = MultiByteToWideChar(936, 0, in, 256, reinterpret_cast<LPWSTR>(out), 256);
    for (int b = 0; b < 0x80; ++b) single_[b] = static_cast<char16_t>(b);
    // One character and its NUL for each byte alone, else the kernel
    // converts each string.
    ok_ = n == 256;
    for (int b = 0x80; ok_ && b <= 0xFF; ++b) {
      single_[b] = out[2 * (b - 0x80)];
      ok_ = out[2 * (b - 0x80) + 1] == 0 && single_[b] != 0;
    }
  }
  // Whether the table converts bytes on their own.
  bool ok() const { return ok_; }
  char16_t Single(uint8_t b) const { return single_[b]; }
  // The character of lead byte b (0x80 and above) and trail t, 0 when the
  // two are not one character; false when b's pairs are not what the table
  // can say (the kernel then converts the string).
  bool Pair(uint8_t b, uint8_t t, char16_t* c) {
    const size_t row = b - 0x80u;
    uint8_t st = state_[row].load(std::memory_order_acquire);
    if (st == kUnmade) {
      std::lock_guard<std::mutex> g(mu_);
      st = state_[row].load(std::memory_order_relaxed);
      if (st == kUnmade) {
        st = MakeRow(b) ? kMade : kBad;
        state_[row].store(st, std::memory_order_release);
      }
    }
    *c = pair_[row][t];
    return st == kMade;
  }

 private:
  static constexpr uint8_t kUnmade = 0, kMade = 1, kBad = 2;
  // The lead byte with every trail byte, each pair ended by a NUL. One
  // character before a NUL is the pair's character; two are the lead's own
  // character and the trail's.
  bool MakeRow(uint8_t b) {
    char in[255 * 3];
    for (int c = 1; c <= 0xFF; ++c) {
      in[3 * (c - 1)] = static_cast<char>(b);
      in[3 * (c - 1) + 1] = static_cast<char>(c);
      in[3 * (c - 1) + 2] = '\0';
    }
    char16_t out[255 * 3];
    const int n = MultiByteToWideChar(936, 0, in, static_cast<int>(sizeof in), reinterpret_cast<LPWSTR>(out),
                                      static_cast<int>(std::size(out)));
    if (n <= 0) return false;
    char16_t* row = pair_[b - 0x80];
    row[0] = 0;
    int at = 0;
    for (int c = 1; c <= 0xFF; ++c) {
      const int start = at;
      while (at < n && out[at] != 0) ++at;
      if (at >= n) return false;
      const int k = at++ - start;
      if (k == 1)
        row[c] = out[start];
      else if (k == 2 && out[start] == single_[b])
        row[c] = 0;
      else
        return false;
    }
    return at == n;
  }

  bool ok_ = false;
  char16_t single_[256];
  std::mutex mu_;
  std::atomic<uint8_t> state_[128] = {};
  // Lead byte 0x80 + i, then trail; a row is written whole before its state
  // says it is made, and untouched (no page of it faulted in) before.
  char16_t pair_[128][256];
};

Table936& Cp936() {
  static Table936 t;  // in zeroed storage, with nothing to undo at exit
  return t;
}

// ANSI text as UTF-16, with the bytes each character took.
class AnsiText {
 public:
  AnsiText(LPCSTR s, int n) {
    if (!s || n <= 0) return;
    const UINT cp = AnsiPage();
    if (cp == 936 && Cp936().ok() && ByTable(s, n)) return;
    // Another code page: the kernel's conversion, and a character for each
    // byte or lead and trail pair.
    int w = MultiByteToWideChar(cp, 0, s, n, nullptr, 0);
    heap_.assign(static_cast<size_t>(std::max(w, 0)), u'\0');
    if (w > 0) MultiByteToWideChar(cp, 0, s, n, reinterpret_cast<LPWSTR>(heap_.data()), w);
    for (int i = 0; i < n;) {
      int step = IsDBCSLeadByteEx(cp, static_cast<BYTE>(s[i])) && i + 1 < n ? 2 : 1;
      heapLens_.push_back(static_cast<uint8_t>(step));
      i += step;
    }
    chars_ = heap_.data();
    lens_ = heapLens_.data();
    count_ = heap_.size();
    lensCount_ = heapLens_.size();
  }
  AnsiText(const AnsiText&) = delete;
  AnsiText& operator=(const AnsiText&) = delete;
  std::u16string_view Text() const { return {chars_, count_}; }
  // Bytes of each character (as many as Text() has, unless another code page
  // composed characters).
  const uint8_t* Lens() const { return lens_; }
  size_t LensCount() const { return lensCount_; }

 private:
  // Code page 936 by table; false (nothing kept) when a lead byte's pairs
  // are not in it.
  bool ByTable(LPCSTR s, int n) {
    Table936& t = Cp936();
    if (static_cast<size_t>(n) > kInline) {
      heap_.resize(static_cast<size_t>(n));
      heapLens_.resize(static_cast<size_t>(n));
      chars_ = heap_.data();
      lens_ = heapLens_.data();
    }
    auto* u = reinterpret_cast<const uint8_t*>(s);
    size_t k = 0;
    for (int i = 0; i < n; ++k) {
      uint8_t b = u[i];
      char16_t c = 0;
      if (b >= 0x80 && i + 1 < n && !t.Pair(b, u[i + 1], &c)) {
        heap_.clear();
        heapLens_.clear();
        chars_ = inline_;
        lens_ = inlineLens_;
        return false;
      }
      if (c) {
        chars_[k] = c;
        lens_[k] = 2;
        i += 2;
      } else {
        chars_[k] = t.Single(b);
        lens_[k] = 1;
        ++i;
      }
    }
    count_ = lensCount_ = k;
    return true;
  }

  static constexpr size_t kInline = 256;
  char16_t inline_[kInline];
  uint8_t inlineLens_[kInline];
  std::vector<char16_t> heap_;
  std::vector<uint8_t> heapLens_;
  char16_t* chars_ = inline_;
  uint8_t* lens_ = inlineLens_;
  size_t count_ = 0, lensCount_ = 0;
};

bool Measure(Dc& dc, std::u16string_view text, int maxExtent, int* fit, std::vector<int>* ends, SIZE* size) {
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

// The rectangles a text call may draw in (surface coordinates), within
// `within` when given: DrawArea's, without its allocations for a DC with no
// clip region and at most one base rectangle.
class TextArea {
 public:
  TextArea(Dc& dc, const RECT* within) {
    Surface& surf = *dc.surface;
    if (!dc.s.hasClip && dc.base.size() <= 1) {
      RECT r{0, 0, surf.Width(), surf.Height()};
      bool any = !RectEmpty(&r) && (dc.base.empty() || RectIntersect(&r, &r, &dc.base[0]));
      if (any && within) any = RectIntersect(&r, &r, within);
      if (any) {
        one_ = r;
        count_ = 1;
      }
      rects_ = &one_;
      return;
    }
    many_ = DrawArea(dc);
    if (within) many_ = IntersectRects(many_, *within);
    rects_ = many_.data();
    count_ = many_.size();
  }
  const RECT* begin() const { return rects_; }
  const RECT* end() const { return rects_ + count_; }
  std::vector<RECT> List() const { return {begin(), end()}; }
  // The rows any rectangle covers.
  void Rows(int* top, int* bottom) const {
    *top = INT_MAX;
    *bottom = INT_MIN;
    for (const RECT& r : *this) {
      *top = std::min(*top, static_cast<int>(r.top));
      *bottom = std::max(*bottom, static_cast<int>(r.bottom));
    }
  }

 private:
  RECT one_{0, 0, 0, 0};
  std::vector<RECT> many_;
  const RECT* rects_ = nullptr;
  size_t count_ = 0;
};

bool Draw(Dc& dc, int x, int y, UINT options, const RECT* rect, std::u16string_view text, const INT* dx) {
  Sized s = SizedOf(dc);
  if (!s.face) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  Fonts& fonts = F();
  Strike& st = *s.strike;
  const size_t n = text.size();
  // Each glyph is looked up once. A look-up that lets the cache go (over its
  // bound) leaves the glyphs found before it dangling; the generation tells,
  // and they are then looked up again one at a time.
  Scratch<const Glyph*> glyphs(n);
  Scratch<int> adv(n);
  const unsigned generation = fonts.generation;
  int width = 0, above = INT_MAX, below = INT_MIN;  // the glyphs' rows from the baseline
  for (size_t i = 0; i < n; ++i) {
    const Glyph& g = Take(st, text[i]);
    glyphs[i] = &g;
    adv[i] = dx ? dx[i] : g.advance;
    width += adv[i];
    if (g.w > 0 && g.h > 0) {
      above = std::min(above, -g.top);
      below = std::max(below, g.h - g.top);
    }
  }
  auto glyphAt = [&](size_t i) -> const Glyph& {
    return fonts.generation == generation ? *glyphs[i] : Take(st, text[i]);
  };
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
  RECT clipTo{0, 0, 0, 0};
  if ((options & ETO_CLIPPED) && rect) {
    POINT a = ToSurface(dc, POINT{rect->left, rect->top}), b = ToSurface(dc, POINT{rect->right, rect->bottom});
    clipTo = RECT{a.x, a.y, b.x, b.y};
  }
  TextArea area(dc, (options & ETO_CLIPPED) && rect ? &clipTo : nullptr);
  uint32_t bk = PixelOf(surf, dc.s.bk, &dc), fg = PixelOf(surf, dc.s.text, &dc);
  auto fill = [&](RECT r) {
    for (const RECT& c : area) {
      RECT i;
      if (RectIntersect(&i, &c, &r)) FillPixels(surf, i, bk);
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
    run.text = std::u16string(text);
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
    for (size_t i = 0; i < n; ++i) {
      const Glyph& g = glyphAt(i);
      run.glyphs.push_back(PlacedGlyph{text[i], at, baseline, g.left, g.top, g.w, g.h, g.pitch, g.bits});
      run.cxMax = std::max(run.cxMax, g.advance);
      at += adv[i];
    }
    BOOL ok = TRUE;
    if (PrinterText(dc, area.List(), run, &ok)) return ok != FALSE;
  }
  if ((options & ETO_OPAQUE) && rect) {
    POINT a = ToSurface(dc, POINT{rect->left, rect->top}), b = ToSurface(dc, POINT{rect->right, rect->bottom});
    fill(RECT{a.x, a.y, b.x, b.y});
  }
  if (dc.s.bkMode == OPAQUE) fill(RECT{origin.x, origin.y, origin.x + width, origin.y + height});
  if (surf.BitsPerPixel() == 32) {
    int rowTop, rowBottom;
    area.Rows(&rowTop, &rowBottom);
    if (above <= below) {
      rowTop = std::max(rowTop, baseline + above);
      rowBottom = std::min(rowBottom, baseline + below);
    } else {
      rowBottom = rowTop;  // no glyph shows
    }
    RowTable rows(surf, rowTop, rowBottom);
    for (size_t i = 0; i < n; ++i) {
      const Glyph& g = glyphAt(i);
      for (const RECT& c : area) BlitWords32(rows, c, penX + g.left, baseline - g.top, g, fg);
      penX += adv[i];
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const Glyph& g = glyphAt(i);
      for (const RECT& c : area)
        BlitBytes(surf, c, penX + g.left, baseline - g.top, g.w, g.h, g.pitch, g.bits.data(), fg);
      penX += adv[i];
    }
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
  return Measure(*dc, std::u16string_view(s ? s : u"", static_cast<size_t>(n)), -1, nullptr, nullptr, size);
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int n, LPSIZE size) {
  DC_OR(FALSE);
  if (!size || n < 0 || (n > 0 && !s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  AnsiText w(s, n);
  return Measure(*dc, w.Text(), -1, nullptr, nullptr, size);
}

BOOL WINAPI GetTextExtentExPointW(HDC hdc, LPCWSTR s, int n, int max, LPINT fit, LPINT dx, LPSIZE size) {
  DC_OR(FALSE);
  if (n < 0 || (n > 0 && !s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<int> ends;
  SIZE sz;
  if (!Measure(*dc, std::u16string_view(s ? s : u"", static_cast<size_t>(n)), fit ? max : -1, fit, &ends, &sz))
    return FALSE;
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
  AnsiText w(s, n);
  const uint8_t* bytes = w.Lens();
  const size_t count = w.LensCount();
  std::vector<int> ends;
  int chars = 0;
  SIZE sz;
  if (!Measure(*dc, w.Text(), fit ? max : -1, &chars, &ends, &sz)) return FALSE;
  // Counts and positions in bytes; a double-byte character fits whole or
  // not at all, and both of its bytes end where it ends.
  if (fit) {
    int b = 0;
    for (size_t i = 0; i < static_cast<size_t>(chars) && i < count; ++i) b += bytes[i];
    *fit = b;
  }
  if (dx) {
    int k = 0;
    for (size_t i = 0; i < count && i < ends.size(); ++i)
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
    AnsiText w(c > 0xFF ? bytes : bytes + 1, c > 0xFF ? 2 : 1);
    out[c - first] = w.Text().empty() ? 0 : GlyphOf(s, w.Text()[0]).advance;
  }
  return TRUE;
}

}  // extern "C"

namespace {
// A text call of a banded page, kept with copies of its rectangle, widths
// and text in the one allocation of the call.
class TextCall final : public BandCall {
 public:
  static BandCallPtr Make(int x, int y, UINT options, const RECT* r, std::u16string_view text, const INT* dx) {
    size_t n = text.size();
    size_t bytes = sizeof(TextCall) + (dx ? n * sizeof(INT) : 0) + n * sizeof(char16_t);
    void* mem = ::operator new(bytes);
    auto* call = new (mem) TextCall(x, y, options, r, static_cast<UINT>(n), dx != nullptr);
    if (dx) memcpy(call->Widths(), dx, n * sizeof(INT));
    if (n) memcpy(call->Text(), text.data(), n * sizeof(char16_t));
    return BandCallPtr(call);
  }
  static void operator delete(void* p) { ::operator delete(p); }
  bool Run(HDC d) const override {
    return ExtTextOutW(d, x_, y_, options_, hasRect_ ? &rect_ : nullptr, n_ ? Text() : u"", n_,
                       hasDx_ ? Widths() : nullptr) != FALSE;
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

bool RecordText(HDC hdc, int x, int y, UINT options, const RECT* r, std::u16string_view text, const INT* dx) {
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
  std::u16string_view text(s ? s : u"", n);
  if (Recording(*dc)) return RecordText(hdc, x, y, options, r, text, dx) ? TRUE : FALSE;
  return Draw(*dc, x, y, options, r, text, dx) ? TRUE : FALSE;
}

BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* r, LPCSTR s, UINT n, const INT* dx) {
  DC_OR(FALSE);
  if (n > 0 && !s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  AnsiText a(s, static_cast<int>(n));
  std::u16string_view w = a.Text();
  // The caller's widths are per byte: a character takes those of its bytes.
  Scratch<int> wdx(dx ? w.size() : 0);
  if (dx) {
    const uint8_t* bytes = a.Lens();
    size_t k = 0, i = 0;
    for (; i < a.LensCount() && i < w.size(); ++i) {
      int sum = 0;
      for (int j = 0; j < bytes[i] && k < n; ++j) sum += dx[k++];
      wdx[i] = sum;
    }
    for (; i < w.size(); ++i) wdx[i] = 0;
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
