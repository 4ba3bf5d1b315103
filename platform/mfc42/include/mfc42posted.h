// Dialogs that post themselves a message from their initialisation to run
// work once they stand (and, when hidden, without being seen): the message
// WM_USER + 1 reaches the virtual handler OnPostedMessage.
#pragma once

#include "mfc42.h"

class CPostingDialog : public CDialog {
 public:
  explicit CPostingDialog(UINT templateId = 0, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

  // The message a dialog posts itself.
  static constexpr UINT kPostedMessage = WM_USER + 1;

  // Posts kPostedMessage to the dialog's window.
  BOOL PostToSelf(WPARAM w = 0, LPARAM l = 0) const { return PostMessage(kPostedMessage, w, l); }

  // kPostedMessage; TRUE when handled (*result is then the answer). The
  // base leaves it to the dialog manager.
  virtual BOOL OnPostedMessage(WPARAM, LPARAM, LRESULT*) { return FALSE; }

  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
};
