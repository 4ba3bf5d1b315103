// Recipient selection (dialog 103): the user picks contacts and lists of the
// address book into a recipient list; on OK the lines come back as
// UabRecipient records in the caller's slots. Slot 0 holds the capacity C;
// only slots 1 to C are ever read or written. A list member with both a
// business and a home fax number asks once per addition which to take
// (dialog 104).
#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "viewdlg.h"

namespace abookapi {

namespace {

constexpr int kInfo = 1040, kAdd = 1043, kCount = 1041, kRecipients = 1042, kRemove = 1044;
constexpr ULONG kRowsPerQuery = 10000;

// The column sorted last and its direction, for the process.
int g_sortColumn = 0;
bool g_sortAscending = true;

const SizeRule kRules[] = {{1020, 0, 0, 2, 0}, {1021, 0, 0, 0, 1}, {1022, 0, 0, 2, 1},     {1040, 0, 1, 2, 0},
                           {1042, 0, 1, 2, 1}, {1064, 0, 1, 0, 0}, {1041, 0, 1, 0, 0},     {1043, 1, 1, 0, 0},
                           {1044, 2, 2, 0, 0}, {IDOK, 2, 2, 0, 0}, {IDCANCEL, 2, 2, 0, 0}, {1070, 0, 2, 2, 0}};

enum FaxChoice { kBoth = 0, kBusinessOnly = 1, kHomeOnly = 2 };

class FaxNumberDialog : public CDialog {
 public:
  explicit FaxNumberDialog(CWnd* parent) : CDialog(104, parent) { m_hTemplateModule = Instance(); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    CheckRadioButton(m_hWnd, 1060, 1062, 1060);
    return TRUE;
  }
  void OnOK() override {
    if (IsDlgButtonChecked(m_hWnd, 1062) == BST_CHECKED)
      choice = kBusinessOnly;
    else if (IsDlgButtonChecked(m_hWnd, 1061) == BST_CHECKED)
      choice = kHomeOnly;
    else
      choice = kBoth;
    EndDialog(IDOK);
  }
  BOOL OnHelpInfo(HELPINFO* info) override {
    ShowHelp(info, 104);
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    ShowContextHelp(window, 104);
    return TRUE;
  }
  int choice = kBoth;
};

std::string LineText(const AbRecipientItem& r) {
  char buf[1100];
  std::string format = LoadText(28);
  std::string fax = r.fax.empty() ? LoadText(6) : r.fax;
  wsprintfA(buf, format.empty() ? "%s - %s" : format.c_str(), r.name.substr(0, 500).c_str(),
            fax.substr(0, 500).c_str());
  return buf;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    if (!out.empty()) out += LineSeparator();
    out += l;
  }
  return out;
}

class RecipSelectDialog : public AddressBookViewDialog {
 public:
  RecipSelectDialog(UabHandle* h, CWnd* parent, DWORD capacity, std::vector<AbRecipientItem> presets)
      : AddressBookViewDialog(h, 103, parent), capacity_(capacity), presets_(std::move(presets)) {
    sizeRules_ = kRules;
    sizeRuleCount_ = static_cast<int>(sizeof kRules / sizeof kRules[0]);
  }

  // The recipient lines in list order, taken when the dialog is destroyed.
  std::vector<AbRecipientItem> result;

  BOOL OnInitDialog() override {
    AddressBookViewDialog::OnInitDialog();
    ::SendMessageA(GetDlgItem(kSearchId), EM_LIMITTEXT, 128, 0);
    static const UINT kTitles[6] = {12, 13, 14, 92, 15, 16};
    InsertColumns(kTitles, 6);
    if (!LoadContainerTree()) return TRUE;
    for (const auto& p : presets_) AddRecipientLine(p);
    if (::SendMessageA(Recipients(), LB_GETCOUNT, 0, 0) > 0) ::SendMessageA(Recipients(), LB_SETSEL, TRUE, 0);
    UpdateButtons();
    return TRUE;
  }

