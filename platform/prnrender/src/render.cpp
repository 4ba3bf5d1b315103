// The rendering library stand-in (see tlrender.h). The model database and
// the dump module are loaded by full path from the printer driver folder,
// as the printer driver's own rendering library finds its files there.
#include <cstring>
#include <fstream>

#include "rasterpost.h"
#include "tlrender.h"
#include "winspool.h"

namespace tlrender {

// Once a write came up short the job has lost bytes: the sink takes no more,
// so that the device never sees a page end behind the gap.
uint32_t Sink::Put(const uint8_t* data, uint32_t length) {
  if (broken_) return 0;
  uint32_t n = length;
  if (shortAt >= 0 && total + length > static_cast<uint64_t>(shortAt))
    n = static_cast<uint32_t>(static_cast<uint64_t>(shortAt) > total ? shortAt - static_cast<int64_t>(total) : 0);
  uint32_t written = n ? Write(data, n) : 0;
  total += written;
  if (written != length) broken_ = true;
  return written;
}

namespace {

class Memory : public Sink {
 public:
  explicit Memory(std::vector<uint8_t>* b) : bytes_(b) {}
  uint32_t Write(const uint8_t* d, uint32_t n) override {
    bytes_->insert(bytes_->end(), d, d + n);
    return n;
  }

 private:
  std::vector<uint8_t>* bytes_;
};

class File : public Sink {
 public:
  explicit File(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  uint32_t Write(const uint8_t* d, uint32_t n) override {
    out_.write(reinterpret_cast<const char*>(d), n);
    return out_ ? n : 0;
  }
  bool Close() override {
    out_.close();
    return !out_.fail();
  }
  bool ok() const { return out_.is_open(); }

 private:
  std::ofstream out_;
};

class Printer : public Sink {
 public:
  ~Printer() override { Close(); }
  bool Open(const std::u16string& name, std::string* failed, DWORD* error) {
    std::u16string n = name;
    if (!OpenPrinterW(reinterpret_cast<LPWSTR>(n.data()), &h_, nullptr)) {
      *failed = "OpenPrinterW", *error = GetLastError();
      return false;
    }
    DOC_INFO_1W doc{};
    doc.pDocName = const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(u"Tessaline page"));
    doc.pDatatype = const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(u"RAW"));
    if (!StartDocPrinterW(h_, 1, reinterpret_cast<BYTE*>(&doc))) {
      *failed = "StartDocPrinterW", *error = GetLastError();
      return false;
    }
    started_ = true;
    return true;
  }
  uint32_t Write(const uint8_t* d, uint32_t n) override {
    DWORD written = 0;
    if (!WritePrinter(h_, const_cast<uint8_t*>(d), n, &written)) return 0;
    return written;
  }
  bool Close() override {
    bool ok = true;
    if (started_) ok = EndDocPrinter(h_) != FALSE;
    started_ = false;
    if (h_) ClosePrinter(h_);
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_ = nullptr;
  bool started_ = false;
};

struct Callbacks {
  Sink* sink;
  const Document* doc;
  int32_t bandOrigin = 0;  // page line of the band's first line
  const Page* page = nullptr;
};

// The document's object kind 1 rectangles and the page's pictures.
std::vector<Rect> RegionsOf(const Callbacks* cb) {
  std::vector<Rect> all = cb->doc->regions;
  if (cb->page) all.insert(all.end(), cb->page->pictures.begin(), cb->page->pictures.end());
  return all;
}

BOOL WINAPI WriteToSink(void* user, const BYTE* data, uint32_t length, uint32_t* written) {
  *written = static_cast<Callbacks*>(user)->sink->Put(data, length);
  return *written == length;
}

uint32_t WINAPI RegionCount(void* user, int32_t, uint32_t) {
  return static_cast<uint32_t>(RegionsOf(static_cast<Callbacks*>(user)).size());
}

// The object kind 1 rectangles that cross a band line, as that line's spans.
BOOL WINAPI RegionList(void* user, uint32_t line, ObjectRegion* regions, uint32_t capacity, uint32_t* count) {
  auto* cb = static_cast<Callbacks*>(user);
  const int32_t y = cb->bandOrigin + static_cast<int32_t>(line);
  std::vector<ObjectRegion> spans;
  for (const Rect& r : RegionsOf(cb))
    if (y >= r.y0 && y <= r.y1) spans.push_back({r.x0, r.x1});
  *count = static_cast<uint32_t>(spans.size());
  if (spans.size() > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!spans.empty()) memcpy(regions, spans.data(), spans.size() * sizeof(ObjectRegion));
  return TRUE;
}

std::u16string DriverFolder() {
  WCHAR dir[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed))
    return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(dir)) + u"\\3\\";
}

