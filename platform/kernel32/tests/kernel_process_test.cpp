// Processes and objects shared between processes, with tlchild_kernel as the
// second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/kobjects.h"
#include "tltest.h"
#include "windows.h"

extern char** environ;

namespace {

// Generous time-out for waits that must succeed (scaled milliseconds).
constexpr DWORD kLong = 1000000;

class KernelProcess : public ::testing::Test {
 protected:
  void SetUp() override { tltest::LinkRootFile("c/tools/tlchild_kernel.exe", tltest::Program("tlchild_kernel")); }

  // Starts the child with the arguments; the handles are closed at the end.
  PROCESS_INFORMATION Start(const std::string& args, BOOL inherit = FALSE, DWORD flags = 0) {
    std::string line = "C:\\tools\\tlchild_kernel.exe " + args;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &si, &pi))
        << line << " error " << GetLastError();
    if (pi.hProcess) opened_.push_back(pi.hProcess);
    if (pi.hThread) opened_.push_back(pi.hThread);
    return pi;
  }

  // Waits for the child and gives its exit code.
  DWORD Finish(const PROCESS_INFORMATION& pi) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    return code;
  }

  HANDLE Keep(HANDLE h) {
    opened_.push_back(h);
    return h;
  }

  void TearDown() override {
    for (HANDLE h : opened_) CloseHandle(h);
  }

  std::vector<HANDLE> opened_;
};

TEST_F(KernelProcess, ExitCodesAndProcessHandles) {
  PROCESS_INFORMATION pi = Start("exit 0x12345");
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(Finish(pi), 0x12345u);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);  // primary thread ended with it
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 0x12345u);

  PROCESS_INFORMATION small = Start("exit 3");
  EXPECT_EQ(Finish(small), 3u);
  EXPECT_EQ(Finish(Start("no-such-command")), 99u);
}

TEST_F(KernelProcess, StillActiveUntilTerminated) {
  Keep(CreateEventA(nullptr, TRUE, FALSE, "ready"));
  HANDLE m = Keep(CreateMutexA(nullptr, FALSE, "Global\\HangMutex"));
  PROCESS_INFORMATION pi = Start("abandon-mutex Global\\HangMutex ready hang");
  HANDLE ready = Keep(OpenEventA(SYNCHRONIZE, FALSE, "ready"));
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 100), (DWORD)WAIT_TIMEOUT);
  // Another handle by process id names the same process.
  HANDLE byId = Keep(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId));
  ASSERT_TRUE(byId);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(Finish(pi), 9u);
  EXPECT_EQ(WaitForSingleObject(byId, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(byId, &code));
  EXPECT_EQ(code, 9u);
  // The mutex the killed child held is abandoned.
  EXPECT_EQ(WaitForSingleObject(m, kLong), (DWORD)WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));  // already ended
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

// The liveness the shared tables ask of another process's entries: a
// process found alive is held and asked again cheaply, and its end, by a
// signal from outside the layer, is seen at once, before and after it is
// reaped; a start time that is not the process's own never matches.
TEST(ProcessAlive, SeesAnotherProcessEnd) {
  pid_t pid = 0;
  char prog[] = "/bin/sleep", arg[] = "1000";
  char* argv[] = {prog, arg, nullptr};
  ASSERT_EQ(posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);
  uint64_t start = 0;
  for (int i = 0; i < 1000 && start == 0; ++i) start = tl::ProcessStartTime(pid);
  ASSERT_NE(start, 0u);
  EXPECT_TRUE(tl::ProcessAlive(pid, start));
  EXPECT_TRUE(tl::ProcessAlive(pid, start));  // from the held process
  EXPECT_FALSE(tl::ProcessAlive(pid, start + 1));
  EXPECT_TRUE(tl::ProcessAlive(pid, start));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  EXPECT_FALSE(tl::ProcessAlive(pid, start));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(tl::ProcessAlive(pid, start));
  EXPECT_FALSE(tl::ProcessAlive(-1, start));
}

