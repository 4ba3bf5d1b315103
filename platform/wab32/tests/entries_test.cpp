// Entries, identifiers and values: every stored type round-trips, identifiers
// are stable and never reused, malformed ones are refused; containers, lists,
// the address book's settings, ResolveNames and PrepareRecips; tables; the
// allocator.
#include <gtest/gtest.h>

#include <cstring>

#include "../src/internal.h"
#include "tltest.h"
#include "wab_test_util.h"
#include "windows.h"

using namespace wabtest;

namespace {

// Opens a new book and its default folder for each test. book_ owns the address book and ab_ only
// borrows it, so a test that replaces book_ must set ab_ again. folder_ is a reference of the
// fixture's own, released in TearDown unless a test has already set it to null.
class WabEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
    book_ = std::make_unique<Book>("C:\\books\\e.wab");
    ASSERT_EQ(S_OK, book_->hr);
    ab_ = book_->ab;
    pab_ = Pab(ab_);
    folder_ = OpenFolder(ab_, pab_);
  }
  void TearDown() override {
    // Null when SetUp stopped at a failed assertion or a test gave the folder up itself.
    if (folder_) folder_->Release();
    book_.reset();
    // Makes every test here a leak check as well: with the book closed, a block that the library
    // or the test forgot to free fails the test.
    EXPECT_EQ(0u, TlWabBlocksOutstanding());
  }
  // A failed open is recorded but does not stop the test, and the caller then gets whatever Open
  // returned. The caller owns the reference and must release it.
  IMAPIProp* OpenProp(const std::string& id) {
    ULONG type = 0;
    HRESULT hr;
    IUnknown* o = Open(ab_, id, &type, &hr);
    EXPECT_EQ(S_OK, hr);
    return reinterpret_cast<IMAPIProp*>(o);
  }
  // Returns the template identifier kept under the given tag, copied out before the block that
  // holds it is freed. CreateEntry takes it to decide what kind of entry to make.
  std::string Template(ULONG tag) {
    SPropTagArray t = {1, {tag}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(S_OK, folder_->GetProps(&t, 0, &n, &v));
    std::string id(reinterpret_cast<char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
    wab::FreeBuffer(v);
    return id;
  }
  // Makes and saves a list in the default folder and returns its identifier. The object is kept
  // open over the save because EntryId reads from it afterwards.
  std::string NewList(const std::string& name) {
    std::string tpl = Template(PR_DEF_CREATE_DL);
    LPMAPIPROP list = nullptr;
    EXPECT_EQ(S_OK, folder_->CreateEntry(static_cast<ULONG>(tpl.size()), (LPENTRYID)tpl.data(), 0, &list));
    SPropValue dn = {};
    dn.ulPropTag = PR_DISPLAY_NAME;
    dn.Value.lpszA = const_cast<char*>(name.c_str());
    EXPECT_EQ(S_OK, list->SetProps(1, &dn, nullptr));
    EXPECT_EQ(S_OK, list->SaveChanges(KEEP_OPEN_READWRITE));
    std::string id = EntryId(list);
    list->Release();
    return id;
  }
  // Names in the table's own order. A table that could not be had gives an empty vector, after the
  // failure has been recorded.
  std::vector<std::string> ContentsOf(IMAPIContainer* c) {
    LPMAPITABLE t = nullptr;
    EXPECT_EQ(S_OK, c->GetContentsTable(0, &t));
    std::vector<std::string> names = t ? Names(t) : std::vector<std::string>();
    if (t) t->Release();
    return names;
  }

  std::unique_ptr<Book> book_;
  IAddrBook* ab_ = nullptr;
  std::string pab_;
  IABContainer* folder_ = nullptr;
};

}  // namespace

