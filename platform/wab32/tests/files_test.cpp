// Which files the stand-in opens, creates and refuses: a new file (missing or
// empty) gets the schema and one folder; every bad or damaged kind is refused
// with MAPI_E_CORRUPT_DATA and left byte for byte as it was, nothing made
// beside it; a read-only file opens for reading; the default file's name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>

#include "../src/internal.h"
#include "tltest.h"
#include "wab_test_util.h"
#include "windows.h"

using namespace wabtest;

namespace {

// Gathers the names in a host directory, "." and ".." included, in a set so that two listings
// compare equal whatever order readdir gives. A directory that can't be opened yields an empty
// set.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// Runs SQL straight through SQLite, bypassing the address book code. sqlite3_open makes the file
// when it is missing, and the cases that build a foreign database from nothing rely on that. A
// failed ASSERT leaves this helper but not the test that called it.
void Sql(const std::string& host, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(host.c_str(), &db));
  char* err = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, &err)) << (err ? err : "");
  // After a successful exec err is still null, which sqlite3_free accepts.
  sqlite3_free(err);
  sqlite3_close(db);
}

// A file of ours with one contact, made through the stand-in.
std::string MakeGoodFile(const char* win) {
  // The book is local, so its destructor has run by the time a caller reads or alters the file at
  // the returned path.
  Book b(win);
  EXPECT_EQ(S_OK, b.hr);
  // The EXPECT above has already recorded the failure; the early return just keeps a null address
  // book from being used below.
  if (!b.ab) return std::string();
  IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
  NewContact(f, "Good");
  f->Release();
  return HostPath(win);
}

class WabFiles : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can take C:\books for
  // granted.
  void SetUp() override { ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr)); }
};

}  // namespace