// The A4 defaults of a document; the one-plane 1-bit draft mode for 1-bit
// documents, whose slots the output module takes from the plane table.
std::vector<uint32_t> Settings(const Document& doc) {
  std::vector<uint32_t> s(128, 0);
  s[4] = 1, s[5] = 1, s[6] = 3, s[8] = 3, s[9] = 0, s[17] = 0, s[18] = 1;
  s[25] = s[29] = s[96] = 21000;
  s[26] = s[30] = s[97] = 29700;
  if (doc.depth == 1) s[8] = 1;
  for (auto [index, value] : doc.settings)
    if (index < s.size()) s[index] = value;
  return s;
}

// One band's bits as the driver renders them, rows padded to 4 bytes: at 1
// bit set bits are white; at 8 bits grey samples (0 white under input
// format 4); at 24 bits the pixels, blue first under input format 6.
std::vector<uint8_t> BandBits(const Page& p, const Document& doc, int32_t first, int32_t count, DumpBand* band) {
  const bool rotate = doc.rotate;
  const int32_t w = rotate ? count : p.width, h = rotate ? p.height : count;
  const int depth = doc.depth;
  const int32_t rowBytes = depth == 24 ? (w * 3 + 3) / 4 * 4 : depth == 8 ? (w + 3) / 4 * 4 : ((w + 7) / 8 + 3) / 4 * 4;
  std::vector<uint8_t> bits(static_cast<size_t>(rowBytes) * h, depth == 1 ? 0xFF : 0);
  const bool colour = !p.rgb.empty();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = &bits[static_cast<size_t>(y) * rowBytes];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t px = rotate ? first + x : x, py = rotate ? y : first + y;
      const size_t i = static_cast<size_t>(py) * p.width + px;
      if (depth == 1) {
        if (p.ink[i] >= 128) row[x / 8] &= ~(0x80 >> (x % 8));
        continue;
      }
      uint8_t r, g, b;
      if (colour) {
        r = p.rgb[i * 3], g = p.rgb[i * 3 + 1], b = p.rgb[i * 3 + 2];
      } else {
        r = g = b = static_cast<uint8_t>(255 - p.ink[i]);
      }
      if (depth == 8) {
        const uint8_t grey = colour ? static_cast<uint8_t>((3 * r + 6 * g + b) / 10) : r;
        row[x] = doc.inputFormat == 4 ? static_cast<uint8_t>(255 - grey) : grey;
      } else if (doc.inputFormat == 6) {
        row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
      } else {
        row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
      }
    }
  }
  *band = DumpBand{};
  band->xOrigin = rotate ? first : 0;
  band->yOrigin = rotate ? 0 : first;
  band->width = w;
  band->height = h;
  band->bitmapWidth = w;
  band->bitmapHeight = h;
  band->bitsPerPixel = static_cast<uint16_t>(depth);
  return bits;
}

}  // namespace

std::unique_ptr<Sink> MemorySink(std::vector<uint8_t>* bytes) { return std::make_unique<Memory>(bytes); }

std::unique_ptr<Sink> FileSink(const std::string& path) {
  auto f = std::make_unique<File>(path);
  if (!f->ok()) return nullptr;
  return f;
}

std::unique_ptr<Sink> PrinterSink(const std::u16string& printer, std::string* failedCall, DWORD* error) {
  auto p = std::make_unique<Printer>();
  if (!p->Open(printer, failedCall, error)) return nullptr;
  return p;
}

