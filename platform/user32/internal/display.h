// The real display behind the window layer. TESSALINE_UI chooses it:
// "headless", "x11", or "auto" (the default: X11 when DISPLAY is set). In
// X11 mode user32 loads its X11 module (user32x11.so, beside user32.so) at
// the first window shown; when that module or the display cannot be had
// the process stays headless. Every hook below costs one atomic load while
// no display runs.
#pragma once

#include <cstdint>

#include "windows.h"

namespace tl::ui {
struct Wnd;
}

namespace tl::ui::display {

// Whether the process runs without a display (the idle rule applies).
// Tries to start the display once when the mode asks for it.
bool Headless();

// A top-level window was made, shown, hidden, moved, sized or retitled.
// Under ProcLock and SharedLock (it reads the Wnd and the foreground; it
// never calls back into the layer).
void PublishedLocked(const Wnd& w);
// A window's table entry is gone.
void Gone(HWND h);
// A DC of `h` (or of one of its children) was released: what it drew goes
// to the screen. Takes ProcLock itself.
void Painted(HWND h);
// The root's foreground window is now `top` (a window of this process).
void Foreground(HWND top);
// The cursor SetCursor chose.
void CursorChanged(HCURSOR c);

// Raw input for a top-level window, handled on the window's thread: routed
// to the window under the point (or the capture, or the focus) as the
// input messages the layer's queues carry.
constexpr UINT kMsgRawInput = 0x03F1;
enum RawKind : uint32_t {
  kRawMove = 1,
  kRawButtonDown,  // detail: 1 left, 2 middle, 3 right
  kRawButtonUp,
  kRawWheel,    // detail: delta (120 a notch, negative down)
  kRawKeyDown,  // detail: virtual key
  kRawKeyUp,
  kRawImeChar,  // detail: the Unicode character
  kRawClose,    // the window manager asks the window to close
};
// Modifier bits that come with each raw event.
constexpr uint32_t kModShift = 1, kModCtrl = 2, kModAlt = 4, kModLeft = 8, kModRight = 16, kModMiddle = 32;
// wParam packs the kind, the modifiers and the detail; lParam the screen
// point (x low, y high, 32 bits each).
inline WPARAM PackRaw(uint32_t kind, uint32_t mods, int32_t detail) {
  return (static_cast<WPARAM>(kind & 0xFF) << 56) | (static_cast<WPARAM>(mods & 0xFFFFFF) << 32) |
         static_cast<uint32_t>(detail);
}
inline LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x));
}
// Handles one raw input message on the calling (the window's) thread.
void HandleRawInput(HWND top, WPARAM w, LPARAM l);

}  // namespace tl::ui::display
