// Logon and routing through the test provider: UABOpen, the session, the
// address book's routing by identifier, its saved settings, the root
// container, and list expansion.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "props.h"
#include "store_module.h"

namespace {

// Logs on to profiles made for each test and checks the session and address book that come back,
// using a provider that journals its calls and can be told to fail one of them. MakeProfile comes
// first, because it collects the service UIDs from which Id builds identifiers. Open fills book_
// and session_, and Close or TearDown releases them. Settings reach the registry at logoff, so
// tests of saved state close, look or edit, and open again. Counts over the journal show which
// calls reached the provider.
const char kProfiles[] = "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles";

// Searches the memory map of this very process, so it tells whether a library is loaded right now.
// The match is on part of a line: "tlmod_abprov" is found whatever directory or extension
// surrounds it.
bool Mapped(const char* file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file) != std::string::npos) return true;
  return false;
}

// Counts by prefix, so a journal line may go on after the wanted text. A line shorter than the
// prefix compares unequal and is not counted.
size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
}

}  // namespace

// Holds one logon at a time. book_ and session_ each own a reference, and null means there is
// nothing to release.
class Logon : public StoreModuleTest {
 protected:
  void SetUp() override {
    StoreModuleTest::SetUp();
    // A fatal failure during SetUp keeps the test body from running, so no test calls through a
    // null open_.
    ASSERT_NE(open_, nullptr);
    WriteWindowsFile(SystemFile("abooksv50.ini"),
                     std::string("[Services]\nABPROV=Test\nMULTI=Multi\nMISSING=x\n") + kProviderSections);
  }
  // Releases what a test left open before the base fixture is torn down. A test that releases one
  // of the two by hand must set it to null, or it would be released again here.
  void TearDown() override {
    if (book_) book_->Release();
    if (session_) session_->Release();
    StoreModuleTest::TearDown();
  }
  // A profile P with the given services, and its service UIDs.
  void MakeProfile(std::vector<const char*> services, const char* name = "P") {
    // An ASSERT that fails in this helper returns to the test, which then goes on with uids_ still
    // empty.
    IProfAdmin* admin = Admin();
    ASSERT_EQ(admin->CreateProfile(const_cast<char*>(name), 0, 0), S_OK);
    IMsgServiceAdmin* sa = nullptr;
    ASSERT_EQ(admin->AdminServices(const_cast<char*>(name), 0, &sa), S_OK);
    for (const char* s : services)
      ASSERT_EQ(sa->CreateMsgService(const_cast<char*>(s), const_cast<char*>("x"), nullptr, 0, 0, 0), S_OK) << s;
    // The second table is read from the registry, in the order a logon
    // reads the services.
    IMAPITable* t = nullptr;
    ASSERT_EQ(sa->GetMsgServiceTable(0, &t), S_OK);
    t->Release();
    ASSERT_EQ(sa->GetMsgServiceTable(0, &t), S_OK);
    LPSRowSet rows = nullptr;
    for (auto& row : Rows(t, &rows)) {
      // The UID is copied out of column 8 because the row set that holds it is freed after the
      // loop.
      MAPIUID uid;
      memcpy(uid.ab, row[8].Value.bin.lpb, 16);
      uids_.push_back(uid);
    }
    freeRows_(rows);
    t->Release();
    sa->Release();
    admin->Release();
  }
  // Overwrites both members without releasing what they held, so a successful logon must be
  // followed by Close before the next Open.
  HRESULT Open(const char* name = "P", ULONG flags = 0) {
    return open_(0, const_cast<char*>(name), flags, 0, 0, 0, &book_, &session_);
  }
  // Dropping both references is the logoff: it cancels open connections and writes changed
  // settings. The nulls keep TearDown from releasing a second time.
  void Close() {
    if (book_) book_->Release();
    if (session_) session_->Release();
    book_ = nullptr;
    session_ = nullptr;
  }
  // The test provider's identifier of object o (its first service's UID).
  std::vector<BYTE> Id(BYTE o, size_t service = 0) {
    // Four zero bytes, the service's 16-byte UID, then the object number: Id(10) is 21 bytes long
    // and ends in 10. The index into uids_ is not checked, so the profile needs at least service +
    // 1 services.
    std::vector<BYTE> id(21, 0);
    memcpy(id.data() + 4, uids_[service].ab, 16);
    id[20] = o;
    return id;
  }
  // Gives a view into the vector, not a copy, so the vector must outlive the call and stay
  // unchanged during it. The reference parameter keeps temporaries out.
  static LPENTRYID Eid(std::vector<BYTE>& id) { return reinterpret_cast<LPENTRYID>(id.data()); }

