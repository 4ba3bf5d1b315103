// A machine root laid out by mkroot with the dump module's neighbours in the
// printer driver folder (the output module under its model names and its
// test builds, the table files), a printer to ask, a document record with
// the A4 defaults of a 1-bit page, a sink for what WriteProc receives, and a
// decoder of the output module's print stream.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rasterpost.h"
#include "rpxdouble.h"
#include "spool_fixture.h"
#include "tltest.h"
#include "winspool.h"

namespace dumptest {

// The same folder in two spellings: this one lies below the test root and is for placing files,
// the next is the Windows path the module is given. Change them together, and keep the trailing
// separator, since file names are appended directly.
inline const char kDriverDir[] = "c/WINDOWS/system32/spool/drivers/w32x86/3/";
inline const char16_t kDriverDirWin[] = u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\";

// Live handles of the layer (modules included), counted by probing.
inline int LiveHandles() {
  // Values from 8192 up are not probed, so the result is only good for comparing a count taken
  // before some work with one taken after it.
  int n = 0;
  DWORD flags;
  for (uintptr_t h = 1; h < 8192; ++h)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++n;
  return n;
}

// What WriteProc receives; a short write may be scripted at a byte.
struct Sink {
  std::vector<uint8_t> bytes;
  int64_t shortAt = -1;  // the write that would carry this byte writes up to it
  int writes = 0;
  int writesAfterShort = 0;
  bool wasShort = false;
  // The user pointer is the Sink that the document record carries in userData. A short write still
  // returns TRUE, so the caller can notice it only by comparing *written with the length it asked
  // for.
  static BOOL WINAPI Write(void* user, const BYTE* data, uint32_t length, uint32_t* written) {
    auto* s = static_cast<Sink*>(user);
    ++s->writes;
    if (s->wasShort) ++s->writesAfterShort;
    uint32_t n = length;
    // A write that ends exactly at shortAt passes whole. With 18 bytes held, shortAt 20 and a
    // length of 5, 23 > 20 leaves n = 2 and the stream stops at 20 bytes. shortAt must not lie
    // below the bytes already held, as the difference is stored unsigned.
    if (s->shortAt >= 0 && static_cast<int64_t>(s->bytes.size()) + length > s->shortAt) {
      n = static_cast<uint32_t>(s->shortAt - static_cast<int64_t>(s->bytes.size()));
      s->wasShort = true;
      // The script fires once: later writes are taken in full again, but counted in
      // writesAfterShort.
      s->shortAt = -1;
    }
    s->bytes.insert(s->bytes.end(), data, data + n);
    *written = n;
    return TRUE;
  }
};

inline uint32_t WINAPI RegionCount(void*, int32_t, uint32_t) { return 0; }
inline BOOL WINAPI RegionList(void*, uint32_t, ObjectRegion*, uint32_t, uint32_t* count) {
  *count = 0;
  return TRUE;
}

// One frame of the print stream.
struct Frame {
  char cls;
  char letter;
  std::vector<uint8_t> payload;
};

// A frame is ESC, a class byte '(' or '[', a letter, a 16-bit length with the low byte first, then
// the payload. The bytes 1B 28 71 01 00 05 give class '(', letter 'q' and the payload {5}, and the
// scan moves on by 6. Stepping over whole payloads keeps an ESC inside raster data from being
// taken for a new frame.
inline std::vector<Frame> Frames(const std::vector<uint8_t>& s) {
  std::vector<Frame> out;
  size_t i = 0;
  while (i + 5 <= s.size()) {
    if (s[i] != 0x1B || (s[i + 1] != '(' && s[i + 1] != '[')) {
      // Bytes between frames are skipped one at a time until the next frame start.
      ++i;
      continue;
    }
    size_t n = s[i + 3] | s[i + 4] << 8;
    // A last frame whose payload is cut off, as after a short write, is dropped rather than
    // returned in part.
    if (i + 5 + n > s.size()) break;
    out.push_back({static_cast<char>(s[i + 1]), static_cast<char>(s[i + 2]),
                   std::vector<uint8_t>(s.begin() + i + 5, s.begin() + i + 5 + n)});
    i += 5 + n;
  }
  return out;
}

struct Line {
  int32_t number;
  int slot, bits, length, left, right;
  std::vector<uint8_t> data;
  // All fields take part, data included, so one ASSERT_EQ checks a whole line. The printer below
  // shows only the byte count of the data.
  bool operator==(const Line& o) const {
    return number == o.number && slot == o.slot && bits == o.bits && length == o.length && left == o.left &&
           right == o.right && data == o.data;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "line " << l.number << " slot " << l.slot << " bits " << l.bits << " length " << l.length << " blanks "
            << l.left << "," << l.right << " bytes " << l.data.size();
}

// Reads '(' frames with the letter 'R': a 12-byte header (number, slot, bits, length, left and
// right blanks, low bytes first) and then the line's data. Shorter payloads are passed over.
inline std::vector<Line> Lines(const std::vector<uint8_t>& stream) {
  std::vector<Line> out;
  for (const Frame& f : Frames(stream)) {
    if (f.cls != '(' || f.letter != 'R' || f.payload.size() < 12) continue;
    const uint8_t* p = f.payload.data();
    Line l;
    // The top byte is widened to unsigned before the shift, and the final cast brings the sign
    // back, so a line number below zero would show as negative.
    l.number = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    l.slot = p[4];
    l.bits = p[5];
    l.length = p[6] | p[7] << 8;
    l.left = p[8] | p[9] << 8;
    l.right = p[10] | p[11] << 8;
    l.data.assign(p + 12, p + f.payload.size());
    out.push_back(l);
  }
  return out;
}

// Page ids of the stream's ESC ( q commands.
inline std::vector<int> PageIds(const std::vector<uint8_t>& stream) {
  std::vector<int> ids;
  for (const Frame& f : Frames(stream))
    if (f.cls == '(' && f.letter == 'q' && f.payload.size() == 1) ids.push_back(f.payload[0]);
  return ids;
}

// Gives one letter for each complete frame of either class, in stream order, so a test can compare
// the command sequence as a short string such as "RRE".
inline std::string Letters(const std::vector<uint8_t>& stream) {
  std::string s;
  for (const Frame& f : Frames(stream)) s.push_back(f.letter);
  return s;
}

// Holds everything info_ points to: settings_, component_, name_ and sink_. Tests may change info_
// and single settings before start_, but resizing settings_ or assigning a new string can leave
// the record with a stale pointer. A failed ASSERT in SetUp skips the test body, yet TearDown
// still runs.
class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root comes first, because the links, the registry entries and the modules loaded below
    // are all looked up in it.
    ASSERT_EQ(tltest::RunMkroot(), 0);
    const std::string bin = tltest::BinDir() + "/";
    for (const char* m : {"qvmopyb", "qvmopya", "tlprnout", "tlprnout_noinit2", "tlprnout_noff"})
      tltest::LinkRootFile(std::string(kDriverDir) + m + ".dll", bin + m + ".so");
    for (const char* t : {"qvc_15yb.tbl", "qvc_15ya.tbl"})
      tltest::LinkRootFile(std::string(kDriverDir) + t, std::string(TL_TABLES_DIR) + "/" + t);
    spooltest::AddPortKey("Test Port", "TEST1:");
    ASSERT_TRUE(spooltest::AddDriver("Test Driver")) << GetLastError();
    printer_ = spooltest::AddPrinterW2(u"Dump Test");
    ASSERT_NE(printer_, nullptr) << GetLastError();
    dump_ = LoadLibraryA("rasterpost.dll");
    ASSERT_NE(dump_, nullptr);
    start_ = reinterpret_cast<DmpStartDocFn>(GetProcAddress(dump_, "DmpStartDoc"));
    page_ = reinterpret_cast<DmpStartPageFn>(GetProcAddress(dump_, "DmpStartPage"));
    band_ = reinterpret_cast<DmpFunctionFn>(GetProcAddress(dump_, "DmpFunction"));
    endPage_ = reinterpret_cast<DmpEndPageFn>(GetProcAddress(dump_, "DmpEndPage"));
    endDoc_ = reinterpret_cast<DmpEndDocFn>(GetProcAddress(dump_, "DmpEndDoc"));
    ASSERT_TRUE(start_ && page_ && band_ && endPage_ && endDoc_);
    database_ = LoadLibraryA("prnmodela.dll");
    ASSERT_NE(database_, nullptr);
    // Entries not listed stay 0. The 21000 and 29700 entries are the page's width and height and
    // have the proportions of A4, 210 by 297.
    settings_.assign(128, 0);
    for (auto [index, value] : std::vector<std::pair<int, uint32_t>>{{4, 1},
                                                                     {5, 1},
                                                                     {6, 3},
                                                                     {8, 1},
                                                                     {18, 1},
                                                                     {25, 21000},
                                                                     {29, 21000},
                                                                     {96, 21000},
                                                                     {26, 29700},
                                                                     {30, 29700},
                                                                     {97, 29700}})
      settings_[index] = value;
    component_ = std::u16string(kDriverDirWin) + u"rasterpost.dll";
    name_ = u"Dump Test";
    // Clearing the whole record leaves orientation, direction and both offsets at 0 unless a test
    // sets them.
    info_ = DumpDocInfo{};
    info_.version = kDumpDocVersion;
    info_.depth = 1;
    info_.inputFormat = 1;
    info_.pageWidth = 200;
    info_.pageHeight = 100;
    info_.database = database_;
    info_.settingsCount = static_cast<uint32_t>(settings_.size());
    info_.settings = settings_.data();
    info_.kind1SubSetting = 1;
    info_.kind2SubSetting = 1;
    info_.componentPath = reinterpret_cast<const WCHAR*>(component_.c_str());
    info_.printerName = reinterpret_cast<const WCHAR*>(name_.c_str());
    info_.writeProc = Sink::Write;
    info_.printer = printer_;
    info_.userData = &sink_;
    info_.regionCountProc = RegionCount;
    info_.regionListProc = RegionList;
  }
  // The double goes before the database module it forwards to. Each member is tested because SetUp
  // may have stopped before filling it.
  void TearDown() override {
    if (double_) FreeLibrary(double_);
    if (database_) FreeLibrary(database_);
    if (dump_) FreeLibrary(dump_);
    if (printer_) ClosePrinter(printer_);
  }

