// The boundary between user32 and its X11 module (user32x11.so), a plain C
// table both ways so that user32 never links Xlib and the module never
// reaches into user32's internals. Windows are named by their handle
// numbers; pixels are 32-bit rows (blue, green, red, unused), as the
// layer's surfaces hold them and a 24-bit TrueColor X visual takes them.
#pragma once

#include <cstdint>

extern "C" {

struct TlX11Events {
  // Raw input for a top-level window (see internal/display.h: kind,
  // modifiers, detail, screen point). Called on the display thread.
  void (*input)(uint32_t top, uint32_t kind, uint32_t mods, int32_t detail, int x, int y);
};

struct TlX11Display {
  // Opens the display named by DISPLAY and starts the display thread;
  // 0 when there is no display.
  int (*start)(const TlX11Events* events);
  // The window's place and state: shown or not, its screen rectangle, a
  // drop-down (override-redirect) or not, its title (UTF-8).
  void (*update)(uint32_t top, int shown, int x, int y, int w, int h, int dropdown, const char* title);
  // What the window shows now, `w` x `h` pixels; the rows are copied.
  void (*frame)(uint32_t top, int w, int h, const uint8_t* pixels, int stride);
  void (*destroy)(uint32_t top);
  // Raised and given the keyboard focus.
  void (*raise)(uint32_t top);
  // 0 arrow, 1 wait, 2 text beam, 3 cross, 4 up arrow, 5 size NW-SE,
  // 6 size NE-SW, 7 size W-E, 8 size N-S, 9 size all, 10 no, 11 hand,
  // 12 arrow and hourglass, 13 help.
  void (*cursor)(int shape);
};

// The module's one entry point.
typedef const TlX11Display* (*TlX11OpenFn)(void);
const TlX11Display* TlX11Open(void);
}
