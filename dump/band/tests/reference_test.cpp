// The band path against a slow, plain model of it: the model opens its own
// colour, halftoning and smoothing stages (the libraries linked into this
// program) from the document's print-mode records, gathers every output line
// pixel by pixel from the page coordinates it stands for, finds its marks,
// converts, halftones and smooths it as the steps say, and writes the lines
// the output module would frame. The dump module, loaded by name, must
// produce the same lines, for 8- and 24-bit bands, mono and colour, turned
// every way, with offsets, wide bands, both models' print modes, the
// all-planes variant, two object kinds and their region lists, and the dot
// codes that widen the second kind's 1-bit spans into the 2-bit lines.
#include <algorithm>
#include <random>

#include "context.h"
#include "dump_fixture.h"
#include "halftone.h"
#include "smooth.h"
#include "stages.h"
#include "wcc.h"

namespace {

using dumptest::DumpTest;
using dumptest::Line;

// The regions every line of a band gets, and how the list answers.
struct RegionAnswer {
  uint32_t capacity = 0;  // RegionCountProc's answer
  std::vector<ObjectRegion> regions;
  bool fail = false;
};
const RegionAnswer* g_answer = nullptr;

uint32_t WINAPI AnswerCount(void*, int32_t, uint32_t) { return g_answer->capacity; }
BOOL WINAPI AnswerList(void*, uint32_t, ObjectRegion* buffer, uint32_t capacity, uint32_t* count) {
  if (g_answer->fail) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  *count = static_cast<uint32_t>(g_answer->regions.size());
  if (g_answer->regions.size() > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(g_answer->regions.begin(), g_answer->regions.end(), buffer);
  return TRUE;
}

struct Band {
  DumpBand band{};
  std::vector<uint8_t> bytes;  // empty: a blank band without data
};

// The dot-code record a test scripts: width 2 or 4, one code byte a plane
// (plane 0 in the top byte).
struct DotCodes {
  uint16_t width = 0;
  uint32_t word = 0;
};

// The plain model of one page of a document whose context the real module
// opened (its flags, geometry and records are read from there).
class Model {
 public:
  Model(const DumpContext* c, const RegionAnswer* regions, DotCodes dots = {})
      : c_(*c), regions_(regions), dots_(dots) {
    flags_ = c->flags;
    planes_ = c->layoutPlanes;
    bits_ = c->layoutBits;
    ppb_ = c->pixelsPerByte;
    first_ = planes_ == 1 ? 3 : 0;
    last_ = planes_ == 1 ? 3 : planes_ - 1;
    const int16_t open = WccOpen(&colour1_, c->record1);
    matching_ = open != 0;
    const uint32_t type = c->colour ? 0 : 3;
    WccSetInputType(colour1_, type, nullptr);
    colour2_ = colour1_;
    if (flags_ & kTwoObjectKinds) {
      WccOpen(&colour2_, c->record2);
      WccSetInputType(colour2_, type, nullptr);
    }
    HtCreate(&ht1_);
    Init(c->record1, ht1_);
    ht2_ = ht1_;
    if (flags_ & kFlagBothKinds) {
      HtCreate(&ht2_);
      Init(c->record2, ht2_);
    }
    if (flags_ & kFlagSmoothing) {
      SmCreate(&smooth_);
      SmInit(c->record1, smooth_);
    }
    for (int p = 0; p < 8; ++p) {
      converted_[p].assign(size_t(c->pageWidth), 0);
      out_[p].assign(size_t(c->pageWidth) + 8, 0);
      out2_[p].assign(size_t(c->pageWidth) + 8, 0);
    }
  }
  ~Model() {
    if (colour2_ != colour1_) WccClose(colour2_);
    WccClose(colour1_);
    if (ht2_ != ht1_) HtDestroy(ht2_);
    HtDestroy(ht1_);
    if (smooth_) SmDestroy(smooth_);
  }

  void Page(std::vector<Band> bands) {
    for (Band& b : bands)
      if (!DoBand(b)) break;
    Flush();
  }
  std::vector<Line> lines;

 private:
  static void Init(const PrintModeRecord* r, HtContext* ht) {
    if (HtInit(r, ht) == kHtNeedsWholeLine) HtInitVector(r, ht);
  }

  // The band's pixel k of output line i, as 3 bytes (or 1 at 8 bits).
  const uint8_t* Pixel(const Band& b, int depth, int32_t i, int32_t k) const {
    const int32_t rowBytes = depth == 24 ? (b.band.bitmapWidth * 3 + 3) / 4 * 4 : (b.band.bitmapWidth + 3) / 4 * 4;
    int32_t x, y;
    if (c_.orientation & 1) {
      x = i;
      y = c_.direction ? k : b.band.height - 1 - k;
    } else {
      y = i;
      x = c_.direction ? b.band.width - 1 - k : k;
    }
    return &b.bytes[size_t(y) * rowBytes + size_t(x) * (depth / 8)];
  }

  // The checked regions of a line: first pixels below 0 start at 0, a
  // region ending before it starts or not after the previous one is dropped.
  std::vector<ObjectRegion> Regions() const {
    std::vector<ObjectRegion> kept;
    int64_t previous = -1;
    for (ObjectRegion r : regions_->regions) {
      if (r.first < 0) r.first = 0;
      if (r.last < r.first || r.first <= previous) continue;
      previous = r.last;
      kept.push_back(r);
    }
    return kept;
  }

  void Convert(const std::vector<uint8_t>& line, uint32_t format, int size, WccContext* ctx, int32_t from, int32_t to,
               int32_t end) {
    if (to <= from) return;
    WccBand wb{};
    wb.format = format;
    wb.input = line.data();
    for (int p = first_; p <= last_ && p < 7; ++p) wb.planes[p] = converted_[p].data() + c_.leftOffset;
    EXPECT_GE(WccConvertBand(&wb, uint16_t(end), uint16_t(from), uint16_t(end - to), size, ctx), 0);
  }

  bool DoBand(Band& b) {
    const bool rotated = c_.orientation & 1;
    int depth = b.band.bitsPerPixel;
    const int32_t lineLength = rotated ? b.band.height : b.band.width;
    const int32_t count = rotated ? b.band.width : b.band.height;
    const int32_t origin = rotated ? b.band.xOrigin : b.band.yOrigin;
    const int32_t left = c_.leftOffset;
    const int32_t outLength = std::min(left + lineLength, c_.pageWidth);
    const int32_t onPage = std::max(0, outLength - left);
    bool blankBand = b.band.blank || b.bytes.empty() || left > lineLength;
    // Monochrome 24-bit bands print as their gray copy.
    if (depth == 24 && !c_.colour && !blankBand) {
      const int32_t rowBytes = (b.band.bitmapWidth * 3 + 3) / 4 * 4, grayRow = (b.band.bitmapWidth + 3) / 4 * 4;
      std::vector<uint8_t> gray(size_t(grayRow) * b.band.bitmapHeight, 0);
      for (int32_t y = 0; y < b.band.height; ++y)
        for (int32_t x = 0; x < b.band.width; ++x) {
          const uint8_t* s = &b.bytes[size_t(y) * rowBytes + size_t(x) * 3];
          gray[size_t(y) * grayRow + x] = uint8_t((s[0] + 6 * s[1] + 3 * s[2]) / 10);
        }
      b.bytes = gray;
      depth = 8;
    } else if (depth == 24 && !c_.colour) {
      depth = 8;
    }
    const bool kinds = flags_ & kFlagBothKinds;
    const uint32_t format = depth == 8 ? 9 : (c_.inputFormat == 6 ? 0 : 3);
    const int size = depth / 8;
    // The lines' regions: none when the count is 0 or the list fails (the
    // list never outgrows a line here).
    std::vector<ObjectRegion> regions;
    if (kinds && regions_->capacity && !regions_->fail) regions = Regions();
    const bool capacity = kinds && regions_->capacity > 0;
    if (!blankBand && depth == 8 && c_.inputFormat == 4)
      for (uint8_t& v : b.bytes) v = uint8_t(~v);
    if (!blankBand && depth == 24 && matching_) {
      const int32_t rowBytes = (b.band.bitmapWidth * 3 + 3) / 4 * 4;
      for (int32_t y = 0; y < b.band.height; ++y) {
        uint8_t* row = &b.bytes[size_t(y) * rowBytes];
        auto match = [&](WccContext* ctx, int32_t from, int32_t to) {
          if (to > from) WccMatchColors(format, row, row, uint16_t(to), uint16_t(from), 0, ctx);
        };
        if (!kinds) {
          match(colour1_, 0, b.band.width);
          continue;
        }
        int32_t pos = 0;
        for (const ObjectRegion& r : regions) {
          if (r.first >= b.band.width) break;
          const int32_t end = std::min(r.last + 1, b.band.width);
          match(colour2_, pos, r.first);
          match(colour1_, r.first, end);
          pos = end;
        }
        match(colour2_, pos, b.band.width);
      }
    }
    int64_t lastLine = -1;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t pageLine = int64_t(c_.topOffset) + origin + i;
      const int16_t y = int16_t(origin + i);
      for (int p = 0; p < 8; ++p) {
        std::fill(converted_[p].begin(), converted_[p].end(), 0);
        std::fill(out_[p].begin(), out_[p].end(), 0);
        std::fill(out2_[p].begin(), out2_[p].end(), 0);
      }
      // The line's pixels in reading order.
      std::vector<uint8_t> line;
      int32_t first = -1, last = -1;
      if (!blankBand)
        for (int32_t k = 0; k < onPage; ++k) {
          const uint8_t* px = Pixel(b, depth, i, k);
          line.insert(line.end(), px, px + size);
          const bool white = depth == 8 ? px[0] == 255 : px[0] == 255 && px[1] == 255 && px[2] == 255;
          if (!white) {
            if (first < 0) first = k;
            last = k;
          }
        }
      const bool blank = first < 0;
      std::vector<ObjectRegion> lineRegions = blank ? std::vector<ObjectRegion>{} : regions;
      int32_t starts[8] = {}, ends[8] = {};
      if (blank) {
        if ((flags_ & kFlagKind1Only) || capacity) {
          if (flags_ & kFlagAllPlanes) {
            const uint8_t* src[8] = {};
            uint8_t* dst[8] = {};
            for (int p = first_; p <= last_; ++p) src[p] = converted_[p].data(), dst[p] = out_[p].data();
            HtProcessVector(src, dst, 128, ends, starts, y, ht1_);
          } else {
            for (int p = first_; p <= last_; ++p)
              HtProcessPlane(converted_[p].data(), out_[p].data(), 128, p, 0, 0, 0, 0, 0, y, ht1_);
          }
        }
      } else {
        first = first / ppb_ * ppb_;
        if (!kinds) {
          Convert(line, format, size, colour1_, first, last + 1, onPage);
        } else {
          int32_t pos = first;
          for (const ObjectRegion& r : lineRegions) {
            if (r.first >= onPage) break;
            const int32_t end = std::min(r.last + 1, onPage);
            Convert(line, format, size, colour2_, pos, r.first, onPage);
            Convert(line, format, size, colour1_, r.first, end, onPage);
            pos = std::max(pos, end);
          }
          Convert(line, format, size, colour2_, pos, last + 1, onPage);
        }
        const int ppb = (flags_ & kFlagAllPlanes) ? 1 : ppb_;
        for (int p = first_; p <= last_; ++p) {
          int32_t a = 0;
          while (a < outLength && !converted_[p][a]) ++a;
          if (a == outLength) continue;
          int32_t z = outLength;
          while (!converted_[p][z - 1]) --z;
          starts[p] = a / ppb * ppb;
          ends[p] = z;
        }
        if (flags_ & kFlagAllPlanes) {
          const uint8_t* src[8] = {};
          uint8_t* dst[8] = {};
          for (int p = first_; p <= last_; ++p) src[p] = converted_[p].data(), dst[p] = out_[p].data();
          if (flags_ & kFlagKind1Only) {
            HtProcessVector(src, dst, 128, ends, starts, y, ht1_);
          } else {
            for (int p = first_; p <= last_; ++p)
              if (ends[p] > starts[p])
                HtProcessPlane(converted_[p].data() + starts[p], out_[p].data(), 128, p, ends[p] - starts[p], 0, 0,
                               starts[p], outLength - ends[p], y, ht1_);
          }
        } else {
          for (int p = first_; p <= last_; ++p) Halftone(p, starts[p], ends[p], outLength, lineRegions, y);
        }
      }
      bool produce = !blank;
      if (smooth_) {
        if (pageLine >= c_.pageHeight) break;
        produce = false;
        for (int p = first_; p <= last_; ++p) {
          const int16_t slot = planes_ == 1 ? 0 : kSmoothSlot[p];
          const int32_t l = blank ? outLength : starts[p], r = blank ? 0 : outLength - ends[p];
          if (SmProcessLine(out_[p].data(), slot, outLength, l, r, smooth_)) produce = true;
        }
        held_ = true;
        nextLine_ = pageLine + 1;
        heldLength_ = outLength;
      }
      lastLine = pageLine;
      if (!produce) continue;
      if (pageLine >= c_.pageHeight) break;
      const bool noBlanks = smooth_ || (kinds && (flags_ & kFlagAllPlanes));
      for (int p = first_; p <= last_; ++p) {
        if (noBlanks) starts[p] = 0, ends[p] = outLength;
        if (ends[p] <= starts[p]) starts[p] = 0, ends[p] = 0;
      }
      Emit(int32_t(pageLine - (smooth_ ? 2 : 0)), outLength, starts, ends);
    }
    if (smooth_ && (blankBand || lastLine >= c_.pageHeight - 1)) Flush();
    return true;
  }

  // One plane of a marked line, outside the all-planes variant.
  void Halftone(int p, int32_t a, int32_t b, int32_t outLength, const std::vector<ObjectRegion>& regions, int16_t y) {
    const uint8_t* conv = converted_[p].data();
    uint8_t* out = out_[p].data();
    const bool kinds = flags_ & kFlagBothKinds;
    const int32_t left = c_.leftOffset;
    if (b <= a) {
      if ((flags_ & kFlagKind1Only) || (kinds && !regions.empty()))
        HtProcessPlane(conv, out, 128, p, outLength, outLength, 0, 0, 0, y, ht1_);
      return;
    }
    if (flags_ & kFlagKind1Only) {
      HtProcessPlane(conv, out, 128, p, outLength, a, outLength - b, 0, 0, y, ht1_);
      return;
    }
    if (!kinds) {
      HtProcessPlane(conv + a, out, 128, p, b - a, 0, 0, a, outLength - b, y, ht1_);
      return;
    }
    if (!regions.empty() && regions[0].first + left < outLength) {
      const int32_t lead = regions[0].first + left;
      const int32_t trail = std::clamp(outLength - left - regions.back().last - 1, 0, outLength - lead);
      HtProcessPlane(conv, out, 128, p, outLength, lead, trail, 0, 0, y, ht1_);
    }
    // The second kind's spans: into the second line and from there, under
    // separate layouts, expanded by dot codes into the first.
    const bool separate = flags_ & kFlagSeparateSecond;
    uint8_t* out2 = separate ? out2_[p].data() : out;
    int32_t pos = a;
    auto gap = [&](int32_t from, int32_t to) {
      if (to <= from) return;
      HtProcessPlane(conv + from, out2, 128, p, to - from, 0, 0, from, outLength - to, y, ht2_);
      if (separate) Expand(p, from, to);
    };
    for (const ObjectRegion& r : regions) {
      const int32_t rs = r.first + left, re = r.last + left;
      if (rs >= outLength || re >= outLength) break;
      if (rs > pos) gap(pos, std::min(rs, b));
      pos = std::max(pos, re + 1);
    }
    gap(pos, b);
  }

  // Each pixel of [from, to) of the 1-bit second line: a set pixel puts the
  // plane's code into its field of the first line, a clear one 0. A plane
  // without a code copies the bits as they stand.
  void Expand(int p, int32_t from, int32_t to) {
    const uint8_t code = uint8_t(dots_.word >> (24 - 8 * p));
    for (int32_t x = from; x < to; ++x) {
      const bool set = (out2_[p][x / 8] >> (7 - x % 8)) & 1;
      if (!code) {
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        out_[p][x / 8] = uint8_t(set ? out_[p][x / 8] | bit : out_[p][x / 8] & ~bit);
        continue;
      }
      const int w = dots_.width;
      const uint32_t at = uint32_t(x) * w, mask = (1u << w) - 1, shift = 8 - w - at % 8;
      uint8_t& byte = out_[p][at / 8];
      byte = uint8_t((byte & ~(mask << shift)) | ((set ? code & mask : 0) << shift));
    }
  }

  // What smoothing still holds, as the two lines before the next one.
  void Flush() {
    if (!smooth_ || !held_) return;
    held_ = false;
    for (int j = 0; j < 2; ++j) {
      for (int p = 0; p < 8; ++p) std::fill(out_[p].begin(), out_[p].end(), 0);
      bool any = false;
      for (int p = first_; p <= last_; ++p)
        if (SmFlushLine(out_[p].data(), planes_ == 1 ? 0 : kSmoothSlot[p], heldLength_, smooth_) > 0) any = true;
      const int64_t number = nextLine_ - 2 + j;
      if (!any || number < 0 || number >= c_.pageHeight) continue;
      int32_t starts[8] = {}, ends[8];
      std::fill(ends, ends + 8, heldLength_);
      Emit(int32_t(number), heldLength_, starts, ends);
    }
    for (int16_t slot = 0; slot < kSmSlots; ++slot)
      if (smooth_->ringExists[slot]) SmSetupSlot(slot, smooth_->delay[slot], smooth_->flags[slot], smooth_);
  }

  // The line as the output module frames it: a line record for every plane
  // in slot order, with the bytes between its blanks.
  void Emit(int32_t number, int32_t length, const int32_t* starts, const int32_t* ends) {
    int32_t slotPlane[7];
    std::fill(slotPlane, slotPlane + 7, -1);
    for (int p = first_; p <= last_; ++p) slotPlane[planes_ == 1 ? 0 : kSlot[p]] = p;
    for (int s = 0; s < 7; ++s) {
      const int p = slotPlane[s];
      if (p < 0) continue;
      Line l{number, s, bits_, length, starts[p], length - ends[p], {}};
      if (l.left + l.right < length) {
        const size_t from = size_t(l.left) * bits_ / 8, to = (size_t(length - l.right) * bits_ + 7) / 8;
        l.data.assign(out_[p].begin() + from, out_[p].begin() + to);
      }
      lines.push_back(l);
    }
  }

  static constexpr int kSlot[7] = {3, 2, 1, 0, 5, 4, 6};
  static constexpr int16_t kSmoothSlot[7] = {3, 2, 1, 0, 6, 5, 4};
  DumpContext c_;
  const RegionAnswer* regions_;
  DotCodes dots_;
  uint32_t flags_;
  int planes_, bits_, ppb_, first_, last_;
  bool matching_ = false;
  WccContext *colour1_ = nullptr, *colour2_ = nullptr;
  HtContext *ht1_ = nullptr, *ht2_ = nullptr;
  SmContext* smooth_ = nullptr;
  std::vector<uint8_t> converted_[8], out_[8], out2_[8];
  bool held_ = false;
  int64_t nextLine_ = 0;
  int32_t heldLength_ = 0;
};

// A band of random marks over white: shaded rectangles of random colours
// and single black pixels.
std::vector<uint8_t> Paint(int32_t w, int32_t h, int depth, std::mt19937* rng) {
  const int size = depth / 8;
  const int32_t row = (w * size + 3) / 4 * 4;
  std::vector<uint8_t> bits(size_t(row) * h, 0xFF);
  auto put = [&](int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = &bits[size_t(y) * row + size_t(x) * size];
    p[0] = b;
    if (size == 3) p[1] = g, p[2] = r;
  };
  for (int n = 0; n < 6; ++n) {
    const int32_t x0 = (*rng)() % w, y0 = (*rng)() % h;
    const int32_t x1 = std::min(w, x0 + 1 + int32_t((*rng)() % 40)), y1 = std::min(h, y0 + 1 + int32_t((*rng)() % 6));
    const uint8_t b = (*rng)() % 256, g = (*rng)() % 256, r = (*rng)() % 256;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) put(x, y, uint8_t(b + x), g, uint8_t(r - y));
  }
  for (int n = 0; n < 5; ++n) put((*rng)() % w, (*rng)() % h, 0, 0, 0);
  return bits;
}

