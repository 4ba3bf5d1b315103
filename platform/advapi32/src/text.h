// Text conversions of the registry: 8-bit names and strings are bytes of the
// machine's ANSI code page (936), wide ones UTF-16; names compare without
// regard to case.
#pragma once

#include <string>

namespace tl::reg {

// 8-bit text to UTF-16. Strict: false on bytes that are not valid in the
// code page; otherwise bad bytes are replaced as the code page layer does.
bool AnsiToWide(const char* s, size_t n, std::u16string* out, bool strict);

// UTF-16 to the code page; characters without a mapping become '?'.
std::string WideToAnsi(const std::u16string& s);

// Upper-cased form used to compare and sort names.
std::u16string Fold(const std::u16string& s);

}  // namespace tl::reg
