// The graphics engine behind printer device contexts, shared by its files.
//
// A printer DC holds one PDEV of the printer's graphics driver. The driver's
// surface is an engine bitmap (EngCreateBitmap) that is also a gdi32
// Surface, so every drawing call of the DC renders into the driver's memory
// through gdi32's own rasteriser; the operations the driver hooked go to the
// driver instead, which may call the Eng* service back. Everything here is
// under GdiLock.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/gdi.h"
#include "win/winddi.h"

namespace tl::gdi {

struct Pdev;

struct Palette {
  ULONG mode = PAL_INDEXED;
  std::vector<RGBQUAD> colors;  // PAL_INDEXED
  DWORD masks[3] = {0, 0, 0};   // red, green, blue for PAL_BITFIELDS
};
using PalettePtr = std::shared_ptr<Palette>;

// What halftoning a device's surface needs, made once per surface: the
// threshold tile of its cell and the gamma curves of its primaries.
struct HalftoneTables {
  bool ready = false;
  int tile = 0;  // the tile's side: 4 cells
  // Tile x tile threshold ranks: a position's threshold is
  // (rank + 0.5) / cells, 0..1, the value Threshold() gives.
  std::vector<uint16_t> rank;
  double cells = 1;
  // Corrected intensity of each primary's value; made with the tables, so
  // that a surface that never halftones (a wrapped source) stays small.
  std::vector<std::array<double, 256>> curve;
  bool grey = false, mono = false;
  uint32_t dark = 0, light = 0;  // the palette's darkest and lightest entries
  double levels = 2, step = 255;
  // A two-level device's luma l is light where the rank is below
  // lightBelow[l]: curve[0][l] > (rank + 0.5) / cells as one compare.
  std::vector<uint16_t> lightBelow;
  double At(int x, int y) const {
    size_t at = static_cast<size_t>((y & 0x7FFFFFFF) % tile) * tile + static_cast<size_t>((x & 0x7FFFFFFF) % tile);
    return (rank[at] + 0.5) / cells;
  }
};

// An engine bitmap: a SURFOBJ over bits of its own or of a caller.
struct EngSurface final : Surface {
  SURFOBJ so{};
  std::vector<uint8_t> own;
  int bpp = 1;
  FLONG hooks = 0;
  bool banding = false;
  Pdev* pdev = nullptr;         // the device it is associated with
  std::vector<RGBQUAD> colors;  // its palette, for 8 bits or less
  DWORD masks[3] = {0, 0, 0};
  bool bitfields = false;
  bool monoSource = false;  // a DDB source: 0 is the text colour, 1 the background
  HalftoneTables ht;        // made on first use
  // The page position of its pixel (0, 0): a band's origin while a banded
  // page replays, so that halftone cells stay where the whole page has them.
  POINT phase{0, 0};

