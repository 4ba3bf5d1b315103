// The printer model database interface: six exports that answer numbered
// questions about the printer under the caller's settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

typedef int32_t RpxResult;

enum : RpxResult {
  kRpxOk = 0,
  kRpxNoAnswer = 1,     // outside the range, no answer for the settings, no entry matches
  kRpxBufferSmall = 2,  // the needed size is set
  kRpxUnknownId = 3,    // not in the id table
  kRpxDamaged = -1,     // damaged data, allocation failure, a computed answer that failed
  kRpxNoTexts = -2,     // a text switch needs the text list
  kRpxNoSettings = -3,  // the settings array is missing or too short
  kRpxNoContext = -4,   // no context, or a printer data node without a printer
};

// Passed by pointer and copied on entry; the caller's copy is never changed.
struct RpxQueryContext {
  HANDLE printer;    // 0: the library opens the printer named below for the call
  uint32_t carried;  // copied into derived contexts, never read
  uint32_t textCount;
  const char* const* texts;  // zero-terminated ANSI texts read by text switches
  uint32_t settingsCount;
  const uint32_t* settings;  // indexed by setting number
  const WCHAR* printerName;  // used only when printer is 0
};
static_assert(sizeof(RpxQueryContext) == 48);
static_assert(offsetof(RpxQueryContext, printer) == 0);
static_assert(offsetof(RpxQueryContext, carried) == 8);
static_assert(offsetof(RpxQueryContext, textCount) == 12);
static_assert(offsetof(RpxQueryContext, texts) == 16);
static_assert(offsetof(RpxQueryContext, settingsCount) == 24);
static_assert(offsetof(RpxQueryContext, settings) == 32);
static_assert(offsetof(RpxQueryContext, printerName) == 40);

// One value of a list answer.
struct RpxListItem {
  uint32_t value;
  uint32_t nameId;
  uint32_t extra1;
  uint32_t extra2;
  uint32_t mark;
};
static_assert(sizeof(RpxListItem) == 20);

typedef RpxResult(WINAPI* RpxAccessFn)(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                       uint32_t* needed);

extern "C" {
RpxResult WINAPI RPX_AccessRootDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                        uint32_t* needed);
RpxResult WINAPI RPX_AccessDrvDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                       uint32_t* needed);
RpxResult WINAPI RPX_AccessLMDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                      uint32_t* needed);
RpxResult WINAPI RPX_AccessMntDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                       uint32_t* needed);
RpxResult WINAPI RPX_AccessPADataBase(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                      uint32_t* needed);
RpxResult WINAPI RPX_AccessSMDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size, void* buffer,
                                      uint32_t* needed);
}
