// printdoc: prints a generated document through GDI, one chart a page laid
// out on its paper: a title, 40 lines of text in ASCII and Chinese, a grid of
// thin lines, twelve grey bars from white to black, a 24-bit gradient picture
// stretched in HALFTONE mode and a solid black 100 x 100 square whose corner
// is 50 pixels right of and below the page's top-left corner.
//   printdoc [--printer NAME] [--pages LIST]
// LIST holds one letter per page, p portrait or l landscape (default "pl");
// a page that changes orientation is preceded by ResetDCW. Exits 0 when
// EndDoc succeeded, else with the GDI error (1 for a bad command line or a
// printer that cannot be opened).
#include <cstdio>
#include <string>
#include <vector>

#include "windows.h"
#include "winspool.h"

#ifndef DMORIENT_PORTRAIT
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2
#endif

namespace {

std::u16string Wide(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  std::u16string w(n > 0 ? n - 1 : 0, u'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, reinterpret_cast<LPWSTR>(w.data()), n);
  return w;
}

void Text(HDC dc, int x, int y, const std::u16string& s) {
  TextOutW(dc, x, y, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()));
}

void Chart(HDC dc) {
  const int w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
  const int unit = std::max(1, std::min(w, h) / 60);
  Text(dc, 200, 50, u"Tessaline sample");
  for (int i = 0; i < 40; ++i) {
    std::u16string line = (i % 2 ? u"打印测试第 " : u"Print test line ") + Wide(std::to_string(i + 1).c_str());
    Text(dc, 50, 200 + i * unit, line);
  }
  // The grid of thin lines.
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  const int gx = w / 2, gy = 200, gw = w / 2 - 50, gh = h / 3;
  for (int i = 0; i <= 10; ++i) {
    MoveToEx(dc, gx + gw * i / 10, gy, nullptr);
    LineTo(dc, gx + gw * i / 10, gy + gh);
    MoveToEx(dc, gx, gy + gh * i / 10, nullptr);
    LineTo(dc, gx + gw, gy + gh * i / 10);
  }
  SelectObject(dc, GetStockObject(NULL_PEN));
  // Twelve grey bars from white to black.
  const int by = gy + gh + 50, bw = std::max(1, (w - 100) / 12);
  for (int i = 0; i < 12; ++i) {
    int v = 255 - i * 255 / 11;
    HBRUSH b = CreateSolidBrush(RGB(v, v, v));
    HGDIOBJ old = SelectObject(dc, b);
    Rectangle(dc, 50 + i * bw, by, 50 + (i + 1) * bw + 1, by + 4 * unit + 1);
    SelectObject(dc, old);
    DeleteObject(b);
  }
  // A 24-bit gradient picture, stretched over the lower part of the page.
  const int pw = 64, ph = 32;
  std::vector<BYTE> pixels(static_cast<size_t>(pw) * 3 * ph);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      BYTE* p = &pixels[(static_cast<size_t>(y) * pw + x) * 3];
      p[0] = static_cast<BYTE>(x * 255 / (pw - 1));  // blue
      p[1] = static_cast<BYTE>(y * 255 / (ph - 1));  // green
      p[2] = static_cast<BYTE>(255 - x * 255 / (pw - 1));
    }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = pw;
  bi.bmiHeader.biHeight = ph;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, HALFTONE);
  const int py = by + 5 * unit;
  StretchDIBits(dc, 50, py, w - 100, std::max(1, h - py - 50), 0, 0, pw, ph, pixels.data(), &bi, DIB_RGB_COLORS,
                SRCCOPY);
  // The square, drawn last so that nothing covers it.
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 50, 50, 151, 151);
  SelectObject(dc, oldPen);
}

int Usage() {
  fprintf(stderr, "usage: printdoc [--printer NAME] [--pages LIST]   (LIST: one letter a page, p or l)\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string printer = "Vorel QD250 Printer", pages = "pl";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--printer")
      printer = argv[++i];
    else if (a == "--pages")
      pages = argv[++i];
    else
      return Usage();
  }
  if (pages.empty() || pages.find_first_not_of("pl") != std::string::npos) {
    fprintf(stderr, "printdoc: the pages \"%s\" must be letters p (portrait) or l (landscape)\n", pages.c_str());
    return 1;
  }
  std::u16string name = Wide(printer.c_str());
  HANDLE h = nullptr;
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &h, nullptr)) {
    fprintf(stderr, "printdoc: there is no printer \"%s\" (error %lu)\n", printer.c_str(),
            static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  ClosePrinter(h);
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = pages[0] == 'l' ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  HDC dc = CreateDCW(reinterpret_cast<LPCWSTR>(u"WINSPOOL"), reinterpret_cast<LPCWSTR>(name.c_str()), nullptr, &dm);
  if (!dc) {
    DWORD e = GetLastError();
    fprintf(stderr, "printdoc: CreateDCW failed (error %lu)\n", static_cast<unsigned long>(e));
    return e ? static_cast<int>(e) : 1;
  }
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = reinterpret_cast<LPCWSTR>(u"Tessaline sample");
  auto failed = [&](const char* call) {
    DWORD e = GetLastError();
    fprintf(stderr, "printdoc: %s failed (error %lu)\n", call, static_cast<unsigned long>(e));
    return e ? static_cast<int>(e) : 1;
  };
  int result = 0;
  if (StartDocW(dc, &doc) <= 0) {
    result = failed("StartDocW");
  } else {
    for (size_t i = 0; i < pages.size() && !result; ++i) {
      if (i && pages[i] != pages[i - 1]) {
        dm.dmOrientation = pages[i] == 'l' ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        if (!ResetDCW(dc, &dm)) {
          result = failed("ResetDCW");
          break;
        }
      }
      if (StartPage(dc) <= 0) {
        result = failed("StartPage");
        break;
      }
      Chart(dc);
      if (EndPage(dc) <= 0) result = failed("EndPage");
    }
    if (result) {
      AbortDoc(dc);
    } else if (EndDoc(dc) <= 0) {
      result = failed("EndDoc");
    }
  }
  DeleteDC(dc);
  return result;
}
