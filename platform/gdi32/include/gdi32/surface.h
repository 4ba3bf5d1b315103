// What a device context draws into. The drawing code of gdi32 reaches pixels
// only through this interface, so that another kind of surface (a window's,
// a printer's band) is one more implementation and no drawing code changes.
//
// A surface is a grid of rows in one of three formats: 32 bits per pixel
// (blue, green, red, unused), 24 bits (blue, green, red) or 1 bit (the most
// significant bit first; 1 is the bitmap's colour table entry 1). Bitmaps of
// other depths are sources only and are read through Row as well.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "windows.h"

namespace tl::gdi {

class Surface {
 public:
  virtual ~Surface() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int BitsPerPixel() const = 0;  // 1, 4, 8, 16, 24 or 32
  // Row y (0 is the top), never nullptr for 0 <= y < Height().
  virtual uint8_t* Row(int y) = 0;
  // The colour table of a surface of 8 bits or less (entries as RGBQUAD).
  virtual const std::vector<RGBQUAD>& Colors() const = 0;
  // Channel masks of a 16- or 32-bit BI_BITFIELDS surface (0 when BI_RGB).
  virtual const DWORD* Masks() const { return nullptr; }
  // True when colours map to the surface's own palette (a device's), so a
  // 1-bit surface takes the nearest entry rather than the background rule of
  // monochrome bitmaps.
  virtual bool MapsColours() const { return false; }
  // A solid brush colour at (x, y) as the device realises it (halftoned);
  // false where the plain nearest pixel stands.
  virtual bool Realize(COLORREF, int, int, uint32_t*) { return false; }
  // Fills a rectangle (within the surface) with a solid brush colour as the
  // device realises it, in one pass of its own; false where the caller's
  // pixel-by-pixel fill stands.
  virtual bool FillSolid(const RECT&, COLORREF) { return false; }
  // Told after every drawing call what part changed (device coordinates).
  virtual void Changed(const RECT&) {}
};
using SurfacePtr = std::shared_ptr<Surface>;

// A 32-bit surface in memory (windows keep theirs in one). Its sides are
// 32767 pixels at most, as a window's; a size it cannot have leaves it as it
// was (0 x 0 when made), never with an exception.
class MemorySurface : public Surface {
 public:
  MemorySurface(int w, int h) noexcept;
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int BitsPerPixel() const override { return 32; }
  uint8_t* Row(int y) override { return bits_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_) * 4; }
  const std::vector<RGBQUAD>& Colors() const override { return none_; }
  // Keeps what fits of the old picture at the top left; false, the surface
  // unchanged, when the bits cannot be had.
  bool Resize(int w, int h) noexcept;

 private:
  int w_, h_;
  std::vector<uint8_t> bits_;
  std::vector<RGBQUAD> none_;
};

// A DC drawing into `surface`: device coordinates are offset by `origin`
// and every drawing call is clipped to `clip` (a list of rectangles in
// surface coordinates; empty for the whole surface, one empty rectangle
// for nowhere).
HDC CreateSurfaceDC(SurfacePtr surface, POINT origin, const std::vector<RECT>& clip);
// The surface of a DC, or nullptr.
SurfacePtr SurfaceOf(HDC hdc);

// The screen size of the root ([Display] in its system.ini, 1024 x 768 by
// default), which user32's metrics answer too.
SIZE ScreenSize();

}  // namespace tl::gdi
