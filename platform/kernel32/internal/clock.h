// The one clock of the layer. Time seen by the system (Sleep, time-outs,
// GetTickCount, performance counters) runs TESSALINE_TIME_SCALE times faster
// than the host's monotonic clock, identically in every process.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace tl {

// The scale factor (> 0; 1 when TESSALINE_TIME_SCALE is unset or invalid).
double TimeScale();

// Scaled milliseconds of the monotonic clock.
uint64_t NowMs();
// Scaled microseconds of the monotonic clock.
uint64_t NowUs();

// Real (unscaled) CLOCK_MONOTONIC nanoseconds.
uint64_t RealNowNs();

// A deadline on the real monotonic clock (nanoseconds) for a time-out of
// `timeoutMs` scaled milliseconds; kNoDeadline for INFINITE.
constexpr uint64_t kNoDeadline = UINT64_MAX;
uint64_t RealDeadlineNs(DWORD timeoutMs);

// Real nanoseconds left until `deadline` (0 when passed; UINT64_MAX for none).
uint64_t RealRemainingNs(uint64_t deadline);

// Sleeps `ms` scaled milliseconds (INFINITE sleeps forever; 0 yields).
void SleepMs(DWORD ms);

}  // namespace tl