  // In the order of the table read from the registry; Id and ConfigureMsgService pick a service by
  // its index here.
  std::vector<MAPIUID> uids_;
  IAddrBook* book_ = nullptr;
  IUabSession* session_ = nullptr;
};

TEST_F(Logon, ArgumentsAndMissingProfiles) {
  IUabSession* s = nullptr;
  EXPECT_EQ(open_(0, const_cast<char*>("P"), 0, 1, 0, 0, nullptr, &s), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(open_(0, const_cast<char*>("P"), MAPI_UNICODE, 0, 0, 0, nullptr, &s), MAPI_E_BAD_CHARWIDTH);
  EXPECT_EQ(open_(0, const_cast<char*>("P"), 0, 0, 0, 0, nullptr, nullptr), E_INVALIDARG);
  // No profile exists yet, so any name fails to log on.
  EXPECT_EQ(Open("Any"), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(Open("Any", MAPI_LOGON_UI), MAPI_E_UNKNOWN_FLAGS);
  MakeProfile({});
  EXPECT_EQ(Open(nullptr), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(Open("p"), MAPI_E_LOGON_FAILED) << "the logon matches the name with its letter case";
  EXPECT_EQ(Open("Ignored", MAPI_USE_DEFAULT), MAPI_E_LOGON_FAILED) << "no default profile";
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->SetDefaultProfile(const_cast<char*>("P"), 0), S_OK);
  admin->Release();
  // No profile is called "Ignored", so success shows that MAPI_USE_DEFAULT takes the default
  // profile and passes over the name.
  ASSERT_EQ(Open("Ignored", MAPI_USE_DEFAULT), S_OK);
  ASSERT_NE(book_, nullptr);
  // A profile with no services logs on with no providers.
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  // The identity is a block the caller must free. With no providers it is 20 bytes, four zeros and
  // a 16-byte UID, the same bytes the routing test uses as the root's own identifier.
  ASSERT_EQ(session_->QueryIdentity(&cb, &id), S_OK);
  ASSERT_EQ(cb, 20u);
  const BYTE want[20] = {0,    0,    0,    0,    0xE0, 0xC2, 0x47, 0x9A, 0x13, 0x5B,
                         0x8F, 0x4D, 0xA6, 0xE2, 0x7F, 0x0C, 0x3B, 0x91, 0xD5, 0x84};
  EXPECT_EQ(memcmp(id, want, 20), 0);
  free_(id);
  IMsgServiceAdmin* sa = nullptr;
  EXPECT_EQ(session_->AdminServices(1, &sa), MAPI_E_UNKNOWN_FLAGS);
  ASSERT_EQ(session_->AdminServices(0, &sa), S_OK);
  sa->Release();
  IAddrBook* again = nullptr;
  EXPECT_EQ(session_->OpenAddressBook(1, &again), MAPI_E_UNKNOWN_FLAGS);
}

TEST_F(Logon, RoutingByIdentifier) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  std::vector<BYTE> user = Id(10);
  std::vector<BYTE> root(20, 0);
  memcpy(root.data() + 4, Id(0).data() + 4, 0);
  const BYTE storeId[20] = {0,    0,    0,    0,    0xE0, 0xC2, 0x47, 0x9A, 0x13, 0x5B,
                            0x8F, 0x4D, 0xA6, 0xE2, 0x7F, 0x0C, 0x3B, 0x91, 0xD5, 0x84};
  memcpy(root.data(), storeId, 20);
  // One byte short of the 20 that the four leading bytes and the UID take, so it holds no whole
  // UID to route by.
  std::vector<BYTE> shortId(user.begin(), user.begin() + 19);
  std::vector<BYTE> unknown = user;
  // Inverts the second byte of the UID. The length stays valid, but no loaded provider owns the
  // identifier.
  unknown[5] ^= 0xFF;
  // The three calls do not agree on what they refuse: for the root's identifier Advise answers not
  // found where the others answer invalid, and for 0 bytes it answers E_INVALIDARG.
  struct Case {
    const char* why;
    std::vector<BYTE>* id;
    ULONG cb;
    HRESULT open, advise, details;
  } cases[] = {
      {"a provider's entry", &user, 21, S_OK, S_OK, S_OK},
      {"the root's own identifier", &root, 20, MAPI_E_INVALID_ENTRYID, MAPI_E_NOT_FOUND, MAPI_E_INVALID_ENTRYID},
      {"19 bytes", &shortId, 19, MAPI_E_INVALID_ENTRYID, MAPI_E_INVALID_ENTRYID, MAPI_E_INVALID_ENTRYID},
      {"an unknown UID", &unknown, 21, MAPI_E_NOT_FOUND, MAPI_E_NOT_FOUND, MAPI_E_NOT_FOUND},
      {"0 bytes", &user, 0, MAPI_E_INVALID_ENTRYID, E_INVALIDARG, MAPI_E_INVALID_ENTRYID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(book_->OpenEntry(c.cb, Eid(*c.id), nullptr, 0, &type, &object), c.open);
    if (object) {
      EXPECT_EQ(type, static_cast<ULONG>(MAPI_MAILUSER));
      object->Release();
    }
    ULONG_PTR connection = 9;
    HRESULT advised = book_->Advise(c.cb, Eid(*c.id), 0, nullptr, &connection);
    EXPECT_EQ(advised, c.advise);
    // Cancelled at once, so no case leaves a connection behind for the next.
    if (advised >= 0) {
      EXPECT_EQ(book_->Unadvise(connection), S_OK);
    }
    ULONG_PTR ui = 0;
    EXPECT_EQ(book_->Details(&ui, nullptr, nullptr, c.cb, Eid(*c.id), nullptr, nullptr, nullptr, 0), c.details);
  }
  // Five cases were tried, but one line stands in the journal: the refused identifiers were
  // stopped before they reached the provider.
  EXPECT_EQ(Count(JournalLines(), "Provider.OpenEntry 10"), 1u);
  EXPECT_EQ(Count(JournalLines(), "Details 21"), 1u);
  // No identifier: a root container.
  ULONG type = 0;
  IUnknown* object = nullptr;
  // A null pointer opens the root, while 0 bytes with a non-null pointer was refused in the table
  // above.
  ASSERT_EQ(book_->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  EXPECT_EQ(type, static_cast<ULONG>(MAPI_ABCONT));
  object->Release();
  // NewEntry's routing identifier: the container's, else the template's.
  std::vector<BYTE> contacts = Id(1);
  // The first call routes by the container. The second gives the container 0 bytes, so the 21-byte
  // template decides. With neither length set, a non-null container pointer gives E_INVALIDARG and
  // null pointers give MAPI_E_NO_SUPPORT.
  EXPECT_EQ(book_->NewEntry(0, 0, 21, Eid(contacts), 0, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(book_->NewEntry(0, 0, 0, Eid(contacts), 21, Eid(user), nullptr, nullptr), S_OK);
  EXPECT_EQ(book_->NewEntry(0, 0, 0, Eid(contacts), 0, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(book_->NewEntry(0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(Count(JournalLines(), "NewEntry 21 0"), 1u);
  EXPECT_EQ(Count(JournalLines(), "NewEntry 0 21"), 1u);
  EXPECT_EQ(book_->CompareEntryIDs(0, nullptr, 0, nullptr, 0, nullptr), MAPI_E_UNKNOWN_ENTRYID);
}

TEST_F(Logon, AdviseConnections) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  std::vector<BYTE> user = Id(10);
  ULONG_PTR a = 0, b = 0;
  ASSERT_EQ(book_->Advise(21, Eid(user), 0, nullptr, &a), S_OK);
  // The same entry is subscribed twice on purpose: each call gets its own number, here 1 and 2,
  // and neither replaces the other.
  ASSERT_EQ(book_->Advise(21, Eid(user), 0, nullptr, &b), S_OK);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // The client's numbers differ from the provider's: cancelling 1 reaches the provider as 101. The
  // second try finds nothing, and the journal count of one shows that it was not passed on.
  EXPECT_EQ(book_->Unadvise(1), S_OK);
  EXPECT_EQ(book_->Unadvise(1), MAPI_E_NOT_FOUND);
  EXPECT_EQ(Count(JournalLines(), "Unadvise 101"), 1u) << "the provider's own connection";
  // The one left is cancelled at logoff.
  Close();
  EXPECT_EQ(Count(JournalLines(), "Unadvise 102"), 1u);
}

TEST_F(Logon, HierarchyAndDefaults) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  ULONG type = 0;
  IUnknown* object = nullptr;
  ASSERT_EQ(book_->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  // The cast relies on the call having returned a container, which is what an empty identifier
  // gives.
  auto* root = static_cast<IABContainer*>(object);
  IMAPITable* table = nullptr;
  // With CONVENIENT_DEPTH the containers below the provider's top one are listed too: the top at
  // depth 0, then Contacts and Directory under it, with column 4 holding the depth. With flags 0
  // further down, the top one stands alone.
  ASSERT_EQ(root->GetHierarchyTable(CONVENIENT_DEPTH, &table), S_OK);
  LPSRowSet rows = nullptr;
  auto got = Rows(table, &rows);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_STREQ(got[0][0].Value.lpszA, "Test Provider");
  EXPECT_EQ(got[0][4].Value.l, 0);
  EXPECT_STREQ(got[1][0].Value.lpszA, "Contacts");
  EXPECT_EQ(got[1][4].Value.l, 1);
  EXPECT_STREQ(got[2][0].Value.lpszA, "Directory");
  freeRows_(rows);
  table->Release();
  ASSERT_EQ(root->GetHierarchyTable(0, &table), S_OK);
  ULONG count = 0;
  table->GetRowCount(0, &count);
  EXPECT_EQ(count, 1u);
  table->Release();
  ULONG props = 0;
  LPSPropValue values = nullptr;
  EXPECT_EQ(root->GetProps(nullptr, 0, &props, &values), MAPI_E_NO_SUPPORT);
  // The root has its hierarchy to offer as a table but no contents of its own, so the second
  // property is refused.
  EXPECT_EQ(root->OpenProperty(PR_CONTAINER_HIERARCHY, &IID_IMAPITable, 0, 0, reinterpret_cast<LPUNKNOWN*>(&table)),
            S_OK);
  table->Release();
  EXPECT_EQ(root->OpenProperty(PR_CONTAINER_CONTENTS, &IID_IMAPITable, 0, 0, reinterpret_cast<LPUNKNOWN*>(&table)),
            E_NOINTERFACE);
  // Copying nothing succeeds, while a list with entries is refused with MAPI_E_NO_SUPPORT below.
  ENTRYLIST empty{0, nullptr};
  EXPECT_EQ(root->CopyEntries(&empty, 0, nullptr, 0), S_OK);
  // Deletions go to the providers' top containers, in reverse order; short
  // identifiers are left out.
  std::vector<BYTE> a = Id(10), b = Id(11), shortId(12, 1);
  // Object 10, a 12-byte identifier too short to hold a UID, and object 11. The provider is handed
  // 11 and then 10.
  SBinary ids[3] = {{21, a.data()}, {12, shortId.data()}, {21, b.data()}};
  ENTRYLIST list{3, ids};
  EXPECT_EQ(root->DeleteEntries(&list, 0), S_OK);
  EXPECT_EQ(Count(JournalLines(), "DeleteEntries 0 11 10"), 1u);
  // The number counts calls already made: one deletion has gone through, so 2 picks the next.
  FailProviderCall("DeleteEntries 2 80004005");
  EXPECT_EQ(root->DeleteEntries(&list, 0), E_FAIL) << "the group's failure is returned";
  EXPECT_EQ(root->CopyEntries(&list, 0, nullptr, 0), MAPI_E_NO_SUPPORT);
  root->Release();

  // The first modifiable container is the PAB; found, it is not saved.
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  // Object 1 is Contacts. Nobody has set a PAB yet, so the call searches for one, and the caller
  // frees the identifier it gets.
  ASSERT_EQ(book_->GetPAB(&cb, &id), S_OK);
  ASSERT_EQ(cb, 21u);
  EXPECT_EQ(reinterpret_cast<BYTE*>(id)[20], 1);
  free_(id);
  std::vector<BYTE> directory = Id(2);
  EXPECT_EQ(book_->SetPAB(21, Eid(directory)), E_FAIL) << "not AB_MODIFIABLE";
  ASSERT_EQ(book_->SetDefaultDir(21, Eid(directory)), S_OK);
  // The registry is read only after the logoff, since that is when the settings are written.
  Close();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kProfiles) + "\\P").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char name[16];
  DWORD size = 0;
  // The value's name is the property tag in decimal. A 32-bit tag has at most 10 digits, so 16
  // characters hold it with its terminator.
  snprintf(name, sizeof name, "%u", PR_AB_DEFAULT_PAB);
  // No data buffer is passed: the query asks whether the value exists, not what it holds.
  EXPECT_NE(RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << "found, not saved";
  snprintf(name, sizeof name, "%u", PR_AB_DEFAULT_DIR);
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << "set, saved";
  snprintf(name, sizeof name, "%u", PR_AB_SEARCH_PATH);
  EXPECT_NE(RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << "the default path";
  RegCloseKey(key);
  // After a new logon the PAB is found by searching again, giving object 1, while the directory
  // comes from the saved value, giving object 2.
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(book_->GetPAB(&cb, &id), S_OK);
  EXPECT_EQ(reinterpret_cast<BYTE*>(id)[20], 1);
  free_(id);
  ASSERT_EQ(book_->GetDefaultDir(&cb, &id), S_OK);
  EXPECT_EQ(reinterpret_cast<BYTE*>(id)[20], 2);
  free_(id);
}

TEST_F(Logon, SearchPath) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  LPSRowSet path = nullptr;
  ASSERT_EQ(book_->GetSearchPath(0, &path), S_OK);
  // Contacts and Directory, objects 1 and 2. The provider's top container, object 0, is not among
  // them.
  ASSERT_EQ(path->cRows, 2u) << "the containers with AB_RECIPIENTS";
  EXPECT_EQ(path->aRow[0].lpProps[0].Value.bin.lpb[20], 1);
  EXPECT_EQ(path->aRow[1].lpProps[0].Value.bin.lpb[20], 2);
  freeRows_(path);
  std::vector<BYTE> top = Id(0), directory = Id(2);
  SPropValue v[2] = {};
  v[0].ulPropTag = PR_ENTRYID;
  v[0].Value.bin = {21, top.data()};
  v[1].ulPropTag = PR_ENTRYID;
  v[1].Value.bin = {21, directory.data()};
  // A set of one row with one value, its identifier. The two sets differ only in the container
  // they name.
  SRowSet one = {1, {{0, 1, &v[0]}}};
  EXPECT_EQ(book_->SetSearchPath(0, &one), E_INVALIDARG) << "the top container lacks AB_RECIPIENTS";
  SRowSet two = {1, {{0, 1, &v[1]}}};
  ASSERT_EQ(book_->SetSearchPath(0, &two), S_OK);
  // The path must survive a logoff and a new logon. Were it lost, the default path with its two
  // containers would come back.
  Close();
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(book_->GetSearchPath(0, &path), S_OK);
  ASSERT_EQ(path->cRows, 1u) << "logoff wrote the path the user set";
  EXPECT_EQ(path->aRow[0].lpProps[0].Value.bin.lpb[20], 2);
  freeRows_(path);
}

// A search-path container that fails once with a passing failure is kept;
// one whose provider is gone is dropped.
TEST_F(Logon, SearchPathKeepsPassingFailures) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  std::vector<BYTE> contacts = Id(1), gone = Id(1);
  // Inverting one UID byte turns Contacts into a container that no loaded provider owns.
  gone[5] ^= 0xFF;
  // A path of Contacts and a container of no loaded provider, saved as the
  // user's (the unknown one cannot be set through SetSearchPath).
  Close();
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kProfiles) + "\\P").c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    uab::UabPropList list;
    SBinary ids[2] = {{21, contacts.data()}, {21, gone.data()}};
    SPropValue v{};
    v.ulPropTag = PR_AB_SEARCH_PATH;
    // Two containers go into the saved path, and one is expected back after the logon.
    v.Value.MVbin = {2, ids};
    ASSERT_EQ(list.Set(v), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
    RegCloseKey(key);
  }
  FailProviderCall("Provider.OpenEntry 1 8007000E");  // no memory, once
  ASSERT_EQ(Open(), S_OK);
  LPSRowSet path = nullptr;
  ASSERT_EQ(book_->GetSearchPath(0, &path), S_OK);
  // Contacts failed to open for lack of memory, which says nothing about whether the container
  // exists, so it stays. The other has no provider to answer for it and goes.
  ASSERT_EQ(path->cRows, 1u);
  EXPECT_EQ(path->aRow[0].lpProps[0].Value.bin.lpb[20], 1) << "kept through the passing failure";
  freeRows_(path);
}

TEST_F(Logon, ExpandRecips) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  // Ann directly, List A (Ann, List B (Bob, Ann, List A)), and the list that
  // holds itself.
  struct EntrySpec {
    // Object numbers as the provider knows them: 10 is Ann, 20 is List A and 22 is the list that
    // holds itself.
    BYTE object;
    LONG type;
  } specs[] = {{10, MAPI_MAILUSER}, {20, MAPI_DISTLIST}, {22, MAPI_DISTLIST}, {10, MAPI_MAILUSER}};
  // The session frees and replaces these arrays, so they must come from the store module's own
  // allocator and not from new or malloc.
  LPALLOCATEBUFFER allocate = reinterpret_cast<LPALLOCATEBUFFER>(GetProcAddress(store_, "UABAllocateBuffer"));
  LPALLOCATEMORE more = reinterpret_cast<LPALLOCATEMORE>(GetProcAddress(store_, "UABAllocateMore"));
  // The expansion ends with two entries. A list of four has room for them and keeps its address; a
  // list of one, holding just List A, must be replaced by a larger one.
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "the list reused" : "a new list");
    ULONG n = reuse ? 4 : 1;
    void* p = nullptr;
    ASSERT_EQ(allocate(static_cast<ULONG>(CbNewADRLIST(n)), &p), S_OK);
    auto* list = static_cast<LPADRLIST>(p);
    list->cEntries = n;
    for (ULONG i = 0; i < n; ++i) {
      const EntrySpec& s = reuse ? specs[i] : specs[1];
      void* v = nullptr;
      ASSERT_EQ(allocate(3 * sizeof(SPropValue), &v), S_OK);
      auto* values = static_cast<LPSPropValue>(v);
      void* bytes = nullptr;
      // The identifier's bytes are tied to the value array's block, so freeing the array frees
      // them too. Each entry needs an array of its own, because entries are dropped one by one.
      ASSERT_EQ(more(21, v, &bytes), S_OK);
      std::vector<BYTE> id = Id(s.object);
      memcpy(bytes, id.data(), 21);
      values[0].ulPropTag = PR_ENTRYID;
      values[0].Value.bin = {21, static_cast<LPBYTE>(bytes)};
      values[1].ulPropTag = PR_OBJECT_TYPE;
      values[1].Value.l = s.type;
      values[2].ulPropTag = PR_RECIPIENT_TYPE;
      values[2].Value.l = MAPI_TO;
      list->aEntries[i] = {0, 3, values};
    }
    LPADRLIST before = list;
    // The call may put a new pointer into list. After that the old address serves for comparison
    // only and must not be read.
    ASSERT_EQ(session_->ExpandRecips(0, &list), S_OK);
    if (reuse) {
      EXPECT_EQ(list, before);
    } else {
      EXPECT_NE(list, before);
    }
    std::vector<int> objects;
    for (ULONG i = 0; i < list->cEntries; ++i) {
      const SPropValue* v = list->aEntries[i].rgPropVals;
      objects.push_back(v[0].Value.bin.lpb[20]);
      // When the list is reused, entry 0 is the Ann given directly, whose second value is still
      // PR_OBJECT_TYPE. The entries checked here came out of a list and carry the recipient type
      // second.
      if (!(reuse && i == 0)) {
        EXPECT_EQ(v[1].ulPropTag, PR_RECIPIENT_TYPE);
      }
    }
    EXPECT_EQ(objects, reuse ? (std::vector<int>{10, 11}) : (std::vector<int>{10, 11}))
        << "Ann once, Bob once; cycles end";
    session_->FreePadrlist(list);
  }
  LPADRLIST none = nullptr;
  EXPECT_EQ(session_->ExpandRecips(0, &none), E_INVALIDARG);
}

TEST_F(Logon, PrepareRecipsGroupsByProvider) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  LPALLOCATEBUFFER allocate = reinterpret_cast<LPALLOCATEBUFFER>(GetProcAddress(store_, "UABAllocateBuffer"));
  void* p = nullptr;
  ASSERT_EQ(allocate(static_cast<ULONG>(CbNewADRLIST(2)), &p), S_OK);
  auto* list = static_cast<LPADRLIST>(p);
  list->cEntries = 2;
  std::vector<BYTE> ann = Id(10);
  for (ULONG i = 0; i < 2; ++i) {
    void* v = nullptr;
    // One block holds the value and, right behind it, room for the 21 identifier bytes, so freeing
    // the value array frees both.
    ASSERT_EQ(allocate(sizeof(SPropValue) + 21, &v), S_OK);
    auto* value = static_cast<LPSPropValue>(v);
    if (i == 0) {
      value->ulPropTag = PR_DISPLAY_NAME;  // no identifier: unknown
      value->Value.lpszA = nullptr;
    } else {
      value->ulPropTag = PR_ENTRYID;
      value->Value.bin = {21, reinterpret_cast<LPBYTE>(value + 1)};
      memcpy(value + 1, ann.data(), 21);
    }
    list->aEntries[i] = {0, 1, value};
  }
  // Laid out as a property tag array with a single tag: the count first, then the tag itself.
  struct {
    ULONG c = 1;
    ULONG t = PR_EMAIL_ADDRESS;
  } tags;
  ASSERT_EQ(book_->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list), S_OK);
  // Ann was at index 1 and is now at index 0. The entry without an identifier belongs to no
  // provider, so it goes last, with an error value in place of the address asked for.
  EXPECT_EQ(list->aEntries[0].rgPropVals[0].ulPropTag, PR_COMMENT) << "the provider's entry first";
  EXPECT_EQ(list->aEntries[1].rgPropVals[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS)));
  // A provider failing mid-list: every entry still holds one live array.
  FailProviderCall("PrepareRecips 2 80004005");
  EXPECT_EQ(book_->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list), E_FAIL);
  // FreePadrlist frees the array of each entry, so the failed call must leave both entries present
  // and pointing at live arrays.
  ASSERT_EQ(list->cEntries, 2u);
  EXPECT_NE(list->aEntries[0].rgPropVals, nullptr);
  EXPECT_NE(list->aEntries[1].rgPropVals, nullptr);
  session_->FreePadrlist(list);
}

