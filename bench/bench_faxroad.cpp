// The fax road per page: this process prints an 8-page document to the fax
// printer of a root laid out by mkroot (CreateDCW to DeleteDC: the fax
// graphics driver renders, faxspool writes the image job and starts the
// dispatcher faxsched), the dispatcher's send sheet is filled in by a UI
// script and its transmit engine sends the pages through faxif and the
// stack to devsim, running as its own program at full line speed and not
// measured, until the result box. An iteration's time is the host CPU of
// the road: the user and system time of this process and of the dispatcher,
// whose time is counted once it has ended and was reaped.
//
// The peer renders the same pages with cairo, halftones them to one bit and
// codes them with libtiff as CCITT Group 3 2-D into memory. Items are pages.
//
// The layer's clock runs a thousand times faster (devsim's too), so the
// device's dialling and the engine's polls cost no waiting.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tiff_memfile.h"
#include "windows.h"
#include "winspool.h"

extern char** environ;

namespace {

constexpr int kPages = 8;
constexpr int kText = 0, kDense = 1;

std::string g_root;
pid_t g_devsim = 0;

const int kEnv = [] {
  setenv("TESSALINE_UI", "headless", 1);
  // A headless dialog waits for its script as long as the waits' limits.
  setenv("TESSALINE_UI_IDLE_MS", "2000000000", 1);
  // The clock at a hundredth, as in the tests: at a thousandth the stack's
  // transfer limits were a few milliseconds, which a loaded machine's devsim
  // missed, fax after fax. The waits cost time, not processor time.
  return setenv("TESSALINE_TIME_SCALE", "100", 1);
}();

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::string DevsimLog() { return g_root + "/devsim.out"; }

bool Setup() {
  if (!g_root.empty()) return g_devsim > 0;
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl_bench_faxroad_XXXXXX";
  if (!mkdtemp(dir.data())) return false;
  g_root = dir;
  setenv("TESSALINE_ROOT", g_root.c_str(), 1);
  atexit([] {
    if (g_devsim) kill(g_devsim, SIGTERM), waitpid(g_devsim, nullptr, 0);
    std::filesystem::remove_all(g_root);
  });
  std::string cmd = std::string("'") + TL_BIN_DIR + "/mkroot' --bin '" + TL_BIN_DIR + "' '" + g_root + "' > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  // devsim keeps a job whose host is slow to ask for far longer than the
  // scaled clock's usual 30 s.
  std::string devsim = std::string(TL_BIN_DIR) + "/devsim";
  std::vector<std::string> args = {devsim,        "--model", "QD250",         "--exit-with-parent",
                                   "--fax-speed", "max",     "--job-timeout", "3600000"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, DevsimLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  int rc = posix_spawn(&g_devsim, devsim.c_str(), &io, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (rc != 0) {
    g_devsim = 0;
    return false;
  }
  for (int i = 0; i < 3000; ++i) {
    if (ReadFile(DevsimLog()).find("plugged") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The user and system time of this process, or of its ended children.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}
double CpuSeconds() { return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN); }

// The page faults and the waits (voluntary switches) of the ended children:
// counts that a loaded machine changes far less than the time.
struct ChildCounts {
  double faults = 0, waits = 0;
};
ChildCounts ChildrenCounts() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return ChildCounts{static_cast<double>(u.ru_minflt + u.ru_majflt), static_cast<double>(u.ru_nvcsw)};
}

// ---- the pages ----

// The 64 x 32 gradient picture, bottom-up BGR rows as a DIB holds them.
std::vector<BYTE> Picture(int pw, int ph) {
  std::vector<BYTE> pixels(static_cast<size_t>(pw) * 3 * ph);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      BYTE* p = &pixels[(static_cast<size_t>(y) * pw + x) * 3];
      p[0] = static_cast<BYTE>(x * 255 / (pw - 1));
      p[1] = static_cast<BYTE>(y * 255 / (ph - 1));
      p[2] = static_cast<BYTE>(255 - x * 255 / (pw - 1));
    }
  return pixels;
}
constexpr int kPicW = 64, kPicH = 32;

std::u16string Line(int i) {
  std::string n = std::to_string(i + 1);
  return (i % 2 ? u"打印测试第 " : u"Print test line ") + std::u16string(n.begin(), n.end());
}

// The road's chart (text, thin lines, grey bars, the picture and the black
// square), or the picture over the whole page.
void Chart(HDC dc, int kind) {
  const int w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
  static const std::vector<BYTE> pixels = Picture(kPicW, kPicH);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = kPicW;
  bi.bmiHeader.biHeight = kPicH;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, HALFTONE);
  if (kind == kDense) {
    StretchDIBits(dc, 0, 0, w, h, 0, 0, kPicW, kPicH, pixels.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  const int unit = std::max(1, std::min(w, h) / 60);
  TextOutW(dc, 200, 50, reinterpret_cast<LPCWSTR>(u"Tessaline sample"), 16);
  for (int i = 0; i < 40; ++i) {
    std::u16string s = Line(i);
    TextOutW(dc, 50, 200 + i * unit, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()));
  }
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  const int gx = w / 2, gy = 200, gw = w / 2 - 50, gh = h / 3;
  for (int i = 0; i <= 10; ++i) {
    MoveToEx(dc, gx + gw * i / 10, gy, nullptr);
    LineTo(dc, gx + gw * i / 10, gy + gh);
    MoveToEx(dc, gx, gy + gh * i / 10, nullptr);
    LineTo(dc, gx + gw, gy + gh * i / 10);
  }
  SelectObject(dc, GetStockObject(NULL_PEN));
  const int by = gy + gh + 50, bw = std::max(1, (w - 100) / 12);
  for (int i = 0; i < 12; ++i) {
    int v = 255 - i * 255 / 11;
    HBRUSH b = CreateSolidBrush(RGB(v, v, v));
    HGDIOBJ old = SelectObject(dc, b);
    Rectangle(dc, 50 + i * bw, by, 50 + (i + 1) * bw + 1, by + 4 * unit + 1);
    SelectObject(dc, old);
    DeleteObject(b);
  }
  const int py = by + 5 * unit;
  StretchDIBits(dc, 50, py, w - 100, std::max(1, h - py - 50), 0, 0, kPicW, kPicH, pixels.data(), &bi, DIB_RGB_COLORS,
                SRCCOPY);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 50, 50, 151, 151);
  SelectObject(dc, oldPen);
}

// ---- the road ----

bool PrintDocument(int kind) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = 1;
  HDC dc =
      CreateDCW(reinterpret_cast<LPCWSTR>(u"WINSPOOL"), reinterpret_cast<LPCWSTR>(u"Vorel QD250 FAX"), nullptr, &dm);
  if (!dc) return false;
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = reinterpret_cast<LPCWSTR>(u"Tessaline sample");
  bool ok = StartDocW(dc, &doc) > 0;
  for (int p = 0; ok && p < kPages; ++p) {
    ok = StartPage(dc) > 0;
    if (ok) Chart(dc, kind);
    ok = ok && EndPage(dc) > 0;
  }
  ok = ok && EndDoc(dc) > 0;
  DeleteDC(dc);
  return ok;
}

