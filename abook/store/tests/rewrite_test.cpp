// A profile's services rewritten by a second process that is killed at each
// of its registry writes in turn: every service the next process reads is
// the old row whole or the new row whole, no service goes missing before
// the whole new table stands, and the profile still logs on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "memory.h"
#include "profiles.h"
#include "rewrite_rows.h"
#include "store_module.h"

extern char** environ;

namespace {

// A row as the set of its values, each "tag=value".
using RowText = std::set<std::string>;
// uid byte -> row.
using State = std::map<int, RowText>;

std::string ValueText(const SPropValue& v) {
  std::string s = std::to_string(v.ulPropTag) + "=";
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_STRING8:
      return s + (v.Value.lpszA ? v.Value.lpszA : "(null)");
    case PT_LONG:
      return s + std::to_string(v.Value.l);
    case PT_BINARY:
      for (ULONG i = 0; i < v.Value.bin.cb; ++i) s += std::to_string(v.Value.bin.lpb[i]) + ".";
      return s;
    default:
      return s + "?";
  }
}

RowText TextOf(const rewrite::Service& service) {
  rewrite::Row row(service);
  RowText t;
  for (const SPropValue& v : row.v) t.insert(ValueText(v));
  return t;
}

State StateOf(const std::vector<rewrite::Service>& services) {
  State s;
  for (const rewrite::Service& service : services) s[service.uid] = TextOf(service);
  return s;
}

State Read(const char* profile) {
  State s;
  uab::UabTable* t = uab::UabTable::Create();
  EXPECT_EQ(uab::ReadProfileServices(profile, t), S_OK);
  for (uab::UabRow* row = t->Rows().First(); row; row = row->next) {
    const uab::UabPropNode* uid = uab::UabRowList::FindInRow(row, PROP_ID(PR_SERVICE_UID));
    RowText text;
    for (const uab::UabPropNode* n = row->first; n; n = n->next) text.insert(ValueText(n->value));
    s[uid && uid->value.Value.bin.cb ? uid->value.Value.bin.lpb[0] : -1] = text;
  }
  t->Release();
  return s;
}

HRESULT Write(const std::vector<rewrite::Service>& services, const char* profile) {
  uab::UabTable* t = uab::UabTable::Create();
  HRESULT hr = S_OK;
  for (const rewrite::Service& s : services) {
    rewrite::Row row(s);
    if (hr >= 0) hr = t->AddRow(row.AsRow(), 0xFFFFFFFFu);
  }
  if (hr >= 0) hr = uab::WriteProfileServices(t, profile);
  t->Release();
  return hr;
}

struct ChildRun {
  bool killed = false;
  int code = -1;
  size_t changes = 0;
};

// Runs the rewrite in a second process, killed on entering its killAt-th
// change (0: never), and counts the changes it made.
ChildRun RunRewrite(long killAt) {
  const std::string log = tltest::Root() + "/../rewrite-" + std::to_string(getpid()) + ".log";
  unlink(log.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TESSALINE_CHANGE_LOG=" + log);
  if (killAt) env.push_back("TESSALINE_KILL_AT=" + std::to_string(killAt));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = tltest::Program("tlchild_abookstore"), mode = "rewrite", profile = "P";
  std::vector<char*> argv = {prog.data(), mode.data(), profile.data(), nullptr};
  ChildRun r;
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return r;
  int status = 0;
  // The child makes a few dozen registry calls; two minutes is far beyond
  // any machine's load, and a child that outlasts them is ended.
  for (int waited = 0;; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (waited == 120 * 100) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the rewrite did not end";
      break;
    }
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);) ++r.changes;
  unlink(log.c_str());
  return r;
}

}  // namespace

class KilledRewrite : public StoreModuleTest {
 protected:
  void SetUp() override {
    StoreModuleTest::SetUp();
    ASSERT_TRUE(uab::MemAttach());
    coreBlocks_ = uab::LiveBlocks();
    WriteWindowsFile(SystemFile("abooksv50.ini"), std::string("[Services]\nMULTI=Multi\n") + kProviderSections);
  }
  void TearDown() override {
    EXPECT_EQ(uab::LiveBlocks(), coreBlocks_);
    StoreModuleTest::TearDown();
  }
  // The profile logs on (its every service loaded) and off.
  void ExpectLogon() {
    IAddrBook* book = nullptr;
    IUabSession* session = nullptr;
    EXPECT_EQ(open_(0, const_cast<char*>("P"), 0, 0, 0, 0, &book, &session), S_OK);
    if (book) book->Release();
    if (session) session->Release();
  }
  long coreBlocks_ = 0;
};

TEST_F(KilledRewrite, EachServiceIsTheOldRowOrTheNewOneWhole) {
  const State before = StateOf(rewrite::kBefore), after = StateOf(rewrite::kAfter);
  ASSERT_EQ(Write(rewrite::kBefore, "P"), S_OK);
  ChildRun full = RunRewrite(0);
  ASSERT_EQ(full.code, 0);
  ASSERT_EQ(Read("P"), after);
  ASSERT_GE(full.changes, 12u) << "at least one call per value written";

  for (long k = 1; k <= static_cast<long>(full.changes) + 1; ++k) {
    SCOPED_TRACE("killed at change " + std::to_string(k) + " of " + std::to_string(full.changes));
    ASSERT_EQ(Write(rewrite::kBefore, "P"), S_OK);
    ASSERT_EQ(Read("P"), before);
    ChildRun r = RunRewrite(k);
    if (k <= static_cast<long>(full.changes)) {
      EXPECT_TRUE(r.killed);
    } else {
      EXPECT_EQ(r.code, 0) << "no further change: the rewrite ends";
    }
    const State got = Read("P");
    for (const auto& [uid, row] : got) {
      SCOPED_TRACE("service " + std::to_string(uid));
      const bool old = before.count(uid) && before.at(uid) == row;
      const bool fresh = after.count(uid) && after.at(uid) == row;
      EXPECT_TRUE(old || fresh) << "a torn row";
    }
    // The service only the old table holds goes last, once the new table stands.
    const bool newStands = got.count(1) && got.count(3) && got.at(1) == after.at(1) && got.at(3) == after.at(3);
    EXPECT_TRUE(got.count(1)) << "a kept service went missing";
    EXPECT_TRUE(got.count(2) || newStands) << "the old service went before the new table stood";
    if (!r.killed) {
      EXPECT_EQ(got, after);
    }
    ExpectLogon();
  }
}
