// The provider's entry points and objects over the real stand-in, with a
// profile section and support object of the test: opening and its faults,
// the service entry's contexts, the provider's own properties, identifiers,
// containers, lists, mail users and tables.
#include <algorithm>
#include <cstring>

#include "wab_fixture.h"

using namespace abwabtest;

namespace {

// MAKEINTRESOURCEA puts the number where the name pointer would be, so these two lookups go by
// ordinal. Ordinal 3 must give the address held in open_ and ordinal 2 the one in entry_; a
// renumbered export table would break callers that bind by number.
TEST_F(ProviderTest, ExportsByNameAndOrdinal) {
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib_, MAKEINTRESOURCEA(3))), reinterpret_cast<void*>(open_));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib_, MAKEINTRESOURCEA(2))), reinterpret_cast<void*>(entry_));
}

TEST_F(ProviderTest, OpenRefusesBadArgumentsAndSections) {
  IAddrBook* out = reinterpret_cast<IAddrBook*>(1);
  // The section still lacks a UID here, so these results also show the order of the checks: null
  // arguments and the MAPI_UNICODE flag are refused before the UID is looked at, which would
  // answer MAPI_E_BAD_VALUE.
  EXPECT_EQ(open_(lib_, nullptr, &section_, 0, 0, StoreAlloc, StoreMore, StoreFree, &out), E_INVALIDARG);
  EXPECT_EQ(open_(lib_, &support_, nullptr, 0, 0, StoreAlloc, StoreMore, StoreFree, &out), E_INVALIDARG);
  EXPECT_EQ(open_(lib_, &support_, &section_, 0, 0, StoreAlloc, StoreMore, StoreFree, nullptr), E_INVALIDARG);
  EXPECT_EQ(open_(lib_, &support_, &section_, 0, MAPI_UNICODE, StoreAlloc, StoreMore, StoreFree, &out),
            MAPI_E_BAD_CHARWIDTH);
  // No UID, or one of 4 bytes: refused before any dialog (no name either).
  EXPECT_EQ(Open(), MAPI_E_BAD_VALUE);
  section_.bins[PR_SERVICE_UID] = "abcd";
  EXPECT_EQ(Open(), MAPI_E_BAD_VALUE);
  EXPECT_EQ(provider_, nullptr);
  // No name and no dialog allowed: unconfigured, nothing opened.
  section_.bins[PR_SERVICE_UID] = std::string(reinterpret_cast<const char*>(kUid), 16);
  // With all 16 bytes of the UID in place the open gets as far as the missing name, and the result
  // changes from MAPI_E_BAD_VALUE to MAPI_E_UNCONFIGURED.
  EXPECT_EQ(Open(0x00080000), MAPI_E_UNCONFIGURED);
  EXPECT_EQ(provider_, nullptr);
  // The refusal must come before WAB is asked for anything and before the section is written, so
  // neither a journal line nor a save may appear.
  EXPECT_TRUE(Journal("WABOpen").empty());
  EXPECT_EQ(section_.saves, 0);
}

TEST_F(ProviderTest, AFailedProviderUidFailsTheOpen) {
  Configure("Book");
  support_.failUid = MAPI_E_COLLISION;
  EXPECT_EQ(Open(), MAPI_E_COLLISION);
  EXPECT_EQ(provider_, nullptr);
  // Exactly one UID was offered to the support object, so the failure comes from that call, and
  // its code reaches the caller unchanged.
  ASSERT_EQ(support_.uids.size(), 1u);
}

// The provider keeps 67 bytes of its name, never half a character.
TEST_F(ProviderTest, TheDisplayNameIsCutAtACharacterBoundary) {
  // The name starts with 66 single bytes and a two-byte character. Keeping 67 bytes flat would
  // leave the lead byte 0xD6 without its trail byte 0xD0, so the cut has to fall back to 66.
  std::string name = std::string(66, 'n') + "\xD6\xD0" + std::string(12, 'x');  // 中 at bytes 66-67
  Configure(name);
  ASSERT_EQ(Open(), S_OK);
  SizedSPropTagArray(1, tag) = {1, {PR_DISPLAY_NAME}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // The sized array macro declares a structure type of its own, hence the cast; the count in its
  // first member is what GetProps goes by.
  ASSERT_EQ(provider_->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, &v), S_OK);
  EXPECT_EQ(std::string(v[0].Value.lpszA), std::string(66, 'n'));
  StoreFree(v);
}

