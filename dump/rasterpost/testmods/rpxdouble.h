// A model database double for the dump module's tests: it answers the ids a
// test scripts (first and second result, needed size, bytes), passes every
// other id to a real database, and logs each query it receives.
#pragma once

#include <cstdint>
#include <vector>

#include "rpxapi.h"

struct RpxDoubleAnswer {
  bool drv;
  uint32_t id;
  int32_t first;   // result of the sizing call
  int32_t second;  // result of the call with the buffer
  uint32_t needed;
  std::vector<uint8_t> bytes;
};

struct RpxDoubleCall {
  bool drv;
  uint32_t id;
  uint32_t size;  // 0: the sizing call
  RpxQueryContext context;
  std::vector<uint32_t> settings;  // what the context's settings pointed at
};

typedef void (*RpxDoubleSetFn)(const RpxDoubleAnswer* answer);
typedef void (*RpxDoubleResetFn)(HMODULE forward);
typedef const std::vector<RpxDoubleCall>* (*RpxDoubleCallsFn)();