class BandReference : public DumpTest {
 protected:
  void SetUp() override {
    DumpTest::SetUp();
    info_.depth = 24;
    info_.colour = 1;
    info_.inputFormat = 6;
    info_.regionCountProc = AnswerCount;
    info_.regionListProc = AnswerList;
  }
  void Mode(uint32_t medium, uint32_t quality, uint32_t kind) {
    settings_[5] = medium;
    settings_[8] = quality;
    settings_[6] = kind;
    info_.kind1SubSetting = static_cast<uint16_t>(quality);
    info_.kind2SubSetting = static_cast<uint16_t>(quality);
  }
  // Prints the bands through the dump module and through the model; both
  // line lists.
  void Compare(const std::vector<Band>& bands, const RegionAnswer& regions, const std::string& what,
               DotCodes dots = {}) {
    g_answer = &regions;
    sink_.bytes.clear();
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << what;
    ASSERT_TRUE(page_(c, 1)) << what;
    for (Band b : bands) EXPECT_TRUE(band_(b.bytes.empty() ? nullptr : b.bytes.data(), c, &b.band)) << what;
    if (dots.width) {
      EXPECT_TRUE(c->flags & kFlagSeparateSecond) << what;
    } else if (c->flags & kFlagSeparateSecond) {
      // The model data's own record, as the module read it.
      dots = DotCodes{c->stages->dotWidth, c->stages->dotWord};
    }
    Model model(c, &regions, dots);
    EXPECT_TRUE(endPage_(c));
    EXPECT_TRUE(endDoc_(c));
    model.Page(bands);
    g_answer = nullptr;
    const std::vector<Line> got = dumptest::Lines(sink_.bytes);
    EXPECT_FALSE(got.empty()) << what;
    ASSERT_EQ(got.size(), model.lines.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], model.lines[i]) << what << ": line " << i;
  }
  // The bands of a page of w x h (rotated: the bands are strips of columns).
  std::vector<Band> Bands(int32_t w, int32_t h, int32_t step, int depth, bool rotated, uint32_t seed,
                          int32_t bandWidthExtra = 0) {
    std::mt19937 rng(seed);
    std::vector<Band> out;
    const int32_t lines = rotated ? w : h;
    for (int32_t at = 0; at < lines; at += step) {
      const int32_t n = std::min(step, lines - at);
      const int32_t bw = (rotated ? n : w) + bandWidthExtra, bh = rotated ? h : n;
      Band b{};
      b.band.xOrigin = rotated ? at : 0;
      b.band.yOrigin = rotated ? 0 : at;
      b.band.width = bw;
      b.band.height = bh;
      b.band.bitmapWidth = bw;
      b.band.bitmapHeight = bh;
      b.band.bitsPerPixel = static_cast<uint16_t>(depth);
      b.bytes = Paint(bw, bh, depth, &rng);
      out.push_back(std::move(b));
    }
    return out;
  }
};

