// The resource compiler: the sample script compiled into this program at
// build time is read back through the loader byte for byte, and scripts with
// faults stop the compiler with the file, the line and the reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tltest.h"
#include "windows.h"

namespace {

// A std::u16string makes EXPECT_EQ compare the characters; two char16_t pointers would be compared
// by address.
std::u16string U(const char16_t* s) { return s; }

// Reads a template's fields in order, as the dialog loader does.
class Reader {
 public:
  // The bytes are not copied, so the resource must outlive the reader.
  Reader(const void* p, DWORD size) : p_(static_cast<const BYTE*>(p)), size_(size) {}
  WORD Word() {
    EXPECT_LE(o_ + 2, size_);
    // The low byte comes first, so the bytes 2E 01 give 0x012E, which is 302. Building the value
    // from bytes works at any alignment.
    WORD w = static_cast<WORD>(p_[o_] | (p_[o_ + 1] << 8));
    o_ += 2;
    return w;
  }
  DWORD Dword() {
    // The low half is read in a statement of its own because the operands of | have no fixed order
    // of evaluation. Two Word() calls in one expression could swap the halves.
    DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  BYTE Byte() { return p_[o_++]; }
  std::u16string Text() {
    std::u16string s;
    // The zero that ends the text is consumed too, so an empty text still moves the offset on by
    // one word.
    for (WORD w; (w = Word()) != 0;) s.push_back(static_cast<char16_t>(w));
    return s;
  }
  // A field that is 0xFFFF + ordinal or a text: the ordinal, or -1.
  int OrdinalOr(std::u16string* text) {
    // For an ordinal, *text stays as the caller passed it. A first word of zero is an empty text
    // and gives -1.
    WORD first = Word();
    if (first == 0xFFFF) return Word();
    std::u16string s;
    // The word already read is the text's first character, so the loop starts from it instead of
    // reading anew.
    for (WORD w = first; w != 0; w = Word()) s.push_back(static_cast<char16_t>(w));
    *text = s;
    return -1;
  }
  // Rounds up to a multiple of four counted from the template's start: 6 becomes 8, and 8 stays 8.
  void Align4() { o_ = (o_ + 3) & ~size_t{3}; }
  size_t Offset() const { return o_; }

 private:
  const BYTE* p_;
  DWORD size_;
  size_t o_ = 0;
};

// Looks in the running program itself, as the null module means. When the resource is not found,
// *size is left alone, so callers set it to 0 first. The pointer is into the loaded resource and
// is not to be freed.
const void* Load(LPCSTR name, LPCSTR type, DWORD* size) {
  HRSRC r = FindResourceA(nullptr, name, type);
  if (!r) return nullptr;
  *size = SizeofResource(nullptr, r);
  return LockResource(LoadResource(nullptr, r));
}

// The reads must follow the template's layout exactly: each one moves the offset, so a field
// missing or added shifts every later check.
TEST(Tlrc, DialogTemplateHasEveryFieldInPlace) {
  DWORD size = 0;
  const void* p = Load(MAKEINTRESOURCEA(302), RT_DIALOG, &size);
  ASSERT_NE(p, nullptr) << GetLastError();
  Reader r(p, size);
  EXPECT_EQ(r.Dword(), DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
  EXPECT_EQ(r.Dword(), 0u);
  EXPECT_EQ(r.Word(), 6);  // controls
  EXPECT_EQ(r.Word(), 0);
  EXPECT_EQ(r.Word(), 0);
  EXPECT_EQ(r.Word(), 340);
  EXPECT_EQ(r.Word(), 156);
  EXPECT_EQ(r.Word(), 0);  // menu
  EXPECT_EQ(r.Word(), 0);  // class
  EXPECT_EQ(r.Text(), U(u"发送传真"));
  // The point size and the typeface follow the caption only because DS_SETFONT is in the style.
  EXPECT_EQ(r.Word(), 9);
  EXPECT_EQ(r.Text(), U(u"宋体"));

  // Each control: its style from the statement's default and the script's
  // additions and removals, its class by ordinal or by name, its title.
  struct Want {
    DWORD style;
    short x, y, cx, cy;
    WORD id;
    int clsOrdinal;  // -1: by name
    const char16_t* cls;
    int titleOrdinal;  // -1: a text
    const char16_t* title;
  };
  // The rows stand in template order, and their number must match the count of 6 read above. The
  // id 0xFFFF is -1 cut to a WORD. The last row's title is the ordinal 1 instead of a text.
  const Want want[] = {
      {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 7, 9, 40, 8, 0xFFFF, 0x82, u"", -1, u"名称(&N):"},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 50, 7, 120, 14, 1001, 0x81, u"", -1, u""},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 7, 30, 80, 10, 1002, 0x80, u"", -1, u"Option"},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x0001, 7, 50, 300, 80, 1003, -1, u"SysListView32", -1, u""},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 230, 135, 50, 14, IDOK, 0x80, u"", -1, u"确定"},
      {WS_CHILD | WS_VISIBLE | SS_ICON, 290, 7, 0, 0, 1004, 0x82, u"", 1, u""},
  };
  for (const Want& w : want) {
    // Each control starts on a DWORD boundary, but the texts before it may end two bytes short of
    // one.
    r.Align4();
    SCOPED_TRACE(r.Offset());
    EXPECT_EQ(r.Offset() % 4, 0u);
    EXPECT_EQ(r.Dword(), w.style);
    EXPECT_EQ(r.Dword(), 0u);
    // The cast restores the sign: a coordinate of -1 is stored as 0xFFFF and would otherwise
    // compare as 65535.
    EXPECT_EQ(static_cast<short>(r.Word()), w.x);
    EXPECT_EQ(static_cast<short>(r.Word()), w.y);
    EXPECT_EQ(static_cast<short>(r.Word()), w.cx);
    EXPECT_EQ(static_cast<short>(r.Word()), w.cy);
    EXPECT_EQ(r.Word(), w.id);
    std::u16string cls, title;
    EXPECT_EQ(r.OrdinalOr(&cls), w.clsOrdinal);
    EXPECT_EQ(cls, U(w.cls));
    EXPECT_EQ(r.OrdinalOr(&title), w.titleOrdinal);
    EXPECT_EQ(title, U(w.title));
    EXPECT_EQ(r.Word(), 0);  // creation data
  }
  // The size ends right at the last control's creation data word: padding goes between controls,
  // not after the last.
  EXPECT_EQ(r.Offset(), size);
}

