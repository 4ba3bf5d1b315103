// Tables: the cursor under every seek and read, column sets, and the
// operations the store uses on its own row containers.
#include "table.h"

#include <climits>
#include <vector>

#include "store_fixture.h"

namespace {

// A table of `rows` rows, row i holding {PR_DEPTH = i, PR_DISPLAY_NAME}; the
// last row lacks the name when `gap` is set.
uab::UabTable* MakeTable(ULONG rows, bool gap = false) {
  // Create hands over one reference, which the test that asked for the table drops with its
  // closing Release.
  uab::UabTable* t = uab::UabTable::Create();
  for (ULONG i = 0; i < rows; ++i) {
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_DEPTH;
    v[0].Value.l = static_cast<LONG>(i);
    v[1].ulPropTag = PR_DISPLAY_NAME;
    v[1].Value.lpszA = const_cast<char*>("name");
    // The value count alone makes the gap. With rows = 2 and gap set, row 0 passes 2 values and
    // row 1 passes 1, so its name is filled in but not handed over.
    SRow row{0, (gap && i + 1 == rows) ? 1u : 2u, v};
    // A position at or past the current end appends. For rows = 3 the first row goes in at
    // position 3 of an empty table, and the rows still end up in the order 0, 1, 2.
    EXPECT_EQ(t->AddRow(row, rows), S_OK);
  }
  return t;
}

// Has the count-then-tags layout of SPropTagArray with room for two tags, so its address can be
// cast to LPSPropTagArray.
struct Tags2 {
  ULONG c;
  ULONG t[2];
};

}  // namespace

using Tables = StoreTest;

// The sought count is signed and measured from the bookmark, not from the old cursor. From the end
// of 3 rows, 5 forward moves 0. From row 3, 7 back stops at row 0 and reports -3. INT_MIN has no
// positive counterpart, so it cannot simply be negated to get a distance.
TEST_F(Tables, SeekRowMovesWithinBothEnds) {
  struct Case {
    const char* why;
    ULONG rows, cursor;
    BOOKMARK origin;
    LONG count;
    LONG sought;
    ULONG after;
    HRESULT result;
  } cases[] = {
      {"end forward", 3, 1, BOOKMARK_END, 5, 0, 3, S_OK},
      {"beginning back", 3, 2, BOOKMARK_BEGINNING, -2, 0, 0, S_OK},
      {"beginning forward", 3, 2, BOOKMARK_BEGINNING, 2, 2, 2, S_OK},
      {"beginning forward past the end", 3, 0, BOOKMARK_BEGINNING, 9, 3, 3, S_OK},
      {"current back past row 0", 5, 3, BOOKMARK_CURRENT, -7, -3, 0, S_OK},
      {"current forward", 5, 3, BOOKMARK_CURRENT, 1, 1, 4, S_OK},
      {"end back", 5, 0, BOOKMARK_END, -2, -2, 3, S_OK},
      {"INT_MIN is a count", 5, 4, BOOKMARK_CURRENT, INT_MIN, -4, 0, S_OK},
      {"INT_MAX", 5, 1, BOOKMARK_CURRENT, INT_MAX, 4, 5, S_OK},
      {"unknown bookmark", 5, 2, 7, 1, 99, 2, MAPI_E_INVALID_BOOKMARK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    uab::UabTable* t = MakeTable(c.rows);
    // 99 is a marker no successful case reports. The unknown bookmark expects it back, which shows
    // that a failed seek leaves both this output and the cursor alone.
    LONG sought = 99;
    // Places the cursor for the case and also shows that the sought count is optional.
    ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, static_cast<LONG>(c.cursor), nullptr), S_OK);
    EXPECT_EQ(t->SeekRow(c.origin, c.count, &sought), c.result);
    EXPECT_EQ(sought, c.sought);
    ULONG row, num, den;
    ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, c.after);
    EXPECT_EQ(den, c.rows);
    t->Release();
  }
}

// The target is rows * numerator / denominator, rounded: 5 * 1 / 2 = 2.5 gives row 3. A numerator
// not below the denominator means the end, which also covers 0 / 0 without a division.
TEST_F(Tables, SeekRowApprox) {
  struct Case {
    const char* why;
    ULONG rows, numerator, denominator, after;
  } cases[] = {
      {"half of 5 rounds up", 5, 1, 2, 3},
      {"top bits halve both first", 5, 0x80000000u, 0xFFFFFFFFu, 3},
      {"numerator at denominator", 5, 4, 4, 5},
      {"zero denominator", 5, 0, 0, 5},
      {"zero", 5, 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    uab::UabTable* t = MakeTable(c.rows);
    EXPECT_EQ(t->SeekRowApprox(c.numerator, c.denominator), S_OK);
    ULONG row, num, den;
    ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, c.after);
    t->Release();
  }
}