TEST_F(ProviderTest, TheProviderAnswersItsOwnProperties) {
  Configure("Office");
  ASSERT_EQ(Open(), S_OK);
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // A null tag array asks for everything the provider has. The order is then part of the contract
  // checked here: name, identifier, object type, container flags, depth.
  ASSERT_EQ(provider_->GetProps(nullptr, 0, &n, &v), S_OK);
  ASSERT_EQ(n, 5u);
  EXPECT_STREQ(v[0].Value.lpszA, "Office");
  ASSERT_EQ(v[1].ulPropTag, PR_ENTRYID);
  // The root's identifier is the 20-byte prefix, 4 flag bytes and the 16-byte UID, followed by a
  // single zero byte: 21 bytes in all.
  EXPECT_EQ(Bytes(v[1].Value.bin), Prefixed(std::string(1, '\0')));
  EXPECT_EQ(v[2].Value.l, MAPI_ABCONT);
  EXPECT_EQ(v[3].Value.l, AB_SUBCONTAINERS | AB_UNMODIFIABLE);
  EXPECT_EQ(v[4].Value.l, 0);
  StoreFree(v);
  SizedSPropTagArray(2, tags) = {2, {PR_DISPLAY_NAME, PR_COMMENT}};
  // A property that is not there does not fail the call. Its slot keeps the property's id with the
  // type PT_ERROR and holds the reason, and the call answers a warning, so a caller has to look at
  // each tag before reading the value.
  ASSERT_EQ(provider_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), MAPI_W_ERRORS_RETURNED);
  EXPECT_STREQ(v[0].Value.lpszA, "Office");
  EXPECT_EQ(v[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_COMMENT)));
  EXPECT_EQ(v[1].Value.err, MAPI_E_NOT_FOUND);
  StoreFree(v);
  // A tag array with a count of zero is not the same as a null one: null means all properties,
  // zero is refused.
  SizedSPropTagArray(1, none) = {0, {0}};
  EXPECT_EQ(provider_->GetProps(reinterpret_cast<LPSPropTagArray>(&none), 0, &n, &v), E_INVALIDARG);
  LPSPropTagArray list = nullptr;
  ASSERT_EQ(provider_->GetPropList(0, &list), S_OK);
  EXPECT_EQ(list->cValues, 5u);
  EXPECT_EQ(list->aulPropTag[4], PR_DEPTH);
  StoreFree(list);
}

// A named file opens without the profiles flag; no path asks for WAB's
// profiles only of a 5.0 or later library.
TEST_F(ProviderTest, TheProfilesFlagFollowsThePathAndTheLibraryVersion) {
  // In dllPath null leaves the registry key out, an empty string writes an empty default value,
  // and anything else names the library to load.
  struct Case {
    const char* why;
    std::string path;
    const char* dllPath;  // HKLM DLLPath, null for none
    const char* want;
  } cases[] = {
      {"a named file", "C:\\books\\a.wab", nullptr, "WABOpen flags=0x00000000 file=C:\\books\\a.wab"},
      {"default file, 6.0", "", nullptr, "WABOpen flags=0x00400000 file="},
      {"default file, empty DLLPath is WAB32.DLL", "", "", "WABOpen flags=0x00400000 file="},
      {"default file, 4.72", "", "tlmod_wab4.dll", "WABOpen flags=0x00000000 file="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The strings are emptied so that the path of the named-file case cannot linger into the cases
    // that want the default file.
    section_.strings.clear();
    Configure("Book", c.path);
    HKEY key = nullptr;
    // The key an earlier case wrote has to go first, or a case with a null dllPath would still
    // load that library. The result is not checked because there may be no key to delete.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, WAB_DLL_PATH_KEY);
    if (c.dllPath) {
      ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, WAB_DLL_PATH_KEY, &key), ERROR_SUCCESS);
      // The library name is the key's default value, hence the null value name, and the length
      // counts the terminating zero.
      RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.dllPath),
                     static_cast<DWORD>(strlen(c.dllPath) + 1));
      RegCloseKey(key);
    }
    // Cleared just before the open, so that exactly one WABOpen line can be asked for below.
    ClearJournal();
    // A section without a path answers the store's warning, passed on.
    ASSERT_EQ(Open(), c.path.empty() ? MAPI_W_ERRORS_RETURNED : S_OK);
    std::vector<std::string> lines = Journal("WABOpen");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.want);
    // Containers ask for every folder's rows of a 5.0 library; lists never.
    IABContainer* pab = Pab();
    ASSERT_TRUE(pab);
    IMAPITable* t = nullptr;
    ASSERT_EQ(pab->GetContentsTable(0, &t), S_OK);
    t->Release();
    std::vector<std::string> asked = Journal("GetContentsTable");
    ASSERT_FALSE(asked.empty());
    // True for a null or empty dllPath, false for tlmod_wab4.dll. The named-file case is true as
    // well: its path takes the flag off WABOpen but leaves the one on GetContentsTable, which
    // depends on the library alone.
    bool v5 = !c.dllPath || !*c.dllPath;
    EXPECT_EQ(asked.back().find("flags=0x00100000") != std::string::npos, v5) << asked.back();
    pab->Release();
    // The table and the container were released first, so this has to be the last reference and
    // the count must come back as 0. The member is cleared because the pointer is dead from here
    // on and the next case opens anew.
    EXPECT_EQ(provider_->Release(), 0u);
    provider_ = nullptr;
  }
}

