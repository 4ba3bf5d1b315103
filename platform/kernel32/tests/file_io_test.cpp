/*
 * Exercises the Win32 file calls on disk files under the test root and on an in-memory device,
 * then temporary names and directory searches. For the device tests a fixture registers a
 * provider; opening a matching name reaches its Open, which hands out one shared FakeDevice.
 * Writes and control requests arrive there as request objects and are completed at once or stored,
 * so that a test can complete or cancel them later. The tests look at the device's recorded state
 * through the provider, beside what the Win32 calls return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "file_test_util.h"
#include "internal/devices.h"
#include "internal/paths.h"
#include "tltest.h"
#include "windows.h"

namespace {

using filetest::Open;

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kWaitEvent = 0x80002008;
constexpr DWORD kGetId = 0x8000200C;

// The position comes from ov.Offset, not from a file pointer. A call may finish at once or report
// ERROR_IO_PENDING; both are accepted, and GetOverlappedResult gives the final count either way.
TEST(FileIo, OverlappedReadWriteAtOffsetsWithEvents) {
  HANDLE h = Open("C:\\ov.bin", kRW, 0, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // starts set: the call must reset it
  ASSERT_NE(ev, nullptr);
  OVERLAPPED ov = {};
  ov.hEvent = ev;
  ov.Offset = 4;
  DWORD n = 0;
  BOOL ok = WriteFile(h, "WXYZ", 4, &n, &ov);
  if (!ok) {
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  }
  EXPECT_EQ(WaitForSingleObject(ev, 1000), (DWORD)WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 4u);
  // Writing at offset 4 of an empty file leaves four zero bytes in front. The expected string
  // needs its explicit length 8, or it would end at the first zero.
  EXPECT_EQ(tltest::ReadRootFile("c/ov.bin"), std::string("\0\0\0\0WXYZ", 8));

  char buf[8] = {};
  ov = {};
  ov.hEvent = ev;
  // The file holds 8 bytes, so a read of 8 from offset 5 gets only the last 3.
  ov.Offset = 5;
  ok = ReadFile(h, buf, 8, &n, &ov);
  if (!ok) {
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  }
  // FALSE means no waiting: the read has to be finished by now, even if ReadFile reported it
  // pending.
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(std::string(buf, n), "XYZ");

  ov = {};
  ov.Offset = 100;  // past the end
  // An overlapped read past the end fails with ERROR_HANDLE_EOF, where a synchronous one would
  // succeed with 0 bytes. The outcome stays with the OVERLAPPED, so GetOverlappedResult reports
  // the same error.
  EXPECT_FALSE(ReadFile(h, buf, 8, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);

  EXPECT_FALSE(ReadFile(h, buf, 8, &n, nullptr));  // an overlapped handle needs an OVERLAPPED
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetOverlappedResult(h, nullptr, &n, FALSE));
  CloseHandle(ev);
  CloseHandle(h);
}

TEST(FileIo, SynchronousPointerSizeAndAccess) {
  HANDLE h = Open("C:\\s.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  char buf[4];
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));  // no read access
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // Three back from the end of 10 bytes is 7, and SetEndOfFile cuts the file at the pointer.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 7u);
  // The pointer stands at 7, so moving by -8 would land on -1.
  EXPECT_EQ(SetFilePointer(h, -8, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER big, pos;
  big.QuadPart = 0x100000000ll;
  // 4 GiB does not fit in 32 bits, so this checks the full 64-bit position. Moving the pointer
  // alone does not grow the file: its size is still 7 below.
  EXPECT_TRUE(SetFilePointerEx(h, big, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, 0x100000000ll);
  // 7 is no move method; only FILE_BEGIN, FILE_CURRENT and FILE_END (0 to 2) are.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetFileType(h), (DWORD)FILE_TYPE_DISK);
  FILETIME w1, w2;
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &w1));
  w2 = w1;
  // One unit of the high half is 2^32 x 100 ns, about 429.5 seconds, so 100 units are about 12
  // hours.
  w2.dwHighDateTime -= 100;  // some days earlier
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &w2));
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &w1));
  EXPECT_EQ(w1.dwHighDateTime, w2.dwHighDateTime);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  for (HANDLE bad : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE)(uintptr_t)0x4444}) {
    // Cleared in each round, so that the error left by the round before cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(ReadFile(bad, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(CancelIo(bad));
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA("C:\\S.BIN", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 7u);
  EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  // GetFileExMaxInfoLevel is the bound of the enumeration, not a level that can be asked for.
  EXPECT_FALSE(GetFileAttributesExA("C:\\S.BIN", GetFileExMaxInfoLevel, &data));
}

// A device that completes writes at once, answers the ID request at once and
// keeps the event request pending until the test completes it.
class FakeDevice : public tl::DeviceFile {
 public:
  void Read(const tl::IoRequestPtr& r) override { r->Complete(ERROR_SUCCESS, "READ", 4); }
  void Write(const tl::IoRequestPtr& r) override {
    std::lock_guard<std::mutex> g(mu);
    written.append(r->In().begin(), r->In().end());
    r->Complete(ERROR_SUCCESS, nullptr, static_cast<DWORD>(r->In().size()));
  }
  void Ioctl(const tl::IoRequestPtr& r) override {
    // The device offers all ten bytes whatever room the caller has; a caller with room for 4 gets
    // "MDL:".
    if (r->Code() == kGetId) {
      r->Complete(ERROR_SUCCESS, "MDL:QD250;", 10);
    } else if (r->Code() == kWaitEvent) {
      std::lock_guard<std::mutex> g(mu);
      // Copied now, because In() is empty once the call has returned.
      pendingInput.assign(r->In().begin(), r->In().end());
      pending = r;
    } else {
      r->Complete(ERROR_INVALID_FUNCTION, nullptr, 0);
    }
  }
  // Only drops the device's reference and does not complete the request. The caller still sees
  // ERROR_OPERATION_ABORTED, so that status does not come from the device.
  void Cancel() override {
    std::lock_guard<std::mutex> g(mu);
    cancels++;
    pending.reset();
  }
  // Held by Write, Ioctl and Cancel while they change the fields below.
  std::mutex mu;
  std::string written;
  tl::IoRequestPtr pending;
  std::string pendingInput;  // the input the event request had in its call
  int cancels = 0;
};

class FakeProvider : public tl::DeviceProvider {
 public:
  // A null result with *err untouched reaches the caller as ERROR_FILE_NOT_FOUND; an error set
  // here is passed on instead. Every successful open returns the same device, so its state is
  // shared between handles.
  tl::DeviceFilePtr Open(const std::string& name, DWORD, DWORD, DWORD, DWORD* err) override {
    if (tl::EqualNoCase(name, "\\\\?\\usb#vid_3e71&pid_5a01#1")) return dev;
    if (tl::EqualNoCase(name, "\\\\.\\Busy")) *err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>();
};

// gtest builds a new fixture for each test, so each starts with a fresh provider and device:
// nothing written, no cancels. Unregistering keeps the device names from reaching later tests.
class FileDevice : public ::testing::Test {
 protected:
  void SetUp() override { id_ = tl::RegisterDeviceProvider(provider_); }
  void TearDown() override { tl::UnregisterDeviceProvider(id_); }
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  int id_ = 0;
};

TEST_F(FileDevice, OpensByNameAnyCaseAndRefusesUnknownOnes) {
  HANDLE h = Open("\\\\?\\USB#VID_3E71&PID_5A01#1", kRW, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), (DWORD)FILE_TYPE_CHAR);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "cmd", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(provider_->dev->written, "cmd");
  char id[32] = {};
  EXPECT_TRUE(DeviceIoControl(h, kGetId, nullptr, 0, id, 4, &n, nullptr));  // truncated to the room given
  EXPECT_EQ(std::string(id, n), "MDL:");
  EXPECT_FALSE(DeviceIoControl(h, 0x1234, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
  CloseHandle(h);

  EXPECT_EQ(Open("\\\\?\\usb#other", kRW, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open("\\\\.\\busy", kRW, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // A disk file has no control codes: even the one the device knows is refused.
  HANDLE f = Open("C:\\plain.txt", kRW, 0, CREATE_ALWAYS);
  EXPECT_FALSE(DeviceIoControl(f, kGetId, nullptr, 0, id, sizeof id, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
  CloseHandle(f);
}

// The checks that do not block come first, while nothing can complete the request; then a second
// thread completes it while this one waits.
TEST_F(FileDevice, PendingIoctlCompletedLater) {
  HANDLE h = Open("\\\\?\\usb#vid_3e71&pid_5a01#1", kRW, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov = {};
  ov.hEvent = ev;
  BYTE out[8] = {};
  DWORD n = 99;
  char in[] = "in";
  EXPECT_FALSE(DeviceIoControl(h, kWaitEvent, in, 2, out, sizeof out, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
  EXPECT_EQ(WaitForSingleObject(ev, 50), (DWORD)WAIT_TIMEOUT);

  tl::IoRequestPtr req;
  {
    // The pointer is copied under the lock and used after it is released, so Complete runs without
    // the device's mutex held.
    std::lock_guard<std::mutex> g(provider_->dev->mu);
    req = provider_->dev->pending;
  }
  ASSERT_TRUE(req);
  // The input is the caller's own buffer, the provider's during its call only.
  EXPECT_EQ(provider_->dev->pendingInput, "in");
  EXPECT_TRUE(req->In().empty());
  std::thread later([req] { EXPECT_TRUE(req->Complete(ERROR_SUCCESS, "\x02\x01", 2)); });
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  later.join();
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 2);
  // The event is manual-reset, so the wait inside GetOverlappedResult has not cleared it.
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_OBJECT_0);
  EXPECT_FALSE(req->Complete(ERROR_SUCCESS, "x", 1));  // only the first completion counts
  CloseHandle(ev);
  CloseHandle(h);
}

TEST_F(FileDevice, PendingIoctlCancelledByCancelIo) {
  HANDLE h = Open("\\\\?\\usb#vid_3e71&pid_5a01#1", kRW, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov = {};
  ov.hEvent = ev;
  BYTE out[8];
  DWORD n;
  EXPECT_FALSE(DeviceIoControl(h, kWaitEvent, nullptr, 0, out, sizeof out, &n, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  // Taken before CancelIo, since the device's Cancel resets its own pointer; the late completion
  // below needs the request alive.
  tl::IoRequestPtr req = provider_->dev->pending;
  EXPECT_TRUE(CancelIo(h));
  EXPECT_EQ(provider_->dev->cancels, 1);
  EXPECT_EQ(WaitForSingleObject(ev, 1000), (DWORD)WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(req->Complete(ERROR_SUCCESS, "late", 4));  // too late: the buffer is the caller's again
  // A write on the same handle completes at once even though the handle is overlapped.
  OVERLAPPED w = {};
  EXPECT_TRUE(WriteFile(h, "ab", 2, &n, &w));
  EXPECT_EQ(n, 2u);
  CloseHandle(ev);
  CloseHandle(h);
}

TEST(FileTemp, TempPathAndUniqueNames) {
  char dir[MAX_PATH];
  DWORD len = GetTempPathA(sizeof dir, dir);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(len, strlen(dir));
  EXPECT_EQ(dir[len - 1], '\\');
  EXPECT_EQ(GetFileAttributesA(dir), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  // With too little room the return value is the size needed, terminator included; on success it
  // leaves the terminator out. A path of 8 characters gives 8 on success and 9 here.
  EXPECT_EQ(GetTempPathA(2, dir), len + 1);

  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    char name[MAX_PATH];
    // Fetched again because the contents of dir after the refused call above are not relied on.
    GetTempPathA(sizeof dir, dir);
    // Number 0 lets the call choose a number and create the file, which keeps the next name from
    // being the same.
    UINT u = GetTempFileNameA(dir, "fax", 0, name);
    ASSERT_NE(u, 0u);
    names.insert(name);
    EXPECT_EQ(std::string(name).substr(0, len + 3), std::string(dir) + "fax");
    EXPECT_EQ(std::string(name).substr(strlen(name) - 4), ".TMP");
    EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // created
  }
  EXPECT_EQ(names.size(), 5u);
  char name[MAX_PATH];
  // The prefix is cut to three characters, the given number is written in hex, and the same number
  // is returned.
  EXPECT_EQ(GetTempFileNameA("C:\\", "abcdef", 0x1A2B, name), 0x1A2Bu);
  EXPECT_STREQ(name, "C:\\abc1A2B.TMP");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
  EXPECT_EQ(GetTempFileNameA("C:\\nodir", "x", 0, name), 0u);
  EXPECT_EQ(GetTempFileNameA(nullptr, "x", 0, name), 0u);
}

TEST(FileFind, WildcardsDotsAndEnd) {
  ASSERT_TRUE(CreateDirectoryA("C:\\F", nullptr));
  for (const char* n : {"C:\\F\\Alpha.TXT", "C:\\F\\beta.txt", "C:\\F\\gamma.doc", "C:\\F\\README", "C:\\F\\a1.txt"})
    ASSERT_TRUE(filetest::WriteAll(n, "1234"));
  ASSERT_TRUE(CreateDirectoryA("C:\\F\\Sub", nullptr));
  // Turns a whole search into one string: names in the order found, "/" after folders, or the
  // error code if nothing was found. One comparison then covers names, order, kind and error.
  auto list = [](const char* pat) {
    std::string out;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pat, &d);
    if (h == INVALID_HANDLE_VALUE) return std::string("<none:") + std::to_string(GetLastError()) + ">";
    // FindFirstFile has already filled in the first entry, so it is used before FindNextFile is
    // called.
    do {
      out += d.cFileName;
      out += (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/ " : " ";
    } while (FindNextFileA(h, &d));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return out;
  };
  // Dot entries come first, then names sorted without regard to case. "*.*" and "README.*" also
  // match a name without a dot, and each "?" stands for one character: five fit Alpha but not beta
  // or a1. The errors are 2 for no match, 3 for a missing folder and 123 for a malformed name.
  struct Case {
    const char* pattern;
    std::string expect;
  } cases[] = {
      {"C:\\F\\*", "./ ../ a1.txt Alpha.TXT beta.txt gamma.doc README Sub/ "},
      {"C:\\f\\*.*", "./ ../ a1.txt Alpha.TXT beta.txt gamma.doc README Sub/ "},
      {"C:\\F\\*.TXT", "a1.txt Alpha.TXT beta.txt "},
      {"c:\\f\\?????.txt", "Alpha.TXT "},
      {"C:\\F\\a*", "a1.txt Alpha.TXT "},
      {"C:\\F\\readme", "README "},
      {"C:\\F\\README.*", "README "},
      {"C:\\F\\*.xls", "<none:2>"},
      {"C:\\Nope\\*", "<none:3>"},
      {"C:\\F\\", "<none:2>"},
      {"C:\\F\\a|b", "<none:123>"},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.pattern), c.expect) << c.pattern;
  // A pattern without a folder is searched for in the current directory.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\F"));
  EXPECT_EQ(list("g*"), "gamma.doc ");
  EXPECT_EQ(list("C:\\*").find("./"), std::string::npos);  // a drive root has no dot entries

  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\F\\beta.txt", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, 4u);
  EXPECT_EQ(d.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_TRUE(FindClose(h));
  // The first FindClose ended the search, so the same handle is now refused.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindNextFileA(nullptr, &d));
}

}  // namespace
