// Number strings, trimming, dial strings and fax-text characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zysrvc.h"

namespace {

// Table-driven GoogleTest checks of the number, trimming, dial string and character helpers
// declared in zysrvc.h. A test walks its table, runs the helper on each row and compares the
// result with the row's expected text or flag. Most helpers write into the caller's buffer, so a
// row gets a freshly filled one and no result leaks into the next. The checks are EXPECT macros,
// which let the remaining rows run after a mismatch and print the failing input.
struct NumberCase {
  DWORD value;
  WORD width;
  const char* dec;
  const char* hex;
};

TEST(NumberStrings, PadAndHexTable) {
  const NumberCase cases[] = {
      {0, 0, "0", "0"},
      {42, 5, "00042", "0002A"},
      {42, 1, "42", "2A"},
      {255, 4, "0255", "00FF"},
      {4294967295u, 0, "4294967295", "FFFFFFFF"},
      {7, 20, "0000000007", "00000007"},  // width beyond the positions keeps every position
      {1000000000u, 0, "1000000000", "3B9ACA00"},
      {0, 3, "000", "000"},
  };
  for (const NumberCase& c : cases) {
    // Sized for the longest results: ten decimal digits as in 4294967295, or eight hex digits as
    // in FFFFFFFF, plus the terminator. Width is a minimum, so 42 with width 1 stays "42", and
    // width 20 still gives only ten and eight digits.
    char dec[11], hex[9];
    // The filler makes a missing terminator show up as trailing x characters instead of being
    // hidden by a stray zero byte.
    std::memset(dec, 'x', sizeof dec);
    std::memset(hex, 'x', sizeof hex);
    ZySrvcInt2StrPad(c.value, dec, c.width);
    ZySrvcInt2Hex(c.value, hex, c.width);
    EXPECT_STREQ(dec, c.dec) << c.value << " width " << c.width;
    EXPECT_STREQ(hex, c.hex) << c.value << " width " << c.width;
  }
  char buf[11];
  ZySrvcInt2Str(0, buf);
  EXPECT_STREQ(buf, "0");
  ZySrvcInt2Str(4294967295u, buf);
  EXPECT_STREQ(buf, "4294967295");
  ZySrvcInt2Str(1, nullptr);  // no buffer: nothing happens
}

TEST(Trimming, StripAndRemoveBlanks) {
  struct Case {
    const char* in;
    const char* stripped;
    const char* noBlanks;
  };
  const Case cases[] = {
      {"   ", "", ""},
      {"\t  word  \r\n", "word", "word"},
      {" a b\tc ", "a b\tc", "abc"},
      {"", "", ""},
      {"x", "x", "x"},
      {"\xA0\xB0 z \x85", "\xA0\xB0 z \x85", "\xA0\xB0z\x85"},  // bytes above 0x7F are not white space
  };
  for (const Case& c : cases) {
    // Both helpers edit in place, so each gets its own copy. " a b\tc " shows the difference:
    // stripping touches only the ends and gives "a b\tc", removing blanks gives "abc".
    char a[32], b[32];
    std::strcpy(a, c.in);
    std::strcpy(b, c.in);
    ZySrvcStripStr(a);
    ZySrvcRmBlanks(b);
    EXPECT_STREQ(a, c.stripped) << '"' << c.in << '"';
    EXPECT_STREQ(b, c.noBlanks) << '"' << c.in << '"';
  }
  // A null string must be tolerated; there is no result to compare, so returning at all is the
  // check.
  ZySrvcStripStr(nullptr);
  ZySrvcRmBlanks(nullptr);
}

struct PhoneCase {
  const char* prefix;
  const char* number;
  DWORD country;
  const char* result;  // nullptr: refused
};

TEST(NormPhone, Table) {
  // A plain prefix is joined with a p, "9" and "0123" giving "9p0123", but one ending in P or R is
  // joined directly as "90123". Byte strings are split into adjacent literals because a hex escape
  // would otherwise swallow a following digit.
  const PhoneCase cases[] = {
      {"9", "0123", 0, "9p0123"},
      {"9P", "0123", 0, "90123"},
      {"9R", "0123", 3, "90123"},
      {"", "0123", 0, "0123"},
      {nullptr, "03-1234-5678", 0, "0312345678"},
      {nullptr, "(03) 1234 5678", 0, "03 1234 5678"},
      {nullptr, ",,123,,,", 0, "123"},
      {nullptr, "123PP", 0, "123PP"},
      {nullptr, "12P3", 0, "123"},
      {nullptr, "T123T4", 0, "T1234"},
      {nullptr, "R123", 3, "R123"},
      {nullptr, "R123", 1, "123"},
      {nullptr, "1R2R3", 3, "123"},
      {nullptr, "1.5", 3, "1.5"},
      {nullptr, "1.5", 0, "15"},
      {nullptr, "*#+12", 1, "*#+12"},
      {nullptr, "12p34p", 1, "12p34"},
      {nullptr, "  12", 1, "12"},
      {nullptr, "abc", 0, nullptr},
      {nullptr, "", 0, nullptr},
      {nullptr, ",,,", 0, nullptr},
      {nullptr, "P", 0, nullptr},
      // GBK text: lead byte and trail byte are dropped for classes 0 to 2.
      {nullptr,
       "12\x81\x40"
       "34",
       0, "1234"},
      {nullptr,
       "\xB5"
       "1\xE7"
       "2",
       1, "1"},  // 0xB5 is no lead byte; 0xE7 takes the 2 with it
      {nullptr,
       "\x81\x30"
       "5",
       2, "5"},
      // Class 3 keeps no byte above 0x7F but treats none as a lead byte.
      {nullptr,
       "\x81\x30"
       "5",
       3, "05"},
      // A lead byte as the last character: the walk ends at the terminator.
      {nullptr, "12\x81", 0, "12"},
      {"9\x81", "34", 0, "934"},  // the lead byte takes the added comma with it
  };
  for (const PhoneCase& c : cases) {
    char buf[128];
    std::strcpy(buf, c.number);
    WORD r = ZySrvcNormPhone(c.prefix, buf, c.country);
    if (c.result) {
      EXPECT_EQ(r, 1) << c.number;
      EXPECT_STREQ(buf, c.result) << c.number;
    } else {
      EXPECT_EQ(r, 0) << c.number;
      // The number is edited in place, so a refusal must leave the caller's text untouched.
      EXPECT_STREQ(buf, c.number) << "refused number must stay as it was";
    }
  }
}

TEST(NormPhone, LengthLimits) {
  char buf[200];
  std::string n120(120, '5'), n121(121, '5');
  std::strcpy(buf, n120.c_str());
  EXPECT_EQ(ZySrvcNormPhone(nullptr, buf, 0), 1);
  EXPECT_EQ(std::string(buf), n120);

  std::strcpy(buf, n121.c_str());
  EXPECT_EQ(ZySrvcNormPhone(nullptr, buf, 0), 0);
  EXPECT_EQ(std::string(buf), n121);

  // Prefix of 16 is accepted, 17 refused; a result over 120 characters is refused.
  std::strcpy(buf, "1");
  EXPECT_EQ(ZySrvcNormPhone(std::string(16, '9').c_str(), buf, 0), 1);
  EXPECT_STREQ(buf, (std::string(16, '9') + "p1").c_str());
  std::strcpy(buf, "1");
  EXPECT_EQ(ZySrvcNormPhone(std::string(17, '9').c_str(), buf, 0), 0);
  // Ten prefix characters, the joining p and 110 digits make 121, one over the limit, although
  // prefix and number are each acceptable alone.
  std::strcpy(buf, std::string(110, '1').c_str());
  EXPECT_EQ(ZySrvcNormPhone("0123456789", buf, 0), 0);
  EXPECT_EQ(std::string(buf), std::string(110, '1'));

  // A prefix alone is not enough: without a number buffer the answer is 0.
  EXPECT_EQ(ZySrvcNormPhone("9", nullptr, 0), 0);
}

struct CharCase {
  unsigned char ch;
  DWORD codePage;
  DWORD country;
  WORD allowed;
};

TEST(ValidChar, Table) {
  // The same byte changes its answer with code page and class: 0xE9 passes under 1252 in classes 0
  // and 3 but not in class 1, and fails under 936 and 1253. Rows such as 0x1F and 0x20, or 0x7D
  // and 0x7E, pin both sides of a boundary.
  const CharCase cases[] = {
      {0x5C, 932, 0, 1},  {0x5C, 1252, 3, 0}, {0x5C, 936, 0, 0},  {0x5C, 932, 3, 0},  {0x7E, 932, 0, 0},
      {0x7E, 1252, 3, 0}, {0x7E, 936, 0, 0},  {0x7E, 1250, 3, 0}, {0xE9, 1252, 3, 1}, {0xE9, 1252, 1, 0},
      {0xE9, 1252, 0, 1}, {0xE9, 936, 3, 0},  {0xD7, 1252, 3, 0}, {0xFE, 1252, 3, 1}, {0xFF, 1252, 3, 0},
      {0xB1, 932, 0, 1},  {0xB1, 932, 3, 0},  {0xA1, 932, 0, 1},  {0xE0, 932, 0, 0},  {0x7D, 936, 0, 1},
      {0x20, 936, 0, 1},  {0x1F, 936, 0, 0},  {0x7F, 1252, 3, 0}, {0xC1, 1250, 3, 1}, {0xC3, 1250, 3, 0},
      {0xBE, 1251, 3, 1}, {0xC1, 1251, 3, 0}, {0xD0, 1254, 3, 0}, {0xD1, 1254, 3, 1}, {0xE1, 1256, 3, 0},
      {0xE7, 1256, 3, 1}, {0xC5, 1257, 3, 1}, {0xC6, 1257, 3, 0}, {0xC3, 1258, 3, 0}, {0xCD, 1258, 3, 1},
      {0xE9, 1253, 3, 0},
  };
  for (const CharCase& c : cases)
    EXPECT_EQ(ZySrvcValidChar(static_cast<CHAR>(c.ch), c.codePage, c.country), c.allowed)
        << std::hex << int(c.ch) << " cp " << std::dec << c.codePage << " class " << c.country;
}

}  // namespace
