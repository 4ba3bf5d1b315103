// Icons and cursors: the stock ones, a module's icon groups (the nearest
// image, scaled to a wanted size), drawing through the mask and the colour
// image into a bitmap, shared and destroyed handles, damaged resources, and
// icon statics painting their icon.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "win/exports.h"
#include "windows.h"

namespace {

// Stores the low 16 bits, low byte first, one byte at a time, so p needs no alignment. 0x0118
// becomes 18 01; higher bits are dropped.
void Put16(BYTE* p, unsigned v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
// The low half goes first, so the four bytes end up little-endian, as resources and image files
// store them.
void Put32(BYTE* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
// Writes the start of a 40-byte bitmap header. The height is doubled because an icon image counts
// its colour rows and its mask rows together, so 16 x 16 stores 32. The remaining fields are not
// touched, so the caller must pass zeroed bytes.
void Header(BYTE* p, int w, int h, int bpp) {
  Put32(p, 40);
  Put32(p + 4, static_cast<uint32_t>(w));
  Put32(p + 8, static_cast<uint32_t>(2 * h));
  Put16(p + 12, 1);
  Put16(p + 14, static_cast<unsigned>(bpp));
}

// 16 x 16, 24 bits: the right half red; the left half shows the screen,
// and its top four rows carry white in the colour image, so they invert it.
alignas(4) std::array<BYTE, 40 + 16 * 48 + 16 * 4> kSmall = [] {
  // The header, then 16 colour rows of 16 * 3 = 48 bytes, then 16 mask rows. A mask row needs two
  // bytes but is padded to four.
  std::array<BYTE, 40 + 16 * 48 + 16 * 4> a{};
  Header(a.data(), 16, 16, 24);
  for (int y = 0; y < 16; ++y) {  // y counts from the top; rows are stored bottom-up
    // The top row, y = 0, is stored last of the colour rows, at 40 + 48 * 15 = 760.
    BYTE* row = a.data() + 40 + 48 * (15 - y);
    BYTE* mrow = a.data() + 40 + 16 * 48 + 4 * (15 - y);
    // A set mask bit keeps the screen and a clear one lets the image replace it. The high bit is
    // the leftmost pixel, and the bytes left at zero make columns 8 to 15 opaque.
    mrow[0] = 0xFF;  // columns 0 to 7 show through
    for (int x = 0; x < 16; ++x) {
      BYTE* px = row + 3 * x;
      if (x >= 8) px[2] = 255;                          // red
      // The image is XORed onto what the mask kept, so white turns the green canvas (0, 255, 0)
      // into (255, 0, 255), the magenta that the tests look for at (2, 2).
      if (x < 8 && y < 4) px[0] = px[1] = px[2] = 255;  // white over the screen: inverts it
    }
  }
  return a;
}();

// 32 x 32, 1 bit: the top half blue; the bottom half shows the screen.
alignas(4) std::array<BYTE, 40 + 8 + 32 * 4 + 32 * 4> kLarge = [] {
  // The header, two palette entries of four bytes, then 32 colour rows and 32 mask rows of four
  // bytes each, at one bit a pixel.
  std::array<BYTE, 40 + 8 + 32 * 4 + 32 * 4> a{};
  Header(a.data(), 32, 32, 1);
  a[40] = 0;    // colour 0 black
  a[44] = 255;  // colour 1 blue (b, g, r, 0)
  for (int y = 0; y < 32; ++y) {
    BYTE* row = a.data() + 48 + 4 * (31 - y);
    // The mask starts after the 128 bytes of colour rows, at 48 + 128 = 176.
    BYTE* mrow = a.data() + 48 + 128 + 4 * (31 - y);
    for (int k = 0; k < 4; ++k) {
      // The top 16 rows take palette entry 1 with a clear mask, which paints blue. The others take
      // black with a set mask, and XOR with black leaves the screen as it was.
      row[k] = y < 16 ? 0xFF : 0x00;
      mrow[k] = y < 16 ? 0x00 : 0xFF;
    }
  }
  return a;
}();

// An image whose header claims more rows than its bytes hold.
alignas(4) std::array<BYTE, 100> kShort = [] {
  // Only 60 bytes follow the header, while a single row of 32 pixels at 24 bits takes 96.
  std::array<BYTE, 100> a{};
  Header(a.data(), 32, 32, 24);
  return a;
}();

// Fills one 14-byte entry of an icon group, which ends in the 16-bit id of an RT_ICON resource.
// Bytes 2 and 3 are not written, so the entry must start zeroed.
void Entry(BYTE* e, int w, int h, int bits, uint32_t size, unsigned id) {
  e[0] = static_cast<BYTE>(w);
  e[1] = static_cast<BYTE>(h);
  Put16(e + 4, 1);
  Put16(e + 6, static_cast<unsigned>(bits));
  Put32(e + 8, size);
  Put16(e + 12, id);
}

// A 6-byte directory header and two 14-byte entries, at 6 and 20. The order matters: a load that
// names no size is expected to give the first image, the 16 x 16 one.
alignas(4) std::array<BYTE, 6 + 2 * 14> kGroup = [] {
  std::array<BYTE, 6 + 2 * 14> a{};
  Put16(a.data() + 2, 1);
  Put16(a.data() + 4, 2);
  Entry(a.data() + 6, 16, 16, 24, sizeof kSmall, 501);
  Entry(a.data() + 20, 32, 32, 1, sizeof kLarge, 502);
  return a;
}();

// The directory itself is well formed. Only image 503, which it names, is damaged, so this group
// tests the check on the image and not the one on the directory.
alignas(4) std::array<BYTE, 6 + 14> kBadImageGroup = [] {
  std::array<BYTE, 6 + 14> a{};
  Put16(a.data() + 2, 1);
  Put16(a.data() + 4, 1);
  Entry(a.data() + 6, 32, 32, 24, sizeof kShort, 503);
  return a;
}();

// A directory that claims five entries and holds one.
alignas(4) std::array<BYTE, 6 + 14> kShortGroup = [] {
  std::array<BYTE, 6 + 14> a{};
  Put16(a.data() + 2, 1);
  // Five entries would need 6 + 5 * 14 = 76 bytes, and the array has 20.
  Put16(a.data() + 4, 5);
  Entry(a.data() + 6, 16, 16, 24, sizeof kSmall, 501);
  return a;
}();

// The ids 501 to 503 must match those given to Entry above, since a group refers to its images by
// id alone.
TL_DATA_TABLE(kIconData) = {{RT_ICON, MAKEINTRESOURCEA(501), kSmall.data(), sizeof kSmall},
                            {RT_ICON, MAKEINTRESOURCEA(502), kLarge.data(), sizeof kLarge},
                            {RT_ICON, MAKEINTRESOURCEA(503), kShort.data(), sizeof kShort},
                            {RT_GROUP_ICON, MAKEINTRESOURCEA(50), kGroup.data(), sizeof kGroup},
                            {RT_GROUP_ICON, MAKEINTRESOURCEA(51), kBadImageGroup.data(), sizeof kBadImageGroup},
                            {RT_GROUP_ICON, MAKEINTRESOURCEA(52), kShortGroup.data(), sizeof kShortGroup}};
TL_RESOURCES(nullptr, kIconData, nullptr);

// Neither test image contains green, so a canvas pixel that is still green was left alone by the
// drawing.
const COLORREF kGreen = RGB(0, 255, 0), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

// A 64 x 64 bitmap filled green, selected into a memory DC.
class Canvas {
 public:
  Canvas() {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 64;
    bi.bmiHeader.biHeight = -64;
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits each colour is stored exactly, so the tests can compare pixels for equality.
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bm_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The DC's first bitmap is kept so that the destructor can put it back.
    old_ = SelectObject(dc_, bm_);
    RECT r{0, 0, 64, 64};
    HBRUSH b = CreateSolidBrush(kGreen);
    FillRect(dc_, &r, b);
    DeleteObject(b);
  }
  ~Canvas() {
    // The order matters: a bitmap cannot be deleted while it is selected into a DC, so it is taken
    // out first.
    SelectObject(dc_, old_);
    DeleteObject(bm_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // A point outside the 64 x 64 bitmap gives CLR_INVALID, so the points under test must lie inside
  // it.
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }

 private:
  HDC dc_;
  HBITMAP bm_;
  HGDIOBJ old_;
};

// A point and the colour expected there, in canvas coordinates except in the stock icon test,
// which draws at (10, 10) and adds that offset.
struct Px {
  int x, y;
  COLORREF c;
};

TEST(Icons, StockIconsAreSharedDistinctAndDrawnOverTheScreen) {
  struct Case {
    LPCSTR id;
    Px inside;  // a pixel the icon paints
  } cases[] = {
      {IDI_APPLICATION, {15, 6, RGB(0, 0, 128)}},  {IDI_ERROR, {15, 3, RGB(192, 0, 0)}},
      {IDI_QUESTION, {15, 3, RGB(0, 64, 192)}},    {IDI_WARNING, {15, 26, RGB(255, 220, 0)}},
      {IDI_INFORMATION, {15, 3, RGB(0, 64, 192)}},
  };
  std::vector<HICON> seen;
  for (const Case& c : cases) {
    // The id is a number carried in a pointer, not a string, so the trace prints its low word.
    // Streaming the pointer itself would read from a bad address.
    SCOPED_TRACE(LOWORD(c.id));
    HICON h = LoadIconA(nullptr, c.id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadIconA(nullptr, c.id), h) << "stock icons are shared";
    // A zero size with LR_DEFAULTSIZE means the system's icon size, which LoadIconA uses too, so
    // both calls should reach one shared handle.
    EXPECT_EQ(LoadImageA(nullptr, c.id, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE), h);
    for (HICON o : seen) EXPECT_NE(o, h);
    seen.push_back(h);
    Canvas cv;
    // A 32-pixel icon drawn at 10 covers columns 10 to 41, so the checks at columns 9 and 42 touch
    // its nearest neighbours on either side.
    ASSERT_TRUE(DrawIcon(cv.dc(), 10, 10, h));
    EXPECT_EQ(cv.At(10 + c.inside.x, 10 + c.inside.y), c.inside.c);
    EXPECT_EQ(cv.At(10, 10), kGreen) << "the corner shows the screen";
    EXPECT_EQ(cv.At(9, 20), kGreen) << "nothing left of the icon";
    EXPECT_EQ(cv.At(42, 20), kGreen) << "nothing right of the icon";
    EXPECT_TRUE(DestroyIcon(h)) << "destroying a shared icon is harmless";
    // Drawing once more shows that the handle still works after DestroyIcon reported success.
    EXPECT_TRUE(DrawIcon(cv.dc(), 10, 10, h));
  }
  // The two names stand for the same resource number, so they must give the same handle.
  EXPECT_EQ(LoadIconA(nullptr, IDI_HAND), LoadIconA(nullptr, IDI_ERROR));
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(32600)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(Icons, StockCursorsAreDistinctAndSetCursorAnswersThePrevious) {
  LPCSTR ids[] = {IDC_ARROW,  IDC_IBEAM,  IDC_WAIT,    IDC_CROSS, IDC_SIZENWSE, IDC_SIZENESW,
                  IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL, IDC_NO,    IDC_HAND,     IDC_APPSTARTING};
  std::vector<HCURSOR> seen;
  for (LPCSTR id : ids) {
    SCOPED_TRACE(LOWORD(id));
    HCURSOR c = LoadCursorA(nullptr, id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, id), c);
    for (HCURSOR o : seen) EXPECT_NE(o, c);
    seen.push_back(c);
  }
  // Both names are 32512, so a lookup of shared handles by number alone would mix up the cursor
  // and the icon.
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), LoadIconA(nullptr, IDI_APPLICATION)) << "same number, other kind";
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
  // The cursor outlives this test, so the one found here is put back once the checks are done.
  HCURSOR before = SetCursor(arrow);
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_EQ(SetCursor(reinterpret_cast<HCURSOR>(0x1234)), wait) << "a handle that is no cursor changes nothing";
  EXPECT_EQ(GetCursor(), wait);
  SetCursor(before);
  // The arrow's tip is its hot spot and is drawn black at the corner.
  Canvas cv;
  // DrawIcon accepts cursor handles too, which lets the canvas show the arrow's pixels.
  ASSERT_TRUE(DrawIcon(cv.dc(), 0, 0, arrow));
  EXPECT_EQ(cv.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(cv.At(30, 2), kGreen);
}

TEST(Icons, ModuleIconsPickTheNearestImageAndScaleIt) {
  // Points can be traced back to the source image by scaling. At 20 x 20, (18, 18) comes from 18 *
  // 16 / 20, column and row 14 of the small image, which is red. At 64 x 64, row 30 comes from row
  // 15, the last blue one, and row 34 from row 17, which shows the screen.
  struct Case {
    const char* why;
    int cx, cy;
    UINT flags;
    std::vector<Px> px;
  } cases[] = {
      {"16 x 16: the small image",
       16,
       16,
       0,
       {{12, 5, kRed}, {2, 10, kGreen}, {2, 2, RGB(255, 0, 255)}, {20, 5, kGreen}}},
      {"20 x 20: still the small one, scaled", 20, 20, 0, {{18, 18, kRed}, {2, 18, kGreen}, {22, 5, kGreen}}},
      {"the default size: the large image", 0, 0, LR_DEFAULTSIZE, {{5, 5, kBlue}, {5, 25, kGreen}, {34, 5, kGreen}}},
      {"no size: the first image at its own size", 0, 0, 0, {{12, 5, kRed}, {20, 5, kGreen}}},
      {"64 x 64: the large image doubled", 64, 64, 0, {{60, 30, kBlue}, {60, 34, kGreen}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HICON h = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, c.cx, c.cy, c.flags));
    ASSERT_NE(h, nullptr) << GetLastError();
    Canvas cv;
    // Width and height 0 without DI_DEFAULTSIZE draw the icon at its own size. The green points
    // beyond its edge therefore prove the size that LoadImageA gave it.
    ASSERT_TRUE(DrawIconEx(cv.dc(), 0, 0, h, 0, 0, 0, nullptr, DI_NORMAL));
    for (const Px& p : c.px) EXPECT_EQ(cv.At(p.x, p.y), p.c) << p.x << "," << p.y;
    // Loaded without LR_SHARED, the icon belongs to the caller and has to be destroyed here.
    EXPECT_TRUE(DestroyIcon(h));
  }
  // LoadIconA takes the system's icon size and shares the handle.
  HICON big = LoadIconA(nullptr, MAKEINTRESOURCEA(50));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(50)), big);
  Canvas cv;
  ASSERT_TRUE(DrawIcon(cv.dc(), 0, 0, big));
  // Rows 15 and 16 are the two sides of the image's colour change, and column 31 is its last, so
  // an icon scaled to another size would fail here.
  EXPECT_EQ(cv.At(31, 15), kBlue);
  EXPECT_EQ(cv.At(31, 16), kGreen);
}

TEST(Icons, DrawIconExStretchesAndDrawsMaskOrImageAlone) {
  HICON h = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(h, nullptr);
  // At 48 the 16-pixel icon is tripled, so (10, 10) comes from (3, 3), in the last inverted row.
  // The mask or the image alone is copied without regard to the screen: set mask bits come out
  // white, and white image pixels stay white. With a brush the icon is combined with black instead
  // of the canvas, so the inverted part is white, while column 20 lies outside and stays green.
  struct Case {
    const char* why;
    int cx;
    UINT flags;
    HBRUSH brush;
    std::vector<Px> px;
  } cases[] = {
      {"stretched to 48", 48, DI_NORMAL, nullptr, {{40, 40, kRed}, {20, 40, kGreen}, {10, 10, RGB(255, 0, 255)}}},
      {"the mask alone", 0, DI_MASK, nullptr, {{2, 10, RGB(255, 255, 255)}, {12, 10, RGB(0, 0, 0)}}},
      {"the image alone", 0, DI_IMAGE, nullptr, {{2, 10, RGB(0, 0, 0)}, {2, 2, RGB(255, 255, 255)}, {12, 10, kRed}}},
      {"over a background brush",
       0,
       DI_NORMAL,
       static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)),
       {{2, 10, RGB(0, 0, 0)}, {2, 2, RGB(255, 255, 255)}, {12, 10, kRed}, {20, 10, kGreen}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Canvas cv;
    ASSERT_TRUE(DrawIconEx(cv.dc(), 0, 0, h, c.cx, c.cx, 0, c.brush, c.flags));
    for (const Px& p : c.px) EXPECT_EQ(cv.At(p.x, p.y), p.c) << p.x << "," << p.y;
  }
  EXPECT_TRUE(DestroyIcon(h));
}

TEST(Icons, DestroyedForeignAndDamagedIconsAreRefused) {
  HICON h = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(h, nullptr);
  HICON again = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, 16, 16, 0));
  EXPECT_NE(again, h) << "without LR_SHARED each load is a new icon";
  EXPECT_TRUE(DestroyIcon(again));
  HICON shared = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, 16, 16, LR_SHARED));
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, 16, 16, LR_SHARED), shared);
  // From here on h is a stale handle, which the first entry of the table below relies on.
  EXPECT_TRUE(DestroyIcon(h));
  Canvas cv;
  struct Bad {
    const char* why;
    HICON h;
  } bad[] = {{"destroyed", h}, {"never made", reinterpret_cast<HICON>(0x4242)}, {"null", nullptr}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.why);
    // Clearing the error first means that the check cannot pass on a code left by the round
    // before.
    SetLastError(0);
    EXPECT_FALSE(DestroyIcon(b.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
    EXPECT_FALSE(DrawIcon(cv.dc(), 0, 0, b.h));
  }
  EXPECT_EQ(cv.At(2, 2), kGreen) << "nothing was drawn";

  // Each row has one fault. Group 50 is sound, for instance, so its row can fail only because of
  // the size asked for.
  struct Load {
    const char* why;
    int id, cx;
    DWORD error;
  } loads[] = {
      {"an image shorter than its header says", 51, 32, ERROR_INVALID_DATA},
      {"a directory shorter than its count", 52, 32, ERROR_INVALID_DATA},
      {"no such icon", 99, 32, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a size no icon has", 50, 100000, ERROR_INVALID_PARAMETER},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE(l.why);
    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(l.id), IMAGE_ICON, l.cx, l.cx, 0), nullptr);
    EXPECT_EQ(GetLastError(), l.error);
  }
}

