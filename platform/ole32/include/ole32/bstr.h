// The BSTR layout, shared by ole32 (property values own BSTRs) and oleaut32
// (the Sys* functions): one task-allocator block holding a 32-bit byte count,
// the characters and a terminator; the BSTR points at the characters.
#pragma once

#include <cstddef>

#include "win/oleauto.h"

namespace tl::com {

// A BSTR of `bytes` bytes copied from `src` (zero-filled when src is null);
// null when the size cannot be represented or the allocation fails.
BSTR AllocBstrBytes(const void* src, size_t bytes);
void FreeBstr(BSTR b);
UINT BstrByteLen(BSTR b);
// A copy of b with its embedded zeros; null in, null out (ok stays true).
BSTR CopyBstr(BSTR b, bool* ok);

}  // namespace tl::com
