// Character functions over the ANSI code page: DBCS-aware walking and ASCII
// case mapping (double-byte characters are left as they are).
#include "win/sysinfo.h"
#include "win/user.h"

namespace {

// Walks and case-maps byte strings one character at a time, a character being one byte or a lead
// byte with its trail byte. Next makes the step and Prev is built on it, while MapBuff and
// MapString take Up or Down as a template argument and step over double-byte pairs. The exported
// functions only choose the code page or the mapping.
bool Lead(UINT cp, char c) { return IsDBCSLeadByteEx(cp, static_cast<BYTE>(c)) != FALSE; }

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Down(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

LPSTR Next(UINT cp, LPCSTR p) {
  if (!p) return nullptr;
  if (!*p) return const_cast<LPSTR>(p);
  // A lead byte right before the terminator counts as one byte, so the walk can't step past the
  // end.
  if (Lead(cp, *p) && p[1]) return const_cast<LPSTR>(p + 2);
  return const_cast<LPSTR>(p + 1);
}

// A trail byte can't be told from a plain one by looking back, so the string is walked again from
// start. With a pair at offsets 0 and 1 and cur at 2, Next gives 2 and the result is 0.
LPSTR Prev(UINT cp, LPCSTR start, LPCSTR cur) {
  if (!start || !cur || cur <= start) return const_cast<LPSTR>(start);
  LPCSTR p = start;
  for (;;) {
    LPCSTR q = Next(cp, p);
    if (q >= cur || q == p) return const_cast<LPSTR>(p);
    p = q;
  }
}

template <char (*F)(char)>
DWORD MapBuff(LPSTR s, DWORD n) {
  if (!s) return 0;
  UINT cp = GetACP();
  DWORD i = 0;
  while (i < n) {
    // A lead byte that ends the buffer has no partner and goes through F, which changes ASCII
    // letters only.
    if (Lead(cp, s[i]) && i + 1 < n) {
      i += 2;
      continue;
    }
    s[i] = F(s[i]);
    ++i;
  }
  return n;
}

template <char (*F)(char)>
LPSTR MapString(LPSTR s) {
  // A pointer whose high word is 0 carries a single character.
  if (IS_INTRESOURCE(s))
    return reinterpret_cast<LPSTR>(
        static_cast<ULONG_PTR>(static_cast<BYTE>(F(static_cast<char>(reinterpret_cast<ULONG_PTR>(s) & 0xFF)))));
  UINT cp = GetACP();
  for (LPSTR p = s; *p;) {
    if (Lead(cp, *p) && p[1]) {
      p += 2;
      continue;
    }
    *p = F(*p);
    ++p;
  }
  return s;
}

}  // namespace

extern "C" {

LPSTR WINAPI CharNextA(LPCSTR p) { return Next(CP_ACP, p); }
LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR cur) { return Prev(CP_ACP, start, cur); }
LPSTR WINAPI CharNextExA(WORD cp, LPCSTR p, DWORD) { return Next(cp, p); }
LPSTR WINAPI CharPrevExA(WORD cp, LPCSTR start, LPCSTR cur, DWORD) { return Prev(cp, start, cur); }

LPSTR WINAPI CharUpperA(LPSTR s) { return MapString<Up>(s); }
LPSTR WINAPI CharLowerA(LPSTR s) { return MapString<Down>(s); }
DWORD WINAPI CharUpperBuffA(LPSTR s, DWORD n) { return MapBuff<Up>(s, n); }
DWORD WINAPI CharLowerBuffA(LPSTR s, DWORD n) { return MapBuff<Down>(s, n); }

BOOL WINAPI IsCharAlphaA(CHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
BOOL WINAPI IsCharAlphaNumericA(CHAR c) { return IsCharAlphaA(c) || (c >= '0' && c <= '9'); }
BOOL WINAPI IsCharUpperA(CHAR c) { return c >= 'A' && c <= 'Z'; }
BOOL WINAPI IsCharLowerA(CHAR c) { return c >= 'a' && c <= 'z'; }

}  // extern "C"