TEST(Icons, IconStaticPaintsItsIcon) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  // A white background gives the host a known colour that cannot be taken for the icon's red.
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = "TlIconHost";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND top =
      CreateWindowExA(0, "TlIconHost", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  // The caption is empty and so names no icon; the one shown comes from STM_SETICON below.
  HWND st =
      CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_ICON, 10, 10, 32, 32, top, nullptr, nullptr, nullptr);
  ASSERT_NE(st, nullptr);
  HICON err = LoadIconA(nullptr, IDI_ERROR);
  SendMessageA(st, STM_SETICON, reinterpret_cast<WPARAM>(err), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(st, STM_GETICON, 0, 0)), err);
  // No message loop runs in this test, so the painting has to be forced before any pixel is read.
  UpdateWindow(top);
  // This DC starts at the static's own corner, so (15, 3) is the same point of the icon that the
  // stock icon test checks.
  HDC dc = GetDC(st);
  EXPECT_EQ(GetPixel(dc, 15, 3), RGB(192, 0, 0)) << "the icon's red disc";
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(255, 255, 255)) << "the white cross";
  EXPECT_NE(GetPixel(dc, 0, 0), RGB(192, 0, 0)) << "the corner is the static's background";
  ReleaseDC(st, dc);
  DestroyWindow(top);
  // A class can be unregistered only once its windows are gone, so this follows DestroyWindow.
  UnregisterClassA("TlIconHost", nullptr);
}

