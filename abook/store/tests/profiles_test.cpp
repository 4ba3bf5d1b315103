// The profile tree: services written and read back, a write interrupted at
// any of its registry writes, and the profile table.
#include "profiles.h"

#include <string>
#include <vector>

#include "store_fixture.h"

namespace {

// A service row {PR_SERVICE_UID = uid, PR_SERVICE_NAME = name}.
HRESULT AddService(uab::UabTable* t, BYTE uid, const char* name) {
  // The property value holds just a pointer to the UID, so the bytes live in static storage, with
  // a separate 16-byte slot per uid.
  static BYTE uids[256][16];
  // All 16 bytes are the same: uid 1 gives 01 sixteen times, which is the key name opened in the
  // first test.
  for (int i = 0; i < 16; ++i) uids[uid][i] = uid;
  SPropValue v[2] = {};
  v[0].ulPropTag = PR_SERVICE_UID;
  v[0].Value.bin = {16, uids[uid]};
  v[1].ulPropTag = PR_SERVICE_NAME;
  v[1].Value.lpszA = const_cast<char*>(name);
  SRow row{0, 2, v};
  return t->AddRow(row, 0xFFFFFFFFu);
}

// uid byte -> name of each service of the profile, in registry order.
std::vector<std::pair<int, std::string>> Services(const char* profile, HRESULT* hr = nullptr) {
  std::vector<std::pair<int, std::string>> out;
  uab::UabTable* t = uab::UabTable::Create();
  HRESULT r = uab::ReadProfileServices(profile, t);
  if (hr) *hr = r;
  for (uab::UabRow* row = t->Rows().First(); row; row = row->next) {
    const uab::UabPropNode* uid = uab::UabRowList::FindInRow(row, PROP_ID(PR_SERVICE_UID));
    const uab::UabPropNode* name = uab::UabRowList::FindInRow(row, PROP_ID(PR_SERVICE_NAME));
    // Copied into a std::string before the table is released. A row without a UID is reported as
    // -1 and one without a name as an empty string, so a damaged row shows up in a comparison.
    out.emplace_back(uid ? uid->value.Value.bin.lpb[0] : -1, name ? name->value.Value.lpszA : "");
  }
  t->Release();
  return out;
}

using Services_t = std::vector<std::pair<int, std::string>>;

}  // namespace

using ProfileTree = StoreTest;

