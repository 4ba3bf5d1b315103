// The printer driver's rendering library, played by a stand-in of our own:
// it loads the model database and the dump module from the printer driver
// folder, describes the document to DmpStartDoc, cuts each page into bands
// (rows, or columns of a rotated page), answers the region callbacks and
// hands the stream that WriteProc receives to a sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "windows.h"

namespace tlrender {

struct Rect {
  int32_t x0, y0, x1, y1;  // page pixels, inclusive
};

struct Document {
  std::string model = "QD210";  // QD210 (prnmodela) or QD250 (prnmodelb)
  std::u16string printer;       // opened when such a printer exists
  int depth = 1;
  int inputFormat = 1;
  bool rotate = false;
  uint32_t direction = 0;
  uint32_t colour = 0;
  int32_t top = 0, left = 0;
  std::vector<std::pair<uint32_t, uint32_t>> settings;  // overrides of the A4 defaults
  uint16_t objectMode = 0, kind1 = 0, kind2 = 0;        // 0: setting 8
  std::vector<Rect> regions;                            // object kind 1
  int band = 128;
  // The region capacity the count callback answers (-1: the number of
  // rectangles). A smaller one makes a line that crosses more rectangles
  // answer ERROR_INSUFFICIENT_BUFFER with its count, so the dump module
  // grows its list; 0 switches regions off.
  int64_t regionCapacity = -1;
};

// A page as ink: one byte per pixel, 0 no ink, 255 full ink; a colour page
// also holds its pixels as red, green, blue (white is 255, 255, 255) and the
// rectangles of its pictures (object kind 1).
struct Page {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> ink;
  std::vector<uint8_t> rgb;
  std::vector<Rect> pictures;
};

// Where the stream goes.
class Sink {
 public:
  virtual ~Sink() = default;
  // The bytes taken (fewer on a short write).
  uint32_t Put(const uint8_t* data, uint32_t length);
  virtual bool Close() { return true; }
  int64_t shortAt = -1;  // a short write stops before this stream byte
  uint64_t total = 0;

 protected:
  bool broken_ = false;
  virtual uint32_t Write(const uint8_t* data, uint32_t length) = 0;
};

// A sink into memory, a host file, or a RAW job of a printer (the direct
// printer hands it to its port at once); a short write may be scripted at a
// stream byte.
std::unique_ptr<Sink> MemorySink(std::vector<uint8_t>* bytes);
std::unique_ptr<Sink> FileSink(const std::string& path);
std::unique_ptr<Sink> PrinterSink(const std::u16string& printer, std::string* failedCall, DWORD* error);

// Reads a PBM, PGM, PPM or PNG page, the built-in 1-bit text page "text1" or
// the built-in RGB page "sample".
bool LoadPage(const std::string& name, Page* page, std::string* error);

// Prints the pages as one document. False with the failing call and its
// last error.
bool Render(const Document& doc, const std::vector<Page>& pages, Sink* sink, std::string* failedCall, DWORD* error);

}  // namespace tlrender
