// The loader: which names it takes, where it looks, reference counts,
// exports by name and ordinal, entry points and module file names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/sysinfo.h"
#include "tltest.h"
#include "windows.h"

namespace {

// Loads small sample modules through LoadLibraryA and checks the handle, the reported path, the
// exports and the last error at each stage. Host .so files take part under Windows names, either
// from the program's own folder or through links that the tests place in the root's system folder.
// Proc turns a looked-up export into a typed function pointer, so a test can call into the module
// and prove that real code was reached. Loaded modules, the links and the identity outlive a
// single call, so tests pair loads with frees and put the identity back.
template <class F>
F Proc(HMODULE h, LPCSTR name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h, name)));
}

using IntFn = int(WINAPI*)();
using AddFn = int(WINAPI*)(int, int);

TEST(ModuleLoader, RefusesNamesThatWouldLeaveTheRoot) {
  // A real module placed where the loader must not look.
  tltest::LinkRootFile("c/other/tlmod_sample.dll", tltest::Program("tlmod_sample.so"));
  // With a real module behind these paths, a failed load shows that the location was refused, not
  // that the file was absent.
  tltest::LinkRootFile("c/WINDOWS/system32/sub/tlmod_sample.dll", tltest::Program("tlmod_sample.so"));
  // The host's own absolute path to an existing module must be refused too.
  const std::string hostPath = tltest::Program("tlmod_sample.so");
  struct Case {
    std::string name;
    DWORD err;
  } cases[] = {
      {"..\\tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"..\\x.dll", ERROR_MOD_NOT_FOUND},
      {"C:\\other\\tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"C:\\WINDOWS\\system32\\..\\..\\other\\tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"C:\\WINDOWS\\system32\\sub\\tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"sub\\tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"\\WINDOWS\\system32\\tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"C:tlmod_sample.dll", ERROR_MOD_NOT_FOUND},
      {"/tmp/x.so", ERROR_MOD_NOT_FOUND},
      {hostPath, ERROR_MOD_NOT_FOUND},
      {"a/b.dll", ERROR_MOD_NOT_FOUND},
      {"tlmod_sample.so", ERROR_MOD_NOT_FOUND},
      {"tlmod_nosuch.dll", ERROR_MOD_NOT_FOUND},
      {"", ERROR_MOD_NOT_FOUND},
      {"bad|name.dll", ERROR_INVALID_NAME},
      {"bad\x01name.dll", ERROR_INVALID_NAME},
      {std::string(300, 'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    // Clearing the error first keeps one row's code from satisfying the next row's check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.err) << c.name;
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ModuleLoader, LoadsFromTheProgramFolderByAnySpelling) {
  HMODULE h = LoadLibraryA("TLMOD_SAMPLE.dll");
  ASSERT_NE(h, nullptr) << GetLastError();
  // A module handle is a small number in steps of 4, not a host address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 4, 0u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(h), 0x100000u);
  for (const char* name : {"tlmod_sample", "TlMod_Sample.DLL", "C:\\WINDOWS\\SYSTEM32\\tlmod_sample.dll"}) {
    HMODULE again = LoadLibraryA(name);
    EXPECT_EQ(again, h) << name;
    // Each successful load adds a reference; giving it back here leaves just the one taken by the
    // first load.
    FreeLibrary(again);
  }
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  // The module lies beside the program, yet its path names the system folder, and in lower case
  // although the load asked for TLMOD_SAMPLE.dll.
  EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\tlmod_sample.dll");
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(ModuleLoader, FindsAModuleOnlyThroughTheSystemFolderLink) {
  // tlmod_remote is not beside the program: without a link there is none.
  EXPECT_EQ(LoadLibraryA("tlmod_remote.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  tltest::LinkRootFile("c/WINDOWS/system32/TLMOD_REMOTE.DLL", std::string(TL_REMOTE_DIR) + "/tlmod_remote.so");
  HMODULE h = LoadLibraryA("tlmod_remote");
  ASSERT_NE(h, nullptr) << GetLastError();
  char path[MAX_PATH];
  GetModuleFileNameA(h, path, sizeof path);
  // For a linked module the path keeps the link's own spelling, not the one passed to
  // LoadLibraryA.
  EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\TLMOD_REMOTE.DLL");
  EXPECT_EQ(Proc<AddFn>(h, "SampleAdd")(20, 22), 42);
  EXPECT_EQ(LoadLibraryA("C:\\windows\\system32\\tlmod_remote.dll"), h);
  // Two frees match the two loads above, so no reference is left over when the search is repeated
  // under another identity.
  FreeLibrary(h);
  FreeLibrary(h);

  // On a 9x root the system folder is C:\WINDOWS\SYSTEM.
  tl::Identity me;
  ASSERT_TRUE(tl::ApplyVersionName("me", &me));
  tl::SetIdentityForTesting(&me);
  // The link in system32 still exists, but this identity moves the search to SYSTEM, where there
  // is no link yet.
  EXPECT_EQ(LoadLibraryA("tlmod_remote"), nullptr);
  tltest::LinkRootFile("c/WINDOWS/SYSTEM/tlmod_remote.dll", std::string(TL_REMOTE_DIR) + "/tlmod_remote.so");
  h = LoadLibraryA("tlmod_remote");
  EXPECT_NE(h, nullptr);
  FreeLibrary(h);
  // Later tests expect paths in C:\WINDOWS\system32, so this identity must not stay in force.
  tl::SetIdentityForTesting(nullptr);
}

TEST(ModuleLoader, ExportsByNameAndOrdinal) {
  HMODULE h = LoadLibraryA("tlmod_sample");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Proc<AddFn>(h, "SampleAdd")(2, 3), 5);
  // Ordinal 1 is SampleAdd again: 4 + 5 gives 9.
  EXPECT_EQ(Proc<AddFn>(h, MAKEINTRESOURCEA(1))(4, 5), 9);
  EXPECT_EQ(Proc<IntFn>(h, MAKEINTRESOURCEA(3))(), 33);  // ordinal only
  EXPECT_EQ(Proc<IntFn>(h, "SampleAlias")(), 44);        // name from the table only
  EXPECT_EQ(Proc<IntFn>(h, MAKEINTRESOURCEA(4)), Proc<IntFn>(h, "SampleAlias"));
  // Export names are compared with case, unlike module names: "sampleadd" does not find SampleAdd.
  for (LPCSTR missing : {"SampleHidden", "sampleadd", "", "NoSuchExport"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, missing), nullptr) << missing;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << missing;
  }
  // Ordinal 0 reaches GetProcAddress as a null name pointer and must fail like an unassigned
  // ordinal.
  for (WORD ord : {0, 5, 999}) {
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(ord)), nullptr) << ord;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  // 0x7FF0 has the form of a module handle, being a multiple of 4 below 0x100000, but belongs to
  // no module.
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x7FF0), "SampleAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FreeLibrary(h);
}

TEST(ModuleLoader, ExportsOfADependencyDoNotShowThrough) {
  HMODULE other = LoadLibraryA("tlmod_other.dll");
  ASSERT_NE(other, nullptr) << GetLastError();
  EXPECT_EQ(Proc<int(WINAPI*)(int)>(other, "OtherCall")(5), 6);
  // SampleAdd belongs to tlmod_sample and GetACP to kernel32. A bare dlsym on a library handle
  // also searches its dependencies, so the loader has to tell a module's own exports from theirs.
  EXPECT_EQ(GetProcAddress(other, "SampleAdd"), nullptr);
  EXPECT_EQ(GetProcAddress(other, "GetACP"), nullptr);
  // Ordinal 1 is valid in tlmod_sample and must not be answered from there.
  EXPECT_EQ(GetProcAddress(other, MAKEINTRESOURCEA(1)), nullptr);
  FreeLibrary(other);
}

TEST(ModuleLoader, FreeLibraryCountsReferencesAndRunsTheEntryPoint) {
  // Earlier tests unload the same module in this process and may have left the variable set, which
  // would spoil the check after the first free.
  unsetenv("TLMOD_SAMPLE_DETACHED");
  HMODULE h = LoadLibraryA("tlmod_sample");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LoadLibraryA("tlmod_sample.dll"), h);
  EXPECT_EQ(Proc<HINSTANCE(WINAPI*)()>(h, "SampleInstance")(), h);
  // The second load added a reference without running the entry point again.
  EXPECT_EQ(Proc<IntFn>(h, "SampleAttachCount")(), 1);
  // Looking a handle up takes no reference: despite this call and the one below, two frees are
  // enough to unload after two loads.
  EXPECT_EQ(GetModuleHandleA("TLMOD_SAMPLE"), h);

  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleA("tlmod_sample.dll"), h);  // one reference left
  EXPECT_EQ(getenv("TLMOD_SAMPLE_DETACHED"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  // The last free runs the module's detach code, which leaves this mark in the environment, where
  // it can be read after the module is gone.
  EXPECT_STREQ(getenv("TLMOD_SAMPLE_DETACHED"), "1");
  EXPECT_EQ(GetModuleHandleA("tlmod_sample.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Loaded afresh, it attaches again.
  h = LoadLibraryA("tlmod_sample");
  ASSERT_NE(h, nullptr);
  // A count of 1, not 2, shows that the module's data started over with the new load.
  EXPECT_EQ(Proc<IntFn>(h, "SampleAttachCount")(), 1);
  FreeLibrary(h);
}

TEST(ModuleLoader, EntryPointRefusalFailsTheLoad) {
  EXPECT_EQ(LoadLibraryA("tlmod_badinit"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // A module whose entry point refused must not stay registered under its name.
  EXPECT_EQ(GetModuleHandleA("tlmod_badinit"), nullptr);
}

TEST(ModuleLoader, ModuleFileNameTruncatesAsTheLaterPlatformDoes) {
  HMODULE h = LoadLibraryA("tlmod_sample");
  ASSERT_NE(h, nullptr);
  const std::string full = "C:\\WINDOWS\\system32\\tlmod_sample.dll";
  // The path has 36 characters. Room for 37 holds it with its null; room for 36 returns 36 as
  // well, but with 35 characters of text, so the last error is what tells a cut path from a whole
  // one. Room for 4 leaves "C:\" and the null.
  const DWORD len = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD ret;
    DWORD err;
    std::string text;
  } cases[] = {
      {MAX_PATH, len, 0, full},
      {len + 1, len, 0, full},
      {len, len, ERROR_INSUFFICIENT_BUFFER, full.substr(0, len - 1)},
      {4, 4, ERROR_INSUFFICIENT_BUFFER, "C:\\"},
      {1, 1, ERROR_INSUFFICIENT_BUFFER, ""},
  };
  for (const Case& c : cases) {
    char buf[MAX_PATH];
    // The filler shows that the terminating null comes from the call, also when the path is cut.
    memset(buf, 'Z', sizeof buf);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(h, buf, c.size), c.ret) << c.size;
    EXPECT_EQ(GetLastError(), c.err) << c.size;
    EXPECT_EQ(std::string(buf), c.text) << c.size;
  }
  char one[1] = {'Z'};
  // With no room at all not even a null is written, so the filler must survive.
  EXPECT_EQ(GetModuleFileNameA(h, one, 0), 0u);
  EXPECT_EQ(one[0], 'Z');
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x7FF0), one, 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FreeLibrary(h);
}

// The system folder's links take several forms; the loader follows each
// to the module file it ends at, and takes no folder or missing file.
TEST(ModuleLoader, FollowsEveryFormOfSystemFolderLink) {
  namespace fs = std::filesystem;
  const std::string module = tltest::Program("tlmod_sample.so"), system = tltest::Root() + "/c/WINDOWS/system32";
  tltest::LinkRootFile("c/links/inner.so", module);
  // The links below are created directly, so their folder has to exist first.
  fs::create_directories(system);
  const struct {
    const char* name;
    // A relative target is resolved from the folder that holds the link, which is why the second
    // row is computed against the system folder.
    std::string target;
    bool found;
    const char* why;
  } cases[] = {
      {"tlmod_alias_abs", module, true, "an absolute link to a module beside the program"},
      {"tlmod_alias_rel", fs::relative(module, system).string(), true, "a link relative to the system folder"},
      {"tlmod_alias_chain", tltest::Root() + "/c/links/inner.so", true, "a link to a link"},
      {"tlmod_alias_dots",
       tltest::BinDir() + "/../" + fs::path(tltest::BinDir()).filename().string() + "/tlmod_sample.so", true,
       "a link whose target climbs and comes back"},
      {"tlmod_alias_dir", tltest::BinDir(), false, "a link to a folder"},
      {"tlmod_alias_none", tltest::BinDir() + "/tlmod_nosuch.so", false, "a link to a missing file"},
  };
  for (const auto& c : cases) {
    const std::string link = system + "/" + c.name + ".dll";
    std::error_code ec;
    // create_symlink fails on a name that already exists, so a link left from an earlier run goes
    // first.
    fs::remove(link, ec);
    fs::create_symlink(c.target, link);
    HMODULE h = LoadLibraryA(c.name);
    EXPECT_EQ(h != nullptr, c.found) << c.why;
    if (!h) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << c.why;
      continue;
    }
    EXPECT_EQ(Proc<AddFn>(h, "SampleAdd")(40, 2), 42) << c.why;
    char path[MAX_PATH];
    GetModuleFileNameA(h, path, sizeof path);
    // The path names the link in the system folder and gives away nothing of the host file it
    // leads to.
    EXPECT_EQ(std::string(path), std::string("C:\\WINDOWS\\system32\\") + c.name + ".dll") << c.why;
    FreeLibrary(h);
  }
}

TEST(ModuleLoader, ProgramAndPlatformModules) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\kernel32_tests.exe");

  HMODULE k = GetModuleHandleA("KERNEL32");
  ASSERT_NE(k, nullptr) << GetLastError();
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), k);
  EXPECT_NE(k, self);
  // Lookup by name must yield the very function this program is linked to, not a second copy.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(k, "GetACP")), reinterpret_cast<void*>(&GetACP));
  EXPECT_EQ(LoadLibraryA("Kernel32.DLL"), k);
  // One load is followed by two frees: both succeed and the module is still found, so its
  // references do not decide its lifetime.
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_TRUE(FreeLibrary(k));  // never unloaded
  EXPECT_EQ(GetModuleHandleA("kernel32"), k);

  HMODULE u = LoadLibraryA("USER32.dll");
  ASSERT_NE(u, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(u, "LoadStringA"), nullptr);
  FreeLibrary(u);
}

TEST(ModuleLoader, DataFileLoadGivesResourcesButNoCode) {
  HMODULE h = LoadLibraryExA("tlmod_sample.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr) << GetLastError();
  // Resources are reachable through a data file handle, while the export lookup below fails on the
  // same handle.
  EXPECT_NE(FindResourceA(h, MAKEINTRESOURCEA(7), RT_RCDATA), nullptr);
  EXPECT_EQ(GetProcAddress(h, "SampleAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  // An unsupported flag bit is refused even though the module itself can be loaded.
  EXPECT_EQ(LoadLibraryExA("tlmod_sample.dll", nullptr, 0x10000000), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The second argument has to be null; any handle there fails the call.
  EXPECT_EQ(LoadLibraryExA("tlmod_sample.dll", reinterpret_cast<HANDLE>(4), 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