TEST_F(WabFiles, MissingAndEmptyFilesAreCreatedWithOneFolder) {
  struct Case {
    const char* file;
    bool makeEmpty;
  } cases[] = {{"C:\\books\\missing.wab", false}, {"C:\\BOOKS\\Empty.WAB", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The empty file is written in lower case but opened as C:\BOOKS\Empty.WAB, so this case also
    // depends on paths matching without regard to case.
    if (c.makeEmpty) WriteHost(HostPath("C:\\books") + "/empty.wab", "");
    Book b(c.file);
    ASSERT_EQ(S_OK, b.hr);
    IABContainer* root = OpenFolder(b.ab, "");
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(S_OK, root->GetHierarchyTable(0, &t));
    EXPECT_EQ(std::vector<std::string>{"Contacts"}, Names(t));
    t->Release();
    root->Release();
    std::string host = HostPath(c.file);
    EXPECT_EQ("ok\n", Sqlite3(host, "PRAGMA integrity_check"));
    // The whole output is compared, so a second folder row would fail this as surely as a wrong
    // name.
    EXPECT_EQ("Contacts\n", Sqlite3(host, "SELECT display_name FROM entries WHERE kind=4"));
  }
}

TEST_F(WabFiles, ANamedFileInAMissingFolderIsNotFound) {
  Book b("C:\\nowhere\\x.wab");
  EXPECT_EQ(MAPI_E_NOT_FOUND, b.hr);
  EXPECT_EQ(nullptr, b.ab);
  EXPECT_EQ(nullptr, b.wab);
  // The open must not make the missing folder on its way to failing.
  EXPECT_FALSE(HostExists(HostPath("C:\\nowhere")));
}

// Each maker writes its own kind of bad file at the host path it is given. The loop then records
// the bytes and the directory listing, tries to open the file, and compares both again.
TEST_F(WabFiles, BadAndDamagedFilesAreRefusedUnchanged) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a text file", [](const std::string& h) { WriteHost(h, "Name,Fax\nA,123\n"); }},
      {"random bytes",
       [](const std::string& h) {
         std::string s;
         // A fixed formula gives the same bytes on each run: i = 0 gives 13, i = 1 gives 7932 &
         // 0xFF = 252. The product stays far below the int limit at i = 4095.
         for (int i = 0; i < 4096; ++i) s += static_cast<char>((i * 7919 + 13) & 0xFF);
         WriteHost(h, s);
       }},
      {"a truncated SQLite header",
       [](const std::string& h) {
         // The source file lives in C:\books, so it doesn't show up in the listing of C:\bad.
         // Later cases reopen the same source and add another contact to it, which doesn't matter
         // here because they damage the schema or the version, not the rows.
         std::string good = ReadHost(MakeGoodFile("C:\\books\\src.wab"));
         // A SQLite header is 100 bytes long, so 60 bytes keep the opening signature but cut the
         // header short.
         WriteHost(h, good.substr(0, 60));
       }},
      {"another application's database",
       [](const std::string& h) { Sql(h, "PRAGMA application_id=1234; CREATE TABLE t(x); INSERT INTO t VALUES(1);"); }},
      {"a plain SQLite database", [](const std::string& h) { Sql(h, "CREATE TABLE entries(x);"); }},
      {"a later layout version",
       [](const std::string& h) {
         WriteHost(h, ReadHost(MakeGoodFile("C:\\books\\src.wab")));
         // The tables stay intact, so the version number is the sole reason left to refuse this
         // file.
         Sql(h, "PRAGMA user_version=2");
       }},
      {"a missing table",
       [](const std::string& h) {
         WriteHost(h, ReadHost(MakeGoodFile("C:\\books\\src.wab")));
         // The result is still a sound SQLite database with its header values kept; refusing it
         // takes a look at the schema itself.
         Sql(h, "DROP TABLE members");
       }},
      {"a missing column",
       [](const std::string& h) {
         WriteHost(h, ReadHost(MakeGoodFile("C:\\books\\src.wab")));
         // The table comes back under its old name with just the key column, so checking table
         // names alone would not catch it.
         Sql(h, "DROP TABLE settings; CREATE TABLE settings(key TEXT PRIMARY KEY)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is made and removed once per case. CreateDirectoryA fails if it already
    // exists, so anything left behind by one case stops the next one here.
    ASSERT_TRUE(CreateDirectoryA("C:\\bad", nullptr));
    std::string host = HostPath("C:\\bad\\x.wab");
    c.make(host);
    std::string before = ReadHost(host);
    // Taken after the maker has run and before the open, so any difference later, such as a
    // journal file, comes from the open.
    std::set<std::string> files = Listing(HostPath("C:\\bad"));
    Book b("C:\\bad\\x.wab");
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, b.hr);
    EXPECT_EQ(nullptr, b.ab);
    EXPECT_EQ(before, ReadHost(host));
    EXPECT_EQ(files, Listing(HostPath("C:\\bad")));
    DeleteFileA("C:\\bad\\x.wab");
    RemoveDirectoryA("C:\\bad");
  }
}

// Pages damaged after the header: the call that reads them answers
// MAPI_E_CORRUPT_DATA and the file is not written.
TEST_F(WabFiles, DamagedPagesFailTheReadingCall) {
  std::string host = HostPath("C:\\books\\big.wab");
  {
    // The inner scope closes this book before the file is filled and damaged from outside.
    Book b("C:\\books\\big.wab");
    ASSERT_EQ(S_OK, b.hr);
  }
  // The recursion counts from 1 to 3000, adding contacts p1 to p3000 with 200 bytes of props each,
  // about 600,000 bytes in total. That puts the middle of the file well beyond the header and
  // schema.
  Sql(host,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
      " INSERT INTO entries(kind, display_name, props) SELECT 6, 'p' || i, zeroblob(200) FROM n;");
  std::string bytes = ReadHost(host);
  ASSERT_GT(bytes.size(), 200000u);
  // Overwrites the second half with bytes from 0x80 to 0xBF: the XOR touches the low six bits
  // alone, so an offset ending in 0 gives 0xA5 and one ending in 1 gives 0xA4. The first half
  // keeps its contents.
  for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0x3F));
  WriteHost(host, bytes);
  Book b("C:\\books\\big.wab");
  ASSERT_EQ(S_OK, b.hr);  // the header and schema are readable
  IABContainer* root = OpenFolder(b.ab, "");
  LPMAPITABLE t = nullptr;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, root->GetContentsTable(0, &t));
  EXPECT_EQ(nullptr, t);
  root->Release();
  EXPECT_EQ(bytes, ReadHost(host));
}

