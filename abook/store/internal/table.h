// Tables of rows held in memory, read through IMAPITable with a column set
// and a cursor. The store also uses them as plain row containers for a
// profile's services.
#pragma once

#include "props.h"
#include "win/kernel.h"
#include "win/mapi.h"

namespace uab {

// One row: its values in the order given, not merged by identifier.
struct UabRow {
  UabRow* next;
  ULONG count;
  UabPropNode* first;
};

class UabRowList {
 public:
  UabRowList() = default;
  ~UabRowList() { Clear(); }
  UabRowList(const UabRowList&) = delete;
  UabRowList& operator=(const UabRowList&) = delete;

  HRESULT Add(const SRow& row, ULONG index);
  UabRow* FindMatching(const SPropValue& v, UabRow** previous = nullptr) const;
  void Unlink(UabRow* row, UabRow* previous);
  void Clear();
  // Appends a built row.
  void Append(UabRow* row);
  UabRow* First() const { return head_; }
  ULONG Count() const { return count_; }

  static void FreeRow(UabRow* row);
  static UabPropNode* FindInRow(const UabRow* row, ULONG id);

 private:
  UabRow* head_ = nullptr;
  ULONG count_ = 0;
};

// The table's operations, in the order of its own operation table: the
// destructor, then the IMAPITable operations from GetLastError on.
class UabTableData {
 public:
  UabTableData();
  virtual ~UabTableData();
  UabTableData(const UabTableData&) = delete;
  UabTableData& operator=(const UabTableData&) = delete;

  virtual HRESULT DoGetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error);
  virtual HRESULT DoAdvise(ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection);
  virtual HRESULT DoUnadvise(ULONG_PTR connection);
  virtual HRESULT DoGetStatus(ULONG* status, ULONG* type);
  virtual HRESULT DoSetColumns(LPSPropTagArray tags, ULONG flags);
  virtual HRESULT DoQueryColumns(ULONG flags, LPSPropTagArray* tags);
  virtual HRESULT DoGetRowCount(ULONG flags, ULONG* count);
  virtual HRESULT DoSeekRow(BOOKMARK origin, LONG count, LONG* sought);
  virtual HRESULT DoSeekRowApprox(ULONG numerator, ULONG denominator);
  virtual HRESULT DoQueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator);
  virtual HRESULT DoFindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags);
  virtual HRESULT DoRestrict(LPSRestriction restriction, ULONG flags);
  virtual HRESULT DoCreateBookmark(BOOKMARK* position);
  virtual HRESULT DoFreeBookmark(BOOKMARK position);
  virtual HRESULT DoSortTable(LPSSortOrderSet order, ULONG flags);
  virtual HRESULT DoQuerySortOrder(LPSSortOrderSet* order);
  virtual HRESULT DoQueryRows(LONG count, ULONG flags, LPSRowSet* rows);
  virtual HRESULT DoAbort();
  virtual HRESULT DoExpandRow(ULONG cbKey, LPBYTE key, ULONG count, ULONG flags, LPSRowSet* rows, ULONG* more);
  virtual HRESULT DoCollapseRow(ULONG cbKey, LPBYTE key, ULONG flags, ULONG* count);
  virtual HRESULT DoWaitForCompletion(ULONG flags, ULONG timeout, ULONG* status);
  virtual HRESULT DoGetCollapseState(ULONG flags, ULONG cbKey, LPBYTE key, ULONG* cbState, LPBYTE* state);
  virtual HRESULT DoSetCollapseState(ULONG flags, ULONG cbState, LPBYTE state, BOOKMARK* location);

  // For the store's own use.
  HRESULT AddRow(const SRow& row, ULONG index);
  UabRow* FindRowByValue(const SPropValue& v);
  HRESULT GetRow(const SPropValue& v, ULONG* count, LPSPropValue* values);
  HRESULT DeleteRow(const SPropValue& v);
  HRESULT UpdateRow(const SPropValue& v, ULONG count, const SPropValue* values);
  // Removes the value of that identifier from the first matching row.
  HRESULT RemoveFromRow(const SPropValue& v, ULONG tag);
  UabRowList& Rows() { return rows_; }
  CRITICAL_SECTION* Lock() { return &lock_; }

  // A row's values copied as QueryRows copies them, into a new root block;
  // *missing is set when a column was missing.
  HRESULT CopyRow(const UabRow* row, SRow* out, bool* missing);

 protected:
  UabRowList rows_;
  LPSPropTagArray columns_ = nullptr;
  ULONG cursor_ = 0;
  CRITICAL_SECTION lock_;
};

class UabTable final : public IMAPITable, public UabTableData {
 public:
  // An empty table with one reference; null when out of memory.
  static UabTable* Create();

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetLastError)(HRESULT hr, ULONG flags, LPMAPIERROR* error) override;
  STDMETHOD(Advise)(ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) override;
  STDMETHOD(Unadvise)(ULONG_PTR connection) override;
  STDMETHOD(GetStatus)(ULONG* status, ULONG* type) override;
  STDMETHOD(SetColumns)(LPSPropTagArray tags, ULONG flags) override;
  STDMETHOD(QueryColumns)(ULONG flags, LPSPropTagArray* tags) override;
  STDMETHOD(GetRowCount)(ULONG flags, ULONG* count) override;
  STDMETHOD(SeekRow)(BOOKMARK origin, LONG count, LONG* sought) override;
  STDMETHOD(SeekRowApprox)(ULONG numerator, ULONG denominator) override;
  STDMETHOD(QueryPosition)(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  STDMETHOD(FindRow)(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;
  STDMETHOD(Restrict)(LPSRestriction restriction, ULONG flags) override;
  STDMETHOD(CreateBookmark)(BOOKMARK* position) override;
  STDMETHOD(FreeBookmark)(BOOKMARK position) override;
  STDMETHOD(SortTable)(LPSSortOrderSet order, ULONG flags) override;
  STDMETHOD(QuerySortOrder)(LPSSortOrderSet* order) override;
  STDMETHOD(QueryRows)(LONG count, ULONG flags, LPSRowSet* rows) override;
  STDMETHOD(Abort)() override;
  STDMETHOD(ExpandRow)(ULONG cbKey, LPBYTE key, ULONG count, ULONG flags, LPSRowSet* rows, ULONG* more) override;
  STDMETHOD(CollapseRow)(ULONG cbKey, LPBYTE key, ULONG flags, ULONG* count) override;
  STDMETHOD(WaitForCompletion)(ULONG flags, ULONG timeout, ULONG* status) override;
  STDMETHOD(GetCollapseState)(ULONG flags, ULONG cbKey, LPBYTE key, ULONG* cbState, LPBYTE* state) override;
  STDMETHOD(SetCollapseState)(ULONG flags, ULONG cbState, LPBYTE state, BOOKMARK* location) override;

 private:
  UabTable() = default;
  ~UabTable() override = default;
  volatile LONG refs_ = 1;
};

}  // namespace uab
