// Conversions between WAB's blocks and the store's. A value array's blocks
// are chained to the array, so freeing the array on its side frees every
// string and identifier in it; a list's entries each own a block of their
// own, as the store's UABFreeProws and UABFreePadrlist expect.
#include "convert.h"

#include <cstdint>
#include <cstring>

#include "win/kernel.h"

namespace abwab {

namespace {

// Sizes past 32 bits are refused as a failed allocation.
bool Fits(uint64_t size) { return size <= 0xFFFFFFF0u; }

// Counts WCHAR units up to but not including the terminator. The pointer must not be null, so
// callers test it first and add 1 when they size a copy.
size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

Side Other(Side side) { return side == Side::kStore ? Side::kWab : Side::kStore; }

// Keeps the property's identifier and swaps only its type for PT_ERROR, so a reader can still tell
// which property failed. The union is cleared first to drop a pointer or count left by a partial
// copy.
void ErrorValue(SPropValue* dst, ULONG tag, HRESULT hr) {
  dst->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
  dst->dwAlignPad = 0;
  memset(&dst->Value, 0, sizeof dst->Value);
  dst->Value.err = hr;
}

// 13 becomes 16, while 16 and 0 stay as they are. Carved pieces therefore start on 8-byte
// boundaries whenever the first one does.
uint64_t Round8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// Where a value's blocks come from: chained to the array's block one by one,
// or carved from the rest of one block sized beforehand (an address list's
// entry: one allocation per row instead of one per string, which is what a
// contents table of thousands of rows costs most: BM_AbookQueryRows in
// bench/bench_wab.cpp went from about 120,000 to 470,000 rows a second).
struct Arena {
  const Sides& s;
  Side target;
  // Used only when chaining: the block that new blocks are attached to and freed with.
  void* parent;
  // The next free byte, moved up by Get. Pieces carved here are part of the one block and must not
  // be freed on their own.
  BYTE* at = nullptr;  // carving when set
  BYTE* end = nullptr;

