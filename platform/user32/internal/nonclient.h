// The non-client area of top-level windows (window/nonclient.cpp).
#pragma once

#include "windows.h"

namespace tl::ui {

// Whether the window has a frame or caption the layer draws.
bool HasNonClient(HWND h);
// What the screen point is on the window (HTCLIENT, HTCAPTION, HTCLOSE,
// HTHELP, HTMINBUTTON, HTMAXBUTTON, a sizing side or corner, HTBORDER,
// HTNOWHERE).
LRESULT NonClientHitTest(HWND h, POINT pt);
// Draws the frame and caption, active or not.
void NonClientPaint(HWND h, bool active);
// Before a minimised window is painted, its icon area (the whole window,
// drawn as its caption) is erased: WM_ICONERASEBKGND with a window DC.
// Nothing for a window that is not minimised.
void EraseIconArea(HWND h);
// A press on the caption's buttons (WM_NCLBUTTONDOWN), held until the left
// button is let go, then the window menu's command when it is let go over
// the same button; false for a message it leaves alone.
bool NonClientButton(HWND h, UINT msg, WPARAM hit, LPARAM pt);
// A screen point where a user presses to reach a part of the frame (a
// button, the caption, a sizing corner); false when the window has none.
bool NonClientPoint(HWND h, LRESULT hit, POINT* pt);
// The caption's context-help mode (SC_CONTEXTHELP): the next click on the
// window asks the control under it for help (WM_HELP); a right click,
// Escape or a click elsewhere leaves the mode.
void ContextHelpMode(HWND h);

}  // namespace tl::ui
