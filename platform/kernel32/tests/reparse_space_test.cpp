// Folder links as reparse points (removed as links, never through them),
// file links as plain files, and the free-space setting of a drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

DWORD AttrsOf(const char* path) { return GetFileAttributesA(path); }

// Takes the attributes from a directory search instead of a path query, so the tests can require
// both views to agree. A failed search gives the same value as a failed GetFileAttributes.
DWORD FoundAttrs(const char* pattern) {
  WIN32_FIND_DATAA d{};
  HANDLE f = FindFirstFileA(pattern, &d);
  if (f == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(f);
  return d.dwFileAttributes;
}

TEST(FolderLinks, AreReparsePointsRemovedAsLinks) {
  tltest::WriteRootFile("c/Target/keep.txt", "keep");
  tltest::WriteRootFile("c/Tree/own.txt", "own");
  // The link is made on the host with symlink, since the test needs a real folder link under the
  // drive's tree.
  ASSERT_EQ(symlink((tltest::Root() + "/c/Target").c_str(), (tltest::Root() + "/c/Tree/Link").c_str()), 0);
  tltest::LinkRootFile("c/Tree/module.dll", tltest::Program("tlchild_files"));  // as mkroot links modules

  EXPECT_EQ(AttrsOf("C:\\Tree\\Link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(FoundAttrs("C:\\Tree\\Link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(AttrsOf("C:\\Target") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // A linked file must look like an ordinary one, with neither the reparse nor the directory
  // attribute.
  EXPECT_EQ(AttrsOf("C:\\Tree\\module.dll") & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY), 0u);
  EXPECT_EQ(FoundAttrs("C:\\Tree\\module.dll") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  EXPECT_FALSE(DeleteFileA("C:\\Tree\\Link"));  // a folder, not a file
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The opposite mismatch: removing a file as a folder fails with an error of its own.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Tree\\module.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  // The link goes although its target is not empty; the target stays whole.
  EXPECT_TRUE(RemoveDirectoryA("C:\\Tree\\Link")) << GetLastError();
  EXPECT_EQ(AttrsOf("C:\\Tree\\Link"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(tltest::ReadRootFile("c/Target/keep.txt"), "keep");
  EXPECT_TRUE(DeleteFileA("C:\\Tree\\module.dll"));  // a file link goes as a file
  // Only the link was deleted; the program it pointed to is still there and executable.
  EXPECT_EQ(access(tltest::Program("tlchild_files").c_str(), X_OK), 0);
}

// Both calls must give the same figure, one in bytes and one in clusters. A setting that is not a
// plain number, or is for another drive, is ignored as a whole: "12abc" does not count as 12.
TEST(FreeSpace, TheSettingCapsBothQueries) {
  tltest::WriteRootFile("d/x.txt", "x");
  struct Case {
    const char* setting;
    bool capped;
    // Used only when capped is true.
    ULONGLONG bytes;
  } cases[] = {
      {"FreeSpace.C=1000000\n", true, 1000000},
      {"FreeSpace.c=0\n", true, 0},
      {"FreeSpace.C=12abc\n", false, 0},
      {"FreeSpace.C=-5\n", false, 0},
      {"FreeSpace.D=4096\n", false, 0},  // another drive's
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // The settings file is rewritten for each case, so the queries must pick up the new value
    // within one process.
    tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=xp\n") + c.setting);
    ULARGE_INTEGER caller{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &caller, &total, &free)) << c.setting;
    DWORD perCluster = 0, sector = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &perCluster, &sector, &freeClusters, &clusters)) << c.setting;
    EXPECT_EQ(perCluster * sector, 4096u);
    if (c.capped) {
      EXPECT_EQ(caller.QuadPart, c.bytes) << c.setting;
      EXPECT_EQ(free.QuadPart, c.bytes) << c.setting;
      // Only whole clusters count: 1000000 / 4096 gives 244.
      EXPECT_EQ(freeClusters, c.bytes / 4096) << c.setting;
    } else {
      // Relies on the host having more than 1000000 bytes free, which sets its own figure apart
      // from the capped ones.
      EXPECT_GT(caller.QuadPart, 1000000u) << c.setting;  // the host's own room
      EXPECT_GT(freeClusters, 1000000u / 4096) << c.setting;
    }
    EXPECT_GE(total.QuadPart, caller.QuadPart);
  }
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nFreeSpace.D=4096\n");
  ULARGE_INTEGER d{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &d, nullptr, nullptr));
  EXPECT_EQ(d.QuadPart, 4096u);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &d, nullptr, nullptr));  // no such drive
  // The path must be the root of a drive; a file path is refused.
  EXPECT_FALSE(GetDiskFreeSpaceA("C:\\x.txt", nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
