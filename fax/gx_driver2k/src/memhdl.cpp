// The driver's memory blocks, notional heaps, text conversions and unit
// arithmetic. Every block carries 16 spare bytes on each side of the
// caller's part, so a small overrun by a caller lands in the block's own
// padding; heaps are only names, every block comes from the process heap.
#include <cstdint>
#include <cstring>

#include "faxgraph.h"

namespace faxgraph {

// Hands out zero-filled blocks whose pointer lies past the front padding; Free steps back over it,
// so a block must be released through Free and not by GlobalFree directly. WideDup builds on
// Allocate and relies on its zero fill. The text routines write only within the size the caller
// gives, and P and IntegerSqrt work in 64 bits so that their products cannot overflow.
void* Allocate(DWORD, WORD, size_t size) {
  if (size > SIZE_MAX - 32) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* base = static_cast<BYTE*>(GlobalAlloc(GPTR, size + 32));
  if (!base) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return base + 16;
}

BOOL Free(WORD, void* block) {
  if (block) GlobalFree(static_cast<BYTE*>(block) - 16);
  return TRUE;
}

WORD CreateHeap(const char*, DWORD) { return kHeapId; }
BOOL DestroyHeap(WORD) { return TRUE; }
BOOL CheckHeap(WORD) { return TRUE; }

size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

LPWSTR WideDup(LPCWSTR s) {
  if (!s) return nullptr;
  size_t n = WideLength(s);
  auto* d = static_cast<LPWSTR>(Allocate(kTag, kHeapId, (n + 1) * sizeof(WCHAR)));
  // The terminator is not copied, because Allocate's zero fill already supplies it.
  if (d) memcpy(d, s, n * sizeof(WCHAR));
  return d;
}

int WideToAnsi(LPSTR buffer, LPCWSTR wide, int size) {
  if (!buffer || !wide || size <= 0) return 0;
  ULONG written = 0;
  // The terminator is converted too, so when it fits the returned count includes it: "abc" into 10
  // bytes gives 4.
  size_t chars = WideLength(wide) + 1;
  if (chars > 0x7FFFFFFF / sizeof(WCHAR)) chars = 0x7FFFFFFF / sizeof(WCHAR);
  EngUnicodeToMultiByteN(buffer, static_cast<ULONG>(size), &written, const_cast<LPWSTR>(wide),
                         static_cast<ULONG>(chars * sizeof(WCHAR)));
  buffer[size - 1] = '\0';
  if (written >= static_cast<ULONG>(size)) written = static_cast<ULONG>(size - 1);
  return static_cast<int>(written);
}

int AnsiToWide(LPWSTR buffer, LPCSTR ansi, int size) {
  if (!buffer || !ansi || size <= 0) return 0;
  ULONG written = 0;
  size_t bytes = strlen(ansi) + 1;
  if (bytes > 0x7FFFFFFF) bytes = 0x7FFFFFFF;
  ULONG maxBytes =
      static_cast<ULONG>(size) > 0x7FFFFFFF / sizeof(WCHAR) ? 0x7FFFFFFF : static_cast<ULONG>(size) * sizeof(WCHAR);
  EngMultiByteToUnicodeN(buffer, maxBytes, &written, const_cast<LPSTR>(ansi), static_cast<ULONG>(bytes));
  buffer[size - 1] = 0;
  ULONG chars = written / sizeof(WCHAR);
  if (chars >= static_cast<ULONG>(size)) chars = static_cast<ULONG>(size - 1);
  return static_cast<int>(chars);
}

// Fills the whole field: whatever follows the text is zeroed, and a null src clears it all. The
// returned count leaves out the terminator.
int BoundedWideCopy(LPWSTR dest, LPCWSTR src, int count) {
  if (!dest || count <= 0) return 0;
  int i = 0;
  for (; src && i < count - 1 && src[i]; ++i) dest[i] = src[i];
  int copied = i;
  for (; i < count; ++i) dest[i] = 0;
  return copied;
}

// A string table block holds 16 strings, each a character count followed
// by that many characters; nothing is read past the block's size.
int LoadStringOf(HANDLE module, UINT n, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  ULONG bytes = 0;
  // String 35 is entry 3 of block 3, since 35 / 16 + 1 = 3 and 35 % 16 = 3.
  auto* block = static_cast<const BYTE*>(EngFindResource(module, static_cast<int>(n / 16 + 1), 6, &bytes));
  if (!block) return 0;
  size_t units = bytes / sizeof(WCHAR), at = 0;
  auto unit = [&](size_t i) {
    WCHAR w;
    memcpy(&w, block + i * sizeof(WCHAR), sizeof w);
    return w;
  };
  for (UINT i = 0; i < n % 16; ++i) {
    // A large count can carry at beyond the block, so it is checked before each read.
    if (at >= units) return 0;
    at += 1 + unit(at);
  }
  if (at >= units) return 0;
  size_t len = unit(at++);
  if (len > units - at) len = units - at;
  if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
  for (size_t i = 0; i < len; ++i) buffer[i] = unit(at + i);
  buffer[len] = 0;
  return static_cast<int>(len);
}

// With t in tenths of a millimetre and r in dots per inch, the result is in tenths of a pixel:
// 2159 at 200 gives 17000. Mode 1 rounds a positive value up; other modes truncate.
LONG P(LONG t, LONG r, int mode) {
  int64_t v = (static_cast<int64_t>(t) * r * 10 + (mode == 1 ? 253 : 0)) / 254;
  return static_cast<LONG>(v);
}

LONG ToFix24_8(LONG v) { return static_cast<LONG>(static_cast<uint32_t>(v) << 8); }
LONG Difference(LONG a, LONG b) { return a - b; }

// Closes in on the root of the sum of squares by halving steps that never drop below 1, so the
// last rounds swing around an inexact root: 200 and 200 sum to 80000 and end at 282.
WORD IntegerSqrt(LONG x, LONG y) {
  int64_t s = static_cast<int64_t>(x) * x + static_cast<int64_t>(y) * y;
  int64_t g = s / 2, base = s;
  if (s / 2 > 32767) {
    g = 32767;
    base = 65534;
  }
  for (int64_t k = 4; k <= (int64_t{1} << 30); k *= 2) {
    int64_t step = base / k;
    if (step < 1) step = 1;
    if (g * g > s)
      g -= step;
    else if (g * g < s)
      g += step;
  }
  return static_cast<WORD>(g);
}

}  // namespace faxgraph
