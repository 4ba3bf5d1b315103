// Mailslots: names, whole messages in order, time-outs on the scaled clock,
// the reader's close, and datagrams between processes of one root only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tltest.h"
#include "windows.h"

namespace {

constexpr DWORD kLong = 1000000;  // scaled ms: a wait that must succeed

struct Handles {
  std::vector<HANDLE> list;
  HANDLE operator()(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE) list.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

HANDLE OpenWriter(const char* name) {
  return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Write(HANDLE h, const std::string& text) {
  DWORD done = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
}

// One read: the text, or the error prefixed by '!'.
std::string Read(HANDLE h, DWORD room = 64) {
  std::string buf(room, '\0');
  DWORD done = 0;
  if (!ReadFile(h, buf.data(), room, &done, nullptr)) return "!" + std::to_string(GetLastError());
  return buf.substr(0, done);
}

DWORD Pending(HANDLE h, DWORD* next = nullptr) {
  DWORD count = 99, size = 0;
  EXPECT_TRUE(GetMailslotInfo(h, nullptr, &size, &count, nullptr));
  if (next) *next = size;
  return count;
}

TEST(Mailslot, NamesAreCheckedAndComparedWithoutCase) {
  const std::string longest = "\\\\.\\mailslot\\" + std::string(255 - 13, 'n');
  struct Case {
    std::string name;
    DWORD err;  // 0: created
    const char* why;
  } cases[] = {
      {"\\\\.\\mailslot\\one", 0, "one level"},
      {"\\\\.\\mailslot\\Scanner\\QD\\250", 0, "three levels"},
      {"\\\\.\\MailSlot\\Dots.In.Name", 0, "prefix in any case, dots inside a level"},
      {longest, 0, "255 characters"},
      {longest + "n", ERROR_INVALID_NAME, "256 characters"},
      {"\\\\.\\mailslot\\", ERROR_INVALID_NAME, "no level"},
      {"\\\\.\\mailslot\\a\\\\b", ERROR_INVALID_NAME, "empty level"},
      {"\\\\.\\mailslot\\a\\", ERROR_INVALID_NAME, "empty last level"},
      {"\\\\.\\mailslot\\..", ERROR_INVALID_NAME, "climbing level"},
      {"\\\\.\\mailslot\\a\\.\\b", ERROR_INVALID_NAME, "dot level"},
      {"\\\\.\\mailslot\\a|b", ERROR_INVALID_NAME, "character no file name holds"},
      {"\\\\.\\mailslot\\a/b", ERROR_INVALID_NAME, "slash"},
      {"\\\\.\\mailslot\\a\tb", ERROR_INVALID_NAME, "control character"},
      {"\\\\.\\pipe\\a", ERROR_INVALID_NAME, "not a mailslot"},
      {"mailslot\\a", ERROR_INVALID_NAME, "no device prefix"},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HANDLE h = CreateMailslotA(c.name.c_str(), 0, 0, nullptr);
    if (c.err == 0) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.why << " error " << GetLastError();
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.why;
      EXPECT_EQ(GetLastError(), c.err) << c.why;
    }
  }
  SetLastError(0);
  EXPECT_EQ(CreateMailslotA(nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST(Mailslot, ASecondCreatorIsRefusedUnderAnySpelling) {
  Handles H;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  HANDLE first = H(CreateMailslotA("\\\\.\\mailslot\\Scanner\\QD250", 8, 0, &sa));
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  for (const char* again : {"\\\\.\\mailslot\\Scanner\\QD250", "\\\\.\\MAILSLOT\\scanner\\qd250"}) {
    SetLastError(0);
    EXPECT_EQ(CreateMailslotA(again, 8, 0, nullptr), INVALID_HANDLE_VALUE) << again;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << again;
  }
  // Double-byte characters are compared as they stand: 0x81 0x41 and 0x81 0x61
  // are two characters of code page 936, not one in two cases.
  HANDLE upper = H(CreateMailslotA("\\\\.\\mailslot\\\x81\x41", 0, 0, nullptr));
  ASSERT_NE(upper, INVALID_HANDLE_VALUE);
  HANDLE lower = H(CreateMailslotA("\\\\.\\mailslot\\\x81\x61", 0, 0, nullptr));
  EXPECT_NE(lower, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(CreateMailslotA("\\\\.\\MAILSLOT\\\x81\x41", 0, 0, nullptr), INVALID_HANDLE_VALUE);
  // A writer reaches it under another spelling.
  HANDLE w = H(OpenWriter("\\\\.\\mailslot\\SCANNER\\qd250"));
  ASSERT_NE(w, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(Write(w, "hello"));
  EXPECT_EQ(Read(first), "hello");
}

TEST(Mailslot, AWriterNeedsAnExistingMailslot) {
  SetLastError(0);
  EXPECT_EQ(OpenWriter("\\\\.\\mailslot\\nobody\\here"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Closed: the name is gone with the reader.
  HANDLE r = CreateMailslotA("\\\\.\\mailslot\\brief", 0, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(r));
  SetLastError(0);
  EXPECT_EQ(OpenWriter("\\\\.\\mailslot\\brief"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Mailslot, MessagesArriveWholeAndInOrder) {
  Handles H;
  HANDLE r = H(CreateMailslotA("\\\\.\\mailslot\\order", 0, 0, nullptr));
  HANDLE w = H(OpenWriter("\\\\.\\mailslot\\order"));
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD max = 1, next = 0, count = 9, timeout = 7;
  ASSERT_TRUE(GetMailslotInfo(r, &max, &next, &count, &timeout));
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(next, MAILSLOT_NO_MESSAGE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(timeout, 0u);
  const std::vector<std::string> sent = {"first", std::string(3, '\0'), "", std::string(4000, 'x'), "last"};
  for (const std::string& m : sent) ASSERT_TRUE(Write(w, m));
  // What WriteFile delivered is there at once.
  EXPECT_EQ(Pending(r, &next), sent.size());
  EXPECT_EQ(next, 5u);
  for (const std::string& m : sent) EXPECT_EQ(Read(r, 4096), m);
  EXPECT_EQ(Read(r), "!" + std::to_string(ERROR_SEM_TIMEOUT));
  // Each end refuses the other's operation.
  DWORD done = 0;
  char c;
  EXPECT_FALSE(ReadFile(w, &c, 1, &done, nullptr));
  EXPECT_FALSE(WriteFile(r, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Only a reader's handle answers the mailslot calls.
  EXPECT_FALSE(GetMailslotInfo(w, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE ev = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(SetMailslotInfo(ev, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Mailslot, SizeLimitsKeepMessagesWhole) {
  Handles H;
  HANDLE r = H(CreateMailslotA("\\\\.\\mailslot\\eight", 8, 0, nullptr));
  HANDLE w = H(OpenWriter("\\\\.\\mailslot\\eight"));
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  // Over the maximum: refused, nothing delivered.
  EXPECT_FALSE(Write(w, "123456789"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(Write(w, "12345678"));
  DWORD next = 0;
  EXPECT_EQ(Pending(r, &next), 1u);
  EXPECT_EQ(next, 8u);
  // A short buffer fails and leaves the message for a larger one.
  EXPECT_EQ(Read(r, 4), "!" + std::to_string(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Pending(r), 1u);
  EXPECT_EQ(Read(r, 8), "12345678");
  // A maximum beyond what the layer carries is refused.
  SetLastError(0);
  EXPECT_EQ(CreateMailslotA("\\\\.\\mailslot\\huge", 1u << 24, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Mailslot, ReadsWaitTheirTimeOut) {
  struct Case {
    DWORD create, set;  // set: ~0u leaves the time-out of the creation
    DWORD wait;         // what the read must wait, scaled ms
    const char* why;
  } cases[] = {
      {0, ~0u, 0, "no wait"},
      {20000, ~0u, 20000, "20 s"},
      {MAILSLOT_WAIT_FOREVER, 10000, 10000, "forever, then set to 10 s before the read"},
      {0, 15000, 15000, "set from none to 15 s"},
  };
  // A read may end up to 1 s of real time late on a loaded machine (at the
  // tests' scale), still far below the 10 s to 20 s a wait on the unscaled
  // clock would take.
  constexpr DWORD kLate = 100000;
  for (const Case& c : cases) {
    HANDLE r = CreateMailslotA("\\\\.\\mailslot\\timeouts", 16, c.create, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE) << c.why;
    if (c.set != ~0u) {
      ASSERT_TRUE(SetMailslotInfo(r, c.set)) << c.why;
    }
    DWORD timeout = 0;
    ASSERT_TRUE(GetMailslotInfo(r, nullptr, nullptr, nullptr, &timeout));
    EXPECT_EQ(timeout, c.set != ~0u ? c.set : c.create) << c.why;
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Read(r), "!" + std::to_string(ERROR_SEM_TIMEOUT)) << c.why;
    ULONGLONG took = GetTickCount64() - start;
    EXPECT_GE(took + 1, c.wait) << c.why;  // the tick count has 1 ms steps
    EXPECT_LT(took, c.wait + kLate) << c.why;
    CloseHandle(r);
  }
}

// The read runs on a thread of its own and the test bounds its wait: a
// message that wakes no reader fails the test, and closing the reader then
// ends the read, so that nothing hangs.
TEST(MailslotThreads, AReadWaitingForeverTakesTheNextMessage) {
  HANDLE r = CreateMailslotA("\\\\.\\mailslot\\forever", 0, MAILSLOT_WAIT_FOREVER, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  Handles H;
  HANDLE done = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  constexpr DWORD kDelay = 300;
  ULONGLONG start = GetTickCount64(), took = 0;
  std::string got;
  std::thread reader([&] {
    got = Read(r);
    took = GetTickCount64() - start;
    SetEvent(done);
  });
  bool sent = false;
  std::thread writer([&] {
    Sleep(kDelay);
    HANDLE w = OpenWriter("\\\\.\\mailslot\\forever");
    sent = w != INVALID_HANDLE_VALUE && Write(w, "late");
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  });
  writer.join();
  EXPECT_TRUE(sent);
  const bool woke = sent && WaitForSingleObject(done, kDelay + 600000) == WAIT_OBJECT_0;
  EXPECT_TRUE(!sent || woke) << "the message woke no reader";
  CloseHandle(r);
  reader.join();
  if (!woke) return;
  EXPECT_EQ(got, "late");
  EXPECT_GE(took + 1, kDelay);
}

TEST(MailslotThreads, ClosingTheReaderEndsAWaitingRead) {
  HANDLE r = CreateMailslotA("\\\\.\\mailslot\\closing", 0, MAILSLOT_WAIT_FOREVER, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  HANDLE w = OpenWriter("\\\\.\\mailslot\\closing");
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  std::string got;
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    reading = true;
    got = Read(r);
  });
  while (!reading) Sleep(1);
  Sleep(5000);  // well inside its read by now
  ASSERT_TRUE(CloseHandle(r));
  reader.join();
  EXPECT_EQ(got, "!" + std::to_string(ERROR_OPERATION_ABORTED));
  // The writer of the closed mailslot fails, even once the name is taken again.
  EXPECT_FALSE(Write(w, "lost"));
  HANDLE again = CreateMailslotA("\\\\.\\mailslot\\closing", 0, 0, nullptr);
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_FALSE(Write(w, "lost"));
  EXPECT_EQ(Pending(again), 0u);
  CloseHandle(w);
  CloseHandle(again);
}

TEST(MailslotThreads, ADuplicateHandleKeepsTheMailslot) {
  HANDLE r = CreateMailslotA("\\\\.\\mailslot\\dup", 0, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), r, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(CloseHandle(r));
  HANDLE w = OpenWriter("\\\\.\\mailslot\\dup");
  ASSERT_NE(w, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(Write(w, "still"));
  ASSERT_TRUE(SetMailslotInfo(dup, kLong));
  EXPECT_EQ(Read(dup), "still");
  CloseHandle(w);
  CloseHandle(dup);
}

class MailslotProcesses : public ::testing::Test {
 protected:
  void SetUp() override { tltest::LinkRootFile("c/tools/tlchild_ipc.exe", tltest::Program("tlchild_ipc")); }

  DWORD RunChild(const std::string& args) {
    std::string line = "C:\\tools\\tlchild_ipc.exe " + args;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1000;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
    DWORD code = 1001;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }
};

TEST_F(MailslotProcesses, AnotherProcessOfTheRootWritesMessages) {
  Handles H;
  HANDLE r = H(CreateMailslotA("\\\\.\\mailslot\\Scanner\\QD\\250", 8, kLong, nullptr));
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RunChild("mailslot-write \\\\.\\MAILSLOT\\scanner\\qd\\250 one two three"), 0u);
  EXPECT_EQ(Read(r), "one");
  EXPECT_EQ(Read(r), "two");
  EXPECT_EQ(Read(r), "three");
  // The child's message over the maximum is refused in the child.
  EXPECT_EQ(RunChild("mailslot-write \\\\.\\mailslot\\scanner\\qd\\250 123456789"),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RunChild("mailslot-write \\\\.\\mailslot\\scanner\\other x"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Pending(r), 0u);
}

TEST_F(MailslotProcesses, AMailslotOfAnotherProcessLivesWithIt) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "mailslot-ready");
  ASSERT_TRUE(ready);
  std::string line = "C:\\tools\\tlchild_ipc.exe mailslot-read \\\\.\\mailslot\\FaxEvent\\QD250 mailslot-ready";
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
  // This process cannot take the name while the child holds it.
  SetLastError(0);
  EXPECT_EQ(CreateMailslotA("\\\\.\\mailslot\\faxevent\\qd250", 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE w = OpenWriter("\\\\.\\mailslot\\faxevent\\qd250");
  ASSERT_NE(w, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(Write(w, std::string("\x0a\0\0\0\x1c\0\0\0", 8)));  // an 8-byte event record
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 8u);
  // Its mailslot ended with the process: writers fail, the name is free.
  EXPECT_FALSE(Write(w, "late"));
  SetLastError(0);
  EXPECT_EQ(OpenWriter("\\\\.\\mailslot\\faxevent\\qd250"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE mine = CreateMailslotA("\\\\.\\mailslot\\faxevent\\qd250", 0, 0, nullptr);
  EXPECT_NE(mine, INVALID_HANDLE_VALUE);
  CloseHandle(mine);
  CloseHandle(w);
  CloseHandle(ready);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(MailslotProcesses, AnotherRootSeesNothing) {
  Handles H;
  HANDLE r = H(CreateMailslotA("\\\\.\\mailslot\\shared\\name", 0, 0, nullptr));
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // The same program under a root of its own, started by the host.
  std::string other = tltest::Root() + "-other";
  std::filesystem::create_directories(other);
  std::string cmd = "TESSALINE_ROOT='" + other + "' '" + tltest::Program("tlchild_ipc") +
                    "' mailslot-write '\\\\.\\mailslot\\shared\\name' x";
  int status = std::system(cmd.c_str());
  std::filesystem::remove_all(other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ERROR_FILE_NOT_FOUND);
  // And this root's own process reaches it.
  EXPECT_EQ(RunChild("mailslot-write \\\\.\\mailslot\\shared\\name x"), 0u);
  SetMailslotInfo(r, kLong);
  EXPECT_EQ(Read(r), "x");
}

}  // namespace