bool Render(const Document& doc, const std::vector<Page>& pages, Sink* sink, std::string* failedCall, DWORD* error) {
  auto fail = [&](const char* call) {
    *failedCall = call;
    *error = GetLastError();
    return false;
  };
  if (pages.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return fail("LoadPage");
  }
  const std::u16string folder = DriverFolder();
  if (folder.empty()) return fail("GetPrinterDriverDirectoryW");
  const std::u16string dbPath = folder + (doc.model == "QD250" ? u"prnmodelb.dll" : u"prnmodela.dll");
  const std::u16string dumpPath = folder + u"rasterpost.dll";
  HMODULE db = LoadLibraryW(reinterpret_cast<LPCWSTR>(dbPath.c_str()));
  if (!db) return fail("LoadLibraryW");
  HMODULE dump = LoadLibraryW(reinterpret_cast<LPCWSTR>(dumpPath.c_str()));
  if (!dump) {
    fail("LoadLibraryW");
    FreeLibrary(db);
    return false;
  }
  auto startDoc = reinterpret_cast<DmpStartDocFn>(GetProcAddress(dump, "DmpStartDoc"));
  auto startPage = reinterpret_cast<DmpStartPageFn>(GetProcAddress(dump, "DmpStartPage"));
  auto function = reinterpret_cast<DmpFunctionFn>(GetProcAddress(dump, "DmpFunction"));
  auto endPage = reinterpret_cast<DmpEndPageFn>(GetProcAddress(dump, "DmpEndPage"));
  auto endDoc = reinterpret_cast<DmpEndDocFn>(GetProcAddress(dump, "DmpEndDoc"));
  HANDLE printer = nullptr;
  std::u16string name = doc.printer.empty() ? u"Tessaline" : doc.printer;
  if (!doc.printer.empty()) OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &printer, nullptr);
  // Without such a printer the handle only has to be nonzero; queries fall
  // back to the printer name.
  HANDLE handle = printer ? printer : reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-2));
  std::vector<uint32_t> settings = Settings(doc);
  Callbacks cb{sink, &doc};
  DumpDocInfo info{};
  info.version = kDumpDocVersion;
  info.depth = static_cast<uint16_t>(doc.depth);
  info.inputFormat = static_cast<uint16_t>(doc.inputFormat);
  info.orientation = doc.rotate ? 1 : 0;
  info.direction = doc.direction;
  info.colour = doc.colour;
  info.pageWidth = pages[0].width;
  info.pageHeight = pages[0].height;
  info.database = db;
  info.settingsCount = static_cast<uint32_t>(settings.size());
  info.settings = settings.data();
  info.objectMode = doc.objectMode;
  info.kind1SubSetting = doc.kind1 ? doc.kind1 : static_cast<uint16_t>(settings[8]);
  info.kind2SubSetting = doc.kind2 ? doc.kind2 : static_cast<uint16_t>(settings[8]);
  info.componentPath = reinterpret_cast<const WCHAR*>(dumpPath.c_str());
  info.printerName = reinterpret_cast<const WCHAR*>(name.c_str());
  info.writeProc = WriteToSink;
  info.printer = handle;
  info.userData = &cb;
  info.regionCountProc = RegionCount;
  info.regionListProc = RegionList;
  info.topOffset = doc.top;
  info.leftOffset = doc.left;
  bool ok = true;
  DumpContext* c = startDoc(&info);
  if (!c) ok = fail("DmpStartDoc");
  for (size_t n = 0; ok && n < pages.size(); ++n) {
    const Page& p = pages[n];
    if (!startPage(c, static_cast<uint32_t>(n + 1))) {
      ok = fail("DmpStartPage");
      break;
    }
    const int32_t lines = doc.rotate ? p.width : p.height;
    const int32_t step = doc.band > 0 ? doc.band : 128;
    for (int32_t first = 0; ok && first < lines; first += step) {
      DumpBand band;
      std::vector<uint8_t> bits = BandBits(p, doc, first, std::min(step, lines - first), &band);
      cb.bandOrigin = first;
      cb.page = &p;
      if (!function(bits.data(), c, &band)) ok = fail("DmpFunction");
    }
    if (ok && !endPage(c)) ok = fail("DmpEndPage");
  }
  if (c && !endDoc(c) && ok) ok = fail("DmpEndDoc");
  if (!sink->Close() && ok) {
    SetLastError(ERROR_WRITE_FAULT);
    ok = fail("EndDocPrinter");
  }
  if (printer) ClosePrinter(printer);
  FreeLibrary(dump);
  FreeLibrary(db);
  return ok;
}

}  // namespace tlrender