// Writes one value of each type, closes the book, and reads them all back through a new one, so
// that the comparison covers what the file holds and not what was left in memory.
TEST_F(WabEntries, EveryStoredTypeRoundTrips) {
  static GUID g1 = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, g2 = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  static char s1[] = "一", s2[] = "two";
  static LPSTR strs[] = {s1, s2};
  static WCHAR w1[] = u"wide", w2[] = u"";
  static LPWSTR wides[] = {w1, w2};
  static BYTE b1[] = {1, 2, 3};
  // The empty second element, like the empty wide string above, checks that a multi-value keeps
  // its count and positions when an element has no content.
  static SBinary bins[] = {{3, b1}, {0, nullptr}};
  static SHORT shorts[] = {-1, 2};
  static LONG longs[] = {7, -8, 9};
  static double dbls[] = {1.5, -2.25};
  static GUID guids[] = {g1, g2};
  std::vector<SPropValue> v(16);
  int i = 0;
  // Each line sets the tag first and moves i on only in its last assignment; the comma operator
  // fixes that order. Slot k thus gets the property id 0x6000 + k.
  v[i].ulPropTag = PROP_TAG(PT_I2, 0x6000), v[i++].Value.i = -5;
  v[i].ulPropTag = PROP_TAG(PT_LONG, 0x6001), v[i++].Value.l = 123456;
  v[i].ulPropTag = PROP_TAG(PT_DOUBLE, 0x6002), v[i++].Value.dbl = 3.25;
  v[i].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6003), v[i++].Value.b = 1;
  v[i].ulPropTag = PROP_TAG(PT_I8, 0x6004), v[i++].Value.li.QuadPart = 0x123456789ABCll;
  v[i].ulPropTag = PROP_TAG(PT_SYSTIME, 0x6005), v[i].Value.ft.dwLowDateTime = 11, v[i++].Value.ft.dwHighDateTime = 22;
  v[i].ulPropTag = PROP_TAG(PT_STRING8, 0x6006), v[i++].Value.lpszA = s1;
  v[i].ulPropTag = PROP_TAG(PT_UNICODE, 0x6007), v[i++].Value.lpszW = w1;
  v[i].ulPropTag = PROP_TAG(PT_CLSID, 0x6008), v[i++].Value.lpguid = &g1;
  v[i].ulPropTag = PROP_TAG(PT_BINARY, 0x6009), v[i].Value.bin.cb = 3, v[i++].Value.bin.lpb = b1;
  v[i].ulPropTag = PROP_TAG(PT_MV_I2, 0x600A), v[i].Value.MVi.cValues = 2, v[i++].Value.MVi.lpi = shorts;
  v[i].ulPropTag = PROP_TAG(PT_MV_LONG, 0x600B), v[i].Value.MVl.cValues = 3, v[i++].Value.MVl.lpl = longs;
  v[i].ulPropTag = PROP_TAG(PT_MV_DOUBLE, 0x600C), v[i].Value.MVdbl.cValues = 2, v[i++].Value.MVdbl.lpdbl = dbls;
  v[i].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x600D), v[i].Value.MVszA.cValues = 2, v[i++].Value.MVszA.lppszA = strs;
  v[i].ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x600E), v[i].Value.MVszW.cValues = 2, v[i++].Value.MVszW.lppszW = wides;
  v[i].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x600F), v[i].Value.MVbin.cValues = 2, v[i++].Value.MVbin.lpbin = bins;
  std::vector<SPropValue> all = v;
  // The seventeenth value, at index 16, with the next id after the sixteen above.
  all.push_back({PROP_TAG(PT_MV_CLSID, 0x6010), 0, {}});
  all.back().Value.MVguid.cValues = 2;
  all.back().Value.MVguid.lpguid = guids;
  std::string id = NewContact(folder_, "Types", all);
  ASSERT_EQ(20u, id.size());

  // Read back by a second open of the file.
  book_.reset();
  folder_->Release();
  // Set to null so that TearDown does not release the folder a second time.
  folder_ = nullptr;
  book_ = std::make_unique<Book>("C:\\books\\e.wab");
  // The old pointer went with the old book, and OpenProp uses ab_.
  ab_ = book_->ab;
  IMAPIProp* user = OpenProp(id);
  ASSERT_NE(nullptr, user);
  // A tag array is a count followed by the tags, so its size depends on their number: 17 tags take
  // 4 + 17 * 4 = 72 bytes.
  std::vector<BYTE> tagBlock(CbNewSPropTagArray(all.size()));
  LPSPropTagArray tags = reinterpret_cast<LPSPropTagArray>(tagBlock.data());
  tags->cValues = static_cast<ULONG>(all.size());
  for (size_t k = 0; k < all.size(); ++k) tags->aulPropTag[k] = all[k].ulPropTag;
  ULONG n = 0;
  LPSPropValue got = nullptr;
  // S_OK also says that no tag was missing; one missing value would turn it into
  // MAPI_W_ERRORS_RETURNED.
  ASSERT_EQ(S_OK, user->GetProps(tags, 0, &n, &got));
  ASSERT_EQ(all.size(), n);
  // Values come back in the order asked, so the fixed indexes below match the order in which the
  // values were filled in.
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(all[k].ulPropTag, got[k].ulPropTag) << k;
  EXPECT_EQ(-5, got[0].Value.i);
  EXPECT_EQ(123456, got[1].Value.l);
  EXPECT_EQ(3.25, got[2].Value.dbl);
  EXPECT_EQ(1, got[3].Value.b);
  EXPECT_EQ(0x123456789ABCll, got[4].Value.li.QuadPart);
  EXPECT_EQ(22u, got[5].Value.ft.dwHighDateTime);
  EXPECT_STREQ(s1, got[6].Value.lpszA);
  EXPECT_EQ(std::u16string(u"wide"), std::u16string(got[7].Value.lpszW));
  EXPECT_EQ(0, memcmp(&g1, got[8].Value.lpguid, 16));
  ASSERT_EQ(3u, got[9].Value.bin.cb);
  EXPECT_EQ(0, memcmp(b1, got[9].Value.bin.lpb, 3));
  EXPECT_EQ(2, got[10].Value.MVi.lpi[1]);
  EXPECT_EQ(-8, got[11].Value.MVl.lpl[1]);
  EXPECT_EQ(-2.25, got[12].Value.MVdbl.lpdbl[1]);
  EXPECT_STREQ("two", got[13].Value.MVszA.lppszA[1]);
  EXPECT_EQ(std::u16string(u""), std::u16string(got[14].Value.MVszW.lppszW[1]));
  ASSERT_EQ(2u, got[15].Value.MVbin.cValues);
  EXPECT_EQ(3u, got[15].Value.MVbin.lpbin[0].cb);
  EXPECT_EQ(0u, got[15].Value.MVbin.lpbin[1].cb);
  EXPECT_EQ(0, memcmp(&g2, &got[16].Value.MVguid.lpguid[1], 16));
  wab::FreeBuffer(got);
  // The object type and display type were not among the values given to NewContact; the library
  // supplies them.
  EXPECT_EQ(MAPI_MAILUSER, static_cast<ULONG>(Long(user, PR_OBJECT_TYPE)));
  EXPECT_EQ(DT_MAILUSER, static_cast<ULONG>(Long(user, PR_DISPLAY_TYPE)));
  EXPECT_EQ(id, EntryId(user));
  user->Release();
}

