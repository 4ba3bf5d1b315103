// The process mutex ZY_FaxProcess_1 across processes: two processes sending
// at once through a forwarding faxif that counts the callers inside it are
// never inside together; a call waits for a mutex another process holds; a
// mutex whose owner died is abandoned and the next call still runs. And, in
// a process of its own since the fault kills it, a call in flight outlives
// the release of its table and the caller's free of the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "faxif_script.h"
#include "fxbind.h"
#include "fxengine.h"
#include "fxtest.h"
#include "windows.h"

using fxtest::Plant;

namespace {

// A child of this program under a sanitizer may take seconds to start:
// limits in scaled milliseconds that leave it that long.
constexpr DWORD kStartLimit = 3000000;

const char kJob[] = "page 1728 1100 9000\npage 1728 1100 9000\npage 1728 1100 5000\n";

// The child roles, run by this program started again with FXSEND_CHILD.
int ChildMain(const std::string& role) {
  if (role == "send" || role == "send2") {
    HMODULE m = FxLoadDeviceIf();
    if (!m) return 200;
    ZYSIF_FAXTX_JOB job = {};
    DWORD deviceError = 0;
    DWORD r =
        FxSendFax("QD250", "USB001", role == "send" ? "C:\\jobs\\a.tif" : "C:\\jobs\\b.tif", 0, &job, &deviceError);
    FxUnloadDeviceIf(m);
    return r == 0 && deviceError == 1 && job.FIXEDPAGES == 3 ? 0 : 100 + static_cast<int>(r % 100);
  }
  if (role == "free-in-call") {
    // The send dialog's sequence: attach the caller's module, call, and on
    // another thread release the table and free the module mid-call.
    HMODULE m = LoadLibraryA("C:\\WINDOWS\\system32\\faxif.dll");
    auto install =
        m ? reinterpret_cast<PFN_FaxifScriptInstall>(reinterpret_cast<void*>(GetProcAddress(m, "FaxifScriptInstall")))
          : nullptr;
    HANDLE mutex = nullptr, inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!install || FxOpenProcessMutex(&mutex) || !FxAttachDeviceIf(m)) return 210;
    static FaxifScript script;
    script.write = [inside](int, DWORD, WORD, DWORD*) -> DWORD {
      SetEvent(inside);
      Sleep(300);
      return 0;
    };
    install(&script);
    ZysifHandle h = nullptr;
    if (FxZysifOpenDevice(ZYSIF_CLIENT_FAXTX, "QD250", "USB001", &h, mutex)) return 211;
    DWORD r = 99, written = 0;
    BYTE piece[16] = {};
    std::thread call([&] { r = FxZysifJobWrite(h, piece, sizeof piece, &written, 1, mutex); });
    if (WaitForSingleObject(inside, kStartLimit) != WAIT_OBJECT_0) return 212;
    FxReleaseDeviceIf(TRUE);
    FreeLibrary(m);
    call.join();
    if (r != 0 || written != sizeof piece) return 213;
    if (GetModuleHandleA("C:\\WINDOWS\\system32\\faxif.dll")) return 214;  // it goes once the call is out
    return 0;
  }
  if (role == "hold" || role == "die") {
    HANDLE mutex = nullptr;
    if (FxOpenProcessMutex(&mutex)) return 201;
    if (WaitForSingleObject(mutex, kStartLimit) != WAIT_OBJECT_0) return 202;
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, "Local\\FxMutexHeld");
    SetEvent(held);
    if (role == "die") ExitProcess(0);  // owns the mutex as it ends
    Sleep(2000);
    // The tick of the release, for the waiting process to compare with.
    DWORD tick = GetTickCount();
    HANDLE f = CreateFileA("C:\\jobs\\released", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    if (f != INVALID_HANDLE_VALUE) WriteFile(f, &tick, sizeof tick, &n, nullptr);
    CloseHandle(f);
    ReleaseMutex(mutex);
    CloseHandle(held);
    return 0;
  }
  return 255;
}

const int kChild = [] {
  if (const char* role = getenv("FXSEND_CHILD")) _exit(ChildMain(role));
  return 0;
}();

