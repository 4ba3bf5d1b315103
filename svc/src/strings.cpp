// Number strings and white-space trimming.
#include <cstring>

#include "zysrvc.h"

namespace {

// White space in the C library's sense, tested on the unsigned byte.
bool IsSpace(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r');
}

// Writes value with `positions` digits of `base`, keeping leading zeros only
// in the lowest `width` positions; no kept digit gives "0".
void FormatNumber(DWORD value, LPSTR buffer, WORD width, DWORD base, int positions) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!buffer) return;
  DWORD divisor = 1;
  for (int i = 1; i < positions; ++i) divisor *= base;
  int out = 0;
  bool kept = false;
  for (int pos = positions; pos >= 1; --pos) {
    DWORD digit = value / divisor;
    buffer[out] = kDigits[digit];
    if (digit != 0 || kept || pos <= width) {
      kept = true;
      ++out;
    }
    value %= divisor;
    divisor /= base;
  }
  if (out == 0) buffer[out++] = '0';
  buffer[out] = '\0';
}

}  // namespace

TL_EXPORT void WINAPI ZySrvcInt2StrPad(DWORD value, LPSTR buffer, WORD width) {
  FormatNumber(value, buffer, width, 10, 10);
}

TL_EXPORT void WINAPI ZySrvcInt2Str(DWORD value, LPSTR buffer) { FormatNumber(value, buffer, 0, 10, 10); }

TL_EXPORT void WINAPI ZySrvcInt2Hex(DWORD value, LPSTR buffer, WORD width) {
  FormatNumber(value, buffer, width, 16, 8);
}

TL_EXPORT void WINAPI ZySrvcStripStr(LPSTR text) {
  if (!text) return;
  size_t lead = 0;
  while (text[lead] && IsSpace(text[lead])) ++lead;
  size_t len = std::strlen(text + lead);
  std::memmove(text, text + lead, len + 1);
  while (len > 0 && IsSpace(text[len - 1])) text[--len] = '\0';
}

TL_EXPORT void WINAPI ZySrvcRmBlanks(LPSTR text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in; ++in)
    if (!IsSpace(*in)) *out++ = *in;
  *out = '\0';
}