  // The output module's script ("tlprnout.ini" beside it).
  void Script(const std::string& lines) {
    tltest::WriteRootFile(std::string(kDriverDir) + "tlprnout.ini", "[Script]\n" + lines);
  }
  std::string CallLog() { return tltest::ReadRootFile("c/calls.log"); }

  // The database double, passing unscripted ids to prnmodela.
  void UseDouble() {
    // Call this before start_, since it swaps the database in info_. The reset call hands over
    // database_ as the module that answers unscripted ids.
    double_ = LoadLibraryA("rpxdouble.dll");
    ASSERT_NE(double_, nullptr);
    set_ = reinterpret_cast<RpxDoubleSetFn>(GetProcAddress(double_, "RpxDoubleSet"));
    calls_ = reinterpret_cast<RpxDoubleCallsFn>(GetProcAddress(double_, "RpxDoubleCalls"));
    reinterpret_cast<RpxDoubleResetFn>(GetProcAddress(double_, "RpxDoubleReset"))(database_);
    info_.database = double_;
  }
  // Needs UseDouble first, which fills set_. A needed value of 0 or more replaces the reported
  // size: 4 bytes with needed 10 make an answer that claims 10 but holds 4.
  void Answer(bool drv, uint32_t id, int32_t first, int32_t second, std::vector<uint8_t> bytes, int64_t needed = -1) {
    RpxDoubleAnswer a{drv, id, first, second, static_cast<uint32_t>(needed < 0 ? bytes.size() : needed), bytes};
    set_(&a);
  }
  static std::vector<uint8_t> U32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  static std::vector<uint8_t> U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
  // Low byte first, so u"A4" becomes 41 00 34 00 and then 00 00. With zero false the terminator is
  // left out.
  static std::vector<uint8_t> Wide(const std::u16string& s, bool zero = true) {
    std::vector<uint8_t> b;
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    if (zero) b.insert(b.end(), {0, 0});
    return b;
  }