TEST(Tlrc, ExtendedTemplateByNameCarriesHelpIdsFontAndClass) {
  DWORD size = 0;
  const void* p = Load("about", RT_DIALOG, &size);  // names are case-insensitive
  ASSERT_NE(p, nullptr) << GetLastError();
  Reader r(p, size);
  // The words 1 and 0xFFFF mark the extended form; the classic one starts with its style. Here the
  // help id and the extended style come before the style.
  EXPECT_EQ(r.Word(), 1);
  EXPECT_EQ(r.Word(), 0xFFFF);
  EXPECT_EQ(r.Dword(), 99u);
  EXPECT_EQ(r.Dword(), DWORD(WS_EX_CONTEXTHELP));
  EXPECT_EQ(r.Dword(), DWORD(WS_POPUP | WS_BORDER | WS_SYSMENU | WS_CAPTION | DS_SETFONT));
  EXPECT_EQ(r.Word(), 1);
  EXPECT_EQ(r.Word(), 10);
  EXPECT_EQ(r.Word(), 20);
  EXPECT_EQ(r.Word(), 187);
  EXPECT_EQ(r.Word(), 57);
  EXPECT_EQ(r.Word(), 0);
  EXPECT_EQ(r.Text(), U(u"TlSampleClass"));
  EXPECT_EQ(r.Text(), U(u"About"));
  EXPECT_EQ(r.Word(), 9);
  EXPECT_EQ(r.Word(), 400);
  // Italic flag and character set take one byte each, so together they keep the typeface that
  // follows on a word boundary.
  EXPECT_EQ(r.Byte(), 0);
  EXPECT_EQ(r.Byte(), 0x86);
  EXPECT_EQ(r.Text(), U(u"MS Shell Dlg"));
  r.Align4();
  EXPECT_EQ(r.Dword(), 55u);  // help id
  EXPECT_EQ(r.Dword(), 0u);
  EXPECT_EQ(r.Dword(), DWORD(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON));
  for (int i = 0; i < 4; ++i) r.Word();
  EXPECT_EQ(r.Dword(), DWORD(IDCANCEL));  // a DWORD id in the extended form
}

