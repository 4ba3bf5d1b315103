/*
 * Checks which opens of one file may exist together, within a process and between two, and how
 * open handles, attributes and current directories limit deleting, moving and removing. Each test
 * sets up files on C:, makes a call and compares both the result and GetLastError. Where a second
 * process is needed, filetest::Child holds a file or a current directory until it is released or
 * killed. The order of steps within a test matters, since later checks rely on earlier handles
 * being closed and earlier files being left in place or gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "file_test_util.h"
#include "tltest.h"
#include "windows.h"

namespace {

using filetest::Child;
using filetest::Open;

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Used where the newer open should object to nothing, so that a refusal can only come from what
// the earlier open does not share.
constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The check runs both ways: the second access must be allowed by the first share mode, and the
// first access by the second share mode. A writer that shares read and write still blocks a reader
// that shares only read, because that reader does not accept a writer. DELETE counts as an access
// of its own and needs FILE_SHARE_DELETE.
TEST(FileShare, SecondOpenInSameProcessFollowsShareModes) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool allowed;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kAll, false},  // first does not share write
      {GENERIC_READ, 0, GENERIC_READ, kAll, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ,
       false},  // second refuses writer
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {kRW, 0, 0, kAll, true},  // an open without data access conflicts with nobody
      {GENERIC_READ, FILE_SHARE_READ, DELETE, kAll, false},
      {GENERIC_READ, kAll, DELETE, kAll, true},
  };
  ASSERT_TRUE(filetest::WriteAll("C:\\s.txt", "x"));
  for (const Case& c : cases) {
    HANDLE a = Open("C:\\s.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    SetLastError(0);
    // Spelt in another case on purpose: the conflict must be found by file, not by the text of the
    // name.
    HANDLE b = Open("c:\\S.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.allowed)
        << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    }
    if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
    // The first handle must go before the next row, or its share mode would decide that row too.
    CloseHandle(a);
  }
  // Once closed, the file is free again.
  HANDLE c = Open("C:\\s.txt", kRW, 0, OPEN_EXISTING);
  // Sharing nothing makes this the strictest open, so it succeeds only if no row left an entry
  // behind.
  EXPECT_NE(c, INVALID_HANDLE_VALUE);
  CloseHandle(c);
}

TEST(FileShare, OpenHeldBySecondProcessIsRefusedUntilItEnds) {
  ASSERT_TRUE(filetest::WriteAll("C:\\held.txt", "x"));
  {
    // The child opens the file through another spelling, so the two processes must agree on which
    // file is meant.
    Child child({"hold", "C:\\HELD.txt", "1"});  // shares read only
    ASSERT_TRUE(child.ok());
    HANDLE r = Open("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(r, INVALID_HANDLE_VALUE);  // the child writes, so we must share write
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    r = Open("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    CloseHandle(r);
    // This open shares everything, so the refusal comes from the child, which does not share
    // writing.
    EXPECT_EQ(Open("C:\\held.txt", GENERIC_WRITE, kAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // Deleting also conflicts with the child's handle, as it does not share deletion.
    EXPECT_FALSE(DeleteFileA("C:\\held.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // Release waits for the child to end, so the open below cannot run while the child still holds
    // the file.
    child.Release();
  }
  HANDLE w = Open("C:\\held.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(w, INVALID_HANDLE_VALUE);
  CloseHandle(w);
}

TEST(FileShare, EntriesOfAKilledProcessAreCleanedUp) {
  // With "0" the child shares nothing, so even a reader that shares everything is refused. This
  // test does not write k.txt itself and relies on the child for it.
  Child child({"hold", "C:\\k.txt", "0"});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(Open("C:\\k.txt", GENERIC_READ, kAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // SIGKILL gives the child no chance to close its handle, so its share entry has to be dropped
  // without its help. Kill also waits until the process is gone.
  child.Kill();
  HANDLE h = Open("C:\\k.txt", GENERIC_READ, kAll, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(FileShare, DeleteRules) {
  ASSERT_TRUE(filetest::WriteAll("C:\\ro.txt", "x"));
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // The comparison is exact: the read-only bit is reported alone, with no archive bit beside it.
  EXPECT_EQ(GetFileAttributesA("C:\\RO.TXT"), (DWORD)FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open("C:\\ro.txt", GENERIC_WRITE, kAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // The read-only mark blocks both deletion and opening for write, so it has to be cleared before
  // the file can go. With no other attribute left, FILE_ATTRIBUTE_NORMAL is what is reported.
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // Open without FILE_SHARE_DELETE blocks deletion and renaming; with it, both work.
  HANDLE h = Open("C:\\open.txt", kRW, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA("C:\\open.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA("C:\\open.txt", "C:\\moved.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  h = Open("C:\\open.txt", kRW, kAll, OPEN_EXISTING);
  // The file is deleted while h is still open, which works because h was opened with kAll. After
  // the close the name is gone, so a second delete finds nothing.
  EXPECT_TRUE(DeleteFileA("C:\\open.txt"));
  CloseHandle(h);
  EXPECT_FALSE(DeleteFileA("C:\\open.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, unlike a missing file in an existing
  // folder.
  EXPECT_FALSE(DeleteFileA("C:\\nodir\\x.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(FileShare, FolderRules) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Dir", nullptr));
  EXPECT_FALSE(CreateDirectoryA("c:\\dir", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // Only the last part of a path is created, so the missing parent makes this fail.
  EXPECT_FALSE(CreateDirectoryA("C:\\no\\such", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("C:\\Dir"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(filetest::WriteAll("C:\\Dir\\f.txt", "x"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\Dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  // Each call refuses the other's kind with its own code: ERROR_DIRECTORY for a file given to
  // RemoveDirectoryA, ERROR_ACCESS_DENIED for a folder given to DeleteFileA.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Dir\\f.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  // Emptying the folder here matters for the steps below, where a refusal must come from a current
  // directory and not from the contents.
  EXPECT_TRUE(DeleteFileA("C:\\Dir\\f.txt"));
  EXPECT_FALSE(DeleteFileA("C:\\Dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

  // Our own current directory, then another process's, cannot be removed.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Dir"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\Dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  // Leaving the folder first makes the child its only user in the next block.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  {
    // The child is released and waited for at the end of this block, which is what lets the
    // removal after it succeed.
    Child child({"cwd", "C:\\DIR"});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(RemoveDirectoryA("C:\\Dir"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  }
  EXPECT_TRUE(RemoveDirectoryA("C:\\Dir"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\"));
}

TEST(FileShare, MoveCopyAndDeleteOnClose) {
  ASSERT_TRUE(filetest::WriteAll("C:\\a.txt", "AAA"));
  ASSERT_TRUE(filetest::WriteAll("C:\\b.txt", "BBB"));
  EXPECT_FALSE(MoveFileA("C:\\a.txt", "C:\\B.TXT"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA("C:\\a.txt", "C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  // The content is replaced but the target keeps its stored name: the call said B.TXT, the host
  // file is still b.txt.
  EXPECT_EQ(tltest::ReadRootFile("c/b.txt"), "AAA");
  // Both names reach the same file, so this is a rename and not a clash with an existing target.
  EXPECT_TRUE(MoveFileA("C:\\b.txt", "C:\\B.txt"));  // case change of one file
  EXPECT_EQ(tltest::ReadRootFile("c/B.txt"), "AAA");
  EXPECT_FALSE(CopyFileA("C:\\B.txt", "C:\\b.txt", TRUE));
  EXPECT_TRUE(CopyFileA("C:\\B.txt", "C:\\c.txt", TRUE));
  // The last argument TRUE forbids overwriting, so the copy that worked a moment ago now fails.
  EXPECT_FALSE(CopyFileA("C:\\B.txt", "C:\\c.txt", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(tltest::ReadRootFile("c/c.txt"), "AAA");
  EXPECT_FALSE(CopyFileA("C:\\missing.txt", "C:\\d.txt", FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  HANDLE h = Open("C:\\tmp.txt", kRW, 0, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The attributes can be read although the open handle shares nothing.
  EXPECT_NE(GetFileAttributesA("C:\\tmp.txt"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("C:\\tmp.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST(FileShare, CreateDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},
      {0, true, false, ERROR_INVALID_PARAMETER},
      {6, true, false, ERROR_INVALID_PARAMETER},
  };
  // The rows cover the five dispositions with and without the file, then 0 and 6, the values just
  // outside their range of 1 to 5.
  for (const Case& c : cases) {
    // The result is ignored because the file may not exist yet or any more.
    DeleteFileA("C:\\d.txt");
    if (c.exists) {
      ASSERT_TRUE(filetest::WriteAll("C:\\d.txt", "12345"));
    }
    // A value no row expects: rows with ERROR_SUCCESS pass only if a successful open resets the
    // last error to 0.
    SetLastError(1234);
    HANDLE h = Open("C:\\d.txt", kRW, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
    if (h != INVALID_HANDLE_VALUE) {
      // A new file is empty anyway. Over the 5 bytes written above, CREATE_ALWAYS and
      // TRUNCATE_EXISTING give size 0, while OPEN_EXISTING and OPEN_ALWAYS keep 5.
      bool truncated = !c.exists || c.disposition == CREATE_ALWAYS || c.disposition == TRUNCATE_EXISTING;
      EXPECT_EQ(GetFileSize(h, nullptr), truncated ? 0u : 5u) << c.disposition;
      CloseHandle(h);
    }
  }
  EXPECT_EQ(Open("C:\\nodir\\x.txt", kRW, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

}  // namespace
