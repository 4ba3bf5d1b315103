// The stand-in's dialogs for NewEntry and Details: one contact dialog (display
// name, e-mail address, business and home fax, company, department) and one
// list dialog (its name and its members' names). OK saves the entry, Cancel
// answers MAPI_E_USER_CANCEL and changes nothing.
#include <cstring>
#include <string>
#include <vector>

#include "objects.h"
#include "win/exports.h"
#include "windows.h"

namespace wab {
namespace {

// These numbers must match the dialog templates in the module's resources, as must the control ids
// in the field tables below.
constexpr int kContactDialog = 100;
constexpr int kListDialog = 101;
constexpr int kMembers = 1010;

struct Field {
  int control;
  ULONG tag;
};
const Field kContactFields[] = {{1001, PR_DISPLAY_NAME},    {1002, PR_EMAIL_ADDRESS}, {1003, PR_BUSINESS_FAX_NUMBER},
                                {1004, PR_HOME_FAX_NUMBER}, {1005, PR_COMPANY_NAME},  {1006, PR_DEPARTMENT_NAME}};
const Field kListFields[] = {{1001, PR_DISPLAY_NAME}};

// Lives on the stack of ShowContactDialog and is reached from the window through DWLP_USER, which
// works because the dialog is modal. saved carries the result of Save out, as the dialog's own
// return value just tells which button closed it.
struct DialogState {
  IMAPIProp* entry = nullptr;
  bool list = false;
  std::vector<std::string> members;
  HRESULT saved = S_OK;
};

// Returns an empty string for a property the entry lacks. GetProps marks such a value by changing
// the type in its tag, hence the comparison with the tag asked for. The text is copied before the
// buffer is freed.
std::string Value(IMAPIProp* entry, ULONG tag) {
  SPropTagArray tags = {1, {tag}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  std::string out;
  if (SUCCEEDED(entry->GetProps(&tags, 0, &n, &v)) && n == 1 && v[0].ulPropTag == tag && v[0].Value.lpszA)
    out = v[0].Value.lpszA;
  FreeBuffer(v);
  return out;
}

// Empty fields are deleted first, then the others set, then the entry saved; the first failure
// skips the remaining steps and ends up in s->saved.
void Save(HWND dlg, DialogState* s) {
  const Field* fields = s->list ? kListFields : kContactFields;
  size_t count = s->list ? std::size(kListFields) : std::size(kContactFields);
  std::vector<std::string> texts;
  std::vector<SPropValue> set;
  std::vector<ULONG> cleared;
  for (size_t i = 0; i < count; ++i) {
    char text[256] = {};
    GetDlgItemTextA(dlg, fields[i].control, text, sizeof text);
    texts.emplace_back(text);
  }
  // A second loop, because the property values point into texts: while that vector still grows,
  // moving its strings could leave earlier pointers dangling.
  for (size_t i = 0; i < count; ++i) {
    // A blanked field removes its property instead of storing an empty string.
    if (texts[i].empty()) {
      cleared.push_back(fields[i].tag);
      continue;
    }
    SPropValue v = {};
    v.ulPropTag = fields[i].tag;
    v.Value.lpszA = texts[i].data();
    set.push_back(v);
  }
  HRESULT hr = S_OK;
  if (!cleared.empty()) {
    std::vector<BYTE> block(CbNewSPropTagArray(cleared.size()));
    LPSPropTagArray tags = reinterpret_cast<LPSPropTagArray>(block.data());
    tags->cValues = static_cast<ULONG>(cleared.size());
    for (size_t i = 0; i < cleared.size(); ++i) tags->aulPropTag[i] = cleared[i];
    hr = s->entry->DeleteProps(tags, nullptr);
  }
  if (SUCCEEDED(hr) && !set.empty()) hr = s->entry->SetProps(static_cast<ULONG>(set.size()), set.data(), nullptr);
  if (SUCCEEDED(hr)) hr = s->entry->SaveChanges(KEEP_OPEN_READWRITE);
  s->saved = hr;
}

INT_PTR CALLBACK EntryProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  // Null until WM_INITDIALOG has stored the pointer; messages can arrive before that, so
  // WM_COMMAND tests it.
  auto* s = reinterpret_cast<DialogState*>(GetWindowLongPtrA(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<DialogState*>(l);
      SetWindowLongPtrA(dlg, DWLP_USER, l);
      const Field* fields = s->list ? kListFields : kContactFields;
      size_t count = s->list ? std::size(kListFields) : std::size(kContactFields);
      for (size_t i = 0; i < count; ++i) {
        // 255 characters plus the terminator fill the 256-byte buffer in Save, so typed text is
        // not cut there.
        SendDlgItemMessageA(dlg, fields[i].control, EM_LIMITTEXT, 255, 0);
        SetDlgItemTextA(dlg, fields[i].control, Value(s->entry, fields[i].tag).c_str());
      }
      for (const std::string& m : s->members)
        SendDlgItemMessageA(dlg, kMembers, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m.c_str()));
      return TRUE;
    }
    case WM_COMMAND:
      if (!s || HIWORD(w) != BN_CLICKED) return FALSE;
      if (LOWORD(w) == IDOK) {
        Save(dlg, s);
        // Closes with IDOK even if saving failed; ShowContactDialog then returns the error kept in
        // s->saved.
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(w) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

HRESULT ShowContactDialog(const std::shared_ptr<Session>&, ULONG_PTR ui, IUnknown* obj, bool) {
  DialogState s;
  s.entry = reinterpret_cast<IMAPIProp*>(obj);
  void* list = nullptr;
  if (SUCCEEDED(obj->QueryInterface(IID_IDistList, &list))) {
    s.list = true;
    IDistList* dl = static_cast<IDistList*>(list);
    LPMAPITABLE table = nullptr;
    if (SUCCEEDED(dl->GetContentsTable(0, &table))) {
      // With a single column, lpProps[0] below is the display name. Its tag is still compared, as
      // a member may have no name.
      SPropTagArray cols = {1, {PR_DISPLAY_NAME}};
      table->SetColumns(&cols, 0);
      LPSRowSet rows = nullptr;
      if (SUCCEEDED(table->QueryRows(1000, 0, &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
          const SPropValue& v = rows->aRow[i].lpProps[0];
          if (v.ulPropTag == PR_DISPLAY_NAME && v.Value.lpszA) s.members.emplace_back(v.Value.lpszA);
          // The row's properties are a separate allocation from the row set, so they are freed
          // first, after the name has been copied.
          FreeBuffer(rows->aRow[i].lpProps);
        }
        FreeBuffer(rows);
      }
      table->Release();
    }
    dl->Release();
  }
  // The dialog templates are looked up in the module that contains this function, not in the
  // calling program.
  HMODULE self = TlModuleFromAddress(reinterpret_cast<const void*>(&ShowContactDialog));
  INT_PTR r = DialogBoxParamA(self, MAKEINTRESOURCEA(s.list ? kListDialog : kContactDialog), reinterpret_cast<HWND>(ui),
                              EntryProc, reinterpret_cast<LPARAM>(&s));
  Journal("dialog %d end=%d", s.list ? kListDialog : kContactDialog, static_cast<int>(r));
  // DialogBoxParamA answers -1 when the dialog cannot be created and 0 for an invalid parent
  // window; neither is a choice by the user.
  if (r == -1 || r == 0) return MAPI_E_CALL_FAILED;
  if (r != IDOK) return MAPI_E_USER_CANCEL;
  return s.saved;
}

}  // namespace wab
