// The expandable dialog: the boundary control's rectangle is the simple
// part; every child outside it belongs to the advanced part and is enabled
// only while the dialog is expanded. The full size is taken at the first
// collapse, when the window still has the template's size.
#include "expand.h"

HINSTANCE DialogResources() {
  HINSTANCE module = AfxGetResourceHandle();
  return module ? module : GetModuleHandleA(nullptr);
}

ExpandableDialog::ExpandableDialog(UINT templateId, CWnd* parent, int boundaryId, int toggleId, UINT collapsedCaptionId,
                                   UINT expandedCaptionId, bool toggleEnabled)
    : CHookedDialog(templateId, parent),
      m_boundaryId(boundaryId),
      m_toggleId(toggleId),
      m_toggleEnabled(toggleEnabled),
      m_collapsedCaptionId(collapsedCaptionId),
      m_expandedCaptionId(expandedCaptionId) {}

BOOL ExpandableDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  Expand(false);
  return TRUE;
}

BOOL ExpandableDialog::OnCommandHook(WPARAM w, LPARAM) {
  if (LOWORD(w) == m_toggleId && HIWORD(w) == BN_CLICKED) ToggleExpansion();
  return FALSE;  // the standard handling and the derived dialog's go on
}

bool ExpandableDialog::Expand(bool expand) {
  if (m_expanded == expand) return true;
  if (!OnExpanding(m_expanded)) return false;
  ApplyChange(expand);
  HWND toggle = GetDlgItem(m_toggleId);
  if (toggle) {
    HWND next = GetNextDlgTabItem(m_hWnd, toggle, FALSE);
    if (next) SetFocus(next);
  }
  OnExpanded(m_expanded);
  return m_expanded == expand;
}

void ExpandableDialog::ApplyChange(bool expand) {
  HWND toggle = GetDlgItem(m_toggleId);
  HWND boundary = GetDlgItem(m_boundaryId);
  if (!toggle || !boundary) return;
  if (!m_captionsLoaded) {
    m_collapsedCaption.LoadString(DialogResources(), m_collapsedCaptionId);
    m_expandedCaption.LoadString(DialogResources(), m_expandedCaptionId);
    m_captionsLoaded = true;
  }
  RECT b{};
  GetWindowRect(boundary, &b);
  for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT c{}, common{};
    GetWindowRect(child, &c);
    if (!IntersectRect(&common, &c, &b)) ::EnableWindow(child, expand ? TRUE : FALSE);
  }
  if (expand) {
    if (m_haveFullSize)
      SetWindowPos(m_hWnd, nullptr, 0, 0, m_fullSize.cx, m_fullSize.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessage(DM_REPOSITION);
    if (m_toggleEnabled)
      ::SetWindowTextA(toggle, m_expandedCaption);
    else
      ::EnableWindow(toggle, FALSE);
    m_expanded = true;
    return;
  }
  RECT d{};
  GetWindowRect(m_hWnd, &d);
  if (!m_haveFullSize) {
    m_fullSize = SIZE{d.right - d.left, d.bottom - d.top};
    m_haveFullSize = true;
    ::ShowWindow(boundary, SW_HIDE);
  }
  SetWindowPos(m_hWnd, nullptr, 0, 0, m_fullSize.cx, b.bottom - d.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowTextA(toggle, m_collapsedCaption);
  m_expanded = false;
}