  HRESULT Get(uint64_t size, void** out) {
    *out = nullptr;
    if (at) {
      size = Round8(size);
      // The rounded size is compared with what is left, so ValueBytes must have counted each piece
      // with the same rounding. A count that falls short makes this value fail and does not run
      // over the block's end.
      if (size > static_cast<uint64_t>(end - at)) return MAPI_E_NOT_ENOUGH_MEMORY;
      *out = at;
      at += size;
      return S_OK;
    }
    if (!Fits(size)) return MAPI_E_NOT_ENOUGH_MEMORY;
    return s.More(target, static_cast<ULONG>(size), parent, out);
  }
};

// A copy of `size` bytes, or null for none.
HRESULT CopyBytes(Arena& a, const void* src, uint64_t size, void** out) {
  *out = nullptr;
  // No bytes is a success with a null pointer. An empty string does not end here, because its
  // callers count the terminator: "" has size 1 and gets a block.
  if (!src || !size) return S_OK;
  HRESULT hr = a.Get(size, out);
  if (FAILED(hr)) return hr;
  memcpy(*out, src, size);
  return S_OK;
}

// The identifier's bytes as they go to `target`: the prefix taken off toward
// WAB, put on toward the store, never doubled or stripped twice.
HRESULT CopyEntryId(Arena& a, const SBinary& src, SBinary* dst) {
  const Sides& s = a.s;
  const Side target = a.target;
  dst->cb = src.cb;
  dst->lpb = nullptr;
  // Deciding by the bytes and not by the direction alone is what makes a repeated conversion
  // harmless: an identifier already in the target's form drops through to the plain copy at the
  // end.
  bool prefixed = HasPrefix(s, src.cb, src.lpb);
  if (target == Side::kWab && prefixed) {
    void* p = nullptr;
    // HasPrefix holds only for cb above kPrefixSize, so this subtraction leaves at least one byte.
    HRESULT hr = CopyBytes(a, src.lpb + kPrefixSize, src.cb - kPrefixSize, &p);
    if (FAILED(hr)) return hr;
    dst->cb = src.cb - kPrefixSize;
    dst->lpb = static_cast<LPBYTE>(p);
    return S_OK;
  }
  if (target == Side::kStore && !prefixed) {
    // Added in 64 bits, so a cb near the 32-bit limit is refused by Fits and does not wrap to a
    // small block. An empty identifier still gets a block holding the prefix alone.
    uint64_t size = uint64_t(src.cb) + kPrefixSize;
    if (!Fits(size)) return MAPI_E_NOT_ENOUGH_MEMORY;
    void* p = nullptr;
    HRESULT hr = a.Get(size, &p);
    if (FAILED(hr)) return hr;
    auto* b = static_cast<BYTE*>(p);
    // The prefix is four zero bytes followed by the 16 bytes of uid, with WAB's own identifier
    // after it. IdToStore writes the same form.
    memset(b, 0, 4);
    memcpy(b + 4, s.uid, 16);
    if (src.cb && src.lpb) memcpy(b + kPrefixSize, src.lpb, src.cb);
    dst->cb = static_cast<ULONG>(size);
    dst->lpb = b;
    return S_OK;
  }
  void* p = nullptr;
  HRESULT hr = CopyBytes(a, src.lpb, src.cb, &p);
  dst->lpb = static_cast<LPBYTE>(p);
  return hr;
}

// The element size of the fixed-size multi-valued types, or 0.
size_t ElementSize(ULONG type) {
  // The flag is masked off so that PT_MV_LONG and PT_LONG share a case. Strings and binaries give
  // 0, which sends the callers on to their own branches for them.
  switch (type & ~MV_FLAG) {
    case PT_I2:
      return sizeof(short);
    case PT_LONG:
    case PT_R4:
      return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
      return 8;
    case PT_CLSID:
      return 16;
    default:
      return 0;
  }
}

HRESULT CopyMulti(Arena& a, const SPropValue& src, SPropValue* dst) {
  ULONG type = PROP_TYPE(src.ulPropTag);
  // Every multi-valued array has the {count, pointer} shape.
  const ULONG count = src.Value.MVbin.cValues;
  const void* items = src.Value.MVbin.lpbin;
  // Count and pointer stay zero until the block is complete, so an early return leaves a valid
  // empty array.
  dst->Value.MVbin.cValues = 0;
  dst->Value.MVbin.lpbin = nullptr;
  if (!count || !items) return S_OK;
  void* block = nullptr;
  if (size_t each = ElementSize(type)) {
    HRESULT hr = CopyBytes(a, items, uint64_t(count) * each, &block);
    if (FAILED(hr)) return hr;
  } else if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) {
    const bool wide = type == PT_MV_UNICODE;
    const size_t unit = wide ? sizeof(WCHAR) : 1;
    auto* const* ptrs = static_cast<void* const*>(items);
    // One block holds the pointer table and then the strings. With 8-byte pointers, "ab" and "c"
    // take 16 + 3 + 2 = 21 bytes. A null string adds nothing beyond its slot.
    uint64_t size = uint64_t(count) * sizeof(void*);
    for (ULONG i = 0; i < count; ++i)
      if (ptrs[i])
        size +=
            ((wide ? WideLength(static_cast<const WCHAR*>(ptrs[i])) : strlen(static_cast<const char*>(ptrs[i]))) + 1) *
            unit;
    HRESULT hr = a.Get(size, &block);
    if (FAILED(hr)) return hr;
    auto** out = static_cast<void**>(block);
    BYTE* at = static_cast<BYTE*>(block) + count * sizeof(void*);
    for (ULONG i = 0; i < count; ++i) {
      // A null string keeps its slot, so the strings after it keep their index.
      out[i] = nullptr;
      if (!ptrs[i]) continue;
      size_t n =
          ((wide ? WideLength(static_cast<const WCHAR*>(ptrs[i])) : strlen(static_cast<const char*>(ptrs[i]))) + 1) *
          unit;
      memcpy(at, ptrs[i], n);
      out[i] = at;
      at += n;
    }
  } else if (type == PT_MV_BINARY) {
    // Elements are copied byte for byte. The identifier prefix is handled only for the
    // single-valued tags of IsEntryIdTag.
    auto* bins = static_cast<const SBinary*>(items);
    // As with strings, the SBinary table comes first and the bytes follow it. The second loop must
    // skip and advance by the same rules as this sum, or the last element would overrun the block.
    uint64_t size = uint64_t(count) * sizeof(SBinary);
    for (ULONG i = 0; i < count; ++i)
      if (bins[i].lpb) size += bins[i].cb;
    HRESULT hr = a.Get(size, &block);
    if (FAILED(hr)) return hr;
    auto* out = static_cast<SBinary*>(block);
    BYTE* at = static_cast<BYTE*>(block) + count * sizeof(SBinary);
    for (ULONG i = 0; i < count; ++i) {
      out[i].cb = bins[i].cb;
      out[i].lpb = nullptr;
      if (!bins[i].lpb || !bins[i].cb) continue;
      memcpy(at, bins[i].lpb, bins[i].cb);
      out[i].lpb = at;
      at += bins[i].cb;
    }
  } else {
    return S_OK;  // a type of no known layout: count 0, no elements
  }
  dst->Value.MVbin.cValues = count;
  dst->Value.MVbin.lpbin = static_cast<SBinary*>(block);
  return S_OK;
}

// Declared ahead because CopyValues needs it here, while the definition comes after the public
// CopyValue.
HRESULT CopyValueIn(Arena& a, const SPropValue& src, SPropValue* dst);

// What a value's copy takes beyond its 16 or 24 bytes, by the rules of
// CopyValueIn, each piece rounded as the arena carves it.
uint64_t ValueBytes(const Sides& s, Side target, const SPropValue& v) {
  // Whoever changes what CopyValueIn, CopyMulti or CopyEntryId allocates must change this sum too.
  // If it is too small, the arena runs out and the last values of an entry turn into error values.
  const ULONG type = PROP_TYPE(v.ulPropTag);
  if (type & MV_FLAG) {
    const ULONG count = v.Value.MVbin.cValues;
    if (!count || !v.Value.MVbin.lpbin) return 0;
    if (size_t each = ElementSize(type)) return Round8(uint64_t(count) * each);
    if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) {
      const bool wide = type == PT_MV_UNICODE;
      auto* const* ptrs = reinterpret_cast<void* const*>(v.Value.MVbin.lpbin);
      uint64_t size = uint64_t(count) * sizeof(void*);
      for (ULONG i = 0; i < count; ++i)
        if (ptrs[i])
          size += ((wide ? WideLength(static_cast<const WCHAR*>(ptrs[i])) : strlen(static_cast<const char*>(ptrs[i]))) +
                   1) *
                  (wide ? sizeof(WCHAR) : 1);
      return Round8(size);
    }
    if (type == PT_MV_BINARY) {
      uint64_t size = uint64_t(count) * sizeof(SBinary);
      for (ULONG i = 0; i < count; ++i)
        if (v.Value.MVbin.lpbin[i].lpb) size += v.Value.MVbin.lpbin[i].cb;
      return Round8(size);
    }
    // CopyMulti gives a type of unknown layout no block, so it costs nothing here either.
    return 0;
  }
  switch (type) {
    case PT_STRING8:
      return v.Value.lpszA ? Round8(strlen(v.Value.lpszA) + 1) : 0;
    case PT_UNICODE:
      return v.Value.lpszW ? Round8((WideLength(v.Value.lpszW) + 1) * sizeof(WCHAR)) : 0;
    case PT_CLSID:
      return v.Value.lpguid ? Round8(sizeof(GUID)) : 0;
    case PT_BINARY: {
      const SBinary& b = v.Value.bin;
      // The size depends on the direction: a prefixed identifier shrinks by kPrefixSize toward WAB
      // and an unprefixed one grows by it toward the store. One already in the right form is
      // counted by the last return.
      if (IsEntryIdTag(v.ulPropTag)) {
        bool prefixed = HasPrefix(s, b.cb, b.lpb);
        if (target == Side::kWab && prefixed) return Round8(b.cb - kPrefixSize);
        if (target == Side::kStore && !prefixed) return Round8(uint64_t(b.cb) + kPrefixSize);
      }
      return b.lpb && b.cb ? Round8(b.cb) : 0;
    }
    default:
      // The remaining types sit inside the value itself and need no extra bytes.
      return 0;
  }
}

