// Tables as snapshots of rows in memory. The cursor is the index of the next
// row to read; counts are taken in 64 bits, so that a count of INT_MIN moves
// as far as any other large count instead of overflowing.
#include "table.h"

#include <algorithm>
#include <new>

#include "lock.h"
#include "memory.h"
#include "win/sysinfo.h"

namespace uab {

// ---- rows ----

void UabRowList::FreeRow(UabRow* row) {
  // Frees the property nodes first and the row node last. The row must already be out of the list,
  // because nothing here relinks its neighbours.
  UabPropNode* n = row->first;
  while (n) {
    // Read before the node is freed; afterwards its link is gone.
    UabPropNode* next = n->next;
    FreePropNode(n);
    n = next;
  }
  FreeNode(row);
}

// Ids alone are compared, so a tag asked for with another type still finds the value. If two nodes
// share an id, the first one wins.
UabPropNode* UabRowList::FindInRow(const UabRow* row, ULONG id) {
  for (UabPropNode* n = row->first; n; n = n->next)
    if (PROP_ID(n->value.ulPropTag) == id) return n;
  return nullptr;
}

// Builds the whole row off the list and links it in last, so a failure halfway leaves the list and
// its count as they were. An index past the end appends: with three rows, index 1 puts the new row
// between the first and the second, index 10 puts it last.
HRESULT UabRowList::Add(const SRow& row, ULONG index) {
  if (row.cValues == 0 || !row.lpProps) return E_INVALIDARG;
  auto* r = static_cast<UabRow*>(NewNode(sizeof(UabRow)));
  if (!r) return E_OUTOFMEMORY;
  r->next = nullptr;
  r->count = 0;
  // FreeRow walks this chain if a value fails to copy, so it must be null before the first node is
  // made.
  r->first = nullptr;
  UabPropNode** tail = &r->first;
  for (ULONG i = 0; i < row.cValues; ++i) {
    HRESULT hr;
    UabPropNode* n = NewPropNode(row.lpProps[i], &hr);
    if (!n) {
      FreeRow(r);
      return hr;
    }
    *tail = n;
    // Keeping the address of the last link preserves the caller's order without walking the chain.
    // No terminator is written here, so the chain relies on NewPropNode handing back a node whose
    // next is null.
    tail = &n->next;
    // Must equal the number of nodes in the chain: CopyRow and DoQueryColumns size their buffers
    // from it and then fill them by walking the chain.
    ++r->count;
  }
  UabRow** at = &head_;
  for (ULONG i = 0; i < index && *at; ++i) at = &(*at)->next;
  r->next = *at;
  *at = r;
  ++count_;
  return S_OK;
}

// Finds the first row whose property matches; a row without the property is passed over. previous
// is written on a hit only, and gets null when the hit is the head, which Unlink takes as the sign
// to move head_.
UabRow* UabRowList::FindMatching(const SPropValue& v, UabRow** previous) const {
  UabRow* prev = nullptr;
  for (UabRow* r = head_; r; prev = r, r = r->next) {
    const UabPropNode* n = FindInRow(r, PROP_ID(v.ulPropTag));
    if (n && UabPropList::Matches(n, v) == S_OK) {
      if (previous) *previous = prev;
      return r;
    }
  }
  return nullptr;
}

// Takes the row off the list without freeing it, so the caller owns it afterwards. previous must
// be the row directly before it, as FindMatching reports it.
void UabRowList::Unlink(UabRow* row, UabRow* previous) {
  if (previous)
    previous->next = row->next;
  else
    head_ = row->next;
  --count_;
}

void UabRowList::Append(UabRow* row) {
  UabRow** at = &head_;
  while (*at) at = &(*at)->next;
  // Unlink leaves a row's next as it was, so the link is cut here before the row becomes the last
  // one.
  row->next = nullptr;
  *at = row;
  ++count_;
}

void UabRowList::Clear() {
  UabRow* r = head_;
  while (r) {
    UabRow* next = r->next;
    FreeRow(r);
    r = next;
  }
  head_ = nullptr;
  count_ = 0;
}

// ---- table data ----

UabTableData::UabTableData() { InitializeCriticalSection(&lock_); }

// No lock is taken, so no other thread may still be inside a method. The lock itself goes last.
UabTableData::~UabTableData() {
  rows_.Clear();
  FreeBuffer(columns_);
  DeleteCriticalSection(&lock_);
}

// The unsupported calls return at once and leave their output arguments untouched, so a caller
// must go by the result code.
HRESULT UabTableData::DoGetLastError(HRESULT, ULONG, LPMAPIERROR*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoAdvise(ULONG, LPMAPIADVISESINK, ULONG_PTR*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoUnadvise(ULONG_PTR) { return MAPI_E_NO_SUPPORT; }

HRESULT UabTableData::DoGetStatus(ULONG* status, ULONG* type) {
  if (!Writable(status) || !Writable(type)) return E_INVALIDARG;
  *status = TBLSTAT_COMPLETE;
  *type = TBLTYPE_SNAPSHOT;
  return S_OK;
}

// The copy is made before the old set is freed, so a failed copy leaves the old columns in force.
// Tags are not checked against the rows; one that a row lacks turns up later in CopyRow as a
// missing value.
HRESULT UabTableData::DoSetColumns(LPSPropTagArray tags, ULONG) {
  if (!tags || tags->cValues == 0) return E_INVALIDARG;
  LPSPropTagArray copy;
  HRESULT hr = CopyTagArray(tags, &copy);
  if (hr < 0) return hr;
  Guard g(&lock_);
  FreeBuffer(columns_);
  columns_ = copy;
  return S_OK;
}

HRESULT UabTableData::DoQueryColumns(ULONG flags, LPSPropTagArray* tags) {
  if (!Writable(tags)) return E_INVALIDARG;
  *tags = nullptr;
  Guard g(&lock_);
  // With no column set, or with TBL_ALL_COLUMNS, the answer comes from the first row alone, so a
  // property that only later rows have is not listed.
  if (!(flags & TBL_ALL_COLUMNS) && columns_) return CopyTagArray(columns_, tags);
  UabRow* first = rows_.First();
  if (!first) return MAPI_E_TABLE_EMPTY;
  ULONG size;
  if (!BlockSize(offsetof(SPropTagArray, aulPropTag), first->count, sizeof(ULONG), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* out = static_cast<LPSPropTagArray>(p);
  out->cValues = 0;
  for (UabPropNode* n = first->first; n; n = n->next) out->aulPropTag[out->cValues++] = n->value.ulPropTag;
  *tags = out;
  return S_OK;
}

HRESULT UabTableData::DoGetRowCount(ULONG, ULONG* count) {
  if (!Writable(count)) return E_INVALIDARG;
  Guard g(&lock_);
  *count = rows_.Count();
  return S_OK;
}

// Moves to origin plus count, held between 0 and the row count, and reports the signed distance
// really moved. With 5 rows, INT_MIN from BOOKMARK_END starts at 5, reaches 0 and gives -5. sought
// may be null.
HRESULT UabTableData::DoSeekRow(BOOKMARK origin, LONG count, LONG* sought) {
  Guard g(&lock_);
  long long start;
  if (origin == BOOKMARK_BEGINNING)
    start = 0;
  else if (origin == BOOKMARK_CURRENT)
    start = cursor_;
  else if (origin == BOOKMARK_END)
    start = rows_.Count();
  else
    return MAPI_E_INVALID_BOOKMARK;
  long long want = count;
  long long reached = want < 0 ? std::max(0LL, start + want) : std::min<long long>(rows_.Count(), start + want);
  if (sought) *sought = static_cast<LONG>(reached - start);
  cursor_ = static_cast<ULONG>(reached);
  return S_OK;
}

// Goes to rows * numerator / denominator, rounded to the nearest by MulDiv: 10 rows and 2/3 give
// 7. A fraction of one or more, or a zero denominator, puts the cursor after the last row.
HRESULT UabTableData::DoSeekRowApprox(ULONG numerator, ULONG denominator) {
  Guard g(&lock_);
  ULONG rows = rows_.Count();
  if (numerator < denominator) {
    // MulDiv takes signed ints, so a value with the top bit set would turn negative. Halving both
    // keeps the ratio: 0x40000000 of 0x80000000 becomes 0x20000000 of 0x40000000, still one half.
    if ((numerator | denominator) & 0x80000000u) {
      numerator >>= 1;
      denominator >>= 1;
    }
    int at = MulDiv(static_cast<int>(rows), static_cast<int>(numerator), static_cast<int>(denominator));
    // MulDiv answers -1 when the result does not fit; that becomes the first row.
    cursor_ = at < 0 ? 0 : std::min<ULONG>(static_cast<ULONG>(at), rows);
  } else {
    cursor_ = rows;
  }
  return S_OK;
}

// The fraction can be handed back to DoSeekRowApprox: 2 of 5 gives MulDiv(5, 2, 5) = 2, and 5 of 5
// takes its branch to the end.
HRESULT UabTableData::DoQueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (!Writable(row) || !Writable(numerator) || !Writable(denominator)) return E_INVALIDARG;
  Guard g(&lock_);
  *row = cursor_;
  *numerator = cursor_;
  *denominator = rows_.Count();
  return S_OK;
}

HRESULT UabTableData::DoFindRow(LPSRestriction, BOOKMARK, ULONG) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoRestrict(LPSRestriction, ULONG) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoCreateBookmark(BOOKMARK*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoFreeBookmark(BOOKMARK) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoSortTable(LPSSortOrderSet, ULONG) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoQuerySortOrder(LPSSortOrderSet*) { return MAPI_E_NO_SUPPORT; }

// The caller must hold the lock, since columns_ is read here. missing is set but never cleared, so
// one flag can gather the outcome of many rows. Without a column set the row's own properties are
// copied, and rows may then differ in length.
HRESULT UabTableData::CopyRow(const UabRow* row, SRow* out, bool* missing) {
  ULONG count = columns_ ? columns_->cValues : row->count;
  ULONG size;
  if (!BlockSize(0, count, sizeof(SPropValue), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* values = static_cast<LPSPropValue>(p);
  HRESULT hr = S_OK;
  if (columns_) {
    for (ULONG i = 0; i < count && hr >= 0; ++i) {
      ULONG tag = columns_->aulPropTag[i];
      const UabPropNode* n = tag == PR_NULL ? nullptr : UabRowList::FindInRow(row, PROP_ID(tag));
      if (tag == PR_NULL) {
        // A PR_NULL column keeps its place in the output and does not count as missing.
        values[i].ulPropTag = PR_NULL;
      } else if (n) {
        hr = CopyValue(&values[i], n->value, values);
      } else {
        NotFoundValue(&values[i], tag);
        *missing = true;
      }
    }
  } else {
    ULONG i = 0;
    for (const UabPropNode* n = row->first; n && hr >= 0; n = n->next) hr = CopyValue(&values[i++], n->value, values);
  }
  // out is filled only after every value is copied, so on failure the caller has nothing to free.
  if (hr < 0) {
    FreeBuffer(values);
    return hr;
  }
  out->ulAdrEntryPad = 0;
  out->cValues = count;
  out->lpProps = values;
  return S_OK;
}

// A negative count reads the rows before the cursor, still in table order: cursor 7 and count -3
// return rows 4, 5 and 6. With the cursor at 3, count -5 is cut to start 0 and 3 rows.
HRESULT UabTableData::DoQueryRows(LONG count, ULONG flags, LPSRowSet* out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (count == 0) return E_INVALIDARG;
  Guard g(&lock_);
  long long total = rows_.Count();
  long long start = cursor_, wanted = count;
  if (count < 0) {
    // Widened before the sign is turned, as INT_MIN has no positive counterpart in 32 bits.
    wanted = -static_cast<long long>(count);
    start = cursor_ - wanted;
    if (start < 0) {
      start = 0;
      wanted = cursor_;
    }
  }
  long long n = std::min(wanted, total - start);
  // Deleting rows can leave the cursor beyond the total. The reply is then an empty set, not an
  // error.
  if (n < 0) n = 0;
  ULONG size;
  if (!BlockSize(offsetof(SRowSet, aRow), static_cast<size_t>(n), sizeof(SRow), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* set = static_cast<LPSRowSet>(p);
  // Counts finished rows only, so that on a failure FreeProws does not reach a row whose lpProps
  // was never set.
  set->cRows = 0;
  bool missing = false;
  long long index = 0;
  for (UabRow* r = rows_.First(); r && set->cRows < n; r = r->next, ++index) {
    if (index < start) continue;
    HRESULT hr = CopyRow(r, &set->aRow[set->cRows], &missing);
    if (hr < 0) {
      FreeProws(set);
      return hr;
    }
    ++set->cRows;
  }
  if (!(flags & TBL_NOADVANCE) && n > 0) cursor_ = static_cast<ULONG>(start + n);
  *out = set;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Queries finish inside their own call, so there is nothing to stop.
HRESULT UabTableData::DoAbort() { return S_OK; }
HRESULT UabTableData::DoExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoCollapseRow(ULONG, LPBYTE, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoWaitForCompletion(ULONG, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoGetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) { return MAPI_E_NO_SUPPORT; }
HRESULT UabTableData::DoSetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) { return MAPI_E_NO_SUPPORT; }

HRESULT UabTableData::AddRow(const SRow& row, ULONG index) {
  Guard g(&lock_);
  return rows_.Add(row, index);
}

UabRow* UabTableData::FindRowByValue(const SPropValue& v) {
  Guard g(&lock_);
  return rows_.FindMatching(v);
}

HRESULT UabTableData::GetRow(const SPropValue& v, ULONG* count, LPSPropValue* values) {
  *count = 0;
  *values = nullptr;
  Guard g(&lock_);
  UabRow* r = rows_.FindMatching(v);
  if (!r) return MAPI_E_NOT_FOUND;
  // All of the row's values, whatever the column set.
  LPSPropTagArray columns = columns_;
  // CopyRow takes a null column set to mean the whole row. The member is shared, but the lock
  // keeps other threads from seeing it cleared.
  columns_ = nullptr;
  SRow row;
  bool missing = false;
  HRESULT hr = CopyRow(r, &row, &missing);
  // Put back before hr is looked at, or a failed copy would lose the column set.
  columns_ = columns;
  if (hr < 0) return hr;
  *count = row.cValues;
  *values = row.lpProps;
  return S_OK;
}

HRESULT UabTableData::DeleteRow(const SPropValue& v) {
  Guard g(&lock_);
  UabRow* prev = nullptr;
  UabRow* r = rows_.FindMatching(v, &prev);
  if (!r) return MAPI_E_NOT_FOUND;
  rows_.Unlink(r, prev);
  UabRowList::FreeRow(r);
  return S_OK;
}

// Replaces values by property id and appends those the row lacks. The row is looked up once, so
// the values may include the very property that v matched.
HRESULT UabTableData::UpdateRow(const SPropValue& v, ULONG count, const SPropValue* values) {
  Guard g(&lock_);
  UabRow* r = rows_.FindMatching(v);
  if (!r) return MAPI_E_NOT_FOUND;
  for (ULONG i = 0; i < count; ++i) {
    HRESULT hr;
    // Made before the old node is freed, so a failure here leaves that property's old value in
    // place.
    UabPropNode* node = NewPropNode(values[i], &hr);
    if (!node) return hr;
    UabPropNode** at = &r->first;
    while (*at && PROP_ID((*at)->value.ulPropTag) != PROP_ID(values[i].ulPropTag)) at = &(*at)->next;
    // The new node takes the old one's place in the chain, which keeps the order; the count grows
    // only for an id new to the row.
    if (*at) {
      node->next = (*at)->next;
      FreePropNode(*at);
      *at = node;
    } else {
      *at = node;
      ++r->count;
    }
  }
  return S_OK;
}

// The type in tag is ignored. A row stays in the table even when its last property is taken away.
HRESULT UabTableData::RemoveFromRow(const SPropValue& v, ULONG tag) {
  Guard g(&lock_);
  UabRow* r = rows_.FindMatching(v);
  if (!r) return MAPI_E_NOT_FOUND;
  for (UabPropNode** at = &r->first; *at; at = &(*at)->next) {
    if (PROP_ID((*at)->value.ulPropTag) != PROP_ID(tag)) continue;
    UabPropNode* n = *at;
    *at = n->next;
    FreePropNode(n);
    --r->count;
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

// ---- the table object ----

UabTable* UabTable::Create() { return new (std::nothrow) UabTable(); }

// Both ids get the same pointer, as COM tells objects apart by the IUnknown pointer they return.
STDMETHODIMP UabTable::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IMAPITable) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IMAPITable*>(this);
  return S_OK;
}

STDMETHODIMP_(ULONG) UabTable::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) UabTable::Release() {
  // Kept in a local, because refs_ cannot be read once the object is deleted.
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// From here on the interface methods just forward to their Do counterparts, where the argument
// checks and the locking are.
STDMETHODIMP UabTable::GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) {
  return DoGetLastError(hr, flags, error);
}
STDMETHODIMP UabTable::Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) {
  return DoAdvise(mask, sink, connection);
}
STDMETHODIMP UabTable::Unadvise(ULONG_PTR connection) { return DoUnadvise(connection); }
STDMETHODIMP UabTable::GetStatus(ULONG* status, ULONG* type) { return DoGetStatus(status, type); }
STDMETHODIMP UabTable::SetColumns(LPSPropTagArray tags, ULONG flags) { return DoSetColumns(tags, flags); }
STDMETHODIMP UabTable::QueryColumns(ULONG flags, LPSPropTagArray* tags) { return DoQueryColumns(flags, tags); }
STDMETHODIMP UabTable::GetRowCount(ULONG flags, ULONG* count) { return DoGetRowCount(flags, count); }
STDMETHODIMP UabTable::SeekRow(BOOKMARK origin, LONG count, LONG* sought) { return DoSeekRow(origin, count, sought); }
STDMETHODIMP UabTable::SeekRowApprox(ULONG numerator, ULONG denominator) {
  return DoSeekRowApprox(numerator, denominator);
}
STDMETHODIMP UabTable::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  return DoQueryPosition(row, numerator, denominator);
}
STDMETHODIMP UabTable::FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  return DoFindRow(restriction, origin, flags);
}
STDMETHODIMP UabTable::Restrict(LPSRestriction restriction, ULONG flags) { return DoRestrict(restriction, flags); }
STDMETHODIMP UabTable::CreateBookmark(BOOKMARK* position) { return DoCreateBookmark(position); }
STDMETHODIMP UabTable::FreeBookmark(BOOKMARK position) { return DoFreeBookmark(position); }
STDMETHODIMP UabTable::SortTable(LPSSortOrderSet order, ULONG flags) { return DoSortTable(order, flags); }
STDMETHODIMP UabTable::QuerySortOrder(LPSSortOrderSet* order) { return DoQuerySortOrder(order); }
STDMETHODIMP UabTable::QueryRows(LONG count, ULONG flags, LPSRowSet* rows) { return DoQueryRows(count, flags, rows); }
STDMETHODIMP UabTable::Abort() { return DoAbort(); }
STDMETHODIMP UabTable::ExpandRow(ULONG cbKey, LPBYTE key, ULONG count, ULONG flags, LPSRowSet* rows, ULONG* more) {
  return DoExpandRow(cbKey, key, count, flags, rows, more);
}
STDMETHODIMP UabTable::CollapseRow(ULONG cbKey, LPBYTE key, ULONG flags, ULONG* count) {
  return DoCollapseRow(cbKey, key, flags, count);
}
STDMETHODIMP UabTable::WaitForCompletion(ULONG flags, ULONG timeout, ULONG* status) {
  return DoWaitForCompletion(flags, timeout, status);
}
STDMETHODIMP UabTable::GetCollapseState(ULONG flags, ULONG cbKey, LPBYTE key, ULONG* cbState, LPBYTE* state) {
  return DoGetCollapseState(flags, cbKey, key, cbState, state);
}
STDMETHODIMP UabTable::SetCollapseState(ULONG flags, ULONG cbState, LPBYTE state, BOOKMARK* location) {
  return DoSetCollapseState(flags, cbState, state, location);
}

}  // namespace uab
