// The root's calendar: a root whose identity names a clock start gives that
// local time from the moment it was set, and runs on at the host's pace.
#include <gtest/gtest.h>
#include <time.h>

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
    int64_t agoSeconds;
    WORD year, month, day, hour, minute, second;
    const char* why;
  } cases[] = {
      {"2026-03-01 02:30:00", 0, 2026, 3, 1, 2, 30, 0, "set just now"},
      {"2024-02-28 23:59:30", 45, 2024, 2, 29, 0, 0, 15, "runs across a leap day"},
      {"1999-12-31 23:00:00", 3600, 2000, 1, 1, 0, 0, 0, "runs across a year"},
  };
  for (const Case& c : cases) {
    tl::Identity id;
    id.clockStart = tl::ParseCalendarTime(c.start);
    ASSERT_GE(id.clockStart, 0) << c.why;
    id.clockSetAt = static_cast<int64_t>(time(nullptr)) - c.agoSeconds;
    tl::SetIdentityForTesting(&id);
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, c.year) << c.why;
    EXPECT_EQ(st.wMonth, c.month) << c.why;
    EXPECT_EQ(st.wDay, c.day) << c.why;
    EXPECT_EQ(st.wHour, c.hour) << c.why;
    EXPECT_EQ(st.wMinute, c.minute) << c.why;
    EXPECT_GE(st.wSecond, c.second) << c.why;
    EXPECT_LE(st.wSecond, c.second + 2) << c.why;
  }
}

TEST(RootClock, CalendarTextsAndTheSettingsFileRoundTrip) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-12-15 13:00:00", true},  {"2026-02-29 00:00:00", false}, {"2026-13-01 00:00:00", false},
      {"2026-01-01 24:00:00", false}, {"2026-01-01", false},          {"2026-01-01 00:00:00x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tl::ParseCalendarTime(c.text) >= 0, c.valid) << c.text;

  tl::Identity id;
  id.clockStart = tl::ParseCalendarTime("2026-12-15 13:00:00");
  id.clockSetAt = 1234567;
  tl::Identity back = tl::ParseIdentity(tl::FormatIdentity(id));
  EXPECT_EQ(back.clockStart, id.clockStart);
  EXPECT_EQ(back.clockSetAt, id.clockSetAt);
  EXPECT_EQ(tl::ParseIdentity(tl::FormatIdentity(tl::Identity())).clockStart, -1);
}

}  // namespace