// An entry's values in one block of their own on the target side, every
// string and identifier carved from its end.
HRESULT CopyValues(const Sides& s, Side target, ULONG count, const SPropValue* src, LPSPropValue* out) {
  *out = nullptr;
  if (!src || !count) return S_OK;
  // With 24-byte values, a long and the string "abc" take 48 for the array plus 8 for the four
  // string bytes rounded up, 56 in all.
  uint64_t head = uint64_t(count) * sizeof(SPropValue), size = head;
  for (ULONG i = 0; i < count; ++i) size += ValueBytes(s, target, src[i]);
  if (!Fits(size)) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* block = nullptr;
  HRESULT hr = s.Alloc(target, static_cast<ULONG>(size), &block);
  if (FAILED(hr)) return hr;
  auto* dst = static_cast<LPSPropValue>(block);
  // Carving starts right behind the value array. Its 16- or 24-byte elements keep that point a
  // multiple of 8 from the block's start.
  Arena a{s, target, block, static_cast<BYTE*>(block) + head, static_cast<BYTE*>(block) + size};
  // The result is not looked at, because a value that fails has already become an error value. The
  // entry keeps its count and its other values.
  for (ULONG i = 0; i < count; ++i) CopyValueIn(a, src[i], &dst[i]);
  *out = dst;
  return S_OK;
}

}  // namespace

