// The window layer against its peers, on real time (half of each round trip
// is spent asleep):
//   SendMessage round trips to a window on a second thread, against the same
//   round trip through std::mutex + std::condition_variable and through two
//   GLib GAsyncQueues;
//   posted messages from one thread to a window on another, taken with
//   GetMessage/DispatchMessage, against a GAsyncQueue stream;
//   ExtTextOutA of a 40-character code page 936 line (20 Chinese, 20 ASCII),
//   the face at 12 pixels, transparent, into a 32-bit DIB section, against
//   FreeType loading and rendering each glyph one bit deep at each draw,
//   FreeType's small-bitmap cache, and cairo with the same face (no
//   antialiasing, RGB24). Items are glyphs.
// The layer's TRUE and FALSE first: GLib keeps them when they are defined.
#include "windows.h"
//
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include <glib.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"

namespace {

// The message benchmarks pair the timed thread with a helper thread: EchoThread owns a window
// whose EchoProc answers or counts, and the peers do the same work with a condition variable or
// GLib queues. The text benchmarks draw kLine again and again into a picture of kW by kH, with
// fonts, surfaces and caches set up before the loop, so that just the drawing is timed. Ft opens
// the face for the direct FreeType and the cairo runs, while the cache run lets its manager open
// it through Requester. The helper threads must be told to stop before they are joined.
constexpr char kFace[] = "/usr/share/fonts/truetype/arphic/uming.ttc";
const char16_t kLine[] = u"发送传真至北京上海广州深圳天津重庆南京杭abcdefghijABCDEFGHIJ";
constexpr int kGlyphs = 40;
constexpr int kW = 640, kH = 32;

// ---- messages ----
constexpr UINT kAsk = WM_USER;
// Written on the window's thread and read by the posting thread, which compares it with its own
// count of posts.
std::atomic<long> g_taken{0};

// Answering w + 1 lets the sender check that its own message was handled. WM_CLOSE has no case
// here: DefWindowProcA destroys the window for it, which brings WM_DESTROY and so ends the pump.
LRESULT CALLBACK EchoProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kAsk) return static_cast<LRESULT>(w + 1);
  if (m == kAsk + 1) {
    g_taken.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  if (m == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// A window on a thread of its own that pumps until it is destroyed.
class EchoThread {
 public:
  EchoThread() {
    // A class name can be registered once per process, while the benchmarks create several
    // EchoThreads; the static makes later ones reuse the first registration.
    static bool registered = [] {
      WNDCLASSA c{};
      c.lpfnWndProc = EchoProc;
      c.lpszClassName = "TlBenchEcho";
      return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    std::mutex mu;
    std::condition_variable cv;
    t_ = std::thread([&] {
      // Created on the new thread because a window's messages go to the queue of the thread that
      // created it, which must be the one that pumps.
      HWND h = CreateWindowExA(0, "TlBenchEcho", "echo", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      {
        std::lock_guard<std::mutex> g(mu);
        // The value -1 reports a failed creation. A null h_ means "no result yet", so storing null
        // would leave the constructor waiting forever.
        h_ = h ? h : reinterpret_cast<HWND>(-1);
      }
      cv.notify_one();
      // GetMessageA gives 0 for WM_QUIT and -1 for an error, and the test for > 0 leaves the loop
      // on both. Without a window the thread ends at once.
      MSG m;
      while (h && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    });
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return h_ != nullptr; });
  }
  ~EchoThread() {
    // The send returns after the window is destroyed and the quit message is posted, so the join
    // can finish. If creation failed there is nothing to close and the thread ends by itself.
    if (ok()) SendMessageA(h_, WM_CLOSE, 0, 0);
    t_.join();
  }
  bool ok() const { return h_ != reinterpret_cast<HWND>(-1); }
  HWND hwnd() const { return h_; }

 private:
  HWND h_ = nullptr;
  std::thread t_;
};

void BM_SendMessageThread(benchmark::State& state) {
  EchoThread echo;
  if (!echo.ok()) {
    state.SkipWithError("no window");
    return;
  }
  WPARAM v = 0;
  for (auto _ : state) {
    LRESULT r = SendMessageA(echo.hwnd(), kAsk, v, 0);
    if (r != static_cast<LRESULT>(v + 1)) {
      state.SkipWithError("wrong answer");
      break;
    }
    ++v;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CondvarPingPong(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  long ask = 0, answer = 0;
  // Both directions share one mutex and one condition variable. The flags carry the state, so a
  // notification sent before the other side waits is not lost and a spurious wake-up does no harm.
  // The side that consumes a flag clears it.
  bool asked = false, answered = false, stop = false;
  std::thread t([&] {
    std::unique_lock<std::mutex> g(mu);
    while (true) {
      cv.wait(g, [&] { return asked || stop; });
      if (stop) return;
      asked = false;
      answer = ask + 1;
      answered = true;
      cv.notify_all();
    }
  });
  long v = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(mu);
    ask = v;
    asked = true;
    cv.notify_all();
    cv.wait(g, [&] { return answered; });
    answered = false;
    benchmark::DoNotOptimize(answer);
    ++v;
  }
  {
    std::lock_guard<std::mutex> g(mu);
    // Set under the lock, so the helper cannot test the predicate, miss the change and then sleep
    // through the notification.
    stop = true;
  }
  cv.notify_all();
  t.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_GAsyncQueuePingPong(benchmark::State& state) {
  GAsyncQueue* to = g_async_queue_new();
  GAsyncQueue* from = g_async_queue_new();
  std::thread t([&] {
    while (true) {
      // A negative value is the order to stop. GLib queues do not accept null pointers, so zero
      // cannot be sent either.
      gintptr v = GPOINTER_TO_INT(g_async_queue_pop(to));
      if (v < 0) return;
      g_async_queue_push(from, GINT_TO_POINTER(v + 1));
    }
  });
  gintptr v = 1;
  for (auto _ : state) {
    g_async_queue_push(to, GINT_TO_POINTER(v));
    benchmark::DoNotOptimize(g_async_queue_pop(from));
    // Keeps the value between 1 and 1,000,000, as 1,000,000 goes back to 1. It therefore never
    // becomes zero, turns negative or leaves the range of an int.
    v = v % 1000000 + 1;
  }
  g_async_queue_push(to, GINT_TO_POINTER(-1));
  t.join();
  g_async_queue_unref(to);
  g_async_queue_unref(from);
  state.SetItemsProcessed(state.iterations());
}

void BM_PostMessageStream(benchmark::State& state) {
  EchoThread echo;
  if (!echo.ok()) {
    state.SkipWithError("no window");
    return;
  }
  // The counter is global and the library may call this function several times; a leftover count
  // would end the final wait too early.
  g_taken = 0;
  long posted = 0;
  for (auto _ : state) {
    while (!PostMessageA(echo.hwnd(), kAsk + 1, 0, 0)) std::this_thread::yield();  // a full queue: wait for room
    // Counts accepted posts, as a refused one is tried again. After the loop the function waits
    // for that many to be handled before echo closes its window.
    ++posted;
  }
  while (g_taken.load() < posted) std::this_thread::yield();
  state.SetItemsProcessed(state.iterations());
}

void BM_GAsyncQueueStream(benchmark::State& state) {
  GAsyncQueue* q = g_async_queue_new();
  std::atomic<long> taken{0};
  std::thread t([&] {
    while (true) {
      gintptr v = GPOINTER_TO_INT(g_async_queue_pop(q));
      if (v < 0) return;
      taken.fetch_add(1, std::memory_order_relaxed);
    }
  });
  long pushed = 0;
  for (auto _ : state) {
    g_async_queue_push(q, GINT_TO_POINTER(1));
    ++pushed;
  }
  while (taken.load() < pushed) std::this_thread::yield();
  // Pushed once all the items are taken; the queue can be released only after the helper has
  // popped this and been joined.
  g_async_queue_push(q, GINT_TO_POINTER(-1));
  t.join();
  g_async_queue_unref(q);
  state.SetItemsProcessed(state.iterations());
}

// ---- text ----
void BM_TextOut(benchmark::State& state) {
  std::string line(256, '\0');
  // Twenty Chinese characters of two bytes and twenty ASCII ones of one byte make 60. Another
  // count shows that the ANSI code page is not the expected one, and the run would draw a
  // different line.
  int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(kLine), kGlyphs, line.data(), 256, nullptr, nullptr);
  if (n != 60) {
    state.SkipWithError("the line is not 60 bytes in the ANSI code page");
    return;
  }
  line.resize(static_cast<size_t>(n));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kW;
  // A negative height makes the bitmap top-down, with its first row at the start of the memory.
  bi.bmiHeader.biHeight = -kH;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bm);
  HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, "\xcb\xce\xcc\xe5");
  SelectObject(dc, font);
  // Only the glyph pixels are drawn, so repeated draws over the same place need no clearing in
  // between.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  for (auto _ : state) {
    if (!ExtTextOutA(dc, 2, 4, 0, nullptr, line.data(), static_cast<UINT>(line.size()), nullptr)) {
      state.SkipWithError("ExtTextOutA failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  // The context goes first, since GDI objects should not be deleted while they are selected into
  // one.
  DeleteDC(dc);
  DeleteObject(bm);
  DeleteObject(font);
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

// A one-bit glyph onto a 32-bit picture in black.
void Blit1(uint32_t* pic, int x0, int y0, const unsigned char* rows, int w, int h, int pitch) {
  // Clips to the picture row by row and pixel by pixel. Clear bits leave the background alone.
  // Pixel x = 10 of a glyph row is bit 5 of byte 1, since the leftmost pixel is the highest bit.
  for (int y = 0; y < h; ++y) {
    int py = y0 + y;
    if (py < 0 || py >= kH) continue;
    const unsigned char* r = rows + static_cast<ptrdiff_t>(y) * pitch;
    uint32_t* out = pic + static_cast<size_t>(py) * kW;
    for (int x = 0; x < w; ++x)
      if ((r[x >> 3] >> (7 - (x & 7))) & 1) {
        int px = x0 + x;
        if (px >= 0 && px < kW) out[px] = 0;
      }
  }
}

struct Ft {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool ok = false;
  // FreeType returns 0 for success, hence the negations. The chain stops at the first failure, and
  // the destructor then frees just what was opened, the face before its library.
  Ft() { ok = !FT_Init_FreeType(&lib) && !FT_New_Face(lib, kFace, 0, &face) && !FT_Set_Pixel_Sizes(face, 0, 12); }
  ~Ft() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

void BM_FreeTypeDirect(benchmark::State& state) {
  Ft ft;
  if (!ft.ok) {
    state.SkipWithError("no face");
    return;
  }
  std::vector<uint32_t> pic(static_cast<size_t>(kW) * kH, 0xFFFFFF);
  for (auto _ : state) {
    int x = 2;
    for (int i = 0; i < kGlyphs; ++i) {
      if (FT_Load_Char(ft.face, kLine[i], FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) continue;
      FT_GlyphSlot g = ft.face->glyph;
      // The baseline is row 4 + 11 = 15, the same as in the cairo run; a glyph whose top is 10
      // rows above it starts at row 5.
      Blit1(pic.data(), x + g->bitmap_left, 4 + 11 - g->bitmap_top, g->bitmap.buffer, static_cast<int>(g->bitmap.width),
            static_cast<int>(g->bitmap.rows), g->bitmap.pitch);
      // The advance is in 1/64 pixel: 768 gives 12 pixels.
      x += static_cast<int>(g->advance.x >> 6);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

// The cache manager calls this when it needs the face. The ID is ignored because there is one
// face, and the manager closes it in FTC_Manager_Done.
FT_Error Requester(FTC_FaceID, FT_Library lib, FT_Pointer, FT_Face* face) { return FT_New_Face(lib, kFace, 0, face); }

void BM_FreeTypeCache(benchmark::State& state) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) {
    state.SkipWithError("no FreeType");
    return;
  }
  FTC_Manager manager = nullptr;
  FTC_SBitCache sbits = nullptr;
  FTC_CMapCache cmaps = nullptr;
  if (FTC_Manager_New(lib, 1, 1, 4 << 20, Requester, nullptr, &manager) || FTC_SBitCache_New(manager, &sbits) ||
      FTC_CMapCache_New(manager, &cmaps)) {
    state.SkipWithError("no cache");
    FT_Done_FreeType(lib);
    return;
  }
  FTC_ImageTypeRec type{};
  // An arbitrary non-null token: Requester does not look at it, but both lookups must use the same
  // one to share the face.
  type.face_id = reinterpret_cast<FTC_FaceID>(1);
  type.width = 0;
  type.height = 12;
  type.flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
  std::vector<uint32_t> pic(static_cast<size_t>(kW) * kH, 0xFFFFFF);
  for (auto _ : state) {
    int x = 2;
    for (int i = 0; i < kGlyphs; ++i) {
      FT_UInt index = FTC_CMapCache_Lookup(cmaps, type.face_id, -1, kLine[i]);
      FTC_SBit sb = nullptr;
      // The bitmap belongs to the cache and, with no node requested, is good only until the next
      // lookup, so it is drawn at once.
      if (FTC_SBitCache_Lookup(sbits, &type, index, &sb, nullptr) || !sb) continue;
      Blit1(pic.data(), x + sb->left, 4 + 11 - sb->top, sb->buffer, sb->width, sb->height, sb->pitch);
      // Already whole pixels, unlike the glyph slot's advance in BM_FreeTypeDirect.
      x += sb->xadvance;
    }
    benchmark::ClobberMemory();
  }
  FTC_Manager_Done(manager);
  FT_Done_FreeType(lib);
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

void BM_CairoGlyphs(benchmark::State& state) {
  Ft ft;
  if (!ft.ok) {
    state.SkipWithError("no face");
    return;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft.face, 0);
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, 12);
  cairo_font_options_t* opt = cairo_font_options_create();
  cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr, opt);
  cairo_set_source_rgb(cr, 0, 0, 0);
  std::vector<cairo_glyph_t> glyphs(kGlyphs);
  double x = 2;
  for (int i = 0; i < kGlyphs; ++i) {
    // Glyph indices and positions are worked out once, outside the timing. ASCII steps by 6 and
    // Chinese by 12 pixels, so the line ends at 2 + 240 + 120 = 362, well inside the 640.
    glyphs[static_cast<size_t>(i)].index = FT_Get_Char_Index(ft.face, kLine[i]);
    glyphs[static_cast<size_t>(i)].x = x;
    glyphs[static_cast<size_t>(i)].y = 15;
    x += kLine[i] < 0x80 ? 6 : 12;
  }
  for (auto _ : state) {
    cairo_show_glyphs(cr, glyphs.data(), kGlyphs);
    // Makes cairo finish pending drawing to the image before the iteration ends.
    cairo_surface_flush(s);
    benchmark::ClobberMemory();
  }
  cairo_font_options_destroy(opt);
  cairo_destroy(cr);
  cairo_font_face_destroy(face);
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

}  // namespace

BENCHMARK(BM_SendMessageThread)->UseRealTime();
BENCHMARK(BM_CondvarPingPong)->UseRealTime();
BENCHMARK(BM_GAsyncQueuePingPong)->UseRealTime();
BENCHMARK(BM_PostMessageStream)->UseRealTime();
BENCHMARK(BM_GAsyncQueueStream)->UseRealTime();
BENCHMARK(BM_TextOut)->UseRealTime();
BENCHMARK(BM_FreeTypeDirect)->UseRealTime();
BENCHMARK(BM_FreeTypeCache)->UseRealTime();
BENCHMARK(BM_CairoGlyphs)->UseRealTime();

int main(int argc, char** argv) {
  if (!MakeBenchRoot(TL_BIN_DIR)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
