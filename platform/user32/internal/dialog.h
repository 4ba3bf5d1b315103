// What the dialog files of user32 share: a parsed dialog template, the state
// the layer keeps per dialog, and the hooks the standard controls call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace tl::ui {

// A field of a template that is an ordinal (0xFFFF + number) or a text.
struct OrdOrText {
  bool isOrdinal = false;
  uint16_t ordinal = 0;
  std::u16string text;
};

struct DlgItem {
  uint32_t helpId = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t id = 0;
  OrdOrText cls;  // an ordinal names a predefined class (0x80..0x85)
  OrdOrText title;
  std::vector<uint8_t> data;  // creation data
};

struct DlgTemplate {
  bool extended = false;
  uint32_t helpId = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  OrdOrText cls;  // empty text: the dialog class
  std::u16string caption;
  bool hasFont = false;
  uint16_t pointSize = 0;
  uint16_t weight = 0;
  uint8_t italic = 0;
  uint8_t charset = 0;
  std::u16string face;
  std::vector<DlgItem> items;
};

// Parses a template of `size` bytes (both forms). False for one that runs
// past its end or holds counts, classes or sizes that cannot be made.
bool ParseDialogTemplate(const void* data, size_t size, DlgTemplate* out);

// Makes a dialog from a template of `size` bytes (NULL with the error set
// when it cannot be made); `modal` dialogs end through EndDialog; `asChild`
// makes it a control-parent child of `parent` (a property sheet's page).
HWND CreateFromTemplate(HINSTANCE inst, const void* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                        DWORD templateId, bool modal, bool asChild);
// Runs a modal dialog made by CreateFromTemplate to its end and destroys it;
// answers the EndDialog code. Headless, the idle limit presses `idleId`
// (IDCANCEL: Escape); *endedByIdle tells whether that ended it.
INT_PTR RunModal(HWND dlg, HWND owner, UINT idleId, bool* endedByIdle);

// The class name of a predefined class ordinal, or nullptr.
const char16_t* PredefinedClassName(uint16_t ordinal);

// Moves the dialog's default push-button style to `focus` when it is a
// push button, else back to the dialog's default button. Called by the
// controls when they get the focus.
void DialogFocusMoved(HWND focus);

// Gives a control the focus as the dialog manager does: an edit gets its
// whole text selected.
void DialogSetFocus(HWND dlg, HWND ctl);

// The dialog a control belongs to (the nearest dialog ancestor), or NULL.
HWND DialogOf(HWND ctl);

// Registers the standard control classes once per process.
void EnsureControlClasses();

// The font a control draws with (its WM_SETFONT font, else the GUI font).
HFONT ControlFont(HWND h);

// Sends WM_COMMAND with the control's id and `code` to its parent.
void NotifyParent(HWND ctl, UINT code);

}  // namespace tl::ui
