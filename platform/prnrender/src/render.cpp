// The rendering library stand-in (see tlrender.h). The model database and
// the dump module are loaded by full path from the printer driver folder,
// as the printer driver's own rendering library finds its files there.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "rasterpost.h"
#include "session.h"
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
  DumpBand band{};  // the band in hand, placed on the page
  // How the dump module reads the lines it asks regions of: rotated
  // (columns) or not, and in which direction.
  int32_t orientation = 0;
  uint32_t direction = 0;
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

// The lists that follow are of lines read as the count's orientation and
// direction say.
uint32_t WINAPI RegionCount(void* user, int32_t orientation, uint32_t direction) {
  auto* cb = static_cast<Callbacks*>(user);
  cb->orientation = orientation;
  cb->direction = direction;
  if (cb->doc->regionCapacity >= 0)
    return static_cast<uint32_t>(std::min<int64_t>(cb->doc->regionCapacity, UINT32_MAX));
  return static_cast<uint32_t>(RegionsOf(cb).size());
}

// The object kind 1 rectangles that cross a band line, as that line's spans
// in increasing order: a line is a band row (read from its last pixel when
// mirrored) or, rotated, a band column (read from the last row up under
// direction 0).
BOOL WINAPI RegionList(void* user, uint32_t line, ObjectRegion* regions, uint32_t capacity, uint32_t* count) {
  auto* cb = static_cast<Callbacks*>(user);
  const DumpBand& b = cb->band;
  const bool rotated = (cb->orientation & 1) != 0;
  const int32_t at = (rotated ? b.xOrigin : b.yOrigin) + static_cast<int32_t>(line);
  std::vector<ObjectRegion> spans;
  for (const Rect& r : RegionsOf(cb)) {
    if (rotated) {
      if (at < r.x0 || at > r.x1) continue;
      const int32_t a = r.y0 - b.yOrigin, z = r.y1 - b.yOrigin;
      spans.push_back(cb->direction ? ObjectRegion{a, z} : ObjectRegion{b.height - 1 - z, b.height - 1 - a});
    } else {
      if (at < r.y0 || at > r.y1) continue;
      const int32_t a = r.x0 - b.xOrigin, z = r.x1 - b.xOrigin;
      spans.push_back(cb->direction ? ObjectRegion{b.width - 1 - z, b.width - 1 - a} : ObjectRegion{a, z});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const ObjectRegion& x, const ObjectRegion& y) { return x.first < y.first; });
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

// Packs n ink samples into 1-bit pixels, first pixel in the high bit: a
// sample of 128 or more is ink, a clear bit; the rest stay set (white).
void PackWhite(const uint8_t* ink, int32_t n, uint8_t* out) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    memcpy(&v, ink + x, 8);
    // The high bit of sample j (byte j, little-endian) moves to bit 7 - j.
    const uint64_t high = (v >> 7) & 0x0101010101010101ull;
    const uint8_t packed = static_cast<uint8_t>((high * 0x8040201008040201ull) >> 56);
    out[x / 8] = static_cast<uint8_t>(~packed);
  }
  for (; x < n; ++x)
    if (ink[x] >= 128) out[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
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
  if (depth == 1) {
    // Each row's pixels lie side by side in the page: eight at a time.
    for (int32_t y = 0; y < h; ++y) {
      const size_t start = rotate ? static_cast<size_t>(y) * p.width + first : static_cast<size_t>(first + y) * p.width;
      PackWhite(&p.ink[start], w, &bits[static_cast<size_t>(y) * rowBytes]);
    }
  }
  for (int32_t y = 0; depth != 1 && y < h; ++y) {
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

// One document through the dump module: the database and the dump module
// loaded, the document opened; pages and bands follow.
struct Session {
  Document doc;
  Sink* sink = nullptr;
  HMODULE db = nullptr, dump = nullptr;
  HANDLE printer = nullptr;
  std::u16string name, dumpPath;
  std::vector<uint32_t> settings;
  Callbacks cb{nullptr, nullptr};
  DmpStartDocFn startDoc = nullptr;
  DmpStartPageFn startPage = nullptr;
  DmpFunctionFn function = nullptr;
  DmpEndPageFn endPage = nullptr;
  DmpEndDocFn endDoc = nullptr;
  DumpContext* context = nullptr;
  std::string* failedCall = nullptr;
  DWORD* error = nullptr;
  bool failed = false;
  // The first failure is the one reported.
  bool Fail(const char* call) {
    if (!failed) {
      *failedCall = call;
      *error = GetLastError();
    }
    failed = true;
    return false;
  }
};

Session* OpenSession(const Document& doc, int32_t width, int32_t height, Sink* sink, std::string* failedCall,
                     DWORD* error) {
  auto s = std::make_unique<Session>();
  s->doc = doc;
  s->sink = sink;
  s->failedCall = failedCall;
  s->error = error;
  const std::u16string folder = DriverFolder();
  if (folder.empty()) return s->Fail("GetPrinterDriverDirectoryW"), nullptr;
  const std::u16string dbPath = folder + (doc.model == "QD250" ? u"prnmodelb.dll" : u"prnmodela.dll");
  s->dumpPath = folder + u"rasterpost.dll";
  s->db = LoadLibraryW(reinterpret_cast<LPCWSTR>(dbPath.c_str()));
  if (!s->db) return s->Fail("LoadLibraryW"), nullptr;
  s->dump = LoadLibraryW(reinterpret_cast<LPCWSTR>(s->dumpPath.c_str()));
  if (!s->dump) {
    s->Fail("LoadLibraryW");
    FreeLibrary(s->db);
    return nullptr;
  }
  s->startDoc = reinterpret_cast<DmpStartDocFn>(GetProcAddress(s->dump, "DmpStartDoc"));
  s->startPage = reinterpret_cast<DmpStartPageFn>(GetProcAddress(s->dump, "DmpStartPage"));
  s->function = reinterpret_cast<DmpFunctionFn>(GetProcAddress(s->dump, "DmpFunction"));
  s->endPage = reinterpret_cast<DmpEndPageFn>(GetProcAddress(s->dump, "DmpEndPage"));
  s->endDoc = reinterpret_cast<DmpEndDocFn>(GetProcAddress(s->dump, "DmpEndDoc"));
  s->name = doc.printer.empty() ? u"Tessaline" : doc.printer;
  if (!doc.printer.empty()) OpenPrinterW(reinterpret_cast<LPWSTR>(s->name.data()), &s->printer, nullptr);
  // Without such a printer the handle only has to be nonzero; queries fall
  // back to the printer name.
  HANDLE handle = s->printer ? s->printer : reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-2));
  s->settings = Settings(doc);
  s->cb = Callbacks{sink, &s->doc};
  DumpDocInfo info{};
  info.version = kDumpDocVersion;
  info.depth = static_cast<uint16_t>(doc.depth);
  info.inputFormat = static_cast<uint16_t>(doc.inputFormat);
  info.orientation = doc.rotate ? 1 : 0;
  info.direction = doc.direction;
  info.colour = doc.colour;
  info.pageWidth = width;
  info.pageHeight = height;
  info.database = s->db;
  info.settingsCount = static_cast<uint32_t>(s->settings.size());
  info.settings = s->settings.data();
  info.objectMode = doc.objectMode;
  info.kind1SubSetting = doc.kind1 ? doc.kind1 : static_cast<uint16_t>(s->settings[8]);
  info.kind2SubSetting = doc.kind2 ? doc.kind2 : static_cast<uint16_t>(s->settings[8]);
  info.componentPath = reinterpret_cast<const WCHAR*>(s->dumpPath.c_str());
  info.printerName = reinterpret_cast<const WCHAR*>(s->name.c_str());
  info.writeProc = WriteToSink;
  info.printer = handle;
  info.userData = &s->cb;
  info.regionCountProc = RegionCount;
  info.regionListProc = RegionList;
  info.topOffset = doc.top;
  info.leftOffset = doc.left;
  s->context = s->startDoc(&info);
  if (!s->context) {
    s->Fail("DmpStartDoc");
    CloseSession(s.release());
    return nullptr;
  }
  return s.release();
}

