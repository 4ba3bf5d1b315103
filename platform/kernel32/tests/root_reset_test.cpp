// The fresh machine every test starts on: what the reset empties, and what
// it keeps because live processes (this one included) still use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "file_test_util.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "tltest.h"
#include "windows.h"

namespace {

TEST(RootReset, EmptiesTheMachineAndKeepsLiveObjects) {
  // A machine as a test may leave it.
  ASSERT_TRUE(CreateDirectoryA("C:\\Left", nullptr));
  ASSERT_TRUE(filetest::WriteAll("C:\\Left\\over.txt", "x"));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Left"));
  tl::Identity nine;
  ASSERT_TRUE(tl::ApplyVersionName("98", &nine));
  ASSERT_TRUE(tl::WriteIdentityFile(nine));
  tl::Identity me;
  me.computerName = "OVERRIDE";
  tl::SetIdentityForTesting(&me);
  tltest::WriteRootFile("d/other-drive.txt", "y");
  HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "Global\\Survives");
  ASSERT_NE(named, nullptr);
  HANDLE open = CreateFileA("C:\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);

  tl::ResetRootForTesting();

  struct stat st;
  EXPECT_NE(stat((tltest::Root() + "/c/Left").c_str(), &st), 0);
  EXPECT_NE(stat((tltest::Root() + "/d").c_str(), &st), 0);
  EXPECT_NE(stat(tl::IdentityFilePath().c_str(), &st), 0);
  char buf[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 3u);
  EXPECT_STREQ(buf, "C:\\");
  EXPECT_EQ(tl::CurrentIdentity()->computerName, "TESSALINE");  // no override, no settings file
  EXPECT_FALSE(tl::CurrentIdentity()->Is9x());
  // Objects and open files of live processes stay usable.
  EXPECT_TRUE(SetEvent(named));
  HANDLE again = OpenEventA(SYNCHRONIZE, FALSE, "Global\\Survives");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(open, "z", 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  CloseHandle(again);
  CloseHandle(named);
  CloseHandle(open);
  // The machine works as a fresh one.
  EXPECT_FALSE(filetest::WriteAll("C:\\Left\\new.txt", "n"));  // its folder is gone
  EXPECT_TRUE(CreateDirectoryA("C:\\Left", nullptr));
}

}  // namespace
