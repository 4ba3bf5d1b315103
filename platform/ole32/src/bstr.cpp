// The BSTR layout (see ole32/bstr.h): [32-bit byte count][characters][WCHAR 0].
#include "ole32/bstr.h"

#include <cstdint>
#include <cstring>

namespace tl::com {
namespace {
constexpr size_t kPrefix = sizeof(uint32_t);
// The count is 32 bits; keep the whole block well inside it.
constexpr size_t kMaxBytes = 0x7FFFFFF0u;
}  // namespace

// The result points past the count: 6 bytes of text take a 12-byte block, and the caller gets
// block + 4.
BSTR AllocBstrBytes(const void* src, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + bytes + sizeof(WCHAR)));
  if (!block) return nullptr;
  uint32_t count = static_cast<uint32_t>(bytes);
  memcpy(block, &count, kPrefix);
  if (src)
    memcpy(block + kPrefix, src, bytes);
  else
    memset(block + kPrefix, 0, bytes);
  memset(block + kPrefix + bytes, 0, sizeof(WCHAR));
  return reinterpret_cast<BSTR>(block + kPrefix);
}

void FreeBstr(BSTR b) {
  // The allocator knows only the block's start; given b itself it would free nothing.
  if (b) CoTaskMemFree(reinterpret_cast<BYTE*>(b) - kPrefix);
}

UINT BstrByteLen(BSTR b) {
  if (!b) return 0;
  uint32_t count;
  memcpy(&count, reinterpret_cast<BYTE*>(b) - kPrefix, kPrefix);
  return count;
}

// A null b copies to null with ok true, so only ok tells that from a failed allocation.
BSTR CopyBstr(BSTR b, bool* ok) {
  *ok = true;
  if (!b) return nullptr;
  // Going by the stored count, not a terminator, keeps zeros inside the text.
  BSTR c = AllocBstrBytes(b, BstrByteLen(b));
  if (!c) *ok = false;
  return c;
}

}  // namespace tl::com
