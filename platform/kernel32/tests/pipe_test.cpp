// Anonymous pipes: a record written by a parent and read whole by a child
// through the inherited read end, the broken-pipe answers of both ends, and
// an end that is not inheritable staying out of the child.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tltest.h"
#include "windows.h"

namespace {

constexpr DWORD kLong = 1000000;

class Pipe : public ::testing::Test {
 protected:
  void SetUp() override { tltest::LinkRootFile("c/tools/tlchild_pipe.exe", tltest::Program("tlchild_pipe")); }

  // Runs the child to its end; its exit code.
  static DWORD Run(const std::string& args) {
    std::string line = "C:\\tools\\tlchild_pipe.exe " + args;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << line << " error " << GetLastError();
      return 999;
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLong), WAIT_OBJECT_0);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }

  static std::string Number(HANDLE h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }
};

TEST_F(Pipe, ChildReadsTheRecordThroughTheInheritedEnd) {
  for (DWORD size : {488u, 4096u}) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    ASSERT_TRUE(SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0));
    EXPECT_EQ(GetFileType(r), static_cast<DWORD>(FILE_TYPE_PIPE));
    std::string record(size, '\0');
    for (DWORD i = 0; i < size; ++i) record[i] = static_cast<char>(i * 7 + 1);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(w, record.data(), size, &done, nullptr));
    EXPECT_EQ(done, size);
    ASSERT_TRUE(CloseHandle(w));
    // The child reads the record whole, then finds the pipe broken: the
    // parent's write end is gone and its own was never inherited.
    EXPECT_EQ(Run("read " + Number(r) + " C:\\got.bin"), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << size;
    EXPECT_EQ(tltest::ReadRootFile("c/got.bin"), record) << size;
    CloseHandle(r);
  }
}

TEST_F(Pipe, ReadWaitsForAWriteAndGetsItWhole) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  std::string got(8192, '\0');
  DWORD n = 0;
  BOOL ok = FALSE;
  std::thread reader([&] { ok = ReadFile(r, got.data(), 8192, &n, nullptr); });
  std::string data(4096, 'x');
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(w, data.data(), 4096, &done, nullptr));
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(n, 4096u);
  CloseHandle(r);
  CloseHandle(w);
}

TEST_F(Pipe, ShortWriteThenCloseAndTheWrongDirection) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  char b[64];
  DWORD n = 99;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(w, b, sizeof b, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(WriteFile(w, "abcdefghij", 10, &n, nullptr));
  ASSERT_TRUE(CloseHandle(w));
  ASSERT_TRUE(ReadFile(r, b, sizeof b, &n, nullptr));
  EXPECT_EQ(std::string(b, n), "abcdefghij");
  SetLastError(0);
  EXPECT_FALSE(ReadFile(r, b, sizeof b, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(n, 0u);
  CloseHandle(r);

  // A write with no reader left is a broken pipe too, not a signal.
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  ASSERT_TRUE(CloseHandle(r));
  SetLastError(0);
  EXPECT_FALSE(WriteFile(w, "abc", 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(w);
  EXPECT_FALSE(CreatePipe(nullptr, &w, nullptr, 0));
}

TEST_F(Pipe, EndsNotInheritableStayOutOfTheChild) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  EXPECT_EQ(Run("probe " + Number(r)), 0u);
  EXPECT_EQ(Run("probe " + Number(w)), 0u);
  // Still the parent's: nothing of the pipe went to the child.
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "ok", 2, &n, nullptr));
  char b[4];
  ASSERT_TRUE(ReadFile(r, b, sizeof b, &n, nullptr));
  EXPECT_EQ(n, 2u);
  CloseHandle(r);
  CloseHandle(w);
}

}  // namespace