TEST_F(BandReference, GeometryDepthsAndColour) {
  struct Case {
    const char* what;
    int depth, format;
    uint32_t colour;
    bool rotated;
    uint32_t direction;
    int32_t top, left, extra;
  } cases[] = {
      {"colour", 24, 6, 1, false, 0, 0, 0, 0},
      {"colour, red first", 24, 1, 1, false, 0, 0, 0, 0},
      {"colour mirrored", 24, 6, 1, false, 1, 0, 0, 0},
      {"colour rotated, bottom-up", 24, 6, 1, true, 0, 0, 0, 0},
      {"colour rotated, top-down", 24, 6, 1, true, 1, 0, 0, 0},
      {"colour with offsets", 24, 6, 1, false, 0, 5, 9, 0},
      {"colour rotated with offsets", 24, 6, 1, true, 0, 3, 13, 0},
      {"band wider than the page", 24, 6, 1, false, 0, 0, 7, 40},
      {"monochrome 24 bits", 24, 6, 0, false, 0, 0, 0, 0},
      {"monochrome 24 bits rotated", 24, 6, 0, true, 1, 0, 0, 0},
      {"gray", 8, 1, 0, false, 0, 0, 0, 0},
      {"gray, 0 white", 8, 4, 0, false, 1, 2, 3, 0},
      {"gray in colour", 8, 1, 1, true, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    for (uint32_t kind : {1u, 2u}) {
      info_.depth = static_cast<uint16_t>(k.depth);
      info_.inputFormat = static_cast<uint16_t>(k.format);
      info_.colour = k.colour;
      info_.orientation = k.rotated ? 1 : 0;
      info_.direction = k.direction;
      info_.topOffset = k.top;
      info_.leftOffset = k.left;
      // The page: 90 pixels a line, 30 lines (rotated: 30 columns of 90).
      info_.pageWidth = k.rotated ? 30 : 90;
      info_.pageHeight = k.rotated ? 90 : 30;
      Mode(1, 3, kind);
      const std::vector<Band> bands =
          Bands(k.rotated ? 30 : 90, k.rotated ? 90 : 30, 8, k.depth, k.rotated, 7 + kind, k.extra);
      Compare(bands, RegionAnswer{}, std::string(k.what) + ", kind " + std::to_string(kind));
    }
  }
}

TEST_F(BandReference, PrintModesOfBothModels) {
  // Settings 5 (medium), 8 (quality), 6 (object kind): plain and photo
  // paper, draft to best, each kind; photo paper's pair planes take the
  // all-planes variant and smoothing.
  const uint32_t rows[][3] = {{1, 1, 1}, {1, 1, 2},   {1, 3, 1},   {1, 3, 2},   {1, 4, 1},
                              {1, 4, 2}, {263, 3, 1}, {263, 3, 2}, {263, 5, 1}, {263, 5, 2}};
  for (const char* model : {"prnmodela.dll", "prnmodelb.dll"}) {
    HMODULE db = LoadLibraryA(model);
    ASSERT_NE(db, nullptr);
    info_.database = db;
    for (const auto& row : rows) {
      Mode(row[0], row[1], row[2]);
      info_.pageWidth = 96;
      info_.pageHeight = 40;
      // Bands that stop short of the page and one blank band.
      std::vector<Band> bands = Bands(96, 24, 12, 24, false, row[0] + row[1] + row[2]);
      Band blank = bands.back();
      blank.band.yOrigin = 24;
      blank.band.blank = 1;
      blank.bytes.clear();
      bands.push_back(blank);
      const std::string what = std::string(model) + " medium " + std::to_string(row[0]) + " quality " +
                               std::to_string(row[1]) + " kind " + std::to_string(row[2]);
      Compare(bands, RegionAnswer{}, what);
      Compare(Bands(96, 24, 12, 24, false, 99), RegionAnswer{}, what + ", short page");
    }
    info_.database = database_;
    FreeLibrary(db);
  }
}

TEST_F(BandReference, TwoObjectKindsAndTheirRegions) {
  Mode(1, 3, 3);
  info_.objectMode = 1;
  info_.pageWidth = 96;
  info_.pageHeight = 24;
  struct Case {
    const char* what;
    RegionAnswer answer;
  } cases[] = {
      {"none asked", {0, {}, false}},
      {"one region", {1, {{10, 40}}, false}},
      {"two regions, capacity 500", {500, {{10, 20}, {30, 60}}, false}},
      {"growth through a short buffer", {1, {{1, 2}, {5, 9}, {20, 30}}, false}},
      {"a failing list", {4, {{1, 2}}, true}},
      {"negative, reversed, unordered, out of the line", {8, {{-20, 5}, {30, 10}, {12, 14}, {8, 9}, {50, 200}}, false}},
      {"past the line", {2, {{100, 120}}, false}},
  };
  for (const Case& k : cases)
    for (bool rotated : {false, true}) {
      // The kinds print in different qualities: normal pictures, draft
      // marks around them.
      info_.kind2SubSetting = 1;
      info_.orientation = rotated ? 1 : 0;
      info_.pageWidth = rotated ? 24 : 96;
      info_.pageHeight = rotated ? 96 : 24;
      Compare(Bands(rotated ? 24 : 96, rotated ? 96 : 24, 8, 24, rotated, 5), k.answer,
              std::string(k.what) + (rotated ? ", rotated" : ""));
    }
}

// Plain paper, best, with two object kinds: the pictures halftone at 2 bits,
// the marks around them at 1 bit, which the dot codes widen into the 2-bit
// line; a plane whose code is 0 has its bits copied as they stand. Spans
// start and end inside the 8-pixel units, so the masks keep the pixels of
// the pictures around them.
TEST_F(BandReference, DotCodesWidenTheSecondKind) {
  Mode(1, 4, 3);
  info_.objectMode = 1;
  info_.pageWidth = 96;
  info_.pageHeight = 24;
  UseDouble();
  struct Case {
    const char* what;
    uint32_t word;
    std::vector<ObjectRegion> regions;
  } cases[] = {
      {"codes 1, 2, 3, 3", 0x01020303, {{13, 29}, {51, 60}}},
      {"codes 3, 0, 2, 1", 0x03000201, {{5, 6}, {22, 41}, {70, 77}}},
      {"no region: every mark is of the second kind", 0x02020202, {}},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> record(16, 0);
    record[8] = 2;
    for (int i = 0; i < 4; ++i) record[12 + i] = uint8_t(k.word >> (8 * i));
    Answer(true, 4117, kRpxBufferSmall, kRpxOk, record);
    for (bool rotated : {false, true}) {
      info_.orientation = rotated ? 1 : 0;
      info_.pageWidth = rotated ? 24 : 96;
      info_.pageHeight = rotated ? 96 : 24;
      Compare(Bands(rotated ? 24 : 96, rotated ? 96 : 24, 8, 24, rotated, 11),
              RegionAnswer{k.regions.empty() ? 1u : 4u, k.regions, false},
              std::string(k.what) + (rotated ? ", rotated" : ""), DotCodes{2, k.word});
    }
  }
}

// Both models' data set the separate layouts for plain paper, best, with
// two object kinds, and name their dot codes.
TEST_F(BandReference, DotCodesOfTheModelData) {
  Mode(1, 4, 3);
  info_.objectMode = 1;
  info_.pageWidth = 96;
  info_.pageHeight = 24;
  for (const char* model : {"prnmodela.dll", "prnmodelb.dll"}) {
    HMODULE db = LoadLibraryA(model);
    ASSERT_NE(db, nullptr);
    info_.database = db;
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & kFlagSeparateSecond) << model;
    EXPECT_EQ(c->stages->dotWidth, 2) << model;
    EXPECT_TRUE(endDoc_(c));
    Compare(Bands(96, 24, 8, 24, false, 17), RegionAnswer{4, {{9, 30}, {44, 46}}, false}, model);
    info_.database = database_;
    FreeLibrary(db);
  }
}

}  // namespace
