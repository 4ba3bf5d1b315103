// The window procedures of the standard controls and what they share.
#pragma once

#include "windows.h"

namespace tl::ui {

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM w, LPARAM l);

// The brush the parent answers WM_CTLCOLOR* with (text colours set on the
// DC by it), else the control's default: the 3-D face, white for edits.
HBRUSH ControlBrush(HWND h, HDC dc, UINT ctlColorMsg);

}  // namespace tl::ui
