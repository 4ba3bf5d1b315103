// The class and controls of the WIA test minidriver (tlwia_mini).
//
// A root and one child "Top" whose properties carry one of each kind of
// valid value; images are made from a counter: byte i of row r is
// (r * 3 + i) & 0xFF (the row padding included). Properties of its own:
// 117000 "Refuse" (1: the driver refuses every validation of Top), 117001
// "Bad Callback" (1: the first data callback claims more than the buffer
// holds). DeviceData values: "CapCount" (DWORD: the capability count it
// reports, for the service's bounds), "EventAfterMs" and "EventKind" (raise
// the button (1) or the cover event (2) that long after notification starts). The driver appends one line per call
// to <root>/tlwia_mini.log.
#pragma once

#include "win/sti.h"
#include "win/wia.h"

// {8B4E3F20-6C5D-4A7F-9BAC-2D3E4F506172}
inline constexpr CLSID CLSID_TlTestMini = {
    0x8B4E3F20, 0x6C5D, 0x4A7F, {0x9B, 0xAC, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};
// The button (notification and action) and a notification-only event.
inline constexpr GUID GUID_TlMiniButton = {
    0x8B4E3F21, 0x6C5D, 0x4A7F, {0x9B, 0xAC, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};
inline constexpr GUID GUID_TlMiniCover = {0x8B4E3F22, 0x6C5D, 0x4A7F, {0x9B, 0xAC, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};

#define TLMINI_REFUSE 117000
#define TLMINI_BAD_CALLBACK 117001
#define TLMINI_STEPPED 117002

// void WINAPI TlTestMiniRaise(const GUID* event): raises an event on every
// live driver object.
typedef void(WINAPI* TlTestMiniRaiseFn)(const GUID* event);
