// Callers' BITMAPINFO records and bits drawn on printer DCs: StretchDIBits
// and SetDIBitsToDevice, in every stretch mode, onto a 1-bit and a 24-bit
// surface of the recording test driver and onto a banded 1-bit surface whose
// page is replayed band by band. A header that does not describe a DIB is
// refused; one that does is drawn, clipped to the page, and never read past
// the bits its header describes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "windows.h"
#include "winspool.h"

namespace {

struct Target {
  HDC dc = nullptr;
  bool banded = false;
};
Target g_dcs[3];

std::string BinDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return std::filesystem::path(exe).parent_path().string();
}

HDC OpenDc(const std::string& root, const char* settings) {
  std::ofstream(root + "/c/recdrv.ini") << "[Driver]\r\nQuiet=1\r\nWriteJob=0\r\nWidth=120\r\nHeight=90\r\n"
                                        << settings;
  HDC dc = CreateDCW(u"WINSPOOL", u"Fz", nullptr, nullptr);
  if (!dc) return nullptr;
  DOCINFOW di{sizeof di, u"fuzz", nullptr, nullptr, 0};
  if (StartDocW(dc, &di) <= 0 || StartPage(dc) <= 0) abort();
  return dc;
}

bool Setup() {
  const char* r = getenv("TESSALINE_ROOT");
  if (!r) return false;
  std::string root = r;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root + "/c/stage", ec);
  fs::remove(root + "/c/stage/tlrecdrv.dll", ec);
  fs::create_symlink(BinDir() + "/tlrecdrv.so", root + "/c/stage/tlrecdrv.dll", ec);
  std::ofstream(root + "/c/stage/data.gpd") << "data";
  std::ofstream(root + "/c/stage/ui.dll") << "ui";
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Fz Port\\Ports\\FZ:", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  DRIVER_INFO_3A d{};
  d.cVersion = 3;
  d.pName = const_cast<char*>("Fz Driver");
  d.pEnvironment = const_cast<char*>("Windows NT x86");
  d.pDriverPath = const_cast<char*>("C:\\stage\\tlrecdrv.dll");
  d.pDataFile = const_cast<char*>("C:\\stage\\data.gpd");
  d.pConfigFile = const_cast<char*>("C:\\stage\\ui.dll");
  if (!AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES)) return false;
  PRINTER_INFO_2A p{};
  p.pPrinterName = const_cast<char*>("Fz");
  p.pPortName = const_cast<char*>("FZ:");
  p.pDriverName = const_cast<char*>("Fz Driver");
  p.pPrintProcessor = const_cast<char*>("winprint");
  HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  if (!h && GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) return false;
  if (h) {
    SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE);  // documents are never sent
    ClosePrinter(h);
  }
  g_dcs[0] = {OpenDc(root, "Format=1\r\nDither=1\r\n"), false};
  g_dcs[1] = {OpenDc(root, "Format=5\r\n"), false};
  g_dcs[2] = {OpenDc(root, "Format=1\r\nBand=32\r\n"), true};
  return g_dcs[0].dc && g_dcs[1].dc && g_dcs[2].dc;
}

int16_t I16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The bytes the header's bits take, as a caller would size them; 0 when the
// header describes no DIB, kTooLarge when its bits pass this target's memory
// limit (a caller passes the bits its header names, so such a DIB is not drawn).
constexpr size_t kTooLarge = SIZE_MAX;
size_t BitsSize(const BITMAPINFOHEADER& h) {
  if (h.biWidth <= 0 || h.biWidth > 32767 || h.biHeight == 0 || h.biHeight < -32767 || h.biHeight > 32767) return 0;
  int bpp = h.biBitCount;
  if (bpp == 0 || bpp > 32) return 0;
  size_t stride = (static_cast<size_t>(h.biWidth) * bpp + 31) / 32 * 4;
  size_t rows = static_cast<size_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
  size_t n = stride * rows;
  return n > (4u << 20) ? kTooLarge : n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) abort();
  // 20 control bytes: target, call, stretch mode, colour use, then the
  // destination and source rectangles as 16-bit numbers; then the header
  // and colour table (as much as given, zero-padded), then the bits.
  constexpr size_t kControl = 20;
  if (size < kControl + sizeof(BITMAPINFOHEADER)) return 0;
  const Target& t = g_dcs[data[0] % 3];
  bool stretch = data[1] & 1;
  static const int kModes[] = {BLACKONWHITE, WHITEONBLACK, COLORONCOLOR, HALFTONE};
  static const DWORD kRops[] = {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, NOTSRCCOPY, MERGECOPY};
  DWORD rop = kRops[(data[1] >> 1) % 6];
  int mode = kModes[data[2] & 3];
  UINT usage = (data[3] & 1) ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  int xd = I16(data + 4), yd = I16(data + 6), wd = I16(data + 8), hd = I16(data + 10);
  int xs = I16(data + 12), ys = I16(data + 14), ws = I16(data + 16), hs = I16(data + 18);
  data += kControl;
  size -= kControl;

  // The header's biSize says where the colour table starts; the record is
  // given as far as the input goes and padded to its largest size.
  std::vector<uint8_t> info(124 + 256 * 4 + 12, 0);
  size_t infoLen = std::min(size, info.size());
  BITMAPINFOHEADER h;
  memcpy(&h, data, sizeof h);
  size_t headLen = std::min<size_t>(h.biSize, 124);
  size_t colours = h.biClrUsed ? std::min<size_t>(h.biClrUsed, 256) : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
  if (h.biCompression == BI_BITFIELDS) colours += 3;
  infoLen = std::min(infoLen, headLen + colours * 4);
  memcpy(info.data(), data, infoLen);
  data += infoLen;
  size -= infoLen;
  size_t need = BitsSize(h);
  if (need == kTooLarge) return 0;
  if (need == 0) need = 64;
  std::vector<uint8_t> bits(need, 0x5A);
  memcpy(bits.data(), data, std::min(size, need));
  const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());

  SetStretchBltMode(t.dc, mode);
  if (stretch)
    StretchDIBits(t.dc, xd, yd, wd, hd, xs, ys, ws, hs, bits.data(), bi, usage, rop);
  else
    SetDIBitsToDevice(t.dc, xd, yd, static_cast<DWORD>(static_cast<uint16_t>(wd)),
                      static_cast<DWORD>(static_cast<uint16_t>(hd)), xs, ys, 0, static_cast<UINT>(ws & 0x7FFF),
                      bits.data(), bi, usage);
  // A banded page is replayed into its bands at once, so each input's
  // recording is drawn.
  if (t.banded) {
    if (EndPage(t.dc) <= 0 || StartPage(t.dc) <= 0) abort();
  }
  return 0;
}