  void ReloadList(AbContainerItem* container) override {
    ClearList();
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    ::SendMessageA(List(), WM_SETREDRAW, FALSE, 0);
    if (container) {
      std::vector<std::unique_ptr<AbItem>> items;
      ReadContents(handle_, container->EidSize(), container->Eid(), 24, kRowsPerQuery,
                   [&](const SRow& row) { AddEntryItems(row, true, &items); });
      for (auto& item : items) {
        AbItem* raw = item.get();
        int index = InsertLine(std::move(item), raw->name.c_str());
        if (index < 0 || raw->kind != kMailUser) continue;
        auto* user = static_cast<AbMailUserItem*>(raw);
        const std::string* number = nullptr;
        FaxKind kind = user->FirstFax(&number);
        UINT label = kind == kFaxPrimary    ? 2
                     : kind == kFaxHome     ? 4
                     : kind == kFaxBusiness ? 3
                     : kind == kFaxOther    ? 5
                                            : 6;
        SetSubText(index, 1, number ? *number : std::string());
        SetSubText(index, 2, LoadText(label));
        SetSubText(index, 3, user->email);
        SetSubText(index, 4, user->company);
        SetSubText(index, 5, user->department);
      }
    }
    ::SendMessageA(List(), WM_SETREDRAW, TRUE, 0);
    SetCursor(old);
    UpdateInfo();
    UpdateButtons();
  }

  BOOL OnCommand(WPARAM w, LPARAM l) override {
    int id = LOWORD(w), code = HIWORD(w);
    if (id == kAdd && code == BN_CLICKED) {
      Add();
      return TRUE;
    }
    if (id == kRemove && code == BN_CLICKED) {
      Remove();
      return TRUE;
    }
    if (id == kRecipients && code == LBN_SELCHANGE) {
      UpdateButtons();
      return TRUE;
    }
    if (id == kSearchId && code == EN_CHANGE) {
      Search();
      return TRUE;
    }
    return AddressBookViewDialog::OnCommand(w, l);
  }

  BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    if (hdr && hdr->idFrom == kListId) {
      if (hdr->code == LVN_ITEMCHANGED) {
        UpdateInfo();
        UpdateButtons();
      } else if (hdr->code == NM_DBLCLK) {
        Add();
      } else if (hdr->code == LVN_COLUMNCLICK) {
        Sort(reinterpret_cast<NMLISTVIEW*>(l)->iSubItem);
      }
      *result = 0;
      return TRUE;
    }
    BOOL handled = AddressBookViewDialog::OnNotify(w, l, result);
    if (hdr && hdr->idFrom == kTreeId && hdr->code == TVN_SELCHANGEDA) UpdateInfo();
    return handled;
  }

