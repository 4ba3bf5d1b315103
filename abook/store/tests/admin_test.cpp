// Profiles and services through the loaded store: UABAdminProfiles, the
// profile table, creation with default services and through the dialog
// seam, edits cancelled, copies and renames; services added from the file
// with their entry called, configured, deleted and opened as sections.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store_module.h"
#include "win/user.h"

namespace {

// Relative to HKEY_CURRENT_USER. A profile is a subkey here and a service is a subkey of its
// profile, so the tests can check the registry directly, beside what the interfaces report.
const char kProfiles[] = "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles";

// A key that cannot be opened gives the same empty list as a key without subkeys; use KeyExists
// where the difference matters. Names come in the registry's order, so sort them before comparing
// lists of more than one.
std::vector<std::string> Subkeys(const std::string& path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // RegEnumKeyExA overwrites the length with that of the name it found, so it is set back to the
    // full buffer on each turn.
    DWORD len = sizeof name;
    if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  RegCloseKey(key);
  return names;
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value of another type, such as an error put in place of a missing property, reads as an empty
// string, so a comparison fails instead of following a wrong pointer.
std::string Text(const SPropValue& v) {
  return PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA ? v.Value.lpszA : "";
}

}  // namespace

// Adds two readers to the module fixture that turn the profile and service tables into plain
// strings, so that a test can compare a whole table in one line.
class Profiles : public StoreModuleTest {
 protected:
  // Profile names in table order, the default marked with '*'.
  std::vector<std::string> Names(IProfAdmin* admin) {
    IMAPITable* t = nullptr;
    EXPECT_EQ(admin->GetProfileTable(0, &t), S_OK);
    LPSRowSet rows = nullptr;
    std::vector<std::string> out;
    // Column 0 is the name and column 1 the default flag. Text copies the string, which is why the
    // row set can be freed right after the loop.
    for (auto& row : Rows(t, &rows)) out.push_back(Text(row[0]) + (row[1].Value.b ? "*" : ""));
    freeRows_(rows);
    t->Release();
    return out;
  }
  // The services of a profile: their PR_SERVICE_NAME in table order.
  std::vector<std::string> ServiceNames(IProfAdmin* admin, const char* profile) {
    IMsgServiceAdmin* services = nullptr;
    std::vector<std::string> out;
    // A profile that cannot be opened gives one marker entry, so a test cannot mistake it for a
    // profile without services.
    if (admin->AdminServices(const_cast<char*>(profile), 0, &services) < 0) return {"(no profile)"};
    IMAPITable* t = nullptr;
    EXPECT_EQ(services->GetMsgServiceTable(0, &t), S_OK);
    LPSRowSet rows = nullptr;
    for (auto& row : Rows(t, &rows)) out.push_back(Text(row[1]));
    freeRows_(rows);
    t->Release();
    services->Release();
    return out;
  }
};

// Reading, listing and failing calls must not create the registry key; the KeyExists check
// therefore comes after them.
TEST_F(Profiles, AFreshRootHasNoProfiles) {
  IProfAdmin* admin = Admin();
  EXPECT_TRUE(Names(admin).empty());
  // Starts as a non-null value, so the null check below proves that the failing call cleared it.
  IMsgServiceAdmin* services = reinterpret_cast<IMsgServiceAdmin*>(1);
  EXPECT_EQ(admin->AdminServices(const_cast<char*>("Any"), 0, &services), MAPI_E_NOT_FOUND);
  EXPECT_EQ(services, nullptr);
  EXPECT_EQ(admin->EditProfile(const_cast<char*>("Any"), 0, 0), MAPI_E_NOT_FOUND);
  EXPECT_FALSE(KeyExists(kProfiles)) << "nothing written before the first CreateProfile";
  IProfAdmin* unicode = nullptr;
  // The Unicode flag is refused when the admin object is asked for, before any profile call.
  EXPECT_EQ(adminProfiles_(MAPI_UNICODE, &unicode), MAPI_E_BAD_CHARWIDTH);
  admin->Release();
}

// Creates a profile with MAPI_DEFAULT_SERVICES and checks both the service keys in the registry
// and the service names read back through the table.
TEST_F(Profiles, DefaultServicesGetFreshUidsSecondFirst) {
  WriteWindowsFile(
      SystemFile("abooksv50.ini"),
      std::string("[Services]\nABPROV=Test\n[Default Services]\nABPROV=Test\nMULTI=Multi\n") + kProviderSections);
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->CreateProfile(const_cast<char*>("Fax"), 0, MAPI_DEFAULT_SERVICES), S_OK);
  EXPECT_EQ(Names(admin), std::vector<std::string>{"Fax"});
  std::vector<std::string> keys = Subkeys(std::string(kProfiles) + "\\Fax");
  ASSERT_EQ(keys.size(), 2u);
  for (const std::string& k : keys) {
    // A key name is 16 UID bytes written as two lower-case hex digits each, hence 32 characters.
    EXPECT_EQ(k.size(), 32u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
  }
  // Read back, the services come in the registry's order of the keys.
  std::vector<std::string> names = ServiceNames(admin, "Fax");
  // The UIDs are fresh on each run, and with them the order of the keys, so the names are sorted
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ABPROV", "MULTI"}));
  // Another letter case is the same profile.
  EXPECT_EQ(admin->CreateProfile(const_cast<char*>("FAX"), 0, 0), MAPI_E_NO_ACCESS);
  // The refused creation must leave the existing profile alone: still two services, not none and
  // not four.
  EXPECT_EQ(ServiceNames(admin, "Fax").size(), 2u);
  admin->Release();
}

// Creation, copying and renaming must refuse the same names: an empty one, one with a backslash,
// which would split into two registry keys, and one of 65 characters.
TEST_F(Profiles, RefusedNames) {
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->CreateProfile(const_cast<char*>("A"), 0, 0), S_OK);
  // Declared outside the loop, because the list below holds a bare pointer into it.
  std::string longName(65, 'n');
  for (const char* name : {"", "A\\B", longName.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(admin->CreateProfile(const_cast<char*>(name), 0, 0), E_INVALIDARG);
    EXPECT_EQ(admin->CopyProfile(const_cast<char*>("A"), const_cast<char*>(name), 0), E_INVALIDARG);
    EXPECT_EQ(admin->RenameProfile(const_cast<char*>("A"), const_cast<char*>(name), 0), E_INVALIDARG);
  }
  EXPECT_EQ(admin->CreateProfile(nullptr, 0, 0), E_INVALIDARG);
  EXPECT_EQ(Names(admin), std::vector<std::string>{"A"});
  // The table and the registry are both checked, so a refused name cannot leave a key behind that
  // the table does not show.
  EXPECT_EQ(Subkeys(kProfiles), std::vector<std::string>{"A"});
  admin->Release();
}

namespace {
// The dialog is passed as a plain function pointer without a context argument, so the call count
// and the answer travel through these globals. A test sets both before it uses AddServiceDialog.
int g_dialogCalls = 0;
bool g_dialogAnswer = false;
// Stands in for the user: adds one service, then confirms or cancels as g_dialogAnswer says. It
// expects owner 0x1234, so a test that gets this far must pass that window value.
bool AddServiceDialog(ULONG_PTR owner, IProfAdmin*, IMsgServiceAdmin* services) {
  ++g_dialogCalls;
  EXPECT_EQ(owner, 0x1234u);
  EXPECT_EQ(services->CreateMsgService(const_cast<char*>("MULTI"), const_cast<char*>("Multi"), nullptr, 0, 0, 0), S_OK);
  return g_dialogAnswer;
}
}  // namespace

// Takes the three ways through MAPI_DIALOG in turn: the built-in dialog cancelled by a UI script,
// the replacement cancelled, and the replacement confirmed.
TEST_F(Profiles, CreatingThroughTheDialog) {
  WriteWindowsFile(SystemFile("abooksv50.ini"), std::string("[Services]\nMULTI=Multi\n") + kProviderSections);
  IProfAdmin* admin = Admin();
  // The store's own list dialog, cancelled: no profile.
  ASSERT_TRUE(TlUiRunScript("timeout 6000000\nwindow caption=\"地址簿\"\nclick id=2\n"));
  EXPECT_EQ(admin->CreateProfile(const_cast<char*>("Plain"), 0, MAPI_DIALOG), MAPI_E_USER_CANCEL);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << tltest::ReadRootFile("ui/journal.txt");
  EXPECT_TRUE(Names(admin).empty());
  // From here on the store calls the replacement instead of showing its own window.
  setDialog_(&AddServiceDialog);
  g_dialogCalls = 0;
  g_dialogAnswer = false;
  EXPECT_EQ(admin->CreateProfile(const_cast<char*>("Cancelled"), 0x1234, MAPI_DIALOG), MAPI_E_USER_CANCEL);
  EXPECT_EQ(g_dialogCalls, 1);
  EXPECT_TRUE(Names(admin).empty());
  // The replacement had already added a service when it answered no, so cancelling has to remove
  // the profile key together with what was put in it.
  EXPECT_FALSE(KeyExists(std::string(kProfiles) + "\\Cancelled")) << "no key left";
  g_dialogAnswer = true;
  EXPECT_EQ(admin->CreateProfile(const_cast<char*>("Kept"), 0x1234, MAPI_DIALOG), S_OK);
  EXPECT_EQ(ServiceNames(admin, "Kept"), std::vector<std::string>{"MULTI"});
  admin->Release();
}

namespace {
// Adds one service, removes another and changes a third's values, then
// cancels.
bool EditingDialog(ULONG_PTR, IProfAdmin*, IMsgServiceAdmin* services) {
  IMAPITable* t = nullptr;
  EXPECT_EQ(services->GetMsgServiceTable(0, &t), S_OK);
  LPSRowSet rows = nullptr;
  // Asking for 10 rows is more than the two expected, so a surplus service would show up in the
  // count below.
  EXPECT_EQ(t->QueryRows(10, 0, &rows), S_OK);
  EXPECT_EQ(rows->cRows, 2u);
  MAPIUID first, second;
  // Column 8 holds the 16-byte service UID. Both are copied out because the calls below take a
  // MAPIUID, not a binary value.
  memcpy(first.ab, rows->aRow[0].lpProps[8].Value.bin.lpb, 16);
  memcpy(second.ab, rows->aRow[1].lpProps[8].Value.bin.lpb, 16);
  IMAPIProp* section = nullptr;
  EXPECT_EQ(services->DeleteMsgService(&first), S_OK);
  SPropValue changed{};
  changed.ulPropTag = PR_DISPLAY_NAME;
  changed.Value.lpszA = const_cast<char*>("Changed");
  EXPECT_EQ(services->ConfigureMsgService(&second, 0, 0, 1, &changed, &section), S_OK);
  EXPECT_EQ(services->CreateMsgService(const_cast<char*>("MULTI"), const_cast<char*>("x"), nullptr, 0, 0, 0), S_OK);
  t->Release();
  // A free function cannot reach the fixture's freeRows_, so the export is looked up here.
  // LoadLibraryA adds a reference to the module, which the FreeLibrary below gives back.
  LPUABFREEPROWS release =
      reinterpret_cast<LPUABFREEPROWS>(GetProcAddress(LoadLibraryA("abookstore.dll"), "UABFreeProws"));
  release(rows);
  FreeLibrary(GetModuleHandleA("abookstore.dll"));
  // Reports a cancel after all three edits have been made, so the caller has real changes to undo.
  return false;
}
}  // namespace

// The dialog deletes the first service, changes the second and adds a third. After the cancel the
// old keys must be back under the same names, with nothing added and no changed value left.
TEST_F(Profiles, EditCancelledRestoresTheServices) {
  WriteWindowsFile(
      SystemFile("abooksv50.ini"),
      std::string("[Services]\nMULTI=Multi\n[Default Services]\nMULTI=One\nABPROV=Two\n") + kProviderSections);
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->CreateProfile(const_cast<char*>("P"), 0, MAPI_DEFAULT_SERVICES), S_OK);
  std::vector<std::string> before = Subkeys(std::string(kProfiles) + "\\P");
  setDialog_(&EditingDialog);
  EXPECT_EQ(admin->EditProfile(const_cast<char*>("P"), 0, 0), MAPI_E_USER_CANCEL);
  std::vector<std::string> after = Subkeys(std::string(kProfiles) + "\\P");
  // Restored keys need not come back in the same order, so the two lists are compared as sets.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  IMsgServiceAdmin* services = nullptr;
  ASSERT_EQ(admin->AdminServices(const_cast<char*>("P"), 0, &services), S_OK);
  IMAPITable* t = nullptr;
  ASSERT_EQ(services->GetMsgServiceTable(0, &t), S_OK);
  LPSRowSet rows = nullptr;
  // Column 3 is the display name, the property EditingDialog sets to Changed.
  for (auto& row : Rows(t, &rows)) EXPECT_NE(Text(row[3]), "Changed") << "changed values are rewritten";
  freeRows_(rows);
  t->Release();
  services->Release();
  admin->Release();
}

