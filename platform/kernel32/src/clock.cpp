// Scaled clock, Sleep, tick counts and calendar time.
#include "internal/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "internal/sysinfo.h"
#include "windows.h"

namespace tl {

// Derives tick counts, timeouts and calendar times from the host's clocks, with one scale factor
// read once from the environment. Monotonic time feeds the tick counts, the performance counter
// and deadlines; timeouts are divided by the factor, because waiting happens in real time.
// Calendar calls go through RootNowFileTime, which prefers the root's own scaled calendar and
// otherwise gives the host's real time unscaled. Calendar values are counts of 100 ns since 1601,
// and the SYSTEMTIME conversions share that unit.
double TimeScale() {
  static const double scale = [] {
    const char* env = getenv("TESSALINE_TIME_SCALE");
    if (!env || !*env) return 1.0;
    char* end = nullptr;
    // strtod reports a range error only through errno and does not clear an older value.
    errno = 0;
    double v = strtod(env, &end);
    // Trailing text ("2x"), NaN, infinity, zero, negatives and values above a million all fall
    // back to 1.0, so RealDeadlineNs can divide by the result.
    if (errno != 0 || end == env || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 1e6) return 1.0;
    return v;
  }();
  return scale;
}

// Unscaled host time; setting the host's calendar does not move it, so deadlines and ticks stay
// steady.
uint64_t RealNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A double counts nanoseconds exactly only up to 2^53, about 104 days, hence the long double
// product. 5,000,000 ns at scale 2 gives 10,000.
uint64_t NowUs() { return static_cast<uint64_t>(static_cast<long double>(RealNowNs()) * TimeScale() / 1000.0L); }

uint64_t NowMs() { return static_cast<uint64_t>(static_cast<long double>(RealNowNs()) * TimeScale() / 1e6L); }

// Turns a scaled timeout into an absolute moment on the real monotonic clock: 1000 ms at scale 4
// ends 250,000,000 ns from now.
uint64_t RealDeadlineNs(DWORD timeoutMs) {
  if (timeoutMs == INFINITE) return kNoDeadline;
  long double ns = static_cast<long double>(timeoutMs) * 1e6L / TimeScale();
  return RealNowNs() + static_cast<uint64_t>(ns);
}

// The comparison comes before the unsigned subtraction, so a deadline already passed gives 0
// instead of wrapping to a huge wait.
uint64_t RealRemainingNs(uint64_t deadline) {
  if (deadline == kNoDeadline) return UINT64_MAX;
  uint64_t now = RealNowNs();
  return deadline > now ? deadline - now : 0;
}

void SleepMs(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // Fixed once, so a nanosleep cut short by a signal resumes for the remainder rather than
  // starting over.
  uint64_t deadline = RealDeadlineNs(ms);
  for (;;) {
    uint64_t left = RealRemainingNs(deadline);
    if (left == 0) return;
    // Waits at most an hour per round. With INFINITE the remainder stays UINT64_MAX, so the loop
    // never ends, while tv_sec stays small.
    if (left > 3600ull * 1000000000ull) left = 3600ull * 1000000000ull;
    timespec ts{static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace tl

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDiff = 116444736000000000ull;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t FileTimeValue(const FILETIME* ft) {
  return (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

void SetFileTimeValue(FILETIME* ft, uint64_t v) {
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; SystemTimeToFileTime tests the month first in the
// same condition.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year. For 1970-01-01, y is 1969 and yoe 369, doy is 306 and doe
  // 135080; with era 4 the result is 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is January
// 1; the year then moves from 1969 to 1970.
void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Division truncates toward zero, so negative days are biased first to land in the earlier era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365; otherwise the last day of a leap year would
  // count as the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (*m <= 2));
}

// 100-ns units since 1601 -> SYSTEMTIME.
void TicksToSystemTime(uint64_t t, SYSTEMTIME* st) {
  uint64_t ms = t / 10000;
  uint64_t days = ms / 86400000ull;
  uint64_t rem = ms % 86400000ull;
  // 1601-01-01 is day -134774 relative to 1970-01-01.
  int64_t z = static_cast<int64_t>(days) - 134774;
  int y;
  unsigned m, d;
  CivilFromDays(z, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(rem / 3600000);
  st->wMinute = static_cast<WORD>(rem / 60000 % 60);
  st->wSecond = static_cast<WORD>(rem / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rem % 1000);
}

uint64_t NowFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 + kEpochDiff;
}

// Offset of local time from UTC, in seconds, at the given UTC second.
int64_t LocalOffset(int64_t utcSeconds) {
  // Seconds east of UTC, daylight saving included: 28800 for UTC+8. A time the host cannot convert
  // counts as offset 0.
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}

// The root's calendar: the local time (100-ns units since 1601) that its
// start has reached on the scaled clock, or 0 when the root has none.
uint64_t RootLocalFileTime() {
  auto id = tl::CurrentIdentity();
  // 0 can stand for "no calendar" because a real result is never below kEpochDiff.
  if (id->clockStart < 0) return 0;
  long double elapsedNs;
  const uint64_t mono = tl::RealNowNs();
  // The monotonic mark is preferred because changes to the host's calendar do not disturb it. A
  // reading below the mark means that clock has restarted since.
  if (id->clockSetMono >= 0 && mono >= static_cast<uint64_t>(id->clockSetMono)) {
    elapsedNs = static_cast<long double>(mono - static_cast<uint64_t>(id->clockSetMono));
  } else {
    // Set before the host last started (or by a settings file without the
    // monotonic mark): the host's calendar tells how long ago.
    int64_t seconds = static_cast<int64_t>((NowFileTime() - kEpochDiff) / 10000000ull) - id->clockSetAt;
    // A host calendar set back before clockSetAt counts as no time elapsed, so the root never
    // shows a moment before its start.
    elapsedNs = seconds > 0 ? static_cast<long double>(seconds) * 1e9L : 0;
  }
  // 60 real seconds at scale 60 are 6e10 ns, giving 3.6e10 ticks, one hour.
  long double ticks = elapsedNs * tl::TimeScale() / 100.0L;
  // Caps the run at about 3170 years, which keeps the cast and the sum below in range.
  if (ticks > 1e18L) ticks = 1e18L;
  return static_cast<uint64_t>(id->clockStart * 10000000ll) + static_cast<uint64_t>(ticks) + kEpochDiff;
}

// UTC now as the layer tells it: the host's, or the root's calendar less the
// local offset (so that converting it to local time gives GetLocalTime).
// *local receives the root's local time, 0 without a calendar.
uint64_t RootNowFileTime(uint64_t* local) {
  uint64_t l = RootLocalFileTime();
  // Stored before the early return, so GetLocalTime can tell from 0 that there is no calendar.
  if (local) *local = l;
  if (!l) return NowFileTime();
  int64_t seconds = static_cast<int64_t>((l - kEpochDiff) / 10000000ull);
  // The offset at the local moment; near a change of offset an hour's
  // ambiguity is resolved as the host's zone resolves it.
  int64_t off = LocalOffset(seconds - LocalOffset(seconds));
  // With a zone of UTC+8, a root local time of 08:00 is reported as 00:00 UTC.
  return static_cast<uint64_t>(static_cast<int64_t>(l) - off * 10000000ll);
}

}  // namespace

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) { tl::SleepMs(dwMilliseconds); }

// The alertable flag is ignored: the full interval is slept and 0 reports that it elapsed.
DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL) {
  tl::SleepMs(dwMilliseconds);
  return 0;
}

// The cut to 32 bits wraps after 49.7 scaled days; at scale 100 that is about twelve real hours.
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(tl::NowMs()); }

ULONGLONG WINAPI GetTickCount64(void) { return tl::NowMs(); }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* c) {
  if (!c) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  c->QuadPart = static_cast<LONGLONG>(tl::NowUs());
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* f) {
  if (!f) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // NowUs already contains the scale, so the frequency must stay at a million per scaled second.
  f->QuadPart = 1000000;
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
  if (ft) SetFileTimeValue(ft, RootNowFileTime(nullptr));
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) {
  if (st) TicksToSystemTime(RootNowFileTime(nullptr), st);
}

void WINAPI GetLocalTime(LPSYSTEMTIME st) {
  if (!st) return;
  uint64_t local = 0;
  uint64_t now = RootNowFileTime(&local);
  // The root's local time is used as it is, because a trip through UTC and back could shift it
  // near a change of offset.
  if (local) {
    TicksToSystemTime(local, st);
    return;
  }
  int64_t off = LocalOffset(static_cast<int64_t>((now - kEpochDiff) / 10000000ull));
  TicksToSystemTime(static_cast<uint64_t>(static_cast<int64_t>(now) + off * 10000000ll), st);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t v = FileTimeValue(ft);
  // Values with the top bit set are refused, which also keeps the year within wYear.
  if (v > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TicksToSystemTime(v, st);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (!st || !ft) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // wDayOfWeek is not checked and plays no part in the result.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // 134774 moves the day count from 1970 to 1601; 1970-01-01 itself comes out as exactly
  // kEpochDiff.
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + 134774;
  uint64_t ms = static_cast<uint64_t>(days) * 86400000ull + st->wHour * 3600000ull + st->wMinute * 60000ull +
                st->wSecond * 1000ull + st->wMilliseconds;
  SetFileTimeValue(ft, ms * 10000);
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* in, LPFILETIME out) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t v = FileTimeValue(in);
  // The offset is that of the moment converted, not today's, so summer and winter times can shift
  // differently.
  int64_t off = LocalOffset(static_cast<int64_t>(v / 10000000ull) - static_cast<int64_t>(kEpochDiff / 10000000ull));
  SetFileTimeValue(out, static_cast<uint64_t>(static_cast<int64_t>(v) + off * 10000000ll));
  return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* in, LPFILETIME out) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t v = FileTimeValue(in);
  int64_t off = LocalOffset(static_cast<int64_t>(v / 10000000ull) - static_cast<int64_t>(kEpochDiff / 10000000ull));
  SetFileTimeValue(out, static_cast<uint64_t>(static_cast<int64_t>(v) - off * 10000000ll));
  return TRUE;
}

// A null argument gives 0, the same answer as equal times.
LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
  if (!a || !b) return 0;
  uint64_t x = FileTimeValue(a), y = FileTimeValue(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // extern "C"
