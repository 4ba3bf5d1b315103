// One sample page, rendered whole: a Letter page of 1728 x 2200 one-bit
// pixels at 200 dpi with 60 lines of 10-point text (AR PL UMing CN, ASCII and
// Chinese), a grid of 1-pixel lines, twelve grey bars from white to black and
// a 600 x 400 24-bit picture stretched to 1600 x 1066.
//   engine  a printer DC of the test graphics driver in its quiet mode (it
//           keeps a 1-bit surface and sends nothing), the page whole
//   banded  the same driver marking a band surface of 275 lines (8 bands)
//   cairo   cairo renders the same page into an 8-bit surface (text with the
//           same FreeType face, antialiasing off; the picture with the
//           nearest filter), then the bench's ordered dither makes it 1-bit
//   pixman  pixman composites the same rectangles, glyph masks and scaled
//           picture into an 8-bit image, then the same dither
// items_per_second is pages per second; peak_bytes the most memory held at
// once beyond what was live before: for the engine from the DC's creation
// (its surface, the band's recording), for the libraries from the page's
// start (their page images).
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include <malloc.h>
#include <pixman.h>
#include <stdlib.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "win/winddi.h"
#include "windows.h"
#include "winspool.h"

// ---- memory accounting of the whole process ----
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // operator new is malloc here
namespace {
std::atomic<long long> g_live{0}, g_peak{0};
void Count(void* p) {
  if (!p) return;
  long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void Uncount(void* p) {
  if (p) g_live -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

void* operator new(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Count(p);
  return p;
}
void operator delete(void* p) noexcept {
  Uncount(p);
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  Uncount(p);
  free(p);
}

namespace {

constexpr int kWidth = 1728, kHeight = 2200, kLines = 60, kBars = 12;
constexpr int kPicW = 600, kPicH = 400, kPicDstW = 1600, kPicDstH = 1066, kPicX = 64, kPicY = 1000;
const char kFace[] = "/usr/share/fonts/truetype/arphic/uming.ttc";

std::u16string LineText(int i) {
  std::string n = std::to_string(i + 1);
  return u"Line " + std::u16string(n.begin(), n.end()) + u": The quick brown fox jumps 打印页面测试 0123456789";
}

// The 24-bit picture: smooth gradients, bottom-up as a DIB.
struct Picture {
  BITMAPINFO bi{};
  std::vector<uint8_t> bits;
  size_t stride = (kPicW * 3 + 3) / 4 * 4;
  Picture() {
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = kPicW;
    bi.bmiHeader.biHeight = kPicH;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bits.resize(stride * kPicH);
    for (int y = 0; y < kPicH; ++y)
      for (int x = 0; x < kPicW; ++x) {
        uint8_t* p = &bits[stride * (kPicH - 1 - y) + x * 3];
        p[0] = static_cast<uint8_t>(x * 255 / kPicW);
        p[1] = static_cast<uint8_t>(y * 255 / kPicH);
        p[2] = static_cast<uint8_t>((x + y) & 0xFF);
      }
  }
};
const Picture& Pic() {
  static const Picture* p = new Picture;
  return *p;
}

int BarGrey(int i) { return 255 - i * 255 / (kBars - 1); }

// ---- the root and printer of the engine variants ----
std::string g_root;

std::string BinDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return std::filesystem::path(exe).parent_path().parent_path().string() + "/bin";
}

bool MakeRoot() {
  char tmpl[] = "/tmp/tl-bench-render-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  setenv("TESSALINE_ROOT", g_root.c_str(), 1);
  namespace fs = std::filesystem;
  fs::create_directories(g_root + "/c/stage");
  fs::create_symlink(BinDir() + "/tlrecdrv.so", g_root + "/c/stage/tlrecdrv.dll");
  std::ofstream(g_root + "/c/stage/data.gpd") << "data";
  std::ofstream(g_root + "/c/stage/ui.dll") << "ui";
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Bench Port\\Ports\\BENCH:", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  DRIVER_INFO_3A d{};
  d.cVersion = 3;
  d.pName = const_cast<char*>("Bench Driver");
  d.pEnvironment = const_cast<char*>("Windows NT x86");
  d.pDriverPath = const_cast<char*>("C:\\stage\\tlrecdrv.dll");
  d.pDataFile = const_cast<char*>("C:\\stage\\data.gpd");
  d.pConfigFile = const_cast<char*>("C:\\stage\\ui.dll");
  if (!AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES)) return false;
  PRINTER_INFO_2A p{};
  p.pPrinterName = const_cast<char*>("Bench");
  p.pPortName = const_cast<char*>("BENCH:");
  p.pDriverName = const_cast<char*>("Bench Driver");
  p.pPrintProcessor = const_cast<char*>("winprint");
  HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  if (!h) return false;
  SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE);  // the documents are aborted, never sent
  ClosePrinter(h);
  return true;
}

void DrawPage(HDC dc, HFONT font) {
  // The grid: 1-pixel lines every 100 pixels.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  for (int x = 0; x < kWidth; x += 100) {
    MoveToEx(dc, x, 0, nullptr);
    LineTo(dc, x, kHeight);
  }
  for (int y = 0; y < kHeight; y += 100) {
    MoveToEx(dc, 0, y, nullptr);
    LineTo(dc, kWidth, y);
  }
  // Twelve grey bars, halftoned by the device.
  for (int i = 0; i < kBars; ++i) {
    int g = BarGrey(i);
    HBRUSH b = CreateSolidBrush(RGB(g, g, g));
    HGDIOBJ old = SelectObject(dc, b);
    PatBlt(dc, 64 + i * 133, 2200 - 180, 128, 120, PATCOPY);
    SelectObject(dc, old);
    DeleteObject(b);
  }
  // The picture.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, kPicX, kPicY, kPicDstW, kPicDstH, 0, 0, kPicW, kPicH, Pic().bits.data(), &Pic().bi, DIB_RGB_COLORS,
                SRCCOPY);
  // The text.
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < kLines; ++i) {
    std::u16string t = LineText(i);
    TextOutW(dc, 64, 40 + i * 32, t.c_str(), static_cast<int>(t.size()));
  }
  SelectObject(dc, old);
}