// A value that cannot be set does not fail SetProps. It is reported in the problem array, and the
// other values of the same call are still taken.
TEST_F(WabEntries, ComputedAndUnstorableValuesAreProblems) {
  std::string id = NewContact(folder_, "P");
  IMAPIProp* user = OpenProp(id);
  SPropValue v[3] = {};
  v[0].ulPropTag = PR_ENTRYID;
  v[1].ulPropTag = PROP_TAG(PT_OBJECT, 0x6100);
  v[2].ulPropTag = PR_COMPANY_NAME;
  v[2].Value.lpszA = const_cast<char*>("Firm");
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(S_OK, user->SetProps(3, v, &problems));
  ASSERT_NE(nullptr, problems);
  // Two problems for three values: the identifier is computed by the library, and an object value
  // cannot be stored. The company name has no problem and is found again after the reopen below.
  ASSERT_EQ(2u, problems->cProblem);
  EXPECT_EQ(MAPI_E_COMPUTED, problems->aProblem[0].scode);
  EXPECT_EQ(MAPI_E_NO_SUPPORT, problems->aProblem[1].scode);
  wab::FreeBuffer(problems);
  EXPECT_EQ(S_OK, user->SaveChanges(0));
  EXPECT_EQ(MAPI_E_NO_ACCESS, user->SetProps(1, &v[2], nullptr));  // saved without KEEP_OPEN
  user->Release();
  user = OpenProp(id);
  EXPECT_EQ("Firm", Text(user, PR_COMPANY_NAME));
  user->Release();
}

// An identifier has to mean the same entry for good, whichever book object or process asks, and
// must not pass to a later entry once its own is deleted.
TEST_F(WabEntries, IdentifiersAreStableAndNeverReused) {
  std::string a = NewContact(folder_, "A");
  std::string b = NewContact(folder_, "B");
  SBinary item = {static_cast<ULONG>(b.size()), (LPBYTE)b.data()};
  ENTRYLIST list = {1, &item};
  // B is the newest entry, which is the hard case: a scheme that numbers from the highest entry
  // still present would give its identifier to C.
  ASSERT_EQ(S_OK, folder_->DeleteEntries(&list, 0));
  std::string c = NewContact(folder_, "C");
  EXPECT_NE(b, c);
  ULONG type;
  HRESULT hr;
  EXPECT_EQ(nullptr, Open(ab_, b, &type, &hr));
  EXPECT_EQ(MAPI_E_NOT_FOUND, hr);  // well formed, of no entry
  // Another process sees the same identifiers.
  std::string out;
  // The single quotes keep the shell from taking the backslashes of the Windows path as escapes.
  FILE* p = popen((tltest::Program("tlchild_wab") + " 'C:\\books\\e.wab' names").c_str(), "r");
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // pclose gives the child's exit status, so 0 means that it opened the book and listed the
  // folder.
  EXPECT_EQ(0, pclose(p));
  EXPECT_EQ("A\nC\n", out);
  // A second open in this process.
  Book again("C:\\books\\e.wab");
  // The identifier came from the first book object and is opened here through the second.
  IMAPIProp* user = reinterpret_cast<IMAPIProp*>(Open(again.ab, a, &type, &hr));
  ASSERT_EQ(S_OK, hr);
  EXPECT_EQ("A", Text(user, PR_DISPLAY_NAME));
  user->Release();
}

