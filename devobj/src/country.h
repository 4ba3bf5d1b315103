// The country rules of the fax device object: the translation of the
// device's country code, the character check of a connection id and the
// preparation of a dial string. The rules depend on the country the fax
// client set (attribute ZYAID_RSC_COUNTRY_ID) and, for the connection id in
// European countries, on the host's ANSI code page; the callers pass both,
// so that the rules stand alone.
#pragma once

#include "windows.h"

namespace mfd {

// The country of ZYAID_RSC_COUNTRY_ID selects: 0 the Japanese rules, 1 and 2
// the North American ones, 3 and above the European ones.
enum : DWORD { kCountryJapan = 0, kCountryFirstEuropean = 3, kCountryMarkAsM = 25 };

// The device's country code as the value of ZYAID_RSC_COUNTRY_ID.
DWORD TranslateCountryCode(DWORD deviceCode);

// The host's ANSI code page (the registry's ACP under
// SYSTEM\CurrentControlSet\Control\Nls\CodePage, a decimal number); 0 when
// it cannot be read, which counts as an unknown code page.
DWORD ReadAnsiCodePage();

// Checks a connection id in place: at most `limit` characters up to its
// terminator are made characters the device takes. `size` is the room of
// `text`: nothing is written at or past it (the closing zero of the
// European and Japanese rules included), and a double-byte character whose
// lead byte is the last character ends at the terminator. Always answers 1.
WORD CodePage(char* text, WORD limit, size_t size, DWORD country, DWORD codePage);

// The dial string made from a prefix (may be null or empty) and a number:
// allocated with ZySrvcMemAlloc (the caller frees it with ZySrvcMemFree),
// zero-terminated; null when nothing dialable is left or memory runs out.
char* NormalizeDialString(const char* prefix, const char* number, DWORD country);

}  // namespace mfd