TEST(Tlrc, StringsLoadInTheAnsiCodePage) {
  char buf[64];
  // The length counts bytes without the closing zero: two characters of two bytes each make 4.
  ASSERT_EQ(LoadStringA(nullptr, 7, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "\xbe\xcd\xd0\xf7");  // 就绪 in code page 936
  ASSERT_GT(LoadStringA(nullptr, 8, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "say \"hi\"\n");
}

TEST(Tlrc, IconGroupNamesOneIconResourcePerImage) {
  DWORD size = 0;
  const BYTE* g = static_cast<const BYTE*>(Load(MAKEINTRESOURCEA(1), RT_GROUP_ICON, &size));
  ASSERT_NE(g, nullptr);
  // A 6-byte header is followed by one 14-byte entry per image, so two images take 34 bytes. The
  // count is at offset 4.
  ASSERT_EQ(size, 6u + 2 * 14);
  EXPECT_EQ(g[4], 2);
  const int widths[] = {16, 32};
  for (int i = 0; i < 2; ++i) {
    const BYTE* e = g + 6 + 14 * i;
    EXPECT_EQ(e[0], widths[i]);
    DWORD bytes;
    WORD id;
    // The entry holds the image's byte count at 8 and its resource id at 12. The first count lies
    // at offset 14, not a multiple of four, hence memcpy.
    memcpy(&bytes, e + 8, 4);
    memcpy(&id, e + 12, 2);
    DWORD imgSize = 0;
    const BYTE* img = static_cast<const BYTE*>(Load(MAKEINTRESOURCEA(id), RT_ICON, &imgSize));
    ASSERT_NE(img, nullptr) << id;
    EXPECT_EQ(imgSize, bytes);
    LONG w;
    // The width in the image's own header must agree with the entry, which shows that the id leads
    // to the right image and not just to some icon.
    memcpy(&w, img + 4, 4);
    EXPECT_EQ(w, widths[i]);
  }
}

TEST(Tlrc, BitmapIsThePackedDibOfTheFile) {
  DWORD size = 0;
  const BYTE* b = static_cast<const BYTE*>(Load(MAKEINTRESOURCEA(20), RT_BITMAP, &size));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(size, 64u);
  DWORD hdr;
  LONG w, h;
  memcpy(&hdr, b, 4);
  memcpy(&w, b + 4, 4);
  memcpy(&h, b + 8, 4);
  // The resource starts at the 40-byte info header; the 14-byte file header that a BMP file begins
  // with is not part of it.
  EXPECT_EQ(hdr, 40u);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
}

TEST(Tlrc, PngBitmapBecomesA24BitBottomUpDib) {
  DWORD size = 0;
  const BYTE* b = static_cast<const BYTE*>(Load(MAKEINTRESOURCEA(21), RT_BITMAP, &size));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(size, 40u + 2 * 12);  // rows of 3 pixels padded to 12 bytes
  BITMAPINFOHEADER h;
  memcpy(&h, b, sizeof h);
  EXPECT_EQ(h.biWidth, 3);
  // A positive height means that the rows are stored from the bottom up.
  EXPECT_EQ(h.biHeight, 2);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
  // The bottom row (white, black, grey) first, blue green red.
  const BYTE bottom[] = {255, 255, 255, 0, 0, 0, 128, 128, 128};
  // Red, green and blue pixels, each stored in the order blue, green, red.
  const BYTE top[] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
  // Only the 9 pixel bytes of a row are compared, not its 3 bytes of padding; the next row starts
  // 12 bytes on.
  EXPECT_EQ(memcmp(b + 40, bottom, 9), 0);
  EXPECT_EQ(memcmp(b + 40 + 12, top, 9), 0);
  HBITMAP bm = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(21), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(bm, nullptr) << GetLastError();
  BITMAP info{};
  GetObjectA(bm, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 3);
  DeleteObject(bm);
}

TEST(Tlrc, PngIconBecomesOne32BitImageWithItsMask) {
  DWORD size = 0;
  const BYTE* g = static_cast<const BYTE*>(Load(MAKEINTRESOURCEA(2), RT_GROUP_ICON, &size));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(size, 6u + 14);
  EXPECT_EQ(g[6], 16);
  EXPECT_EQ(g[7], 16);
  WORD bits, id;
  memcpy(&bits, g + 6 + 6, 2);
  memcpy(&id, g + 6 + 12, 2);
  EXPECT_EQ(bits, 32);
  DWORD imgSize = 0;
  const BYTE* img = static_cast<const BYTE*>(Load(MAKEINTRESOURCEA(id), RT_ICON, &imgSize));
  ASSERT_NE(img, nullptr);
  // Header, 1024 bytes of colour and 64 of mask make 1128. A mask row has 16 bits, or 2 bytes,
  // padded to 4.
  ASSERT_EQ(imgSize, 40u + 16 * 16 * 4 + 16 * 4);
  BITMAPINFOHEADER h;
  memcpy(&h, img, sizeof h);
  EXPECT_EQ(h.biHeight, 32) << "colour and mask";
  // The top-left pixel is the last colour row's first; the only clear one.
  const BYTE* topRow = img + 40 + 15 * 16 * 4;
  // The fourth byte of a pixel is its alpha, and 0 is fully clear.
  EXPECT_EQ(topRow[3], 0);
  const BYTE orange[] = {0, 128, 255, 255};
  EXPECT_EQ(memcmp(topRow + 4, orange, 4), 0);
  const BYTE* mask = img + 40 + 16 * 16 * 4;
  // Mask rows also run from the bottom up, so the top row is number 15, at byte 60. The highest
  // bit is the leftmost pixel.
  EXPECT_EQ(mask[15 * 4], 0x80) << "the mask's top row marks the clear pixel";
  EXPECT_EQ(mask[0], 0x00);
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2));
  EXPECT_NE(icon, nullptr) << GetLastError();
}

