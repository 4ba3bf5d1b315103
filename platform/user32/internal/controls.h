// The window procedures of the standard controls and what they share.
#pragma once

#include <vector>

#include "windows.h"

namespace tl::ui {

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM w, LPARAM l);
// "ListBox", and "ComboLBox" (the drop-down list of a combo box, made with
// the combo box as its lpCreateParams).
LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM w, LPARAM l);

// What a combo box's list tells its combo box (never seen by a procedure
// of the system): the user chose an item (wParam 1) or left the list
// without choosing (wParam 0).
// The layer's own messages are 0x03F0 (activate), 0x03F1 (raw input),
// 0x03F2 (script query) and this one.
constexpr UINT kMsgComboListDone = 0x03F3;

// The brush the parent answers WM_CTLCOLOR* with (text colours set on the
// DC by it), else the control's default: the 3-D face, white for edits.
HBRUSH ControlBrush(HWND h, HDC dc, UINT ctlColorMsg);

// Icons and cursors of a module (RT_GROUP_ICON/RT_GROUP_CURSOR) or the
// stock ones (no module, an IDI_/IDC_ number) for LoadImageA.
HANDLE LoadIconImage(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags);
// An icon or cursor from the bytes of an .ico or .cur file (LR_LOADFROMFILE).
HANDLE IconFromFile(const std::vector<BYTE>& file, bool cursor, int cx, int cy);

}  // namespace tl::ui
