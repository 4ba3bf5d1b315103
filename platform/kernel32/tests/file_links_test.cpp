// Links in the root to files outside it, as mkroot places the build's
// modules: every call that changes a file changes a file of the root's own
// and leaves the link's target as it was; reads go through the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <string>

#include "file_test_util.h"
#include "internal/root.h"
#include "tltest.h"
#include "windows.h"

namespace {

using filetest::Open;

const char* const kLink = "C:\\WINDOWS\\system32\\faxutil.dll";
const char* const kLinkRel = "c/WINDOWS/system32/faxutil.dll";
const std::string kOriginal = "ORIGINAL-BYTES";

// What a host file looks like, to show it did not change.
struct Snapshot {
  std::string bytes;
  struct timespec mtime = {};
  mode_t mode = 0;
  ssize_t xattrs = -2;  // size of the list of extended attribute names

  static Snapshot Of(const std::string& path) {
    Snapshot s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.bytes = tltest::ReadRootFile(std::filesystem::relative(path, tltest::Root()).string());
    s.mtime = st.st_mtim;
    s.mode = st.st_mode;
    s.xattrs = listxattr(path.c_str(), nullptr, 0);
    return s;
  }
  bool operator==(const Snapshot& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && mode == o.mode &&
           xattrs == o.xattrs;
  }
};

bool IsLink(const std::string& rel) {
  struct stat st;
  return lstat((tltest::Root() + "/" + rel).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& rel) {
  struct stat st;
  return lstat((tltest::Root() + "/" + rel).c_str(), &st) == 0;
}

constexpr LONG kAtEnd = -1;

// Opens, writes `bytes` at offset `at` (or at the end) and closes.
bool WriteAt(const char* path, DWORD disposition, LONG at, const std::string& bytes, DWORD access = GENERIC_WRITE) {
  HANDLE h = Open(path, access, 0, disposition);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = SetFilePointer(h, at == kAtEnd ? 0 : at, nullptr, at == kAtEnd ? FILE_END : FILE_BEGIN) !=
                INVALID_SET_FILE_POINTER &&
            WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  CloseHandle(h);
  return ok;
}

class FileLinks : public ::testing::Test {
 protected:
  // The "build output": a folder outside the root, as build/bin is.
  void SetUp() override {
    std::string tmpl = (std::filesystem::path(tltest::Root()).parent_path() / "tl-outside-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    outside_ = tmpl;
    target_ = outside_ + "/faxutil.so";
    WriteHost(target_, kOriginal);
    chmod(target_.c_str(), 0755);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};  // long ago: any write would move it
    utimensat(AT_FDCWD, target_.c_str(), old, 0);
    tltest::LinkRootFile(kLinkRel, target_);
    before_ = Snapshot::Of(target_);
    ASSERT_EQ(before_.bytes, kOriginal);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(outside_, ec);
  }
  static void WriteHost(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  std::string outside_, target_;
  Snapshot before_;
};

TEST_F(FileLinks, EveryWritingCallLeavesTheTargetAndWritesTheRoot) {
  struct Case {
    const char* what;
    std::function<bool()> op;
    const char* rel;     // where the root holds the result
    const char* result;  // its bytes, or nullptr when the name must be gone
  } cases[] = {
      {"open for write, write at the start", [] { return WriteAt(kLink, OPEN_EXISTING, 0, "NEW"); }, kLinkRel,
       "NEWGINAL-BYTES"},
      {"OPEN_ALWAYS for read and write, append",
       [] { return WriteAt(kLink, OPEN_ALWAYS, kAtEnd, "+", GENERIC_READ | GENERIC_WRITE); }, kLinkRel,
       "ORIGINAL-BYTES+"},
      {"CREATE_ALWAYS", [] { return WriteAt(kLink, CREATE_ALWAYS, 0, "NEW"); }, kLinkRel, "NEW"},
      {"TRUNCATE_EXISTING", [] { return WriteAt(kLink, TRUNCATE_EXISTING, 0, "NEW"); }, kLinkRel, "NEW"},
      {"SetEndOfFile",
       [] {
         HANDLE h = Open(kLink, GENERIC_WRITE, 0, OPEN_EXISTING);
         bool ok = h != INVALID_HANDLE_VALUE && SetFilePointer(h, 4, nullptr, FILE_BEGIN) == 4 && SetEndOfFile(h);
         CloseHandle(h);
         return ok;
       },
       kLinkRel, "ORIG"},
      {"SetFileTime on a handle for attributes only",
       [] {
         HANDLE h = Open(kLink, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
         FILETIME t = {0x12345678, 0x01D00000};
         bool ok = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &t);
         CloseHandle(h);
         return ok;
       },
       kLinkRel, "ORIGINAL-BYTES"},
      {"CopyFile onto the link",
       [] { return filetest::WriteAll("C:\\new.dll", "COPIED") && CopyFileA("C:\\new.dll", kLink, FALSE); }, kLinkRel,
       "COPIED"},
      {"MoveFileEx onto the link",
       [] {
         return filetest::WriteAll("C:\\new.dll", "MOVED") &&
                MoveFileExA("C:\\new.dll", kLink, MOVEFILE_REPLACE_EXISTING) && !Exists("c/new.dll");
       },
       kLinkRel, "MOVED"},
      {"MoveFile of the link, then a write to the moved file",
       [] {
         return MoveFileA(kLink, "C:\\moved.dll") && !Exists(kLinkRel) &&
                WriteAt("C:\\moved.dll", OPEN_EXISTING, 0, "X");
       },
       "c/moved.dll", "XRIGINAL-BYTES"},
      {"MoveFileEx of the link over a file",
       [] {
         return filetest::WriteAll("C:\\moved.dll", "OLD") &&
                MoveFileExA(kLink, "C:\\moved.dll", MOVEFILE_REPLACE_EXISTING) && !Exists(kLinkRel);
       },
       "c/moved.dll", "ORIGINAL-BYTES"},
      {"DeleteFile removes the link only", [] { return DeleteFileA(kLink) != FALSE; }, kLinkRel, nullptr},
      {"SetFileAttributes",
       [] {
         return SetFileAttributesA(kLink, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) &&
                GetFileAttributesA(kLink) == (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
       },
       kLinkRel, "ORIGINAL-BYTES"},
      {"WritePrivateProfileString", [] { return WritePrivateProfileStringA("S", "K", "V", kLink) != FALSE; }, kLinkRel,
       "ORIGINAL-BYTES\r\n\r\n[S]\r\nK=V\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tl::ResetRootForTesting();  // each case on a fresh root holding the link
    tltest::LinkRootFile(kLinkRel, target_);
    ASSERT_TRUE(IsLink(kLinkRel));
    EXPECT_TRUE(c.op()) << GetLastError();
    EXPECT_TRUE(Snapshot::Of(target_) == before_) << "the target changed; it now holds " << Snapshot::Of(target_).bytes;
    if (c.result) {
      EXPECT_EQ(tltest::ReadRootFile(c.rel), c.result);
      EXPECT_FALSE(IsLink(c.rel)) << "the root holds no file of its own";
    } else {
      EXPECT_FALSE(Exists(c.rel));
    }
  }
}

TEST_F(FileLinks, ReadsGoThroughTheLinkAndOpensOfItsFileStillCount) {
  // Reads, attributes and a copy from the link leave it a link.
  HANDLE r = Open(kLink, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  char buf[32] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), kOriginal);
  EXPECT_EQ(GetFileAttributesA(kLink), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(CopyFileA(kLink, "C:\\copy.dll", FALSE));
  EXPECT_EQ(tltest::ReadRootFile("c/copy.dll"), kOriginal);
  // A reader that shares only reading keeps writers out, link or not.
  EXPECT_EQ(Open(kLink, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(kLink, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(IsLink(kLinkRel));
  CloseHandle(r);
  // Copying a link onto itself is copying a file onto itself.
  EXPECT_FALSE(CopyFileA(kLink, "c:\\windows\\SYSTEM32\\FAXUTIL.DLL", FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  // Two links to one target are two files: one can replace the other.
  tltest::LinkRootFile("c/WINDOWS/system32/scanutil.dll", target_);
  EXPECT_TRUE(CopyFileA("C:\\WINDOWS\\system32\\scanutil.dll", kLink, FALSE));
  EXPECT_FALSE(MoveFileA("C:\\WINDOWS\\system32\\scanutil.dll", kLink));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(Snapshot::Of(target_) == before_);
  EXPECT_TRUE(IsLink("c/WINDOWS/system32/scanutil.dll"));
}

// Copies keep every byte and the source's times whatever the size: the
// copy runs in the kernel in pieces, or through a buffer of 64 KiB.
TEST_F(FileLinks, CopiesOfEverySizeKeepEveryByte) {
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, (size_t{3} << 20) + 7};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    tl::ResetRootForTesting();
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteHost(target_, bytes);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, target_.c_str(), old, 0);
    tltest::LinkRootFile(kLinkRel, target_);
    // From a link, from a file of the root, and the copy a link's first
    // change makes of its target.
    ASSERT_TRUE(CopyFileA(kLink, "C:\\copy.dll", FALSE)) << GetLastError();
    EXPECT_TRUE(tltest::ReadRootFile("c/copy.dll") == bytes);
    ASSERT_TRUE(CopyFileA("C:\\copy.dll", "C:\\copy2.dll", FALSE)) << GetLastError();
    EXPECT_TRUE(tltest::ReadRootFile("c/copy2.dll") == bytes);
    ASSERT_TRUE(SetFileAttributesA(kLink, FILE_ATTRIBUTE_HIDDEN)) << GetLastError();
    EXPECT_FALSE(IsLink(kLinkRel));
    EXPECT_TRUE(tltest::ReadRootFile(kLinkRel) == bytes);
    for (const char* rel : {"c/copy.dll", "c/copy2.dll", kLinkRel}) {
      struct stat st;
      ASSERT_EQ(stat((tltest::Root() + "/" + rel).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << rel;
    }
  }
}

TEST_F(FileLinks, ALinkWhoseTargetIsGoneIsReplacedNotFollowed) {
  const std::string missing = outside_ + "/missing.so";
  tltest::LinkRootFile("c/gone.dll", missing);
  struct Case {
    const char* what;
    std::function<bool()> op;
    const char* result;
  } cases[] = {
      {"CREATE_ALWAYS", [] { return filetest::WriteAll("C:\\gone.dll", "NEW"); }, "NEW"},
      {"OPEN_ALWAYS", [] { return WriteAt("C:\\gone.dll", OPEN_ALWAYS, 0, "NEW"); }, "NEW"},
      {"CopyFile",
       [] { return filetest::WriteAll("C:\\src.dll", "COPY") && CopyFileA("C:\\src.dll", "C:\\gone.dll", FALSE); },
       "COPY"},
      {"MoveFile", [] { return filetest::WriteAll("C:\\src.dll", "MOVE") && MoveFileA("C:\\src.dll", "C:\\gone.dll"); },
       "MOVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tltest::LinkRootFile("c/gone.dll", missing);
    EXPECT_EQ(Open("C:\\gone.dll", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(c.op()) << GetLastError();
    EXPECT_EQ(tltest::ReadRootFile("c/gone.dll"), c.result);
    EXPECT_FALSE(IsLink("c/gone.dll"));
    struct stat st;
    EXPECT_NE(lstat(missing.c_str(), &st), 0) << "created outside the root";
  }
}

// A link stands for the file it reaches when it is deleted too: that file's
// opens and read-only mark keep it, as they keep a file of the root's own.
TEST_F(FileLinks, DeletingALinkMeetsTheChecksOfItsFile) {
  HANDLE r = Open(kLink, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(kLink));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(IsLink(kLinkRel)) << "deleted while open without delete sharing";
  CloseHandle(r);

  // A link to a read-only file of the root.
  ASSERT_TRUE(filetest::WriteAll("C:\\ro.dll", "RO"));
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.dll", FILE_ATTRIBUTE_READONLY));
  tltest::LinkRootFile("c/rolink.dll", tltest::Root() + "/c/ro.dll");
  EXPECT_FALSE(DeleteFileA("C:\\rolink.dll"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsLink("c/rolink.dll"));
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.dll", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("C:\\rolink.dll")) << GetLastError();
  EXPECT_FALSE(Exists("c/rolink.dll"));
  EXPECT_EQ(tltest::ReadRootFile("c/ro.dll"), "RO") << "the file the link stood for stays";

  EXPECT_TRUE(DeleteFileA(kLink)) << GetLastError();
  EXPECT_FALSE(Exists(kLinkRel));
  EXPECT_TRUE(Snapshot::Of(target_) == before_);
}

// A link to a folder outside the root is read through, and every change
// through it is refused: nothing lands in, or leaves, the outside folder.
// A folder of the root reached through a link that stays in the root takes
// changes as the folder itself; one through a link whose target is gone
// takes none; a file on the way or a folder not there yet is a path that
// is not found.
TEST_F(FileLinks, ChangesBelowFoldersReachedThroughLinksOrNotThereYet) {
  namespace fs = std::filesystem;
  fs::create_directories(tltest::Root() + "/c/real/sub");
  tltest::LinkRootFile("c/inlink", tltest::Root() + "/c/real");
  tltest::LinkRootFile("c/gonelink", outside_ + "/gone");
  ASSERT_TRUE(filetest::WriteAll("C:\\src.txt", "SRC"));
  ASSERT_TRUE(filetest::WriteAll("C:\\afile", "F"));
  struct Case {
    const char* to;
    DWORD error;         // 0: the copy succeeds
    const char* landed;  // where the root then holds it
  } cases[] = {
      {"C:\\real\\sub\\a.txt", 0, "c/real/sub/a.txt"},
      {"C:\\inlink\\b.txt", 0, "c/real/b.txt"},
      {"C:\\inlink\\sub\\c.txt", 0, "c/real/sub/c.txt"},
      {"C:\\gonelink\\d.txt", ERROR_ACCESS_DENIED, nullptr},
      {"C:\\afile\\e.txt", ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\missing\\deeper\\f.txt", ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    SetLastError(0);
    const bool copied = CopyFileA("C:\\src.txt", c.to, FALSE) != FALSE;
    EXPECT_EQ(copied, c.error == 0);
    if (c.error) EXPECT_EQ(GetLastError(), c.error);
    if (c.landed) EXPECT_EQ(tltest::ReadRootFile(c.landed), "SRC");
  }
  EXPECT_TRUE(CreateDirectoryA("C:\\inlink\\made", nullptr)) << GetLastError();
  EXPECT_TRUE(fs::is_directory(tltest::Root() + "/c/real/made"));
  EXPECT_FALSE(fs::exists(outside_ + "/gone"));
}

TEST_F(FileLinks, AFolderLinkOutsideTheRootTakesNoChange) {
  namespace fs = std::filesystem;
  const std::string dir = outside_ + "/dir";
  fs::create_directories(dir + "/sub");
  WriteHost(dir + "/keep.txt", "KEEP");
  WriteHost(dir + "/sub/deep.txt", "DEEP");
  auto listing = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      out += e.path().string() + "|";
      if (e.is_regular_file()) out += tltest::ReadRootFile(fs::relative(e.path(), tltest::Root()).string());
      out += "|" + std::to_string(listxattr(e.path().c_str(), nullptr, 0)) + "\n";
    }
    return out;
  };
  const std::string before = listing();
  ASSERT_NE(before.find("KEEP"), std::string::npos);
  tltest::LinkRootFile("c/dirlink", dir);
  ASSERT_TRUE(filetest::WriteAll("C:\\src.txt", "SRC"));

  struct Case {
    const char* what;
    std::function<bool()> op;
  } cases[] = {
      {"CREATE_ALWAYS a new file", [] { return WriteAt("C:\\dirlink\\x.txt", CREATE_ALWAYS, 0, "X"); }},
      {"CREATE_NEW in a folder below", [] { return WriteAt("C:\\dirlink\\sub\\y.txt", CREATE_NEW, 0, "Y"); }},
      {"OPEN_ALWAYS for reading makes no file",
       [] { return Open("C:\\dirlink\\z.txt", GENERIC_READ, 0, OPEN_ALWAYS) != INVALID_HANDLE_VALUE; }},
      {"open an existing file for write", [] { return WriteAt("C:\\dirlink\\keep.txt", OPEN_EXISTING, 0, "W"); }},
      {"delete on close",
       [] {
         return Open("C:\\dirlink\\keep.txt", GENERIC_READ, FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_DELETE_ON_CLOSE) != INVALID_HANDLE_VALUE;
       }},
      {"DeleteFile", [] { return DeleteFileA("C:\\dirlink\\keep.txt") != FALSE; }},
      {"DeleteFile below", [] { return DeleteFileA("C:\\dirlink\\sub\\deep.txt") != FALSE; }},
      {"CopyFile into it", [] { return CopyFileA("C:\\src.txt", "C:\\dirlink\\copy.txt", FALSE) != FALSE; }},
      {"CopyFile over a file in it", [] { return CopyFileA("C:\\src.txt", "C:\\dirlink\\keep.txt", FALSE) != FALSE; }},
      {"MoveFile into it", [] { return MoveFileA("C:\\src.txt", "C:\\dirlink\\moved.txt") != FALSE; }},
      {"MoveFile out of it", [] { return MoveFileA("C:\\dirlink\\keep.txt", "C:\\out.txt") != FALSE; }},
      {"CreateDirectory", [] { return CreateDirectoryA("C:\\dirlink\\new", nullptr) != FALSE; }},
      {"RemoveDirectory", [] { return RemoveDirectoryA("C:\\dirlink\\sub") != FALSE; }},
      {"SetFileAttributes", [] { return SetFileAttributesA("C:\\dirlink\\keep.txt", FILE_ATTRIBUTE_HIDDEN) != FALSE; }},
      {"WritePrivateProfileString",
       [] { return WritePrivateProfileStringA("S", "K", "V", "C:\\dirlink\\a.ini") != FALSE; }},
      {"GetTempFileName",
       [] {
         char name[MAX_PATH];
         return GetTempFileNameA("C:\\dirlink", "tl", 0, name) != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(c.op());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(listing(), before) << "the folder outside the root changed";
  }
  // Reads go through.
  HANDLE r = Open("C:\\dirlink\\keep.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "KEEP");
  CloseHandle(r);
  EXPECT_EQ(GetFileAttributesA("C:\\dirlink\\sub\\deep.txt"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  r = Open("C:\\dirlink\\keep.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
  EXPECT_NE(r, INVALID_HANDLE_VALUE) << "OPEN_ALWAYS of a file there only reads";
  CloseHandle(r);
  char value[8] = {};
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "none", value, sizeof value, "C:\\dirlink\\keep.txt"), 4u);
  // The link itself is an entry of the root, and a link to a folder of the
  // root leads to the root.
  fs::create_directories(tltest::Root() + "/c/inner");
  tltest::LinkRootFile("c/innerlink", tltest::Root() + "/c/inner");
  EXPECT_TRUE(WriteAt("C:\\innerlink\\x.txt", CREATE_ALWAYS, 0, "IN")) << GetLastError();
  EXPECT_EQ(tltest::ReadRootFile("c/inner/x.txt"), "IN");
  EXPECT_TRUE(MoveFileA("C:\\dirlink", "C:\\dirlink2")) << GetLastError();
  EXPECT_TRUE(IsLink("c/dirlink2"));
  EXPECT_EQ(listing(), before);
}

}  // namespace