struct Child {
  PROCESS_INFORMATION pi = {};
  bool Start(const std::string& role) {
    tltest::LinkRootFile("c/tests/fxsend_tests", tltest::Program("fxsend_tests"));
    setenv("FXSEND_CHILD", role.c_str(), 1);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    char line[] = "C:\\tests\\fxsend_tests";
    bool ok = CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
    unsetenv("FXSEND_CHILD");
    return ok;
  }
  int Wait() {
    DWORD code = 99;
    if (WaitForSingleObject(pi.hProcess, kStartLimit) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
  }
};

TEST(FaxProcessMutex, TwoProcessesSendingAtOnceAreNeverInsideTogether) {
  Plant("faxif.dll", "fxt_faxif_fwd");
  Plant("fxinner.dll", "fxt_faxif_script");
  Plant("faximage.dll", "fxt_faximage_script");
  tltest::WriteRootFile("c/jobs/a.tif", kJob);
  tltest::WriteRootFile("c/jobs/b.tif", kJob);
  HMODULE fwd = LoadLibraryA("C:\\WINDOWS\\system32\\faxif.dll");
  ASSERT_NE(fwd, nullptr);
  auto reset = reinterpret_cast<void(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(fwd, "FwdReset")));
  auto counters =
      reinterpret_cast<void(WINAPI*)(LONG*, LONG*)>(reinterpret_cast<void*>(GetProcAddress(fwd, "FwdCounters")));
  ASSERT_TRUE(reset && counters);
  reset();
  Child a, b;
  ASSERT_TRUE(a.Start("send"));
  ASSERT_TRUE(b.Start("send2"));
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  LONG calls = 0, most = 0;
  counters(&calls, &most);
  // Per process: init, open, 3 × (start, 3 pieces at most, end), one poll,
  // the send information, close, shutdown.
  EXPECT_GE(calls, 2 * 17);
  EXPECT_EQ(most, 1) << "two callers were inside the device interface at once";
  FreeLibrary(fwd);
}

class HeldMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    Plant("faxif.dll", "fxt_faxif_script");
    CreateDirectoryA("C:\\jobs", nullptr);
    faxif = FxLoadDeviceIf();
    ASSERT_NE(faxif, nullptr);
    ASSERT_EQ(FxOpenProcessMutex(&mutex), 0u);
    held = CreateEventA(nullptr, TRUE, FALSE, "Local\\FxMutexHeld");
  }
  void TearDown() override {
    CloseHandle(held);
    CloseHandle(mutex);
    FxUnloadDeviceIf(faxif);
  }
  HMODULE faxif = nullptr;
  HANDLE mutex = nullptr, held = nullptr;
};

TEST_F(HeldMutex, ACallWaitsForTheOtherProcess) {
  Child c;
  ASSERT_TRUE(c.Start("hold"));
  ASSERT_EQ(WaitForSingleObject(held, kStartLimit), WAIT_OBJECT_0);
  EXPECT_EQ(FxZysifInitialize(mutex), 0u);
  DWORD returned = GetTickCount();
  EXPECT_EQ(c.Wait(), 0);
  std::string released = tltest::ReadRootFile("c/jobs/released");
  ASSERT_EQ(released.size(), sizeof(DWORD));
  DWORD tick = 0;
  memcpy(&tick, released.data(), sizeof tick);
  EXPECT_GE(static_cast<LONG>(returned - tick), 0) << "the call ran while the other process held the mutex";
}

TEST_F(HeldMutex, AnAbandonedMutexCountsAsTaken) {
  Child c;
  ASSERT_TRUE(c.Start("die"));
  ASSERT_EQ(WaitForSingleObject(held, kStartLimit), WAIT_OBJECT_0);
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_EQ(FxZysifInitialize(mutex), 0u) << "the call after the owner died";
  EXPECT_EQ(FxZysifShutdown(mutex), 0u) << "and the next";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "released after each call";
  ReleaseMutex(mutex);
}

// The table holds the module for as long as a call through it runs.
TEST(BoundCall, AReleaseAndFreeOnAnotherThreadWaitForTheCallInFlight) {
  Plant("faxif.dll", "fxt_faxif_script");
  Child c;
  ASSERT_TRUE(c.Start("free-in-call"));
  EXPECT_EQ(c.Wait(), 0) << "210s: the set-up or the call failed; 0xC0000005: the call returned into a freed module";
}

}  // namespace