// Plants a service key that cannot be loaded. EditProfile must then fail before the dialog opens,
// since the services could not be put back after a cancel.
TEST_F(Profiles, EditWithAnUnreadableBackupStopsBeforeTheDialog) {
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->CreateProfile(const_cast<char*>("P"), 0, 0), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (std::string(kProfiles) + "\\P\\0102").c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "1", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);  // a value that fails the load
  RegCloseKey(key);
  setDialog_(&AddServiceDialog);
  g_dialogCalls = 0;
  IMsgServiceAdmin* services = nullptr;
  EXPECT_EQ(admin->AdminServices(const_cast<char*>("P"), 0, &services), E_FAIL);
  EXPECT_EQ(admin->EditProfile(const_cast<char*>("P"), 0, 0), E_FAIL);
  // The result code alone would not show whether the dialog had been opened first.
  EXPECT_EQ(g_dialogCalls, 0);
  // The damaged key itself must still be there: a failed edit does not tidy up.
  EXPECT_EQ(Subkeys(std::string(kProfiles) + "\\P"), std::vector<std::string>{"0102"});
  admin->Release();
}

// Follows one profile through its life: A becomes the default, is copied to B, is renamed to R
// with its mark, loses the mark, gets it again and is deleted.
TEST_F(Profiles, CopyRenameAndTheDefault) {
  WriteWindowsFile(SystemFile("abooksv50.ini"),
                   std::string("[Services]\nMULTI=Multi\n[Default Services]\nMULTI=One\n") + kProviderSections);
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->CreateProfile(const_cast<char*>("A"), 0, MAPI_DEFAULT_SERVICES), S_OK);
  EXPECT_EQ(admin->SetDefaultProfile(const_cast<char*>("Nobody"), 0), MAPI_E_NOT_FOUND);
  ASSERT_EQ(admin->SetDefaultProfile(const_cast<char*>("A"), 0), S_OK);
  EXPECT_EQ(Names(admin), std::vector<std::string>{"A*"});
  ASSERT_EQ(admin->CopyProfile(const_cast<char*>("A"), const_cast<char*>("B"), 0), S_OK);
  // Names are compared without regard to case, so b collides with the B just made.
  EXPECT_EQ(admin->CopyProfile(const_cast<char*>("A"), const_cast<char*>("b"), 0), MAPI_E_NO_ACCESS);
  // A missing source gives E_FAIL, unlike SetDefaultProfile and DeleteProfile, which answer
  // MAPI_E_NOT_FOUND.
  EXPECT_EQ(admin->CopyProfile(const_cast<char*>("Nobody"), const_cast<char*>("C"), 0), E_FAIL);
  EXPECT_EQ(ServiceNames(admin, "B"), std::vector<std::string>{"MULTI"});
  ASSERT_EQ(admin->RenameProfile(const_cast<char*>("A"), const_cast<char*>("R"), 0), S_OK);
  std::vector<std::string> names = Names(admin);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "R*"})) << "the default mark moves";
  // A null name clears the default and leaves the profiles themselves alone.
  ASSERT_EQ(admin->SetDefaultProfile(nullptr, 0), S_OK);
  names = Names(admin);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "R"}));
  // R is made the default again, so that the deletion below hits the default profile.
  ASSERT_EQ(admin->SetDefaultProfile(const_cast<char*>("R"), 0), S_OK);
  ASSERT_EQ(admin->DeleteProfile(const_cast<char*>("R"), 0), S_OK);
  EXPECT_EQ(Names(admin), std::vector<std::string>{"B"}) << "the stale default marks nothing";
  EXPECT_EQ(admin->DeleteProfile(const_cast<char*>("R"), 0), MAPI_E_NOT_FOUND);
  admin->Release();
}

