// The small helpers on public value and tag arrays that the store's objects
// share: finding, copying with every part a child of one root, and the
// not-found and problem entries.
#include <cstring>

#include "memory.h"
#include "props.h"

namespace uab {

namespace {
// The wildcard works on the wanted side alone, so argument order matters: wanted 0x30010000
// matches 0x3001001E, but not the other way round.
bool SameTag(ULONG wanted, ULONG have) {
  if (PROP_ID(wanted) != PROP_ID(have)) return false;
  return PROP_TYPE(wanted) == PT_UNSPECIFIED || PROP_TYPE(wanted) == PROP_TYPE(have);
}
}  // namespace

// Returns the first match as a pointer into the caller's array, so writing through it changes that
// array; CreateProfile sets service UIDs this way.
LPSPropValue FindValue(LPSPropValue values, ULONG count, ULONG tag) {
  if (!values) return nullptr;
  for (ULONG i = 0; i < count; ++i)
    if (SameTag(tag, values[i].ulPropTag)) return &values[i];
  return nullptr;
}

bool TagInArray(ULONG tag, const SPropTagArray* tags) {
  if (!tags) return false;
  for (ULONG i = 0; i < tags->cValues; ++i)
    if (SameTag(tag, tags->aulPropTag[i])) return true;
  return false;
}

// Compacts the array in place. kept never passes i, so no tag is overwritten before it is read. An
// excluded tag of type PT_UNSPECIFIED removes its property whatever the type.
void RemoveTags(SPropTagArray* tags, const SPropTagArray* excluded) {
  if (!tags || !excluded || excluded->cValues == 0) return;
  ULONG kept = 0;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG t = tags->aulPropTag[i];
    bool drop = false;
    for (ULONG j = 0; j < excluded->cValues && !drop; ++j) drop = SameTag(excluded->aulPropTag[j], t);
    if (!drop) tags->aulPropTag[kept++] = t;
  }
  tags->cValues = kept;
}

HRESULT CopyTagArray(const SPropTagArray* tags, LPSPropTagArray* out) {
  *out = nullptr;
  ULONG size;
  // The 4-byte count plus 4 bytes a tag: three tags take 16 bytes.
  if (!BlockSize(offsetof(SPropTagArray, aulPropTag), tags->cValues, sizeof(ULONG), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  memcpy(p, tags, size);
  *out = static_cast<LPSPropTagArray>(p);
  return S_OK;
}

// Drops binary tags as well as objects. If nothing is left, the copy is freed and the caller gets
// MAPI_E_NOT_FOUND with a null *out.
HRESULT CopyWithoutObjects(const SPropTagArray* tags, LPSPropTagArray* out) {
  *out = nullptr;
  if (!tags || tags->cValues == 0) return E_INVALIDARG;
  LPSPropTagArray copy;
  HRESULT hr = CopyTagArray(tags, &copy);
  if (hr < 0) return hr;
  ULONG kept = 0;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG type = PROP_TYPE(tags->aulPropTag[i]);
    if (type == PT_OBJECT || type == PT_BINARY || type == PT_MV_BINARY) continue;
    copy->aulPropTag[kept++] = tags->aulPropTag[i];
  }
  copy->cValues = kept;
  if (kept == 0) {
    FreeBuffer(copy);
    return MAPI_E_NOT_FOUND;
  }
  *out = copy;
  return S_OK;
}

// Keeps the property id and swaps the type, so 0x3001001E becomes 0x3001000A. The result is a
// warning, not negative, so hr < 0 checks let it pass.
HRESULT NotFoundValue(SPropValue* v, ULONG tag) {
  memset(v, 0, sizeof *v);
  v->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
  v->Value.err = MAPI_E_NOT_FOUND;
  return MAPI_W_ERRORS_RETURNED;
}

// Does no bounds check: the caller must provide room for every entry and start cProblem at zero.
void AddProblem(SPropProblemArray* problems, ULONG index, ULONG tag, SCODE code) {
  if (!problems) return;
  SPropProblem& p = problems->aProblem[problems->cProblem++];
  p.ulIndex = index;
  p.ulPropTag = tag;
  p.scode = code;
}

// Measures the value's data, allocates it in one piece, then packs it. With a null root the data
// becomes a root block of its own. On failure target is left unwritten.
HRESULT CopyValue(SPropValue* target, const SPropValue& source, LPVOID root) {
  ULONG n = 0;
  HRESULT hr = ValueDataSize(source, &n);
  if (hr < 0) return hr;
  BYTE* data = nullptr;
  if (n) {
    void* p;
    if (AllocateIn(n, root, &p) < 0) return E_OUTOFMEMORY;
    data = static_cast<BYTE*>(p);
  }
  PackValue(source, data, target);
  return S_OK;
}

HRESULT CopyValues(const SPropValue* values, ULONG count, LPSPropValue* out) {
  *out = nullptr;
  ULONG size;
  if (!BlockSize(0, count, sizeof(SPropValue), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* array = static_cast<LPSPropValue>(p);
  for (ULONG i = 0; i < count; ++i) {
    // Each value's data is a child of the array, so one FreeBuffer releases everything, including
    // a half-finished copy.
    HRESULT hr = CopyValue(&array[i], values[i], array);
    if (hr < 0) {
      FreeBuffer(array);
      return hr;
    }
  }
  *out = array;
  return S_OK;
}

// The bytes sit right behind the SBinary in the same block, so freeing that block frees both. A
// null source succeeds with a null result.
HRESULT CopyBinary(const SBinary* source, SBinary** out) {
  *out = nullptr;
  if (!source) return S_OK;
  if (source->cb && !source->lpb) return E_INVALIDARG;
  ULONG size;
  if (!BlockSize(sizeof(SBinary), 1, source->cb, &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* b = static_cast<SBinary*>(p);
  b->cb = source->cb;
  b->lpb = source->cb ? reinterpret_cast<LPBYTE>(b + 1) : nullptr;
  if (source->cb) memcpy(b->lpb, source->lpb, source->cb);
  *out = b;
  return S_OK;
}

// Null equals nothing, not even another null, while two empty values are equal whatever their
// pointers.
bool SameBinary(const SBinary* a, const SBinary* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  if (a->cb != b->cb) return false;
  return a->cb == 0 || (a->lpb && b->lpb && memcmp(a->lpb, b->lpb, a->cb) == 0);
}

}  // namespace uab