void EnginePage(benchmark::State& state, int band) {
  std::ofstream(g_root + "/c/recdrv.ini") << "[Driver]\r\nQuiet=1\r\nWidth=" << kWidth << "\r\nHeight=" << kHeight
                                          << "\r\nDither=1\r\nBand=" << band << "\r\n";
  // The DC's memory counts: its surface is what banding saves.
  long long before = g_live.load();
  g_peak = before;
  HDC dc = CreateDCW(u"WINSPOOL", u"Bench", nullptr, nullptr);
  if (!dc) {
    state.SkipWithError("no printer DC");
    return;
  }
  DOCINFOW di{sizeof di, u"bench", nullptr, nullptr, 0};
  if (StartDocW(dc, &di) <= 0) {
    state.SkipWithError("no document");
    DeleteDC(dc);
    return;
  }
  HFONT font = CreateFontW(-28, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, u"AR PL UMing CN");
  long long peak = g_peak.load() - before;
  for (auto _ : state) {
    g_peak = g_live.load();
    StartPage(dc);
    DrawPage(dc, font);
    EndPage(dc);
    peak = std::max(peak, g_peak.load() - before);
  }
  AbortDoc(dc);
  DeleteDC(dc);
  DeleteObject(font);
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

// ---- the ordered dither of the library variants ----
void Dither(const uint8_t* grey, int stride, std::vector<uint8_t>* out) {
  static const uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                       {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                       {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                       {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  const int row = (kWidth + 31) / 32 * 4;
  out->assign(static_cast<size_t>(row) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* g = grey + static_cast<size_t>(y) * stride;
    uint8_t* o = out->data() + static_cast<size_t>(y) * row;
    for (int x = 0; x < kWidth; ++x)
      if (g[x] * 64 > kBayer[y & 7][x & 7] * 255 + 127) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

struct Ft {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Ft() {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, kFace, 0, &face);
    if (face) FT_Set_Pixel_Sizes(face, 0, 28);
  }
};
Ft& Face() {
  static Ft* f = new Ft;
  return *f;
}

void CairoPage(benchmark::State& state) {
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(Face().face, 0);
  // The picture as cairo's 32-bit format, made once as the caller's data.
  std::vector<uint32_t> pic(static_cast<size_t>(kPicW) * kPicH);
  for (int y = 0; y < kPicH; ++y)
    for (int x = 0; x < kPicW; ++x) {
      const uint8_t* p = &Pic().bits[Pic().stride * (kPicH - 1 - y) + x * 3];
      pic[static_cast<size_t>(y) * kPicW + x] = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
    }
  cairo_surface_t* src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pic.data()),
                                                             CAIRO_FORMAT_RGB24, kPicW, kPicH, kPicW * 4);
  long long peak = 0;
  std::vector<uint8_t> mono;
  for (auto _ : state) {
    long long base = g_live.load();
    g_peak = base;
    // An 8-bit grey page: cairo has no grey format, so a 32-bit one whose
    // green channel is read as the grey.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int x = 0; x < kWidth; x += 100) cairo_rectangle(cr, x, 0, 1, kHeight);
    for (int y = 0; y < kHeight; y += 100) cairo_rectangle(cr, 0, y, kWidth, 1);
    cairo_fill(cr);
    for (int i = 0; i < kBars; ++i) {
      double g = BarGrey(i) / 255.0;
      cairo_set_source_rgb(cr, g, g, g);
      cairo_rectangle(cr, 64 + i * 133, 2200 - 180, 128, 120);
      cairo_fill(cr);
    }
    cairo_save(cr);
    cairo_translate(cr, kPicX, kPicY);
    cairo_scale(cr, double(kPicDstW) / kPicW, double(kPicDstH) / kPicH);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, kPicW, kPicH);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_face(cr, ff);
    cairo_set_font_size(cr, 28);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    for (int i = 0; i < kLines; ++i) {
      std::u16string t = LineText(i);
      std::string utf8;
      for (char16_t c : t) {
        if (c < 0x80) {
          utf8 += static_cast<char>(c);
        } else {
          utf8 += static_cast<char>(0xE0 | (c >> 12));
          utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      cairo_move_to(cr, 64, 40 + i * 32 + 24);
      cairo_show_text(cr, utf8.c_str());
    }
    cairo_surface_flush(s);
    // The green bytes as the grey plane, then the dither.
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) grey[static_cast<size_t>(y) * kWidth + x] = data[y * stride + x * 4 + 1];
    Dither(grey.data(), kWidth, &mono);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    peak = std::max(peak, g_peak.load() - base);
  }
  cairo_surface_destroy(src);
  cairo_font_face_destroy(ff);
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

void PixmanPage(benchmark::State& state) {
  std::vector<uint32_t> pic(static_cast<size_t>(kPicW) * kPicH);
  for (int y = 0; y < kPicH; ++y)
    for (int x = 0; x < kPicW; ++x) {
      const uint8_t* p = &Pic().bits[Pic().stride * (kPicH - 1 - y) + x * 3];
      // Grey of the colour, as the page is grey.
      uint32_t g = (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
      pic[static_cast<size_t>(y) * kPicW + x] = 0xFF000000u | (g << 16) | (g << 8) | g;
    }
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kPicW, kPicH, pic.data(), kPicW * 4);
  // Glyph masks as 1-bit images, rendered once by FreeType as a glyph cache would.
  struct Glyph {
    pixman_image_t* mask = nullptr;
    int left = 0, top = 0, advance = 0;
    std::vector<uint32_t> bits;
  };
  std::vector<std::pair<char16_t, Glyph>> cache;
  auto glyph = [&](char16_t c) -> Glyph& {
    for (auto& [k, g] : cache)
      if (k == c) return g;
    cache.emplace_back(c, Glyph{});
    Glyph& g = cache.back().second;
    FT_Face f = Face().face;
    if (f && FT_Load_Char(f, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
      FT_Bitmap& b = f->glyph->bitmap;
      int stride = (static_cast<int>(b.width) + 31) / 32 * 4;
      g.bits.assign(static_cast<size_t>(stride / 4) * b.rows + 1, 0);
      for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned x = 0; x < b.width; ++x)
          if (b.buffer[r * b.pitch + x / 8] & (0x80 >> (x & 7))) {
            // pixman's 1-bit images keep their first pixel in the low bit of a word.
            g.bits[r * (stride / 4) + x / 32] |= 1u << (x & 31);
          }
      if (b.width && b.rows)
        g.mask = pixman_image_create_bits(PIXMAN_a1, static_cast<int>(b.width), static_cast<int>(b.rows), g.bits.data(),
                                          stride);
      g.left = f->glyph->bitmap_left;
      g.top = f->glyph->bitmap_top;
      g.advance = static_cast<int>(f->glyph->advance.x >> 6);
    }
    return g;
  };
  long long peak = 0;
  std::vector<uint8_t> mono;
  for (auto _ : state) {
    long long base = g_live.load();
    g_peak = base;
    std::vector<uint32_t> page(static_cast<size_t>(kWidth) * kHeight);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, page.data(), kWidth * 4);
    pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, black{0, 0, 0, 0xFFFF};
    pixman_rectangle16_t all{0, 0, kWidth, kHeight};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &white, 1, &all);
    std::vector<pixman_rectangle16_t> grid;
    for (int x = 0; x < kWidth; x += 100) grid.push_back({static_cast<int16_t>(x), 0, 1, kHeight});
    for (int y = 0; y < kHeight; y += 100) grid.push_back({0, static_cast<int16_t>(y), kWidth, 1});
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &black, static_cast<int>(grid.size()), grid.data());
    for (int i = 0; i < kBars; ++i) {
      uint16_t g = static_cast<uint16_t>(BarGrey(i) * 257);
      pixman_color_t c{g, g, g, 0xFFFF};
      pixman_rectangle16_t r{static_cast<int16_t>(64 + i * 133), 2200 - 180, 128, 120};
      pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &c, 1, &r);
    }
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kPicW) / kPicDstW),
                                pixman_double_to_fixed(double(kPicH) / kPicDstH));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, kPicX, kPicY, kPicDstW, kPicDstH);
    pixman_image_t* ink = pixman_image_create_solid_fill(&black);
    for (int i = 0; i < kLines; ++i) {
      int x = 64, base = 40 + i * 32 + 24;
      for (char16_t c : LineText(i)) {
        Glyph& g = glyph(c);
        if (g.mask)
          pixman_image_composite32(PIXMAN_OP_OVER, ink, g.mask, dst, 0, 0, 0, 0, x + g.left, base - g.top,
                                   pixman_image_get_width(g.mask), pixman_image_get_height(g.mask));
        x += g.advance;
      }
    }
    pixman_image_unref(ink);
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(page[i] >> 8);
    Dither(grey.data(), kWidth, &mono);
    pixman_image_unref(dst);
    peak = std::max(peak, g_peak.load() - base);
  }
  for (auto& [k, g] : cache)
    if (g.mask) pixman_image_unref(g.mask);
  pixman_image_unref(src);
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

void BM_RenderPage(benchmark::State& state, int variant) {
  switch (variant) {
    case 0:
      return EnginePage(state, 0);
    case 1:
      return EnginePage(state, 275);
    case 2:
      return CairoPage(state);
    default:
      return PixmanPage(state);
  }
}

BENCHMARK_CAPTURE(BM_RenderPage, engine, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderPage, banded, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderPage, cairo, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderPage, pixman, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeRoot()) {
    fprintf(stderr, "bench_render: cannot lay out a root with the printer\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