// Identifiers of the wrong length or with a wrong byte get MAPI_E_INVALID_ENTRYID, unlike a
// well-formed one of a deleted entry, which gets MAPI_E_NOT_FOUND.
TEST_F(WabEntries, MalformedIdentifiersAreRefused) {
  std::string good = NewContact(folder_, "Z");
  // Returns a copy of the good identifier with one byte replaced, so each such case differs from a
  // working one in a single place.
  auto with = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  struct Case {
    std::string id;
    const char* why;
  } cases[] = {
      {good.substr(0, 1), "one byte"},     {good.substr(0, 19), "one byte short"}, {good + "x", "one byte long"},
      {with(0, 1), "a flag byte set"},     {with(4, 'X'), "a foreign mark"},       {with(8, 5), "an unknown kind"},
      {with(8, 0), "the root with a row"}, {std::string(20, '\0'), "zeros"},
  };
  for (const Case& c : cases) {
    // Adds the reason to every failure message in this round, since the checks are the same lines
    // for all cases.
    SCOPED_TRACE(c.why);
    ULONG type;
    HRESULT hr;
    EXPECT_EQ(nullptr, Open(ab_, c.id, &type, &hr));
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, hr);
    ULONG same = 9;
    // The second identifier is good, so the refusal can only come from the first.
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, ab_->CompareEntryIDs(static_cast<ULONG>(c.id.size()), (LPENTRYID)c.id.data(), 20,
                                                           (LPENTRYID)good.data(), 0, &same));
  }
  // Starts at a value that is neither true nor false, so that the 1 below must have been written
  // by the call.
  ULONG same = 9;
  EXPECT_EQ(S_OK, ab_->CompareEntryIDs(20, (LPENTRYID)good.data(), 20, (LPENTRYID)good.data(), 0, &same));
  EXPECT_EQ(1u, same);
}

// The root and the default folder are asked for the same tags. They differ in flags and depth, and
// only the folder has templates from which entries can be created.
TEST_F(WabEntries, ContainersAnswerTheirValues) {
  IABContainer* root = OpenFolder(ab_, "");
  struct Case {
    IABContainer* c;
    ULONG flags;
    LONG depth;
    bool templates;
  } cases[] = {{root, AB_SUBCONTAINERS, 0, false}, {folder_, AB_MODIFIABLE, 1, true}};
  for (const Case& c : cases) {
    // The last tag is one that neither container has, so both calls are expected to return the
    // warning, whatever the other tags give.
    SizedSPropTagArray(8, tags) = {8,
                                   {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH,
                                    PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL, 0xE1000003}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, c.c->GetProps((LPSPropTagArray)&tags, 0, &n, &v));
    // A missing value keeps its place, so the count stays at eight and each index still matches
    // its tag.
    ASSERT_EQ(8u, n);
    EXPECT_EQ(MAPI_ABCONT, v[2].Value.ul);
    EXPECT_EQ(c.flags, v[3].Value.ul);
    EXPECT_EQ(c.depth, v[4].Value.l);
    // A missing value is marked by its own property id with the type PT_ERROR: 0x3612 is the id of
    // PR_DEF_CREATE_MAILUSER. Its Value then holds the error code, as checked for the last tag.
    EXPECT_EQ(c.templates ? PR_DEF_CREATE_MAILUSER : PROP_TAG(PT_ERROR, 0x3612), v[5].ulPropTag);
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0xE100), v[7].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, v[7].Value.err);
    wab::FreeBuffer(v);
  }
  // The templates table of a folder.
  LPUNKNOWN unk = nullptr;
  // The templates are offered only as a table, so asking for another interface fails.
  EXPECT_EQ(E_NOINTERFACE, folder_->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPIProp, 0, 0, &unk));
  ASSERT_EQ(S_OK, folder_->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &unk));
  IMAPITable* t = reinterpret_cast<IMAPITable*>(unk);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(S_OK, t->QueryRows(10, 0, &rows));
  ASSERT_EQ(2u, rows->cRows);
  EXPECT_EQ(PR_ADDRTYPE, rows->aRow[0].lpProps[0].ulPropTag);
  EXPECT_EQ(DT_MAILUSER, rows->aRow[0].lpProps[1].Value.ul);
  EXPECT_EQ(DT_DISTLIST, rows->aRow[1].lpProps[1].Value.ul);
  // The identifier in the table row is the same one that the folder gives as a property, so either
  // can be passed to CreateEntry.
  EXPECT_EQ(Template(PR_DEF_CREATE_DL),
            std::string((char*)rows->aRow[1].lpProps[2].Value.bin.lpb, rows->aRow[1].lpProps[2].Value.bin.cb));
  FreeRows(rows);
  t->Release();
  // The root lists every entry; its hierarchy the folders.
  NewContact(folder_, "Zed");
  NewContact(folder_, "Abe");
  // Sorted by name: Zed was made first but comes second.
  EXPECT_EQ((std::vector<std::string>{"Abe", "Zed"}), ContentsOf(root));
  LPMAPITABLE h = nullptr;
  ASSERT_EQ(S_OK, root->GetHierarchyTable(CONVENIENT_DEPTH | 0x00100000, &h));
  EXPECT_EQ(std::vector<std::string>{"Contacts"}, Names(h));
  h->Release();
  ASSERT_EQ(S_OK, folder_->GetHierarchyTable(0, &h));
  // Not zero at the start, so that the 0 below proves that the call wrote it.
  ULONG count = 9;
  EXPECT_EQ(S_OK, h->GetRowCount(0, &count));
  EXPECT_EQ(0u, count);
  h->Release();
  root->Release();
}