// Runs the compiler on a script; answers its exit code and what it said.
int RunTlrc(const std::string& script, std::string* said) {
  const std::string& dir = tltest::Root();
  std::string rc = dir + "/case.rc", out = dir + "/case.cpp";
  // The temporary stream is closed at the end of this statement, so the script is fully on disk
  // before the compiler starts.
  std::ofstream(rc, std::ios::binary | std::ios::trunc) << script;
  // Every run uses the same two file names. Without this, output from an earlier run would look
  // like output of this one.
  std::remove(out.c_str());
  // popen reads only standard output, so the error messages are sent there as well.
  std::string cmd = std::string("'") + TLRC_PATH + "' '" + rc + "' '" + out + "' 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[512];
  said->clear();
  while (fgets(buf, sizeof buf, f)) *said += buf;
  // The loop above has read to the end of the output, so the compiler cannot be stuck on a full
  // pipe while pclose waits for it.
  int st = pclose(f);
  bool wrote = std::ifstream(out).good();
  if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
    EXPECT_FALSE(wrote) << "a failed run left its output";
  }
  // A run ended by a signal gives -1, which matches neither the 0 nor the 1 that the tests expect.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Tlrc, FaultsStopTheBuildWithFileAndLine) {
  const std::string dlg = "1 DIALOG 0, 0, 10, 10\nBEGIN\n";
  struct Case {
    const char* why;
    std::string script;
    const char* said;  // after "case.rc:"
  };
  const Case cases[] = {
      {"unknown style name", dlg + "  LTEXT \"a\", 1, 0, 0, 5, 5, SS_NOSUCH\nEND\n", "3: unknown name SS_NOSUCH"},
      {"bad number", dlg + "  LTEXT \"a\", 0x1G, 0, 0, 5, 5\nEND\n", "3: bad number 0x1G"},
      {"missing file", "\n\n5 BITMAP \"absent.bmp\"\n", "3: cannot open"},
      {"text without its quote", "STRINGTABLE\nBEGIN\n 1, \"open\nEND\n", "3: a text without its closing quote"},
      {"unknown control", dlg + "  SLIDER 1, 0, 0, 5, 5\nEND\n", "3: unknown control statement SLIDER"},
      {"unknown type", "1 MENU\n", "1: unknown resource type MENU"},
      {"script ends early", dlg + "  PUSHBUTTON \"a\", 1, 0, 0\n", "3: the script ends too early"},
      {"coordinate too large", "1 DIALOG 0, 0, 40000, 10\nBEGIN\nEND\n", "1: a coordinate out of range"},
      {"string twice", "STRINGTABLE\nBEGIN\n1 \"a\"\n1 \"b\"\nEND\n", "4: string 1 given twice"},
      {"bmp that is not one", "2 BITMAP \"" + std::string(TLRC_DATA) + "/two.ico\"\n", "1: not a BMP file"},
      {"broken png bitmap", "\n2 BITMAP \"" + std::string(TLRC_DATA) + "/broken.png\"\n",
       "2: a PNG file that cannot be read"},
      {"broken png icon", "2 ICON \"" + std::string(TLRC_DATA) + "/broken.png\"\n",
       "1: a PNG file that cannot be read"},
      {"unknown directive", "#error stop\n", "1: unknown directive #error"},
      {"text not UTF-8", "STRINGTABLE\nBEGIN\n1 \"\xff\"\nEND\n", "3: text is not UTF-8"},
  };
  for (const Case& c : cases) {
    std::string said;
    EXPECT_EQ(RunTlrc(c.script, &said), 1) << c.why;
    // A search within the output, since the message may have the directory in front of case.rc.
    EXPECT_NE(said.find(std::string("case.rc:") + c.said), std::string::npos) << c.why << ": " << said;
  }
}

