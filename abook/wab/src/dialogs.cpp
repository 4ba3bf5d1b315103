// The configuration and new-entry type dialogs on the class layer. Each
// keeps its context for its run; the help file path is computed when a
// dialog starts.
#include "dialogs.h"

#include <cstring>

#include "objects.h"
#include "path.h"
#include "win/commdlg.h"
#include "winspool.h"
#include "winver.h"

namespace abwab {

namespace {

// The numbers must match the controls in dialog templates 101 and 102, since GetDlgItem finds a
// control by nothing else.
enum : int {
  kIdBrowse = 1000,
  kIdPath = 1001,
  kIdName = 1002,
  kIdTypeLabel = 1003,
  kIdTypes = 1004,
  kIdNameLabel = 2001,
  kIdPathLabel = 2002,
};
constexpr int kNameMax = 64;

// Control to help context; ends with a zero pair.
const DWORD kHelpIds[] = {kIdNameLabel, 3841, kIdName,      3841, kIdPathLabel, 3842, kIdPath, 3842,
                          kIdBrowse,    3843, kIdTypeLabel, 3846, kIdTypes,     3846, 0,       0};

// Shared by both dialogs: each OnInitDialog fills it before the help handlers read it.
char g_helpFile[MAX_PATH];

// The load result is not checked. Callers that need a default, such as GetFaxHelpFilePath, test
// the string for emptiness.
CString Text(HINSTANCE instance, UINT id) {
  CString s;
  s.LoadString(instance, id);
  return s;
}

// GetDlgItemTextA counts the terminator in its size, hence max + 1 bytes: with max 64 the buffer
// has 65 and at most 64 characters come back. An empty control and a failed call both give an
// empty string.
std::string ControlText(HWND dialog, int id, size_t max) {
  std::string buf(max + 1, '\0');
  int n = GetDlgItemTextA(dialog, id, buf.data(), static_cast<int>(buf.size()));
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// Context help of both dialogs: a control's pop-up, or the window's menu.
class HelpDialog : public CDialog {
 public:
  using CDialog::CDialog;
  // Modal: the call returns only after EndDialog, so a dialog object on the caller's stack
  // outlives its window. The cast to CDialog comes before the LPARAM because an integer cannot
  // adjust a pointer to its base afterwards.
  INT_PTR Run(ULONG_PTR owner, HINSTANCE instance) {
    m_hTemplateModule = instance;
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(m_nIDTemplate), reinterpret_cast<HWND>(owner), TlMfcDlgProc,
                           reinterpret_cast<LPARAM>(static_cast<CDialog*>(this)));
  }
  BOOL OnHelpInfo(HELPINFO* info) override {
    // An id of -1 marks a static control without an id of its own, which kHelpIds cannot map, so
    // no pop-up is tried.
    if (info && info->iContextType == HELPINFO_WINDOW && info->iCtrlId != -1)
      WinHelpA(static_cast<HWND>(info->hItemHandle), g_helpFile, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(kHelpIds));
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    WinHelpA(window, g_helpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
    return TRUE;
  }
};

class WabConfigDialog : public HelpDialog {
 public:
  explicit WabConfigDialog(WabConfigContext* context) : HelpDialog(101), ctx_(context) {}

  BOOL OnInitDialog() override {
    // These limits apply to typing only, not to text set by the program. A longer stored name is
    // still cut to 64 characters when OnOK reads it.
    SendDlgItemMessageA(m_hWnd, kIdName, EM_LIMITTEXT, kNameMax, 0);
    SendDlgItemMessageA(m_hWnd, kIdPath, CB_LIMITTEXT, kPathMax, 0);
    GetFaxHelpFilePath(ctx_->instance, g_helpFile);
    SizedSPropTagArray(2, tags) = {2, {PR_DISPLAY_NAME, PR_WAB_FILE_PATH}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // GetProps answers in the order of the tags and replaces a missing property's tag with an
    // error tag, still succeeding. Each slot's tag is therefore compared before its string is
    // used.
    HRESULT hr = ctx_->section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v);
    if (SUCCEEDED(hr) && v) {
      if (n > 0 && v[0].ulPropTag == PR_DISPLAY_NAME && v[0].Value.lpszA)
        SetDlgItemTextA(m_hWnd, kIdName, v[0].Value.lpszA);
      if (n > 1 && v[1].ulPropTag == PR_WAB_FILE_PATH && v[1].Value.lpszA) {
        SendDlgItemMessageA(m_hWnd, kIdPath, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(v[1].Value.lpszA));
        SetDlgItemTextA(m_hWnd, kIdPath, v[1].Value.lpszA);
      }
    }
    if (v && ctx_->free) ctx_->free(v);
    return TRUE;
  }

  // Each failed check returns without EndDialog, so the dialog stays open with the user's text.
  // Nothing is written to the section until both the name and the path have passed.
  void OnOK() override {
    std::string name = TrimBlanks(ControlText(m_hWnd, kIdName, kNameMax));
    std::string typed = TrimBlanks(ControlText(m_hWnd, kIdPath, kPathMax));
    if (name.empty()) {
      ShowWabMessage(kStrNoName, ctx_->instance, m_hWnd, MB_ICONINFORMATION);
      SetFocus(GetDlgItem(kIdName));
      return;
    }
    // CheckWabPath may append an extension in place, so it needs a full-size buffer rather than
    // the string. The completed path, not the typed text, is what gets saved below.
    char path[kPathBuffer] = {};
    memcpy(path, typed.data(), typed.size() < kPathMax ? typed.size() : kPathMax);
    if (!CheckWabPath(path, ctx_->instance)) {
      ShowWabMessage(kStrNoFile, ctx_->instance, m_hWnd, MB_ICONINFORMATION);
      SetFocus(GetDlgItem(kIdPath));
      return;
    }
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_DISPLAY_NAME;
    v[0].Value.lpszA = name.data();
    v[1].ulPropTag = PR_WAB_FILE_PATH;
    v[1].Value.lpszA = path;
    if (FAILED(ctx_->section->SetProps(2, v, nullptr))) {
      ShowWabMessage(kStrCannotRegister, ctx_->instance, m_hWnd, MB_ICONERROR);
      return;
    }
    EndDialog(IDOK);
  }

  BOOL OnCommand(WPARAM w, LPARAM) override {
    if (LOWORD(w) == kIdBrowse && HIWORD(w) == BN_CLICKED) {
      // kStrBrowseTitle is the first of three consecutive strings: 50 the title, 51 the filter, 52
      // the default extension.
      BrowseForWabFile(m_hWnd, kIdPath, kStrBrowseTitle, ctx_->instance, TRUE);
      return TRUE;
    }
    return FALSE;
  }

 private:
  WabConfigContext* ctx_;
};

class NewEntryTypeDialog : public HelpDialog {
 public:
  explicit NewEntryTypeDialog(NewEntryTypeContext* context) : HelpDialog(102), ctx_(context) {}

  BOOL OnInitDialog() override {
    // Cleared first, so that cancelling or a failed lookup cannot leave an earlier template in the
    // context.
    ctx_->templateSize = 0;
    ctx_->templateId = nullptr;
    HWND list = GetDlgItem(kIdTypes);
    const struct {
      UINT text;
      ULONG tag;
    } items[] = {{kStrContact, PR_DEF_CREATE_MAILUSER}, {kStrDistList, PR_DEF_CREATE_DL}};
    for (const auto& item : items) {
      CString text = Text(ctx_->instance, item.text);
      LRESULT at = ::SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      // The tag travels as item data at the index the list returned, so OnOK does not depend on
      // the order in which the list shows its items.
      if (at >= 0) ::SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), item.tag);
    }
    ::SendMessageA(list, LB_SETCURSEL, 0, 0);
    GetFaxHelpFilePath(ctx_->instance, g_helpFile);
    return TRUE;
  }

