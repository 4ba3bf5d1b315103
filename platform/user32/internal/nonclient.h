// The non-client area of top-level windows (window/nonclient.cpp).
#pragma once

#include "windows.h"

namespace tl::ui {

// Whether the window has a frame or caption the layer draws.
bool HasNonClient(HWND h);
// What the screen point is on the window (HTCLIENT, HTCAPTION, HTCLOSE,
// HTHELP, HTBORDER, HTNOWHERE).
LRESULT NonClientHitTest(HWND h, POINT pt);
// Draws the frame and caption, active or not.
void NonClientPaint(HWND h, bool active);
// A click on the caption's buttons as the window menu's commands; false
// for a message it leaves alone.
bool NonClientButton(HWND h, UINT msg, WPARAM hit, LPARAM pt);

}  // namespace tl::ui