TEST_F(WabFiles, AValueThatDoesNotDecodeIsAnErrorValueAlone) {
  std::string host = MakeGoodFile("C:\\books\\v.wab");
  // PR_DISPLAY_NAME, then a PT_MV_LONG claiming 9 elements in 8 bytes, then a
  // PT_LONG: the middle one is damaged, the others read.
  std::string blob;
  // Appends four bytes in the host's byte order. Each record in the blob is a tag, a byte length
  // and then that many bytes of data.
  auto u32 = [&](uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  u32(PR_DISPLAY_NAME);
  u32(4);
  blob += "Bent";
  u32(PROP_TAG(PT_MV_LONG, 0x6001));
  // The length is truthful even though the element count after it is not: 8 bytes hold the count
  // and one element, where 9 elements would need 36 more. A reader can therefore step over this
  // record to the next.
  u32(8);
  u32(9);
  u32(1);
  u32(PROP_TAG(PT_LONG, 0x6002));
  u32(8);
  u32(77);
  u32(0);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(host.c_str(), &db));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "UPDATE entries SET props=? WHERE kind=6", -1, &st, nullptr));
  // SQLITE_STATIC means SQLite keeps the pointer instead of copying, so blob must stay unchanged
  // until the statement is finalized.
  sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
  sqlite3_finalize(st);
  sqlite3_close(db);

  Book b("C:\\books\\v.wab");
  ASSERT_EQ(S_OK, b.hr);
  IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
  LPMAPITABLE t = nullptr;
  ASSERT_EQ(S_OK, f->GetContentsTable(0, &t));
  // With the entry id as the single column, it is sure to be lpProps[0] in the row below.
  SPropTagArray cols = {1, {PR_ENTRYID}};
  t->SetColumns(&cols, 0);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(S_OK, t->QueryRows(10, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  // Copied with an explicit length because an entry id is binary and may hold zero bytes, and
  // copied before FreeRows releases the row.
  std::string id(reinterpret_cast<char*>(rows->aRow[0].lpProps[0].Value.bin.lpb),
                 rows->aRow[0].lpProps[0].Value.bin.cb);
  FreeRows(rows);
  t->Release();
  ULONG type;
  HRESULT hr;
  IMAPIProp* user = reinterpret_cast<IMAPIProp*>(Open(b.ab, id, &type, &hr));
  ASSERT_EQ(S_OK, hr);
  SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME, PROP_TAG(PT_MV_LONG, 0x6001), PROP_TAG(PT_LONG, 0x6002)}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  // This is a warning, not a failure: the array still comes back with one value per requested tag,
  // in the order asked.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, user->GetProps((LPSPropTagArray)&tags, 0, &n, &v));
  ASSERT_EQ(3u, n);
  EXPECT_STREQ("Bent", v[0].Value.lpszA);
  // The property keeps its id 0x6001 while its type becomes PT_ERROR, and the reason is carried in
  // Value.err.
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0x6001), v[1].ulPropTag);
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, v[1].Value.err);
  EXPECT_EQ(77, v[2].Value.l);
  wab::FreeBuffer(v);
  user->Release();
  f->Release();
}