TEST_F(KernelProcess, NamedMutexExcludesASecondProcess) {
  HANDLE m = Keep(CreateMutexA(nullptr, TRUE, "Global\\Exclusive"));
  ASSERT_TRUE(m);
  EXPECT_EQ(Finish(Start("try-mutex Global\\Exclusive")), 1u);  // refused while we own it
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(Finish(Start("try-mutex Global\\Exclusive")), 0u);

  // The child owns it: we are excluded until it releases.
  Keep(CreateEventA(nullptr, TRUE, FALSE, "Local\\held"));
  Keep(CreateEventA(nullptr, TRUE, FALSE, "Local\\go"));
  PROCESS_INFORMATION pi = Start("hold-mutex Global\\Exclusive held go");
  HANDLE held = Keep(OpenEventA(SYNCHRONIZE, FALSE, "held"));
  HANDLE go = Keep(OpenEventA(EVENT_MODIFY_STATE, FALSE, "go"));
  ASSERT_EQ(WaitForSingleObject(held, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 200), (DWORD)WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(m, kLong), WAIT_OBJECT_0);  // released, not abandoned
  EXPECT_EQ(Finish(pi), 0u);
  ReleaseMutex(m);
}

TEST_F(KernelProcess, ChildEndingWhileOwningAbandonsTheMutex) {
  struct Case {
    const char* how;
    DWORD exitCode;
  };
  for (Case c : {Case{"exit", 5}, Case{"return", 6}}) {
    SCOPED_TRACE(c.how);
    HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\Kept");
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Global\\kept-ready");
    PROCESS_INFORMATION pi = Start(std::string("abandon-mutex Global\\Kept kept-ready ") + c.how);
    ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, kLong), (DWORD)WAIT_ABANDONED);
    EXPECT_EQ(Finish(pi), c.exitCode);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // reported once
    ReleaseMutex(m);
    CloseHandle(m);
    CloseHandle(ready);
  }
}

TEST_F(KernelProcess, NamedEventSetInAnotherProcess) {
  HANDLE ev = Keep(CreateEventA(nullptr, FALSE, FALSE, "Global\\FromChild"));
  PROCESS_INFORMATION pi = Start("set-event local\\fromchild");
  EXPECT_EQ(WaitForSingleObject(ev, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(Finish(pi), 0u);
}

TEST_F(KernelProcess, InheritableHandlesArriveUnderTheSameNumber) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE inh = Keep(CreateEventA(&sa, TRUE, FALSE, nullptr));
  HANDLE priv = Keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  char args[64];
  snprintf(args, sizeof args, "signal-inherited %#lx %#lx", (unsigned long)(uintptr_t)inh,
           (unsigned long)(uintptr_t)priv);
  EXPECT_EQ(Finish(Start(args, TRUE)), 0u);
  EXPECT_EQ(WaitForSingleObject(inh, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(priv, 0), (DWORD)WAIT_TIMEOUT);

  // Without bInheritHandles nothing is inherited.
  ResetEvent(inh);
  snprintf(args, sizeof args, "signal-inherited %#lx", (unsigned long)(uintptr_t)inh);
  EXPECT_EQ(Finish(Start(args, FALSE)), 11u);
  EXPECT_EQ(WaitForSingleObject(inh, 0), (DWORD)WAIT_TIMEOUT);

  // SetHandleInformation makes a handle inheritable.
  ASSERT_TRUE(SetHandleInformation(priv, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  snprintf(args, sizeof args, "signal-inherited %#lx", (unsigned long)(uintptr_t)priv);
  EXPECT_EQ(Finish(Start(args, TRUE)), 0u);
  EXPECT_EQ(WaitForSingleObject(priv, 0), WAIT_OBJECT_0);
}

// An unnamed object used only in this process so far is handed to a child
// while a thread of ours sleeps on it: the child's signal wakes the thread.
TEST_F(KernelProcess, ObjectInheritedWhileAThreadWaitsOnIt) {
  HANDLE ev = Keep(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForSingleObject(ev, kLong); });
  Sleep(100);
  HANDLE inh = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &inh, 0, TRUE, DUPLICATE_SAME_ACCESS));
  Keep(inh);
  char args[64];
  snprintf(args, sizeof args, "signal-inherited %#lx", (unsigned long)(uintptr_t)inh);
  EXPECT_EQ(Finish(Start(args, TRUE)), 0u);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);  // auto-reset: taken once
}