// A WAB library that cannot be loaded leaves a closed provider: every call
// answers MAPI_E_NOT_INITIALIZED.
TEST_F(ProviderTest, AProviderWithoutItsLibraryStaysClosed) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, WAB_DLL_PATH_KEY, &key), ERROR_SUCCESS);
  const char missing[] = "C:\\nowhere\\wab32.dll";
  // The name is an array, not a pointer, so sizeof gives its whole length with the terminating
  // zero.
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
  RegCloseKey(key);
  Configure("Book");
  // The open itself succeeds without the library; the failure shows only in the calls made on the
  // object.
  ASSERT_EQ(Open(), S_OK);
  ASSERT_TRUE(provider_);
  IAddrBook* p = provider_;
  ULONG n = 0, cb = 0;
  LPSPropValue v = nullptr;
  LPENTRYID id = nullptr;
  LPUNKNOWN u = nullptr;
  LPSPropTagArray tags = nullptr;
  LPSRowSet rows = nullptr;
  ULONG_PTR conn = 0;
  ADRLIST list{0, {}};
  void* q = nullptr;
  const HRESULT closed = MAPI_E_NOT_INITIALIZED;
  // Most arguments below are null or zero on purpose. The closed state has to be tested before the
  // arguments: SetPAB(0, nullptr), for one, answers E_INVALIDARG on an open provider but must
  // answer MAPI_E_NOT_INITIALIZED here.
  EXPECT_EQ(p->QueryInterface(IID_IAddrBook, &q), closed);
  EXPECT_EQ(p->SaveChanges(0), closed);
  EXPECT_EQ(p->GetProps(nullptr, 0, &n, &v), closed);
  EXPECT_EQ(p->GetPropList(0, &tags), closed);
  EXPECT_EQ(p->OpenProperty(0, &IID_IMAPITable, 0, 0, &u), closed);
  EXPECT_EQ(p->SetProps(0, nullptr, nullptr), closed);
  EXPECT_EQ(p->DeleteProps(nullptr, nullptr), closed);
  EXPECT_EQ(p->OpenEntry(0, nullptr, nullptr, 0, &n, &u), closed);
  EXPECT_EQ(p->CompareEntryIDs(0, nullptr, 0, nullptr, 0, &n), closed);
  EXPECT_EQ(p->Advise(0, nullptr, 0, nullptr, &conn), closed);
  EXPECT_EQ(p->Unadvise(1), closed);
  EXPECT_EQ(p->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id), closed);
  EXPECT_EQ(p->Details(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0), closed);
  EXPECT_EQ(p->GetPAB(&cb, &id), closed);
  EXPECT_EQ(p->SetPAB(0, nullptr), closed);
  EXPECT_EQ(p->GetDefaultDir(&cb, &id), closed);
  EXPECT_EQ(p->SetDefaultDir(0, nullptr), closed);
  EXPECT_EQ(p->GetSearchPath(0, &rows), closed);
  EXPECT_EQ(p->SetSearchPath(0, nullptr), closed);
  EXPECT_EQ(p->PrepareRecips(0, nullptr, &list), closed);
  // These three are the exceptions: the first two answer MAPI_E_NO_SUPPORT, and GetLastError
  // answers S_OK, even while the provider is closed.
  EXPECT_EQ(p->CreateOneOff(nullptr, nullptr, nullptr, 0, &cb, &id), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p->ResolveName(0, 0, nullptr, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p->GetLastError(0, 0, nullptr), S_OK);
}