HRESULT Sides::Alloc(Side side, ULONG size, void** out) const {
  *out = nullptr;
  // A side that has not been set up reports MAPI_E_NOT_INITIALIZED and is not called through a
  // null pointer.
  HRESULT hr = side == Side::kStore ? (storeAlloc ? storeAlloc(size, out) : MAPI_E_NOT_INITIALIZED)
                                    : (wab ? wab->AllocateBuffer(size, out) : MAPI_E_NOT_INITIALIZED);
  // A success that delivers no block counts as out of memory, so callers may use the pointer after
  // testing the result alone.
  if (SUCCEEDED(hr) && !*out) hr = MAPI_E_NOT_ENOUGH_MEMORY;
  return hr;
}

HRESULT Sides::More(Side side, ULONG size, void* parent, void** out) const {
  *out = nullptr;
  // The new block belongs to parent and goes when parent is freed, so callers keep no separate
  // pointer for cleaning up.
  HRESULT hr = side == Side::kStore ? (storeMore ? storeMore(size, parent, out) : MAPI_E_NOT_INITIALIZED)
                                    : (wab ? wab->AllocateMore(size, parent, out) : MAPI_E_NOT_INITIALIZED);
  if (SUCCEEDED(hr) && !*out) hr = MAPI_E_NOT_ENOUGH_MEMORY;
  return hr;
}

void Sides::Free(Side side, void* block) const {
  // Null is accepted, which lets the conversions free an absent source and FreeList pass over
  // entries that were never filled.
  if (!block) return;
  if (side == Side::kStore) {
    if (storeFree) storeFree(block);
  } else if (wab) {
    wab->FreeBuffer(block);
  }
}

bool HasPrefix(const Sides& s, ULONG cb, const void* id) {
  // An identifier that is just the prefix, with nothing behind it, does not count as prefixed.
  // Length and readability are tested before the comparison touches the bytes.
  if (cb <= kPrefixSize || !id || IsBadReadPtr(id, cb)) return false;
  // Only the uid is compared; the four bytes before it may hold anything.
  return memcmp(static_cast<const BYTE*>(id) + 4, s.uid, 16) == 0;
}