  void OnOK() override {
    HWND list = GetDlgItem(kIdTypes);
    LRESULT sel = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
    // With no selection LB_GETCURSEL gives -1 and the tag becomes 0. That matches neither type, so
    // the dialog still ends with IDOK but with an empty template.
    ULONG tag = sel >= 0 ? static_cast<ULONG>(::SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0)) : 0;
    if (tag == PR_DEF_CREATE_MAILUSER || tag == PR_DEF_CREATE_DL) FindTemplate(tag);
    WinHelpA(m_hWnd, g_helpFile, HELP_QUIT, 0);
    EndDialog(IDOK);
  }

  void OnCancel() override {
    WinHelpA(m_hWnd, g_helpFile, HELP_QUIT, 0);
    EndDialog(IDCANCEL);
  }

 private:
  // The personal address book's template for the tag; any failure leaves
  // the template empty.
  void FindTemplate(ULONG tag) {
    // Goes through the provider's own methods, so the identifiers carry the prefix and the blocks
    // belong to the store's side, where they are freed.
    WabProvider* p = ctx_->provider;
    Sides s = p->Conv();
    ULONG cb = 0;
    LPENTRYID pab = nullptr;
    if (FAILED(p->GetPAB(&cb, &pab)) || !pab || !cb) {
      s.Free(Side::kStore, pab);
      return;
    }
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    if (SUCCEEDED(p->OpenEntry(cb, pab, nullptr, 0, &type, &unk)) && unk) {
      auto* container = static_cast<IMAPIProp*>(static_cast<IABContainer*>(unk));
      SizedSPropTagArray(1, tags) = {1, {tag}};
      ULONG n = 0;
      LPSPropValue v = nullptr;
      // A container without this template returns another tag in the slot, and an empty identifier
      // is treated as no template.
      if (SUCCEEDED(container->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v)) && v && n &&
          v[0].ulPropTag == tag && v[0].Value.bin.cb) {
        // The value block is freed below, so the identifier is copied into a block of its own that
        // the caller will own. Size and pointer are set only after the copy, so they always agree.
        void* block = nullptr;
        if (SUCCEEDED(s.Alloc(Side::kStore, v[0].Value.bin.cb, &block))) {
          memcpy(block, v[0].Value.bin.lpb, v[0].Value.bin.cb);
          ctx_->templateSize = v[0].Value.bin.cb;
          ctx_->templateId = static_cast<LPENTRYID>(block);
        }
      }
      s.Free(Side::kStore, v);
      container->Release();
    }
    s.Free(Side::kStore, pab);
  }

  NewEntryTypeContext* ctx_;
};

}  // namespace

