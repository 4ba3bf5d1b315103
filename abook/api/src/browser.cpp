// The address book browser (dialog 105), the choice of the container that
// receives a new entry (dialog 106, which confirms its preselection at
// once) and the creation of a contact from a UabRecipient record.
#include <algorithm>
#include <cstring>
#include <new>

#include "viewdlg.h"

namespace abookapi {

namespace {

// Lets the user browse, search, sort, create, edit and delete entries, and turns a fixed record
// into a saved contact. DisplayAddressBook runs AddressBookDialog, whose ReloadList fills the list
// from one container; the items behind the lines carry the entry identifiers that the later
// commands pass to the store. New and CreateContact both get their target through RunNewEntry,
// which returns a copied identifier in a ContainerChoice that the caller has to free. Both exports
// hold the book through a HandleUse, so a null handle works on a temporary book for the length of
// the call.
constexpr int kNew = 1030, kProperties = 1003, kDelete = 1031, kContainers = 1052;
constexpr ULONG kRowsPerQuery = 10000;

// Kept outside the dialog because SortCallback is static and receives just the direction as its
// extra argument.
int g_browserColumn = -1;  // none sorted yet in this process

const SizeRule kRules[] = {{1065, 0, 0, 2, 0}, {1021, 0, 0, 0, 2}, {1022, 0, 0, 2, 2}, {1030, 0, 2, 0, 0},
                           {1003, 1, 2, 0, 0}, {IDOK, 1, 2, 0, 0}, {1031, 2, 2, 0, 0}, {1066, 0, 2, 2, 0}};

// A copy of an entry identifier in one block of the session's memory: the
// byte count, a pointer to the bytes, the bytes.
struct EntryIdBlock {
  ULONG cb;
  BYTE* bytes;
};

// Header and bytes share one allocation, so a single FreeStoreBuffer releases both. With the
// 16-byte header of a 64-bit build, a 24-byte identifier takes a block of 40 bytes. A zero cb
// skips the copy, so id may then be null. Returns null when the allocation fails.
EntryIdBlock* CopyEntryId(UabHandle* h, ULONG cb, const BYTE* id) {
  void* block = nullptr;
  if (h->session->AllocateBuffer(static_cast<ULONG>(sizeof(EntryIdBlock) + cb), &block) < 0 || !block) return nullptr;
  auto* e = static_cast<EntryIdBlock*>(block);
  e->cb = cb;
  e->bytes = reinterpret_cast<BYTE*>(e + 1);
  if (cb) memcpy(e->bytes, id, cb);
  return e;
}

// Two empty identifiers count as equal, and memcmp is not reached with their possibly null
// pointers.
bool SameId(ULONG cb, const BYTE* a, ULONG cb2, const BYTE* b) {
  return cb == cb2 && (cb == 0 || memcmp(a, b, cb) == 0);
}

// The record dialog 106 fills.
struct ContainerChoice {
  UabHandle* handle;
  // Null unless OnOK copied a selection. The block belongs to whoever ran the dialog, not to the
  // dialog.
  EntryIdBlock* chosen;
  int running;
};

class NewEntryDialog : public CDialog {
 public:
  NewEntryDialog(CWnd* parent, ContainerChoice* choice) : CDialog(106, parent), choice_(choice) {
    m_hTemplateModule = Instance();
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    choice_->chosen = nullptr;
    choice_->running = 1;
    if (!Fill()) {
      ShowText(m_hWnd, 55, 70, MB_OK | MB_ICONWARNING);
      // Code 3 is neither IDOK nor IDCANCEL; callers compare with IDOK and so treat a failed fill
      // as no choice.
      Finish(3);
      return TRUE;
    }
    ::SetFocus(GetDlgItem(kContainers));
    // The preselected container is confirmed without waiting for the user.
    PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // FALSE tells the dialog manager to leave the focus where the code has just put it.
    return FALSE;
  }