// Starts each test with an empty profile P and its service admin open. The service names listed in
// the file include ones whose creation is meant to fail.
class Services : public Profiles {
 protected:
  void SetUp() override {
    Profiles::SetUp();
    WriteWindowsFile(SystemFile("abooksv50.ini"),
                     std::string("[Services]\nABPROV=Test\nMULTI=Multi\nNOENTRY=x\nMISSING=x\nUP=x\nROOTED=x\n"
                                 "SUB=x\n") +
                         kProviderSections);
    admin_ = Admin();
    ASSERT_EQ(admin_->CreateProfile(const_cast<char*>("P"), 0, 0), S_OK);
    ASSERT_EQ(admin_->AdminServices(const_cast<char*>("P"), 0, &services_), S_OK);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp gave up early, hence the null checks. The
    // interfaces are released before the base class tears down the module they come from.
    if (services_) services_->Release();
    if (admin_) admin_->Release();
    Profiles::TearDown();
  }
  // The UID of the first service in the table.
  MAPIUID FirstUid() {
    IMAPITable* t = nullptr;
    EXPECT_EQ(services_->GetMsgServiceTable(0, &t), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(t->QueryRows(1, 0, &rows), S_OK);
    MAPIUID uid = {};
    // The UID is copied out before the row set that owns it is freed. An empty table gives a UID
    // of zeros.
    if (rows->cRows) memcpy(uid.ab, rows->aRow[0].lpProps[8].Value.bin.lpb, 16);
    freeRows_(rows);
    t->Release();
    return uid;
  }
  IProfAdmin* admin_ = nullptr;
  IMsgServiceAdmin* services_ = nullptr;
};

// Four creations are tried and one succeeds. The journal must hold only the entry call of that one
// and the SetProviderUID line the entry writes itself, so the refused ones never reached the
// provider.
TEST_F(Services, CreatedWithTheirEntryCalled) {
  ASSERT_EQ(services_->CreateMsgService(const_cast<char*>("ABPROV"), const_cast<char*>("d"), nullptr, 0x10000, 0, 0),
            S_OK);
  EXPECT_EQ(services_->CreateMsgService(const_cast<char*>("ABPROV"), const_cast<char*>("d"), nullptr, 0, 0, 0),
            MAPI_E_COLLISION);
  EXPECT_EQ(services_->CreateMsgService(const_cast<char*>("Nothing"), const_cast<char*>("d"), nullptr, 0, 0, 0),
            MAPI_E_NOT_FOUND);
  EXPECT_EQ(services_->CreateMsgService(nullptr, const_cast<char*>("d"), nullptr, 0, 0, 0), E_INVALIDARG);
  std::vector<std::string> journal = JournalLines();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "ServiceEntry context=2 count=0");
  EXPECT_EQ(journal[1], "SetProviderUID " + std::to_string(MAPI_E_NO_SUPPORT));
  IMAPITable* t = nullptr;
  ASSERT_EQ(services_->GetMsgServiceTable(0, &t), S_OK);
  LPSRowSet rows = nullptr;
  auto got = Rows(t, &rows);
  ASSERT_EQ(got.size(), 1u);
  // Column 9 holds the service flags: those of the service, with the 0x10000 passed to
  // CreateMsgService added. SERVICE_SINGLE_COPY is also why the second ABPROV collides.
  EXPECT_EQ(got[0][9].Value.l, static_cast<LONG>(SERVICE_SINGLE_COPY | 0x10000)) << "added flags stored";
  EXPECT_STREQ(got[0][3].Value.lpszA, "Test Provider");
  freeRows_(rows);
  // A second table is read anew and independent of the first.
  IMAPITable* t2 = nullptr;
  ASSERT_EQ(services_->GetMsgServiceTable(0, &t2), S_OK);
  // Compared while the first table is still held; once it is released, its address could be used
  // again.
  EXPECT_NE(t2, t);
  t->Release();
  ULONG count = 0;
  // Asked after the first table is gone, which shows that the second does not lean on it.
  ASSERT_EQ(t2->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);
  t2->Release();
}

