// End to end through the libraries loaded by name: a profile with the "WAB"
// service made through the store's administration, a logon, the root's
// hierarchy, a contact made through the personal address book's template,
// read back by a second process and by the sqlite3 tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/paths.h"
#include "tltest.h"
#include "win/mapi.h"
#include "windows.h"

namespace {

// Standard error is merged into the text, so a tool's error message shows up in the failed
// comparison. The exit status is not looked at; callers compare the whole output.
std::string Output(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Loads the store by name and finds its exports, so the tests link to none of them. The count of
// store blocks is taken once the library is loaded and compared at the end, so a test must free
// everything it was given.
class StoreEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tltest::RunMkroot("--test-modules"), 0);
    ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
    store_ = LoadLibraryA("abookstore.dll");
    ASSERT_TRUE(store_);
    admin_ = reinterpret_cast<LPUABADMINPROFILES>(GetProcAddress(store_, "UABAdminProfiles"));
    open_ = reinterpret_cast<LPUABOPEN>(GetProcAddress(store_, "UABOpen"));
    free_ = reinterpret_cast<LPFREEBUFFER>(GetProcAddress(store_, "UABFreeBuffer"));
    freeRows_ = reinterpret_cast<LPUABFREEPROWS>(GetProcAddress(store_, "UABFreeProws"));
    blocks_ = reinterpret_cast<LONG(STDAPICALLTYPE*)()>(GetProcAddress(store_, "TlUabBlocksOutstanding"));
    ASSERT_TRUE(admin_ && open_ && free_ && freeRows_ && blocks_);
    atStart_ = blocks_();
  }
  void TearDown() override {
    // TearDown also runs when an assertion stopped SetUp, possibly before the library was loaded.
    if (!store_) return;
    // The counter is a function inside the library, so it has to be called before FreeLibrary.
    EXPECT_EQ(blocks_(), atStart_) << "store blocks leaked";
    FreeLibrary(store_);
  }
  // An ASSERT in a helper leaves only the helper, not the test; after a failure here the test goes
  // on to its own logon check.
  void MakeProfile(const char* path) {
    IProfAdmin* admin = nullptr;
    ASSERT_EQ(admin_(0, &admin), S_OK);
    ASSERT_EQ(admin->CreateProfile(const_cast<char*>("Fax"), 0, 0), S_OK);
    IMsgServiceAdmin* services = nullptr;
    ASSERT_EQ(admin->AdminServices(const_cast<char*>("Fax"), 0, &services), S_OK);
    EXPECT_EQ(
        services->CreateMsgService(const_cast<char*>("WAB"), const_cast<char*>(""), const_cast<char*>(path), 0, 0, 0),
        S_OK);
    services->Release();
    admin->Release();
  }
  // The rows of the root's hierarchy: (depth, display name).
  std::vector<std::pair<LONG, std::string>> Hierarchy(IAddrBook* book, ULONG flags, std::string* contacts) {
    std::vector<std::pair<LONG, std::string>> out;
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // EXPECT is used because ASSERT needs a function that returns void; the null check below
    // stands in for it.
    EXPECT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &unk), S_OK);
    if (!unk) return out;
    auto* root = static_cast<IABContainer*>(unk);
    IMAPITable* t = nullptr;
    EXPECT_EQ(root->GetHierarchyTable(flags, &t), S_OK);
    SizedSPropTagArray(3, cols) = {3, {PR_DEPTH, PR_DISPLAY_NAME, PR_ENTRYID}};
    t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(t->QueryRows(100, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* v = rows->aRow[i].lpProps;
      // A row without a name has another tag in this slot, and its value must not be read as a
      // string pointer.
      std::string name = v[1].ulPropTag == PR_DISPLAY_NAME ? v[1].Value.lpszA : "<none>";
      out.emplace_back(v[0].Value.l, name);
      // The identifier is binary and may hold zero bytes, so it is copied by its length. It must
      // be copied here, before the rows are freed.
      if (name == "Contacts" && contacts)
        *contacts = std::string(reinterpret_cast<char*>(v[2].Value.bin.lpb), v[2].Value.bin.cb);
    }
    // Frees the values of each row along with the set, so there is no loop over the rows as there
    // would be with a plain buffer free.
    freeRows_(rows);
    t->Release();
    root->Release();
    return out;
  }

  HMODULE store_ = nullptr;
  LPUABADMINPROFILES admin_ = nullptr;
  LPUABOPEN open_ = nullptr;
  LPFREEBUFFER free_ = nullptr;
  LPUABFREEPROWS freeRows_ = nullptr;
  LONG(STDAPICALLTYPE* blocks_)() = nullptr;
  LONG atStart_ = 0;
};