  // Ends with IDOK even if nothing was selected or the copy failed, so callers must test chosen as
  // well as the return code.
  void OnOK() override {
    HWND list = GetDlgItem(kContainers);
    int sel = static_cast<int>(::SendMessageA(list, CB_GETCURSEL, 0, 0));
    if (sel >= 0) {
      auto* e = reinterpret_cast<EntryIdBlock*>(::SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
      // CB_ERR is -1, which as a pointer is not null, so it needs its own test before e is read.
      if (e && reinterpret_cast<LRESULT>(e) != CB_ERR) {
        // A fresh copy is taken because Finish frees every block in copies_, including the one e
        // points to.
        choice_->chosen = CopyEntryId(choice_->handle, e->cb, e->bytes);
        if (!choice_->chosen) ShowEditorError(59, m_hWnd);
      }
    }
    Finish(IDOK);
  }
  void OnCancel() override { Finish(IDCANCEL); }

  BOOL OnHelpInfo(HELPINFO* info) override {
    ShowHelp(info, 106);
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    ShowContextHelp(window, 106);
    return TRUE;
  }

 private:
  // Common exit of the dialog. The item data of the combo box points into copies_, so nothing may
  // read it after the loop has freed the blocks.
  void Finish(INT_PTR code) {
    WinHelpA(m_hWnd, GetFaxHelpFilePath().c_str(), HELP_QUIT, 0);
    for (EntryIdBlock* e : copies_) FreeStoreBuffer(choice_->handle, e);
    copies_.clear();
    choice_->running = 0;
    EndDialog(code);
  }

  // Lists the containers that can be modified, taken from the whole hierarchy below the root.
  // Returns false if the root or its table cannot be opened or set up; a list that ends up empty
  // still returns true, and OnOK then finishes without a choice.
  bool Fill() {
    UabHandle* h = choice_->handle;
    IUnknown* object = nullptr;
    if (OpenEntry(h, 0, nullptr, &object, nullptr) < 0) return false;
    auto* root = static_cast<IABContainer*>(object);
    IMAPITable* table = nullptr;
    HRESULT hr = root->GetHierarchyTable(CONVENIENT_DEPTH, &table);
    root->Release();
    if (hr < 0 || !table) return false;
    // The position of each tag here is the column index given to RowText, RowLong and RowBinary
    // below, so the order of both must change together.
    static const ULONG kTags[5] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};
    TagArray tags(kTags, 5);
    hr = table->SetColumns(tags.get(), 0);
    if (hr >= 0) hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    if (hr < 0) {
      table->Release();
      return false;
    }
    // The identifier of the personal address book serves just to find the preselection; if it
    // cannot be had, the list is still filled.
    ULONG pabCb = 0;
    LPENTRYID pab = nullptr;
    if (h->book->GetPAB(&pabCb, &pab) < 0) pab = nullptr;
    HWND list = GetDlgItem(kContainers);
    std::string top;
    int selected = -1;
    for (;;) {
      LPSRowSet rows = nullptr;
      if (table->QueryRows(1, 0, &rows) < 0 || !rows) break;
      bool none = rows->cRows == 0;
      if (!none) {
        const SRow& row = rows->aRow[0];
        LONG type = RowLong(row, 2, PR_OBJECT_TYPE, 0);
        // The fallback of -1 keeps a row without a depth from passing for a top-level container,
        // which has depth 0.
        LONG depth = RowLong(row, 4, PR_DEPTH, -1);
        std::string name = RowText(row, 0, PR_DISPLAY_NAME);
        // Remembers the latest top-level container, which works because a hierarchy table gives a
        // parent before its children. A modifiable container "Friends" below "Book" is then shown
        // as "Friends (Book)".
        if ((type & MAPI_ABCONT) && depth == 0) top = name.substr(0, 259);
        if (RowLong(row, 3, PR_CONTAINER_FLAGS, 0) & AB_MODIFIABLE) {
          std::vector<BYTE> id = RowBinary(row, 1, PR_ENTRYID);
          std::string text = top.empty() ? name : name + " (" + top + ")";
          EntryIdBlock* copy = CopyEntryId(h, static_cast<ULONG>(id.size()), id.data());
          if (copy) {
            copies_.push_back(copy);
            int index = static_cast<int>(::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
            if (index >= 0) {
              ::SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(copy));
              if (pab && SameId(copy->cb, copy->bytes, pabCb, reinterpret_cast<const BYTE*>(pab))) selected = index;
            }
          }
        }
      }
      // Each row set is freed, the empty last one too, which is why none was worked out before
      // this call.
      h->session->FreeProws(rows);
      if (none) break;
    }
    table->Release();
    FreeStoreBuffer(h, pab);
    // With no match selected is still -1 and the first line is taken, so a filled list has a
    // selection when the posted IDOK arrives.
    if (::SendMessageA(list, CB_GETCOUNT, 0, 0) > 0)
      ::SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(selected < 0 ? 0 : selected), 0);
    return true;
  }

