// Dial-string normalisation and the characters allowed in a fax text.
#include <cstring>
#include <string>

#include "zysrvc.h"

namespace {

constexpr size_t kMaxPrefix = 16;
constexpr size_t kMaxNumber = 120;

// The first byte of a two-byte character in code page 932.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A list of allowed bytes above the basic list: pairs of inclusive ranges.
struct Range {
  unsigned char lo, hi;
};

struct CodePageList {
  DWORD codePage;
  const Range* ranges;
  size_t count;
};

constexpr Range k1250[] = {{0xC1, 0xC2}, {0xC4, 0xC4}, {0xC7, 0xC7}, {0xC9, 0xC9}, {0xCB, 0xCB},
                           {0xCD, 0xCE}, {0xD3, 0xD4}, {0xD6, 0xD6}, {0xDA, 0xDA}, {0xDC, 0xDD},
                           {0xE1, 0xE2}, {0xE4, 0xE4}, {0xE7, 0xE7}, {0xE9, 0xE9}, {0xEB, 0xEB},
                           {0xED, 0xEE}, {0xF3, 0xF4}, {0xF6, 0xF6}, {0xFA, 0xFA}, {0xFC, 0xFD}};
constexpr Range k1251[] = {{0xA3, 0xA3}, {0xA8, 0xA8}, {0xAF, 0xAF}, {0xB2, 0xB3}, {0xB8, 0xB8},
                           {0xBC, 0xC0}, {0xC2, 0xC2}, {0xCA, 0xCA}, {0xCC, 0xCE}, {0xD0, 0xD2},
                           {0xE0, 0xE0}, {0xE5, 0xE5}, {0xEA, 0xEA}, {0xEE, 0xEE}, {0xF0, 0xF1}};
constexpr Range k1252[] = {{0xC0, 0xD6}, {0xD8, 0xDE}, {0xE0, 0xF6}, {0xF8, 0xFE}};
constexpr Range k1254[] = {{0xC0, 0xCF}, {0xD1, 0xD6}, {0xD8, 0xDC}, {0xE0, 0xEF}, {0xF1, 0xF6}, {0xF8, 0xFC}};
constexpr Range k1256[] = {{0xE0, 0xE0}, {0xE2, 0xE2}, {0xE7, 0xEB}, {0xEE, 0xEF},
                           {0xF4, 0xF4}, {0xF9, 0xF9}, {0xFB, 0xFC}};
constexpr Range k1257[] = {{0xA8, 0xA8}, {0xAF, 0xAF}, {0xB8, 0xB8}, {0xBF, 0xBF}, {0xC4, 0xC5},
                           {0xC9, 0xC9}, {0xD3, 0xD3}, {0xD6, 0xD6}, {0xDC, 0xDC}, {0xE4, 0xE5},
                           {0xE9, 0xE9}, {0xF3, 0xF3}, {0xF6, 0xF6}, {0xFC, 0xFC}};
constexpr Range k1258[] = {{0xC0, 0xC2}, {0xC4, 0xCB}, {0xCD, 0xCF}, {0xD1, 0xD1}, {0xD3, 0xD4},
                           {0xD6, 0xD6}, {0xD8, 0xDC}, {0xE0, 0xE2}, {0xE4, 0xEB}, {0xED, 0xEF},
                           {0xF1, 0xF1}, {0xF3, 0xF4}, {0xF6, 0xF6}, {0xF8, 0xFC}};

// r must be an array; a pointer would make the element count wrong.
#define TL_LIST(cp, r) \
  { cp, r, sizeof(r) / sizeof(r[0]) }
constexpr CodePageList kLists[] = {TL_LIST(1250, k1250), TL_LIST(1251, k1251), TL_LIST(1252, k1252),
                                   TL_LIST(1254, k1254), TL_LIST(1256, k1256), TL_LIST(1257, k1257),
                                   TL_LIST(1258, k1258)};
#undef TL_LIST

// Printable ASCII without the backslash and the tilde.
bool InBasicList(unsigned char c) { return (c >= 0x20 && c <= 0x5B) || (c >= 0x5D && c <= 0x7D); }

}  // namespace