TEST_F(WabFiles, AReadOnlyFileOpensForReading) {
  std::string host = MakeGoodFile("C:\\books\\ro.wab");
  // Set after MakeGoodFile has returned, since that helper has to write the file.
  ASSERT_TRUE(SetFileAttributesA("C:\\books\\ro.wab", FILE_ATTRIBUTE_READONLY));
  std::string before = ReadHost(host);
  Book b("C:\\books\\ro.wab");
  ASSERT_EQ(S_OK, b.hr);
  IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
  LPMAPITABLE t = nullptr;
  ASSERT_EQ(S_OK, f->GetContentsTable(0, &t));
  EXPECT_EQ(std::vector<std::string>{"Good"}, Names(t));
  t->Release();
  SPropTagArray tag = {1, {PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(S_OK, f->GetProps(&tag, 0, &n, &v));
  LPMAPIPROP user = nullptr;
  // The refusal comes at CreateEntry itself, before there is an object to fill in or save.
  EXPECT_EQ(MAPI_E_NO_ACCESS, f->CreateEntry(v[0].Value.bin.cb, (LPENTRYID)v[0].Value.bin.lpb, 0, &user));
  wab::FreeBuffer(v);
  std::string pab = Pab(b.ab);
  // Setting the id that Pab has just returned is refused too, so the check doesn't depend on the
  // choice being a different one.
  EXPECT_EQ(MAPI_E_NO_ACCESS, b.ab->SetPAB(static_cast<ULONG>(pab.size()), (LPENTRYID)pab.data()));
  f->Release();
  EXPECT_EQ(before, ReadHost(host));
}

// The steps run in order of precedence and share one registry: a value naming the file, then
// neither value nor AppData, then AppData alone. Each relies on the state the one before left
// behind.
TEST_F(WabFiles, WithoutANameTheWab4ValueThenTheDefaultUnderAppData) {
  // The WAB4 value names the file.
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, WAB_FILE_NAME_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr));
  const char kNamed[] = "C:\\books\\mine.wab";
  // A null value name writes the key's default value. For REG_SZ the size counts the terminating
  // zero, which sizeof on the array includes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)kNamed, sizeof kNamed));
  RegCloseKey(k);
  {
    Book b(nullptr);
    ASSERT_EQ(S_OK, b.hr);
    EXPECT_TRUE(HostExists(HostPath(kNamed)));
  }
  // Without this the next open would find mine.wab again and the fallback would never be reached.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, WAB_FILE_NAME_KEY));

  // No value and no AppData: nothing to open.
  EXPECT_EQ(MAPI_E_NOT_FOUND, Book(nullptr).hr);

  // The stand-in's own default under AppData, its folder made, the value written.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr));
  const char kAppData[] = "C:\\Documents and Settings\\tester\\Application Data";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "AppData", 0, REG_SZ, (const BYTE*)kAppData, sizeof kAppData));
  RegCloseKey(k);
  {
    Book b(nullptr);
    ASSERT_EQ(S_OK, b.hr);
  }
  char user[64] = {};
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  std::string expected = std::string(kAppData) + "\\Address Book\\" + user + ".wab";
  EXPECT_TRUE(HostExists(HostPath(expected.c_str()))) << expected;
  char value[MAX_PATH] = {};
  DWORD type = 0, cb = sizeof value;
  // The key was deleted earlier in this test, so finding it again shows that opening the default
  // file wrote it.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, WAB_FILE_NAME_KEY, 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, nullptr, nullptr, &type, (BYTE*)value, &cb));
  RegCloseKey(k);
  EXPECT_EQ(expected, value);
}

// Each call has one flaw: a structure size one byte short, a nonzero last argument, then a null
// address book pointer.
TEST_F(WabFiles, OpenArgumentsAreChecked) {
  IAddrBook* ab = nullptr;
  IWABObject* wab = nullptr;
  WAB_PARAM wp = {};
  wp.cbSize = sizeof wp - 1;
  wp.szFileName = const_cast<char*>("C:\\books\\a.wab");
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WABOpen(&ab, &wab, &wp, 0));
  // Restored so that the next two refusals can't be blamed on the size.
  wp.cbSize = sizeof wp;
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WABOpen(&ab, &wab, &wp, 1));
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WABOpen(nullptr, &wab, &wp, 0));
  EXPECT_EQ(nullptr, ab);
  // The arguments must be rejected before the file is made.
  EXPECT_FALSE(HostExists(HostPath("C:\\books\\a.wab")));
}

namespace {

// A loaded build and its entry point. The caller frees the module, and open must not be called
// after that.
struct Loaded {
  HMODULE module;
  LPWABOPEN open;
};

Loaded LoadBuild(const char* name) {
  HMODULE m = LoadLibraryA(name);
  EXPECT_NE(nullptr, m) << name;
  // A failed load gives a null open instead of passing a null module to GetProcAddress; the caller
  // asserts on it.
  return {m, m ? reinterpret_cast<LPWABOPEN>(GetProcAddress(m, "WABOpen")) : nullptr};
}

// Returns the major version in the high word and the minor in the low one, so 6.0 is 0x00060000
// and 4.72 is 0x00040048 (0x48 is 72). A module without version information gives 0.
DWORD FileVersionMS(HMODULE m) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(m, path, sizeof path);
  DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
  std::vector<BYTE> block(size);
  if (!size || !GetFileVersionInfoA(path, 0, size, block.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &len)) return 0;
  // info points into block, so the value has to be read out before block is destroyed.
  return info->dwFileVersionMS;
}

}  // namespace

