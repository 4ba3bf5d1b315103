// stackclient devscan: one page of the device's chart through the scanner
// build of the device objects, as the scan client drives it: the window and
// mode set as parameters, the page started, its data transferred into a ring
// that a reader thread empties, the job status asked for, the page ended.
// The page is written as a PNG file.
#include "devscan.h"

#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mfd.h"
#include "windows.h"
#include "zysrvc.h"

namespace {

// Scans one page into memory and writes it out only when it is complete. ScanDev::Load fills the
// function pointers that DevScan then calls in a fixed order: initialize, open, set parameters,
// start the page, transfer, end, close, shut down. During the transfer the calling thread fills
// the ring while a reader thread moves its bytes into a vector. Once a step fails, the later page
// steps are skipped, but an opened device is still closed and shut down. WritePng receives the
// collected bytes after their number has been checked against the page size.
struct ScanDev {
  HMODULE module = nullptr;
  PFN_MfdInitialize Initialize = nullptr;
  PFN_MfdShutdown Shutdown = nullptr;
  PFN_MfdOpenDev OpenDev = nullptr;
  PFN_MfdCloseDev CloseDev = nullptr;
  PFN_MfdSetParam SetParam = nullptr;
  PFN_MfdGetParam GetParam = nullptr;
  PFN_MfdQueryStatus QueryStatus = nullptr;
  PFN_MfdStartPage StartPage = nullptr;
  PFN_MfdEndPage EndPage = nullptr;
  PFN_MfdTransferData TransferData = nullptr;
  PFN_ZySrvcZCCreate ZCCreate = nullptr;
  PFN_ZySrvcZCDestroy ZCDestroy = nullptr;
  PFN_ZySrvcZCGetExtent ZCGetExtent = nullptr;
  PFN_ZySrvcZCGetCommit ZCGetCommit = nullptr;

  // 1 or 0, an int so that a chain of binds joined by & tries every name
  // and reports each one missing.
  template <class F>
  int Bind(HMODULE m, F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    // Reads the error before any other call can replace the one GetProcAddress left.
    if (!*f) printf("  the library has no function %s (error %u)\n", name, static_cast<unsigned>(GetLastError()));
    return *f != nullptr ? 1 : 0;
  }

  bool Load() {
    module = LoadLibraryA("scandev.DLL");
    HMODULE util = LoadLibraryA("scanutil.DLL");
    if (!module || !util) {
      printf("  cannot load scandev.DLL and scanutil.DLL (error %u)\n", static_cast<unsigned>(GetLastError()));
      return false;
    }
    char path[MAX_PATH] = {};
    // The libraries are loaded by bare name, so the path printed below tells which copy the loader
    // picked.
    GetModuleFileNameA(module, path, sizeof path);
    // The operands of & have no fixed order of evaluation, so missing names may be reported in a
    // different order than listed here.
    bool ok = Bind(module, &Initialize, "MfdInitialize") & Bind(module, &Shutdown, "MfdShutdown") &
              Bind(module, &OpenDev, "MfdOpenDev") & Bind(module, &CloseDev, "MfdCloseDev") &
              Bind(module, &SetParam, "MfdSetParam") & Bind(module, &GetParam, "MfdGetParam") &
              Bind(module, &QueryStatus, "MfdQueryStatus") & Bind(module, &StartPage, "MfdStartPage") &
              Bind(module, &EndPage, "MfdEndPage") & Bind(module, &TransferData, "MfdTransferData") &
              Bind(util, &ZCCreate, "ZySrvcZCCreate") & Bind(util, &ZCDestroy, "ZySrvcZCDestroy") &
              Bind(util, &ZCGetExtent, "ZySrvcZCGetExtent") & Bind(util, &ZCGetCommit, "ZySrvcZCGetCommit");
    if (ok) printf("  loaded the scanner build of the device objects from %s\n", path);
    return ok;
  }
};

}  // namespace