// A list refers to entries that live in the folder. Taking a member out of the list leaves the
// entry alone, while deleting the entry from the folder takes it out of the list.
TEST_F(WabEntries, ListsHoldMembers) {
  std::string tpl = Template(PR_DEF_CREATE_DL);
  LPMAPIPROP unsaved = nullptr;
  ASSERT_EQ(S_OK, folder_->CreateEntry(static_cast<ULONG>(tpl.size()), (LPENTRYID)tpl.data(), 0, &unsaved));
  EXPECT_EQ(static_cast<LONG>(MAPI_DISTLIST), Long(unsaved, PR_OBJECT_TYPE));  // before it is saved
  SPropTagArray parent = {1, {PR_WAB_FOLDER_PARENT}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // The parent is known before the first save. It is a multi-value, here with one element: the
  // identifier of the default folder.
  ASSERT_EQ(S_OK, unsaved->GetProps(&parent, 0, &n, &v));
  ASSERT_EQ(1u, v[0].Value.MVbin.cValues);
  EXPECT_EQ(pab_, std::string((char*)v[0].Value.MVbin.lpbin[0].lpb, v[0].Value.MVbin.lpbin[0].cb));
  wab::FreeBuffer(v);
  // Released without SaveChanges, so nothing is stored; the count of four further down would be
  // five otherwise.
  unsaved->Release();

  std::string list = NewList("Team");
  std::string a = NewContact(folder_, "Ann"), b = NewContact(folder_, "Bob"), c = NewContact(folder_, "Cid");
  ULONG type;
  HRESULT hr;
  IDistList* dl = reinterpret_cast<IDistList*>(Open(ab_, list, &type, &hr));
  ASSERT_EQ(S_OK, hr);
  EXPECT_EQ(MAPI_DISTLIST, type);
  // A member made from an existing entry is added by its SaveChanges(0).
  LPMAPIPROP member = nullptr;
  // Given the identifier of an existing contact instead of a template, the list's CreateEntry
  // makes no new contact: the folder's count below stays at four.
  ASSERT_EQ(S_OK, dl->CreateEntry(20, (LPENTRYID)a.data(), 0, &member));
  EXPECT_EQ(S_OK, member->SaveChanges(0));
  member->Release();
  SBinary items[] = {{20, (LPBYTE)b.data()}, {20, (LPBYTE)c.data()}};
  ENTRYLIST two = {2, items};
  EXPECT_EQ(S_OK, dl->CopyEntries(&two, 0, nullptr, 0));
  EXPECT_EQ((std::vector<std::string>{"Ann", "Bob", "Cid"}), ContentsOf(dl));
  // Shares the items array but counts only its first element, so it names Bob alone.
  ENTRYLIST one = {1, items};
  EXPECT_EQ(S_OK, dl->DeleteEntries(&one, 0));
  EXPECT_EQ((std::vector<std::string>{"Ann", "Cid"}), ContentsOf(dl));
  EXPECT_EQ(4u, ContentsOf(folder_).size());  // the list and its three contacts: Bob stays in the folder
  LPMAPITABLE h = nullptr;
  ASSERT_EQ(S_OK, dl->GetHierarchyTable(0, &h));
  ULONG count = 9;
  h->GetRowCount(0, &count);
  EXPECT_EQ(0u, count);
  h->Release();
  // A list without templates of its own.
  SPropTagArray def = {1, {PR_DEF_CREATE_MAILUSER}};
  // The property is answered with an error value, and the returned block still has to be freed.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, dl->GetProps(&def, 0, &n, &v));
  wab::FreeBuffer(v);
  // An entry deleted from its folder leaves the list too.
  SBinary ann = {20, (LPBYTE)a.data()};
  ENTRYLIST del = {1, &ann};
  EXPECT_EQ(S_OK, folder_->DeleteEntries(&del, 0));
  EXPECT_EQ(std::vector<std::string>{"Cid"}, ContentsOf(dl));
  dl->Release();
}

// Covers the settings of the address book: the default folder, the default directory and the
// search path.
TEST_F(WabEntries, SettingsAreKeptInTheFile) {
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ab_->SetPAB(0, nullptr));
  std::string contact = NewContact(folder_, "X");
  // A contact's identifier is well formed and names an existing entry, but a contact cannot be the
  // default folder.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ab_->SetPAB(20, (LPENTRYID)contact.data()));
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  ASSERT_EQ(S_OK, ab_->GetDefaultDir(&cb, &id));
  EXPECT_EQ(pab_, std::string((char*)id, cb));
  wab::FreeBuffer(id);
  EXPECT_EQ(S_OK, ab_->SetDefaultDir(0 + 20, (LPENTRYID)pab_.data()));
  // The search path.
  LPSRowSet path = nullptr;
  ASSERT_EQ(S_OK, ab_->GetSearchPath(0, &path));
  ASSERT_EQ(1u, path->cRows);
  // The rows from GetSearchPath are accepted back in the form in which they were returned.
  EXPECT_EQ(S_OK, ab_->SetSearchPath(0, path));
  FreeRows(path);
  // A deleted default folder: no personal address book, an empty answer.
  IABContainer* root = OpenFolder(ab_, "");
  SBinary f = {20, (LPBYTE)pab_.data()};
  ENTRYLIST l = {1, &f};
  // The default folder is itself deleted through the root, like an entry.
  EXPECT_EQ(S_OK, root->DeleteEntries(&l, 0));
  root->Release();
  // Set to a value that is neither 0 nor 20, so that the 0 below must come from GetPAB.
  cb = 7;
  // The missing folder is no error. A caller has to look at the size or the pointer, as S_OK alone
  // does not promise an identifier.
  ASSERT_EQ(S_OK, ab_->GetPAB(&cb, &id));
  EXPECT_EQ(0u, cb);
  EXPECT_EQ(nullptr, id);
}