TEST(Tlrc, GoodScriptWritesASource) {
  std::string said;
  EXPECT_EQ(RunTlrc("#define ID 5\nSTRINGTABLE\nBEGIN\n ID, \"x?y\"\nEND\n", &said), 0) << said;
  std::ifstream f(tltest::Root() + "/case.cpp");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Octal 077 is 63, the question mark. An octal escape takes at most three digits, so the text
  // after it cannot become part of it.
  EXPECT_NE(text.find("{5, \"x\\077y\"}"), std::string::npos) << text;  // no trigraph can form
  EXPECT_NE(text.find("TL_RESOURCES(kTlrcStrings, nullptr, nullptr)"), std::string::npos);
}

}  // namespace

namespace {

// The type styles are numbers, not separate bits: CBS_SIMPLE is 1 and CBS_DROPDOWN is 2. Adding
// the given type to the default would make 3, which is CBS_DROPDOWNLIST.
TEST(Tlrc, ComboBoxTypeGivenReplacesTheSimpleDefault) {
  DWORD size = 0;
  const void* p = Load(MAKEINTRESOURCEA(3), RT_DIALOG, &size);
  ASSERT_NE(p, nullptr);
  Reader r(p, size);
  r.Dword();
  r.Dword();
  ASSERT_EQ(r.Word(), 2);
  for (int i = 0; i < 4; ++i) r.Word();
  r.Word();  // menu
  r.Word();  // class
  // The controls are read straight after the caption, which fits only a template without font
  // fields.
  r.Text();  // caption
  const DWORD want[] = {WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN,
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_SIMPLE};
  for (DWORD style : want) {
    r.Align4();
    EXPECT_EQ(r.Dword(), style);
    r.Dword();
    // Position, size and id are skipped, then class, title and the creation data word, so that the
    // next control's style is reached.
    for (int i = 0; i < 5; ++i) r.Word();
    std::u16string t;
    r.OrdinalOr(&t);
    r.OrdinalOr(&t);
    r.Word();
  }
}

}  // namespace
