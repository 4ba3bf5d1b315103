// TranslateMessage: key presses become characters through the US layout.
// The character is posted to the key's window, so it is read right after the
// key message, before any later input, as a user's typing arrives. Shift and
// Caps Lock come from the key state the thread has read with its input.
#include "windows.h"

namespace {

// The character a key gives on the US layout, or 0 for none.
int UsCharacter(UINT vk, bool shift, bool caps, bool ctrl) {
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return static_cast<int>(vk - 'A' + 1);  // Ctrl+A is 1
    bool upper = shift != caps;
    return static_cast<int>(upper ? vk : vk - 'A' + 'a');
  }
  if (ctrl) {
    switch (vk) {
      case VK_RETURN:
        return '\n';
      case VK_BACK:
        return 0x7F;
      case VK_ESCAPE:
        return 0x1B;
      case 0xDB:  // [
        return 0x1B;
      case 0xDC:  // backslash
        return 0x1C;
      case 0xDD:  // ]
        return 0x1D;
      case VK_SPACE:
        return ' ';
      default:
        return 0;
    }
  }
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<int>(vk);
  if (vk >= 0x60 && vk <= 0x69) return static_cast<int>('0' + vk - 0x60);  // number pad
  struct Oem {
    UINT vk;
    char plain, shifted;
  };
  static const Oem kOem[] = {{0xBA, ';', ':'},  {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},
                             {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'},  {0xDB, '[', '{'},
                             {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'}, {0x6A, '*', '*'},
                             {0x6B, '+', '+'},  {0x6D, '-', '-'}, {0x6E, '.', '.'},  {0x6F, '/', '/'}};
  for (const Oem& o : kOem)
    if (o.vk == vk) return shift ? o.shifted : o.plain;
  switch (vk) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return '\r';
    case VK_BACK:
      return '\b';
    case VK_TAB:
      return '\t';
    case VK_ESCAPE:
      return 0x1B;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

BOOL WINAPI TranslateMessage(const MSG* m) {
  if (!m) return FALSE;
  switch (m->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      bool shift = GetKeyState(VK_SHIFT) & 0x8000;
      bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
      bool alt = m->message == WM_SYSKEYDOWN || (GetKeyState(VK_MENU) & 0x8000);
      bool caps = GetKeyState(VK_CAPITAL) & 1;
      int c = UsCharacter(static_cast<UINT>(m->wParam), shift, caps, ctrl && !alt);
      if (c)
        PostMessageA(m->hwnd, m->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(c), m->lParam);
      return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // extern "C"
