// Two processes on one file: one schema when both make it, a table that stays
// a snapshot while the other saves, a writer that waits for the other's lock
// and gives up with MAPI_E_BUSY after 5 s of the scaled clock; and a process
// that ends in the middle of a change (the crash switch), after which the file
// is whole and holds every change that answered success and none of the one
// that did not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "../src/internal.h"
#include "tltest.h"
#include "wab_test_util.h"
#include "windows.h"

using namespace wabtest;

namespace {

struct Child {
  FILE* out = nullptr;
  explicit Child(const std::string& args) { out = popen((tltest::Program("tlchild_wab") + " " + args).c_str(), "r"); }
  std::string Line() {
    char buf[512];
    if (!out || !fgets(buf, sizeof buf, out)) return std::string();
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> v;
    for (std::string s = Line(); !s.empty(); s = Line()) v.push_back(s);
    return v;
  }
  int Wait() {
    int status = pclose(out);
    out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Child() {
    if (out) pclose(out);
  }
};

std::string Unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

std::string Hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

class WabProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
    settings_ = tltest::ReadRootFile(".tessaline/system.ini");
  }
  void Crash(ULONG rows) {
    tltest::WriteRootFile(".tessaline/system.ini",
                          settings_ + "\n[Wab32]\nCrashAfterRows=" + std::to_string(rows) + "\n");
  }
  void NoCrash() { tltest::WriteRootFile(".tessaline/system.ini", settings_); }
  std::string Count(const char* sql) { return Sqlite3(HostPath("C:\\books\\p.wab"), sql); }
  std::string settings_;
};

}  // namespace

TEST_F(WabProcesses, TwoProcessesMakingOneFileMakeOneSchema) {
  for (int round = 0; round < 3; ++round) {
    std::string file = "C:\\books\\same" + std::to_string(round) + ".wab";
    Child a("'" + file + "' open"), b("'" + file + "' open");
    EXPECT_EQ(0, a.Wait());
    EXPECT_EQ(0, b.Wait());
    std::string host = HostPath(file.c_str());
    EXPECT_EQ("ok\n", Sqlite3(host, "PRAGMA integrity_check"));
    EXPECT_EQ("1\n", Sqlite3(host, "SELECT count(*) FROM entries WHERE kind=4"));
  }
}

TEST_F(WabProcesses, ATableStaysASnapshotWhileAnotherProcessSaves) {
  Book b("C:\\books\\p.wab");
  ASSERT_EQ(S_OK, b.hr);
  IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
  LPMAPITABLE before = nullptr;
  ASSERT_EQ(S_OK, f->GetContentsTable(0, &before));
  Child c("'C:\\books\\p.wab' contacts 1 3");
  EXPECT_EQ(1u, c.Lines().size());
  EXPECT_EQ(0, c.Wait());
  EXPECT_TRUE(Names(before).empty());
  before->Release();
  LPMAPITABLE after = nullptr;
  ASSERT_EQ(S_OK, f->GetContentsTable(0, &after));
  EXPECT_EQ(std::vector<std::string>{"child 0"}, Names(after));
  after->Release();
  f->Release();
}

