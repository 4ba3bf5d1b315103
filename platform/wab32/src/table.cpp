// Tables: a snapshot of rows taken when the table is made (what another
// process saves later is not in it), in display-name and identifier order.
// Entry rows keep their stored bytes and are decoded when they are read; each
// row goes out as one WAB block holding its values and their data.
#include <cstring>

#include "objects.h"

namespace wab {
namespace {

// Serves two kinds of table. With a session, the rows are entries shared with the snapshot and are
// decoded as they are read; without one, they are the ready value lists in fixed_. The rows do not
// change after construction, so only the columns, the position and the record index need mu_. The
// position stays between 0 and Size(), and QueryRows relies on that when it subtracts. The object
// starts with one reference, owned by whoever made it.
class Table final : public IMAPITable {
 public:
  Table(std::shared_ptr<Session> s, std::shared_ptr<const std::vector<EntryRow>> entries, std::vector<PropList> fixed,
        std::vector<ULONG> columns)
      : s_(std::move(s)), shared_(std::move(entries)), fixed_(std::move(fixed)), columns_(std::move(columns)) {
    static const std::vector<EntryRow> kNone;
    // entries_ points at a list even when none was given, so it can be used without a null check.
    // shared_ keeps the rows alive for as long as the table.
    entries_ = shared_ ? shared_.get() : &kNone;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return MAPI_E_INVALID_PARAMETER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPITable)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IMAPITable*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* out) override {
    if (out) *out = nullptr;
    return S_OK;
  }
  STDMETHODIMP Advise(ULONG, LPMAPIADVISESINK, ULONG_PTR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP Unadvise(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override {
    if (!status || !type) return MAPI_E_INVALID_PARAMETER;
    *status = TBLSTAT_COMPLETE;
    *type = TBLTYPE_SNAPSHOT;
    return S_OK;
  }
  STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mu_);
    // The tags are copied, so the caller's array is free to go afterwards. They are not checked
    // against the rows: a column without a value shows up in each row as an error value. The
    // position does not move.
    columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    return S_OK;
  }
  STDMETHODIMP QueryColumns(ULONG, LPSPropTagArray* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mu_);
    return NewTagArray(columns_, out);
  }
  STDMETHODIMP GetRowCount(ULONG, ULONG* count) override {
    if (!count) return MAPI_E_INVALID_PARAMETER;
    *count = static_cast<ULONG>(Size());
    return S_OK;
  }
  STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override {
    std::lock_guard<std::mutex> g(mu_);
    int64_t base;
    if (origin == BOOKMARK_BEGINNING)
      base = 0;
    else if (origin == BOOKMARK_CURRENT)
      base = static_cast<int64_t>(pos_);
    else if (origin == BOOKMARK_END)
      base = static_cast<int64_t>(Size());
    else
      return MAPI_E_INVALID_BOOKMARK;
    // Computed in 64 bits so that a large count cannot overflow before it is clamped to the table.
    int64_t to = base + count;
    if (to < 0) to = 0;
    if (to > static_cast<int64_t>(Size())) to = static_cast<int64_t>(Size());
    pos_ = static_cast<size_t>(to);
    // Reports the distance really moved. In a table of 10 rows at position 3, a count of -5 stops
    // at row 0 and gives -3.
    if (sought) *sought = static_cast<LONG>(to - base);
    return S_OK;
  }
  STDMETHODIMP SeekRowApprox(ULONG numerator, ULONG denominator) override {
    if (denominator == 0 || numerator > denominator) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mu_);
    // Widened before multiplying, and rounded down: 1/3 of 10 rows is row 3. Equal numerator and
    // denominator lead to the end, past the last row.
    pos_ = static_cast<size_t>(static_cast<uint64_t>(Size()) * numerator / denominator);
    return S_OK;
  }
  // Gives the position as a fraction over the row count. For a table with rows, passing the pair
  // to SeekRowApprox returns to the same row: 3 of 10 gives 10 * 3 / 10 = 3.
  STDMETHODIMP QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
    if (!row || !numerator || !denominator) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mu_);
    *row = static_cast<ULONG>(pos_);
    *numerator = static_cast<ULONG>(pos_);
    *denominator = static_cast<ULONG>(Size());
    return S_OK;
  }
  STDMETHODIMP FindRow(LPSRestriction, BOOKMARK, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP Restrict(LPSRestriction, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP CreateBookmark(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP FreeBookmark(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP SortTable(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  // The answer is the same for each table, since SortTable is refused and the order cannot be
  // changed. The block belongs to the caller.
  STDMETHODIMP QuerySortOrder(LPSSortOrderSet* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    void* block = nullptr;
    HRESULT hr = AllocBuffer(static_cast<ULONG>(CbNewSSortOrderSet(2)), &block);
    if (FAILED(hr)) return hr;
    LPSSortOrderSet s = static_cast<LPSSortOrderSet>(block);
    s->cSorts = 2;
    s->aSort[0] = {PR_DISPLAY_NAME, TABLE_SORT_ASCEND};
    s->aSort[1] = {PR_ENTRYID, TABLE_SORT_ASCEND};
    *out = s;
    return S_OK;
  }
  STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* out) override;
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet* rows, ULONG*) override {
    if (rows) *rows = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP WaitForCompletion(ULONG, ULONG, ULONG* status) override {
    if (status) *status = TBLSTAT_COMPLETE;
    return S_OK;
  }
  STDMETHODIMP GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

 private:
  // Needs no lock, because neither list changes after construction. The session decides which of
  // the two is in use.
  size_t Size() const { return s_ ? entries_->size() : fixed_.size(); }
  // The row's values for the columns. A mail user's are decoded one column
  // at a time from its stored bytes, without decoding the rest.
  // Called with mu_ held, which guards the record index it reuses.
  HRESULT ColumnValues(size_t i, PropList* out) {
    std::vector<RecordRef>& recs = recs_;
    out->reserve(columns_.size());
    // The quick path is for mail users whose records index cleanly. With the wrong-type switch on,
    // or a blob that breaks off, the row takes the full path below.
    if (s_ && (*entries_)[i].kind == kMailUser && !SwitchWrongTypeTag() &&
        IndexRecords((*entries_)[i].blob.data(), (*entries_)[i].blob.size(), &recs)) {
      const EntryRow& e = (*entries_)[i];
      for (ULONG tag : columns_) {
        Prop p;
        switch (PROP_ID(tag)) {
          case PROP_ID(PR_ENTRYID):
            p = BinaryProp(PR_ENTRYID, HandedOutId(kMailUser, e.row));
            break;
          case PROP_ID(PR_OBJECT_TYPE):
            p = LongProp(PR_OBJECT_TYPE, MAPI_MAILUSER);
            break;
          case PROP_ID(PR_DISPLAY_TYPE):
            p = LongProp(PR_DISPLAY_TYPE, DT_MAILUSER);
            break;
          default: {
            const RecordRef* r = nullptr;
            // A computed property is not answered from a stored record of the same id, so apart
            // from the three cases above it counts as not found here.
            const bool computed = IsComputedTag(tag);
            // Searches from the back because the last record of an id wins, just as SetProp lets
            // it in DecodeProps.
            for (size_t k = recs.size(); k-- > 0 && !computed;)
              if (PROP_ID(recs[k].tag) == PROP_ID(tag)) {
                r = &recs[k];
                break;
              }
            if (r)
              DecodeRecord(*r, &p);
            else
              p = ErrorProp(tag, MAPI_E_NOT_FOUND);
            break;
          }
        }
        // A column that names a type gets exactly that type or MAPI_E_NOT_FOUND; there is no
        // conversion between the string types. Error values pass, so corrupt data stays visible.
        if (PROP_TYPE(tag) != PT_UNSPECIFIED && p.tag != tag && PROP_TYPE(p.tag) != PT_ERROR)
          p = ErrorProp(tag, MAPI_E_NOT_FOUND);
        out->push_back(std::move(p));
      }
      return S_OK;
    }
    PropList all;
    HRESULT hr = RowValues(i, &all);
    if (FAILED(hr)) return hr;
    for (ULONG tag : columns_) {
      const Prop* p = FindProp(all, tag);
      if (!p) {
        // A corrupt value is listed under PT_ERROR and so is missed by the column's own tag.
        // Looking for it separately makes this path answer like the quick one; other errors are
        // reported as not found.
        const Prop* err = FindProp(all, PROP_TAG(PT_ERROR, PROP_ID(tag)));
        if (err && err->scalar == static_cast<uint32_t>(MAPI_E_CORRUPT_DATA)) p = err;
      }
      // Each column gets a value, even if only an error, so values match the columns by index.
      out->push_back(p ? *p : ErrorProp(tag, MAPI_E_NOT_FOUND));
    }
    return S_OK;
  }

  HRESULT RowValues(size_t i, PropList* out) {
    if (!s_) {
      *out = fixed_[i];
      return S_OK;
    }
    return EntryValues(*s_, (*entries_)[i], out);
  }

  std::shared_ptr<Session> s_;
  std::shared_ptr<const std::vector<EntryRow>> shared_;  // rows shared with the file's snapshot
  const std::vector<EntryRow>* entries_;
  std::vector<PropList> fixed_;
  std::vector<ULONG> columns_;
  // A member rather than a local, so its storage is reused from row to row. The entries point into
  // a row's blob and are rebuilt for each mail user read.
  std::vector<RecordRef> recs_;  // the stored records of the row being read
  size_t pos_ = 0;
  std::mutex mu_;
  std::atomic<ULONG> refs_{1};
};

// Reads up to count rows forward, or backward for a negative count; either way they come out in
// table order. From position 4, a count of -3 gives rows 1, 2 and 3 and leaves the position at 1.
// Having no rows left is a success with cRows 0. Each row's lpProps is a block of its own, to be
// freed as well as the row set.
STDMETHODIMP Table::QueryRows(LONG count, ULONG flags, LPSRowSet* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Comes after out is cleared, so an injected failure also leaves the caller with null, and
  // before the lock is taken.
  WAB_FAIL_POINT("QueryRows");
  std::lock_guard<std::mutex> g(mu_);
  size_t first, n;
  if (count >= 0) {
    first = pos_;
    n = std::min(static_cast<size_t>(count), Size() - pos_);
  } else {
    // Widened before the negation, because the most negative LONG has no positive counterpart.
    size_t back = std::min(static_cast<size_t>(-static_cast<int64_t>(count)), pos_);
    first = pos_ - back;
    n = back;
  }
  void* block = nullptr;
  HRESULT hr = AllocBuffer(static_cast<ULONG>(CbNewSRowSet(n ? n : 1)), &block);
  if (FAILED(hr)) return hr;
  LPSRowSet rows = static_cast<LPSRowSet>(block);
  rows->cRows = 0;
  for (size_t i = 0; i < n; ++i) {
    PropList row;
    hr = ColumnValues(first + i, &row);
    if (SUCCEEDED(hr)) hr = NewValueBlock(row, &rows->aRow[i].lpProps);
    if (FAILED(hr)) {
      // cRows counts only finished rows, so this frees exactly the blocks made so far. The
      // position has not moved yet, and the caller can try the same read again.
      for (ULONG k = 0; k < rows->cRows; ++k) FreeBuffer(rows->aRow[k].lpProps);
      FreeBuffer(block);
      return hr;
    }
    rows->aRow[i].ulAdrEntryPad = 0;
    rows->aRow[i].cValues = static_cast<ULONG>(row.size());
    rows->cRows = static_cast<ULONG>(i + 1);
  }
  if (count >= 0) {
    if (!(flags & TBL_NOADVANCE)) pos_ = first + n;
  } else if (!(flags & TBL_NOADVANCE)) {
    pos_ = first;
  }
  *out = rows;
  return S_OK;
}

}  // namespace

// Makes a table over ready rows. The missing session is what selects fixed_. Returns null if the
// object cannot be allocated, so callers need to check.
IMAPITable* NewTable(std::vector<PropList> rows, std::vector<ULONG> columns) {
  return new (std::nothrow) Table(nullptr, nullptr, std::move(rows), std::move(columns));
}

// Makes a table over stored entries. s must not be null, or the table would look at its empty
// fixed rows instead. The rows are shared, not copied. Null is returned when the allocation fails.
IMAPITable* NewEntryTable(const std::shared_ptr<Session>& s, std::shared_ptr<const std::vector<EntryRow>> rows,
                          std::vector<ULONG> columns) {
  return new (std::nothrow) Table(s, std::move(rows), {}, std::move(columns));
}

}  // namespace wab