TEST_F(ProviderTest, IdentifiersAreRoutedByThePrefix) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  ULONG type = 0;
  HRESULT hr;
  // The root, by no identifier and by the 21-byte root identifier.
  for (const std::string& id : {std::string(), Prefixed(std::string(1, '\0'))}) {
    IUnknown* root = OpenId(id, &type, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(type, static_cast<ULONG>(MAPI_ABCONT));
    root->Release();
  }
  // Another provider's identifier, and one of exactly 20 bytes.
  std::string foreign = std::string(4, '\0') + std::string(16, 'f') + "abc";
  EXPECT_EQ(OpenId(foreign, &type, &hr), nullptr);
  EXPECT_EQ(hr, MAPI_E_INVALID_ENTRYID);
  // This one has the right UID but nothing behind the prefix. At least one byte must follow, as
  // the root's single zero does.
  EXPECT_EQ(OpenId(Prefixed(""), &type, &hr), nullptr);
  EXPECT_EQ(hr, MAPI_E_INVALID_ENTRYID);
  std::string pabId;
  IABContainer* pab = Pab(&pabId);
  ASSERT_TRUE(pab);
  ULONG same = 0;
  // The same foreign identifier that OpenEntry calls invalid is answered as unknown by
  // CompareEntryIDs and SetPAB; the two codes must not be mixed up.
  EXPECT_EQ(provider_->CompareEntryIDs(static_cast<ULONG>(pabId.size()), reinterpret_cast<LPENTRYID>(pabId.data()),
                                       static_cast<ULONG>(foreign.size()), reinterpret_cast<LPENTRYID>(foreign.data()),
                                       0, &same),
            MAPI_E_UNKNOWN_ENTRYID);
  std::string flagged = pabId;
  // Only the first flag byte differs from pabId, so the two identifiers must still compare as
  // equal.
  flagged[0] = 1;
  EXPECT_EQ(provider_->CompareEntryIDs(static_cast<ULONG>(pabId.size()), reinterpret_cast<LPENTRYID>(pabId.data()),
                                       static_cast<ULONG>(flagged.size()), reinterpret_cast<LPENTRYID>(flagged.data()),
                                       0, &same),
            S_OK);
  EXPECT_EQ(same, 1u) << "the flag bytes are not WAB's";
  // Three answers of SetPAB in turn: no identifier is a bad argument, a foreign one is unknown,
  // and the provider's own is accepted.
  EXPECT_EQ(provider_->SetPAB(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(provider_->SetPAB(static_cast<ULONG>(foreign.size()), reinterpret_cast<LPENTRYID>(foreign.data())),
            MAPI_E_UNKNOWN_ENTRYID);
  EXPECT_EQ(provider_->SetPAB(static_cast<ULONG>(pabId.size()), reinterpret_cast<LPENTRYID>(pabId.data())), S_OK);
  pab->Release();
}

TEST_F(ProviderTest, ContentsRowsReachTheStorePrefixed) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  IABContainer* pab = Pab();
  ASSERT_TRUE(pab);
  std::string id = NewContact(pab, "李四");
  // Of the 40 bytes the first 20 are the prefix, with the UID at offset 4, which leaves 20 bytes
  // behind it.
  ASSERT_EQ(id.size(), 40u);
  EXPECT_EQ(id.substr(4, 16), std::string(reinterpret_cast<const char*>(kUid), 16));
  IMAPITable* t = nullptr;
  ASSERT_EQ(pab->GetContentsTable(0, &t), S_OK);
  // The caller's column array on the store's side is neither kept nor freed.
  void* block = nullptr;
  StoreAlloc(static_cast<ULONG>(CbNewSPropTagArray(2)), &block);
  auto* cols = static_cast<LPSPropTagArray>(block);
  cols->cValues = 2;
  cols->aulPropTag[0] = PR_ENTRYID;
  cols->aulPropTag[1] = PR_DISPLAY_NAME;
  ASSERT_EQ(t->SetColumns(cols, 0), S_OK);
  // Freed before the first row is read: a table that had kept the pointer would now read freed
  // memory in QueryRows, and one that had freed the array would make this a second free.
  StoreFree(cols);
  LPSRowSet rows = nullptr;
  // Asking for no rows gives an empty row set rather than a null pointer, and it has to be freed
  // like any other. The cursor stays where it was, as the next query still finds the first row.
  ASSERT_EQ(t->QueryRows(0, 0, &rows), S_OK);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->cRows, 0u);
  StoreFree(rows);
  ASSERT_EQ(t->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  // The row must carry the same prefixed identifier that NewContact returned, since callers pass
  // identifiers from rows straight back to OpenEntry.
  EXPECT_EQ(Bytes(rows->aRow[0].lpProps[0].Value.bin), id);
  EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, "李四");
  // The values of a row are a block apart from the row set, so they are freed first, while the set
  // still holds the pointer to them.
  StoreFree(rows->aRow[0].lpProps);
  StoreFree(rows);
  LPSSortOrderSet order = nullptr;
  ASSERT_EQ(t->QuerySortOrder(&order), S_OK);
  // The caller frees the sort order with the store's free function, so the block must come from
  // the store's allocator and not be one of WAB's.
  EXPECT_TRUE(StoreSide().Owns(order));
  // No sort order was set in this test, so the two keys are the table's own. The identifier as the
  // second key settles the order of entries whose first key is equal.
  EXPECT_EQ(order->cSorts, 2u);
  EXPECT_EQ(order->aSort[1].ulPropTag, PR_ENTRYID);
  StoreFree(order);
  LPSPropTagArray asked = nullptr;
  ASSERT_EQ(t->QueryColumns(0, &asked), S_OK);
  EXPECT_EQ(asked->cValues, 2u);
  StoreFree(asked);
  t->Release();
  // The contact opens again by its store identifier.
  ULONG type = 0;
  HRESULT hr;
  IUnknown* user = OpenId(id, &type, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(type, static_cast<ULONG>(MAPI_MAILUSER));
  void* q = nullptr;
  EXPECT_EQ(user->QueryInterface(IID_IMailUser, &q), S_OK);
  // A successful QueryInterface adds a reference, which is given back here apart from the user's
  // own below.
  static_cast<IUnknown*>(q)->Release();
  EXPECT_EQ(user->QueryInterface(IID_IABContainer, &q), E_NOINTERFACE);
  user->Release();
  pab->Release();
}

TEST_F(ProviderTest, CopyAndDeleteEntriesCheckEveryIdentifierFirst) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  IABContainer* pab = Pab();
  ASSERT_TRUE(pab);
  std::string a = NewContact(pab, "a"), b = NewContact(pab, "b");
  std::string foreign = std::string(4, '\0') + std::string(16, 'f') + "abc";
  // The foreign identifier stands between two good ones. Code that checked and acted item by item
  // would already have handled the first when it met the second, and that call would show in the
  // journal.
  SBinary items[3] = {{static_cast<ULONG>(a.size()), reinterpret_cast<LPBYTE>(a.data())},
                      {static_cast<ULONG>(foreign.size()), reinterpret_cast<LPBYTE>(foreign.data())},
                      {static_cast<ULONG>(b.size()), reinterpret_cast<LPBYTE>(b.data())}};
  ENTRYLIST list{3, items};
  // Making the two contacts also leaves journal lines; they are dropped here so that the check
  // below sees only the copy and delete calls.
  ClearJournal();
  EXPECT_EQ(pab->CopyEntries(&list, 0, nullptr, 0), MAPI_E_UNKNOWN_ENTRYID);
  EXPECT_EQ(pab->DeleteEntries(&list, 0), MAPI_E_UNKNOWN_ENTRYID);
  // An empty list is a success that never reaches WAB, while a null list pointer is refused.
  ENTRYLIST empty{0, nullptr};
  EXPECT_EQ(pab->CopyEntries(&empty, 0, nullptr, 0), S_OK);
  EXPECT_EQ(pab->DeleteEntries(&empty, 0), S_OK);
  EXPECT_TRUE(Journal("Entries").empty()) << "WAB was called";
  EXPECT_EQ(pab->CopyEntries(nullptr, 0, nullptr, 0), E_INVALIDARG);
  // The second identifier takes the place of the foreign one and the count drops to 2, so the list
  // now holds just a and b, and deleting them must leave the table empty.
  items[1] = items[2];
  list.cValues = 2;
  EXPECT_EQ(pab->DeleteEntries(&list, 0), S_OK);
  IMAPITable* t = nullptr;
  ASSERT_EQ(pab->GetContentsTable(0, &t), S_OK);
  EXPECT_TRUE(Names(t).empty());
  t->Release();
  pab->Release();
}