TEST_F(Logon, AFailingServiceFailsTheWholeLogon) {
  MakeProfile({"ABPROV", "MULTI"});
  // A second service whose library is missing.
  IProfAdmin* admin = Admin();
  IMsgServiceAdmin* sa = nullptr;
  ASSERT_EQ(admin->AdminServices(const_cast<char*>("P"), 0, &sa), S_OK);
  // Replaces just the library name of the second service, so the first still loads and there is
  // something to undo when the second fails.
  SPropValue dll{};
  dll.ulPropTag = PR_SERVICE_DLL_NAME;
  dll.Value.lpszA = const_cast<char*>("nothere.dll");
  IMAPIProp* none = nullptr;
  ASSERT_EQ(sa->ConfigureMsgService(&uids_[1], 0, 0, 1, &dll, &none), S_OK);
  sa->Release();
  admin->Release();
  EXPECT_EQ(Open(), MAPI_E_NOT_FOUND);
  EXPECT_EQ(session_, nullptr);
  std::vector<std::string> journal = JournalLines();
  // The first service got as far as opening its provider, so the failure comes in the middle of
  // the logon and not before it.
  EXPECT_EQ(Count(journal, "ABProviderOpen"), 1u);
  EXPECT_EQ(Count(journal, "Provider.Destroyed"), 1u) << "the first provider released";
  EXPECT_FALSE(Mapped("tlmod_abprov")) << "and its library unloaded";
}

