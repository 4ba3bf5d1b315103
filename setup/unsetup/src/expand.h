// A dialog that shows either its whole template or only the simple part
// above a boundary control; a toggle button opens and closes the advanced
// part below it. While collapsed, the advanced controls are disabled, so
// the keyboard cannot reach them.
#pragma once

#include "mfc42ext.h"

// The module whose resources the dialogs load: the application's, or the
// program's own where no application object started it.
HINSTANCE DialogResources();

class ExpandableDialog : public CHookedDialog {
 public:
  ExpandableDialog(UINT templateId, CWnd* parent, int boundaryId, int toggleId, UINT collapsedCaptionId,
                   UINT expandedCaptionId, bool toggleEnabled);

  // True when the dialog is in the wanted state afterwards.
  bool Expand(bool expand);
  bool ToggleExpansion() { return Expand(!m_expanded); }
  bool IsExpanded() const { return m_expanded; }

  // Asked before every change; false refuses it.
  virtual bool OnExpanding(bool /*currentState*/) { return true; }
  // Told after every change.
  virtual void OnExpanded(bool /*newState*/) {}

  // Standard initialisation, then collapsed. A derived dialog with its own
  // initialisation calls Expand(false) itself.
  BOOL OnInitDialog() override;
  // A click of the toggle changes the state before the standard handling,
  // so the derived dialog's handler of that button sees the new state.
  BOOL OnCommandHook(WPARAM w, LPARAM l) override;

 protected:
  int m_boundaryId;
  int m_toggleId;
  CString m_collapsedCaption;
  CString m_expandedCaption;
  bool m_toggleEnabled;
  bool m_expanded = true;  // the template shows everything
  bool m_haveFullSize = false;
  SIZE m_fullSize{};  // the window's size before its first collapse

 private:
  void ApplyChange(bool expand);
  UINT m_collapsedCaptionId;
  UINT m_expandedCaptionId;
  bool m_captionsLoaded = false;
};
