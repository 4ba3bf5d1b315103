// Additions to the class layer for dialogs that take part in their own
// command routing: a hook that sees every command before the standard
// handling (so a base class can act on a button before its derived class's
// handler runs), check-box exchange, and named handlers for selection
// changes, painting and the drag icon.
#pragma once

#include "mfc42.h"

// State of check box `id` (BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE)
// into `value` (saving) or out of it.
void DDX_Check(CDataExchange* dx, int id, int& value);

class CHookedDialog : public CDialog {
 public:
  explicit CHookedDialog(UINT templateId = 0, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

  // Runs first for every WM_COMMAND; TRUE ends the command there. The base
  // passes every command on.
  virtual BOOL OnCommandHook(WPARAM, LPARAM) { return FALSE; }
  // CBN_SELCHANGE or LBN_SELCHANGE of control `id`; TRUE when handled.
  virtual BOOL OnSelChange(int) { return FALSE; }
  // WM_PAINT; TRUE when the handler painted (BeginPaint/EndPaint its own).
  virtual BOOL OnPaint() { return FALSE; }
  // The icon shown while the minimised window is dragged; none: the
  // window's own handling answers.
  virtual HICON OnQueryDragIcon() { return nullptr; }

  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
};
