// The scaled clock and calendar time.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "windows.h"

namespace {

TEST(KernelClock, SleepIsScaledAndTicksFollow) {
  // The test main runs at TESSALINE_TIME_SCALE=100.
  auto t0 = std::chrono::steady_clock::now();
  DWORD tick0 = GetTickCount();
  ULONGLONG tick64 = GetTickCount64();
  LARGE_INTEGER c0, freq;
  ASSERT_TRUE(QueryPerformanceCounter(&c0));
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  Sleep(2000);
  DWORD ticks = GetTickCount() - tick0;
  LARGE_INTEGER c1;
  QueryPerformanceCounter(&c1);
  // Real time around both reads: the scaled clocks moved at most 100 times as
  // far, however late a loaded machine woke the sleeper.
  auto realUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(realUs, 19000);
  EXPECT_LT(realUs, 1000000);  // an unscaled sleep would take 2 s
  EXPECT_GE(ticks, 2000u);
  EXPECT_LE(ticks, realUs / 10 + 1);
  EXPECT_GE(GetTickCount64() - tick64, 2000u);
  // The 32-bit count is the low part of the 64-bit one. At this scale a tick
  // lasts 10 us, so the 64-bit read is taken between two 32-bit reads.
  DWORD before = GetTickCount();
  DWORD low = static_cast<DWORD>(GetTickCount64());
  DWORD after = GetTickCount();
  EXPECT_LE(low - before, after - before);
  double scaledSeconds = double(c1.QuadPart - c0.QuadPart) / double(freq.QuadPart);
  EXPECT_GE(scaledSeconds, 2.0);
  EXPECT_LE(scaledSeconds, double(realUs) * 1e-4 + 1e-3);
  EXPECT_EQ(SleepEx(0, FALSE), 0u);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(KernelClock, FileTimeAndSystemTimeConvert) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ft;
  };
  // Known points: the start of the Windows epoch, the Unix epoch, a leap day.
  for (Case c : {Case{{1601, 1, 1, 1, 0, 0, 0, 0}, 0ull}, Case{{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
                 Case{{2024, 2, 4, 29, 13, 45, 30, 250}, 133536879302500000ull}}) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ft) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(memcmp(&back, &c.st, sizeof back), 0) << c.st.wYear;
  }
  SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0},
                      {2023, 13, 0, 1, 0, 0, 0, 0},
                      {1600, 1, 0, 1, 0, 0, 0, 0},
                      {2023, 1, 0, 1, 24, 0, 0, 0},
                      {2023, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  FILETIME huge = {0xFFFFFFFF, 0xFFFFFFFF};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));

  // The system time agrees with the host's calendar clock.
  GetSystemTime(&st);
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(st.wYear, utc.tm_year + 1900);
  EXPECT_EQ(st.wDayOfWeek, utc.tm_wday);
  FILETIME a, b;
  GetSystemTimeAsFileTime(&a);
  GetSystemTimeAsFileTime(&b);
  EXPECT_LE(CompareFileTime(&a, &b), 0);
  FILETIME local, utcAgain;
  ASSERT_TRUE(FileTimeToLocalFileTime(&a, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utcAgain));
  EXPECT_EQ(CompareFileTime(&a, &utcAgain), 0);
}

}  // namespace