// Creation with a path calls the entry twice, first with context 2 and no values, then with
// context 16 and the path as one value whose tag is 0.
TEST_F(Services, APathIsHandedOverInASecondCall) {
  ASSERT_EQ(services_->CreateMsgService(const_cast<char*>("MULTI"), const_cast<char*>("d"),
                                        const_cast<char*>("C:\\book.wab"), 0, 0, 0),
            S_OK);
  std::vector<std::string> journal = JournalLines();
  // Two lines per entry call, the call and its SetProviderUID, so the calls are at 0 and 2.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0], "ServiceEntry context=2 count=0");
  EXPECT_EQ(journal[2], "ServiceEntry context=16 count=1 tag=0 value=C:\\book.wab");
  // What the entry saved in its section is in the service key.
  MAPIUID uid = FirstUid();
  IMAPIProp* section = nullptr;
  ASSERT_EQ(services_->OpenProfileSection(&uid, nullptr, 0, &section), S_OK);
  // Laid out like an SPropTagArray with one tag: the count, then the tag itself.
  struct {
    ULONG c = 1;
    ULONG t = PROP_TAG(PT_STRING8, 0x6600);
  } tag;
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(section->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, &v), S_OK);
  // The provider stores the path under this tag in the section it is handed, so reading it here
  // shows that the section and the service key are the same place.
  EXPECT_STREQ(v[0].Value.lpszA, "C:\\book.wab");
  free_(v);
  section->Release();
}