TEST_F(Logon, ProviderOpenFailures) {
  MakeProfile({"ABPROV"});
  // 00000001 is S_FALSE, which passes a test for success although no provider object came back.
  // The logon must check the object as well.
  FailProviderCall("ABProviderOpen 1 00000001");  // success without an object
  EXPECT_EQ(Open(), E_FAIL);
  // The count goes on from the failed logon before, so this is call 2. The provider's own error
  // code comes back to the caller unchanged.
  FailProviderCall("ABProviderOpen 2 80040108");
  EXPECT_EQ(Open(), MAPI_E_INVALID_OBJECT);
  EXPECT_FALSE(Mapped("tlmod_abprov"));
  // Names no provider call, which replaces the failure set before and lets the next logon through.
  FailProviderCall("none 0 0");
  ASSERT_EQ(Open(), S_OK);
  EXPECT_TRUE(Mapped("tlmod_abprov"));
  // Destroying the session unloads the providers; the address book a client
  // still holds answers as logged off.
  session_->Release();
  session_ = nullptr;
  EXPECT_FALSE(Mapped("tlmod_abprov"));
  ULONG type = 0;
  IUnknown* object = nullptr;
  // The client's reference keeps the address book object itself alive after the session is gone,
  // so these calls are valid and get a defined answer. TearDown drops that reference.
  EXPECT_EQ(book_->OpenEntry(0, nullptr, nullptr, 0, &type, &object), MAPI_E_END_OF_SESSION);
  void* q = nullptr;
  EXPECT_EQ(book_->QueryInterface(IID_IAddrBook, &q), MAPI_E_END_OF_SESSION);
}