// A negative count reads the rows before the cursor, still in ascending order, and leaves the
// cursor where it began: from row 3, -2 yields rows 1 and 2 and ends at 3 again. Fewer rows than
// asked for is still S_OK.
TEST_F(Tables, QueryRowsReadsInTableOrder) {
  struct Case {
    const char* why;
    ULONG rows, cursor;
    LONG count;
    ULONG flags;
    std::vector<LONG> depths;
    ULONG after;
  } cases[] = {
      {"two forward", 4, 1, 2, 0, {1, 2}, 3},
      {"past the end", 4, 3, 5, 0, {3}, 4},
      {"at the end: empty", 3, 3, 1, 0, {}, 3},
      {"back from 1: row 0 only", 3, 1, -2, 0, {0}, 1},
      {"back two", 4, 3, -2, 0, {1, 2}, 3},
      {"INT_MIN back", 4, 2, INT_MIN, 0, {0, 1}, 2},
      {"no advance", 4, 0, 2, TBL_NOADVANCE, {0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    uab::UabTable* t = MakeTable(c.rows);
    ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, static_cast<LONG>(c.cursor), nullptr), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(t->QueryRows(c.count, c.flags, &rows), S_OK);
    ASSERT_EQ(rows->cRows, c.depths.size());
    for (ULONG i = 0; i < rows->cRows; ++i) {
      ASSERT_EQ(rows->aRow[i].cValues, 2u);
      EXPECT_EQ(rows->aRow[i].lpProps[0].Value.l, c.depths[i]);
      EXPECT_STREQ(rows->aRow[i].lpProps[1].Value.lpszA, "name");
    }
    uab::FreeProws(rows);
    ULONG row, num, den;
    ASSERT_EQ(t->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, c.after);
    // A second read at the end is empty again.
    if (c.after == c.rows) {
      // Reached by "past the end" and "at the end: empty", where the cursor equals the row count.
      // The empty set is still an allocated one and has to be freed.
      ASSERT_EQ(t->QueryRows(1, 0, &rows), S_OK);
      EXPECT_EQ(rows->cRows, 0u);
      uab::FreeProws(rows);
    }
    t->Release();
  }
  uab::UabTable* t = MakeTable(2);
  // A non-null marker shows that QueryRows clears its output even when it refuses a count of 0.
  LPSRowSet rows = reinterpret_cast<LPSRowSet>(1);
  EXPECT_EQ(t->QueryRows(0, 0, &rows), E_INVALIDARG);
  EXPECT_EQ(rows, nullptr);
  t->Release();
}

TEST_F(Tables, ColumnsSelectAndReportMissingValues) {
  uab::UabTable* t = MakeTable(2, true);
  Tags2 columns = {2, {PR_DISPLAY_NAME, PR_NULL}};
  ASSERT_EQ(t->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  LPSRowSet rows = nullptr;
  // This is a warning, not a failure: both rows come back and must be freed. Row 1 causes it, as
  // it has no name.
  ASSERT_EQ(t->QueryRows(10, 0, &rows), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(rows->cRows, 2u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].ulPropTag, PR_DISPLAY_NAME);
  // A PR_NULL column holds its place in the row as PR_NULL and is not turned into an error value.
  EXPECT_EQ(rows->aRow[0].lpProps[1].ulPropTag, PR_NULL);
  EXPECT_EQ(rows->aRow[1].lpProps[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME)));
  EXPECT_EQ(rows->aRow[1].lpProps[0].Value.err, MAPI_E_NOT_FOUND);
  uab::FreeProws(rows);

  LPSPropTagArray got = nullptr;
  ASSERT_EQ(t->QueryColumns(0, &got), S_OK);
  ASSERT_EQ(got->cValues, 2u);
  EXPECT_EQ(got->aulPropTag[0], PR_DISPLAY_NAME);
  uab::FreeBuffer(got);
  // TBL_ALL_COLUMNS looks past the set chosen by SetColumns and reports what the rows hold, so
  // PR_DEPTH is back in first place.
  ASSERT_EQ(t->QueryColumns(TBL_ALL_COLUMNS, &got), S_OK);
  ASSERT_EQ(got->cValues, 2u);
  EXPECT_EQ(got->aulPropTag[0], PR_DEPTH);
  uab::FreeBuffer(got);
  EXPECT_EQ(t->SetColumns(nullptr, 0), E_INVALIDARG);
  Tags2 none = {0, {}};
  EXPECT_EQ(t->SetColumns(reinterpret_cast<LPSPropTagArray>(&none), 0), E_INVALIDARG);
  t->Release();

  // Without rows there is nothing to derive columns from, so both queries fail. Once SetColumns
  // has stored a set, the plain query succeeds although the table is still empty.
  uab::UabTable* empty = MakeTable(0);
  EXPECT_EQ(empty->QueryColumns(TBL_ALL_COLUMNS, &got), MAPI_E_TABLE_EMPTY);
  EXPECT_EQ(empty->QueryColumns(0, &got), MAPI_E_TABLE_EMPTY);
  ASSERT_EQ(empty->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  ASSERT_EQ(empty->QueryColumns(0, &got), S_OK);
  uab::FreeBuffer(got);
  empty->Release();
}

TEST_F(Tables, UnsupportedOperationsAndInterfaces) {
  uab::UabTable* t = MakeTable(1);
  EXPECT_EQ(t->Restrict(nullptr, 0), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(t->SortTable(nullptr, 0), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(t->FindRow(nullptr, BOOKMARK_BEGINNING, 0), MAPI_E_NO_SUPPORT);
  BOOKMARK b;
  EXPECT_EQ(t->CreateBookmark(&b), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(t->FreeBookmark(0), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(t->Abort(), S_OK);
  // Starting at 9 proves that GetStatus writes both zeros itself.
  ULONG status = 9, type = 9;
  EXPECT_EQ(t->GetStatus(&status, &type), S_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(type, 0u);
  void* p = nullptr;
  EXPECT_EQ(t->QueryInterface(IID_IMAPITable, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMAPITable*>(t));
  // Balances the reference that the successful QueryInterface added. The two failing calls below
  // add none, so one more Release ends the table.
  t->Release();
  EXPECT_EQ(t->QueryInterface(IID_IMAPIProp, &p), E_NOINTERFACE);
  EXPECT_EQ(t->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  t->Release();
}

TEST_F(Tables, RowOperationsOfTheStore) {
  uab::UabTable* t = MakeTable(3);
  SPropValue key{};
  key.ulPropTag = PR_DEPTH;
  key.Value.l = 1;
  SPropValue name{};
  name.ulPropTag = PR_DISPLAY_NAME;
  name.Value.lpszA = const_cast<char*>("renamed");
  SPropValue extra{};
  extra.ulPropTag = PR_RESOURCE_FLAGS;
  extra.Value.l = 2;
  SPropValue update[] = {name, extra};
  // The update merges by tag: the name is replaced in its slot, index 1, and the flag the row
  // lacked is appended at index 2, which takes the row from 2 values to 3.
  ASSERT_EQ(t->UpdateRow(key, 2, update), S_OK);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(t->GetRow(key, &count, &values), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(values[1].Value.lpszA, "renamed");
  EXPECT_EQ(values[2].Value.l, 2);
  uab::FreeBuffer(values);
  // Three rows become two, and the same key then fails in all three keyed operations.
  ASSERT_EQ(t->DeleteRow(key), S_OK);
  EXPECT_EQ(t->DeleteRow(key), MAPI_E_NOT_FOUND);
  EXPECT_EQ(t->GetRow(key, &count, &values), MAPI_E_NOT_FOUND);
  EXPECT_EQ(t->UpdateRow(key, 2, update), MAPI_E_NOT_FOUND);
  SRow empty{0, 0, nullptr};
  EXPECT_EQ(t->AddRow(empty, 0), E_INVALIDARG);
  // The key now serves as a row of its own. Depth 0 is already present, so AddRow is shown to
  // accept a duplicate: 2 + 1 = 3 rows.
  key.Value.l = 0;
  SRow front{0, 1, &key};
  ASSERT_EQ(t->AddRow(front, 0), S_OK);
  ULONG rows = 0;
  ASSERT_EQ(t->GetRowCount(0, &rows), S_OK);
  EXPECT_EQ(rows, 3u);
  LPSRowSet set = nullptr;
  // The new row has one value and the others two, so a count of 1 identifies it. The cursor was
  // still at row 0 and therefore reads the inserted row.
  ASSERT_EQ(t->QueryRows(1, 0, &set), S_OK);
  EXPECT_EQ(set->aRow[0].cValues, 1u) << "inserted at the front";
  uab::FreeProws(set);
  t->Release();
}
