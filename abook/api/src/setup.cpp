// The setup of the Windows Address Book (dialog 129): the user keeps the
// file of their own Windows Address Book or has one made for this product.
#include "internal.h"
#include "mfc42.h"

namespace abookapi {

namespace {

constexpr size_t kPathRoom = 260;
constexpr int kCreate = 1004, kExisting = 1005, kList = 1001;

class WabSetupDialog : public CDialog {
 public:
  WabSetupDialog(CWnd* parent, std::string* path) : CDialog(129, parent), path_(path) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 5);
    std::string existing = ReadValue(HKEY_CURRENT_USER, LoadText(87).c_str(), nullptr);
    HWND list = GetDlgItem(kList);
    if (!existing.empty()) {
      ::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(existing.c_str()));
      ::SendMessageA(list, CB_SETCURSEL, 0, 0);
      CheckRadioButton(m_hWnd, kCreate, kExisting, kExisting);
    } else {
      CheckRadioButton(m_hWnd, kCreate, kExisting, kCreate);
      ::EnableWindow(GetDlgItem(kExisting), FALSE);
    }
    UpdateList();
    SetForegroundWindow(m_hWnd);
    CenterWindowOnDesktop(m_hWnd);
    ShowWindow(SW_SHOW);
    return TRUE;
  }

  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if ((LOWORD(w) == kCreate || LOWORD(w) == kExisting) && HIWORD(w) == BN_CLICKED) {
      UpdateList();
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }

  void OnOK() override {
    path_->clear();
    if (IsDlgButtonChecked(m_hWnd, kExisting) == BST_CHECKED) {
      char text[kPathRoom] = {};
      GetDlgItemTextA(m_hWnd, kList, text, sizeof text);
      *path_ = text;
    } else {
      *path_ = CreateProductWabFile();
    }
    EndDialog(IDOK);
  }

  BOOL OnHelpInfo(HELPINFO* info) override {
    ShowHelp(info, 129);
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    ShowContextHelp(window, 129);
    return TRUE;
  }

 private:
  void UpdateList() { ::EnableWindow(GetDlgItem(kList), IsDlgButtonChecked(m_hWnd, kExisting) == BST_CHECKED); }
  std::string* path_;
};

}  // namespace

INT_PTR RunWabSetup(HWND parent, std::string* path) {
  path->clear();
  CWnd owner;
  if (parent) owner.Attach(parent);
  WabSetupDialog dialog(parent ? &owner : nullptr, path);
  dialog.m_hTemplateModule = Instance();
  INT_PTR code = dialog.DoModal();
  if (parent) owner.Detach();
  return code;
}

}  // namespace abookapi