// Returning FALSE leaves each message to the dialog's default handling, so what the tests see
// comes from the template alone.
INT_PTR CALLBACK NoDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(Icons, DialogIconStaticsLoadTheIconTheirTemplateNames) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(420), nullptr, NoDlgProc, 0);
  ASSERT_NE(dlg, nullptr) << GetLastError();
  HICON shown = reinterpret_cast<HICON>(SendDlgItemMessageA(dlg, 5, STM_GETICON, 0, 0));
  EXPECT_NE(shown, nullptr);
  // LoadIconA returns shared handles, so equality shows that the static holds the shared icon and
  // not a private copy.
  EXPECT_EQ(shown, LoadIconA(nullptr, MAKEINTRESOURCEA(50)));
  EXPECT_NE(GetDlgItem(dlg, 6), nullptr) << "a missing icon leaves an empty static";
  EXPECT_EQ(SendDlgItemMessageA(dlg, 6, STM_GETICON, 0, 0), 0);
  DestroyWindow(dlg);
}

TEST(Icons, DialogBitmapStaticsLoadTheBitmapTheirTemplateNames) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(421), nullptr, NoDlgProc, 0);
  ASSERT_NE(dlg, nullptr) << GetLastError();
  auto shown = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(dlg, 1, STM_GETIMAGE, IMAGE_BITMAP, 0));
  ASSERT_NE(shown, nullptr);
  // LR_SHARED is needed for the comparison, as a load without it makes a new bitmap with another
  // handle.
  EXPECT_EQ(shown, LoadImageA(nullptr, MAKEINTRESOURCEA(20), IMAGE_BITMAP, 0, 0, LR_SHARED));
  BITMAP info{};
  ASSERT_EQ(GetObjectA(shown, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_EQ(info.bmHeight, 2);
  EXPECT_NE(GetDlgItem(dlg, 2), nullptr) << "a missing bitmap leaves an empty static";
  EXPECT_EQ(SendDlgItemMessageA(dlg, 2, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  DestroyWindow(dlg);
}

// Every pixel an icon leaves on a green canvas, for comparing two icons.
std::vector<COLORREF> Drawn(HICON icon, int size) {
  // Each call draws on a fresh canvas, so two results differ only if the icons do. A size above 64
  // would read points outside the bitmap.
  Canvas c;
  EXPECT_TRUE(DrawIconEx(c.dc(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
  std::vector<COLORREF> out;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) out.push_back(c.At(x, y));
  return out;
}

TEST(Icons, IconInfoCopiesAndIconsMadeFromBitmaps) {
  HICON small = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(small, nullptr);
  ICONINFO ii{};
  // GetIconInfo hands out new bitmaps that the caller owns, hence the two DeleteObject calls at
  // the end.
  ASSERT_TRUE(GetIconInfo(small, &ii));
  EXPECT_TRUE(ii.fIcon);
  // An icon's hot spot is its centre, here 16 / 2 = 8.
  EXPECT_EQ(ii.xHotspot, 8u);
  BITMAP mb{}, cb{};
  ASSERT_TRUE(GetObjectA(ii.hbmMask, sizeof mb, &mb));
  ASSERT_TRUE(GetObjectA(ii.hbmColor, sizeof cb, &cb));
  EXPECT_EQ(mb.bmBitsPixel, 1);
  EXPECT_EQ(mb.bmWidth, 16);
  EXPECT_EQ(mb.bmHeight, 16);
  EXPECT_EQ(cb.bmWidth, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ii.hbmMask);
  EXPECT_EQ(GetPixel(dc, 0, 8), RGB(255, 255, 255)) << "the left half shows through";
  EXPECT_EQ(GetPixel(dc, 12, 8), RGB(0, 0, 0));
  SelectObject(dc, ii.hbmColor);
  EXPECT_EQ(GetPixel(dc, 12, 8), kRed);
  // Puts the old bitmap back so that neither of the icon's bitmaps is still selected when
  // CreateIconIndirect reads them or DeleteObject frees them.
  SelectObject(dc, old);
  DeleteDC(dc);
  // An icon made from those bitmaps, and a copy, draw as the original does.
  std::vector<COLORREF> want = Drawn(small, 16);
  // The new icon gets its own copies of the bitmaps, so ii still owns its pair and can use the
  // mask again further down.
  HICON made = CreateIconIndirect(&ii);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Drawn(made, 16), want);
  HICON copy = CopyIcon(small);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, small);
  EXPECT_EQ(Drawn(copy, 16), want);
  EXPECT_TRUE(DestroyIcon(copy));
  EXPECT_FALSE(DestroyIcon(copy)) << "a destroyed copy is gone";
  EXPECT_EQ(Drawn(small, 16), want) << "the original outlives its copy";
  // A monochrome icon: AND mask above the XOR image in one bitmap.
  WORD rows[4] = {0xFFFF, 0x0000, 0x0000, 0xFFFF};  // 16 x 4: AND 1 / 0, then XOR 0 / 1
  // Without a colour bitmap the mask holds both halves, so 16 x 4 describes a 16 x 2 icon. Icon
  // row 0 pairs bitmap rows 0 and 2, and icon row 1 pairs rows 1 and 3.
  HBITMAP mono = CreateBitmap(16, 4, 1, 1, rows);
  ICONINFO m{TRUE, 0, 0, mono, nullptr};
  HICON monoIcon = CreateIconIndirect(&m);
  ASSERT_NE(monoIcon, nullptr);
  Canvas c;
  DrawIconEx(c.dc(), 0, 0, monoIcon, 16, 2, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(c.At(3, 0), kGreen) << "AND 1, XOR 0: the screen";
  EXPECT_EQ(c.At(3, 1), RGB(255, 255, 255)) << "AND 0, XOR 1: white";
  // Refusals.
  ICONINFO none{TRUE, 0, 0, nullptr, nullptr};
  EXPECT_EQ(CreateIconIndirect(&none), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The mask is 16 x 16 and the colour bitmap 16 x 4, so the two cannot belong to one icon.
  ICONINFO odd{TRUE, 0, 0, ii.hbmMask, mono};
  EXPECT_EQ(CreateIconIndirect(&odd), nullptr) << "a colour bitmap of another size";
  ICONINFO out{};
  // The copy was destroyed above, so its handle must be refused here as well.
  EXPECT_FALSE(GetIconInfo(copy, &out));
  EXPECT_EQ(CopyIcon(copy), nullptr);
  DestroyIcon(made);
  DestroyIcon(monoIcon);
  DestroyIcon(small);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  DeleteObject(mono);
}

// Replaces any file already at the path, so a test can write the same name twice. A short write
// counts as failure, and the handle is closed before the caller loads the file.
bool WriteRootFile(const char* path, const std::vector<BYTE>& bytes) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(f);
  return ok;
}

// Pixels of a bitmap as 32-bit top-down values.
std::vector<uint32_t> PixelsOf(HBITMAP bm, int w, int h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height asks for the top row first. At 32 bits rows have no padding, so w * h values
  // hold the picture exactly.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, bm, 0, static_cast<UINT>(h), px.data(), &bi, DIB_RGB_COLORS);
  DeleteDC(dc);
  return px;
}

TEST(Icons, ImagesLoadFromFilesOfTheRoot) {
  // A .bmp file around the module's packed DIB 20: its bits right after the
  // header, or further on as the file header says.
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(20), RT_BITMAP);
  ASSERT_NE(r, nullptr);
  const BYTE* dib = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
  std::vector<BYTE> packed(dib, dib + SizeofResource(nullptr, r));
  // Builds a 14-byte file header, the 40-byte bitmap header, the gap and then the pixels. The
  // field at 10 says where the pixels start: 54 without a gap, 60 with one of 6. A loader that
  // ignored it would take the 0xEE filler for pixels and fail the comparison.
  auto bmpFile = [&](uint32_t gap) {
    std::vector<BYTE> f(14, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f.data() + 2, static_cast<uint32_t>(14 + packed.size() + gap));
    Put32(f.data() + 10, 14 + 40 + gap);
    f.insert(f.end(), packed.begin(), packed.begin() + 40);
    f.insert(f.end(), gap, 0xEE);
    f.insert(f.end(), packed.begin() + 40, packed.end());
    return f;
  };
  HBITMAP fromModule = static_cast<HBITMAP>(LoadImageA(nullptr, MAKEINTRESOURCEA(20), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(fromModule, nullptr);
  std::vector<uint32_t> want = PixelsOf(fromModule, 4, 2);
  for (uint32_t gap : {0u, 6u}) {
    ASSERT_TRUE(WriteRootFile("C:\\four.bmp", bmpFile(gap)));
    HBITMAP bm = static_cast<HBITMAP>(LoadImageA(nullptr, "C:\\four.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(bm, nullptr) << "gap " << gap << " error " << GetLastError();
    EXPECT_EQ(PixelsOf(bm, 4, 2), want) << "gap " << gap;
    DeleteObject(bm);
  }
  // Reads the file left by the last round, the one with the gap, and asks for twice its 4 x 2
  // size.
  HBITMAP big = static_cast<HBITMAP>(LoadImageA(nullptr, "C:\\four.bmp", IMAGE_BITMAP, 8, 4, LR_LOADFROMFILE));
  BITMAP info{};
  ASSERT_TRUE(GetObjectA(big, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 8) << "a wanted size stretches it";
  DeleteObject(big);
  // An .ico file holding the module's two images.
  std::vector<BYTE> ico(6 + 2 * 16, 0);
  Put16(ico.data() + 2, 1);
  Put16(ico.data() + 4, 2);
  // Fills one 16-byte file entry, which ends in a 32-bit offset where a group entry has an id. The
  // offset is the size before the image is appended: 6 + 2 * 16 = 38 for the first, and 38 + 872 =
  // 910 for the second. The insert may move the vector's storage, so e is worked out anew on each
  // call and not used afterwards.
  auto entry = [&](int i, int size, int bits, const BYTE* img, size_t len) {
    BYTE* e = ico.data() + 6 + 16 * i;
    e[0] = e[1] = static_cast<BYTE>(size);
    Put16(e + 4, 1);
    Put16(e + 6, static_cast<unsigned>(bits));
    Put32(e + 8, static_cast<uint32_t>(len));
    Put32(e + 12, static_cast<uint32_t>(ico.size()));
    ico.insert(ico.end(), img, img + len);
  };
  entry(0, 16, 24, kSmall.data(), kSmall.size());
  entry(1, 32, 1, kLarge.data(), kLarge.size());
  ASSERT_TRUE(WriteRootFile("C:\\two.ico", ico));
  for (int size : {16, 32}) {
    HICON fromFile = static_cast<HICON>(LoadImageA(nullptr, "C:\\two.ico", IMAGE_ICON, size, size, LR_LOADFROMFILE));
    HICON module = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(50), IMAGE_ICON, size, size, 0));
    ASSERT_NE(fromFile, nullptr) << size << " error " << GetLastError();
    // Both icons come from the same image bytes, so each pixel must agree whichever way they were
    // loaded.
    EXPECT_EQ(Drawn(fromFile, size), Drawn(module, size)) << "the image nearest " << size;
    DestroyIcon(fromFile);
    DestroyIcon(module);
  }
  // Refusals: a file that is missing, cut short (the 32 x 32 image) or not
  // what it claims.
  std::vector<BYTE> bmp = bmpFile(0);
  // The sound files above are cut or given the wrong type. Ten bytes off the end of the .ico
  // damage only its 32 x 32 image, which is why the loop below asks for 32. The .bmp loses a
  // single byte.
  struct Bad {
    const char* path;
    std::vector<BYTE> bytes;  // empty: not written
    UINT type;
    DWORD error;
  } bad[] = {
      {"C:\\missing.bmp", {}, IMAGE_BITMAP, ERROR_FILE_NOT_FOUND},
      {"C:\\short.ico", std::vector<BYTE>(ico.begin(), ico.end() - 10), IMAGE_ICON, ERROR_INVALID_DATA},
      {"C:\\short.bmp", std::vector<BYTE>(bmp.begin(), bmp.end() - 1), IMAGE_BITMAP, ERROR_INVALID_DATA},
      {"C:\\icon.bmp", ico, IMAGE_BITMAP, ERROR_INVALID_DATA},
      {"C:\\bitmap.ico", bmp, IMAGE_ICON, ERROR_INVALID_DATA},
  };
  for (const Bad& b : bad) {
    // An entry without bytes stands for the missing file, so nothing is written and the load has
    // to fail with ERROR_FILE_NOT_FOUND.
    if (!b.bytes.empty()) {
      ASSERT_TRUE(WriteRootFile(b.path, b.bytes));
    }
    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, b.path, b.type, 32, 32, LR_LOADFROMFILE), nullptr) << b.path;
    EXPECT_EQ(GetLastError(), b.error) << b.path;
  }
  DeleteObject(fromModule);
}

}  // namespace
