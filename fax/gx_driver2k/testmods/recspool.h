// The recording spooler-side library's view for the tests that load the
// driver's test copy in their own process.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

#define RECSPL_API __attribute__((visibility("default")))

struct RecSplCall {
  std::string fn;    // the export's name
  HANDLE handle;     // the spool handle it was given or returned
  std::string data;  // the text set, or the bytes written
  DWORD size = 0;
  DWORD thread = 0;
};

struct RecSplFaults {
  DWORD startDocError = 0;  // DrvSplStartDoc fails with this error
  int failWrite = 0;        // the n-th write (from 1) fails with writeError
  DWORD writeError = 0;
  int shortWrite = 0;  // the n-th write reports one byte fewer written
};

// The calls since the last take, in order; the faults for the calls to come.
RECSPL_API std::vector<RecSplCall> RecSplTake();
RECSPL_API void RecSplSetFaults(const RecSplFaults& faults);