// The 6.0 build gives a new default file a second folder named after the
// logon user when asked for profiles; the 4.72 build never does.
TEST_F(WabFiles, ProfilesFlagWithBothBuilds) {
  std::string wab4 = tltest::Program("tlmod_wab4.so");
  // Puts the second build at the path the second case loads it from.
  tltest::LinkRootFile("c/WINDOWS/system32/tlmod_wab4.dll", wab4);
  struct Case {
    const char* module;
    DWORD version;
    size_t folders;
  } cases[] = {{"wab32.dll", 0x00060000, 2}, {"C:\\WINDOWS\\system32\\tlmod_wab4.dll", 0x00040048, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    Loaded l = LoadBuild(c.module);
    ASSERT_NE(nullptr, l.open);
    EXPECT_EQ(c.version, FileVersionMS(l.module));
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, WAB_FILE_NAME_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr));
    // Each build gets its own file, six.wab or four.wab, because the folders are laid down when
    // the file is new.
    std::string file = std::string("C:\\books\\") + (c.folders == 2 ? "six" : "four") + ".wab";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)file.c_str(), static_cast<DWORD>(file.size() + 1)));
    RegCloseKey(k);
    // Zeroing leaves szFileName null, so the file is found through the registry value set above.
    WAB_PARAM wp = {};
    wp.cbSize = sizeof wp;
    wp.ulFlags = WAB_ENABLE_PROFILES;
    IAddrBook* ab = nullptr;
    IWABObject* wab = nullptr;
    ASSERT_EQ(S_OK, l.open(&ab, &wab, &wp, 0));
    ab->Release();
    wab->Release();
    std::string folders = Sqlite3(HostPath(file.c_str()), "SELECT count(*) FROM entries WHERE kind=4");
    EXPECT_EQ(std::to_string(c.folders) + "\n", folders);
    // A named file never gets the profile folder.
    std::string named = std::string("C:\\books\\named") + std::to_string(c.folders) + ".wab";
    // The profiles flag stays set and just the name is added, so the name alone accounts for the
    // single folder. The string must outlive the call, as wp holds a bare pointer into it.
    wp.szFileName = named.data();
    ASSERT_EQ(S_OK, l.open(&ab, &wab, &wp, 0));
    ab->Release();
    wab->Release();
    EXPECT_EQ("1\n", Sqlite3(HostPath(named.c_str()), "SELECT count(*) FROM entries WHERE kind=4"));
    // Comes after both objects are released, since their code lives in this module.
    FreeLibrary(l.module);
  }
}

// The connection a process keeps for a file serves only that file: one
// deleted and made anew at the same path is opened afresh.
TEST_F(WabFiles, AFileMadeAnewAtTheSamePathIsOpenedAfresh) {
  // The old file holds the contact "Good", which is what would show up at the end if the old
  // connection were used again.
  MakeGoodFile("C:\\books\\again.wab");
  Book keep("C:\\books\\again.wab");  // holds the kept connection
  ASSERT_EQ(S_OK, keep.hr);
  ASSERT_TRUE(DeleteFileA("C:\\books\\again.wab"));
  Book fresh("C:\\books\\again.wab");
  ASSERT_EQ(S_OK, fresh.hr);
  IABContainer* f = OpenFolder(fresh.ab, Pab(fresh.ab));
  LPMAPITABLE t = nullptr;
  ASSERT_EQ(S_OK, f->GetContentsTable(0, &t));
  // An empty folder proves that fresh reads the new file and not the deleted one keep still holds.
  EXPECT_TRUE(Names(t).empty());
  t->Release();
  f->Release();
}