TEST_F(WabProcesses, AWriterGivesUpAfterFiveSecondsOfTheOthersLock) {
  Book b("C:\\books\\p.wab");
  ASSERT_EQ(S_OK, b.hr);
  IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
  SPropTagArray tag = {1, {PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue tpl = nullptr;
  ASSERT_EQ(S_OK, f->GetProps(&tag, 0, &n, &tpl));
  LPMAPIPROP user = nullptr;
  ASSERT_EQ(S_OK, f->CreateEntry(tpl[0].Value.bin.cb, (LPENTRYID)tpl[0].Value.bin.lpb, 0, &user));
  wab::FreeBuffer(tpl);
  SPropValue dn = {};
  dn.ulPropTag = PR_DISPLAY_NAME;
  dn.Value.lpszA = const_cast<char*>("Waiting");
  ASSERT_EQ(S_OK, user->SetProps(1, &dn, nullptr));

  Child holder("'C:\\books\\p.wab' hold 1500");
  ASSERT_EQ("locked", holder.Line());
  DWORD start = GetTickCount();
  EXPECT_EQ(MAPI_E_BUSY, user->SaveChanges(KEEP_OPEN_READWRITE));
  DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 5000u);
  EXPECT_LT(waited, 120000u);
  // A reader is not held up by a writer's reserved lock.
  LPMAPITABLE t = nullptr;
  ASSERT_EQ(S_OK, f->GetContentsTable(0, &t));
  EXPECT_TRUE(Names(t).empty());
  t->Release();
  EXPECT_EQ(0, holder.Wait());
  // Nothing was changed; once the lock is gone the save goes through.
  EXPECT_EQ("0\n", Count("SELECT count(*) FROM entries WHERE kind=6"));
  EXPECT_EQ(S_OK, user->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ("Waiting\n", Count("SELECT display_name FROM entries WHERE kind=6"));
  user->Release();
  f->Release();
}

TEST_F(WabProcesses, ACrashInsideSaveChangesLosesOnlyThatChange) {
  { Book b("C:\\books\\p.wab"); }
  Crash(11);  // five contacts of two rows each, the sixth ends after its first row
  Child c("'C:\\books\\p.wab' contacts 6 200");
  std::vector<std::string> ids = c.Lines();
  EXPECT_EQ(3, c.Wait());
  ASSERT_EQ(5u, ids.size());
  NoCrash();
  EXPECT_EQ("ok\n", Count("PRAGMA integrity_check"));
  Book b("C:\\books\\p.wab");
  ASSERT_EQ(S_OK, b.hr);
  EXPECT_EQ("5\n", Count("SELECT count(*) FROM entries WHERE kind=6"));
  for (const std::string& hex : ids) {
    ULONG type;
    HRESULT hr;
    IMAPIProp* user = reinterpret_cast<IMAPIProp*>(Open(b.ab, Unhex(hex), &type, &hr));
    ASSERT_EQ(S_OK, hr);
    LPSPropTagArray tags = nullptr;
    ASSERT_EQ(S_OK, user->GetPropList(0, &tags));
    EXPECT_GE(tags->cValues, 201u);
    wab::FreeBuffer(tags);
    user->Release();
  }
}

TEST_F(WabProcesses, ACrashInsideDeleteEntriesOrCopyEntriesChangesNothing) {
  Book b("C:\\books\\p.wab");
  ASSERT_EQ(S_OK, b.hr);
  Child make("'C:\\books\\p.wab' contacts 1000 0");
  EXPECT_EQ(1000u, make.Lines().size());
  ASSERT_EQ(0, make.Wait());
  // A list to copy into.
  IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
  SPropTagArray tag = {1, {PR_DEF_CREATE_DL}};
  ULONG n = 0;
  LPSPropValue tpl = nullptr;
  ASSERT_EQ(S_OK, f->GetProps(&tag, 0, &n, &tpl));
  LPMAPIPROP list = nullptr;
  ASSERT_EQ(S_OK, f->CreateEntry(tpl[0].Value.bin.cb, (LPENTRYID)tpl[0].Value.bin.lpb, 0, &list));
  wab::FreeBuffer(tpl);
  ASSERT_EQ(S_OK, list->SaveChanges(KEEP_OPEN_READWRITE));
  std::string listId = Hex(EntryId(list));
  list->Release();
  f->Release();

  struct Case {
    std::string args;
    ULONG rows;
    const char* count;
    const char* expected;
  } cases[] = {
      {"'C:\\books\\p.wab' delete-all", 2500, "SELECT count(*) FROM entries WHERE kind=6", "1000\n"},
      {"'C:\\books\\p.wab' copy-all " + listId, 500, "SELECT count(*) FROM members", "0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Crash(c.rows);
    Child child(c.args);
    child.Lines();
    EXPECT_EQ(3, child.Wait());
    NoCrash();
    EXPECT_EQ("ok\n", Count("PRAGMA integrity_check"));
    // The next reader rolls the journal back and sees the file as it was.
    IABContainer* root = OpenFolder(b.ab, "");
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(S_OK, root->GetContentsTable(0, &t));
    ULONG rows = 0;
    t->GetRowCount(0, &rows);
    EXPECT_EQ(1001u, rows);
    t->Release();
    root->Release();
    EXPECT_EQ(c.expected, Count(c.count));
  }
  // Without the switch the copy goes through whole.
  Child copy("'C:\\books\\p.wab' copy-all " + listId);
  EXPECT_EQ("0x00000000", copy.Line());
  EXPECT_EQ(0, copy.Wait());
  EXPECT_EQ("1000\n", Count("SELECT count(*) FROM members"));
}