// Waits (two minutes of host time at most) until the dispatcher has ended
// and been reaped; one that has not is ended.
bool WaitDispatcher(DWORD pid) {
  HANDLE process = pid ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid) : nullptr;
  if (!process) return false;
  // The host says when the process has ended, so this process does not
  // look every millisecond of the fax (its looks would count as the road's
  // time); the layer's wait below then sees it reaped.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 120000) < 0 && errno == EINTR) {
    }
    close(fd);
  }
  bool ended = false;
  for (int i = 0; i < 120000 && !ended; ++i) {
    ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Its time goes with this attempt.
  if (!ended && TerminateProcess(process, 1)) WaitForSingleObject(process, 0xFFFFFFFE);
  CloseHandle(process);
  return ended;
}

// One document through the road: the host CPU it took, or a negative value
// with `why` set when the fax was not sent. `dispatcher` gets the share of
// the dispatcher, `counts` its page faults and waits.
double SendDocument(int kind, int run, std::string* why, double* dispatcher, ChildCounts* counts) {
  const std::string journal = g_root + "/ui/journal.txt";
  // A script of a new name starts at its first step. Its time-out is far
  // past what the scaled clock makes of a minute; every box is answered, so
  // that a failed fax ends its dispatcher too.
  std::string script = g_root + "/road-" + std::to_string(run) + "-" + std::to_string(kind) + ".ui";
  {
    std::ofstream f(script);
    f << "timeout 2000000000\nwindow caption=\"发送传真\"\ntype id=1023 \"Tessaline Test\"\n"
         "type id=1025 \"010-6543-2100\"\nclick id=901\nanswer text~=\"传真\" OK\n";
  }
  setenv("TESSALINE_UI_SCRIPT", script.c_str(), 1);
  const size_t sent = Count(ReadFile(journal), "传真文档已成功发送。");
  const size_t pages = Count(ReadFile(DevsimLog()), " lines, ");
  const double cpu0 = CpuSeconds(), children0 = CpuSeconds(RUSAGE_CHILDREN);
  const ChildCounts counts0 = ChildrenCounts();
  bool printed = PrintDocument(kind);
  // faxspool waits for the dispatcher's window on the layer's clock, which
  // at this scale can end before the program has started: the window is
  // waited for here in host time.
  DWORD pid = 0;
  for (int i = 0; printed && !pid && i < 30000; ++i) {
    if (HWND w = FindWindowA("ZY5_FXDSP_CLASS", nullptr)) GetWindowThreadProcessId(w, &pid);
    if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool ended = printed && WaitDispatcher(pid);
  const double cpu = CpuSeconds() - cpu0;
  *dispatcher = CpuSeconds(RUSAGE_CHILDREN) - children0;
  const ChildCounts counts1 = ChildrenCounts();
  *counts = ChildCounts{counts1.faults - counts0.faults, counts1.waits - counts0.waits};
  std::filesystem::remove(script);
  if (!printed || !ended || Count(ReadFile(journal), "传真文档已成功发送。") != sent + 1) {
    // The box the dispatcher ended with says why.
    std::string j = ReadFile(journal);
    size_t at = j.rfind(" message-box ");
    *why = !printed                  ? "printing failed"
           : !ended                  ? "the dispatcher did not end"
           : at == std::string::npos ? "no result box"
                                     : j.substr(at + 1, j.find('\n', at) - at - 1);
    return -1;
  }
  // devsim's file of the fax is kept once its pages are decoded.
  for (int i = 0; i < 6000 && Count(ReadFile(DevsimLog()), " lines, ") < pages + kPages; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (Count(ReadFile(DevsimLog()), " lines, ") != pages + kPages) {
    *why = "devsim did not receive every page";
    return -1;
  }
  std::filesystem::remove_all(g_root + "/.devsim/fax");
  return cpu;
}

void BM_FaxRoad(benchmark::State& state, int kind) {
  if (!Setup()) {
    state.SkipWithError("the root or devsim could not be made");
    return;
  }
  // A loaded machine's devsim can still miss a transfer limit: such a fax
  // ends with the failure box. It is sent again (a few times at most), its CPU
  // not counted, and the number of such faxes is reported.
  // The root keeps how far a script of a given path was played: every
  // document of the program has a script of its own.
  static int run = 0;
  // A repetition that could not send stops the later ones of the same
  // benchmark with the same error: the library's statistics over
  // repetitions (1.7) crash when the first of them failed and others did not.
  static std::string unsent[2];
  if (!unsent[kind].empty()) {
    state.SkipWithError(("the fax was not sent in an earlier repetition: " + unsent[kind]).c_str());
    return;
  }
  int failed = 0;
  double total = 0, dispatchers = 0, faults = 0, waits = 0;
  for (auto _ : state) {
    std::string why;
    double cpu = -1, dispatcher = 0;
    ChildCounts counts;
    for (int tries = 0; cpu < 0 && tries < 5; ++tries) {
      cpu = SendDocument(kind, ++run, &why, &dispatcher, &counts);
      if (cpu < 0) {
        ++failed;
        fprintf(stderr, "BM_FaxRoad: a fax not sent, sent again: %s\n", why.c_str());
      }
    }
    if (cpu < 0) {
      unsent[kind] = why;
      state.SkipWithError(("the fax was not sent: " + why).c_str());
      break;
    }
    state.SetIterationTime(cpu);
    total += cpu;
    dispatchers += dispatcher;
    faults += counts.faults;
    waits += counts.waits;
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["faxes_failed"] = failed;
  // The dispatcher's share of the host CPU.
  state.counters["dispatcher_share"] = total > 0 ? dispatchers / total : 0;
  // The dispatcher's page faults and waits per fax sent.
  const double sent = static_cast<double>(state.iterations());
  state.counters["dispatcher_faults"] = sent > 0 ? faults / sent : 0;
  state.counters["dispatcher_waits"] = sent > 0 ? waits / sent : 0;
}

// ---- the peer ----

using tlbench::MemFile;

// A fax page of the fine resolution: 1728 dots at 204 dpi, A4 at 196 lpi.
constexpr int kFaxW = 1728, kFaxH = 2292;

void CairoChart(cairo_t* cr, cairo_surface_t* picture, int kind) {
  const int w = kFaxW, h = kFaxH;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  auto picture_at = [&](double x, double y, double pw, double ph) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, pw / kPicW, ph / kPicH);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, kPicW, kPicH);
    cairo_fill(cr);
    cairo_restore(cr);
  };
  if (kind == kDense) {
    picture_at(0, 0, w, h);
    return;
  }
  const int unit = std::max(1, std::min(w, h) / 60);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, unit);
  cairo_move_to(cr, 200, 50 + unit);
  cairo_show_text(cr, "Tessaline sample");
  for (int i = 0; i < 40; ++i) {
    std::string s = (i % 2 ? "打印测试第 " : "Print test line ") + std::to_string(i + 1);
    cairo_move_to(cr, 50, 200 + i * unit + unit);
    cairo_show_text(cr, s.c_str());
  }
  const int gx = w / 2, gy = 200, gw = w / 2 - 50, gh = h / 3;
  cairo_set_line_width(cr, 1);
  for (int i = 0; i <= 10; ++i) {
    cairo_move_to(cr, gx + gw * i / 10 + 0.5, gy);
    cairo_line_to(cr, gx + gw * i / 10 + 0.5, gy + gh);
    cairo_move_to(cr, gx, gy + gh * i / 10 + 0.5);
    cairo_line_to(cr, gx + gw, gy + gh * i / 10 + 0.5);
  }
  cairo_stroke(cr);
  const int by = gy + gh + 50, bw = std::max(1, (w - 100) / 12);
  for (int i = 0; i < 12; ++i) {
    double v = (255 - i * 255 / 11) / 255.0;
    cairo_set_source_rgb(cr, v, v, v);
    cairo_rectangle(cr, 50 + i * bw, by, bw + 1, 4 * unit + 1);
    cairo_fill(cr);
  }
  const int py = by + 5 * unit;
  picture_at(50, py, w - 100, std::max(1, h - py - 50));
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 50, 50, 101, 101);
  cairo_fill(cr);
}