// Service rows that name no usable service fail the logon before anything
// is loaded; the profile is left as it was.
TEST_F(Logon, UnusableServiceRows) {
  // The profile has no services, so the row written by hand below is the one a logon meets.
  MakeProfile({});
  // Where dll or entry is false, the value is stored under another tag: the row keeps its three
  // values and lacks just the property under test.
  struct Case {
    const char* why;
    ULONG uidBytes;
    bool dll, entry;
  } cases[] = {
      {"a 4-byte UID", 4, true, true}, {"no library name", 16, false, true}, {"no entry name", 16, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HKEY key = nullptr;
    std::string path = std::string(kProfiles) + "\\P\\aabbccdd";
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS);
    uab::UabPropList list;
    static BYTE uid[16] = {0xAA, 0xBB, 0xCC, 0xDD};
    SPropValue v{};
    v.ulPropTag = PR_SERVICE_UID;
    // The 4-byte case uses the same buffer and declares a shorter length, so the stored UID is cut
    // off after AA BB CC DD.
    v.Value.bin = {c.uidBytes, uid};
    ASSERT_EQ(list.Set(v), S_OK);
    v.ulPropTag = c.dll ? PR_SERVICE_DLL_NAME : PR_COMMENT;
    v.Value.lpszA = const_cast<char*>("tlmod_abprov.dll");
    ASSERT_EQ(list.Set(v), S_OK);
    v.ulPropTag = c.entry ? PR_SERVICE_ENTRY_NAME : PR_ADDRTYPE;
    v.Value.lpszA = const_cast<char*>("ABServiceEntry");
    ASSERT_EQ(list.Set(v), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
    RegCloseKey(key);
    EXPECT_EQ(Open(), MAPI_E_INVALID_OBJECT);
    EXPECT_FALSE(Mapped("tlmod_abprov"));
    // Removes the row so that the next case does not find it in the profile.
    RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
  }
}

// Whichever allocation fails during an expansion, every value array ends in
// the output exactly once or freed exactly once (the fixture's block count
// and the sanitizers see the rest).
TEST_F(Logon, ExpandRecipsUnderFailingAllocations) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  auto fail = reinterpret_cast<void(STDAPICALLTYPE*)(LONG)>(GetProcAddress(store_, "TlUabFailAllocationAt"));
  ASSERT_NE(fail, nullptr);
  LPALLOCATEBUFFER allocate = reinterpret_cast<LPALLOCATEBUFFER>(GetProcAddress(store_, "UABAllocateBuffer"));
  LPALLOCATEMORE more = reinterpret_cast<LPALLOCATEMORE>(GetProcAddress(store_, "UABAllocateMore"));
  bool succeeded = false;
  // Fails the first allocation, then the second, and so on, until n is beyond the number an
  // expansion makes and the call succeeds. The limit of 200 ends the loop if that never happens.
  for (LONG n = 1; n < 200 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    // The input is built afresh in each round and before the failure is armed, so the count covers
    // allocations made during the expansion and not the test's own.
    void* p = nullptr;
    ASSERT_EQ(allocate(static_cast<ULONG>(CbNewADRLIST(1)), &p), S_OK);
    auto* list = static_cast<LPADRLIST>(p);
    void* v = nullptr;
    ASSERT_EQ(allocate(3 * sizeof(SPropValue), &v), S_OK);
    void* bytes = nullptr;
    ASSERT_EQ(more(21, v, &bytes), S_OK);
    std::vector<BYTE> id = Id(20);
    memcpy(bytes, id.data(), 21);
    auto* values = static_cast<LPSPropValue>(v);
    values[0].ulPropTag = PR_ENTRYID;
    values[0].Value.bin = {21, static_cast<LPBYTE>(bytes)};
    values[1].ulPropTag = PR_OBJECT_TYPE;
    values[1].Value.l = MAPI_DISTLIST;
    values[2].ulPropTag = PR_RECIPIENT_TYPE;
    values[2].Value.l = MAPI_TO;
    list->cEntries = 1;
    list->aEntries[0] = {0, 3, values};
    fail(n);
    HRESULT hr = session_->ExpandRecips(0, &list);
    // Disarmed at once, so that a failure not yet used up cannot hit the allocations of the next
    // round.
    fail(0);
    succeeded = hr == S_OK;
    if (succeeded) {
      ASSERT_NE(list, nullptr);
      // List A holds Ann and, through List B, Bob: one entry goes in and two come out.
      EXPECT_EQ(list->cEntries, 2u);
    }
    // The list is the caller's to free after a failure as well as after success, in whatever state
    // the expansion left it.
    session_->FreePadrlist(list);
  }
  // Without this the loop could run to its limit with failures alone and the test would still
  // pass.
  EXPECT_TRUE(succeeded);
}

