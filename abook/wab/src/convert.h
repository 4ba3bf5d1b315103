// The provider's two worlds: the store routes identifiers by the provider UID
// that follows their four flag bytes and frees results with its own routines;
// WAB knows no UID and allocates with its IWABObject. Every call forwarded to
// WAB converts its arguments on the way in and its results on the way out:
// identifiers gain or lose the 20-byte prefix, and every block changes
// allocator. A converted block is made on the target side and its source
// freed on the source side, so WAB's allocator never keeps a block that went
// on to the store.
#pragma once

#include <cstddef>

#include "win/mapi.h"
#include "win/wab.h"

namespace abwab {

// The prefix every identifier handed to the store carries: four flag bytes
// (written as 0), then the provider UID; WAB's own identifier follows.
struct WabEntryId {
  BYTE abFlags[4];
  BYTE uid[16];
  BYTE ab[1];
};
static_assert(offsetof(WabEntryId, uid) == 4 && offsetof(WabEntryId, ab) == 20);
constexpr ULONG kPrefixSize = 20;
constexpr ULONG kRootIdSize = kPrefixSize + 1;

// Where a block is made: the store's side or WAB's.
enum class Side { kStore, kWab };

// The two allocators and the UID, fixed once the provider is open.
struct Sides {
  LPALLOCATEBUFFER storeAlloc = nullptr;
  LPALLOCATEMORE storeMore = nullptr;
  LPFREEBUFFER storeFree = nullptr;
  IWABObject* wab = nullptr;
  const BYTE* uid = nullptr;  // 16 bytes

  HRESULT Alloc(Side side, ULONG size, void** out) const;
  HRESULT More(Side side, ULONG size, void* parent, void** out) const;
  void Free(Side side, void* block) const;
};

// An identifier carries the prefix when it is longer than 20 bytes, readable
// for its size, and bytes 4 to 19 are the provider UID (the flags are not
// compared).
bool HasPrefix(const Sides& s, ULONG cb, const void* id);
// The three single binary properties that hold identifiers.
bool IsEntryIdTag(ULONG tag);

// Copies one value into `dst`, whose blocks are chained to `parent` on the
// target side. A failure leaves `dst` an error value with the code.
HRESULT CopyValue(const Sides& s, Side target, const SPropValue& src, SPropValue* dst, void* parent);

// WAB's value array toward the store (count x value, every value copied);
// the source is freed on WAB's side on every path.
HRESULT ValuesToStore(const Sides& s, ULONG count, LPSPropValue source, LPSPropValue* out);
// A tag array toward `target`; the source freed on the other side (toward
// WAB only once copied, so a caller's array survives a failure).
HRESULT TagsTo(const Sides& s, Side target, LPSPropTagArray source, LPSPropTagArray* out);
// WAB's problem array toward the store; a null source gives null.
HRESULT ProblemsToStore(const Sides& s, LPSPropProblemArray source, LPSPropProblemArray* out);
// WAB's name array toward the store: each name with its GUID and string in
// one chained block. The first failure frees the new array.
HRESULT NamesToStore(const Sides& s, ULONG count, LPMAPINAMEID* source, LPMAPINAMEID** out);
// An address list (or a row set, of the same layout) toward `target`: each
// entry's values in a block of its own. The first failure frees everything
// made; the source is left to the caller.
HRESULT ListTo(const Sides& s, Side target, const ADRLIST* source, LPADRLIST* out);
HRESULT RowsTo(const Sides& s, Side target, const SRowSet* source, LPSRowSet* out);
// Frees a list made on `side`: each entry's values, then the list.
void FreeList(const Sides& s, Side side, LPADRLIST list);
void FreeRows(const Sides& s, Side side, LPSRowSet rows);
// Copies WAB's list back into the caller's: an entry is replaced only once
// its copy toward the store succeeded; the first failure leaves that entry
// and the ones after it as they were.
HRESULT CopyBack(const Sides& s, const ADRLIST* converted, LPADRLIST caller);
// An entry list toward WAB: every identifier must carry the prefix (the
// caller tested); the item array and the bytes in one chained block.
HRESULT EntryListToWab(const Sides& s, const ENTRYLIST* source, LPENTRYLIST* out);
// WAB's single identifier toward the store (size + 20); WAB's block freed.
HRESULT IdToStore(const Sides& s, ULONG cb, LPENTRYID wabId, ULONG* cbOut, LPENTRYID* out);
// The provider's root identifier on the store's side: the prefix and a zero.
HRESULT RootId(const Sides& s, ULONG* cbOut, LPENTRYID* out);
// WAB's sort order toward the store; WAB's block freed.
HRESULT SortOrderToStore(const Sides& s, LPSSortOrderSet source, LPSSortOrderSet* out);

// Whether the identifier passed to WAB from a prefixed one.
inline ULONG WabSize(ULONG cb) { return cb - kPrefixSize; }
inline LPENTRYID WabBytes(const void* id) {
  return reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(static_cast<const BYTE*>(id) + kPrefixSize));
}

}  // namespace abwab