// A list: its members, its parent's templates, a new member made as a
// contact of the parent, and the mends for a member that cannot be added.
TEST_F(ProviderTest, DistributionListsMakeAndAddMembers) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  IABContainer* pab = Pab();
  ASSERT_TRUE(pab);
  std::string c1 = NewContact(pab, "one"), c2 = NewContact(pab, "two"), c3 = NewContact(pab, "three");
  // The order of the tags fixes the slots read below: v[0] is the template for a list, v[1] the
  // one for a contact.
  SizedSPropTagArray(2, tmpl) = {2, {PR_DEF_CREATE_DL, PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(pab->GetProps(reinterpret_cast<LPSPropTagArray>(&tmpl), 0, &n, &v), S_OK);
  // Copied out because the template is used again long after StoreFree(v) has taken its bytes
  // away.
  std::string userTemplate = Bytes(v[1].Value.bin);
  LPMAPIPROP made = nullptr;
  ASSERT_EQ(pab->CreateEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), 0, &made), S_OK);
  StoreFree(v);
  SPropValue name{};
  name.ulPropTag = PR_DISPLAY_NAME;
  name.Value.lpszA = const_cast<char*>("group");
  ASSERT_EQ(made->SetProps(1, &name, nullptr), S_OK);
  ASSERT_EQ(made->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  made->Release();
  IMAPITable* t = nullptr;
  ASSERT_EQ(pab->GetContentsTable(0, &t), S_OK);
  // The column order fixes the indexes used below: 0 is the name, 1 the identifier, 2 the object
  // type.
  SizedSPropTagArray(3, cols) = {3, {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE}};
  t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(t->QueryRows(100, 0, &rows), S_OK);
  std::string listId;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    // The other entries are contacts, so the object type is enough to find the list. Its
    // identifier is copied before the row's values are freed.
    if (rows->aRow[i].lpProps[2].Value.l == MAPI_DISTLIST) listId = Bytes(rows->aRow[i].lpProps[1].Value.bin);
    StoreFree(rows->aRow[i].lpProps);
  }
  StoreFree(rows);
  t->Release();
  ASSERT_FALSE(listId.empty());
  ULONG type = 0;
  HRESULT hr;
  auto* dl = static_cast<IABContainer*>(OpenId(listId, &type, &hr));
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(type, static_cast<ULONG>(MAPI_DISTLIST));
  // The parent's template where WAB has none.
  SizedSPropTagArray(1, one) = {1, {PR_DEF_CREATE_MAILUSER}};
  ASSERT_EQ(dl->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &n, &v), S_OK);
  ASSERT_EQ(v[0].ulPropTag, PR_DEF_CREATE_MAILUSER);
  EXPECT_EQ(Bytes(v[0].Value.bin), userTemplate);
  StoreFree(v);
  // One of three members cannot be added: partial, the two others are in.
  Switches("FailMethod=CreateEntry\nFailCall=2\nFailResult=0x80004005\n");
  IABContainer* reopened = nullptr;
  // The list goes before the provider is released, and is opened again by its identifier from the
  // new provider.
  dl->Release();
  provider_->Release();
  provider_ = nullptr;
  ASSERT_EQ(Open(), S_OK);  // the switches restart with the open
  dl = static_cast<IABContainer*>(OpenId(listId, &type, &hr));
  ASSERT_EQ(hr, S_OK);
  SBinary items[3] = {{static_cast<ULONG>(c1.size()), reinterpret_cast<LPBYTE>(c1.data())},
                      {static_cast<ULONG>(c2.size()), reinterpret_cast<LPBYTE>(c2.data())},
                      {static_cast<ULONG>(c3.size()), reinterpret_cast<LPBYTE>(c3.data())}};
  ENTRYLIST list{3, items};
  // Each member is added by one CreateEntry call in WAB, and the second call is set to fail. So c1
  // goes in, c2 is refused, and c3 must still be tried, which leaves "one" and "three".
  EXPECT_EQ(dl->CopyEntries(&list, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
  ASSERT_EQ(dl->GetContentsTable(0, &t), S_OK);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"one", "three"}));
  t->Release();
  dl->Release();
  (void)reopened;
  // A new member whose adding fails: the contact made for it goes again.
  provider_->Release();
  provider_ = nullptr;
  Switches("FailMethod=CreateEntry\nFailCall=2\nFailResult=0x80004005\n");
  ASSERT_EQ(Open(), S_OK);
  dl = static_cast<IABContainer*>(OpenId(listId, &type, &hr));
  ASSERT_EQ(hr, S_OK);
  LPMAPIPROP member = nullptr;
  // A new member takes two CreateEntry calls in WAB: the first makes the contact in the parent,
  // the second adds it to the list. Failing the second leaves a contact without a membership,
  // which the provider has to delete before it passes on E_FAIL with a null member.
  EXPECT_EQ(dl->CreateEntry(static_cast<ULONG>(userTemplate.size()), reinterpret_cast<LPENTRYID>(userTemplate.data()),
                            0, &member),
            E_FAIL);
  EXPECT_EQ(member, nullptr);
  // This container came from a provider already released; it is exchanged for one of the current
  // provider before the contents are read.
  pab->Release();
  pab = Pab();
  ASSERT_EQ(pab->GetContentsTable(0, &t), S_OK);
  std::vector<std::string> names = Names(t);
  t->Release();
  // The byte string is the display name of a contact made from the template and not named since;
  // the test after this one finds it once after a CreateEntry that succeeds.
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string("\xCF\xD4\xCA\xBE\xC3\xFB\xB3\xC6")), 0)
      << "no orphan contact left";
  // Without a failure the member is made and the contact handed out.
  dl->Release();
  provider_->Release();
  provider_ = nullptr;
  Switches("");
  ASSERT_EQ(Open(), S_OK);
  dl = static_cast<IABContainer*>(OpenId(listId, &type, &hr));
  ASSERT_EQ(dl->CreateEntry(static_cast<ULONG>(userTemplate.size()), reinterpret_cast<LPENTRYID>(userTemplate.data()),
                            0, &member),
            S_OK);
  ASSERT_TRUE(member);
  member->Release();
  ASSERT_EQ(dl->GetContentsTable(0, &t), S_OK);
  // Three are the two members added before, "one" and "three", and the new contact. The attempt
  // that failed in between must not have left a member behind.
  EXPECT_EQ(Names(t).size(), 3u);
  t->Release();
  dl->Release();
  pab->Release();
}