// Lines of the device's data: colour comes as three planes a line (red,
// green, blue), grey as a byte a pixel, black and white as bits, 1 = black.
bool WritePng(const std::string& file, const std::vector<BYTE>& data, int pixels, int lines, DWORD colour) {
  // The caller must pass at least lines times the bytes per line; the loop below reads that much
  // without checking.
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) {
    printf("  FAILED: cannot write %s\n", file.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which then returns nonzero and enters
  // the cleanup. The null tests come first because png_jmpbuf needs a valid png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    printf("  FAILED: the PNG coder failed on %s\n", file.c_str());
    return false;
  }
  png_init_io(png, f);
  int type = colour == SCAN_COLOR_RGB ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  int depth = colour == SCAN_COLOR_BW ? 1 : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels), static_cast<png_uint_32>(lines), depth, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Bits are rounded up to whole bytes. A line of 2550 pixels takes 7650 bytes in colour, 2550 in
  // grey and 319 in black and white.
  size_t lineBytes = colour == SCAN_COLOR_RGB ? 3u * pixels : colour == SCAN_COLOR_GREY ? pixels : (pixels + 7) / 8;
  std::vector<BYTE> row(colour == SCAN_COLOR_RGB ? 3u * pixels : lineBytes);
  for (int y = 0; y < lines; ++y) {
    const BYTE* l = data.data() + static_cast<size_t>(y) * lineBytes;
    if (colour == SCAN_COLOR_RGB) {
      for (int x = 0; x < pixels; ++x) {
        // Gathers one pixel from the three planes. In a line of 2550 pixels, pixel 1 comes from
        // bytes 1, 2551 and 5101 and goes to bytes 3, 4 and 5 of the row.
        row[3 * x] = l[x];
        row[3 * x + 1] = l[pixels + x];
        row[3 * x + 2] = l[2 * pixels + x];
      }
    } else if (colour == SCAN_COLOR_BW) {
      for (size_t i = 0; i < lineBytes; ++i) row[i] = static_cast<BYTE>(~l[i]);  // PNG grey: 1 = white
    } else {
      memcpy(row.data(), l, lineBytes);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at this point, so a full disk can first show in the
  // result of fclose.
  return fclose(f) == 0;
}

int DevScan(const std::string& out, DWORD dpi, const std::string& mode) {
  // Any mode other than "colour" or "grey" scans in black and white.
  const DWORD colour = mode == "colour" ? SCAN_COLOR_RGB : mode == "grey" ? SCAN_COLOR_GREY : SCAN_COLOR_BW;
  printf("- a %s page at %u dpi through scandev\n", mode.c_str(), static_cast<unsigned>(dpi));
  ScanDev d;
  if (!d.Load()) return 1;
  WORD rc = d.Initialize();
  if (rc != 0) {
    printf("  FAILED: MfdInitialize answered %u\n", rc);
    return 1;
  }
  MfdHandle h = nullptr;
  WORD type = 0;
  char model[128] = "NS-RK5";
  DWORD flag = 0;
  const char* port = "\\\\.\\Usbscan0";
  rc = d.OpenDev(port, DEVFUNC_SCAN, &h, &type, model, &flag);
  if (rc != 0) {
    printf("  FAILED: MfdOpenDev on \"%s\" answered %u\n", port, rc);
    // Initialize has already succeeded, so it is paired with a shutdown even though no device was
    // opened.
    d.Shutdown();
    return 1;
  }
  printf("  opened \"%s\": device type %u, model %s\n", port, type, model);
  // A letter page of the glass, 8.5 x 11 inches (10200 x 13200 in 1/1200
  // inch), in pixels and lines at the resolution.
  const DWORD width = 10200 * dpi / 1200, height = 13200 * dpi / 1200;
  const std::pair<WORD, DWORD> params[] = {{ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, dpi},
                                           {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, dpi},
                                           {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, width},
                                           {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, height},
                                           {ZYARMID_SCAN_INITIAL_X, 0},
                                           {ZYARMID_SCAN_INITIAL_Y, 0},
                                           {ZYARMID_DATA_FMT, colour},
                                           {ZYARMID_DEVSCAN_AUTO_ADJUST, 0},
                                           {ZYARMID_DEVSCAN_BRIGHTNESS, 0x80},
                                           {ZYARMID_SCAN_CONTRAST, 0x80},
                                           {ZYARMID_SCAN_UNIT_TYPE, SCAN_UNIT_FLATBED}};
  bool ok = true;
  for (auto [id, value] : params) {
    // SetParam takes an address, so it gets a modifiable copy of the constant table entry. A
    // refused parameter does not end the loop, so all refusals are printed before the page is
    // given up.
    DWORD v = value;
    if ((rc = d.SetParam(h, id, &v, 0)) != 0) {
      printf("  FAILED: MfdSetParam(%u) answered %u\n", id, rc);
      ok = false;
    }
  }
  PZC ring = nullptr;
  std::vector<BYTE> data;
  // Atomic because both threads use it while running. The plain end and data belong to the reader
  // until it is joined.
  std::atomic<bool> stop{false};
  bool end = false;
  if (ok && (rc = d.StartPage(h)) != 0) {
    printf("  FAILED: MfdStartPage answered %u\n", rc);
    ok = false;
  }
  if (ok && d.ZCCreate(&ring, 2560000, nullptr) != 0) {
    printf("  FAILED: no ring of 2,560,000 bytes\n");
    ok = false;
  }
  if (ok) {
    // The reader must be running before the transfer starts: a colour page at 300 dpi has 7650 x
    // 3300 = 25,245,000 bytes, almost ten times what the ring holds.
    std::thread reader([&] {
      for (;;) {
        LPBYTE p = nullptr;
        DWORD n = 0;
        WORD e = 0;
        if (d.ZCGetExtent(ring, &p, &n, 65536, 50, &e) != 0) break;
        // The bytes are copied out before the commit below, which hands their space back to the
        // ring. They are also stored before the end mark is looked at, since the last block may
        // carry both.
        data.insert(data.end(), p, p + n);
        d.ZCGetCommit(ring, n);
        if (e) {
          end = true;
          break;
        }
        // Leaves only when the transfer is over and the ring gave nothing, so bytes still waiting
        // after TransferData returns are collected. Without this exit, a transfer that fails
        // before the end mark would leave the join waiting forever.
        if (n == 0 && stop.load()) break;
      }
    });
    DWORD start = GetTickCount();
    rc = d.TransferData(h, ring);
    stop.store(true);
    // From here on data and end can be read without locking, and the ring can be destroyed.
    reader.join();
    DWORD took = GetTickCount() - start;
    if (rc != 0) {
      printf("  FAILED: MfdTransferData answered %u\n", rc);
      ok = false;
    } else {
      printf("  transferred %zu bytes in %u ms%s\n", data.size(), static_cast<unsigned>(took),
             end ? ", end of data set" : ", WITHOUT the end of data");
      // A transfer that answers 0 but never delivered the end mark still counts as failed.
      ok = end;
    }
    MfdJobStatus st = {};
    WORD length = 0;
    // Asked for while the page is still open. It is informative only: a failed query prints
    // nothing and does not change the outcome.
    if (d.QueryStatus(h, MFD_STATUS_JOB, &st, sizeof st, &length) == 0)
      printf("  job status %u, error %u\n", st.JobStatus, st.JobError);
    d.EndPage(h);
    d.ZCDestroy(ring);
  }
  rc = d.CloseDev(h, 0);
  // Only reported; a page that arrived complete is still written.
  if (rc != 0) printf("  MfdCloseDev answered %u\n", rc);
  d.Shutdown();
  if (!ok) return 1;
  const int pixels = static_cast<int>(width), lines = static_cast<int>(height);
  // Must stay the same formula as in WritePng, because the check below vouches for the size that
  // function reads. A black and white page at 300 dpi needs 319 x 3300 = 1,052,700 bytes.
  size_t lineBytes = colour == SCAN_COLOR_RGB ? 3u * pixels : colour == SCAN_COLOR_GREY ? pixels : (pixels + 7) / 8;
  if (data.size() != lineBytes * lines) {
    printf("  FAILED: %zu bytes, but a page of %d x %d pixels holds %zu\n", data.size(), pixels, lines,
           lineBytes * lines);
    return 1;
  }
  if (!WritePng(out, data, pixels, lines, colour)) return 1;
  printf("  wrote the page (%d x %d pixels) to %s\n", pixels, lines, out.c_str());
  return 0;
}