bool SessionStartPage(Session* s, uint32_t number, const Page* page) {
  s->cb.page = page;
  return s->startPage(s->context, number) || s->Fail("DmpStartPage");
}

bool SessionBand(Session* s, uint8_t* bits, DumpBand* band) {
  s->cb.band = *band;
  return s->function(bits, s->context, band) || s->Fail("DmpFunction");
}

bool SessionEndPage(Session* s) { return s->endPage(s->context) || s->Fail("DmpEndPage"); }

bool CloseSession(Session* s) {
  bool ok = true;
  if (s->context && !s->endDoc(s->context)) ok = s->Fail("DmpEndDoc");
  if (s->printer) ClosePrinter(s->printer);
  FreeLibrary(s->dump);
  FreeLibrary(s->db);
  delete s;
  return ok;
}

bool Render(const Document& doc, const std::vector<Page>& pages, Sink* sink, std::string* failedCall, DWORD* error) {
  if (pages.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    *failedCall = "LoadPage";
    *error = GetLastError();
    return false;
  }
  Session* s = OpenSession(doc, pages[0].width, pages[0].height, sink, failedCall, error);
  bool ok = s != nullptr;
  for (size_t n = 0; ok && n < pages.size(); ++n) {
    const Page& p = pages[n];
    if (!SessionStartPage(s, static_cast<uint32_t>(n + 1), &p)) {
      ok = false;
      break;
    }
    const int32_t lines = doc.rotate ? p.width : p.height;
    const int32_t step = doc.band > 0 ? doc.band : 128;
    for (int32_t first = 0; ok && first < lines; first += step) {
      DumpBand band;
      std::vector<uint8_t> bits = BandBits(p, doc, first, std::min(step, lines - first), &band);
      ok = SessionBand(s, bits.data(), &band);
    }
    if (ok) ok = SessionEndPage(s);
  }
  if (s && !CloseSession(s)) ok = false;
  if (!sink->Close() && ok) {
    SetLastError(ERROR_WRITE_FAULT);
    *failedCall = "EndDocPrinter";
    *error = GetLastError();
    ok = false;
  }
  return ok;
}

}  // namespace tlrender
