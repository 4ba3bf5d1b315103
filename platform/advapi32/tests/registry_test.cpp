/*
 * Checks the registry calls against a real root: value and key rules within one process, then what
 * other processes and the hive files see. The Reg fixture opens key_ on kKey before a test and
 * closes it after, while the RegFresh tests make their own keys. RunChild, or StartChild with
 * WaitChild, drives tlchild_reg in the same environment, and the child's exit code carries its
 * registry error back. Tests that force the platform share one process-wide override, which the
 * fixture resets. Exact counts and listings rely on a key that starts empty.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "internal/root.h"
#include "tltest.h"
#include "version.h"
#include "windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kKey[] = "Software\\Vorel\\Tessaline5";

// Runs tlchild_reg with the given arguments; returns its exit code and what
// it printed.
int RunChild(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::string prog = tltest::Program("tlchild_reg");
  std::vector<char*> argv{prog.data()};
  // The argument vector needs writable characters and args is const. copy is not touched after its
  // pointers are taken, so they stay valid.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // read reports the end only when no write end is open, so this process must give up its own
  // before the loop.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, n);
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child that filled the pipe would block in its write
  // and never exit.
  waitpid(pid, &status, 0);
  if (out) *out = text;
  // The exit status holds eight bits, which is enough for codes such as ERROR_FILE_NOT_FOUND (2).
  // A child ended by a signal gives -1, as does one that did not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the child and returns while it runs, so that it can write alongside this process. The
// caller has to collect the pid with WaitChild or waitpid. Its output is not captured.
pid_t StartChild(const std::vector<std::string>& args) {
  std::string prog = tltest::Program("tlchild_reg");
  std::vector<std::string> copy = args;
  std::vector<char*> argv{prog.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives a test a full-access handle on kKey. A fatal failure in SetUp keeps the test body from
// running, while TearDown still runs.
class Reg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // Some tests close and reopen key_ themselves, so the handle closed here is the one they left
    // in it.
    RegCloseKey(key_);
    tl::reg::SetPlatformIs9xForTesting(-1);
  }
  void SetSz(HKEY k, const char* name, const char* text) {
    // The stored size includes the terminator: "changed" takes 8 bytes. A failed assertion leaves
    // this helper only, and the calling test goes on.
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), strlen(text) + 1), ERROR_SUCCESS);
  }
  std::string GetSz(HKEY k, const char* name) {
    char buf[512] = {};
    DWORD cb = sizeof(buf), type = 0;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS) return "<none>";
    return std::string(buf);
  }
  // Writes DWORD values p0 .. p(count-1), each its own index.
  void FillHere(int count) {
    for (int i = 0; i < count; ++i) {
      DWORD v = i;
      std::string name = "p" + std::to_string(i);
      // The fatal assertion ends just this function, which is why callers look at HasFatalFailure
      // afterwards.
      ASSERT_EQ(RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    }
  }
  DWORD ValueCount(HKEY k) {
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    return values;
  }
  // Lists the direct subkeys by asking for index 0, 1 and so on until the call fails, which has to
  // be with ERROR_NO_MORE_ITEMS.
  std::vector<std::string> SubKeys(HKEY k) {
    std::vector<std::string> out;
    char name[300];
    for (DWORD i = 0;; ++i) {
      // The call puts the name's length into cch, so the buffer size has to be set again for each
      // index.
      DWORD cch = sizeof(name);
      LONG rc = RegEnumKeyExA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        break;
      }
      EXPECT_EQ(cch, strlen(name));
      out.push_back(name);
    }
    return out;
  }
  HKEY key_ = nullptr;
};

TEST_F(Reg, ValueWrittenByOneProcessIsReadByAnother) {
  ASSERT_EQ(RunChild({"set", kKey, "FromChild", "child text"}), 0);
  EXPECT_EQ(GetSz(key_, "FromChild"), "child text");  // through a handle opened before the write

  SetSz(key_, "FromParent", "parent text");
  std::string out;
  // Key path and value name are spelled in another case than the one stored, to show that lookup
  // from a second process folds them too.
  EXPECT_EQ(RunChild({"get", "SOFTWARE\\vorel\\tessaline5", "fromparent"}, &out), 0);
  EXPECT_EQ(out, "parent text");
  EXPECT_EQ(RunChild({"get", kKey, "Missing"}, &out), ERROR_FILE_NOT_FOUND);

  // A change of this process after the child's is seen by the next child.
  SetSz(key_, "FromParent", "changed");
  EXPECT_EQ(RunChild({"get", kKey, "FromParent"}, &out), 0);
  EXPECT_EQ(out, "changed");
}

// Three writers add values to one key at the same time. The prefixes differ, so no name collides
// and 3 * 40 = 120 values must remain; a writer that saved an outdated copy of the hive would drop
// some of the others' and lower the count.
TEST_F(Reg, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kEach = 40;
  pid_t a = StartChild({"fill", kKey, "a", std::to_string(kEach)});
  pid_t b = StartChild({"fill", kKey, "b", std::to_string(kEach)});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  FillHere(kEach);
  if (HasFatalFailure()) return;
  EXPECT_EQ(WaitChild(a), 0);
  EXPECT_EQ(WaitChild(b), 0);
  EXPECT_EQ(ValueCount(key_), 3u * kEach);
  for (const char* p : {"a", "b", "p"}) {
    DWORD v = 0, cb = 4;
    // The highest name of each writer, a39, b39 and p39, has to hold 39.
    std::string name = std::string(p) + std::to_string(kEach - 1);
    EXPECT_EQ(RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(v, DWORD(kEach - 1));
  }
}

// A writer keeps the hive's lock file open between writes; a reset of the
// root removes the file, and the next lock of this process is again the
// one the other processes take.
TEST_F(Reg, WritersExcludeEachOtherAfterTheRootIsReset) {
  SetSz(key_, "Before", "the lock file is open");
  RegCloseKey(key_);
  tl::ResetRootForTesting();
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
            ERROR_SUCCESS);
  constexpr int kEach = 40;
  pid_t a = StartChild({"fill", kKey, "a", std::to_string(kEach)});
  ASSERT_GT(a, 0);
  // With only one child and this process writing, the total is 2 * 40 = 80. A lock on the removed
  // file would not exclude the child, and updates could get lost.
  FillHere(kEach);
  if (HasFatalFailure()) return;
  EXPECT_EQ(WaitChild(a), 0);
  EXPECT_EQ(ValueCount(key_), 2u * kEach);
  EXPECT_EQ(GetSz(key_, "Before"), "<none>");
}

// A reader trusts its copy of the hive between writes: reads in a tight loop
// while another process writes see the values only grow, and the read right
// after the writer ends sees its last write.
TEST_F(Reg, ReadsWhileAnotherProcessWritesSeeEachWrite) {
  constexpr int kCount = 60;
  // A lambda with a result cannot use the fatal assertions, so the check inside is an EXPECT.
  auto values = [&] {
    DWORD n = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    return n;
  };
  pid_t child = StartChild({"fill", kKey, "c", std::to_string(kCount)});
  ASSERT_GT(child, 0);
  DWORD last = 0;
  int status = 0;
  // waitpid with WNOHANG gives 0 while the child runs. The call that ends the loop also collects
  // the child, so its status is read from here and WaitChild must not be used for it.
  while (waitpid(child, &status, WNOHANG) == 0) {
    DWORD n = values();
    // The writer only adds values, so a smaller count would mean that an older state of the hive
    // was read again.
    ASSERT_GE(n, last);
    last = n;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(values(), DWORD(kCount));
  DWORD v = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExA(key_, ("c" + std::to_string(kCount - 1)).c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&v), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(v, DWORD(kCount - 1));
}

// A hive file replaced by a plain host write, outside the layer, is read
// again within a real millisecond or so.
TEST_F(Reg, AHiveWrittenOutsideTheLayerIsReadSoon) {
  const std::string path = tltest::Root() + "/.tessaline/registry/MACHINE.hiv";
  SetSz(key_, "Plain", "before");
  // The file's bytes are kept while Plain is "before". After the layer has written "after", the
  // same bytes go back, giving a well-formed hive with older content.
  std::string before = tltest::ReadRootFile(".tessaline/registry/MACHINE.hiv");
  SetSz(key_, "Plain", "after");
  EXPECT_EQ(GetSz(key_, "Plain"), "after");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << before;
  }
  // The limit keeps the polling from hanging when the change is not noticed; the check after the
  // loop then fails.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (GetSz(key_, "Plain") != "before" && std::chrono::steady_clock::now() < limit) {
  }
  EXPECT_EQ(GetSz(key_, "Plain"), "before");
}

TEST_F(Reg, TypedValuesRoundTripExactBytes) {
  const uint64_t q = 0x0123456789ABCDEFull;
  const DWORD d = 0xDEADBEEF;
  // Lengths are given wherever the bytes contain a zero, since a string built from a literal alone
  // stops there: "one\0two\0\0" would shrink from 9 bytes to 3.
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"Sz", REG_SZ, std::string("hello\0", 6)},
      {"SzNoTerminator", REG_SZ, "raw"},
      {"Expand", REG_EXPAND_SZ, std::string("%WINDIR%\\x\0", 11)},
      {"Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"Dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&d), 4)},
      {"Binary", REG_BINARY, std::string("\0\x01\xFF\0\x80", 5)},
      {"None", REG_NONE, ""},
      {"Qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&q), 8)},
      {"Chinese", REG_SZ, std::string("\xD6\xD0\xCE\xC4\0", 5)},  // GBK text
      {"", REG_SZ, std::string("default\0", 8)},
  };
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueExA(key_, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()),
              ERROR_SUCCESS)
        << c.name;
  RegCloseKey(key_);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key_), ERROR_SUCCESS);
  for (const Case& c : cases) {
    BYTE buf[64];
    // SzNoTerminator has 3 bytes and gets a 3-byte buffer, which leaves no room for an added
    // terminator. None of the cases uses type 99, so a type that was not filled in would show.
    DWORD cb = c.bytes.size(), type = 99;  // exactly the stored size
    ASSERT_EQ(RegQueryValueExA(key_, c.name, nullptr, &type, buf, &cb), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), cb), c.bytes) << c.name;
  }
}

TEST_F(Reg, WideAndAnsiCallersSeeTheSameStrings) {
  // "中文" in UTF-16 and in code page 936.
  const char16_t wide[] = u"\u4E2D\u6587";
  const char gbk[] = "\xD6\xD0\xCE\xC4";
  // Sizes are in bytes of the caller's form: two characters and a terminator make 6 bytes in
  // UTF-16 and 5 in the code page, where the two characters take two bytes each.
  ASSERT_EQ(RegSetValueExW(key_, u"WideName", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof(wide)),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(key_, "widename"), gbk);
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "WideName", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, sizeof(gbk));

  SetSz(key_, "AnsiName", gbk);
  char16_t out[16] = {};
  cb = sizeof(out);
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key_, u"ANSINAME", nullptr, &type, reinterpret_cast<BYTE*>(out), &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(cb, sizeof(wide));
  EXPECT_EQ(std::u16string(out), std::u16string(wide));

  // Key names too: created wide, opened with 8-bit text.
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(key_, u"\u4E2D\u6587Key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(key_, "\xD6\xD0\xCE\xC4key", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(Reg, QueryValueSizesFollowThePlatform) {
  SetSz(key_, "Text", "abcdef");
  DWORD cb = 0, type = 0;
  // No buffer: the size only.
  EXPECT_EQ(RegQueryValueExA(key_, "Text", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 7u);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  // Too small: ERROR_MORE_DATA with the size needed.
  char buf[16];
  cb = 3;
  EXPECT_EQ(RegQueryValueExA(key_, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 7u);
  // A buffer without a size, a reserved pointer: bad arguments.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key_, "Text", &reserved, nullptr, nullptr, &cb), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key_, "Nope", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  // A string stored without its terminator comes back terminated when there
  // is room, the terminator not counted.
  ASSERT_EQ(RegSetValueExA(key_, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3), ERROR_SUCCESS);
  // Filling the buffer makes the terminator visible: without one written after "xyz", the
  // comparison would run on into the Q characters.
  memset(buf, 'Q', sizeof(buf));
  cb = sizeof(buf);
  ASSERT_EQ(RegQueryValueExA(key_, "Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 3u);
  EXPECT_STREQ(buf, "xyz");
  // Null data with a size is refused; zero bytes are a valid empty value.
  EXPECT_EQ(RegSetValueExA(key_, "Bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExA(key_, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  cb = 5;
  EXPECT_EQ(RegQueryValueExA(key_, "Empty", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 0u);
}

TEST_F(Reg, SubkeysEnumerateAlphabeticallyKeepingTheirSpelling) {
  for (const char* n : {"zeta", "Alpha", "beta", "Gamma", "_under", "10"}) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(key_, n, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // Names sort by their upper-cased form. "_" (0x5F) lies above "Z" (0x5A), so "_under" comes
  // last; with lower-cased names it would come before "Alpha", as "a" is 0x61. The digits of "10"
  // come first.
  std::vector<std::string> want{"10", "Alpha", "beta", "Gamma", "zeta", "_under"};
  EXPECT_EQ(SubKeys(key_), want);
  // The same order in another process's view and after more changes.
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(key_, "ALPHA", &k), ERROR_SUCCESS);  // opens "Alpha"
  RegCloseKey(k);
  EXPECT_EQ(SubKeys(key_), want);

  // A name buffer too small, an index past the end.
  char name[4];
  DWORD cch = sizeof(name);
  // Index 1 is "Alpha", which needs 6 characters with its terminator and gets 4. Index 0, "10",
  // fits in the same buffer.
  EXPECT_EQ(RegEnumKeyExA(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = sizeof(name);
  EXPECT_EQ(RegEnumKeyExA(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(cch, 2u);
  EXPECT_EQ(RegEnumKeyA(key_, 6, name, sizeof(name)), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyA(key_, 5, name, 6), ERROR_MORE_DATA);  // "_under" needs 7
}

TEST_F(Reg, ValuesEnumerateInCreationOrder) {
  SetSz(key_, "Second", "2");
  SetSz(key_, "first", "1");
  DWORD d = 7;
  ASSERT_EQ(RegSetValueExA(key_, "Num", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), ERROR_SUCCESS);
  SetSz(key_, "SECOND", "two, replaced");  // keeps place and spelling
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[32];
    DWORD cch = sizeof(name), type = 0;
    BYTE data[64];
    DWORD cb = sizeof(data);
    LONG rc = RegEnumValueA(key_, i, name, &cch, nullptr, &type, data, &cb);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    names.push_back(name);
    if (names.back() == "Second") {
      EXPECT_STREQ(reinterpret_cast<char*>(data), "two, replaced");
    }
  }
  // Neither the alphabet nor the later write of "SECOND" moves a value: the replaced one stays
  // first with its old spelling.
  EXPECT_EQ(names, (std::vector<std::string>{"Second", "first", "Num"}));

  char name[32];
  DWORD cch = 3;
  EXPECT_EQ(RegEnumValueA(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = sizeof(name);
  BYTE data[4];
  DWORD cb = sizeof(data);
  EXPECT_EQ(RegEnumValueA(key_, 0, name, &cch, nullptr, nullptr, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 14u);  // "two, replaced" and its terminator
  cch = sizeof(name);
  EXPECT_EQ(RegEnumValueA(key_, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  ASSERT_EQ(RegDeleteValueA(key_, "FIRST"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key_, "first"), ERROR_FILE_NOT_FOUND);
  cch = sizeof(name);
  // Later values close the gap: Num moves from index 2 to index 1. Code that deletes while
  // enumerating has to allow for this.
  ASSERT_EQ(RegEnumValueA(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Num");
}

TEST_F(Reg, QueryInfoKeyCountsAndMaxima) {
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExA(key_, "LongerName", 0, const_cast<char*>("MyClass"), 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyA(key_, "Sub", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  SetSz(key_, "ValueName", "0123456789");
  BYTE bin[3] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExA(key_, "B", 0, REG_BINARY, bin, 3), ERROR_SUCCESS);
  DWORD subs, maxSub, maxCls, values, maxName, maxData;
  ASSERT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subs, &maxSub, &maxCls, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Name and class lengths leave the terminator out, data sizes keep it: "LongerName" gives 10,
  // "MyClass" 7 and "ValueName" 9, while "0123456789" is stored in 11 bytes.
  EXPECT_EQ(subs, 2u);
  EXPECT_EQ(maxSub, 10u);
  EXPECT_EQ(maxCls, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 9u);
  EXPECT_EQ(maxData, 11u);
  char name[16], cls[16];
  DWORD cchName = sizeof(name), cchCls = sizeof(cls);
  ASSERT_EQ(RegEnumKeyExA(key_, 0, name, &cchName, nullptr, cls, &cchCls, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "LongerName");
  EXPECT_STREQ(cls, "MyClass");
  EXPECT_EQ(cchCls, 7u);
}

TEST_F(Reg, KeysOpenWithoutRegardToCase) {
  HKEY k;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExA(key_, "Device\\Settings", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, (DWORD)REG_CREATED_NEW_KEY);
  SetSz(k, "PortName", "USB001");
  RegCloseKey(k);
  // The same key by its full path from HKEY_LOCAL_MACHINE, in another spelling. The create call
  // must find it at all levels instead of making a second one beside it.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VOREL\\tessaline5\\device\\SETTINGS", 0, nullptr, 0,
                            KEY_READ, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, (DWORD)REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(GetSz(k, "PORTNAME"), "USB001");
  RegCloseKey(k);
  // One trailing separator is accepted, as the platform does.
  ASSERT_EQ(RegOpenKeyExA(key_, "device\\", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(k), std::vector<std::string>{"Settings"});
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyExA(key_, "Device\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // k still holds the handle closed above, so null here shows that a failed open clears the
  // result.
  EXPECT_EQ(k, nullptr);
}

TEST_F(Reg, MalformedKeyNamesAreRefused) {
  // One more than the longest accepted key name; 255 characters are tried at the end of this test.
  std::string longName(256, 'x');
  struct Case {
    std::string name;
    LONG rc;
  } cases[] = {
      {"\\Leading", ERROR_BAD_PATHNAME},
      {"a\\\\b", ERROR_BAD_PATHNAME},
      {"\\", ERROR_BAD_PATHNAME},
      {longName, ERROR_INVALID_PARAMETER},
      {"ok\\" + longName, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // A non-null start value makes it visible that the refused create writes null.
    HKEY k = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyExA(key_, c.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), c.rc)
        << c.name;
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(RegOpenKeyExA(key_, c.name.c_str(), 0, KEY_READ, &k), c.rc) << c.name;
  }
  // The whole path is checked before a key is made. Otherwise "a\\b" would leave an "a" behind and
  // the long path an "ok".
  EXPECT_TRUE(SubKeys(key_).empty());
  HKEY k;
  EXPECT_EQ(RegCreateKeyExA(key_, std::string(255, 'y').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyExA(key_, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Reg, NamesThatLookLikeHostPathsStayInsideTheRegistry) {
  std::string reg = tltest::Root() + "/.tessaline/registry";
  // Lists the whole root and not just the registry folder, so a file made elsewhere in it would
  // show. Sorting is needed because the iterator gives no fixed order.
  auto listing = [&] {
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(tltest::Root())) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  };
  auto before = listing();
  // Backslash alone separates keys. "..\..\..\escape" therefore makes four levels, three of them
  // named "..", and "a/b" is one key with a slash in its name.
  for (const char* n : {"..\\..\\..\\escape", "a/b", "../../x", "/etc/passwd", ".", "con", "nul:"}) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(key_, n, &k), ERROR_SUCCESS) << n;
    SetSz(k, "v", n);
    RegCloseKey(k);
  }
  EXPECT_EQ(listing(), before);  // still only the hive files
  for (const auto& f : before) EXPECT_EQ(f.rfind(tltest::Root(), 0), 0u);
  // The order follows the character codes: "." is 0x2E and "/" is 0x2F, so ".." and "../../x" come
  // before "/etc/passwd", and the letters follow.
  EXPECT_EQ(SubKeys(key_), (std::vector<std::string>{".", "..", "../../x", "/etc/passwd", "a/b", "con", "nul:"}));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(key_, "..\\..\\..", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(k), std::vector<std::string>{"escape"});
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(key_, "a/b", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, "v"), "a/b");
  RegCloseKey(k);
}

TEST_F(Reg, AccessMaskIsHonoured) {
  SetSz(key_, "v", "x");
  HKEY sub;
  ASSERT_EQ(RegCreateKeyA(key_, "Existing", &sub), ERROR_SUCCESS);
  RegCloseKey(sub);

  HKEY ro;
  // The rights asked for at opening stay with the handle. The key is the same as that of key_, yet
  // writes through ro are refused.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(ro, "v"), "x");
  EXPECT_EQ(RegSetValueExA(ro, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(ro, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  // Opening an existing subkey needs no right on the parent.
  ASSERT_EQ(RegCreateKeyExA(ro, "Existing", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(ro);
  EXPECT_EQ(GetSz(key_, "v"), "x");

  HKEY wo;
  // KEY_SET_VALUE is enough for writing and grants no reading, so even asking for a size is
  // refused.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &wo), ERROR_SUCCESS);
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExA(wo, "v", nullptr, nullptr, nullptr, &cb), ERROR_ACCESS_DENIED);
  char name[8];
  EXPECT_EQ(RegEnumKeyA(wo, 0, name, sizeof(name)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(wo, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_SUCCESS);
  RegCloseKey(wo);

  HKEY gen;  // generic rights map onto key rights
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, GENERIC_READ, &gen), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(gen, "v"), "y");
  EXPECT_EQ(RegSetValueExA(gen, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("z"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(gen);
}

// An object that is no registry key. Its handle is valid, which lets a test show that the registry
// looks at the kind of object behind a handle.
struct Dummy : tl::KObject {
  Dummy() : KObject(tl::ObjKind::Other) {}
};

TEST_F(Reg, BadHandlesAreRefused) {
  HKEY closed;
  ASSERT_EQ(RegOpenKeyExA(key_, nullptr, 0, KEY_READ, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  HANDLE other = tl::AllocHandle(std::make_shared<Dummy>());
  // Covers null, a handle already closed, arbitrary numbers, a live object of another kind and
  // values in the range of the predefined keys. The cast through LONG sign-extends the last one,
  // as the definitions of the predefined keys do.
  for (HKEY bad : {(HKEY) nullptr, closed, (HKEY)(uintptr_t)3, (HKEY)(uintptr_t)0x7ffffff0, (HKEY)other,
                   HKEY_PERFORMANCE_DATA, (HKEY)(ULONG_PTR)((LONG)0x80000042)}) {
    HKEY k;
    DWORD cb = 0;
    char name[8];
    DWORD cch = sizeof(name);
    EXPECT_EQ(RegOpenKeyExA(bad, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyA(bad, "x", &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(bad, "v", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(bad, "v", 0, REG_NONE, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExA(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumValueA(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyA(bad, "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  EXPECT_NE(tl::LookupHandle(other), nullptr);  // RegCloseKey left the other object alone
  tl::FreeHandle(other);
  // Predefined keys need no closing and survive it.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // Opened keys are small handle numbers.
  EXPECT_LT(reinterpret_cast<uintptr_t>(key_), 0x10000u);
}

TEST_F(Reg, KeyDeletedWhileOpenAnswersKeyDeleted) {
  HKEY k, again;
  ASSERT_EQ(RegCreateKeyA(key_, "Doomed", &k), ERROR_SUCCESS);
  SetSz(k, "v", "1");
  ASSERT_EQ(RegDeleteKeyA(key_, "doomed"), ERROR_SUCCESS);
  DWORD cb = 0;
  // The handle outlives its key: calls through it say that the key was deleted instead of
  // reporting a bad handle or a missing value.
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyA(k, "child", &again), ERROR_KEY_DELETED);
  // A new key of the same name is another key.
  ASSERT_EQ(RegCreateKeyA(key_, "Doomed", &again), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(again, "v", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  // The deleted state belongs to the key the handle was opened on, so a namesake made later does
  // not revive it.
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  RegCloseKey(again);
  EXPECT_EQ(RegDeleteKeyA(key_, "Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key_, "Doomed"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(key_, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_F(Reg, DeleteKeyWithSubkeysFollowsTheVersion) {
  // Creating the path opens the levels that exist, so a second call only puts back what was
  // deleted.
  auto build = [&] {
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(key_, "Tree\\Branch\\Leaf", &k), ERROR_SUCCESS);
    RegCloseKey(k);
  };
  build();
  tl::reg::SetPlatformIs9xForTesting(0);  // NT: a key with subkeys stays
  EXPECT_EQ(RegDeleteKeyA(key_, "Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SubKeys(key_), std::vector<std::string>{"Tree"});
  EXPECT_EQ(RegDeleteKeyA(key_, "Tree\\Branch\\Leaf"), ERROR_SUCCESS);  // a leaf goes
  tl::reg::SetPlatformIs9xForTesting(1);                                // 9x: the whole subtree goes
  build();
  EXPECT_EQ(RegDeleteKeyA(key_, "TREE"), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(key_).empty());
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(key_, "Tree\\Branch", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(Reg, DeleteKeyAsksTheRootsVersion) {
  // Without the test override the answer comes from GetVersionExA: an NT
  // version by default, the version of the root's settings file otherwise.
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(key_, "Tree\\Branch", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  // This relies on the override being -1, which TearDown leaves behind after the tests that set
  // it.
  EXPECT_FALSE(tl::reg::PlatformIs9x());
  EXPECT_EQ(RegDeleteKeyA(key_, "Tree"), ERROR_ACCESS_DENIED);
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\n");
  // PlatformIs9x keeps no answer and, without an override, asks GetVersionExA at each call, so the
  // new version counts at once in the same process.
  EXPECT_TRUE(tl::reg::PlatformIs9x());
  EXPECT_EQ(RegDeleteKeyA(key_, "Tree"), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(key_).empty());
}

TEST_F(Reg, PredefinedKeysMapIntoTheTwoHives) {
  HKEY k;
  // HKEY_CURRENT_USER is the .DEFAULT key of HKEY_USERS, so a value written through one is read
  // through the other.
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Vorel\\Tessaline5", &k), ERROR_SUCCESS);
  SetSz(k, "Who", "user");
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vorel\\Tessaline5", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, "Who"), "user");
  RegCloseKey(k);

  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\clsid\\{x}", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "missing"), "<none>");

  // RegOpenKey / RegCreateKey with no subkey give the same handle back.
  HKEY same;
  // No new handle is made here, so same must not be closed: that would close key_.
  EXPECT_EQ(RegOpenKeyA(key_, "", &same), ERROR_SUCCESS);
  EXPECT_EQ(same, key_);
  EXPECT_EQ(RegCreateKeyA(key_, nullptr, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, key_);

  // RegSetValue / RegQueryValue work on a subkey's default value.
  ASSERT_EQ(RegSetValueA(key_, "Sub", REG_SZ, "default text", 0), ERROR_SUCCESS);
  char buf[32];
  LONG cb = sizeof(buf);
  // The size is a byte count with the terminator, 12 + 1 = 13. The set call above was given 0 as
  // its size, so the text's own length counts.
  ASSERT_EQ(RegQueryValueA(key_, "Sub", buf, &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "default text");
  EXPECT_EQ(cb, 13);
  cb = sizeof(buf);
  ASSERT_EQ(RegQueryValueA(key_, nullptr, buf, &cb), ERROR_SUCCESS);  // no default value: empty text
  // An unset default value reads as empty text, which is one byte for the terminator, and not as
  // an error.
  EXPECT_EQ(cb, 1);
  EXPECT_EQ(RegSetValueA(key_, "Sub", REG_DWORD, "x", 0), ERROR_INVALID_PARAMETER);

  HKEY remote;
  EXPECT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
  EXPECT_EQ(remote, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\server", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
}

// Uses no fixture, since SetUp would write the MACHINE hive before the first check.
TEST(RegFresh, ReadsOfAnEmptyRootCreateNothing) {
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  char name[8];
  EXPECT_EQ(RegEnumKeyA(HKEY_CURRENT_USER, 0, name, sizeof(name)), ERROR_NO_MORE_ITEMS);
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, "x", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(tltest::Root() + "/.tessaline/registry/USERS.hiv"));
  EXPECT_FALSE(fs::exists(tltest::Root() + "/.tessaline/registry/MACHINE.hiv"));
  // Opening the mapped key itself makes it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "x", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".default", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

// The first write of a hive renames its file into place, later ones swap
// the new file with the old one; either way the folder keeps the hive and
// its lock file only, and a reader in another process sees the last write.
TEST(RegFresh, WritesLeaveOnlyTheHiveAndItsLock) {
  const std::string dir = tltest::Root() + "/.tessaline/registry";
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Swap", &k), ERROR_SUCCESS);
  // Creating the key was the first write of the hive, so these twenty take the later way, the
  // swap.
  for (int i = 0; i < 20; ++i) {
    const std::string text = std::to_string(i);
    ASSERT_EQ(RegSetValueExA(k, "n", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), text.size() + 1),
              ERROR_SUCCESS);
  }
  RegCloseKey(k);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The directory is read in no fixed order. A temporary file left by one of the writes would
  // appear as a further name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MACHINE.hiv", "MACHINE.lock"}));
  std::string out;
  EXPECT_EQ(RunChild({"get", "Software\\Swap", "n"}, &out), 0);
  EXPECT_EQ(out, "19");
}

TEST(RegFresh, CorruptHiveIsReportedAndNotOverwritten) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string rel = ".tessaline/registry/MACHINE.hiv";
  std::string good = tltest::ReadRootFile(rel);
  ASSERT_GT(good.size(), 32u);
  std::vector<std::string> bad = {
      "garbage", good.substr(0, good.size() - 3),                     // cut short
      good + "x",                                                     // trailing bytes
      good.substr(0, 16) + std::string(8, '\x7f') + good.substr(24),  // generation changed, same tree: still valid
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    tltest::WriteRootFile(rel, bad[i]);
    // Only entry 3 is readable: it alters eight bytes from offset 16 and keeps the length.
    LONG want = i == 3 ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A", 0, KEY_READ, &k), want) << i;
    if (want == ERROR_SUCCESS) {
      RegCloseKey(k);
      continue;
    }
    // A corrupt hive stops the create as well, and the damaged bytes stay on disk as they were
    // instead of being replaced by a new, empty hive.
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\B", &k), ERROR_REGISTRY_CORRUPT) << i;
    EXPECT_EQ(tltest::ReadRootFile(rel), bad[i]) << i;
  }
  // Absurd counts and deep nesting in an otherwise framed file.
  std::string huge = good;
  // The count now claims far more subkeys than the file could hold, and the reader has to refuse
  // it rather than run past the end.
  huge[huge.size() - 4] = '\xff';  // subkey count of the last key
  huge[huge.size() - 3] = '\xff';
  tltest::WriteRootFile(rel, huge);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
  tltest::WriteRootFile(rel, good);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace
