// FormatMessageA over the system's table: known codes, an unknown one, a
// buffer too small and flags it does not take.
#include <gtest/gtest.h>

#include <string>

#include "windows.h"

namespace {

// Calls FormatMessageA and compares the returned length, the text and the last error with fixed
// expectations. The first test walks a table of codes whose texts must match exactly; the second
// sends calls that must return 0, with one success among them, through a shared buffer.
// GetLastError is read right after the call it belongs to, since a later call may overwrite it.
const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(FormatMessage, SystemTextsByCode) {
  struct Case {
    DWORD code;
    const char* text;
  } const cases[] = {
      {ERROR_NOT_LOCKED, "The segment is already unlocked.\r\n"},
      {ERROR_DLL_INIT_FAILED, "A dynamic link library (DLL) initialization routine failed.\r\n"},
      {ERROR_LOCK_VIOLATION,
       "The process cannot access the file because another process has locked a portion of the file.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
  };
  for (const Case& c : cases) {
    // The "x" makes a call that writes nothing fail the text comparison.
    char buf[255] = "x";
    DWORD n = FormatMessageA(kFlags, nullptr, c.code, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf), c.text) << c.code;
    // The length counts the closing CR LF but not the terminating null: 34 for ERROR_NOT_LOCKED.
    EXPECT_EQ(n, strlen(c.text)) << c.code;
  }
}

TEST(FormatMessage, UnknownCodesSmallBuffersAndOtherFlagsFail) {
  char buf[255] = "x";
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(kFlags, nullptr, 0xB7, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // A module without a message table, and no system fallback asked.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, GetModuleHandleA(nullptr),
                           ERROR_NOT_LOCKED, 0, buf, sizeof buf, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // Then the system's table answers.
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | kFlags, GetModuleHandleA(nullptr), ERROR_NOT_LOCKED, 0, buf,
                           sizeof buf, nullptr),
            0u);
  // Ten characters cannot hold this text's 34 and the null; the call fails instead of cutting the
  // text.
  EXPECT_EQ(FormatMessageA(kFlags, nullptr, ERROR_NOT_LOCKED, 0, buf, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Code and buffer are good here, so the added flag bit alone causes the refusal.
  EXPECT_EQ(FormatMessageA(kFlags | 0x100, nullptr, ERROR_NOT_LOCKED, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(FormatMessageA(kFlags, nullptr, 0, 0, nullptr, 10, nullptr), 0u);
}

}  // namespace