void BM_PeerRoad(benchmark::State& state, int kind) {
  // The picture as cairo's 32-bit format, top-down.
  std::vector<BYTE> dib = Picture(kPicW, kPicH);
  std::vector<uint32_t> pic(static_cast<size_t>(kPicW) * kPicH);
  for (int y = 0; y < kPicH; ++y)
    for (int x = 0; x < kPicW; ++x) {
      const BYTE* p = &dib[(static_cast<size_t>(kPicH - 1 - y) * kPicW + x) * 3];
      pic[static_cast<size_t>(y) * kPicW + x] = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
    }
  cairo_surface_t* picture = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pic.data()),
                                                                 CAIRO_FORMAT_RGB24, kPicW, kPicH, kPicW * 4);
  static const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                   {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                   {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                   {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  std::vector<uint8_t> row(kFaxW / 8);
  MemFile file;
  TIFFSetWarningHandler(nullptr);
  size_t coded = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    file.data.clear();
    file.pos = 0;
    TIFF* t = tlbench::OpenMemTiff("peer", &file);
    if (!t) {
      state.SkipWithError("TIFFClientOpen failed");
      break;
    }
    for (int p = 0; p < kPages; ++p) {
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kFaxW, kFaxH);
      cairo_t* cr = cairo_create(s);
      CairoChart(cr, picture, kind);
      cairo_destroy(cr);
      cairo_surface_flush(s);
      const uint8_t* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kFaxW);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, kFaxH);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
      TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kFaxH);
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(t, TIFFTAG_PAGENUMBER, p, kPages);
      for (int y = 0; y < kFaxH; ++y) {
        const uint32_t* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kFaxW; ++x) {
          const uint32_t c = in[x];
          const int grey = (((c >> 16) & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + (c & 0xFF) * 29) >> 8;
          if (grey * 64 <= kBayer[y & 7][x & 7] * 255 + 127) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
      }
      TIFFWriteDirectory(t);
      cairo_surface_destroy(s);
    }
    TIFFClose(t);
    coded = file.data.size();
    benchmark::DoNotOptimize(file.data.data());
    state.SetIterationTime(CpuSeconds() - cpu0);
  }
  cairo_surface_destroy(picture);
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["coded_bytes"] = static_cast<double>(coded);
}

}  // namespace

BENCHMARK_CAPTURE(BM_FaxRoad, text, kText)->Name("BM_FaxRoad/text")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxRoad, dense, kDense)->Name("BM_FaxRoad/dense")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerRoad, text, kText)->Name("BM_PeerRoad/text")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerRoad, dense, kDense)
    ->Name("BM_PeerRoad/dense")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