TEST_F(StoreEndToEnd, AContactSavedThroughTheStoreIsInTheFile) {
  MakeProfile("C:\\books\\fax.wab");
  IAddrBook* book = nullptr;
  IUabSession* session = nullptr;
  ASSERT_EQ(open_(0, const_cast<char*>("Fax"), 0, 0, 0, 0, &book, &session), S_OK);
  // Without CONVENIENT_DEPTH the provider alone; with it its folders too.
  std::vector<std::pair<LONG, std::string>> top = Hierarchy(book, 0, nullptr);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].first, 0);
  std::string contacts;
  std::vector<std::pair<LONG, std::string>> all = Hierarchy(book, CONVENIENT_DEPTH, &contacts);
  ASSERT_GE(all.size(), 2u);
  EXPECT_GT(all[1].first, 0) << "below the provider's row";
  EXPECT_EQ(all[1].second, "Contacts");
  // More than 20 bytes means that something follows the 4 flag bytes and the 16-byte UID, so this
  // is a folder's identifier and not a bare prefix.
  ASSERT_GT(contacts.size(), 20u);

  ULONG type = 0;
  LPUNKNOWN unk = nullptr;
  // Opened with MAPI_MODIFY because an entry is to be created in the folder.
  ASSERT_EQ(book->OpenEntry(static_cast<ULONG>(contacts.size()), reinterpret_cast<LPENTRYID>(contacts.data()), nullptr,
                            MAPI_MODIFY, &type, &unk),
            S_OK);
  auto* folder = static_cast<IABContainer*>(unk);
  SizedSPropTagArray(1, tmpl) = {1, {PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tmpl), 0, &n, &v), S_OK);
  ASSERT_EQ(v[0].ulPropTag, PR_DEF_CREATE_MAILUSER);
  LPMAPIPROP user = nullptr;
  ASSERT_EQ(folder->CreateEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), 0, &user), S_OK);
  // The template's bytes lie inside this block, so it can be freed only after CreateEntry has used
  // them.
  free_(v);
  char name[] = "\xCD\xF5\xCE\xE5";  // 王五 in code page 936
  char fax[] = "010-5555";
  SPropValue p[2] = {};
  p[0].ulPropTag = PR_DISPLAY_NAME;
  p[0].Value.lpszA = name;
  p[1].ulPropTag = PR_BUSINESS_FAX_NUMBER;
  p[1].Value.lpszA = fax;
  ASSERT_EQ(user->SetProps(2, p, nullptr), S_OK);
  // The new entry must be saved before it is released, or the readers below would find nothing.
  ASSERT_EQ(user->SaveChanges(0), S_OK);
  user->Release();
  folder->Release();
  book->Release();
  // Every object of this process is released before the second process starts, so what that one
  // prints has to come from the file.
  session->Release();

  // The child prints the name in code page 936, the same bytes that were set, while sqlite3 below
  // shows the same name in UTF-8; together they check the conversion both ways.
  EXPECT_EQ(Output(tltest::Program("tlchild_abookwab") + " Fax"), std::string(name) + "\n");
  std::string host;
  DWORD err = 0;
  // The sqlite3 tool knows nothing of drive letters, so the path is turned into the host's own
  // first.
  ASSERT_TRUE(tl::MapPath("C:\\books\\fax.wab", &host, &err));
  // The whole output is compared, so exactly one row may match; a contact saved twice would fail
  // here too.
  EXPECT_EQ(Output("sqlite3 -readonly '" + host + "' 'SELECT display_name FROM entries WHERE kind=6'"), "王五\n");
  EXPECT_EQ(Output("sqlite3 -readonly '" + host + "' 'PRAGMA integrity_check'"), "ok\n");
}

}  // namespace