// A connection that cannot be kept is cancelled with the provider at once.
TEST_F(Logon, AdviseWithoutMemoryCancelsTheSubscription) {
  MakeProfile({"ABPROV"});
  ASSERT_EQ(Open(), S_OK);
  auto fail = reinterpret_cast<void(STDAPICALLTYPE*)(LONG)>(GetProcAddress(store_, "TlUabFailAllocationAt"));
  std::vector<BYTE> user = Id(10);
  ULONG_PTR connection = 9;
  // Armed right before the call, so the first allocation made during Advise is the one that fails.
  fail(1);
  EXPECT_EQ(book_->Advise(21, Eid(user), 0, nullptr, &connection), E_OUTOFMEMORY);
  fail(0);
  // The 9 put there beforehand is gone: a failed call hands out 0, not a leftover that looks like
  // a connection.
  EXPECT_EQ(connection, 0u);
  // The provider had already granted its connection 101 when memory ran out, so it must be told to
  // cancel. Otherwise it would keep a subscription whose number nobody holds.
  EXPECT_EQ(Count(JournalLines(), "Unadvise 101"), 1u);
  ASSERT_EQ(book_->Advise(21, Eid(user), 0, nullptr, &connection), S_OK);
  // The failed attempt used up no number: the next connection is still 1.
  EXPECT_EQ(connection, 1u);
}