// Each of the four names stands for one outcome: a single match, two contacts of the same name, a
// match but for upper and lower case, and no match.
TEST_F(WabEntries, ResolveNamesByExactDisplayName) {
  NewContact(folder_, "Li Lei");
  NewContact(folder_, "Han Meimei");
  NewContact(folder_, "Han Meimei");
  const char* asked[] = {"Li Lei", "Han Meimei", "li lei", "Nobody"};
  void* block = nullptr;
  ASSERT_EQ(S_OK, wab::AllocBuffer(static_cast<ULONG>(CbNewADRLIST(4)), &block));
  LPADRLIST list = static_cast<LPADRLIST>(block);
  list->cEntries = 4;
  for (int i = 0; i < 4; ++i) {
    void* v = nullptr;
    // Each row has a block of its own from the library's allocator, because a resolved row gets a
    // new array: row 0 goes in with one value and comes out with two, more than this block has
    // room for.
    ASSERT_EQ(S_OK, wab::AllocBuffer(sizeof(SPropValue), &v));
    LPSPropValue pv = static_cast<LPSPropValue>(v);
    pv->ulPropTag = PR_DISPLAY_NAME;
    pv->Value.lpszA = const_cast<char*>(asked[i]);
    list->aEntries[i] = {0, 1, pv};
  }
  SizedSPropTagArray(4, flagsBlock) = {4, {0, 0, 0, 0}};
  // A flag list has the same layout as a tag array, a count followed by that many ULONGs, so the
  // sized tag array serves as its storage.
  LPFlagList flags = reinterpret_cast<LPFlagList>(&flagsBlock);
  SizedSPropTagArray(2, tags) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  // The warning says that not every name was resolved; the flags tell which.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, folder_->ResolveNames((LPSPropTagArray)&tags, 0, list, flags));
  EXPECT_EQ(MAPI_RESOLVED, flags->ulFlag[0]);
  EXPECT_EQ(MAPI_AMBIGUOUS, flags->ulFlag[1]);
  // The comparison is case-sensitive: "li lei" does not find "Li Lei".
  EXPECT_EQ(MAPI_UNRESOLVED, flags->ulFlag[2]);
  EXPECT_EQ(MAPI_UNRESOLVED, flags->ulFlag[3]);
  // A resolved row holds the asked columns in the order asked.
  ASSERT_EQ(2u, list->aEntries[0].cValues);
  EXPECT_EQ(PR_ENTRYID, list->aEntries[0].rgPropVals[0].ulPropTag);
  EXPECT_STREQ("Li Lei", list->aEntries[0].rgPropVals[1].Value.lpszA);
  // The rows are blocks of their own, so they are freed one by one, and before the list through
  // which they are reached.
  for (int i = 0; i < 4; ++i) wab::FreeBuffer(list->aEntries[i].rgPropVals);
  wab::FreeBuffer(list);
}

// A recipient row that has only an identifier is filled with the asked values in the asked order,
// followed by what it already held.
TEST_F(WabEntries, PrepareRecipsPutsTheAskedTagsFirst) {
  SPropValue fax = {};
  fax.ulPropTag = PR_BUSINESS_FAX_NUMBER;
  fax.Value.lpszA = const_cast<char*>("010-1234");
  std::string id = NewContact(folder_, "Fax Man", {fax});
  void* block = nullptr;
  ASSERT_EQ(S_OK, wab::AllocBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block));
  LPADRLIST list = static_cast<LPADRLIST>(block);
  void* v = nullptr;
  ASSERT_EQ(S_OK, wab::AllocBuffer(sizeof(SPropValue), &v));
  LPSPropValue pv = static_cast<LPSPropValue>(v);
  pv->ulPropTag = PR_ENTRYID;
  pv->Value.bin = {20, (LPBYTE)id.data()};
  list->cEntries = 1;
  list->aEntries[0] = {0, 1, pv};
  SizedSPropTagArray(3, tags) = {3, {PR_BUSINESS_FAX_NUMBER, PR_HOME_FAX_NUMBER, PR_DISPLAY_NAME}};
  // S_OK even though the contact has no home fax number. Here a missing value shows only in the
  // row, unlike with GetProps, which returns a warning.
  EXPECT_EQ(S_OK, ab_->PrepareRecips(0, (LPSPropTagArray)&tags, list));
  // Read from the list again, because the row now has at least four values and no longer fits the
  // block that pv points to.
  LPSPropValue got = list->aEntries[0].rgPropVals;
  // Three asked tags plus the identifier with which the row came in.
  ASSERT_GE(list->aEntries[0].cValues, 4u);
  EXPECT_STREQ("010-1234", got[0].Value.lpszA);
  // 0x3A25 is the id of the home fax number; the missing value keeps the second place, so the name
  // stays third.
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0x3A25), got[1].ulPropTag);
  EXPECT_EQ(MAPI_E_NOT_FOUND, got[1].Value.err);
  EXPECT_STREQ("Fax Man", got[2].Value.lpszA);
  bool hasId = false;
  // What follows the asked tags has no fixed order here, so the identifier is searched for from
  // index 3 on.
  for (ULONG i = 3; i < list->aEntries[0].cValues; ++i) hasId |= got[i].ulPropTag == PR_ENTRYID;
  EXPECT_TRUE(hasId);
  wab::FreeBuffer(got);
  wab::FreeBuffer(list);
}