  ContainerChoice* choice_;
  std::vector<EntryIdBlock*> copies_;
};

INT_PTR RunNewEntry(HWND parent, ContainerChoice* choice) {
  CWnd owner;
  if (parent) owner.Attach(parent);
  NewEntryDialog dialog(parent ? &owner : nullptr, choice);
  INT_PTR code = dialog.DoModal();
  // Without Detach the destructor of owner would destroy the window, which belongs to the caller.
  if (parent) owner.Detach();
  return code;
}

// Adds the list contents, search, sorting and entry commands of dialog 105 to the shared view
// dialog, which supplies the container tree and the list lines.
class AddressBookDialog : public AddressBookViewDialog {
 public:
  AddressBookDialog(UabHandle* h, CWnd* parent) : AddressBookViewDialog(h, 105, parent) {
    sizeRules_ = kRules;
    sizeRuleCount_ = static_cast<int>(sizeof kRules / sizeof kRules[0]);
  }

  BOOL OnInitDialog() override {
    AddressBookViewDialog::OnInitDialog();
    // The same mark that SetupDialogOpen looks for; the titles keep the two dialogs apart, text 71
    // here and text 72 there.
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 5);
    ::SendMessageA(GetDlgItem(kSearchId), EM_LIMITTEXT, 128, 0);
    // The order has to follow the column numbers that WriteColumns fills, since a click on a
    // header passes the same number to CompareBrowserEntries.
    static const UINT kTitles[6] = {12, 18, 19, 17, 15, 16};
    InsertColumns(kTitles, 6);
    if (LoadContainerTree()) UpdateButtons();
    SetWindowText(LoadText(71).c_str());
    SetForegroundWindow(m_hWnd);
    return TRUE;
  }

  // Rebuilds the list with sub-containers first and the entries after them. Everything is read
  // into items before the first line is inserted; a null container just leaves the list empty.
  void ReloadList(AbContainerItem* container) override {
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    ::SendMessageA(List(), WM_SETREDRAW, FALSE, 0);
    ClearList();
    if (container) {
      std::vector<std::unique_ptr<AbItem>> items;
      ReadHierarchy(handle_, container->EidSize(), container->Eid(), kRowsPerQuery, [&](const SRow& row) {
        auto item = std::unique_ptr<AbItem>(new (std::nothrow) AbItem(kSubContainer));
        // A row whose item cannot be allocated is left out and the reading goes on.
        if (!item) return;
        item->name = RowText(row, 0, PR_DISPLAY_NAME);
        item->entryId = RowBinary(row, 1, PR_ENTRYID);
        items.push_back(std::move(item));
      });
      ReadContents(handle_, container->EidSize(), container->Eid(), 24, kRowsPerQuery,
                   [&](const SRow& row) { AddEntryItems(row, false, &items); });
      for (auto& item : items) {
        // Taken before the move empties item, because the text argument and WriteColumns still
        // need the object. After a failed insertion raw is not used again.
        AbItem* raw = item.get();
        int index = InsertLine(std::move(item), raw->name.c_str());
        if (index >= 0) WriteColumns(index, raw);
      }
      // The vector keeps its size although its pointers were moved away, so this still tells
      // whether there was anything to insert. The first line gets the focus without being
      // selected, so it does not enable Properties or Delete.
      if (!items.empty()) {
        LVITEMA lv{};
        lv.stateMask = LVIS_FOCUSED;
        lv.state = LVIS_FOCUSED;
        ::SendMessageA(List(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&lv));
      }
    }
    ::SendMessageA(List(), WM_SETREDRAW, TRUE, 0);
    UpdateButtons();
    SetCursor(old);
  }

