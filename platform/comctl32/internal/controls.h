// What the files of comctl32 share.
#pragma once

#include "win/commctrl.h"
#include "windows.h"

namespace tl::cc {

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK TabProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK HeaderProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK TreeViewProc(HWND h, UINT msg, WPARAM w, LPARAM l);

// Registers the control classes once per process.
void RegisterClasses();

// The font a control draws with (its WM_SETFONT font, else the GUI font).
HFONT FontOf(HWND h);

}  // namespace tl::cc
