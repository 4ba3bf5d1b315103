/*
 * Checks how Windows-style names become host paths and how the file calls treat those names. The
 * first tests call tl::MapPath directly and compare the host path or the error code. The later
 * ones go through CreateFileA, the directory calls and FindFirstFileA, and in places read the
 * resulting file back from the host side under tltest::Root(). Drive C: is the folder c under that
 * root, so expected host paths are built from it. Several tests depend on earlier steps of their
 * own, such as a folder created or a current directory set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "file_test_util.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "tltest.h"
#include "windows.h"

namespace {

using filetest::Open;

TEST(FilePaths, MapsDrivesCaseInsensitivelyAndKeepsDotDotInsideTheDrive) {
  // The stored names mix upper and lower case, so a result such as System32 for the input system32
  // can only come from what is on disk, not from the input.
  tltest::WriteRootFile("c/Windows/System32/Drv.DLL", "x");
  tltest::WriteRootFile("c/Top.TXT", "x");
  const std::string root = tltest::Root();
  struct Case {
    const char* win;
    std::string host;
  } cases[] = {
      {"C:\\WINDOWS\\system32\\drv.dll", root + "/c/Windows/System32/Drv.DLL"},
      {"c:/windows/SYSTEM32/DRV.dll", root + "/c/Windows/System32/Drv.DLL"},
      {"C:\\Windows\\System32\\DRV.dll", root + "/c/Windows/System32/Drv.DLL"},  // the folder spelt as on disk
      {"C:\\TOP.txt", root + "/c/Top.TXT"},
      {"C:\\Windows\\System32\\none.dll", root + "/c/Windows/System32/none.dll"},
      {"C:\\windows\\new\\File.txt", root + "/c/Windows/new/File.txt"},  // missing parts keep their spelling
      {"C:\\..\\..\\..\\etc\\passwd", root + "/c/etc/passwd"},
      {"C:\\windows\\..\\..\\x", root + "/c/x"},
      {"\\windows\\.\\system32", root + "/c/Windows/System32"},
      {"windows\\system32", root + "/c/Windows/System32"},  // relative to C:\ (the default)
      {"..\\..\\windows", root + "/c/Windows"},
      {"C:\\name. . ", root + "/c/name"},  // trailing dots and blanks dropped
  };
  // A ".." at the top of the drive has no effect: C:\..\..\..\etc\passwd drops all three and ends
  // at c/etc/passwd under the root, never at the host's own /etc/passwd.
  for (const Case& c : cases) {
    std::string host;
    DWORD err = 0;
    ASSERT_TRUE(tl::MapPath(c.win, &host, &err)) << c.win << " err " << err;
    EXPECT_EQ(host, c.host) << c.win;
  }
  // The way back gives a name only for a path inside a drive folder. A host path outside the root,
  // or one under the root but in no drive folder, gives an empty string.
  EXPECT_EQ(tl::HostToWindowsPath(root + "/c/Windows/System32"), "C:\\Windows\\System32");
  EXPECT_EQ(tl::HostToWindowsPath("/etc/passwd"), "");
  EXPECT_EQ(tl::HostToWindowsPath(root + "/.tessaline/x"), "");
}

// A folder whose list the layer has read and kept, changed by plain host
// calls: the next look at a name sees the change.
TEST(FilePaths, ANameLookSeesEveryChangeOfAFolderItReadBefore) {
  const std::string root = tltest::Root(), dir = root + "/c/Listed";
  // Folds a failure into the text "error N", so one string comparison covers both outcomes and a
  // mismatch prints the code.
  auto host = [](const char* win) {
    std::string h;
    DWORD err = 0;
    return tl::MapPath(win, &h, &err) ? h : "error " + std::to_string(err);
  };
  // Kept lists are of folders left alone for a while: wait until this one
  // has been, then read its list through a name spelt otherwise.
  auto readSettled = [&] {
    for (;;) {
      struct stat st;
      struct timespec now;
      if (stat(dir.c_str(), &st) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
      // Adding, removing or renaming an entry updates the folder's change time, so this is the
      // time in nanoseconds since its last change.
      const long long age = (now.tv_sec - st.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_ctim.tv_nsec);
      if (age > 200000000LL) break;
      // Sleeps for what is left of the 200 ms: a folder changed 50 ms ago gives a nap of 150 ms.
      // The loop then measures again, since a sleep can end early and the folder may have changed
      // meanwhile.
      struct timespec nap = {0, static_cast<long>(200000000LL - age)};
      nanosleep(&nap, nullptr);
    }
    // No entry matches this name in any case, so the lookup has to go through the whole folder.
    // The expected result has the folder as spelt on disk and the missing file as spelt by the
    // caller.
    return host("C:\\LISTED\\NOSUCH.TXT") == dir + "/NOSUCH.TXT";
  };
  // The order of the cases matters, because all of them work on one folder: the last changes
  // nothing itself and relies on the rename made by the case before it.
  const struct {
    const char* what;
    std::function<void()> change;
    const char* win;
    std::string want;
  } cases[] = {
      {"a new entry", [&] { tltest::WriteRootFile("c/Listed/Beta.txt", "b"); }, "C:\\LISTED\\BETA.TXT",
       dir + "/Beta.txt"},
      {"a removed entry", [&] { std::remove((dir + "/Alpha.txt").c_str()); }, "C:\\LISTED\\ALPHA.TXT",
       dir + "/ALPHA.TXT"},
      {"a renamed entry", [&] { std::rename((dir + "/Gamma.txt").c_str(), (dir + "/Delta.txt").c_str()); },
       "C:\\LISTED\\DELTA.TXT", dir + "/Delta.txt"},
      {"the name it had", [] {}, "C:\\LISTED\\GAMMA.TXT", dir + "/GAMMA.TXT"},
  };
  tltest::WriteRootFile("c/Listed/Alpha.txt", "a");
  tltest::WriteRootFile("c/Listed/Gamma.txt", "g");
  for (const auto& c : cases) {
    // Each change makes the folder recent again, so every round has to wait and read the list anew
    // before making its own change.
    ASSERT_TRUE(readSettled()) << c.what;
    c.change();
    EXPECT_EQ(host(c.win), c.want) << c.what;
  }
}

TEST(FilePaths, RefusesBadNames) {
  // 300 letters exceed both MAX_PATH (260) and the usual 255-byte limit for one host file name, so
  // this case does not tell which of the two was met.
  std::string longName = "C:\\" + std::string(300, 'a');
  struct Case {
    const char* win;
    DWORD err;
  } cases[] = {
      {"C:\\a<b", ERROR_INVALID_NAME},
      {"C:\\a>b", ERROR_INVALID_NAME},
      {"C:\\a|b", ERROR_INVALID_NAME},
      {"C:\\a\"b", ERROR_INVALID_NAME},
      {"C:\\a?b", ERROR_INVALID_NAME},
      {"C:\\a*b", ERROR_INVALID_NAME},
      {"C:\\a:b", ERROR_INVALID_NAME},
      {"C:\\a\x01z", ERROR_INVALID_NAME},
      {"\\\\.\\device", ERROR_INVALID_NAME},
      {"\\\\?\\usb#x", ERROR_INVALID_NAME},
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {"", ERROR_PATH_NOT_FOUND},
      {longName.c_str(), ERROR_FILENAME_EXCED_RANGE},
      {"Q:\\nodrive", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string host;
    DWORD err = 0;
    EXPECT_FALSE(tl::MapPath(c.win, &host, &err)) << c.win;
    EXPECT_EQ(err, c.err) << c.win;
  }
  DWORD err = 0;
  std::string host;
  // A null name is told apart from an empty one, which the table expects to give
  // ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(tl::MapPath(nullptr, &host, &err));
  EXPECT_EQ(err, (DWORD)ERROR_INVALID_PARAMETER);
  // The file API gives the same answers and creates nothing.
  SetLastError(0);
  // CREATE_ALWAYS would make the file if the name were let through, so the refusal has to come
  // from the name check.
  EXPECT_EQ(Open("C:\\bad|name", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
  // Opening a device name reports ERROR_FILE_NOT_FOUND, while MapPath answers ERROR_INVALID_NAME
  // for a name of the same form.
  EXPECT_EQ(Open("\\\\.\\NoSuchDevice", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(DeleteFileA(nullptr));
}

TEST(FilePaths, CreateFileFindsExistingNamesInAnyCase) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
  ASSERT_TRUE(filetest::WriteAll("C:\\Data\\Report.TXT", "hello"));
  // Read from the host side, this shows that a new file is stored in the spelling its creator
  // gave.
  EXPECT_EQ(tltest::ReadRootFile("c/Data/Report.TXT"), "hello");
  HANDLE h = Open("c:\\DATA\\report.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  CloseHandle(h);
  // CREATE_ALWAYS over it does not make a second file in another case.
  ASSERT_TRUE(filetest::WriteAll("C:\\data\\REPORT.txt", "again"));
  EXPECT_EQ(tltest::ReadRootFile("c/Data/Report.TXT"), "again");
}

TEST(FilePaths, CurrentDirectoryFullNamesAndDrives) {
  char buf[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 3u);
  EXPECT_STREQ(buf, "C:\\");
  ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Work\\Sub", nullptr));
  EXPECT_TRUE(SetCurrentDirectoryA("c:\\work\\sub"));
  // The two results count differently: 11 is the length of C:\work\sub alone, while the size asked
  // for on a short buffer is 12, with the terminator.
  EXPECT_EQ(GetCurrentDirectoryA(2, buf), 12u);  // too small: size needed with terminator
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 11u);
  EXPECT_STREQ(buf, "C:\\work\\sub");  // normalised, drive letter upper-case
  // The current directory is held as c:\work\sub was typed, yet a relative name still lands in the
  // host folder Work/Sub.
  ASSERT_TRUE(filetest::WriteAll("rel.txt", "r"));
  EXPECT_EQ(tltest::ReadRootFile("c/Work/Sub/rel.txt"), "r");

  LPSTR part = nullptr;
  // Worked out from the text alone, as no x.txt exists: ".." removes sub, leaving C:\work\x.txt,
  // which is 3 + 4 + 1 + 5 = 13 characters.
  EXPECT_EQ(GetFullPathNameA("..\\x.txt", sizeof buf, buf, &part), 13u);
  EXPECT_STREQ(buf, "C:\\work\\x.txt");
  EXPECT_STREQ(part, "x.txt");
  EXPECT_EQ(GetFullPathNameA("..\\x.txt", 5, buf, &part), 14u);

  EXPECT_FALSE(SetCurrentDirectoryA("C:\\nope"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // This name exists only in C:\Work\Sub, so getting ERROR_DIRECTORY here also shows that the
  // failed call before it left the current directory alone.
  EXPECT_FALSE(SetCurrentDirectoryA("rel.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);

  EXPECT_EQ(GetDriveTypeA("C:\\"), (UINT)DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), (UINT)DRIVE_NO_ROOT_DIR);
  ULARGE_INTEGER freeBytes, total;
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &freeBytes, &total, nullptr));
  EXPECT_GT(total.QuadPart, 0u);
  // The result is the length of C:\Work, 7; a path that does not exist gives 0.
  EXPECT_EQ(GetShortPathNameA("C:\\Work", buf, sizeof buf), 7u);
  EXPECT_EQ(GetShortPathNameA("C:\\Missing", buf, sizeof buf), 0u);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

// Code page 936 names whose trail byte is 0x5C ('\\') or 0x7C ('|'): the
// character stays whole in every name the file layer takes apart.
TEST(FilePaths, DoubleByteCharactersWithSeparatorTrailBytesStayWhole) {
  struct Case {
    const char* win;
    const char* rel;   // under the root
    const char* part;  // the file part GetFullPathName gives
    const char* why;
  } cases[] = {
      {"C:\\\xD5\x5C.txt", "c/\xD5\x5C.txt", "\xD5\x5C.txt", "trail 0x5C before the extension"},
      {"C:\\\xD5\x5C", "c/\xD5\x5C", "\xD5\x5C", "trail 0x5C last: no folder, no added backslash"},
      {"C:\\\x81\x7C.txt", "c/\x81\x7C.txt", "\x81\x7C.txt", "trail 0x7C is not a forbidden '|'"},
      {"C:\\d\xB1\x5C\\f\xC4\x5C.dat", "c/d\xB1\x5C/f\xC4\x5C.dat", "f\xC4\x5C.dat", "in a folder and a file"},
  };
  // The last case writes into this folder, which CREATE_ALWAYS would not create.
  ASSERT_TRUE(CreateDirectoryA("C:\\d\xB1\x5C", nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The text written is the case's own description, so reading it back by host path proves that
    // this case's file was reached.
    ASSERT_TRUE(filetest::WriteAll(c.win, c.why)) << GetLastError();
    EXPECT_EQ(tltest::ReadRootFile(c.rel), c.why);
    char buf[MAX_PATH];
    LPSTR part = nullptr;
    // Each name is already complete, so it must come back byte for byte. Taking 0x5C as a
    // separator would move the file part: D5 5C .txt would split into a folder D5 and a file .txt.
    EXPECT_EQ(GetFullPathNameA(c.win, sizeof buf, buf, &part), strlen(c.win));
    EXPECT_STREQ(buf, c.win);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, c.part);
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA(c.win, &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, c.part);
    FindClose(f);
    EXPECT_TRUE(DeleteFileA(c.win));
  }
}

TEST(FilePaths, StringHelpersAreNullSafe) {
  char buf[8];
  // The limit of 4 includes the terminator, so three letters are copied.
  EXPECT_EQ(lstrcpynA(buf, "abcdefghij", 4), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcatA(buf, nullptr), nullptr);
  EXPECT_EQ(lstrcmpiA("Hello", "hELLO"), 0);
  EXPECT_LT(lstrcmpA("a", "b"), 0);
  // Null equals null and sorts before any text.
  EXPECT_EQ(lstrcmpA(nullptr, nullptr), 0);
  EXPECT_LT(lstrcmpA(nullptr, "a"), 0);
}

}  // namespace
