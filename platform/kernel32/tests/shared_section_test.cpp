// Shared data sections: the processes of a root that hold the module see one
// set of contents, zero at the first map and again once nobody holds it.
#include <gtest/gtest.h>

#include <string>

#include "internal/root.h"
#include "tltest.h"
#include "windows.h"

namespace {

constexpr DWORD kLong = 1000000;  // scaled ms: a wait that must succeed

using GetFn = LONG(WINAPI*)();
using SetFn = void(WINAPI*)(LONG);
using AddressFn = void*(WINAPI*)();

class SharedSection : public ::testing::Test {
 protected:
  void SetUp() override { tltest::LinkRootFile("c/tools/tlchild_ipc.exe", tltest::Program("tlchild_ipc")); }

  struct Module {
    HMODULE h = nullptr;
    GetFn get = nullptr;
    SetFn set = nullptr;
    GetFn untouched = nullptr;
    AddressFn address = nullptr;
  };

  static Module Load() {
    Module m;
    m.h = LoadLibraryA("tlmod_shared.dll");
    EXPECT_NE(m.h, nullptr) << GetLastError();
    if (!m.h) return m;
    m.get = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(m.h, "SharedGet")));
    m.set = reinterpret_cast<SetFn>(reinterpret_cast<void*>(GetProcAddress(m.h, "SharedSet")));
    m.untouched = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(m.h, MAKEINTRESOURCEA(3))));
    m.address = reinterpret_cast<AddressFn>(reinterpret_cast<void*>(GetProcAddress(m.h, "SharedAddress")));
    EXPECT_TRUE(m.get && m.set && m.untouched && m.address);
    return m;
  }

  PROCESS_INFORMATION Start(const std::string& args) {
    std::string line = "C:\\tools\\tlchild_ipc.exe " + args;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    return pi;
  }

  static DWORD Finish(const PROCESS_INFORMATION& pi) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
    DWORD code = 1000;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  DWORD Run(const std::string& args) { return Finish(Start(args)); }
};

TEST_F(SharedSection, TwoProcessesSeeEachOthersWrites) {
  Module m = Load();
  ASSERT_TRUE(m.get);
  EXPECT_EQ(m.get(), 0);
  EXPECT_EQ(m.untouched(), 0);
  void* where = m.address();
  m.set(0x11);
  EXPECT_EQ(Run("section-read tlmod_shared.dll"), 0x11u);

  HANDLE written = CreateEventA(nullptr, TRUE, FALSE, "section-written");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "section-release");
  PROCESS_INFORMATION child = Start("section-write tlmod_shared.dll 0x22");
  EXPECT_EQ(WaitForSingleObject(written, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(m.get(), 0x22);
  EXPECT_EQ(m.address(), where);  // the section never moves
  // A data export points into it and reads the same word.
  auto* word = reinterpret_cast<volatile LONG*>(GetProcAddress(m.h, "SharedWord"));
  ASSERT_EQ(reinterpret_cast<void*>(const_cast<LONG*>(word)), where);
  EXPECT_EQ(*word, 0x22);
  SetEvent(release);
  EXPECT_EQ(Finish(child), 0u);
  EXPECT_EQ(m.get(), 0x22);  // kept while this process holds it
  CloseHandle(written);
  CloseHandle(release);
  EXPECT_TRUE(FreeLibrary(m.h));
}

TEST_F(SharedSection, ContentsAreZeroAgainOnceNoProcessHoldsTheModule) {
  {
    Module m = Load();
    ASSERT_TRUE(m.get);
    m.set(5);
    EXPECT_TRUE(FreeLibrary(m.h));
  }
  // Nobody held it in between: the child maps it first and finds zero.
  EXPECT_EQ(Run("section-read tlmod_shared.dll"), 0u);

  // Held by a child all along: this process's reload sees the child's value.
  HANDLE written = CreateEventA(nullptr, TRUE, FALSE, "section-written");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "section-release");
  PROCESS_INFORMATION child = Start("section-write tlmod_shared.dll 9");
  EXPECT_EQ(WaitForSingleObject(written, kLong), WAIT_OBJECT_0);
  {
    Module m = Load();
    ASSERT_TRUE(m.get);
    EXPECT_EQ(m.get(), 9);
    EXPECT_TRUE(FreeLibrary(m.h));
  }
  SetEvent(release);
  EXPECT_EQ(Finish(child), 0u);
  CloseHandle(written);
  CloseHandle(release);
  Module m = Load();
  ASSERT_TRUE(m.get);
  EXPECT_EQ(m.get(), 0);
  EXPECT_TRUE(FreeLibrary(m.h));
}

TEST_F(SharedSection, AHolderThatDiesLetsGoOfIt) {
  HANDLE written = CreateEventA(nullptr, TRUE, FALSE, "section-written");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "section-release");
  PROCESS_INFORMATION child = Start("section-write tlmod_shared.dll 3");
  EXPECT_EQ(WaitForSingleObject(written, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(TerminateProcess(child.hProcess, 7));
  EXPECT_EQ(Finish(child), 7u);
  CloseHandle(written);
  CloseHandle(release);
  Module m = Load();
  ASSERT_TRUE(m.get);
  EXPECT_EQ(m.get(), 0);
  EXPECT_TRUE(FreeLibrary(m.h));
}

// A test program's fresh machine keeps a section this process still holds,
// as the machine would, and drops one nobody holds.
TEST_F(SharedSection, AFreshTestRootKeepsAHeldSection) {
  Module m = Load();
  ASSERT_TRUE(m.get);
  m.set(0x33);
  tl::ResetRootForTesting();
  SetUp();  // the child's program link went with drive C:
  EXPECT_EQ(Run("section-read tlmod_shared.dll"), 0x33u);
  EXPECT_TRUE(FreeLibrary(m.h));
  tl::ResetRootForTesting();
  m = Load();
  ASSERT_TRUE(m.get);
  EXPECT_EQ(m.get(), 0);
  EXPECT_TRUE(FreeLibrary(m.h));
}

}  // namespace
