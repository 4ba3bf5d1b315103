// Modeless dialogs of the class layer: made from a template with
// CreateDialogParam and bound at WM_INITDIALOG like a modal one; an object
// made with new may be deleted by the layer once its window is gone.
#pragma once

#include "mfc42.h"

class CModelessDialog : public CDialog {
 public:
  explicit CModelessDialog(UINT templateId = 0, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

  // Makes the window from the template of AfxGetResourceHandle (or
  // m_hTemplateModule), not yet shown unless the template says so; FALSE
  // when it could not be made.
  BOOL Create();
  // Closing destroys the window (a modeless dialog has no EndDialog).
  void OnOK() override;
  void OnCancel() override;
  // Deletes the object when m_bAutoDelete is set.
  void PostNcDestroy() override;

  bool m_bAutoDelete = false;
};