  // A one-page document with the given bands; the results of every call.
  struct Run {
    // Only started begins as false; the later steps count as good until one of them fails.
    bool started = false, page = true, bands = true, endPage = true, endDoc = true;
  };

  HANDLE printer_ = nullptr;
  HMODULE dump_ = nullptr, database_ = nullptr, double_ = nullptr;
  DmpStartDocFn start_ = nullptr;
  DmpStartPageFn page_ = nullptr;
  DmpFunctionFn band_ = nullptr;
  DmpEndPageFn endPage_ = nullptr;
  DmpEndDocFn endDoc_ = nullptr;
  RpxDoubleSetFn set_ = nullptr;
  RpxDoubleCallsFn calls_ = nullptr;
  std::vector<uint32_t> settings_;
  std::u16string component_, name_;
  DumpDocInfo info_{};
  Sink sink_;
};

// A 1-bit band buffer as the rendering library stores it: set bits are white.
struct Bitmap {
  int32_t width, height, rowBytes;
  std::vector<uint8_t> bits;
  // Rows are padded to a multiple of 4 bytes: 203 pixels need 26 bytes and take 28. rowBytes must
  // stay declared before bits, whose size is computed from it. Filling with 0xFF makes the bitmap
  // white, padding included.
  Bitmap(int32_t w, int32_t h) : width(w), height(h), rowBytes(((w + 7) / 8 + 3) / 4 * 4), bits(rowBytes * h, 0xFF) {}
  // The leftmost pixel is the top bit: x = 10 clears 0x20 in byte 1 of the row. Coordinates are
  // not checked, so they must lie inside the bitmap.
  void Ink(int32_t x, int32_t y) { bits[y * rowBytes + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); }
  bool IsInk(int32_t x, int32_t y) const { return !((bits[y * rowBytes + x / 8] >> (7 - x % 8)) & 1); }
  // The band covers the whole bitmap, and the origin is its place on the page, which may be
  // negative. Fields not set here, the blank flag among them, stay 0.
  DumpBand Band(int32_t x0, int32_t y0) const {
    DumpBand b{};
    b.xOrigin = x0;
    b.yOrigin = y0;
    b.width = width;
    b.height = height;
    b.bitmapWidth = width;
    b.bitmapHeight = height;
    b.bitsPerPixel = 1;
    return b;
  }
};

}  // namespace dumptest
