// The root's calendar: a root whose identity names a clock start gives that
// local time from the moment it was set, and runs on on the scaled clock.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "internal/clock.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace {

struct ClockGuard {
  ~ClockGuard() { tl::SetIdentityForTesting(nullptr); }
};

TEST(RootClock, LocalTimeRunsFromTheCalendarStart) {
  ClockGuard guard;
  struct Case {
    const char* start;
    int64_t agoSeconds;  // scaled seconds since the start was set
    const char* now;     // the local time then
    const char* why;
  } cases[] = {
      {"2026-03-01 02:30:00", 0, "2026-03-01 02:30:00", "set just now"},
      {"2024-02-28 23:59:30", 45, "2024-02-29 00:00:15", "runs across a leap day"},
      {"1999-12-31 23:00:00", 3600, "2000-01-01 00:00:00", "runs across a year"},
  };
  for (const Case& c : cases) {
    tl::Identity id;
    id.clockStart = tl::ParseCalendarTime(c.start);
    ASSERT_GE(id.clockStart, 0) << c.why;
    id.clockSetAt = static_cast<int64_t>(time(nullptr));
    const uint64_t setAt = tl::RealNowNs();
    id.clockSetMono = static_cast<int64_t>(setAt) - static_cast<int64_t>(c.agoSeconds * 1e9 / tl::TimeScale());
    tl::SetIdentityForTesting(&id);
    SYSTEMTIME st;
    GetLocalTime(&st);
    // The scaled seconds the test itself took since setting the start (many
    // on a loaded machine, at the tests' scale).
    const int64_t took = static_cast<int64_t>(static_cast<double>(tl::RealNowNs() - setAt) * tl::TimeScale() / 1e9);
    char text[64];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    const int64_t got = tl::ParseCalendarTime(text), want = tl::ParseCalendarTime(c.now);
    EXPECT_GE(got, want) << c.why << ": " << text;
    EXPECT_LE(got, want + took + 1) << c.why << ": " << text;
  }
}

TEST(RootClock, CalendarTextsAndTheSettingsFileRoundTrip) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-12-15 13:00:00", true},  {"2026-02-29 00:00:00", false}, {"2026-13-01 00:00:00", false},
      {"2026-01-01 24:00:00", false}, {"2026-01-01", false},          {"2026-01-01 00:00:00x", false},
      {"2004-11-30 09:05", true},     {"2004-11-30 09:5x", false},    {"2004-11-30 09:60", false},
  };
  EXPECT_EQ(tl::ParseCalendarTime("2004-11-30 09:05"), tl::ParseCalendarTime("2004-11-30 09:05:00"));
  for (const Case& c : cases) EXPECT_EQ(tl::ParseCalendarTime(c.text) >= 0, c.valid) << c.text;

  tl::Identity id;
  id.clockStart = tl::ParseCalendarTime("2026-12-15 13:00:00");
  id.clockSetAt = 1234567;
  id.clockSetMono = 987654321012345;
  tl::Identity back = tl::ParseIdentity(tl::FormatIdentity(id));
  EXPECT_EQ(back.clockStart, id.clockStart);
  EXPECT_EQ(back.clockSetAt, id.clockSetAt);
  EXPECT_EQ(back.clockSetMono, id.clockSetMono);
  EXPECT_EQ(tl::ParseIdentity(tl::FormatIdentity(tl::Identity())).clockStart, -1);
}

// The calendar moves with Sleep and time-outs, and the system time and the
// layer's conversion to local time agree with it.
TEST(RootClock, CalendarRunsOnTheScaledClockAndConversionsFollowIt) {
  ClockGuard guard;
  tl::Identity id;
  id.clockStart = tl::ParseCalendarTime("2004-11-30 09:05");
  id.clockSetAt = static_cast<int64_t>(time(nullptr));
  id.clockSetMono = static_cast<int64_t>(tl::RealNowNs());
  tl::SetIdentityForTesting(&id);
  auto seconds = [](const SYSTEMTIME& st) { return st.wHour * 3600 + st.wMinute * 60 + st.wSecond; };
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  EXPECT_EQ(before.wYear, 2004);
  EXPECT_EQ(before.wMonth, 11);
  EXPECT_EQ(before.wDay, 30);
  EXPECT_EQ(before.wDayOfWeek, 2);  // a Tuesday
  EXPECT_EQ(before.wHour, 9);
  EXPECT_EQ(before.wMinute, 5);
  Sleep(20000);
  GetLocalTime(&after);
  int moved = seconds(after) - seconds(before);
  EXPECT_GE(moved, 19);  // whole seconds of 20 scaled ones
  EXPECT_LE(moved, 40);

  // System time, as a file time, converts back to the same local time.
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  SYSTEMTIME converted, now, sys;
  ASSERT_TRUE(FileTimeToSystemTime(&local, &converted));
  GetLocalTime(&now);
  EXPECT_EQ(converted.wYear, 2004);
  EXPECT_EQ(converted.wDay, now.wDay);
  EXPECT_LE(std::abs(seconds(now) - seconds(converted)), 2);
  GetSystemTime(&sys);
  EXPECT_EQ(sys.wYear, 2004);
  EXPECT_EQ(sys.wMonth, 11);

  // Without a calendar the host's clock is back.
  tl::SetIdentityForTesting(nullptr);
  GetSystemTime(&sys);
  EXPECT_GE(sys.wYear, 2024);
}

}  // namespace