// A table holds the rows of the moment it was made and keeps a position between reads. The test
// walks that position through reads and seeks, then checks the operations that a table refuses.
TEST_F(WabEntries, TablesAreSnapshotsReadInPieces) {
  // Made out of order on purpose, since the table sorts by name: a, b, c, d, e.
  for (const char* n : {"d", "b", "a", "c", "e"}) NewContact(folder_, n);
  LPMAPITABLE t = nullptr;
  ASSERT_EQ(S_OK, folder_->GetContentsTable(0, &t));
  NewContact(folder_, "f");  // after the table was made
  SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME, PR_COMPANY_NAME}};
  // A copy that can be overwritten once SetColumns has returned, while cols itself stays as it
  // was.
  std::vector<BYTE> copy(sizeof cols);
  memcpy(copy.data(), &cols, sizeof cols);
  ASSERT_EQ(S_OK, t->SetColumns(reinterpret_cast<LPSPropTagArray>(copy.data()), 0));
  copy.assign(copy.size(), 0xEE);  // the table keeps its own copy
  LPSPropTagArray q = nullptr;
  ASSERT_EQ(S_OK, t->QueryColumns(0, &q));
  ASSERT_EQ(2u, q->cValues);
  EXPECT_EQ(PR_COMPANY_NAME, q->aulPropTag[1]);
  wab::FreeBuffer(q);
  ULONG count = 0;
  EXPECT_EQ(S_OK, t->GetRowCount(0, &count));
  EXPECT_EQ(5u, count);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(S_OK, t->QueryRows(2, 0, &rows));
  ASSERT_EQ(2u, rows->cRows);
  EXPECT_STREQ("a", rows->aRow[0].lpProps[0].Value.lpszA);
  // A column without a value is still there, marked as PT_ERROR under its id, so the column
  // positions are the same in every row.
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0x3A16), rows->aRow[0].lpProps[1].ulPropTag);
  FreeRows(rows);
  ULONG row, num, den;
  EXPECT_EQ(S_OK, t->QueryPosition(&row, &num, &den));
  // Two rows were read, so the next one is row 2, counted from 0, of the 5 in the snapshot.
  EXPECT_EQ(2u, row);
  EXPECT_EQ(5u, den);
  LONG sought = 0;
  // One row back from the end of five is row 4, which is "e". The distance reported has a sign,
  // hence -1.
  EXPECT_EQ(S_OK, t->SeekRow(BOOKMARK_END, -1, &sought));
  EXPECT_EQ(-1, sought);
  // Ten are asked for and only one is left: a short read is a success.
  ASSERT_EQ(S_OK, t->QueryRows(10, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  EXPECT_STREQ("e", rows->aRow[0].lpProps[0].Value.lpszA);
  FreeRows(rows);
  // At the end a read still succeeds and gives a row set with no rows, which must be freed like
  // any other.
  ASSERT_EQ(S_OK, t->QueryRows(10, 0, &rows));
  EXPECT_EQ(0u, rows->cRows);
  FreeRows(rows);
  // Half of five rows is 2.5, which is cut to row 2.
  EXPECT_EQ(S_OK, t->SeekRowApprox(1, 2));
  EXPECT_EQ(S_OK, t->QueryPosition(&row, &num, &den));
  EXPECT_EQ(2u, row);
  LPSSortOrderSet sort = nullptr;
  ASSERT_EQ(S_OK, t->QuerySortOrder(&sort));
  ASSERT_EQ(2u, sort->cSorts);
  EXPECT_EQ(PR_DISPLAY_NAME, sort->aSort[0].ulPropTag);
  // The identifier is the second key and settles the order of contacts with equal names.
  EXPECT_EQ(PR_ENTRYID, sort->aSort[1].ulPropTag);
  wab::FreeBuffer(sort);
  ULONG_PTR conn = 0;
  EXPECT_EQ(MAPI_E_NO_SUPPORT, t->Restrict(nullptr, 0));
  EXPECT_EQ(MAPI_E_NO_SUPPORT, t->SortTable(nullptr, 0));
  EXPECT_EQ(MAPI_E_NO_SUPPORT, t->FindRow(nullptr, BOOKMARK_BEGINNING, 0));
  EXPECT_EQ(MAPI_E_NO_SUPPORT, t->Advise(0, nullptr, &conn));
  BOOKMARK bm;
  EXPECT_EQ(MAPI_E_NO_SUPPORT, t->CreateBookmark(&bm));
  t->Release();
  ASSERT_EQ(S_OK, folder_->GetContentsTable(0, &t));
  EXPECT_EQ(6u, Names(t).size());  // the next table sees it
  t->Release();
}

// Blocks come in two kinds: those from AllocateBuffer, which are freed by themselves, and those
// from AllocateMore, which belong to a parent and go with it. Wrong pointers are answered with an
// error code.
TEST_F(WabEntries, TheAllocatorRefusesForeignFreedAndChildBlocks) {
  IWABObject* w = book_->wab;
  // The open book may hold blocks of its own, so the counts below are compared with this one and
  // not with zero.
  ULONG before = TlWabBlocksOutstanding();
  void* parent = nullptr;
  void* child = nullptr;
  // A request for 0 bytes still gives a real block, which is counted and can be a parent.
  ASSERT_EQ(S_OK, w->AllocateBuffer(0, &parent));
  ASSERT_EQ(S_OK, w->AllocateMore(16, parent, &child));
  EXPECT_EQ(before + 2, TlWabBlocksOutstanding());
  void* grandchild = nullptr;
  // Only a block from AllocateBuffer can be a parent, so blocks do not nest deeper than one level.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, w->AllocateMore(4, child, &grandchild));
  EXPECT_EQ(nullptr, grandchild);
  // A child cannot be freed alone. The refusal leaves it in place, as the count after the parent's
  // release shows.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, w->FreeBuffer(child));
  char stack[32];
  // An address on the stack and, below, one from malloc: neither was given out by this allocator.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, w->FreeBuffer(stack));
  void* mine = malloc(8);
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, w->FreeBuffer(mine));
  free(mine);
  EXPECT_EQ(S_OK, w->FreeBuffer(parent));
  // Both blocks are gone after one call, the child along with its parent.
  EXPECT_EQ(before, TlWabBlocksOutstanding());
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, w->FreeBuffer(parent));  // freed
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, w->AllocateMore(4, parent, &grandchild));
  EXPECT_EQ(S_OK, w->FreeBuffer(nullptr));
}