  int Width() const override { return so.sizlBitmap.cx; }
  int Height() const override { return so.sizlBitmap.cy; }
  int BitsPerPixel() const override { return bpp; }
  uint8_t* Row(int y) override { return static_cast<uint8_t*>(so.pvScan0) + static_cast<ptrdiff_t>(y) * so.lDelta; }
  const std::vector<RGBQUAD>& Colors() const override { return colors; }
  const DWORD* Masks() const override { return bitfields ? masks : nullptr; }
  bool MapsColours() const override { return true; }
  bool Realize(COLORREF c, int x, int y, uint32_t* px) override;
  bool FillSolid(const RECT& r, COLORREF c) override;
};
using EngSurfacePtr = std::shared_ptr<EngSurface>;

// A loaded graphics driver module.
struct DriverModule {
  HMODULE module = nullptr;
  std::array<PFN, INDEX_LAST + 1> fn{};
  PFN_DrvDisableDriver disable = nullptr;
  int pdevs = 0;
};
using DriverPtr = std::shared_ptr<DriverModule>;

struct Pdev {
  DriverPtr driver;
  DHPDEV dhpdev = nullptr;
  HDEV hdev = nullptr;
  HANDLE printer = nullptr;
  GDIINFO gdi{};
  DEVINFO dev{};
  HSURF hsurf = nullptr;
  EngSurfacePtr surface;
  bool halftoneBrushes = false;  // DrvDitherColor answers DCR_HALFTONE
  template <class F>
  F Fn(int index) const {
    return reinterpret_cast<F>(driver->fn[static_cast<size_t>(index)]);
  }
};

// One recorded drawing call of a banded page, replayed into each band;
// false when the call failed there (its error left as the last error).
struct BandCall {
  virtual ~BandCall() = default;
  virtual bool Run(HDC h) const = 0;
};
using BandCallPtr = std::unique_ptr<BandCall>;

// A call kept as a function object of its own, in one allocation.
template <class F>
struct BandCallOf final : BandCall {
  F f;
  explicit BandCallOf(F g) : f(std::move(g)) {}
  bool Run(HDC h) const override { return f(h); }
};

// The DC's state a run of recorded calls saw, with the objects it had
// selected; consecutive calls share one copy while the state stays the same.
struct RecordedState {
  DcState state;
  std::array<ObjectPtr, 4> keep;  // brush, pen, font, bitmap
};

// A recorded call: the state it saw (its current position apart, which
// lines move at every call) and the call.
struct RecordedOp {
  std::shared_ptr<const RecordedState> state;
  POINT pos{0, 0};
  BandCallPtr call;
};

struct PrinterDc {
  HANDLE printer = nullptr;
  std::u16string name, port;
  std::vector<uint8_t> devmode;  // the DEVMODEW the PDEV was made with (empty: none)
  std::unique_ptr<Pdev> pdev;
  bool info = false;  // CreateIC: no surface, no documents
  bool inDoc = false, inPage = false;
  DWORD job = 0;
  std::u16string document;
  bool recording = false;
  std::deque<RecordedOp> ops;  // a deque: no doubling of a long page's recording
};

// A clip object of the engine: its rectangles follow the record.
struct EngClip {
  CLIPOBJ co{};
  std::vector<RECT> rects;
  size_t next = 0;
};

// A temporary DC over an engine surface, for gdi32's drawing code.
struct TempDc {
  Dc dc;
  HGDIOBJ brush = nullptr;  // deleted with it
  TempDc(EngSurface& s, const std::vector<RECT>& clip) {
    dc.surface = SurfacePtr(SurfacePtr(), &s);  // not owned
    dc.base = clip.empty() ? std::vector<RECT>{RECT{0, 0, 0, 0}} : clip;
    dc.dibSource = true;
    dc.s.rop2 = R2_COPYPEN;
  }
  ~TempDc() {
    if (brush) DeleteObject(brush);
  }
  TempDc(const TempDc&) = delete;
  TempDc& operator=(const TempDc&) = delete;
};

// An outline or an area of a DC's drawing call in surface coordinates.
struct Figure {
  std::vector<POINT> pts;
  bool closed = false;
};

// A glyph of a text call at its place: its origin on the baseline and its
// one-bit image, whose top left is (x + left, y - top).
struct PlacedGlyph {
  char16_t ch = 0;
  int x = 0, y = 0, left = 0, top = 0, w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> bits;
};

// A text call as the engine hands it to a driver.
struct TextRun {
  std::u16string text;
  std::vector<PlacedGlyph> glyphs;
  RECT box{0, 0, 0, 0}, rect{0, 0, 0, 0};  // the text's box; ETO_OPAQUE's rectangle
  bool opaqueBox = false, opaqueRect = false;
  uint32_t fg = 0, bk = 0;  // device pixels
  int em = 0, cxMax = 0;
};

// ---- engine objects (engine.cpp, surfaces.cpp) ----
EngSurface* SurfaceOfObj(SURFOBJ* so);
EngSurfacePtr SurfaceRef(HSURF h);
Pdev* PdevOf(HDEV hdev);
Palette* PaletteAt(HPALETTE h);
// A temporary engine surface over a gdi32 surface (a source bitmap).
EngSurfacePtr WrapSurface(Surface& s, bool monoSource, COLORREF text, COLORREF bk);
void Unwrap(EngSurface* s);

// ---- printer DCs (printdc.cpp) ----
HDC CreateDisplayDc();
HDC CreatePrinterDc(const std::u16string& device, const DEVMODEW* dm, bool info);
void DeletePrinterDc(Dc& dc);
int PrinterCaps(const Dc& dc, int index);
// Routes a transfer on a printer DC through the driver's hooks or the
// engine's own stretching; false when gdi32's plain transfer should do it.
bool PrinterBlt(Dc& dst, int x, int y, int cx, int cy, Dc* src, int sx, int sy, int sw, int sh, DWORD rop, bool stretch,
                BOOL* result);
// While a banded page records, a drawing call on `hdc` is kept to be
// replayed into each band; true when it was recorded (and not drawn now).
bool RecordCall(HDC hdc, BandCallPtr call);
template <class F>
bool Record(HDC hdc, F op) {
  return RecordCall(hdc, std::make_unique<BandCallOf<F>>(std::move(op)));
}
inline bool Recording(const Dc& dc);
// Records a transfer with a copy of its source as it is now.
bool RecordBlt(HDC hdc, Dc& dst, int x, int y, int cx, int cy, Dc* src, int sx, int sy, int sw, int sh, DWORD rop,
               bool stretch);

// ---- paths, text and brushes of driver calls (paths.cpp) ----
// The hooks of a printer DC's driver surface (0 for any other DC).
FLONG PrinterHooks(const Dc& dc);
// A DC's outline, area or text to the driver's DrvStrokePath, DrvFillPath
// or DrvTextOut when it hooks them: true when routed, with the driver's
// answer in *result; false when the DC draws it itself.
bool PrinterStroke(Dc& dc, const std::vector<Figure>& figs, BOOL* result);
bool PrinterFill(Dc& dc, const std::vector<Figure>& figs, BOOL* result);
bool PrinterText(Dc& dc, const std::vector<RECT>& area, const TextRun& run, BOOL* result);
// A region's rectangles (surface coordinates) painted with the DC's brush,
// to the driver's DrvPaint when it hooks it.
bool PrinterPaint(Dc& dc, const std::vector<RECT>& rects, int rop2, BOOL* result);
// A pattern fill (PatBlt) to the driver's DrvBitBlt when it hooks it.
bool PrinterPatBlt(Dc& dc, const RECT& r, DWORD rop, BOOL* result);
// Selects a brush object of a driver call into a temporary DC: the DC's own
// brush when the engine made the object, else its solid colour.
void SelectEngBrush(TempDc& td, EngSurface& s, BRUSHOBJ* pbo);

// ---- rendering (render.cpp) ----
std::set<const CLIPOBJ*>& Clips();
// Sets a clip object to `rects` within `target`.
void FillClip(EngClip& c, const std::vector<RECT>& rects, const RECT& target);
// The rectangles a clip object of a driver call allows, on `s`.
std::vector<RECT> ClipRects(CLIPOBJ* pco, EngSurface& s);
// The engine's own stretch into a device surface, with halftoning.
bool Stretch(EngSurface& dst, EngSurface& src, const std::vector<RECT>& clip, const RECTL& d, const RECTL& s,
             ULONG mode, const GDIINFO* gi);
// Stretch's two halftone paths: whole rows (false where it does not take the
// transfer: nothing drawn), and pixel by pixel, which takes every mode and
// that the row path's pixels equal.
bool StretchHalftoneRows(EngSurface& dst, EngSurface& src, const std::vector<RECT>& clip, const RECTL& d,
                         const RECTL& s);
bool StretchPixelByPixel(EngSurface& dst, EngSurface& src, const std::vector<RECT>& clip, const RECTL& d,
                         const RECTL& s, ULONG mode);
// The ordered halftone threshold (0..1) at a device pixel for the device's cell.
double Threshold(const GDIINFO* gi, int x, int y);
// A colour as the device's halftoned pixel at (x, y).
uint32_t HalftonePixel(EngSurface& s, COLORREF c, int x, int y);
const HalftoneTables& Tables(EngSurface& s);

inline bool Recording(const Dc& dc) { return dc.printer && dc.printer->recording; }

}  // namespace tl::gdi