// Other binary properties are copied unchanged, even if their bytes happen to look like an
// identifier.
bool IsEntryIdTag(ULONG tag) { return tag == PR_ENTRYID || tag == PR_DEF_CREATE_DL || tag == PR_DEF_CREATE_MAILUSER; }

HRESULT CopyValue(const Sides& s, Side target, const SPropValue& src, SPropValue* dst, void* parent) {
  // With no carving range set, the arena chains each block to parent, so parent must come from the
  // target side's allocator.
  Arena a{s, target, parent};
  return CopyValueIn(a, src, dst);
}

namespace {

HRESULT CopyValueIn(Arena& a, const SPropValue& src, SPropValue* dst) {
  const Side target = a.target;
  const ULONG tag = src.ulPropTag;
  const ULONG type = PROP_TYPE(tag);
  dst->ulPropTag = tag;
  dst->dwAlignPad = 0;
  // The whole union is cleared because a value may fill only part of it, and the copy should not
  // carry leftover bytes of the new block.
  memset(&dst->Value, 0, sizeof dst->Value);
  HRESULT hr = S_OK;
  void* p = nullptr;
  if (type & MV_FLAG) {
    hr = CopyMulti(a, src, dst);
  } else {
    switch (type) {
      case PT_STRING8:
        hr = CopyBytes(a, src.Value.lpszA, src.Value.lpszA ? strlen(src.Value.lpszA) + 1 : 0, &p);
        dst->Value.lpszA = static_cast<LPSTR>(p);
        break;
      case PT_UNICODE:
        hr = CopyBytes(a, src.Value.lpszW, src.Value.lpszW ? (WideLength(src.Value.lpszW) + 1) * sizeof(WCHAR) : 0, &p);
        dst->Value.lpszW = static_cast<LPWSTR>(p);
        break;
      case PT_CLSID:
        hr = CopyBytes(a, src.Value.lpguid, sizeof(GUID), &p);
        dst->Value.lpguid = static_cast<LPGUID>(p);
        break;
      case PT_BINARY:
        if (IsEntryIdTag(tag)) {
          hr = CopyEntryId(a, src.Value.bin, &dst->Value.bin);
        } else {
          dst->Value.bin.cb = src.Value.bin.cb;
          hr = CopyBytes(a, src.Value.bin.lpb, src.Value.bin.cb, &p);
          dst->Value.bin.lpb = static_cast<LPBYTE>(p);
        }
        break;
      default:
        // The value is complete in the union, so copying the union is enough.
        dst->Value = src.Value;
        // A modifiable container is also reported to the store as able to hold recipients: flags
        // of 4 become 5. Toward WAB the flags pass unchanged.
        if (tag == PR_CONTAINER_FLAGS && target == Side::kStore && (dst->Value.ul & AB_MODIFIABLE))
          dst->Value.ul |= AB_RECIPIENTS;
        break;
    }
  }
  // The caller gets the failure both ways, as the result and as an error value in dst, so an array
  // with a failed element can still be read and freed.
  if (FAILED(hr)) ErrorValue(dst, tag, hr);
  return hr;
}

}  // namespace