INT_PTR RunWabConfigDialog(ULONG_PTR owner, WabConfigContext* context) {
  WabConfigDialog dialog(context);
  return dialog.Run(owner, context->instance);
}

INT_PTR RunNewEntryTypeDialog(ULONG_PTR owner, NewEntryTypeContext* context) {
  NewEntryTypeDialog dialog(context);
  return dialog.Run(owner, context->instance);
}

// `out` must hold MAX_PATH bytes: a longer path is cut to 259 characters plus the terminator.
void GetFaxHelpFilePath(HINSTANCE instance, char* out) {
  CString name = Text(instance, kStrHelpFile);
  if (name.IsEmpty()) name = "faxhelp50.hlp";
  char folder[MAX_PATH] = {};
  if (IsWinNT5()) {
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed))
      folder[0] = 0;
    strncat(folder, "\\3\\", sizeof folder - strlen(folder) - 1);
  } else {
    UINT n = GetSystemDirectoryA(folder, sizeof folder);
    // The length excludes the terminator. At most 258 characters pass the test, leaving room in
    // the 260 bytes for the backslash and the terminator; a root folder already ends in one.
    if (n && n < sizeof folder - 1 && folder[n - 1] != '\\') strcat(folder, "\\");
  }
  std::string path = std::string(folder) + name.c_str();
  size_t n = path.size() < MAX_PATH - 1 ? path.size() : MAX_PATH - 1;
  memcpy(out, path.data(), n);
  out[n] = 0;
}

void BrowseForWabFile(HWND dialog, int control, UINT firstId, HINSTANCE instance, BOOL mustExist) {
  CString title = Text(instance, firstId);
  CString filterText = Text(instance, firstId + 1);
  CString ext = Text(instance, firstId + 2);
  std::string filter(filterText.c_str());
  if (!filter.empty()) {
    // The filter's last character names its own separator: "Book|*.wab|" becomes "Book", zero,
    // "*.wab", zero. The zero pushed afterwards makes the double zero that ends a filter list.
    char bar = filter.back();
    for (char& c : filter)
      if (c == bar) c = '\0';
  }
  filter.push_back('\0');
  char defExt[6] = {};
  strncpy(defExt, ext.c_str(), 5);
  std::string folder = InitialFolder(ControlText(dialog, control, kPathMax));
  // Must start zeroed, because the open-file dialog takes any text already here as the initial
  // file name.
  char file[kPathBuffer] = {};
  OPENFILENAMEA ofn{};
  // The shorter, older structure size is also accepted by systems before Windows 2000, which
  // reject the extended one.
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = defExt[0] ? defExt : nullptr;
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | (mustExist ? OFN_FILEMUSTEXIST : 0);
  // Cancelling and failing both leave the control's text as it was.
  if (!GetOpenFileNameA(&ofn)) return;
  file[kPathMax] = 0;
  LowerSingleByte(file);
  SetDlgItemTextA(dialog, control, file);
}

BOOL CheckWabPath(char* path, HINSTANCE instance) {
  CString ext = Text(instance, kStrDefaultExt);
  // The fallback includes the dot, and the path is changed in place, so the caller must pass the
  // whole buffer and not just the text.
  return CheckPath(path, ext.IsEmpty() ? ".wab" : ext.c_str());
}

int ShowWabMessage(UINT id, HINSTANCE instance, HWND owner, UINT style) {
  char text[160] = {}, caption[80] = {};
  // Each temporary string lives only until the end of its statement, hence the copies. The arrays
  // start zeroed and their last byte is never written, so text cut at 159 or 79 characters stays
  // terminated.
  strncpy(text, Text(instance, id).c_str(), sizeof text - 1);
  strncpy(caption, Text(instance, kStrCaption).c_str(), sizeof caption - 1);
  return MessageBoxA(owner, text, caption, style);
}

}  // namespace abwab