  BOOL OnCommand(WPARAM w, LPARAM l) override {
    int id = LOWORD(w), code = HIWORD(w);
    if (code == BN_CLICKED && id == kNew) {
      New();
      return TRUE;
    }
    if (code == BN_CLICKED && id == kProperties) {
      Properties();
      return TRUE;
    }
    if (code == BN_CLICKED && id == kDelete) {
      Delete();
      return TRUE;
    }
    if (id == kSearchId && code == EN_CHANGE) {
      Search();
      return TRUE;
    }
    return AddressBookViewDialog::OnCommand(w, l);
  }

  // Notifications from the list all end here with result 0, even those without an action; the base
  // class sees the ones from other controls. A double click beside the lines is harmless because
  // Properties returns when nothing is selected.
  BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    if (hdr && hdr->idFrom == kListId) {
      if (hdr->code == NM_CLICK || hdr->code == LVN_KEYDOWN || hdr->code == LVN_ITEMCHANGED)
        UpdateButtons();
      else if (hdr->code == NM_DBLCLK)
        Properties();
      else if (hdr->code == LVN_COLUMNCLICK)
        Sort(reinterpret_cast<NMLISTVIEW*>(l)->iSubItem);
      *result = 0;
      return TRUE;
    }
    return AddressBookViewDialog::OnNotify(w, l, result);
  }

  BOOL OnHelpInfo(HELPINFO* info) override {
    ShowHelp(info, 105);
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    ShowContextHelp(window, 105);
    return TRUE;
  }

 private:
  void SetSubText(int index, int column, const std::string& text) {
    LVITEMA lv{};
    lv.iSubItem = column;
    lv.pszText = const_cast<char*>(text.c_str());
    ::SendMessageA(List(), LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&lv));
  }

  // Also used by Properties to refresh a line in place. The kind is checked before the cast
  // because the fax and company fields exist in mail user items; other kinds show just their name.
  void WriteColumns(int index, AbItem* item) {
    LVITEMA lv{};
    lv.iSubItem = 0;
    lv.pszText = const_cast<char*>(item->name.c_str());
    ::SendMessageA(List(), LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&lv));
    if (item->kind != kMailUser) return;
    auto* u = static_cast<AbMailUserItem*>(item);
    SetSubText(index, 1, u->businessFax);
    SetSubText(index, 2, u->homeFax);
    SetSubText(index, 3, u->primaryFax);
    SetSubText(index, 4, u->company);
    SetSubText(index, 5, u->department);
  }

  // Properties works on exactly one entry and Delete on one or more, so the number of selected
  // lines decides. It has to run after each change to the list or its selection.
  void UpdateButtons() {
    size_t n = SelectedLines().size();
    ::EnableWindow(GetDlgItem(kProperties), n == 1);
    ::EnableWindow(GetDlgItem(kDelete), n >= 1);
    ::EnableWindow(GetDlgItem(kNew), TRUE);
  }

  void Search() {
    // The edit field is limited to 128 characters in OnInitDialog, so 132 bytes hold the text and
    // its terminator.
    char text[132] = {};
    GetDlgItemTextA(m_hWnd, kSearchId, text, sizeof text);
    if (::SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0) == 0 || !text[0] || lastSearch_ == text) return;
    lastSearch_ = text;
    LVFINDINFOA find{};
    find.flags = LVFI_STRING | LVFI_PARTIAL;
    find.psz = text;
    int found = static_cast<int>(
        ::SendMessageA(List(), LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    // The lookup matches the start of the name, so "Sm" finds "Smith". If nothing matches, the
    // present selection stays.
    if (found < 0) return;
    LVITEMA lv{};
    // The state is zero and index -1 addresses all lines, so the old selection is cleared before
    // the found line is selected.
    lv.stateMask = LVIS_SELECTED;
    ::SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&lv));
    lv.stateMask = lv.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(found), reinterpret_cast<LPARAM>(&lv));
    ::SendMessageA(List(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(found), FALSE);
  }

  // Asks for a container, lets the store create the entry in it and, if that container is the one
  // on display, reloads the list and selects the new line. The new entry is recognised by its
  // identifier because its name need not be unique.
  void New() {
    ContainerChoice choice{handle_, nullptr, 1};
    if (RunNewEntry(m_hWnd, &choice) != IDOK) return;
    if (!choice.chosen) return;
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    HRESULT hr = handle_->book->NewEntry(reinterpret_cast<ULONG_PTR>(m_hWnd), 0, choice.chosen->cb,
                                         reinterpret_cast<LPENTRYID>(choice.chosen->bytes), 0, nullptr, &cb, &id);
    if (hr >= 0 && id) {
      AbContainerItem* shown = SelectedContainer();
      if (shown && SameId(shown->EidSize(), shown->entryId.data(), choice.chosen->cb, choice.chosen->bytes)) {
        ReloadList(shown);
        int n = static_cast<int>(::SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
          AbItem* item = ListItem(i);
          if (item && SameId(item->EidSize(), item->entryId.data(), cb, reinterpret_cast<const BYTE*>(id))) {
            LVITEMA lv{};
            lv.stateMask = lv.state = LVIS_SELECTED | LVIS_FOCUSED;
            ::SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
            break;
          }
        }
        UpdateButtons();
      }
    }
    FreeStoreBuffer(handle_, id);
    FreeStoreBuffer(handle_, choice.chosen);
  }

  void Properties() {
    std::vector<int> sel = SelectedLines();
    if (sel.empty()) return;
    int index = sel.front();
    AbItem* item = ListItem(index);
    if (!item) return;
    ULONG_PTR ui = reinterpret_cast<ULONG_PTR>(m_hWnd);
    HRESULT hr =
        handle_->book->Details(&ui, nullptr, nullptr, item->EidSize(), item->Eid(), nullptr, nullptr, nullptr, 1);
    // A cancelled dialog changed nothing, so the line needs no refresh and no message appears.
    if (hr == MAPI_E_USER_CANCEL) return;
    if (hr < 0) {
      ShowText(m_hWnd, 54, 70, MB_OK | MB_ICONWARNING);
      return;
    }
    IUnknown* object = nullptr;
    if (OpenEntry(handle_, item->EidSize(), item->Eid(), &object, nullptr) < 0) return;
    auto* prop = static_cast<IMAPIProp*>(object);
    // Asking for the same 24 tags in the same order as a contents row lets FillMailUser read the
    // result by column index.
    TagArray tags(kContentsTags, 24);
    ULONG n = 0;
    LPSPropValue values = nullptr;
    hr = prop->GetProps(tags.get(), 0, &n, &values);
    prop->Release();
    if (hr >= 0 && values) {
      // The row merely borrows values, so the array is freed after the item has been updated from
      // it.
      SRow row{0, n, values};
      if (item->kind == kMailUser) {
        FillMailUser(row, static_cast<AbMailUserItem*>(item));
      } else {
        item->name = RowText(row, kColName, PR_DISPLAY_NAME);
      }
      WriteColumns(index, item);
    }
    if (values && Store().freeBuffer) Store().freeBuffer(values);
  }

  void Delete() {
    std::vector<int> sel = SelectedLines();
    if (sel.empty()) return;
    LPENTRYLIST list = nullptr;
    void* block = nullptr;
    // One block holds the list header followed by one SBinary per selected line. With 16 bytes
    // each in a 64-bit build, three lines take 16 + 3 * 16 = 64 bytes.
    if (handle_->session->AllocateBuffer(static_cast<ULONG>(sizeof(ENTRYLIST) + sel.size() * sizeof(SBinary)), &block) <
            0 ||
        !block)
      return;
    list = static_cast<LPENTRYLIST>(block);
    list->cValues = 0;
    list->lpbin = reinterpret_cast<SBinary*>(list + 1);
    for (int i : sel) {
      AbItem* item = ListItem(i);
      if (!item) continue;
      // A single sub-container in the selection stops the whole command before the question is
      // asked or anything is deleted.
      if (item->kind == kSubContainer) {
        ShowText(m_hWnd, 62, 70, MB_OK | MB_ICONWARNING);
        FreeStoreBuffer(handle_, list);
        return;
      }
      list->lpbin[list->cValues].cb = item->EidSize();
      // Points into the item's own bytes, so the lines must stay in the list until DeleteEntries
      // has returned.
      list->lpbin[list->cValues].lpb = item->entryId.data();
      ++list->cValues;
    }
    if (!AskEditorQuestion(sel.size() == 1 ? 57 : 56, m_hWnd)) {
      FreeStoreBuffer(handle_, list);
      return;
    }
    AbContainerItem* shown = SelectedContainer();
    IUnknown* object = nullptr;
    // Without a selected container the command fails like a refused deletion: message 58 appears
    // and the lines stay.
    HRESULT hr = shown ? OpenEntry(handle_, shown->EidSize(), shown->Eid(), &object, nullptr) : E_FAIL;
    if (hr >= 0) {
      auto* container = static_cast<IABContainer*>(object);
      hr = container->DeleteEntries(list, 0);
      container->Release();
    }
    if (hr < 0) {
      ShowText(m_hWnd, 58, 70, MB_OK | MB_ICONWARNING);
      UpdateButtons();
      FreeStoreBuffer(handle_, list);
      return;
    }
    for (auto it = sel.rbegin(); it != sel.rend(); ++it) DeleteLine(*it);
    FreeStoreBuffer(handle_, list);
    ::SetFocus(List());
    UpdateButtons();
  }

  // The list view passes the data of two lines, which are their items, and the value given with
  // LVM_SORTITEMS. Descending order is the same comparison with its sign turned.
  static int CALLBACK SortCallback(LPARAM a, LPARAM b, LPARAM ascending) {
    int column = g_browserColumn < 0 ? 0 : g_browserColumn;
    int r = CompareBrowserEntries(reinterpret_cast<const AbItem*>(a), reinterpret_cast<const AbItem*>(b), column);
    return ascending ? r : -r;
  }

  // In a fresh process, clicks on columns 1, 1 and 4 sort by 1 ascending, by 1 descending and by 4
  // ascending.
  void Sort(int column) {
    if (column == g_browserColumn) {
      ascending_ = !ascending_;
    } else {
      g_browserColumn = column;
      ascending_ = true;
    }
    ::SendMessageA(List(), LVM_SORTITEMS, static_cast<WPARAM>(ascending_), reinterpret_cast<LPARAM>(&SortCallback));
  }

  bool ascending_ = true;
  std::string lastSearch_;
};

}  // namespace

}  // namespace abookapi

