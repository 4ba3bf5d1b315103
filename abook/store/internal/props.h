// Stored property values (one allocation each, data inline), their registry
// record, the property list, and the helpers on public value arrays.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "win/mapi.h"
#include "win/registry.h"

namespace uab {

// Set since the list was loaded: written when the list is saved.
inline constexpr ULONG kWriteBack = 0x20000;

// One stored value: a native SPropValue whose pointers aim into the data that
// follows the node in the same allocation.
struct UabPropNode {
  UabPropNode* next;
  ULONG flags;
  ULONG dataLength;  // native data bytes after the node
  SPropValue value;
  BYTE* Data() { return reinterpret_cast<BYTE*>(this + 1); }
};
static_assert(sizeof(UabPropNode) % 8 == 0);

// The registry form of one value (a REG_BINARY named by the decimal tag):
// a 24-byte head, then the data area padded to a multiple of 8, at least 8.
inline constexpr size_t kRecordHead = 24;
struct UabPropRecordHead {
  ULONG recordSize;  // 24 + data area = the value's length
  ULONG dataLength;
  ULONG tag;
  ULONG reserved;
  BYTE value[8];  // the value, or {count or 0, pointer slot}
};
static_assert(sizeof(UabPropRecordHead) == kRecordHead && offsetof(UabPropRecordHead, value) == 16);

// The native data size of a value (0 for types without data). MAPI_E_NO_SUPPORT
// for a multi-valued type the store does not keep, E_INVALIDARG for a count
// without elements, E_OUTOFMEMORY when the size does not fit 32 bits.
HRESULT ValueDataSize(const SPropValue& v, ULONG* size);
// Copies v's data into `data` (ValueDataSize bytes) and sets out to v with its
// pointers aimed there.
void PackValue(const SPropValue& v, BYTE* data, SPropValue* out);

// A value's registry record; false when it cannot be represented.
bool EncodeRecord(const UabPropNode& node, BYTE** bytes, ULONG* length);  // bytes: new[]; delete[]
// A node from a registry record named `tag`; null with *why set when the bytes
// are not a valid record (MAPI_E_CORRUPT_DATA-like: E_FAIL) or no memory.
UabPropNode* DecodeRecord(ULONG tag, const BYTE* bytes, ULONG length, HRESULT* why);

UabPropNode* NewPropNode(const SPropValue& v, HRESULT* hr);
void FreePropNode(UabPropNode* n);

class UabPropList {
 public:
  UabPropList() = default;
  ~UabPropList() {
    Clear();
    free(ids_);
    free(slots_);
  }
  UabPropList(const UabPropList&) = delete;
  UabPropList& operator=(const UabPropList&) = delete;

  // Inline, so a caller's loop of finds keeps the identifiers in registers.
  UabPropNode* Find(ULONG id) const;
  HRESULT Set(const SPropValue& v);
  // Appends a built node (its identifier must not be in the list yet);
  // false when out of memory.
  bool Append(UabPropNode* n);
  UabPropNode* Remove(ULONG tag);
  static HRESULT CopyOut(const UabPropNode* n, LPVOID root, SPropValue* target);
  static HRESULT Matches(const UabPropNode* n, const SPropValue& v);
  void SetFlagAll(ULONG flag, bool on);
  HRESULT Save(HKEY key) const;
  HRESULT Load(HKEY key);
  void Clear();
  // Hands the chain of nodes to the caller and leaves the list empty.
  UabPropNode* Detach();
  // Writes the chain's nodes (only those with the write-back flag unless
  // `all`), deleting values of the same identifier under another type.
  static HRESULT SaveChain(HKEY key, const UabPropNode* first, bool all);

  UabPropNode* First() const { return head_; }
  ULONG Count() const { return count_; }
  // The iteration cursor.
  UabPropNode* Start() {
    cursor_ = head_;
    return cursor_;
  }
  UabPropNode* Next() {
    if (cursor_) cursor_ = cursor_->next;
    return cursor_;
  }

 private:
  // Replaces the node of the same identifier in place (keeping its flags,
  // adding the write-back flag) or appends; false when out of memory.
  bool Put(UabPropNode* node);
  long IndexOf(ULONG id) const;
  bool Reserve(ULONG n);

  UabPropNode* head_ = nullptr;
  UabPropNode* tail_ = nullptr;
  UabPropNode* cursor_ = nullptr;
  ULONG count_ = 0;
  uint16_t* ids_ = nullptr;  // identifiers in list order, beside their nodes
  UabPropNode** slots_ = nullptr;
  ULONG capacity_ = 0;
};

// The identifiers sit in one array of 16-bit words beside the nodes'
// pointers, in list order, so a find compares them 32 at a time instead of
// following a link per value through as many allocations: 32 values are one
// group of four compares (BM_PropListFind in bench/bench_abook_props). The
// array's capacity is a multiple of 32, so every load stays inside it.
inline long UabPropList::IndexOf(ULONG id) const {
  if (id > 0xFFFF) return -1;
  const __m128i want = _mm_set1_epi16(static_cast<short>(id));
  // Each group's four compares are packed into one 32-bit mask (a bit per
  // identifier): the only branch taken per group does not depend on where
  // the match is, so finds in any order cost the same.
  for (ULONG base = 0; base < count_; base += 32) {
    const auto* group = reinterpret_cast<const __m128i*>(ids_ + base);
    const __m128i low = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(group), want),
                                        _mm_cmpeq_epi16(_mm_loadu_si128(group + 1), want));
    const __m128i high = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(group + 2), want),
                                         _mm_cmpeq_epi16(_mm_loadu_si128(group + 3), want));
    uint32_t mask =
        static_cast<uint32_t>(_mm_movemask_epi8(low)) | (static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16);
    const ULONG valid = count_ - base;
    if (valid < 32) mask &= (uint32_t{1} << valid) - 1;
    if (mask) return static_cast<long>(base + static_cast<ULONG>(__builtin_ctz(mask)));
  }
  return -1;
}

inline UabPropNode* UabPropList::Find(ULONG id) const {
  long i = IndexOf(id);
  return i < 0 ? nullptr : slots_[i];
}

// Test switch: the Nth registry value write from now fails (1 = the next).
void FailRegistryWriteAt(long n);
// Writes one value as the store does, honouring the test switch.
LONG WriteRegistryValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size);

// ---- helpers on public arrays ----
LPSPropValue FindValue(LPSPropValue values, ULONG count, ULONG tag);
bool TagInArray(ULONG tag, const SPropTagArray* tags);
void RemoveTags(SPropTagArray* tags, const SPropTagArray* excluded);
HRESULT CopyWithoutObjects(const SPropTagArray* tags, LPSPropTagArray* out);
HRESULT NotFoundValue(SPropValue* v, ULONG tag);
void AddProblem(SPropProblemArray* problems, ULONG index, ULONG tag, SCODE code);
HRESULT CopyValue(SPropValue* target, const SPropValue& source, LPVOID root);
HRESULT CopyBinary(const SBinary* source, SBinary** out);
bool SameBinary(const SBinary* a, const SBinary* b);
// A copy of a tag array in a new root block.
HRESULT CopyTagArray(const SPropTagArray* tags, LPSPropTagArray* out);
// A new root array of `count` values, each copied (data as children).
HRESULT CopyValues(const SPropValue* values, ULONG count, LPSPropValue* out);

}  // namespace uab