  void OnDestroy() override {
    // The lines are taken, in list order, before their items go.
    result.clear();
    int n = static_cast<int>(::SendMessageA(Recipients(), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
      if (auto* r = RecipientAt(i)) result.push_back(*r);
    ::SendMessageA(Recipients(), LB_RESETCONTENT, 0, 0);
    recipients_.clear();
    AddressBookViewDialog::OnDestroy();
  }

  BOOL OnHelpInfo(HELPINFO* info) override {
    ShowHelp(info, 103);
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    ShowContextHelp(window, 103);
    return TRUE;
  }

 private:
  HWND Recipients() const { return GetDlgItem(kRecipients); }

  void SetSubText(int index, int column, const std::string& text) {
    LVITEMA lv{};
    lv.iSubItem = column;
    lv.pszText = const_cast<char*>(text.c_str());
    ::SendMessageA(List(), LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&lv));
  }

  AbRecipientItem* RecipientAt(int index) const {
    LRESULT d = ::SendMessageA(Recipients(), LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    return d == LB_ERR ? nullptr : reinterpret_cast<AbRecipientItem*>(d);
  }

  int AddRecipientLine(const AbRecipientItem& r) {
    auto item = std::unique_ptr<AbRecipientItem>(new (std::nothrow) AbRecipientItem(r));
    if (!item) return -1;
    std::string text = LineText(r);
    int index = static_cast<int>(::SendMessageA(Recipients(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    if (index < 0) return -1;
    ::SendMessageA(Recipients(), LB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item.get()));
    recipients_.push_back(std::move(item));
    return index;
  }

  void UpdateButtons() {
    addAllowed_ = false;
    for (int i : SelectedLines()) {
      AbItem* item = ListItem(i);
      if (!item) continue;
      if (item->kind == kDistList ||
          (item->kind == kMailUser && static_cast<AbMailUserItem*>(item)->FirstFax(nullptr) != kFaxNone)) {
        addAllowed_ = true;
        break;
      }
    }
    ::EnableWindow(GetDlgItem(kAdd), addAllowed_);
    ::EnableWindow(GetDlgItem(IDOK), changed_);
    int n = static_cast<int>(::SendMessageA(Recipients(), LB_GETCOUNT, 0, 0));
    char text[16] = {};
    if (n > 0) wsprintfA(text, "%d", n);
    SetDlgItemTextA(m_hWnd, kCount, text);
    ::EnableWindow(GetDlgItem(kRemove), ::SendMessageA(Recipients(), LB_GETSELCOUNT, 0, 0) > 0);
  }

  void UpdateInfo() {
    std::vector<int> sel = SelectedLines();
    std::string text;
    if (sel.size() == 1) {
      AbItem* item = ListItem(sel[0]);
      if (item && item->kind == kDistList) {
        auto* list = static_cast<AbDistListItem*>(item);
        if (!list->membersLoaded) {
          list->membersLoaded = true;
          ReadContents(handle_, list->EidSize(), list->Eid(), 24, kRowsPerQuery, [&](const SRow& row) {
            LONG type = RowLong(row, kColObjectType, PR_OBJECT_TYPE, -1);
            std::string name = RowText(row, kColName, PR_DISPLAY_NAME);
            if (type == MAPI_MAILUSER)
              list->members.push_back(name);
            else if (type == MAPI_DISTLIST)
              list->members.push_back("[" + name + "]");
          });
        }
        text = Join(list->members);
      } else if (item && item->kind == kMailUser) {
        auto* u = static_cast<AbMailUserItem*>(item);
        std::string fax;
        if (!u->businessFax.empty())
          fax = u->businessFax + " " + LoadText(21);
        else if (!u->homeFax.empty())
          fax = u->homeFax + " " + LoadText(22);
        else if (!u->primaryFax.empty())
          fax = u->primaryFax + " " + LoadText(20);
        else if (!u->otherFax.empty())
          fax = u->otherFax + " " + LoadText(23);
        else
          fax = LoadText(6);
        text = Join({u->name, fax, u->email, u->company, u->department});
      }
    }
    SetDlgItemTextA(m_hWnd, kInfo, text.c_str());
  }

  void Search() {
    char text[132] = {};
    GetDlgItemTextA(m_hWnd, kSearchId, text, sizeof text);
    if (::SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0) == 0 || !text[0] || lastSearch_ == text) return;
    lastSearch_ = text;
    LVFINDINFOA find{};
    find.flags = LVFI_STRING | LVFI_PARTIAL;
    find.psz = text;
    int found = static_cast<int>(
        ::SendMessageA(List(), LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    if (found < 0) return;
    SelectOnly(found);
    UpdateButtons();
  }

  void SelectOnly(int index) {
    LVITEMA lv{};
    lv.stateMask = LVIS_SELECTED;
    lv.state = 0;
    ::SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&lv));
    lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    lv.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&lv));
    ::SendMessageA(List(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
  }

  // The selected entries as recipients; false when the user cancelled.
  bool Convert(std::vector<AbRecipientItem>* out) {
    std::vector<AbDistListItem*> lists;
    for (int i : SelectedLines()) {
      AbItem* item = ListItem(i);
      if (!item) continue;
      if (item->kind == kDistList) {
        lists.push_back(static_cast<AbDistListItem*>(item));
        continue;
      }
      if (item->kind != kMailUser) continue;
      auto* u = static_cast<AbMailUserItem*>(item);
      AbRecipientItem r{u->name, {}, u->company, u->department, u->email, {}, {}, {}};
      if (!u->primaryFax.empty()) {
        r.fax = u->primaryFax;
        r.telephone = u->primaryTel;
      } else if (!u->homeFax.empty()) {
        r.fax = u->homeFax;
        r.telephone = u->homeTel;
        r.attribute1 = u->homeFax1;
        r.attribute2 = u->homeFax2;
      } else if (!u->businessFax.empty()) {
        r.fax = u->businessFax;
        r.telephone = u->businessTel;
        r.attribute1 = u->businessFax1;
        r.attribute2 = u->businessFax2;
      } else if (!u->otherFax.empty()) {
        r.fax = u->otherFax;
        r.telephone = u->otherTel;
      } else {
        continue;
      }
      out->push_back(std::move(r));
    }
    if (lists.empty()) return true;
    return ConvertLists(lists, out);
  }

  bool ConvertLists(const std::vector<AbDistListItem*>& lists, std::vector<AbRecipientItem>* out) {
    IUabSession* session = handle_->session;
    LPADRLIST adr = nullptr;
    if (session->AllocateBuffer(static_cast<ULONG>(CbNewADRLIST(lists.size())), reinterpret_cast<void**>(&adr)) < 0 ||
        !adr)
      return true;
    memset(adr, 0, CbNewADRLIST(lists.size()));
    static const ULONG kTags[5] = {PR_ENTRYID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_OBJECT_TYPE};
    TagArray tags(kTags, 5);
    for (AbDistListItem* list : lists) {
      IUnknown* object = nullptr;
      if (OpenEntry(handle_, list->EidSize(), list->Eid(), &object, nullptr) < 0) continue;
      auto* prop = static_cast<IMAPIProp*>(object);
      ULONG n = 0;
      LPSPropValue values = nullptr;
      HRESULT hr = prop->GetProps(tags.get(), 0, &n, &values);
      prop->Release();
      if (hr < 0 || !values || n < 5) {
        FreeStoreBuffer(handle_, values);
        continue;
      }
      values[1].ulPropTag = PR_RECIPIENT_TYPE;
      values[1].Value.l = MAPI_TO;
      ADRENTRY& e = adr->aEntries[adr->cEntries++];
      e.cValues = n;
      e.rgPropVals = values;
    }
    if (adr->cEntries == 0) {
      session->FreePadrlist(adr);
      return true;
    }
    TagArray columns(kContentsTags, 24);
    if (session->ExpandRecips(0, &adr) < 0 || !adr || handle_->book->PrepareRecips(0, columns.get(), adr) < 0) {
      if (adr) session->FreePadrlist(adr);
      return true;
    }
    // First pass: what each member gives, and the one question.
    int choice = -1;
    size_t counted = 0;
    std::vector<AbMailUserItem> members(adr->cEntries);
    for (ULONG i = 0; i < adr->cEntries; ++i) {
      SRow row{0, adr->aEntries[i].cValues, adr->aEntries[i].rgPropVals};
      AbMailUserItem& m = members[i];
      FillMailUser(row, &m);
      if (!m.primaryFax.empty()) {
        ++counted;
      } else if (!m.businessFax.empty() && !m.homeFax.empty()) {
        if (choice < 0) {
          FaxNumberDialog ask(this);
          if (ask.DoModal() != IDOK) {
            session->FreePadrlist(adr);
            out->clear();
            return false;
          }
          choice = ask.choice;
        }
        counted += choice == kBoth ? 2 : 1;
      } else if (!m.businessFax.empty() || !m.homeFax.empty() || !m.email.empty()) {
        ++counted;
      }
    }
    if (counted) {
      for (const AbMailUserItem& m : members) {
        AbRecipientItem base{m.name, {}, m.company, m.department, m.email, {}, {}, {}};
        if (!m.primaryFax.empty()) {
          base.fax = m.primaryFax;
          out->push_back(base);
          continue;
        }
        bool both = !m.businessFax.empty() && !m.homeFax.empty();
        if (!m.businessFax.empty() && (!both || choice != kHomeOnly)) {
          AbRecipientItem r = base;
          r.fax = m.businessFax;
          r.attribute1 = m.businessFax1;
          r.attribute2 = m.businessFax2;
          out->push_back(r);
        }
        if (!m.homeFax.empty() && (!both || choice != kBusinessOnly)) {
          AbRecipientItem r = base;
          r.fax = m.homeFax;
          r.attribute1 = m.homeFax1;
          r.attribute2 = m.homeFax2;
          out->push_back(r);
        }
        if (m.businessFax.empty() && m.homeFax.empty() && !m.email.empty()) out->push_back(base);
      }
    }
    session->FreePadrlist(adr);
    return true;
  }

  void Add() {
    if (!addAllowed_) return;
    std::vector<AbRecipientItem> found;
    if (!Convert(&found) || found.empty()) return;
    std::vector<AbRecipientItem> fresh;
    auto same = [](const AbRecipientItem& a, const AbRecipientItem& b) { return a.name == b.name && a.fax == b.fax; };
    int lines = static_cast<int>(::SendMessageA(Recipients(), LB_GETCOUNT, 0, 0));
    for (const auto& r : found) {
      if (std::any_of(fresh.begin(), fresh.end(), [&](const AbRecipientItem& f) { return same(f, r); })) continue;
      bool listed = false;
      for (int i = 0; i < lines && !listed; ++i)
        if (AbRecipientItem* existing = RecipientAt(i)) listed = same(*existing, r);
      if (!listed) fresh.push_back(r);
    }
    if (capacity_ && static_cast<size_t>(lines) + fresh.size() > capacity_) {
      ShowText(m_hWnd, 10, 1, MB_OK | MB_ICONWARNING);
      return;
    }
    std::set<AbRecipientItem*> added;
    for (const auto& r : fresh) {
      int index = AddRecipientLine(r);
      if (index >= 0) added.insert(RecipientAt(index));
    }
    if (added.empty()) return;
    int n = static_cast<int>(::SendMessageA(Recipients(), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
      if (added.count(RecipientAt(i))) ::SendMessageA(Recipients(), LB_SETSEL, TRUE, i);
    UpdateInfo();
    ::SetFocus(Tree());
    changed_ = true;
    UpdateButtons();
  }

  void Remove() {
    int n = static_cast<int>(::SendMessageA(Recipients(), LB_GETSELCOUNT, 0, 0));
    if (n <= 0) return;
    std::vector<int> sel(static_cast<size_t>(n));
    n = static_cast<int>(
        ::SendMessageA(Recipients(), LB_GETSELITEMS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(sel.data())));
    sel.resize(static_cast<size_t>(std::max(n, 0)));
    std::sort(sel.begin(), sel.end());
    for (auto it = sel.rbegin(); it != sel.rend(); ++it) {
      AbRecipientItem* item = RecipientAt(*it);
      ::SendMessageA(Recipients(), LB_DELETESTRING, static_cast<WPARAM>(*it), 0);
      auto owned = std::find_if(recipients_.begin(), recipients_.end(),
                                [&](const std::unique_ptr<AbRecipientItem>& p) { return p.get() == item; });
      if (owned != recipients_.end()) recipients_.erase(owned);
    }
    int left = static_cast<int>(::SendMessageA(Recipients(), LB_GETCOUNT, 0, 0));
    if (left > 0) {
      int at = sel.empty() ? 0 : std::min(sel.front(), left - 1);
      ::SendMessageA(Recipients(), LB_SETSEL, FALSE, -1);
      ::SendMessageA(Recipients(), LB_SETSEL, TRUE, at);
      changed_ = true;
    } else {
      ::SendMessageA(Recipients(), LB_SETSEL, FALSE, -1);
      changed_ = false;
    }
    ::SetFocus(Recipients());
    UpdateButtons();
  }

  static int CALLBACK SortCallback(LPARAM a, LPARAM b, LPARAM) {
    int r = CompareRecipEntries(reinterpret_cast<const AbItem*>(a), reinterpret_cast<const AbItem*>(b), g_sortColumn);
    return g_sortAscending ? r : -r;
  }

  void Sort(int column) {
    if (column == g_sortColumn) {
      g_sortAscending = !g_sortAscending;
    } else {
      g_sortColumn = column;
      g_sortAscending = true;
    }
    ::SendMessageA(List(), LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&SortCallback));
  }

  DWORD capacity_;
  std::vector<AbRecipientItem> presets_;
  std::vector<std::unique_ptr<AbRecipientItem>> recipients_;
  bool changed_ = false;
  bool addAllowed_ = false;
  std::string lastSearch_;
};

}  // namespace

}  // namespace abookapi

using namespace abookapi;

BOOL WINAPI DisplayRecipSelect(UABHANDLE handle, HWND parent, DWORD* count, void** slots) {
  HandleUse use(handle, parent);
  UabHandle* h = use.get();
  if (!h || !count || !slots) return FALSE;
  // Presets are read from, and cleared in, slots 1 to C only.
  std::vector<AbRecipientItem> presets = ReadPresets(*count, slots);
  CWnd owner;
  if (parent) owner.Attach(parent);
  RecipSelectDialog dialog(h, parent ? &owner : nullptr, SlotCapacity(slots), std::move(presets));
  INT_PTR code = dialog.DoModal();
  if (parent) owner.Detach();
  if (code == -1) return FALSE;
  if (code == IDOK) *count = WriteRecipients(*count, slots, dialog.result);
  return TRUE;
}