using namespace abookapi;

BOOL WINAPI DisplayAddressBook(UABHANDLE handle, HWND parent) {
  // Declared first and so destroyed last: a temporary book outlives the dialog and its items, and
  // its destructor still finds the lastResult stored below.
  HandleUse use(handle, parent);
  UabHandle* h = use.get();
  if (!h) return FALSE;
  CWnd owner;
  if (parent) owner.Attach(parent);
  INT_PTR code;
  {
    AddressBookDialog dialog(h, parent ? &owner : nullptr);
    code = dialog.DoModal();
  }
  if (parent) owner.Detach();
  // DoModal returns -1 when the dialog could not be run; any other code is taken as the result
  // itself, with a user cancel turned into 0.
  HRESULT result = code == -1 ? E_FAIL : static_cast<HRESULT>(code);
  if (result == MAPI_E_USER_CANCEL) result = 0;
  h->lastResult = result;
  return result >= 0;
}

// Lets the user's container choice come first, then checks the record, makes that container the
// default and creates, fills and saves the entry there. Each step runs only while result is not
// negative. Bit 0 of flags picks the home fax over the business fax, and bit 1 shows the saved
// entry's details.
HRESULT WINAPI CreateContact(UABHANDLE handle, HWND parent, UabRecipient* record, DWORD flags) {
  HandleUse use(handle, parent);
  UabHandle* h = use.get();
  if (!h) return E_FAIL;
  ContainerChoice choice{h, nullptr, 1};
  HRESULT result = E_FAIL;
  if (RunNewEntry(parent, &choice) == IDOK && choice.chosen) {
    std::string name, fax, company, email;
    if (record) {
      name = ReadField(record->DisplayName, sizeof record->DisplayName);
      fax = ReadField(record->FaxNumber, sizeof record->FaxNumber);
      company = ReadField(record->Company, sizeof record->Company);
      email = ReadField(record->EmailAddress, sizeof record->EmailAddress);
    }
    // A record that cannot make a contact changes no default.
    if (name.empty() || (fax.empty() && email.empty())) {
      result = E_INVALIDARG;
    } else {
      result = h->book->SetPAB(choice.chosen->cb, reinterpret_cast<LPENTRYID>(choice.chosen->bytes));
    }
    // The default container is asked for again after SetPAB, and the entry goes into what GetPAB
    // returns.
    ULONG cb = 0;
    LPENTRYID pab = nullptr;
    IUnknown* object = nullptr;
    if (result >= 0) result = h->book->GetPAB(&cb, &pab);
    if (result >= 0) result = OpenEntry(h, cb, pab, &object, nullptr);
    FreeStoreBuffer(h, pab);
    IMAPIProp* entry = nullptr;
    if (result >= 0) {
      auto* container = static_cast<IABContainer*>(object);
      ULONG faxTag = (flags & 1) ? PR_HOME_FAX_NUMBER : PR_BUSINESS_FAX_NUMBER;
      static const ULONG kPrimary[1] = {PR_CONTAINER_PRIMARY_FAX};
      TagArray primary(kPrimary, 1);
      ULONG n = 0;
      LPSPropValue v = nullptr;
      // GetProps can succeed with an error-typed value for a property the container lacks, so the
      // returned tag decides. If the property is there, the primary fax wins over either choice
      // made by flags.
      if (container->GetProps(primary.get(), 0, &n, &v) >= 0 && v && n >= 1 &&
          v[0].ulPropTag == PR_CONTAINER_PRIMARY_FAX)
        faxTag = PR_PRIMARY_FAX_NUMBER;
      FreeStoreBuffer(h, v);
      static const ULONG kTemplate[1] = {PR_DEF_CREATE_MAILUSER};
      TagArray templ(kTemplate, 1);
      v = nullptr;
      n = 0;
      if (container->GetProps(templ.get(), 0, &n, &v) >= 0 && v && n >= 1 && v[0].ulPropTag == PR_DEF_CREATE_MAILUSER) {
        result = container->CreateEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), 0, &entry);
        if (result >= 0 && !entry) result = E_FAIL;
      } else {
        result = MAPI_E_NOT_FOUND;
      }
      // Freed after CreateEntry because the template identifier lies inside this block.
      FreeStoreBuffer(h, v);
      container->Release();
      if (result >= 0) {
        std::string smtp = LoadText(60);
        // The values point into the local strings, which therefore have to stay unchanged until
        // SetProps has returned.
        SPropValue values[5] = {};
        values[0].ulPropTag = PR_DISPLAY_NAME;
        values[0].Value.lpszA = name.data();
        values[1].ulPropTag = faxTag;
        values[1].Value.lpszA = fax.data();
        values[2].ulPropTag = PR_EMAIL_ADDRESS;
        values[2].Value.lpszA = email.data();
        values[3].ulPropTag = PR_ADDRTYPE;
        values[3].Value.lpszA = smtp.data();
        values[4].ulPropTag = PR_COMPANY_NAME;
        values[4].Value.lpszA = company.data();
        result = entry->SetProps(5, values, nullptr);
        // A contact that was not saved is a failure, never a success.
        if (result >= 0) result = entry->SaveChanges(KEEP_OPEN_READONLY);
        // The identifier is read after the save, which KEEP_OPEN_READONLY allows by leaving the
        // object open. If the read fails, just the details dialog is skipped and the contact still
        // counts as created.
        LPSPropValue id = nullptr;
        if (result >= 0) {
          static const ULONG kId[1] = {PR_ENTRYID};
          TagArray idTag(kId, 1);
          n = 0;
          if (entry->GetProps(idTag.get(), 0, &n, &id) < 0) id = nullptr;
        }
        entry->Release();
        if (id && n >= 1 && id[0].ulPropTag == PR_ENTRYID && (flags & 2)) {
          ULONG_PTR ui = reinterpret_cast<ULONG_PTR>(parent);
          // The result of the dialog replaces that of the save, so a user who cancels here makes
          // the function return MAPI_E_USER_CANCEL although the contact is stored.
          result = h->book->Details(&ui, nullptr, nullptr, id[0].Value.bin.cb,
                                    reinterpret_cast<LPENTRYID>(id[0].Value.bin.lpb), nullptr, nullptr, nullptr, 1);
        }
        FreeStoreBuffer(h, id);
      }
    }
  }
  FreeStoreBuffer(h, choice.chosen);
  // The handle records a cancel as 0, while the caller still receives the cancel code itself.
  h->lastResult = result == MAPI_E_USER_CANCEL ? 0 : result;
  return result;
}
