// SearchPathA: the folders in their order, the default extension, a named
// folder list, a name with a folder part, and the buffer's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Creates an empty file, or empties one that exists, so a test may run again on names left from
// before. The folder must exist already. The ASSERT leaves only this helper, so a failure here is
// recorded while the calling test goes on.
void Touch(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  CloseHandle(h);
}

std::string SystemFolder() {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  return dir;
}

// The current folder and PATH belong to the whole process, so the fixture saves both before a test
// and puts them back after it. The folders and files it makes stay in place.
class SearchPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof cwd, cwd);
    cwd_ = cwd;
    char path[4096] = {};
    DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    // The call answers the length when the value fits, the size needed when it does not, and 0
    // when there is nothing to read. Just a value read whole is marked for restoring.
    hadPath_ = n > 0 && n < sizeof path;
    path_ = path;
    for (const char* dir : {"C:\\sp", "C:\\sp\\cur", "C:\\sp\\p1", "C:\\sp\\p2", "C:\\sp\\sub.dll"})
      CreateDirectoryA(dir, nullptr);
    std::string sys = SystemFolder();
    // CreateDirectoryA makes one level at a time, so the parent comes first: "C:\WINDOWS\system32"
    // is cut at its last backslash to "C:\WINDOWS". Results are ignored because the folders may
    // exist.
    CreateDirectoryA(sys.substr(0, sys.find_last_of('\\')).c_str(), nullptr);
    CreateDirectoryA(sys.c_str(), nullptr);
  }
  void TearDown() override {
    SetCurrentDirectoryA(cwd_.c_str());
    // A null value removes the variable, which differs from setting it to an empty string.
    SetEnvironmentVariableA("PATH", hadPath_ ? path_.c_str() : nullptr);
  }
  std::string cwd_, path_;
  bool hadPath_ = false;
};

TEST_F(SearchPath, FindsInOrderWithTheDefaultExtension) {
  Touch(SystemFolder() + "\\spsys.dll");
  Touch("C:\\sp\\cur\\spcur.dll");
  Touch("C:\\sp\\cur\\spboth.dll");
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  Touch(std::string(windows) + "\\spboth.dll");
  Touch("C:\\sp\\p2\\sppath.dll");
  Touch("C:\\sp\\p1\\spnamed.txt");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\sp\\cur"));
  // The empty entry between the two semicolons must not end the search, and the closing backslash
  // must not be doubled: sppath is still expected as "C:\sp\p2\sppath.dll".
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\sp\\p1;;C:\\sp\\p2\\"));
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
    std::string want;  // empty: not found
  } cases[] = {
      {nullptr, "spsys", ".dll", SystemFolder() + "\\spsys.dll"},
      {nullptr, "SPSYS.DLL", ".dll", SystemFolder() + "\\SPSYS.DLL"},
      {nullptr, "spsys.txt", ".dll", ""},                      // a name with an extension keeps it
      {nullptr, "spboth", ".dll", "C:\\sp\\cur\\spboth.dll"},  // the current folder before the Windows folder
      {nullptr, "sppath", ".dll", "C:\\sp\\p2\\sppath.dll"},   // the PATH setting last
      {nullptr, "spnamed.txt", ".dll", "C:\\sp\\p1\\spnamed.txt"},
      {"C:\\sp\\p2;C:\\sp\\p1", "spnamed.txt", nullptr, "C:\\sp\\p1\\spnamed.txt"},
      {"C:\\sp\\p2", "spsys", ".dll", ""},  // a named list is the only one searched
      {nullptr, "C:\\sp\\cur\\spcur", ".dll", "C:\\sp\\cur\\spcur.dll"},
      {nullptr, "..\\cur\\spcur.dll", nullptr, "C:\\sp\\cur\\spcur.dll"},  // a folder part: from the current folder
      {nullptr, "sub", ".dll", ""},                                        // a folder is no file
      {nullptr, "nothere", ".dll", ""},
  };
  Touch("C:\\sp\\sub.dll\\inner");
  for (const Case& c : cases) {
    char buf[MAX_PATH] = {};
    char* part = nullptr;
    // Cleared for each case, so an error code left by an earlier one cannot satisfy the check
    // below.
    SetLastError(0);
    DWORD n = SearchPathA(c.path, c.name, c.ext, sizeof buf, buf, &part);
    if (c.want.empty()) {
      EXPECT_EQ(n, 0u) << c.name << " found " << buf;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
      continue;
    }
    // The answer keeps the caller's spelling: SPSYS.DLL finds the file made as spsys.dll and comes
    // back in capitals.
    EXPECT_EQ(std::string(buf), c.want) << c.name;
    EXPECT_EQ(n, c.want.size()) << c.name;
    ASSERT_NE(part, nullptr) << c.name;
    // The part pointer marks the file name after the last backslash, "sppath.dll" in
    // "C:\sp\p2\sppath.dll".
    EXPECT_EQ(std::string(part), c.want.substr(c.want.find_last_of('\\') + 1)) << c.name;
  }
}

TEST_F(SearchPath, ShortBufferAnswersTheSizeNeeded) {
  Touch("C:\\sp\\p1\\spsize.dll");
  const std::string want = "C:\\sp\\p1\\spsize.dll";
  char buf[8] = "keep";
  // The path has 19 characters, so the answer is 20, counting the terminator. A successful call
  // would answer 19 without it, which lets a caller tell the two apart by comparing with its
  // buffer size.
  EXPECT_EQ(SearchPathA("C:\\sp\\p1", "spsize", ".dll", sizeof buf, buf, nullptr), want.size() + 1);
  EXPECT_STREQ(buf, "keep");
  // A null buffer of size 0 is a plain question for the size.
  EXPECT_EQ(SearchPathA("C:\\sp\\p1", "spsize", ".dll", 0, nullptr, nullptr), want.size() + 1);
  SetLastError(0);
  // An empty name is a bad parameter, not a search that found nothing, so the default extension is
  // never tried alone.
  EXPECT_EQ(SearchPathA(nullptr, "", ".dll", sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
