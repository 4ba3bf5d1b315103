// A fresh spooler store for each test: the print keys and spool folders of
// the root are cleared, one monitor with ports and one driver are installed.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/sysinfo.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

// Handed to posix_spawn in RunHelper, so a helper program inherits this process's whole
// environment.
extern char** environ;

namespace spooltest {

inline const char kPrintKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print";

inline void DeleteTreeA(HKEY parent, const std::string& path) {
  HKEY k;
  // A key that does not exist is no error here, so clearing an empty store simply does nothing.
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  std::vector<std::string> subs;
  char name[256];
  // The names are collected before anything is deleted, because removing a subkey during the
  // enumeration would shift the indexes and skip some.
  for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == ERROR_SUCCESS; ++i) subs.push_back(name);
  for (const std::string& s : subs) DeleteTreeA(k, s);
  RegCloseKey(k);
  // RegDeleteKeyA does not remove a key that has subkeys, hence the recursion first; the key's own
  // handle is closed before it goes.
  RegDeleteKeyA(parent, path.c_str());
}

// Creates the key with any missing parents. With a null name no value is written and the value
// argument is ignored.
inline void SetTextA(const std::string& key, const char* name, const std::string& value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  if (name) RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  RegCloseKey(k);
}

// Registers a port of a monitor straight in the registry, as mkroot does.
inline void AddPortKey(const std::string& monitor, const std::string& port, const std::string& dll = "tlmon.dll") {
  std::string mon = std::string(kPrintKey) + "\\Monitors\\" + monitor;
  SetTextA(mon, "Driver", dll);
  // A port is just a subkey under Ports, so the null name creates it without any value.
  SetTextA(mon + "\\Ports\\" + port, nullptr, "");
}

// Adds a version 3 driver whose files are written into the root first.
inline BOOL AddDriver(const std::string& name, DWORD version = 3, const char* env = "Windows NT x86",
                      const char* deps = nullptr) {
  std::string stage = "c/stage/";
  tltest::WriteRootFile(stage + "drv_" + name + ".dll", "driver " + name);
  // Each driver stages the same ui.dll and data.gpd, and only drv_<name>.dll is its own. The tests
  // that delete driver files count on this sharing.
  tltest::WriteRootFile(stage + "ui.dll", "ui");
  tltest::WriteRootFile(stage + "data.gpd", "data");
  // The same file as staged above, in the spooler's spelling: c/stage/drv_X.dll under the root is
  // C:\stage\drv_X.dll here.
  std::string drv = "C:\\stage\\drv_" + name + ".dll";
  DRIVER_INFO_3A d{};
  d.cVersion = version;
  d.pName = const_cast<char*>(name.c_str());
  d.pEnvironment = const_cast<char*>(env);
  d.pDriverPath = drv.data();
  d.pDataFile = const_cast<char*>("C:\\stage\\data.gpd");
  d.pConfigFile = const_cast<char*>("C:\\stage\\ui.dll");
  // A multi-string: each name ends in a null and an empty string ends the list. Null means no
  // dependent files.
  d.pDependentFiles = const_cast<char*>(deps);
  return AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES);
}

// Returns the handle from AddPrinterW, null on failure; the caller closes it. Name, port and
// driver are copied because the structure takes pointers to writable text.
inline HANDLE AddPrinterW2(const std::u16string& name, const std::u16string& port = u"TEST1:",
                           const std::u16string& driver = u"Test Driver", const char16_t* proc = u"winprint",
                           DWORD attributes = 0) {
  PRINTER_INFO_2W p{};
  std::u16string n = name, po = port, d = driver;
  p.pPrinterName = n.data();
  p.pPortName = po.data();
  p.pDriverName = d.data();
  p.pPrintProcessor = const_cast<char16_t*>(proc);
  p.Attributes = attributes;
  return AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
}

// Runs a helper program of the build with the given arguments; returns its
// exit code and what it printed.
inline int RunHelper(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr) {
  std::string prog = tltest::Program(program);
  // argv points into these strings, so the vector must not change once the pointers are taken.
  std::vector<std::string> copy = args;
  std::vector<char*> argv{prog.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output goes to the pipe; the helper's standard error stays that of the test.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end before reading, or read would never report the end of the
  // output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a helper with more output than the pipe holds would
  // otherwise block and never exit.
  waitpid(pid, &status, 0);
  if (out) *out = text;
  // A helper ended by a signal gives -1, the same as a failed pipe or spawn, but only here has the
  // output been stored.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SetUp rebuilds the store before each test: one monitor with ports TEST1: and TEST2:, and Test
// Driver as version 3 for Windows NT x86. Tests add to that and count on exactly these entries
// when they check totals.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    tl::SetIdentityForTesting(nullptr);
    DeleteTreeA(HKEY_LOCAL_MACHINE, kPrintKey);
    std::error_code ec;
    // The error code overload keeps a missing folder from throwing.
    std::filesystem::remove_all(tltest::Root() + "/c", ec);
    // A null string removes the entry, so no default printer is carried over from an earlier test.
    WriteProfileStringA("windows", "device", nullptr);
    AddPortKey("Test Port", "TEST1:");
    AddPortKey("Test Port", "TEST2:");
    // A fatal failure in SetUp makes GoogleTest skip the test body.
    ASSERT_TRUE(AddDriver("Test Driver")) << GetLastError();
  }
  // Runs even after a failed test, so an identity set by Identity does not reach the next one.
  void TearDown() override { tl::SetIdentityForTesting(nullptr); }

  // Runs this test with the root set to a version and administrator right.
  void Identity(const char* version, bool admin) {
    tl::Identity id;
    ASSERT_TRUE(tl::ApplyVersionName(version, &id));
    id.admin = admin;
    tl::SetIdentityForTesting(&id);
  }
};

}  // namespace spooltest