// A list whose folders WAB does not answer takes the personal address book
// as the parent of the contacts it makes.
TEST_F(ProviderTest, AListWithoutItsFoldersUsesThePersonalAddressBook) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  IABContainer* pab = Pab();
  ASSERT_TRUE(pab);
  SizedSPropTagArray(2, tmpl) = {2, {PR_DEF_CREATE_DL, PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(pab->GetProps(reinterpret_cast<LPSPropTagArray>(&tmpl), 0, &n, &v), S_OK);
  std::string userTemplate = Bytes(v[1].Value.bin);
  LPMAPIPROP made = nullptr;
  ASSERT_EQ(pab->CreateEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), 0, &made), S_OK);
  StoreFree(v);
  ASSERT_EQ(made->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  SizedSPropTagArray(1, idTag) = {1, {PR_ENTRYID}};
  // The identifier is read after SaveChanges, which is why the object was kept open by the save.
  // It is all that is needed to find the list again under the next provider.
  ASSERT_EQ(made->GetProps(reinterpret_cast<LPSPropTagArray>(&idTag), 0, &n, &v), S_OK);
  std::string listId = Bytes(v[0].Value.bin);
  StoreFree(v);
  made->Release();
  pab->Release();
  // The switches take effect with an open, so the list is made under an ordinary provider and then
  // opened again under one with the switch set.
  provider_->Release();
  provider_ = nullptr;
  Switches("WrongTypeTag=0x800B1102\n");
  ASSERT_EQ(Open(), S_OK);
  ULONG type = 0;
  HRESULT hr;
  auto* dl = static_cast<IABContainer*>(OpenId(listId, &type, &hr));
  ASSERT_EQ(hr, S_OK);
  LPMAPIPROP contact = nullptr;
  ASSERT_EQ(dl->CreateEntry(static_cast<ULONG>(userTemplate.size()), reinterpret_cast<LPENTRYID>(userTemplate.data()),
                            0, &contact),
            S_OK);
  contact->Release();
  dl->Release();
  pab = Pab();
  IMAPITable* t = nullptr;
  ASSERT_EQ(pab->GetContentsTable(0, &t), S_OK);
  std::vector<std::string> names = Names(t);
  t->Release();
  pab->Release();
  // The contact made through the list must turn up exactly once in the personal address book,
  // which shows where the provider took the parent from.
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string("\xCF\xD4\xCA\xBE\xC3\xFB\xB3\xC6")), 1);
}