HRESULT ValuesToStore(const Sides& s, ULONG count, LPSPropValue source, LPSPropValue* out) {
  *out = nullptr;
  HRESULT hr = S_OK;
  if (source) {
    // A count of 0 still allocates one slot, so a source that exists gives a non-null result.
    uint64_t size = uint64_t(count ? count : 1) * sizeof(SPropValue);
    void* block = nullptr;
    hr = Fits(size) ? s.Alloc(Side::kStore, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
    if (SUCCEEDED(hr)) {
      auto* dst = static_cast<LPSPropValue>(block);
      // Each value's blocks are chained to the array. One that fails stays in the array as an
      // error value, and the call as a whole still succeeds.
      for (ULONG i = 0; i < count; ++i) CopyValue(s, Side::kStore, source[i], &dst[i], block);
      *out = dst;
    }
  }
  // The source is consumed even when the allocation failed, so the caller must not use or free it
  // afterwards.
  s.Free(Side::kWab, source);
  return hr;
}

HRESULT TagsTo(const Sides& s, Side target, LPSPropTagArray source, LPSPropTagArray* out) {
  *out = nullptr;
  if (!source) return S_OK;
  HRESULT hr;
  // The size is worked out in 64 bits from the array's own count. The array holds no pointers, so
  // one flat copy is complete.
  uint64_t size = CbNewSPropTagArray(uint64_t(source->cValues));
  void* block = nullptr;
  hr = Fits(size) ? s.Alloc(target, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
  if (SUCCEEDED(hr)) {
    memcpy(block, source, size);
    *out = static_cast<LPSPropTagArray>(block);
  }
  // WAB's results are freed on every path; a caller's array only once copied.
  if (SUCCEEDED(hr) || target == Side::kStore) s.Free(Other(target), source);
  return hr;
}

HRESULT ProblemsToStore(const Sides& s, LPSPropProblemArray source, LPSPropProblemArray* out) {
  *out = nullptr;
  if (!source) return S_OK;
  // Like a tag array, a problem array has no pointers inside, so header and entries move in one
  // copy.
  uint64_t size = CbNewSPropProblemArray(uint64_t(source->cProblem));
  void* block = nullptr;
  HRESULT hr = Fits(size) ? s.Alloc(Side::kStore, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
  if (SUCCEEDED(hr)) {
    memcpy(block, source, size);
    *out = static_cast<LPSPropProblemArray>(block);
  }
  s.Free(Side::kWab, source);
  return hr;
}

HRESULT NamesToStore(const Sides& s, ULONG count, LPMAPINAMEID* source, LPMAPINAMEID** out) {
  *out = nullptr;
  if (!source) return S_OK;
  void* block = nullptr;
  uint64_t size = uint64_t(count ? count : 1) * sizeof(LPMAPINAMEID);
  HRESULT hr = Fits(size) ? s.Alloc(Side::kStore, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
  if (SUCCEEDED(hr)) {
    auto** names = static_cast<LPMAPINAMEID*>(block);
    for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
      names[i] = nullptr;
      const MAPINAMEID* n = source[i];
      // An absent name stays null at its index, so the results still line up with what was asked
      // for.
      if (!n) continue;
      // A name of string kind without a string is copied as it is and takes no text space.
      const bool text = n->ulKind == MNID_STRING && n->Kind.lpwstrName;
      // One block per name: the structure, room for a GUID, then the text with its terminator. The
      // GUID's room is reserved even when there is none, which keeps the text at a fixed offset.
      uint64_t need = sizeof(MAPINAMEID) + sizeof(GUID) + (text ? (WideLength(n->Kind.lpwstrName) + 1) * 2 : 0);
      void* p = nullptr;
      hr = Fits(need) ? s.More(Side::kStore, static_cast<ULONG>(need), block, &p) : MAPI_E_NOT_ENOUGH_MEMORY;
      if (FAILED(hr)) break;
      auto* copy = static_cast<MAPINAMEID*>(p);
      auto* guid = reinterpret_cast<GUID*>(copy + 1);
      *copy = *n;
      // The structure copy brought over the source's pointer. It must not survive, because the
      // source is freed below.
      copy->lpguid = nullptr;
      if (n->lpguid) {
        *guid = *n->lpguid;
        copy->lpguid = guid;
      }
      if (text) {
        auto* w = reinterpret_cast<WCHAR*>(guid + 1);
        memcpy(w, n->Kind.lpwstrName, (WideLength(n->Kind.lpwstrName) + 1) * 2);
        copy->Kind.lpwstrName = w;
      }
      names[i] = copy;
    }
    // The names are chained to the block, so this one call also frees those already copied.
    if (FAILED(hr))
      s.Free(Side::kStore, block);
    else
      *out = names;
  }
  s.Free(Side::kWab, source);
  return hr;
}

HRESULT ListTo(const Sides& s, Side target, const ADRLIST* source, LPADRLIST* out) {
  *out = nullptr;
  if (!source) return S_OK;
  uint64_t size = CbNewADRLIST(uint64_t(source->cEntries));
  void* block = nullptr;
  HRESULT hr = Fits(size) ? s.Alloc(target, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
  if (FAILED(hr)) return hr;
  // Zeroing makes a half-built list freeable. If entry 2 of 5 fails, FreeList frees entries 0 and
  // 1 and finds null in the rest.
  memset(block, 0, size);
  auto* list = static_cast<LPADRLIST>(block);
  // Set before the loop because FreeList relies on it to find the entries on the failure path.
  list->cEntries = source->cEntries;
  for (ULONG i = 0; i < source->cEntries; ++i) {
    const ADRENTRY& e = source->aEntries[i];
    list->aEntries[i].ulReserved1 = e.ulReserved1;
    hr = CopyValues(s, target, e.cValues, e.rgPropVals, &list->aEntries[i].rgPropVals);
    if (FAILED(hr)) {
      FreeList(s, target, list);
      return hr;
    }
    // The count follows the block: an entry without values gets 0 and null together. The source
    // list is left for its owner to free.
    list->aEntries[i].cValues = list->aEntries[i].rgPropVals ? e.cValues : 0;
  }
  *out = list;
  return S_OK;
}

HRESULT RowsTo(const Sides& s, Side target, const SRowSet* source, LPSRowSet* out) {
  // The casts below treat a row set as an address list. These checks stop the build if the element
  // size or the array's offset ever differs.
  static_assert(sizeof(SRow) == sizeof(ADRENTRY) && offsetof(SRowSet, aRow) == offsetof(ADRLIST, aEntries));
  return ListTo(s, target, reinterpret_cast<const ADRLIST*>(source), reinterpret_cast<LPADRLIST*>(out));
}

void FreeList(const Sides& s, Side side, LPADRLIST list) {
  if (!list) return;
  // One free per entry is enough, because CopyValues carves the strings and identifiers from the
  // entry's own block. The list goes last, as it holds the pointers.
  for (ULONG i = 0; i < list->cEntries; ++i) s.Free(side, list->aEntries[i].rgPropVals);
  s.Free(side, list);
}

void FreeRows(const Sides& s, Side side, LPSRowSet rows) { FreeList(s, side, reinterpret_cast<LPADRLIST>(rows)); }

HRESULT CopyBack(const Sides& s, const ADRLIST* converted, LPADRLIST caller) {
  if (!converted || !caller) return S_OK;
  // Only entries present in both lists are replaced. With 3 converted and 5 of the caller's, the
  // last 2 stay untouched.
  ULONG n = converted->cEntries < caller->cEntries ? converted->cEntries : caller->cEntries;
  for (ULONG i = 0; i < n; ++i) {
    const ADRENTRY& e = converted->aEntries[i];
    LPSPropValue values = nullptr;
    // The new values are built before the old ones are freed, so a failed allocation costs the
    // caller nothing. Entries already replaced keep their new values.
    HRESULT hr = CopyValues(s, Side::kStore, e.cValues, e.rgPropVals, &values);
    if (FAILED(hr)) return hr;  // this entry and the ones after it stay as they were
    s.Free(Side::kStore, caller->aEntries[i].rgPropVals);
    caller->aEntries[i].ulReserved1 = e.ulReserved1;
    caller->aEntries[i].cValues = values ? e.cValues : 0;
    caller->aEntries[i].rgPropVals = values;
  }
  return S_OK;
}

HRESULT EntryListToWab(const Sides& s, const ENTRYLIST* source, LPENTRYLIST* out) {
  *out = nullptr;
  uint64_t size = uint64_t(source->cValues) * sizeof(SBinary);
  // Precondition: source is not null and each identifier carries the prefix, since kPrefixSize is
  // taken off here without asking HasPrefix.
  for (ULONG i = 0; i < source->cValues; ++i) size += source->lpbin[i].cb - kPrefixSize;
  if (!Fits(size)) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* header = nullptr;
  HRESULT hr = s.Alloc(Side::kWab, sizeof(ENTRYLIST), &header);
  if (FAILED(hr)) return hr;
  auto* list = static_cast<LPENTRYLIST>(header);
  list->cValues = source->cValues;
  // An empty list keeps this null and needs no second block.
  list->lpbin = nullptr;
  if (source->cValues) {
    void* items = nullptr;
    // The items are chained to the header, so freeing the header on WAB's side releases the whole
    // list.
    hr = s.More(Side::kWab, static_cast<ULONG>(size), header, &items);
    if (FAILED(hr)) {
      s.Free(Side::kWab, header);
      return hr;
    }
    list->lpbin = static_cast<SBinary*>(items);
    // The bytes are packed behind the SBinary table. Two identifiers of 10 and 6 bytes after
    // stripping start at offsets 0 and 10 from here.
    BYTE* at = static_cast<BYTE*>(items) + source->cValues * sizeof(SBinary);
    for (ULONG i = 0; i < source->cValues; ++i) {
      ULONG cb = source->lpbin[i].cb - kPrefixSize;
      memcpy(at, source->lpbin[i].lpb + kPrefixSize, cb);
      list->lpbin[i].cb = cb;
      list->lpbin[i].lpb = at;
      at += cb;
    }
  }
  *out = list;
  return S_OK;
}

HRESULT IdToStore(const Sides& s, ULONG cb, LPENTRYID wabId, ULONG* cbOut, LPENTRYID* out) {
  *out = nullptr;
  *cbOut = 0;
  // The prefix is added without a look at the bytes, so wabId must be in WAB's own form.
  // CopyEntryId is the one that checks first.
  uint64_t size = uint64_t(cb) + kPrefixSize;
  void* block = nullptr;
  HRESULT hr = Fits(size) ? s.Alloc(Side::kStore, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
  if (SUCCEEDED(hr)) {
    auto* b = static_cast<BYTE*>(block);
    memset(b, 0, 4);
    memcpy(b + 4, s.uid, 16);
    if (cb && wabId) memcpy(b + kPrefixSize, wabId, cb);
    *cbOut = static_cast<ULONG>(size);
    *out = static_cast<LPENTRYID>(block);
  }
  // Ownership of wabId passes to this call, and it is freed even when no result could be made.
  s.Free(Side::kWab, wabId);
  return hr;
}

HRESULT RootId(const Sides& s, ULONG* cbOut, LPENTRYID* out) {
  *out = nullptr;
  *cbOut = 0;
  void* block = nullptr;
  HRESULT hr = s.Alloc(Side::kStore, kRootIdSize, &block);
  if (FAILED(hr)) return hr;
  // Apart from the uid at offset 4 all bytes are zero. Unlike IdToStore, this takes no identifier
  // from WAB and leaves nothing of WAB's to free.
  memset(block, 0, kRootIdSize);
  memcpy(static_cast<BYTE*>(block) + 4, s.uid, 16);
  *cbOut = kRootIdSize;
  *out = static_cast<LPENTRYID>(block);
  return S_OK;
}

HRESULT SortOrderToStore(const Sides& s, LPSSortOrderSet source, LPSSortOrderSet* out) {
  *out = nullptr;
  if (!source) return S_OK;
  // cSorts counts the whole array behind the header, and the entries hold no pointers, so the flat
  // copy is complete.
  uint64_t size = CbNewSSortOrderSet(uint64_t(source->cSorts));
  void* block = nullptr;
  HRESULT hr = Fits(size) ? s.Alloc(Side::kStore, static_cast<ULONG>(size), &block) : MAPI_E_NOT_ENOUGH_MEMORY;
  if (SUCCEEDED(hr)) {
    memcpy(block, source, size);
    *out = static_cast<LPSSortOrderSet>(block);
  }
  s.Free(Side::kWab, source);
  return hr;
}

}  // namespace abwab