// Covers a service entry that reports an error and services that cannot be reached at all. In both
// cases no service key may be left in the profile.
TEST_F(Services, AFailingEntryDeletesTheServiceAgain) {
  // Makes the first ServiceEntry call fail with hex 80004005, which is E_FAIL. The provider
  // journals a call before it counts the uses, so the running call is already number 1.
  FailProviderCall("ServiceEntry 1 80004005");
  EXPECT_EQ(services_->CreateMsgService(const_cast<char*>("MULTI"), const_cast<char*>("d"), nullptr, 0, 0, 0), E_FAIL);
  EXPECT_TRUE(Subkeys(std::string(kProfiles) + "\\P").empty());
  EXPECT_EQ(services_->CreateMsgService(const_cast<char*>("NOENTRY"), const_cast<char*>("d"), nullptr, 0, 0, 0),
            MAPI_E_INVALID_OBJECT);
  for (const char* name : {"MISSING", "UP", "ROOTED", "SUB"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(services_->CreateMsgService(const_cast<char*>(name), const_cast<char*>("d"), nullptr, 0, 0, 0),
              MAPI_E_NOT_FOUND);
  }
  EXPECT_TRUE(Subkeys(std::string(kProfiles) + "\\P").empty());
}

// Takes one service through both forms of configuration, then edits its section, saves, reads it
// back through a new admin object and finally deletes it.
TEST_F(Services, ConfigureAndSections) {
  ASSERT_EQ(services_->CreateMsgService(const_cast<char*>("MULTI"), const_cast<char*>("d"), nullptr, 0, 0, 0), S_OK);
  MAPIUID uid = FirstUid();
  IMAPIProp* section = nullptr;
  // Neither values nor a UI flag: there is nothing to configure, so the call is refused.
  EXPECT_EQ(services_->ConfigureMsgService(&uid, 0, 0, 0, nullptr, &section), E_INVALIDARG);
  EXPECT_EQ(services_->ConfigureMsgService(nullptr, 0, 0, 0, nullptr, &section), E_INVALIDARG);
  // Direct values: the UID among them is left out.
  static BYTE other[16] = {9};
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_DISPLAY_NAME;
  values[0].Value.lpszA = const_cast<char*>("Configured");
  values[1].ulPropTag = PR_SERVICE_UID;
  values[1].Value.bin = {16, other};
  ASSERT_EQ(services_->ConfigureMsgService(&uid, 0, 0, 2, values, &section), S_OK);
  // Configuring with direct values hands no section back; only the call with the UI flag below
  // does.
  EXPECT_EQ(section, nullptr);
  // Had the foreign UID been stored, the values could have gone to a key named after it.
  ASSERT_EQ(Subkeys(std::string(kProfiles) + "\\P").size(), 1u) << "no second key";
  // With UI: the entry is called through a section opened for the caller.
  ASSERT_EQ(services_->ConfigureMsgService(&uid, 0, SERVICE_UI_ALWAYS, 0, nullptr, &section), S_OK);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(JournalLines()[2], "ServiceEntry context=3 count=0");
  // SetProps of a computed value is refused; SaveChanges writes the rest;
  // DeleteProps then SaveChanges holds after a reload.
  SPropValue set[3] = {};
  set[0].ulPropTag = PR_INSTANCE_KEY;
  set[0].Value.bin = {16, other};
  set[1].ulPropTag = PROP_TAG(PT_STRING8, 0x6601);
  set[1].Value.lpszA = const_cast<char*>("kept");
  set[2] = values[1];  // the UID
  LPSPropProblemArray problems = nullptr;
  // Still S_OK although a value is refused; the caller learns of it through the problem array,
  // which it must free.
  ASSERT_EQ(section->SetProps(3, set, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
  free_(problems);
  struct {
    ULONG c = 1;
    ULONG t = PR_DISPLAY_NAME;
  } gone;
  ASSERT_EQ(section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr), S_OK);
  ASSERT_EQ(section->SaveChanges(0), S_OK);
  section->Release();
  ASSERT_EQ(Subkeys(std::string(kProfiles) + "\\P").size(), 1u) << "the UID is kept";
  // A second admin object is used, so the values are read anew and do not come from the one that
  // has been in use so far.
  IMsgServiceAdmin* fresh = nullptr;
  ASSERT_EQ(admin_->AdminServices(const_cast<char*>("P"), 0, &fresh), S_OK);
  ASSERT_EQ(fresh->OpenProfileSection(&uid, nullptr, 0, &section), S_OK);
  struct {
    ULONG c = 2;
    ULONG t[2] = {PR_DISPLAY_NAME, PROP_TAG(PT_STRING8, 0x6601)};
  } tags;
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // One of the two tags is gone, so the call succeeds with a warning. Results keep the order of
  // the request: the deleted name at 0 as an error, the kept string at 1.
  ASSERT_EQ(section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(PROP_TYPE(v[0].ulPropTag), static_cast<ULONG>(PT_ERROR)) << "the deletion was saved";
  EXPECT_STREQ(v[1].Value.lpszA, "kept");
  free_(v);
  section->Release();
  fresh->Release();
  EXPECT_EQ(services_->DeleteMsgService(&uid), S_OK);
  // A second deletion must find nothing, and the profile key must be left without subkeys.
  EXPECT_EQ(services_->DeleteMsgService(&uid), MAPI_E_NOT_FOUND);
  EXPECT_TRUE(Subkeys(std::string(kProfiles) + "\\P").empty());
}