TEST_F(KernelProcess, InheritedObjectOutlivesTheParentsHandle) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE ev = CreateEventA(&sa, TRUE, FALSE, "Global\\Outlives");
  char args[64];
  snprintf(args, sizeof args, "signal-inherited %#lx", (unsigned long)(uintptr_t)ev);
  PROCESS_INFORMATION pi = Start(args, TRUE, CREATE_SUSPENDED);
  CloseHandle(ev);  // the child's reference keeps the object
  HANDLE again = Keep(OpenEventA(SYNCHRONIZE, FALSE, "Global\\Outlives"));
  ASSERT_TRUE(again);
  ResumeThread(pi.hThread);
  EXPECT_EQ(Finish(pi), 0u);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
}

TEST_F(KernelProcess, SuspendedChildRunsOnResume) {
  HANDLE ev = Keep(CreateEventA(nullptr, TRUE, FALSE, "Global\\Resumed"));
  PROCESS_INFORMATION pi = Start("set-event Global\\Resumed", FALSE, CREATE_SUSPENDED);
  EXPECT_EQ(WaitForSingleObject(ev, 300), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(WaitForSingleObject(ev, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(Finish(pi), 0u);
  EXPECT_EQ(ResumeThread(pi.hThread), 0u);
}

TEST_F(KernelProcess, UnquotedCommandLineTriesEachPrefix) {
  tltest::LinkRootFile("c/Program Files/x.exe", tltest::Program("tlchild_kernel"));
  std::error_code ec;
  std::filesystem::remove(tltest::Root() + "/c/PROGRAM", ec);
  const std::string line = "C:\\Program Files\\x.exe report out.txt";
  auto run = [&](const std::string& cmd) {
    std::string buf = cmd;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << cmd << " error " << GetLastError();
    opened_.push_back(pi.hProcess);
    opened_.push_back(pi.hThread);
    Finish(pi);
    std::string out = tltest::ReadRootFile("out.txt");
    std::string argv0 = out.substr(0, out.find('\n'));
    std::string cmdline = out.substr(out.find('\n') + 1);
    if (!cmdline.empty() && cmdline.back() == '\n') cmdline.pop_back();
    EXPECT_EQ(cmdline, cmd);
    return argv0;
  };
  EXPECT_TRUE(run(line).ends_with("/c/Program Files/x.exe"));
  // A program at the shorter prefix ("C:\Program" + ".exe", here without
  // the suffix) is what Windows starts: the reason to quote the path.
  tltest::LinkRootFile("c/PROGRAM", tltest::Program("tlchild_kernel"));
  EXPECT_TRUE(run(line).ends_with("/c/PROGRAM"));
  EXPECT_TRUE(run("\"C:\\Program Files\\x.exe\" report out.txt").ends_with("/c/Program Files/x.exe"));
  // lpApplicationName is taken as it stands.
  std::string buf = line;
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(
      CreateProcessA("C:\\Program Files\\x.exe", buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  opened_.push_back(pi.hProcess);
  opened_.push_back(pi.hThread);
  Finish(pi);
  EXPECT_NE(tltest::ReadRootFile("out.txt").find("/c/Program Files/x.exe\n"), std::string::npos);
}

TEST_F(KernelProcess, BareNameSearchAndCurrentDirectory) {
  tltest::WriteRootFile("c/work/.keep", "");
  std::string cmd = "tlchild_kernel report here.txt";
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\work", &si, &pi))
      << GetLastError();
  opened_.push_back(pi.hProcess);
  opened_.push_back(pi.hThread);
  EXPECT_EQ(Finish(pi), 0u);
  EXPECT_NE(tltest::ReadRootFile("here.txt").find("tlchild_kernel"), std::string::npos);
}

TEST_F(KernelProcess, BadArgumentsAnswerPlatformErrors) {
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  std::string missing = "C:\\tools\\missing.exe";
  struct Case {
    const char* app;
    char* line;
    const char* dir;
    LPSTARTUPINFOA si;
    LPPROCESS_INFORMATION pi;
    DWORD err;
  };
  std::string good = "C:\\tools\\tlchild_kernel.exe exit 0";
  for (const Case& c : {Case{nullptr, nullptr, nullptr, &si, &pi, ERROR_INVALID_PARAMETER},
                        Case{nullptr, missing.data(), nullptr, &si, &pi, ERROR_FILE_NOT_FOUND},
                        Case{nullptr, good.data(), nullptr, nullptr, &pi, ERROR_INVALID_PARAMETER},
                        Case{nullptr, good.data(), nullptr, &si, nullptr, ERROR_INVALID_PARAMETER},
                        Case{nullptr, good.data(), "C:\\no\\such\\dir", &si, &pi, ERROR_DIRECTORY},
                        Case{"C:\\tools\\tlchild_kernel", good.data(), nullptr, &si, &pi, ERROR_FILE_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(c.app, c.line, nullptr, nullptr, FALSE, 0, nullptr, c.dir, c.si, c.pi));
    EXPECT_EQ(GetLastError(), c.err) << (c.line ? c.line : "(null)");
  }
  DWORD code;
  EXPECT_FALSE(GetExitCodeProcess((HANDLE)(uintptr_t)0x7ff0, &code));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  HANDLE ev = Keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(GetExitCodeProcess(ev, &code));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TerminateProcess(ev, 1));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // Processes outside this machine root cannot be opened.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, (DWORD)getppid()), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// A process that makes named objects without end stops at its own quota of
// the root's object table; the other processes of the root can still make
// objects, threads and waits that need a shared slot.
TEST_F(KernelProcess, OneProcessCannotStarveTheOthersOfKernelObjects) {
  HANDLE go = Keep(CreateEventA(nullptr, TRUE, FALSE, "hog-go"));
  HANDLE ready = Keep(CreateEventA(nullptr, TRUE, FALSE, "hog-ready"));
  PROCESS_INFORMATION pi = Start("hog-events Global\\Hog hog.txt hog-ready hog-go");
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  unsigned childCount = 0;
  unsigned long childErr = 0;
  ASSERT_EQ(sscanf(tltest::ReadRootFile("hog.txt").c_str(), "%u %lu", &childCount, &childErr), 2);
  EXPECT_EQ(childErr, (unsigned long)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_LE(childCount, tl::kProcessSlotQuota);
  EXPECT_GE(childCount, tl::kProcessSlotQuota - 8) << "the child's own few objects aside, its whole quota";

  // This process, meanwhile: each of these needs a slot of the shared table.
  HANDLE mine = Keep(CreateEventA(nullptr, TRUE, FALSE, "Global\\Mine"));
  EXPECT_NE(mine, nullptr) << GetLastError();
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 7; }, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr) << GetLastError();
  Keep(thread);
  EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
  HANDLE two[2] = {Keep(CreateEventA(nullptr, TRUE, FALSE, nullptr)), Keep(CreateEventA(nullptr, TRUE, TRUE, nullptr))};
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 0), WAIT_OBJECT_0 + 1);

  // Its own quota ends its own run of objects, with the same answer.
  const uint32_t inUse = tl::SelfSlotsInUse();
  ASSERT_GT(inUse, 0u);  // the objects above, at least
  ASSERT_LT(inUse, tl::kProcessSlotQuota);
  std::vector<HANDLE> made;
  for (HANDLE h; made.size() < tl::kSlotCount &&
                 (h = CreateEventA(nullptr, TRUE, FALSE, ("Global\\Own" + std::to_string(made.size())).c_str()));)
    made.push_back(h);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(made.size(), tl::kProcessSlotQuota - inUse);
  for (HANDLE h : made) CloseHandle(h);
  HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "Global\\Own0");
  EXPECT_NE(again, nullptr);
  CloseHandle(again);

  ASSERT_TRUE(SetEvent(go));
  EXPECT_EQ(Finish(pi), 0u);
}

TEST(KernelCommandLine, OwnCommandLineNamesThisProgram) {
  std::string line = GetCommandLineA();
  EXPECT_NE(line.find("tests"), std::string::npos) << line;
  EXPECT_EQ(GetCommandLineA(), GetCommandLineA());
}

}  // namespace
