// Bitmaps from the module's resources: the pixels as the file holds them,
// a wanted size, shared handles, and damaged or missing bitmaps refused.
#include <gtest/gtest.h>

#include "win/exports.h"
#include "windows.h"

namespace {

// A bitmap header that claims more rows than its bytes hold, and one with a
// depth no DIB has.
alignas(4) const BYTE kShort[] = {40, 0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,  0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,  0, 1, 2, 3, 4, 5, 6, 7, 8};
alignas(4) const BYTE kDepth[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                                  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
TL_DATA_TABLE(kBadBitmaps) = {{RT_BITMAP, MAKEINTRESOURCEA(901), kShort, sizeof kShort},
                              {RT_BITMAP, MAKEINTRESOURCEA(902), kDepth, sizeof kDepth}};
TL_RESOURCES(nullptr, kBadBitmaps, nullptr);

COLORREF PixelOf(HBITMAP bm, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

TEST(Images, BitmapResourcesLoadWithTheirPixels) {
  HBITMAP bm = LoadBitmapA(nullptr, MAKEINTRESOURCEA(20));
  ASSERT_NE(bm, nullptr) << GetLastError();
  BITMAP info{};
  ASSERT_TRUE(GetObjectA(bm, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_EQ(info.bmHeight, 2);
  // The file's rows are bottom-up: its first row (green 0) is the bottom one.
  struct Px {
    int x, y;
    COLORREF c;
  };
  for (const Px& p : {Px{0, 0, RGB(200, 100, 0)}, Px{1, 0, RGB(200, 100, 60)}, Px{3, 1, RGB(200, 0, 180)}})
    EXPECT_EQ(PixelOf(bm, p.x, p.y), p.c) << p.x << "," << p.y;
  DeleteObject(bm);

  auto big = static_cast<HBITMAP>(LoadImageA(nullptr, MAKEINTRESOURCEA(20), IMAGE_BITMAP, 8, 4, LR_CREATEDIBSECTION));
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(GetObjectA(big, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 8);
  EXPECT_EQ(info.bmHeight, 4);
  EXPECT_EQ(PixelOf(big, 1, 0), RGB(200, 100, 0)) << "stretched: each pixel twice";
  DeleteObject(big);

  HANDLE a = LoadImageA(nullptr, MAKEINTRESOURCEA(20), IMAGE_BITMAP, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
  HANDLE b = LoadImageA(nullptr, MAKEINTRESOURCEA(20), IMAGE_BITMAP, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, b);
}

TEST(Images, DamagedAndMissingBitmapsAreRefused) {
  struct Case {
    int id;
    DWORD error;
  };
  for (const Case& c :
       {Case{901, ERROR_INVALID_DATA}, Case{902, ERROR_INVALID_DATA}, Case{777, ERROR_RESOURCE_NAME_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(c.id)), nullptr) << c.id;
    EXPECT_EQ(GetLastError(), c.error) << c.id;
  }
}

}  // namespace
