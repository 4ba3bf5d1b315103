// stackclient scan --engine: one flatbed page through the scanner engine
// library of the model (scanlowb for the QD250, scanlowa for the QD210) in
// the drivers' order: find, initialise, reset, ability, a tone table per
// channel, parameters, start, reads to the end, stop, terminate. The engine
// hands back interleaved colour, grey bytes or 1-bit lines with 1 = white,
// which are written as PNG.
#include "enginescan.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "scanlow.h"
#include "windows.h"

namespace {

struct EngineFns {
  HMODULE module = nullptr;
  PFN_FindScannerEx FindScannerEx = nullptr;
  PFN_EngineVoid InitializeDriver = nullptr, InitializeScanner = nullptr, StartScan = nullptr, StopScan = nullptr,
                 TerminateDriver = nullptr;
  PFN_ScanParameter ResetScannerParameter = nullptr, SetScanParameter = nullptr;
  PFN_GetScannerAbilityEx GetScannerAbilityEx = nullptr;
  PFN_GetDataStatus GetDataStatus = nullptr;
  PFN_SetGammaTable SetGammaTable = nullptr;
  PFN_ReadScan ReadScan = nullptr;

  // 1 or 0, an int so that a chain of binds joined by & tries every name
  // and reports each one missing.
  template <class F>
  int Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*f) printf("  the engine has no function %s\n", name);
    return *f != nullptr ? 1 : 0;
  }
  bool Load(const char* name) {
    module = LoadLibraryA(name);
    if (!module) {
      printf("  cannot load %s (error %u)\n", name, static_cast<unsigned>(GetLastError()));
      return false;
    }
    return Bind(&FindScannerEx, "FindScannerEx") & Bind(&InitializeDriver, "InitializeDriver") &
           Bind(&InitializeScanner, "InitializeScanner") & Bind(&StartScan, "StartScan") & Bind(&StopScan, "StopScan") &
           Bind(&TerminateDriver, "TerminateDriver") & Bind(&ResetScannerParameter, "ResetScannerParameter") &
           Bind(&SetScanParameter, "SetScanParameter") & Bind(&GetScannerAbilityEx, "GetScannerAbilityEx") &
           Bind(&GetDataStatus, "GetDataStatus") & Bind(&SetGammaTable, "SetGammaTable") & Bind(&ReadScan, "ReadScan");
  }
};

bool WritePng(const std::string& file, const std::vector<BYTE>& data, int pixels, int lines, size_t lineBytes,
              bool colour, bool bw) {
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) {
    printf("  FAILED: cannot write %s\n", file.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    printf("  FAILED: the PNG coder failed on %s\n", file.c_str());
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels), static_cast<png_uint_32>(lines), bw ? 1 : 8,
               colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < lines; ++y) png_write_row(png, const_cast<BYTE*>(data.data() + y * lineBytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

}  // namespace

int EngineScan(const std::string& out, DWORD dpi, const std::string& mode, const std::string& model) {
  const char* library = model == "QD210" ? "scanlowa.DLL" : "scanlowb.DLL";
  printf("- a %s page at %u dpi through the scanner engine %s\n", mode.c_str(), static_cast<unsigned>(dpi), library);
  EngineFns e;
  if (!e.Load(library)) return 1;
  const char* port = "\\\\.\\Usbscan0";
  bool ok = true;
  if (!e.FindScannerEx(port)) {
    printf("  FAILED: FindScannerEx(\"%s\") found no device interface\n", port);
    ok = false;
  }
  e.InitializeDriver();
  if (ok && !e.InitializeScanner()) {
    printf("  FAILED: InitializeScanner could not open the scanner\n");
    ok = false;
  }
  std::vector<BYTE> page;
  DataStatus ds = {};
  BYTE status = 0;
  const bool colour = mode == "colour", bw = mode == "bw";
  if (ok) {
    ScanParameter p;
    e.ResetScannerParameter(&p);
    ScannerAbilityEx ability;
    e.GetScannerAbilityEx(&ability);
    // The drivers' tone tables: 65536 entries a channel, here the identity.
    std::vector<WORD> ramp(65536);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<WORD>(i);
    for (BYTE channel = 1; channel <= 3; ++channel)
      e.SetGammaTable(ramp.data(), channel, static_cast<DWORD>(ramp.size() * 2));
    // A letter page of the glass, 8.5 x 11 inches.
    p.XResolution = p.YResolution = static_cast<WORD>(dpi);
    p.XOrigin = p.YOrigin = 0;
    p.Width = 10200;
    p.Length = 13200;
    p.Mode = colour ? 4 : mode == "grey" ? 2 : 0;
    p.Source = 0;
    p.Threshold = 128;
    if (!e.SetScanParameter(&p)) {
      printf("  FAILED: SetScanParameter refused the page\n");
      ok = false;
    }
    e.GetDataStatus(&ds);
  }
  if (ok) {
    printf("  %u bytes a line, %u lines\n", static_cast<unsigned>(ds.BytesPerLine), static_cast<unsigned>(ds.Lines));
    e.StartScan();
    // Reads of 64 lines until the page is read or a read reports a status.
    const DWORD chunk = ds.BytesPerLine * 64;
    std::vector<BYTE> buffer(chunk);
    DWORD start = GetTickCount();
    while (page.size() < ds.TotalBytes && status == 0) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(chunk, ds.TotalBytes - page.size()));
      e.ReadScan(&status, buffer.data(), want);
      page.insert(page.end(), buffer.begin(), buffer.begin() + want);
    }
    e.StopScan();
    printf("  read %zu bytes in %u ms, status 0x%02X\n", page.size(), static_cast<unsigned>(GetTickCount() - start),
           status);
    if (status != 0) {
      printf("  FAILED: the scan ended with status 0x%02X\n", status);
      ok = false;
    }
  }
  e.TerminateDriver();
  FreeLibrary(e.module);
  if (!ok) return 1;
  const int pixels = static_cast<int>(bw ? ds.BytesPerLine * 8 : colour ? ds.BytesPerLine / 3 : ds.BytesPerLine);
  if (!WritePng(out, page, pixels, static_cast<int>(ds.Lines), ds.BytesPerLine, colour, bw)) return 1;
  printf("  wrote the page (%d x %u pixels) to %s\n", pixels, static_cast<unsigned>(ds.Lines), out.c_str());
  return 0;
}
