// The class and interface of the test COM server (tlcom_server).
#pragma once

#include "win/com.h"

// {5E0C7A11-3C1B-4E7A-9D2F-0A6B1C2D3E4F}
inline constexpr CLSID CLSID_TlTestCounter = {
    0x5E0C7A11, 0x3C1B, 0x4E7A, {0x9D, 0x2F, 0x0A, 0x6B, 0x1C, 0x2D, 0x3E, 0x4F}};
// {5E0C7A12-3C1B-4E7A-9D2F-0A6B1C2D3E4F}
inline constexpr IID IID_ITlTestCounter = {
    0x5E0C7A12, 0x3C1B, 0x4E7A, {0x9D, 0x2F, 0x0A, 0x6B, 0x1C, 0x2D, 0x3E, 0x4F}};

struct ITlTestCounter : IUnknown {
  STDMETHOD_(LONG, Increment)() = 0;
  // The controlling unknown the object was made with (itself when alone).
  STDMETHOD_(IUnknown*, Controller)() = 0;

 protected:
  ~ITlTestCounter() = default;
};