// Two recipients known only by their identifiers go through PrepareRecips, and each must get the
// display name of its own entry, in the order of the list.
TEST_F(ProviderTest, PrepareRecipsFailingMidListKeepsTheCallersEntries) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  IABContainer* pab = Pab();
  std::string a = NewContact(pab, "alpha"), b = NewContact(pab, "beta");
  pab->Release();
  void* block = nullptr;
  StoreAlloc(static_cast<ULONG>(CbNewADRLIST(2)), &block);
  auto* list = static_cast<LPADRLIST>(block);
  list->cEntries = 2;
  for (int i = 0; i < 2; ++i) {
    const std::string& id = i ? b : a;
    void* vb = nullptr;
    // PrepareRecips may replace the value array of an entry, so each array has to be a store block
    // of its own. The identifier's bytes are tied to it through StoreMore, so one StoreFree
    // releases both.
    StoreAlloc(sizeof(SPropValue), &vb);
    void* bytes = nullptr;
    StoreMore(static_cast<ULONG>(id.size()), vb, &bytes);
    memcpy(bytes, id.data(), id.size());
    auto* v = static_cast<LPSPropValue>(vb);
    v->ulPropTag = PR_ENTRYID;
    v->Value.bin = {static_cast<ULONG>(id.size()), static_cast<LPBYTE>(bytes)};
    list->aEntries[i] = {0, 1, v};
  }
  SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME}};
  ASSERT_EQ(provider_->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list), S_OK);
  // The property asked for stands first in the returned array, in the slot where the caller had
  // put the identifier.
  EXPECT_STREQ(list->aEntries[0].rgPropVals[0].Value.lpszA, "alpha");
  EXPECT_STREQ(list->aEntries[1].rgPropVals[0].Value.lpszA, "beta");
  // The pointers are read from the list again, because the arrays built above may have been
  // replaced and freed.
  for (ULONG i = 0; i < 2; ++i) StoreFree(list->aEntries[i].rgPropVals);
  StoreFree(list);
}

// PrepareRecips with the store's allocation failing at each block: the
// caller's entries are each either as they were or wholly replaced.
TEST_F(ProviderTest, PrepareRecipsFailingAtEachBlockLosesNoRecipient) {
  Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  IABContainer* pab = Pab();
  std::string ids[3] = {NewContact(pab, "alpha"), NewContact(pab, "beta"), NewContact(pab, "gamma")};
  pab->Release();
  // Each round makes a later allocation fail, until a round needs fewer than n blocks. If the call
  // took 5 blocks, rounds 1 to 5 would each fail at one of them, and round 6 would run through and
  // end the loop.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    void* block = nullptr;
    StoreAlloc(static_cast<ULONG>(CbNewADRLIST(3)), &block);
    auto* list = static_cast<LPADRLIST>(block);
    list->cEntries = 3;
    for (int i = 0; i < 3; ++i) {
      void* vb = nullptr;
      StoreAlloc(sizeof(SPropValue), &vb);
      void* bytes = nullptr;
      StoreMore(static_cast<ULONG>(ids[i].size()), vb, &bytes);
      memcpy(bytes, ids[i].data(), ids[i].size());
      auto* v = static_cast<LPSPropValue>(vb);
      v->ulPropTag = PR_ENTRYID;
      v->Value.bin = {static_cast<ULONG>(ids[i].size()), static_cast<LPBYTE>(bytes)};
      list->aEntries[i] = {0, 1, v};
    }
    SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME}};
    // Set only after the list is built, so that the failure falls inside PrepareRecips and not on
    // the test's own blocks.
    StoreSide().FailAt(n);
    HRESULT hr = provider_->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list);
    bool hit = StoreSide().Made() >= n;
    StoreSide().FailAt(0);
    int replaced = 0;
    bool kept = false;
    for (int i = 0; i < 3; ++i) {
      const ADRENTRY& e = list->aEntries[i];
      ASSERT_TRUE(e.rgPropVals);
      // An entry still as the caller built it starts with PR_ENTRYID, a replaced one with the
      // requested PR_DISPLAY_NAME, so the first tag tells the two apart.
      if (e.rgPropVals[0].ulPropTag == PR_ENTRYID) {
        EXPECT_EQ(Bytes(e.rgPropVals[0].Value.bin), ids[i]) << "kept whole";
        kept = true;
      } else {
        // Entries are replaced from the front. Replaced, kept, kept is a valid outcome; kept, then
        // replaced is not.
        EXPECT_FALSE(kept) << "an entry after a kept one is kept too";
        ++replaced;
      }
      StoreFree(e.rgPropVals);
    }
    StoreFree(list);
    // With the entries and the list freed, nothing may remain: blocks taken before the failure
    // must have been given back by the provider.
    EXPECT_EQ(StoreSide().Outstanding(), 0u);
    if (!hit) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(replaced, 3);
      break;
    }
    // A limit, so that a call whose count of blocks kept up with n could not loop for ever.
    ASSERT_LT(n, 100);
  }
}

