// The class and test controls of the still-image test driver (tlsti_usd).
//
// The driver appends one line per call to <root>/tlsti_usd.log. Values of
// the record's DeviceData key steer it: "Notifications" (DWORD, 1: report
// notifications), "FailInitialize" and "FailLock" (DWORD HRESULTs to answer),
// "FailEscape" (DWORD: the escape code that fails), "EventAfterMs" (DWORD:
// raise the test event that long after notification starts) and "ProductId"
// (text, journalled by Initialize).
#pragma once

#include "win/sti.h"

// {7A3D2E10-5B4C-4F6E-8A9B-1C2D3E4F5061}
inline constexpr CLSID CLSID_TlTestUsd = {0x7A3D2E10, 0x5B4C, 0x4F6E, {0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
// The event the driver raises: {7A3D2E11-5B4C-4F6E-8A9B-1C2D3E4F5061}
inline constexpr GUID GUID_TlTestUsdEvent = {
    0x7A3D2E11, 0x5B4C, 0x4F6E, {0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};

// Exports, reached with GetProcAddress while the module is loaded:
//   void WINAPI TlTestUsdRaise(const GUID* event)  signals the notification
//       handle of every live object; a null event signals without one.
//   IUnknown* WINAPI TlTestUsdLastOuter(void)     the outer unknown of the
//       last object made.
typedef void(WINAPI* TlTestUsdRaiseFn)(const GUID* event);
typedef IUnknown*(WINAPI* TlTestUsdLastOuterFn)(void);