// A named property is a GUID with either a string or a number, and the address book gives each
// such pair a property id. The mapping is checked in both directions.
TEST_F(WabEntries, NamedPropertiesAreKeptInTheFile) {
  static GUID set = {0x11223344, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  static WCHAR name[] = u"FaxKind";
  MAPINAMEID byName = {&set, MNID_STRING, {}};
  byName.Kind.lpwstrName = name;
  MAPINAMEID byNumber = {&set, MNID_ID, {}};
  byNumber.Kind.lID = 42;
  LPMAPINAMEID names[] = {&byName, &byNumber};
  LPSPropTagArray tags = nullptr;
  // Without MAPI_CREATE an unknown name is only looked up and gets no id: its place in the array
  // holds an error tag with id 0, and the call returns a warning. The array is allocated all the
  // same and has to be freed.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, ab_->GetIDsFromNames(2, names, 0, &tags));
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0), tags->aulPropTag[0]);
  wab::FreeBuffer(tags);
  ASSERT_EQ(S_OK, ab_->GetIDsFromNames(2, names, MAPI_CREATE, &tags));
  ULONG first = tags->aulPropTag[0];
  // New ids are expected from 0x8100 up, away from the 0x6000 and 0x3000 ranges used by other
  // properties in these tests.
  EXPECT_GE(PROP_ID(first), 0x8100u);
  EXPECT_NE(first, tags->aulPropTag[1]);
  wab::FreeBuffer(tags);
  // MAPI_CREATE adds only what is not there yet, so asking again with the same flag is harmless.
  ASSERT_EQ(S_OK, ab_->GetIDsFromNames(2, names, MAPI_CREATE, &tags));
  EXPECT_EQ(first, tags->aulPropTag[0]);  // the same name, the same id
  ULONG count = 0;
  LPMAPINAMEID* back = nullptr;
  // The way back: the names come in the order of the tags, the string first and the number second.
  ASSERT_EQ(S_OK, ab_->GetNamesFromIDs(&tags, nullptr, 0, &count, &back));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(MNID_STRING, back[0]->ulKind);
  EXPECT_EQ(std::u16string(u"FaxKind"), std::u16string(back[0]->Kind.lpwstrName));
  EXPECT_EQ(42, back[1]->Kind.lID);
  EXPECT_EQ(0, memcmp(&set, back[1]->lpguid, 16));
  // One call frees the array together with the names and GUIDs it points to; TearDown would count
  // anything left.
  wab::FreeBuffer(back);
  wab::FreeBuffer(tags);
}
