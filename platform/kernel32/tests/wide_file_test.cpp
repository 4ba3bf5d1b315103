// The wide file calls keep the ANSI core's rules: create-new refuses an
// existing file, a delete is refused while another handle does not share
// deletion, and names that do not fit the code page are refused.
#include <gtest/gtest.h>

#include <string>

#include "internal/sysinfo.h"
#include "windows.h"

namespace {

const char16_t kName[] = u"C:\\widefile.bin";

HANDLE Open(const char16_t* name, DWORD share, DWORD disposition) {
  return CreateFileW(reinterpret_cast<LPCWSTR>(name), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WideFiles, CreateNewOpenAndDeleteFollowShareModes) {
  DeleteFileW(reinterpret_cast<LPCWSTR>(kName));
  HANDLE h = Open(kName, FILE_SHARE_READ, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  CloseHandle(h);

  struct Case {
    DWORD share;
    DWORD disposition;
    bool opens;
    DWORD error;
    const char* why;
  } cases[] = {
      {FILE_SHARE_READ, CREATE_NEW, false, ERROR_FILE_EXISTS, "create-new on an existing file"},
      {FILE_SHARE_READ, OPEN_EXISTING, true, 0, "open of an existing file"},
  };
  for (const Case& c : cases) {
    HANDLE o = Open(kName, c.share, c.disposition);
    EXPECT_EQ(o != INVALID_HANDLE_VALUE, c.opens) << c.why;
    if (o != INVALID_HANDLE_VALUE)
      CloseHandle(o);
    else
      EXPECT_EQ(GetLastError(), c.error) << c.why;
  }

  // Held without delete sharing: the delete is refused and the file stays.
  HANDLE held = Open(kName, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(reinterpret_cast<LPCWSTR>(kName)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  // Held with delete sharing: the delete goes through.
  held = Open(kName, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(reinterpret_cast<LPCWSTR>(kName)));
  CloseHandle(held);
  EXPECT_EQ(Open(kName, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WideFiles, RefuseMissingAndUnmappableNames) {
  // Names convert through the machine's ANSI code page: fix it at 936 here.
  struct Restore {
    ~Restore() { tl::SetIdentityForTesting(nullptr); }
  } restore;
  tl::Identity id;
  id.acp = 936;
  tl::SetIdentityForTesting(&id);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DeleteFileW(nullptr));
  // U+0E01 (Thai) has no form in code page 936.
  const char16_t thai[] = u"C:\\\u0E01.bin";
  EXPECT_EQ(Open(thai, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  // A Chinese name maps and works.
  const char16_t chinese[] = u"C:\\\u8868.bin";
  HANDLE h = Open(chinese, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(reinterpret_cast<LPCWSTR>(chinese)));
}

}  // namespace