// Joins prefix and number, then filters them character by character. Prefix "9" with number "0
// 12,,34p" is read as "9,0 12,,34p" and becomes "9p0 12pp34": commas turn into p, and the last one
// goes.
TL_EXPORT WORD WINAPI ZySrvcNormPhone(LPCSTR prefix, LPSTR number, DWORD countryClass) {
  if (!number) return 0;
  // Looking one byte beyond the limit is enough to tell a string of exactly 16 characters from a
  // longer one.
  size_t prefixLen = prefix ? strnlen(prefix, kMaxPrefix + 1) : 0;
  size_t numberLen = strnlen(number, kMaxNumber + 1);
  if (prefixLen > kMaxPrefix || numberLen > kMaxNumber) return 0;

  std::string in;
  if (prefixLen > 0) {
    in.assign(prefix, prefixLen);
    char last = in.back();
    if (last != 'R' && last != 'P') in += ',';
  }
  in.append(number, numberLen);

  const bool dropLeadBytes = countryClass <= 2;
  std::string out;
  bool wroteT = false, wroteR = false;
  const size_t len = in.size();
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    const bool isLast = i + 1 == len;
    if (dropLeadBytes && IsLeadByte(c)) {
      if (isLast) break;  // no trail byte: the walk ends at the terminator
      // The trail byte can have the value of P, R, T or p, so it is skipped unread along with its
      // lead byte.
      ++i;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      if (!out.empty()) out += ' ';
    } else if (c == ',' || c == 'p') {
      if (!out.empty() && !isLast) out += 'p';
    } else if (c == '.') {
      if (countryClass > 2) out += '.';
    } else if (c == 'P') {
      // Kept only where nothing but P follows: "1P2P" gives "12P", while "12PP" stays whole.
      if (!out.empty() && in.find_first_not_of('P', i + 1) == std::string::npos) out += 'P';
    } else if (c == 'T') {
      if (!wroteT) {
        out += 'T';
        wroteT = true;
      }
    } else if (c == 'R') {
      // R survives only as the first character written, and only for a class above 2.
      if (countryClass > 2 && out.empty() && !wroteR) {
        out += 'R';
        wroteR = true;
      }
    }
  }
  while (!out.empty() && out.back() == 'p') out.pop_back();
  // Prefix, comma and number can reach 16 + 1 + 120 = 137 characters, so the result needs its own
  // check. Every refusal comes before the copy and leaves the caller's number as it was.
  if (out.empty() || out.size() > kMaxNumber) return 0;
  std::memcpy(number, out.c_str(), out.size() + 1);
  return 1;
}

// Class 1 allows the basic list alone, and so does code page 932 with any class but 0. Byte 0xC4
// in code page 1252 is thus valid for class 2 and refused for class 1.
TL_EXPORT WORD WINAPI ZySrvcValidChar(CHAR ch, DWORD codePage, DWORD countryClass) {
  const unsigned char c = static_cast<unsigned char>(ch);
  const bool basicOnly = countryClass == 1 || (countryClass != 0 && codePage == 932);
  // Code page 932 with class 0 has its own ranges, which include the backslash position 0x5C and
  // the single-byte katakana.
  if (!basicOnly && codePage == 932) return ((c >= 0x20 && c <= 0x7D) || (c >= 0xA1 && c <= 0xDF)) ? 1 : 0;
  if (InBasicList(c)) return 1;
  if (basicOnly) return 0;
  for (const CodePageList& l : kLists) {
    if (l.codePage != codePage) continue;
    for (size_t i = 0; i < l.count; ++i)
      if (c >= l.ranges[i].lo && c <= l.ranges[i].hi) return 1;
  }
  // A code page without a list ends here too, so it allows the basic list only.
  return 0;
}
