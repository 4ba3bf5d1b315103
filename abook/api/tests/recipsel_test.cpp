// The tree-and-list base and the recipient selection (dialogs 103 and 104),
// driven by the UI script over address books of the shape provider.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "abook_fixture.h"
#include "items.h"

using namespace abooktest;

namespace {

// Records in slots 1 to N behind the capacity in slot 0, each filled with a
// sentinel byte so that a record touched outside the rules shows.
struct Slots {
  // The number of records and the capacity are given apart, so that a test can have records behind
  // the capacity and see whether they are touched. The slots point into the vector of this object,
  // so it must not be copied or its records resized.
  Slots(size_t records, size_t capacity) : records(records), slots(records + 1) {
    for (auto& r : this->records) memset(&r, 'u', sizeof r);
    // Slot 0 carries the capacity as a plain number in the pointer's place; it is not an address.
    slots[0] = reinterpret_cast<void*>(capacity);
    for (size_t i = 0; i < records; ++i) slots[i + 1] = &this->records[i];
  }
  // Zeroes the whole record first, so a preset has no filler left behind its texts and Untouched
  // is false for it. The index counts from 0, one less than the slot.
  void Set(size_t i, const char* name, const char* fax, const char* telephone = "") {
    UabRecipient& r = records[i];
    memset(&r, 0, sizeof r);
    strcpy(r.DisplayName, name);
    strcpy(r.FaxNumber, fax);
    strcpy(r.Text1, telephone);
  }
  // Compares bytes and not texts, so that even a single zero written into the record counts as a
  // touch.
  bool Untouched(size_t i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(&records[i]);
    return std::all_of(p, p + sizeof(UabRecipient), [](unsigned char c) { return c == 'u'; });
  }
  std::vector<UabRecipient> records;
  std::vector<void*> slots;
};

// A last line without a newline is kept, a final newline adds no empty line, and empty lines in
// between stay.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Every byte of a record: the texts, zero behind them.
void ExpectRecord(const UabRecipient& r, const std::vector<std::string>& fields) {
  // The fields come in the order of the array below; those left out must be empty, so an empty
  // list demands a record of zeros. Comparing the whole memory also finds old bytes left behind a
  // shorter text.
  UabRecipient want{};
  char* at[8] = {want.DisplayName,  want.FaxNumber, want.Company, want.Department,
                 want.EmailAddress, want.Text1,     want.Text2,   want.Text3};
  for (size_t i = 0; i < fields.size() && i < 8; ++i) strcpy(at[i], fields[i].c_str());
  EXPECT_EQ(memcmp(&r, &want, sizeof r), 0)
      << r.DisplayName << " / " << r.FaxNumber << " / " << r.Company << " / " << r.Text1 << " / " << r.Text2;
}

class RecipSelect : public AbookTest {
 protected:
  // Runs the selection on a handle of "Profiles" under a script.
  BOOL Run(const std::string& steps, Slots* s, DWORD* count) {
    // The handle is opened on the first run and kept, so Shape has to come before it, and a test
    // that calls Run in a loop stays on one logon.
    if (!handle_) {
      MakeProfile();
      handle_ = Open();
      EXPECT_NE(handle_, nullptr);
    }
    BOOL ok = FALSE;
    // The wait for dialog 103 is put in front of the steps, so they can address its controls at
    // once. A result of 0 means that the script ran through; what select_ returned is passed on
    // separately and is TRUE even when the dialog was cancelled.
    EXPECT_EQ(
        Scripted("window template=103\n" + steps, [&] { ok = select_(handle_, nullptr, count, s->slots.data()); }), 0u)
        << Journal();
    return ok;
  }
  UABHANDLE handle_ = nullptr;
};

// Ann has a value for each of the record's eight texts. T-P is a second telephone which must not
// appear: Text1 takes T-B from 3A08001E.
const std::string kAnn = User(10, 1, "Ann",
                              "3A24001E=111-222\t3A08001E=T-B\t3A16001E=Acme\t3A18001E=Sales\t3003001E=ann@x\t"
                              "5802001E=b1\t5803001E=b2\t3A1A001E=T-P");

TEST_F(RecipSelect, PickedContactIsWrittenByteForByte) {
  // Cy has only an e-mail address and so cannot be added: button 1043 stays disabled for him and
  // becomes enabled for Ann. OK is disabled until the list has changed.
  Shape(Folder(1, 0, "Contacts") + kAnn + User(11, 1, "Cy", "3003001E=cy@x"));
  Slots s(150, 150);
  DWORD count = 0;
  EXPECT_TRUE(
      Run("select id=1021 \"Shape Provider/Contacts\"\nexpect id=1022 rows=2\nexpect id=1 disabled\n"
          "select id=1022 \"Cy\"\nexpect id=1043 disabled\n"
          "select id=1022 \"Ann\"\nexpect id=1043 enabled\n"
          "expect id=1040 text~=\"111-222 [主要传真（工作）]\"\nexpect id=1040 text~=\"ann@x\"\n"
          "click id=1043\nexpect id=1042 rows=1\nexpect id=1042 row 0=\"Ann - 111-222\"\n"
          "expect id=1041 text=\"1\"\nclick id=1\n",
          &s, &count));
  ASSERT_EQ(count, 1u);
  ExpectRecord(s.records[0], {"Ann", "111-222", "Acme", "Sales", "ann@x", "T-B", "b1", "b2"});
  EXPECT_TRUE(s.Untouched(1));
}

TEST_F(RecipSelect, CancelLeavesRecordsAndCount) {
  Shape(Folder(1, 0, "Contacts") + kAnn);
  Slots s(3, 3);
  s.Set(0, "Old", "1");
  DWORD count = 1;
  // Ann is in the list when the dialog is cancelled, yet neither she nor the new count reaches the
  // caller. The call still returns TRUE.
  EXPECT_TRUE(Run("select id=1021 \"Shape Provider/Contacts\"\nselect id=1022 \"Ann\"\nclick id=1043\nclick id=2\n", &s,
                  &count));
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(s.records[0].DisplayName, "Old");
  EXPECT_TRUE(s.Untouched(1));
}

TEST_F(RecipSelect, CapacityOneWarnsAndKeepsTheList) {
  Shape(Folder(1, 0, "Contacts") + kAnn);
  // The preset already fills the only slot, so adding Ann would make two. The message appears and
  // the list keeps its one row.
  Slots s(1, 1);
  s.Set(0, "Old", "1");
  DWORD count = 1;
  EXPECT_TRUE(
      Run("expect id=1042 rows=1\nselect id=1021 \"Shape Provider/Contacts\"\nselect id=1022 \"Ann\"\nclick id=1043\n"
          "answer text~=\"所选的收件人太多\" OK\nexpect id=1042 rows=1\nclick id=2\n",
          &s, &count));
  EXPECT_NE(Journal().find("message-box"), std::string::npos);
}

TEST_F(RecipSelect, BothFaxNumbersListedTwiceAndDuplicatesDropped) {
  // One contact with two numbers makes two rows on the left, and each can be picked by itself.
  // Adding row 0 a second time leaves the list at two.
  Shape(Folder(1, 0, "Contacts") + User(10, 1, "Bob", "3A24001E=555\t3A25001E=777"));
  Slots s(10, 10);
  DWORD count = 0;
  EXPECT_TRUE(
      Run("select id=1021 \"Shape Provider/Contacts\"\nexpect id=1022 rows=2\nselect id=1022 row=0\n"
          "select id=1022 row=1 +Ctrl\nclick id=1043\nexpect id=1042 rows=2\n"
          "select id=1022 row=0\nclick id=1043\nexpect id=1042 rows=2\nclick id=1\n",
          &s, &count));
  ASSERT_EQ(count, 2u);
  // Sorted because the test leaves open which of Bob's two numbers is written first.
  std::vector<std::string> faxes = {s.records[0].FaxNumber, s.records[1].FaxNumber};
  std::sort(faxes.begin(), faxes.end());
  EXPECT_EQ(faxes, (std::vector<std::string>{"555", "777"}));
  EXPECT_EQ(Count(Journal(), "message-box"), 0u) << "a duplicate adds nothing and says nothing";
}

// A list whose members have both kinds asks once; "both" gives two
// recipients per such member; a member with only an e-mail address comes
// with an empty number.
TEST_F(RecipSelect, DistributionListMembers) {
  // The three short lines at the end place the users 10 to 12 both in folder 1 and in the list 20,
  // so that they are contacts and members at once.
  Shape(Folder(1, 0, "Contacts") + User(10, 1, "M1", "3A24001E=11\t3A25001E=12\t3A16001E=Co") +
        User(11, 1, "M2", "3A24001E=21\t3A25001E=22") + User(12, 1, "M3", "3003001E=m3@x") +
        "20\tL\t1\t3001001E=Team\n" + "10\tU\t1,20\n11\tU\t1,20\n12\tU\t1,20\n");
  struct Case {
    const char* choice;  // the steps in dialog 104
    DWORD count;
    const char* why;
  } cases[] = {
      {"window template=104\nexpect id=1060 checked\nclick id=1\nwindow template=103\n"
       "expect id=1042 row 4=\"M3 - 无传真号码\"\n",
       5, "both numbers of M1 and M2, and M3"},
      {"window template=104\nclick id=1061\nclick id=1\n", 3, "home numbers only, and M3"},
      {"window template=104\nclick id=2\n", 0, "cancel adds nothing"},
  };
  // Counts by choice: both numbers give 2 for M1, 2 for M2 and 1 for M3, which is 5; home numbers
  // only give 12, 22 and M3, which is 3; cancel gives 0, and dialog 103 is then cancelled as well.
  // The records are new for each case while the handle stays open.
  for (const Case& c : cases) {
    Slots s(10, 10);
    DWORD count = 0;
    // The list is awaited before OK: the addition ends after dialog 104 does.
    std::string ok = c.count ? "window template=103\nexpect id=1042 rows=" + std::to_string(c.count) + "\nclick id=1\n"
                             : std::string("window template=103\nexpect id=1042 rows=0\nclick id=2\n");
    EXPECT_TRUE(Run(std::string("select id=1021 \"Shape Provider/Contacts\"\nselect id=1022 \"Team\"\n") +
                        "expect id=1040 text~=\"M2\"\nexpect id=1040 text~=\"M3\"\nclick id=1043\n" + c.choice + ok,
                    &s, &count))
        << c.why;
    EXPECT_EQ(count, c.count) << c.why << Journal();
    size_t asked = 0;
    // The journal names a template on other lines too, such as the one with its code, so only the
    // dialog-begin lines are counted.
    for (const std::string& line : Lines(Journal()))
      asked += line.find("dialog-begin") != std::string::npos && line.find("template=104") != std::string::npos;
    EXPECT_EQ(asked, 1u) << c.why << ": asked once";
    for (DWORD i = 0; i < count; ++i)
      if (std::string(s.records[i].DisplayName) == "M3") {
        EXPECT_STREQ(s.records[i].FaxNumber, "");
        EXPECT_STREQ(s.records[i].EmailAddress, "m3@x");
      }
    // Emptied so that the next case counts only its own dialogs.
    tltest::WriteRootFile("ui/journal.txt", "");
  }
}

// Presets with OK after one removal: every preset record cleared, the rest
// written from slot 1 in the list's order, their telephones kept.
TEST_F(RecipSelect, PresetsAfterRemoval) {
  Shape(Folder(1, 0, "Contacts"));
  // Given as Carl, Anna, Bert, the presets are listed by name as Anna, Bert, Carl. Row 1 is
  // therefore Bert, and Anna and Carl are written to the first two slots. The third record is
  // cleared because it was a preset; the fourth was beyond the count and keeps its filler.
  Slots s(4, 4);
  s.Set(0, "Carl", "3", "T3");
  s.Set(1, "Anna", "1", "T1");
  s.Set(2, "Bert", "2", "T2");
  DWORD count = 3;
  EXPECT_TRUE(
      Run("expect id=1042 rows=3\nexpect id=1042 row 0=\"Anna - 1\"\nexpect id=1 disabled\n"
          "select id=1042 row=1\nclick id=1044\nexpect id=1042 rows=2\nexpect id=1 enabled\nclick id=1\n",
          &s, &count));
  ASSERT_EQ(count, 2u);
  ExpectRecord(s.records[0], {"Anna", "1", "", "", "", "T1"});
  ExpectRecord(s.records[1], {"Carl", "3", "", "", "", "T3"});
  ExpectRecord(s.records[2], {});
  EXPECT_TRUE(s.Untouched(3));
}

// Capacity 0 writes nothing; a count above the capacity reads and clears
// only slots 1 to C.
TEST_F(RecipSelect, CapacityBounds) {
  Shape(Folder(1, 0, "Contacts") + kAnn);
  {
    // The count says 3 but the capacity is 0, so no preset is read and the list starts empty. Ann
    // can still be added and confirmed; nothing is written and the count comes back as 0.
    Slots s(3, 0);
    DWORD count = 3;
    EXPECT_TRUE(
        Run("expect id=1042 rows=0\nselect id=1021 \"Shape Provider/Contacts\"\nselect id=1022 \"Ann\"\nclick id=1043\n"
            "expect id=1042 rows=1\nclick id=1\n",
            &s, &count));
    EXPECT_EQ(count, 0u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(s.Untouched(i)) << i;
  }
  {
    // Of the five records announced only two lie within the capacity. After P1 is removed P2 moves
    // up to slot 1 and slot 2 is cleared, while the three records behind keep their filler.
    Slots s(5, 2);
    s.Set(0, "P1", "1");
    s.Set(1, "P2", "2");
    DWORD count = 5;
    EXPECT_TRUE(Run("expect id=1042 rows=2\nselect id=1042 row=0\nclick id=1044\nexpect id=1042 rows=1\nclick id=1\n",
                    &s, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(s.records[0].DisplayName, "P2");
    ExpectRecord(s.records[1], {});
    for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(s.Untouched(i)) << i;
  }
}

// "Bert" sorts before "Beta": the first prefix match in the list's order.
TEST_F(RecipSelect, SearchSelectsTheFirstPrefixMatch) {
  // In the list's order the rows are Alpha, Bert, Beta, so typing "Be" selects row 1, although
  // Beta comes before Bert in the shape.
  Shape(Folder(1, 0, "Contacts") + User(10, 1, "Alpha", "3A24001E=1") + User(11, 1, "Beta", "3A24001E=2") +
        User(12, 1, "Bert", "3A24001E=3"));
  Slots s(3, 3);
  DWORD count = 0;
  EXPECT_TRUE(
      Run("select id=1021 \"Shape Provider/Contacts\"\ntype id=1020 \"Be\"\nexpect id=1022 selected=1\n"
          "expect id=1040 text~=\"Bert\"\nclick id=1043\nexpect id=1042 row 0=\"Bert - 3\"\nclick id=1\n",
          &s, &count));
  EXPECT_EQ(count, 1u);
}

// Sorting by the column headers: the fax column digit by digit ("010" before
// "02" before "029" before "1"), a second click reverses.
TEST_F(RecipSelect, ColumnsSort) {
  // Only the digits count for the fax column: "(02) 9" sorts as 029, "0-10" as 010 and "0-2" as
  // 02. The first click therefore gives 010, 02, 029, 1, and the second click brings Bob with 1 to
  // the top. The home number of the second Ann is sorted together with the business numbers.
  Shape(Folder(1, 0, "Contacts") + User(10, 1, "Cat", "3A24001E=(02) 9") + User(11, 1, "Ann", "3A24001E=0-10") +
        User(12, 1, "Bob", "3A24001E=1") + User(13, 1, "Ann", "3A25001E=0-2"));
  Slots s(3, 3);
  DWORD count = 0;
  EXPECT_TRUE(
      Run("select id=1021 \"Shape Provider/Contacts\"\nexpect id=1022 row 0=\"Ann\\t0-10\\t主要（工作）\\t\\t\\t\"\n"
          "expect id=1022 row 1=\"Ann\\t0-2\\t辅助（家庭）\\t\\t\\t\"\n"
          "column id=1022 1\nexpect id=1022 row 0=\"Ann\\t0-10\\t主要（工作）\\t\\t\\t\"\n"
          "expect id=1022 row 1=\"Ann\\t0-2\\t辅助（家庭）\\t\\t\\t\"\n"
          "expect id=1022 row 2=\"Cat\\t(02) 9\\t主要（工作）\\t\\t\\t\"\n"
          "expect id=1022 row 3=\"Bob\\t1\\t主要（工作）\\t\\t\\t\"\n"
          "column id=1022 1\nexpect id=1022 row 0=\"Bob\\t1\\t主要（工作）\\t\\t\\t\"\nclick id=2\n",
          &s, &count));
}

// ---- the base dialog's loading ----

class ViewBase : public RecipSelect {};

// A table that counts its queries and hands out rows of one column.
class CountingTable final : public IMAPITable {
 public:
  // The number of rows is fixed at the start. Apart from SetColumns, GetRowCount, SeekRow,
  // QueryRows and Abort the table's own methods answer MAPI_E_NO_SUPPORT, so a reader that relied
  // on one of those would not get through.
  explicit CountingTable(ULONG rows) : rows_(rows) {}
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // Only counts and deletes nothing at 0: the test keeps the table on the stack and reads refs_
  // after the release.
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  STDMETHOD(GetLastError)(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Advise)(ULONG, LPMAPIADVISESINK, ULONG_PTR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Unadvise)(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetStatus)(ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetColumns)(LPSPropTagArray, ULONG) override { return S_OK; }
  STDMETHOD(QueryColumns)(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetRowCount)(ULONG, ULONG* n) override {
    *n = rows_;
    return S_OK;
  }
  // Reports success without moving. The position is given_ alone, so one table object serves a
  // single pass over its rows.
  STDMETHOD(SeekRow)(BOOKMARK, LONG, LONG*) override { return S_OK; }
  STDMETHOD(SeekRowApprox)(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(QueryPosition)(ULONG*, ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(FindRow)(LPSRestriction, BOOKMARK, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Restrict)(LPSRestriction, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CreateBookmark)(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(FreeBookmark)(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SortTable)(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(QuerySortOrder)(LPSSortOrderSet*) override { return MAPI_E_NO_SUPPORT; }
  // Notes the number asked for, not the number given, since the test checks how the reader divides
  // its queries. given_ cannot exceed rows_, so the subtraction does not wrap; once all rows are
  // out the set is empty.
  STDMETHOD(QueryRows)(LONG count, ULONG, LPSRowSet* out) override {
    ULONG n = std::min<ULONG>(static_cast<ULONG>(count), rows_ - given_);
    queries.push_back(static_cast<ULONG>(count));
    // calloc leaves every row without properties, so the set is a single block that FreeRows can
    // release with one free.
    auto* set = static_cast<LPSRowSet>(calloc(1, CbNewSRowSet(n + 1)));
    set->cRows = n;
    given_ += n;
    *out = set;
    return S_OK;
  }
  STDMETHOD(Abort)() override { return S_OK; }
  STDMETHOD(ExpandRow)(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CollapseRow)(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(WaitForCompletion)(ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetCollapseState)(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetCollapseState)(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
  std::vector<ULONG> queries;
  // Starts at 1 for the reference handed to the reader, which has to bring it to 0.
  ULONG refs_ = 1;

 private:
  ULONG rows_, given_ = 0;
};

// Must match the calloc in QueryRows: the set comes from the C heap and not from MAPI's allocator,
// so MAPI's own function could not free it.
HRESULT STDAPICALLTYPE FreeRows(LPSRowSet rows) {
  free(rows);
  return S_OK;
}

TEST(TableReading, RowsInQueriesOfTheLimit) {
  // The store is shared by the whole process, so the function set here is taken out again at the
  // end of the test.
  abookapi::Store().freeProws = FreeRows;
  struct Case {
    ULONG rows, limit;
    std::vector<ULONG> queries;
  } cases[] = {
      {25000, 10000, {10000, 10000, 5000}},
      {1500, 1000, {1000, 500}},
      {0, 1000, {}},
  };
  // 25000 rows at a limit of 10000 take two full queries and one for exactly the 5000 left. An
  // empty table is not queried at all, but it is released like the others.
  for (const Case& c : cases) {
    CountingTable t(c.rows);
    size_t seen = 0;
    // Laid out as an SPropTagArray: the number of tags, then the tags.
    ULONG tag[2] = {1, PR_DISPLAY_NAME};
    EXPECT_EQ(abookapi::ReadTable(&t, reinterpret_cast<LPSPropTagArray>(tag), c.limit, [&](const SRow&) { ++seen; }),
              S_OK);
    EXPECT_EQ(t.queries, c.queries) << c.rows;
    EXPECT_EQ(seen, c.rows);
    EXPECT_EQ(t.refs_, 0u) << "the table is released";
  }
  abookapi::Store().freeProws = nullptr;
}

TEST_F(ViewBase, FaxOneOffs) {
  // For entries of type FAX the name shown is 3A13001E and the number is the part of the address
  // behind the @: Dan@5551234 gives 5551234, and the ending of Dan's display name makes it a
  // business number. Eve's address E has no @ and gives no number. Fay's name has no such ending,
  // so she gets none either, not even the 99 of her 3A24001E.
  Shape(Folder(1, 0, "Contacts") + User(10, 1, "Dan（工作传真）", "3002001E=FAX\t3A13001E=Dan\t3003001E=Dan@5551234") +
        User(11, 1, "Eve（家庭传真）", "3002001E=FAX\t3A13001E=Evelyn\t3003001E=E") +
        User(12, 1, "Fay", "3002001E=FAX\t3A13001E=Fay\t3003001E=Fay@1\t3A24001E=99"));
  Slots s(1, 1);
  DWORD count = 0;
  EXPECT_TRUE(
      Run("select id=1021 \"Shape Provider/Contacts\"\nexpect id=1022 rows=3\n"
          "expect id=1022 row 0=\"Dan\\t5551234\\t主要（工作）\\tDan@5551234\\t\\t\"\n"
          "expect id=1022 row 1=\"Evelyn\\t\\t无传真号码\\tE\\t\\t\"\n"
          "expect id=1022 row 2=\"Fay\\t\\t无传真号码\\tFay@1\\t\\t\"\nclick id=2\n",
          &s, &count));
}

TEST_F(ViewBase, NoContainerEndsWithThree) {
  Shape("");
  ASSERT_TRUE(createProfile_("Profiles", 0, nullptr));
  handle_ = Open();
  ASSERT_NE(handle_, nullptr);
  Slots s(1, 1);
  DWORD count = 0;
  BOOL ok = FALSE;
  // Scripted is called directly because Run would first wait for the window of dialog 103, while
  // here the message box is the first thing to answer.
  EXPECT_EQ(Scripted("answer text=\"无可用的地址簿。\" OK\n",
                     [&] { ok = select_(handle_, nullptr, &count, s.slots.data()); }),
            0u)
      << Journal();
  EXPECT_TRUE(ok);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(s.Untouched(0));
  // The dialog ends by itself with code 3, which the caller does not see: select_ returns TRUE
  // with a count of 0 and an untouched record.
  EXPECT_NE(Journal().find("template=103 code=3"), std::string::npos) << Journal();
}

TEST_F(ViewBase, DefaultDirectoryMatchingNoNode) {
  // No container holds recipients: no default directory, no selection.
  Shape("0\tC\t-\t3001001E=Top\t36000003=2\n" + Folder(1, 0, "Folders", "36000003=2") + kAnn);
  Slots s(1, 1);
  DWORD count = 0;
  EXPECT_TRUE(
      Run("expect id=1022 rows=0\nselect id=1021 \"Top/Folders\"\n"
          "expect id=1022 rows=1\nclick id=2\n",
          &s, &count));
}

TEST_F(ViewBase, NestedFoldersAndCyclesAreBounded) {
  // Folder 1 gets a chain nested deeper than the limit. The last line gives Loop a second parent,
  // Inner, which itself lies in Loop, so following the folders without a stop would not end.
  Shape(Folder(1, 0, "Contacts") + "*nest\t1\t20\t100\n" + Folder(2, 1, "Loop") + Folder(3, 2, "Inner") +
        "2\tC\t1,3\n");
  MakeProfile();
  handle_ = Open();
  ASSERT_NE(handle_, nullptr);
  ASSERT_TRUE(createSd_(handle_));
  DWORD n = 0;
  ASSERT_TRUE(containers_(nullptr, &n));
  std::vector<UabContainerItem> items(n);
  UabContainerItem* p = items.data();
  ASSERT_TRUE(containers_(&p, &n));
  DWORD deepest = 0;
  size_t loops = 0;
  for (const auto& it : items) {
    DWORD depth = it.Depth;  // a packed field, read by value
    deepest = std::max(deepest, depth);
    if (std::string(it.DisplayName) == "Loop") ++loops;
  }
  // Depth counts from 0 at the provider, so 16 levels end at 15.
  EXPECT_EQ(deepest, 15u) << "16 levels at most";
  // Loop is listed once below Contacts and once below Inner; a third one would mean that the
  // second had been entered.
  EXPECT_EQ(loops, 2u) << "a folder inside itself is listed, not entered again";
}

}  // namespace

namespace {

// QueryRows lines of the shape log: "QueryRows <asked> <given>".
std::vector<std::string> Queries() {
  std::vector<std::string> out;
  for (const std::string& l : Lines(ShapeLog()))
    if (l.rfind("QueryRows ", 0) == 0) out.push_back(l);
  return out;
}

// A container of 25,000 contacts: read in three queries, every line listed,
// the list scrolled to both ends and its last contact picked.
TEST_F(ViewBase, TwentyFiveThousandRows) {
  Shape(Folder(1, 0, "Contacts") + "*users\t1\t25000\t100\n");
  MakeProfile();
  handle_ = Open();
  ASSERT_NE(handle_, nullptr);
  // Emptied after logon, so that the queries counted below come from the dialog.
  tltest::WriteRootFile("c/abshape.log", "");
  Slots s(2, 2);
  DWORD count = 0;
  // No time is asserted: the steps' limit only ends a fill that never does.
  EXPECT_TRUE(
      Run("timeout 900000\nselect id=1021 \"Shape Provider/Contacts\"\nexpect id=1022 rows=25000\n"
          "expect id=1022 row 0=\"Contact 000000\\t(010) 000000\\t主要（工作）\\t\\t\\t\"\n"
          "expect id=1022 row 24999=\"Contact 024999\\t(010) 024999\\t主要（工作）\\t\\t\\t\"\n"
          "key id=1022 End\nexpect id=1022 selected=24999\nkey id=1022 PageUp\nkey id=1022 Home\n"
          "expect id=1022 selected=0\nkey id=1022 End\nclick id=1043\n"
          "expect id=1042 row 0=\"Contact 024999 - (010) 024999\"\nclick id=1\n",
          &s, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(s.records[0].DisplayName, "Contact 024999");
  EXPECT_STREQ(s.records[0].FaxNumber, "(010) 024999");
  EXPECT_TRUE(s.Untouched(1));
  // The list may be loaded more than once, so the test checks the proportion and not a fixed
  // number: each load of 25000 rows makes two queries of 10000 and one of 5000. At least one 5000
  // is required, as 0 and 0 would also fit the proportion.
  size_t full = 0, rest = 0;
  for (const std::string& q : Queries()) {
    full += q == "QueryRows 10000 10000";
    rest += q == "QueryRows 5000 5000";
  }
  EXPECT_GE(rest, 1u) << ShapeLog();
  EXPECT_EQ(full, 2 * rest) << "each load of the list: 10000, 10000, then the 5000 left\n" << ShapeLog();
}

// The journal's "rect=l,t,r,b" of the last resize step: the window's size.
SIZE LastResize() {
  // Later lines overwrite earlier ones, so the last resize counts. A line without a rectangle, or
  // with fewer than four numbers, is passed over, and without any match the size is 0 x 0.
  SIZE size{0, 0};
  for (const std::string& l : Lines(Journal())) {
    size_t at = l.find("rect=");
    if (l.find("resize") == std::string::npos || at == std::string::npos) continue;
    long left = 0, top = 0, right = 0, bottom = 0;
    if (sscanf(l.c_str() + at, "rect=%ld,%ld,%ld,%ld", &left, &top, &right, &bottom) == 4)
      size = SIZE{static_cast<LONG>(right - left), static_cast<LONG>(bottom - top)};
  }
  return size;
}

// The window the last script step found ("... result=ok hwnd=<hex>").
HWND WindowOfLastStep() {
  HWND w = nullptr;
  for (const std::string& l : Lines(Journal())) {
    size_t at = l.find("script-step");
    // For a line that is no script step the search starts at its end and finds nothing, so a
    // window handle named on another kind of line is not taken.
    size_t hwnd = l.find(" hwnd=", at == std::string::npos ? l.size() : at);
    if (at != std::string::npos && hwnd != std::string::npos)
      w = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(l.c_str() + hwnd + 6, nullptr, 16)));
  }
  return w;
}

// Gives the place inside the dialog's client area, not on the screen, so the values can be
// compared even if the dialog itself has moved.
RECT ClientRectOf(HWND dialog, int id) {
  RECT r{};
  HWND c = GetDlgItem(dialog, id);
  GetWindowRect(c, &r);
  // The rectangle is passed as two points, its upper left and lower right corner; the null window
  // stands for the screen.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Resizing the view dialogs: the controls follow their rules from the first
// layout (grow, move by the whole or by half the change), and the window
// never gets smaller than its first size.
TEST_F(ViewBase, ResizingFollowsTheRulesAndNeverGoesBelowTheFirstSize) {
  Shape(Folder(1, 0, "Contacts") + kAnn);
  MakeProfile();
  handle_ = Open();
  ASSERT_NE(handle_, nullptr);
  struct Control {
    int id, moveX, moveY, growX, growY;  // in halves of the size change
  };
  struct Case {
    int templateId;
    std::vector<Control> controls;
    std::function<void()> run;
  } cases[] = {
      {103,
       {{1022, 0, 0, 2, 1}, {1042, 0, 1, 2, 1}, {1043, 1, 1, 0, 0}, {IDOK, 2, 2, 0, 0}, {1021, 0, 0, 0, 1}},
       [&] {
         // The records live inside the function that runs the dialog, so they last as long as
         // select_ may write to them.
         Slots s(1, 1);
         DWORD count = 0;
         select_(handle_, nullptr, &count, s.slots.data());
       }},
      {105,
       {{1022, 0, 0, 2, 2}, {1021, 0, 0, 0, 2}, {1003, 1, 2, 0, 0}, {1031, 2, 2, 0, 0}},
       [&] { browse_(handle_, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateId);
    // The dialog runs on a thread of its own while this one measures it; at
    // the end (or a failed step) it is cancelled, and the UI layer ends a
    // dialog left idle by its script in any case.
    struct Running {
      std::thread thread;
      // Stays null until the window has been found, and the destructor then only waits for the
      // thread.
      HWND window = nullptr;
      ~Running() {
        if (window) PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        // Needed on every way out, also after a failed ASSERT: destroying a std::thread that is
        // still joinable ends the process. The message is posted and not sent, so this thread does
        // not wait for the dialog to handle it.
        thread.join();
      }
    } dialog{std::thread(c.run)};
    std::string t = "timeout 60000\nwindow template=" + std::to_string(c.templateId) + "\n";
    // This script only waits for the window. Its journal line carries the handle that
    // WindowOfLastStep reads, so the handle must be fetched before another script runs.
    ASSERT_TRUE(TlUiRunScript(t.c_str()));
    ASSERT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
    HWND w = WindowOfLastStep();
    // Confirms that the handle belongs to the expected dialog before it is stored for the cancel
    // message.
    ASSERT_NE(GetDlgItem(w, c.controls[0].id), nullptr) << Journal();
    dialog.window = w;
    RECT first{};
    GetWindowRect(w, &first);
    const SIZE firstSize{first.right - first.left, first.bottom - first.top};
    // The places in the first layout, in the order of c.controls; both checks below measure
    // against them.
    std::vector<RECT> before;
    for (const Control& k : c.controls) before.push_back(ClientRectOf(w, k.id));

    // Larger by 200 x 120: every control as its rule says.
    t = "timeout 60000\nwindow template=" + std::to_string(c.templateId) + "\nresize " +
        std::to_string(firstSize.cx + 200) + "," + std::to_string(firstSize.cy + 120) + "\n";
    ASSERT_TRUE(TlUiRunScript(t.c_str()));
    ASSERT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
    EXPECT_EQ(LastResize().cx, firstSize.cx + 200);
    EXPECT_EQ(LastResize().cy, firstSize.cy + 120);
    for (size_t i = 0; i < c.controls.size(); ++i) {
      const Control& k = c.controls[i];
      RECT r = ClientRectOf(w, k.id);
      SCOPED_TRACE(k.id);
      // The rules are in halves: moveX 1 gives 100 of the 200 pixels and 2 gives all of them;
      // downwards 1 gives 60 of 120. In dialog 103 the lists 1022 and 1042 each grow by 60 and the
      // lower one also moves by 60, so together they use up the 120.
      EXPECT_EQ(r.left - before[i].left, k.moveX * 200 / 2);
      EXPECT_EQ(r.top - before[i].top, k.moveY * 120 / 2);
      EXPECT_EQ((r.right - r.left) - (before[i].right - before[i].left), k.growX * 200 / 2);
      const int grewY = (r.bottom - r.top) - (before[i].bottom - before[i].top);
      char cls[32] = {};
      GetClassNameA(GetDlgItem(w, k.id), cls, sizeof cls);
      if (strcmp(cls, "ListBox") == 0) {
        // A list box keeps a whole number of lines.
        const int line = static_cast<int>(SendDlgItemMessageA(w, k.id, LB_GETITEMHEIGHT, 0, 0));
        EXPECT_LE(grewY, k.growY * 120 / 2);
        // The box may fall short of its share by less than one line. With a share of 60 and lines
        // of 16 pixels, for example, a growth of 45 to 60 passes.
        EXPECT_GT(grewY, k.growY * 120 / 2 - line);
      } else {
        EXPECT_EQ(grewY, k.growY * 120 / 2);
      }
    }

    // Dragged below its first size: the first size, the first layout.
    t = "timeout 60000\nwindow template=" + std::to_string(c.templateId) + "\nresize 60,40\n";
    ASSERT_TRUE(TlUiRunScript(t.c_str()));
    ASSERT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
    EXPECT_EQ(LastResize().cx, firstSize.cx);
    EXPECT_EQ(LastResize().cy, firstSize.cy);
    for (size_t i = 0; i < c.controls.size(); ++i) {
      RECT r = ClientRectOf(w, c.controls[i].id);
      // Compares the whole rectangles, so rounding left over from growing and shrinking again
      // would show here, for list boxes too.
      EXPECT_TRUE(EqualRect(&r, &before[i])) << c.controls[i].id << " back in its first place";
    }
  }
}

}  // namespace