// The second write replaces the profile's whole set of services: 1 is renamed, 2 disappears and 3
// is added.
TEST_F(ProfileTree, ServicesAreWrittenAndReadBack) {
  uab::UabTable* t = uab::UabTable::Create();
  ASSERT_EQ(AddService(t, 1, "A"), S_OK);
  ASSERT_EQ(AddService(t, 2, "B"), S_OK);
  ASSERT_EQ(uab::WriteProfileServices(t, "P"), S_OK);
  t->Release();
  EXPECT_EQ(Services("P"), (Services_t{{1, "A"}, {2, "B"}}));

  // A stale value in a kept key and a key no longer in the table both go.
  HKEY key = nullptr;
  // A service's key sits below its profile and is named by its UID in hex, 32 digits for 16 bytes.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                          (std::string(uab::kProfileStoreKey) + "\\P\\01010101010101010101010101010101").c_str(), 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  BYTE junk[4] = {};
  // Neither property of the new row writes this value, so it goes only if the rewrite clears out
  // the key it keeps.
  ASSERT_EQ(RegSetValueExA(key, "12345", 0, REG_BINARY, junk, 4), ERROR_SUCCESS);
  RegCloseKey(key);
  t = uab::UabTable::Create();
  ASSERT_EQ(AddService(t, 1, "A2"), S_OK);
  ASSERT_EQ(AddService(t, 3, "C"), S_OK);
  ASSERT_EQ(uab::WriteProfileServices(t, "P"), S_OK);
  t->Release();
  EXPECT_EQ(Services("P"), (Services_t{{1, "A2"}, {3, "C"}}));
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                          (std::string(uab::kProfileStoreKey) + "\\P\\01010101010101010101010101010101").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_NE(RegQueryValueExA(key, "12345", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Interrupted at each of its writes, a rewrite leaves every service of the
// profile in place: the old ones are deleted only after all rows are written.
TEST_F(ProfileTree, AnInterruptedWriteLeavesNoServiceMissing) {
  // Fails the first write, then the second and so on, until a rewrite finishes before reaching the
  // failure. Each round has its own profile, so leftovers of an interrupted round can't affect the
  // next.
  for (long failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    std::string profile = "P" + std::to_string(failAt);
    uab::UabTable* t = uab::UabTable::Create();
    ASSERT_EQ(AddService(t, 1, "A"), S_OK);
    ASSERT_EQ(AddService(t, 2, "B"), S_OK);
    ASSERT_EQ(uab::WriteProfileServices(t, profile.c_str()), S_OK);
    t->Release();
    t = uab::UabTable::Create();
    ASSERT_EQ(AddService(t, 1, "A2"), S_OK);
    ASSERT_EQ(AddService(t, 3, "C"), S_OK);
    // Armed after the starting services are stored and disarmed before they are read back, so the
    // failure can hit the rewrite alone.
    uab::FailRegistryWriteAt(failAt);
    HRESULT hr = uab::WriteProfileServices(t, profile.c_str());
    uab::FailRegistryWriteAt(0);
    t->Release();
    Services_t got = Services(profile.c_str());
    // Success means that the failure was never reached. Two rows of two properties make four
    // writes, so this can't happen before failAt is 5.
    if (hr >= 0) {
      EXPECT_EQ(got, (Services_t{{1, "A2"}, {3, "C"}}));
      EXPECT_GT(failAt, 4) << "four values are written";
      break;
    }
    EXPECT_EQ(hr, E_FAIL);
    // Presence of services 1 and 2 is all that is required. After an interruption, 1 may carry
    // either name and 3 may or may not exist.
    bool hasB = false, hasA = false;
    for (auto& s : got) {
      hasA = hasA || s.first == 1;
      hasB = hasB || s.first == 2;
    }
    EXPECT_TRUE(hasA && hasB) << "a service went missing";
    // Ends the loop if the rewrite keeps failing however late the failure is set.
    ASSERT_LT(failAt, 20);
  }
}

TEST_F(ProfileTree, ARowWithoutAUsableUidIsRefused) {
  uab::UabTable* t = uab::UabTable::Create();
  SPropValue v{};
  v.ulPropTag = PR_SERVICE_UID;
  SRow row{0, 1, &v};
  // The UID property is present but zeroed, so it has no bytes to name a key with. That gives a
  // different error from the row below, which has no UID property.
  ASSERT_EQ(t->AddRow(row, 0), S_OK);
  EXPECT_EQ(uab::WriteProfileServices(t, "P"), MAPI_E_INVALID_PARAMETER);
  t->Release();
  t = uab::UabTable::Create();
  // The row points at v, so changing v changes the row that is added next.
  v.ulPropTag = PR_SERVICE_NAME;
  v.Value.lpszA = const_cast<char*>("x");
  ASSERT_EQ(t->AddRow(row, 0), S_OK);
  EXPECT_EQ(uab::WriteProfileServices(t, "P"), MAPI_E_MISSING_REQUIRED_COLUMN);
  t->Release();
  HRESULT hr = S_OK;
  // The refused writes still leave a profile P that reads as empty with S_OK, while a profile that
  // was never written gives E_FAIL.
  EXPECT_TRUE(Services("P", &hr).empty()) << "no key named by an empty UID";
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Services("Missing", &hr).size(), 0u);
  EXPECT_EQ(hr, E_FAIL);
}

TEST_F(ProfileTree, ProfileTable) {
  uab::UabTable* t = nullptr;
  ASSERT_EQ(uab::ReadProfileTable(&t), S_OK);
  // A non-zero start shows that the zero comes from the call.
  ULONG rows = 9;
  ASSERT_EQ(t->GetRowCount(0, &rows), S_OK);
  EXPECT_EQ(rows, 0u) << "no store key: an empty table";
  t->Release();

  HKEY key = nullptr;
  for (const char* p : {"One", "Two"}) {
    ASSERT_EQ(uab::OpenProfileKey(p, &key), S_OK);
    RegCloseKey(key);
  }
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, uab::kProfileStoreKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // The length of 4 counts the terminating zero. The lower-case value has to select the profile
  // "Two".
  ASSERT_EQ(RegSetValueExA(key, uab::kDefaultProfileValue, 0, REG_SZ, reinterpret_cast<const BYTE*>("two"), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(uab::ReadProfileTable(&t), S_OK);
  LPSRowSet set = nullptr;
  ASSERT_EQ(t->QueryRows(10, 0, &set), S_OK);
  ASSERT_EQ(set->cRows, 2u);
  for (ULONG i = 0; i < 2; ++i) {
    // The row is recognised by its name, so the test doesn't depend on the order of the profiles.
    // Column 0 is the name and column 1 the default flag.
    bool isTwo = std::string(set->aRow[i].lpProps[0].Value.lpszA) == "Two";
    EXPECT_EQ(set->aRow[i].lpProps[1].Value.b, isTwo ? 1 : 0) << "the default matched without regard to case";
  }
  uab::FreeProws(set);
  t->Release();

  // A foreign subkey longer than 64 characters breaks the refresh.
  HKEY sub = nullptr;
  // One character past the longest name that ValidNewProfileName accepts. The whole read then
  // fails and hands out no table, rather than leaving this entry out.
  ASSERT_EQ(RegCreateKeyA(key, std::string(65, 'x').c_str(), &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(key);
  EXPECT_EQ(uab::ReadProfileTable(&t), E_FAIL);
  EXPECT_EQ(t, nullptr);
}

TEST_F(ProfileTree, NewProfileNames) {
  EXPECT_TRUE(uab::ValidNewProfileName("Fax"));
  // The limit is inclusive: 64 characters pass and 65 fail. A backslash is refused because it
  // separates keys in a registry path.
  EXPECT_TRUE(uab::ValidNewProfileName(std::string(64, 'a').c_str()));
  EXPECT_FALSE(uab::ValidNewProfileName(std::string(65, 'a').c_str()));
  EXPECT_FALSE(uab::ValidNewProfileName(""));
  EXPECT_FALSE(uab::ValidNewProfileName(nullptr));
  EXPECT_FALSE(uab::ValidNewProfileName("A\\B"));
}