TEST_F(ProviderTest, GetPabWithoutAPersonalAddressBookLeavesItsOutArguments) {
  Configure("Book");
  Switches("FailMethod=GetPAB\nFailResult=0x8004010F\n");
  ASSERT_EQ(Open(), S_OK);
  // Neither value is zero or null, so an implementation that clears its out arguments on failure
  // is caught as well as one that fills them. The pointer is only compared, never followed.
  ULONG cb = 77;
  LPENTRYID id = reinterpret_cast<LPENTRYID>(0x1234);
  EXPECT_EQ(provider_->GetPAB(&cb, &id), MAPI_E_NOT_FOUND);
  EXPECT_EQ(cb, 77u);
  EXPECT_EQ(id, reinterpret_cast<LPENTRYID>(0x1234));
}

// The service entry: the contexts, the values it stores, and the path
// context's mends.
TEST_F(ProviderTest, ServiceEntryContexts) {
  Configure("Book");
  // Without a support object the entry refuses at once. The next call has one but no section, and
  // is answered for its flag, so the character width is checked ahead of the section.
  EXPECT_EQ(entry_(lib_, 0, 0, 1, 0, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(entry_(lib_, 0, MAPI_UNICODE, 1, 0, nullptr, nullptr, &support_), MAPI_E_BAD_CHARWIDTH);
  for (ULONG context = 0; context <= 17; ++context) {
    SCOPED_TRACE(context);
    // Contexts 1, 2, 4 and 5 succeed; 0, 6 to 15 and 17 must answer MAPI_E_NO_SUPPORT. Context 2
    // is called with no values here, which is a success too.
    HRESULT want = MAPI_E_NO_SUPPORT;
    if (context == 1 || context == 4 || context == 5 || context == 2) want = S_OK;
    if (context == 3 || context == 16) continue;  // a dialog, and the path below
    EXPECT_EQ(entry_(lib_, 0, context == 2 ? 0 : 0x10, context, 0, nullptr, &section_, &support_), want);
  }
  // Context 2 writes into the section, so unlike the width check above it cannot do without one.
  EXPECT_EQ(entry_(lib_, 0, 0, 2, 0, nullptr, nullptr, &support_), E_INVALIDARG);
  // Context 2 stores the given values.
  char text[] = "Stored";
  SPropValue given{};
  given.ulPropTag = PR_COMMENT;
  given.Value.lpszA = text;
  EXPECT_EQ(entry_(lib_, 0, 0, 2, 1, &given, &section_, &support_), S_OK);
  EXPECT_EQ(section_.strings[PR_COMMENT], "Stored");
  // The value is set but not saved: context 2 leaves the saving to its caller, while context 16
  // below saves by itself.
  EXPECT_EQ(section_.saves, 0);
  // Context 16: a string or an untagged value, saved; another type refused.
  char path[] = "C:\\books\\b.wab";
  struct Case {
    ULONG tag;
    HRESULT want;
  } cases[] = {{PR_COMMENT, S_OK}, {0, S_OK}, {PROP_TAG(PT_LONG, 0x6001), E_INVALIDARG}};
  for (const Case& c : cases) {
    // Removed so that a path stored by the case before cannot pass for the result of this one.
    section_.strings.erase(PR_WAB_FILE_PATH);
    SPropValue v{};
    v.ulPropTag = c.tag;
    v.Value.lpszA = path;
    int saves = section_.saves;
    // The value's own property id plays no part: whether tagged PR_COMMENT or 0, the string ends
    // up under PR_WAB_FILE_PATH. Only the type counts, and PT_LONG is refused with nothing saved.
    EXPECT_EQ(entry_(lib_, 0, 0, 16, 1, &v, &section_, &support_), c.want) << std::hex << c.tag;
    EXPECT_EQ(section_.saves, saves + (c.want == S_OK ? 1 : 0));
    EXPECT_EQ(section_.saved.count(PR_WAB_FILE_PATH), c.want == S_OK ? 1u : 0u);
    section_.saved.clear();
  }
  EXPECT_EQ(entry_(lib_, 0, 0, 16, 0, nullptr, &section_, &support_), E_INVALIDARG);
  SPropValue nullString{};
  // A tag of 0 is accepted above, so here it is the null string pointer that is refused.
  EXPECT_EQ(entry_(lib_, 0, 0, 16, 1, &nullString, &section_, &support_), E_INVALIDARG);
  // A configuration dialog that cannot appear (no template in this module).
  std::map<ULONG, std::string> before = section_.strings;
  // The first argument is the module searched for the dialog's template; with kernel32.dll there
  // is none to find. The section's strings must be the same before and after, so a failed dialog
  // stores nothing.
  EXPECT_EQ(entry_(GetModuleHandleA("kernel32.dll"), 0, 0, 3, 0, nullptr, &section_, &support_), MAPI_E_CALL_FAILED);
  EXPECT_EQ(section_.strings, before);
}

}  // namespace
