// The country rules of the fax device object: the country code table, the
// connection id's character check under each code page and the dial string.
#include "country.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows.h"
#include "zysrvc.h"

namespace {

using mfd::CodePage;
using mfd::NormalizeDialString;
using mfd::TranslateCountryCode;

// The expected values follow a default of 1 with three exceptions. Codes 2 to 28 move up by one (2
// gives 3, 28 gives 29), code 30 gives 0, and 31 to 34 move down by one (31 gives 30). So 0, 1, 29
// and 35 to 40 all come out as 1.
TEST(CountryCode, TranslatesEveryDeviceCode) {
  for (DWORD code = 0; code <= 40; ++code) {
    DWORD expect = 1;
    if (code >= 2 && code <= 28) expect = code + 1;
    if (code == 30) expect = 0;
    if (code >= 31 && code <= 34) expect = code - 1;
    EXPECT_EQ(TranslateCountryCode(code), expect) << "device code " << code;
  }
  // The largest DWORD gets the default as well, so a code far beyond the table must be caught
  // before it is used as an index.
  EXPECT_EQ(TranslateCountryCode(0xFFFFFFFFu), 1u);
}

// The connection id's check, in a field of 30 bytes with room for its zero.
std::string Checked(const std::string& id, DWORD country, DWORD codePage, WORD limit = 30) {
  // At most 30 bytes are copied into 31 zeroed ones, so the last byte stays zero and the field is
  // terminated even for a full-length id.
  char field[31] = {};
  memcpy(field, id.data(), id.size() < 30 ? id.size() : 30);
  EXPECT_EQ(CodePage(field, limit, sizeof field, country, codePage), 1);
  return std::string(field);
}

// One byte shows how the rules are chosen: for country 3, 0xC0 becomes 'A' under 1251, '.' under
// 1250 and 0xE3 under 936. Countries 1 and 2 turn it into a dot, whatever the code page. Where a
// literal is split before "C", the hex escape would otherwise swallow that letter as another
// digit.
TEST(CodePageCheck, RulesOfEachCountryAndCodePage) {
  struct Case {
    DWORD country;
    DWORD codePage;
    std::string in, out;
    const char* why;
  } cases[] = {
      {1, 936, "ABC~1", "ABC.1", "North America: '~' is no plain character"},
      {2, 1250, "A\\B{}|\xC0", "A.B{}|.", "North America ignores the code page"},
      {3, 1251, "\xC0", "A", "European, code page 1251"},
      {3, 1251, "\xA3\xB2\xE0\xFF", "JIa.", "1251: more of its table"},
      {3, 1250, "\xC1\xC0\xDE", "\xE2..", "European, code page 1250"},
      {3, 936, "\xC0\xE9\xF7\xD0", "\xE3\x87.\x1B", "European, any other code page"},
      {7, 0, "x\x01y\x7F", "x.y.", "European: control characters"},
      {0, 936,
       "AB\x82\xA0"
       "C",
       "AB..C", "Japan: a double-byte character"},
      {0, 936, "AB\x82", "AB.", "Japan: a lead byte as the last character ends at the terminator"},
      {0, 936, "a\\b\xB1\xE0\x41}", "a.b\xB1..}", "Japan: backslash, half-width kana, a lead byte in the E0 range"},
      {0, 936, "~\x7E\xA0", "..\xA0", "Japan: 0x7E is not kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(Checked(c.in, c.country, c.codePage), c.out) << c.why;
}

TEST(CodePageCheck, NothingIsWrittenPastTheField) {
  // A 30-character id fills its field; each rule stops at the field's end,
  // and the zero after it lands in the room's last byte, never beyond.
  for (DWORD country : {0u, 1u, 3u}) {
    SCOPED_TRACE(country);
    // The eight '#' bytes behind the 31 bytes of room are guards: a write past the room changes
    // one of them.
    std::vector<char> room(31 + 8, '#');
    memset(room.data(), 'A', 30);
    room[30] = 0;
    EXPECT_EQ(CodePage(room.data(), 31, 31, country, 1252), 1);
    EXPECT_EQ(std::string(room.data()), std::string(30, 'A'));
    for (size_t i = 31; i < room.size(); ++i) EXPECT_EQ(room[i], '#') << i;
    // A field without a terminator in its room: the rules write no zero past it.
    std::vector<char> tight(30 + 8, '#');
    // Here the limit of 31 is larger than the room of 30, so the room has to win.
    memset(tight.data(), 'B', 30);
    EXPECT_EQ(CodePage(tight.data(), 31, 30, country, 1252), 1);
    for (size_t i = 30; i < tight.size(); ++i) EXPECT_EQ(tight[i], '#') << i;
  }
  // The European rules look at 30 characters at most, whatever the limit.
  std::string longer(40, '~');
  std::vector<char> room(longer.begin(), longer.end());
  room.push_back(0);
  // The room is 41 bytes and the limit 40, yet the text ends after 30 dots. The remaining tildes
  // lie behind the new terminator.
  CodePage(room.data(), 40, room.size(), 3, 1252);
  EXPECT_EQ(std::string(room.data()), std::string(30, '.')) << "the zero follows the 30 characters";
  // The Japanese lead byte at the limit takes no byte past it.
  char jp[4] = {'a', '\x82', 'b', 0};
  // With a limit of 2 the lead byte at index 1 is the last one examined. Its partner at index 2
  // must stay 'b'.
  CodePage(jp, 2, sizeof jp, 0, 936);
  EXPECT_EQ(std::string(jp, 3), std::string("a.b"));
}

// The result is an allocation the caller owns, so it is copied before ZySrvcMemFree releases it. A
// null result becomes "(none)" to keep it apart from an empty string.
std::string Dial(const char* prefix, const char* number, DWORD country) {
  char* s = NormalizeDialString(prefix, number, country);
  if (!s) return "(none)";
  std::string out = s;
  ZySrvcMemFree(s);
  return out;
}

// The rules act on prefix and number joined: "9" and "5551234" become "9,5551234", then
// "9p5551234". Whether a P survives depends on what follows it, so "1P2PP" loses the first and
// keeps the last two.
TEST(DialString, Preparation) {
  struct Case {
    const char* prefix;
    const char* number;
    DWORD country;
    const char* out;
    const char* why;
  } cases[] = {
      {"", " 03,,1234p", 1, "03pp1234", "blanks dropped, commas as pauses, a trailing pause dropped"},
      {"", "T123", 25, "M123", "country 25 marks T as M"},
      {"", "T1T2", 3, "T12", "only the first T"},
      {"", "   ", 1, "(none)", "blanks only"},
      {"", "", 3, "(none)", "nothing at all"},
      {"", ",p,12", 1, "12", "no pause leads the dial string"},
      {"", "12,,", 1, "12", "a comma that ends the text is no pause; the pause before it is dropped as trailing"},
      {"", "1.2.", 3, "1.2.", "dots kept in Europe"},
      {"", ".12", 3, "12", "but not first"},
      {"", "1.2", 1, "12", "and not in North America"},
      {"", "1P2PP", 1, "12PP", "only the trailing P's stay"},
      {"", "#*+0123456789", 0, "#*+0123456789", "the dial characters"},
      {"", "R1E2E3M4M5R", 3, "R1E23M45", "Europe: R first only, the first E and M"},
      {"", "R1E2M3", 1, "123", "outside Europe E, M and R are dropped"},
      {"", "12ab()-/", 3, "12", "letters and punctuation dropped"},
      {"9", "5551234", 1, "9p5551234", "a prefix gets its comma, which dials as a pause"},
      {"9E", "5551234", 3, "9E5551234", "a prefix ending in E keeps its end"},
      {"0P", "12", 3, "012", "P is kept only when nothing but P follows"},
      {"",
       "12\x82\xA0"
       "3",
       0, "12..3", "a double-byte character in Japan"},
      {"", "12\x82", 1, "12..", "a lead byte at the end stays within the text"},
      {"", "12\x82\xA0", 3, "12", "no double-byte characters in Europe"},
      {"", "1T2", 25, "1M2", "country 25 is European too"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dial(c.prefix, c.number, c.country), c.out) << c.why;
  // A null prefix counts as an empty one, and a null number gives no string, just as an empty one
  // does.
  EXPECT_EQ(Dial(nullptr, "12", 1), "12");
  EXPECT_EQ(Dial("", nullptr, 1), "(none)");
}

TEST(DialString, LongestTextsStayInTheirAllocation) {
  // Every byte a lead byte but the last: the allocation holds the dots.
  std::string lead(200, '\x81');
  for (DWORD country : {0u, 1u, 2u, 3u, 25u})
    for (const std::string& prefix : {std::string(), std::string("9"), lead.substr(0, 3)}) {
      char* s = NormalizeDialString(prefix.c_str(), lead.c_str(), country);
      if (s) {
        // The bound is prefix, joining comma, number and one extra byte, because a lone lead byte
        // at the end turns into two dots. For prefix "9" that is 1 + 1 + 200 + 1 = 203.
        EXPECT_LE(strlen(s), prefix.size() + 1 + lead.size() + 1);
        ZySrvcMemFree(s);
      }
    }
}

TEST(AnsiCodePage, ReadFromTheRootsRegistry) {
  // This holds only while no ACP value exists, so it has to come before the writes below.
  EXPECT_EQ(mfd::ReadAnsiCodePage(), 0u) << "no value: an unknown code page";
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  struct Case {
    const char* text;
    DWORD expect;
  } cases[] = {{"1250", 1250}, {"1251", 1251}, {"936", 936}, {"12x", 0}, {"", 0}, {"99999999", 0}};
  for (const Case& c : cases) {
    // The size includes the terminating zero, as a REG_SZ value should.
    ASSERT_EQ(RegSetValueExA(key, "ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.text),
                             static_cast<DWORD>(strlen(c.text) + 1)),
              ERROR_SUCCESS);
    EXPECT_EQ(mfd::ReadAnsiCodePage(), c.expect) << c.text;
  }
  // The number would be a valid code page as text, so only the value's type can cause the 0.
  DWORD number = 1250;
  ASSERT_EQ(RegSetValueExA(key, "ACP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(mfd::ReadAnsiCodePage(), 0u) << "a number where text belongs";
  // Removing the value restores the state that the first expectation relies on.
  RegDeleteValueA(key, "ACP");
  RegCloseKey(key);
}

}  // namespace
