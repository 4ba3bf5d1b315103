// The recipient page: a name and a fax number typed or chosen from the
// address book go into the list (one row per FaxRecipientItem, owned by the
// row), each number normalised and each name restricted to what the device
// prints. The sheet collects copies of the rows when the user sends.
#include <cstring>
#include <memory>

#include "senddlg.h"
#include "zysrvc.h"

namespace senddlg {

namespace {

constexpr int kName = 1023, kFax = 1025, kList = 1017;
constexpr int kAdd = 1028, kAddToBook = 1029, kChoose = 1031, kRemove = 1032;
// Posted to ask for a button refresh; OnWndMsg answers it with UpdateButtons.
constexpr UINT kUpdateButtons = WM_USER + 100;
// A topic number is this base plus the control id, so the id fills the low word: the fax edit,
// 1025 or 0x401, gets topic 0x812E0401.
constexpr DWORD kTopic = 0x812E0000u;

// WinHelp's pairs of the page: each control its own topic, a label its
// edit's; the group boxes have none.
const DWORD kPageHelp[] = {kAddToBook, kTopic + kAddToBook, kAdd,    kTopic + kAdd,
                           kChoose,    kTopic + kChoose,    kRemove, kTopic + kRemove,
                           kFax,       kTopic + kFax,       kName,   kTopic + kName,
                           kList,      kTopic + kList,      1042,    kTopic + kFax,
                           1040,       kTopic + kName,      0,       0};

// WM_IME_CHAR packs a double-byte character into one value with its lead byte on top. On code page
// 932, 0x8341 is above 0xFF and 0x83 is a lead byte, so the answer is true. Any other value goes
// on to the single-byte check, which looks at the low byte alone.
bool DoubleByteImeChar(WPARAM w) { return w > 0xFF && IsDBCSLeadByteEx(GetACP(), static_cast<BYTE>((w >> 8) & 0xFF)); }

// The common part of both edits: no pasting and no context menu.
bool RefusedEditMessage(UINT message, LRESULT* result) {
  // Pasted text would enter the edit whole and so pass by the check that each typed character
  // gets.
  if (message == WM_PASTE) {
    MessageBeep(0xFFFFFFFF);
    *result = 0;
    return true;
  }
  // The edit's own context menu offers Paste, so the message is answered here and never reaches
  // the edit.
  if (message == WM_CONTEXTMENU) {
    *result = 0;
    return true;
  }
  return false;
}

}  // namespace

// ---- the edits ----

BOOL CNameEdit::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  if (RefusedEditMessage(message, result)) return TRUE;
  if (message == WM_IME_CHAR && DoubleByteImeChar(w)) {
    MessageBeep(0xFFFFFFFF);
    return TRUE;
  }
  if (message == WM_CHAR || message == WM_IME_CHAR) {
    unsigned ch = static_cast<unsigned>(w & 0xFF);
    // Codes below 32, backspace among them, go through without the character test, so editing keys
    // keep working. The country code used here is the copy that OnInitDialog puts into the edit.
    if (ch >= 32 && ch != 8 && !ZySrvcValidChar(static_cast<CHAR>(ch), GetACP(), static_cast<DWORD>(m_countryCode))) {
      MessageBeep(0xFFFFFFFF);
      return TRUE;
    }
  }
  return CWnd::OnWndMsg(message, w, l, result);
}

// A typed character replaces the selected text, so the decision needs the selection's start and
// end as well as the present length. With nothing selected, start and end are equal and give the
// caret position.
bool CFaxEdit::Accept(unsigned ch) {
  DWORD start = 0, end = 0;
  ::SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return AcceptFaxKey(ch, m_countryCode, GetWindowTextLengthA(m_hWnd), static_cast<int>(start), static_cast<int>(end));
}

BOOL CFaxEdit::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  if (RefusedEditMessage(message, result)) return TRUE;
  if (message == WM_IME_CHAR && DoubleByteImeChar(w)) {
    MessageBeep(0xFFFFFFFF);
    return TRUE;
  }
  if (message == WM_CHAR || message == WM_IME_CHAR) {
    unsigned ch = static_cast<unsigned>(w & 0xFF);
    // Control codes go through Accept too, unlike in the name edit, so AcceptFaxKey also decides
    // about keys such as backspace.
    if (!Accept(ch)) {
      MessageBeep(0xFFFFFFFF);
      return TRUE;
    }
  }
  return CWnd::OnWndMsg(message, w, l, result);
}

// ---- the page ----

// The page has help, so that the sheet's help button (id 9 once the sheet
// has opened) stays enabled while it is shown.
CFaxRecipient::CFaxRecipient() : CPropertyPage(302) { m_psp.dwFlags |= PSP_HASHELP; }

CFaxRecipient::~CFaxRecipient() {
  if (m_images) ImageList_Destroy(m_images);
}

// The cast checks nothing, so this page may only be put into a CFaxPropertySheet. Callers test the
// result for null.
CFaxPropertySheet* CFaxRecipient::Sheet() const { return static_cast<CFaxPropertySheet*>(m_pSheet); }

// Bounds both the rows AddEntry accepts and the number of records offered to the address book.
size_t CFaxRecipient::Limit() const { return FaxOnlyInstallation() ? 1 : 150; }

void CFaxRecipient::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kName, m_name);
  DDX_Text(dx, kFax, m_fax);
}

BOOL CFaxRecipient::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The edits must be subclassed before the user can type, or keys would reach the plain controls
  // unchecked.
  m_nameEdit.SubclassDlgItem(kName, this);
  m_faxEdit.SubclassDlgItem(kFax, this);
  m_countryCode = Sheet() ? Sheet()->CountryCode() : 1;
  m_nameEdit.m_countryCode = m_faxEdit.m_countryCode = m_countryCode;
  ::SendMessageA(GetDlgItem(kName), EM_LIMITTEXT, 87, 0);
  ::SendMessageA(GetDlgItem(kFax), EM_LIMITTEXT, m_countryCode == 23 ? 40 : 120, 0);
  // Remembers whether this page raised the address book's load count; OnDestroy lowers it only in
  // that case.
  m_bookLoaded = FxLoadAddressBook() != FALSE;

  m_list = GetDlgItem(kList);
  ::SendMessageA(m_list, LVM_DELETEALLITEMS, 0, 0);
  RECT client{};
  GetClientRect(m_list, &client);
  // The columns share the width less 20 pixels in the ratio 4:3:3, and the last one takes what the
  // division drops. A client width of 425 gives a = 40 and columns of 160, 120 and 125, which is
  // 405 in all.
  int width = client.right - client.left, a = (width - 20) / 10;
  const int widths[] = {4 * a, 3 * a, width - 7 * a - 20};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = widths[i];
    column.pszText = const_cast<char*>("");
    column.iSubItem = i;
    ::SendMessageA(m_list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
  }
  // Bitmap 105 is cut into pictures 16 pixels wide, and its pixels of colour (0, 128, 128) become
  // transparent.
  m_images = ImageList_LoadImageA(ModuleInstance(), MAKEINTRESOURCEA(105), 16, 2, RGB(0, 128, 128), IMAGE_BITMAP, 0);
  if (m_images) {
    ImageList_SetBkColor(m_images, GetSysColor(COLOR_WINDOW));
    ::SendMessageA(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images));
  }
  // Comes last because it reads m_bookLoaded and m_list, both set above.
  UpdateButtons();
  return TRUE;
}

// Answers 0 while m_list is null, that is before OnInitDialog has set it and after OnDestroy has
// cleared it.
int CFaxRecipient::RowCount() const {
  return m_list ? static_cast<int>(::SendMessageA(m_list, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

// The pointer is the row's own entry, not a copy: it is valid until RemoveSelected or OnDestroy
// deletes it, and the caller must not free it. Null means the list has no such row.
FaxRecipientItem* CFaxRecipient::Entry(int row) const {
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageA(m_list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<FaxRecipientItem*>(item.lParam);
}

// Reads both edits afresh into m_name and m_fax before deciding. Sending is allowed with at least
// one row or with a number still in the edit, so a single typed recipient need not be added first.
void CFaxRecipient::UpdateButtons() {
  UpdateData(TRUE);
  bool fax = !m_fax.IsEmpty();
  ::EnableWindow(GetDlgItem(kAdd), fax);
  ::EnableWindow(GetDlgItem(kAddToBook), m_bookLoaded && !m_name.IsEmpty() && fax);
  ::EnableWindow(GetDlgItem(kChoose), m_bookLoaded);
  ::EnableWindow(GetDlgItem(kRemove), m_list && ::SendMessageA(m_list, LVM_GETSELECTEDCOUNT, 0, 0) > 0);
  if (Sheet()) Sheet()->EnableSend(RowCount() > 0 || fax);
}

void CFaxRecipient::Message(UINT textId) { MessageBoxA(m_hWnd, LoadText(textId), LoadText(40001), MB_OK); }

// Answers false when the list is full or already has a row with this name and number; AddChosen
// stops at that answer.
bool CFaxRecipient::AddEntry(const std::string& name, const std::string& number, const std::string& company) {
  int rows = RowCount();
  if (static_cast<size_t>(rows) >= Limit()) {
    Message(42005);
    return false;
  }
  // The company is not compared: the same name and number with another company still count as the
  // same recipient.
  for (int i = 0; i < rows; ++i) {
    FaxRecipientItem* e = Entry(i);
    if (e && e->name == name && e->number == number) return false;
  }
  std::unique_ptr<FaxRecipientItem> entry(new (std::nothrow) FaxRecipientItem);
  if (!entry) {
    Message(41003);
    return true;
  }
  entry->name = name;
  entry->number = number;
  entry->company = company;
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = rows;
  item.pszText = const_cast<char*>(entry->name.c_str());
  item.lParam = reinterpret_cast<LPARAM>(entry.get());
  // The list answers with the row it really used, and the two other columns are filled through
  // that index rather than the one asked for.
  int at = static_cast<int>(::SendMessageA(m_list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  if (at < 0) return true;  // the entry goes with the unique pointer
  // From here the row owns the entry through its lParam. Releasing it before the insertion had
  // succeeded would leave nobody to delete it.
  FaxRecipientItem* kept = entry.release();
  LVITEMA sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<char*>(kept->number.c_str());
  ::SendMessageA(m_list, LVM_SETITEMTEXTA, at, reinterpret_cast<LPARAM>(&sub));
  sub.iSubItem = 2;
  sub.pszText = const_cast<char*>(kept->company.c_str());
  ::SendMessageA(m_list, LVM_SETITEMTEXTA, at, reinterpret_cast<LPARAM>(&sub));
  UpdateButtons();
  SetFocus(GetDlgItem(kName));
  return true;
}

void CFaxRecipient::AddTypedRecipient() {
  UpdateData(TRUE);
  // 120 characters and the terminating zero, which the zero fill supplies.
  char number[121] = {};
  // The edit holds at most 120 characters; a longer text is no number.
  bool fits = m_fax.GetLength() <= 120;
  if (fits) memcpy(number, m_fax.c_str(), static_cast<size_t>(m_fax.GetLength()));
  // A text that is too long is refused before the normalising call. The row gets the contents of
  // this buffer after the call, not the text of the edit.
  if (!fits || !ZySrvcNormPhone(nullptr, number, static_cast<DWORD>(m_countryCode))) {
    Message(42006);
    return;
  }
  AddEntry(m_name.c_str(), number, std::string());
}

void CFaxRecipient::AddChosen(const UabRecipient* const* records, DWORD count, DWORD capacity) {
  bool faxOnly = FaxOnlyInstallation();
  UINT acp = GetACP();
  // An address book that reports more than it was given room for is held
  // to the room.
  for (DWORD i = 0; i < count && i < capacity; ++i) {
    ChosenEntry e = ReadChosenRecord(*records[i], m_countryCode, acp, faxOnly);
    // A record without a usable number costs one message, and the records after it are still
    // tried.
    if (!e.valid) {
      Message(42006);
      continue;
    }
    // Stopping here shows the message about a full list once, not again for every record left.
    if (!AddEntry(e.name, e.number, e.company)) break;
  }
}

void CFaxRecipient::ChooseFromAddressBook() {
  m_countryCode = Sheet() ? Sheet()->CountryCode() : m_countryCode;
  HANDLE book = FxOpenAddressBook(nullptr);
  if (!book) return;
  // The room offered is the whole limit, whatever the list already holds; AddEntry turns away what
  // no longer fits.
  DWORD capacity = static_cast<DWORD>(Limit());
  std::vector<UabRecipient> records(capacity);
  memset(records.data(), 0, records.size() * sizeof(UabRecipient));
  std::vector<void*> slots(capacity + 1);
  // The first slot carries the capacity and the others point to the records: a limit of 150 makes
  // 151 slots, a limit of 1 makes two. The vectors must not be resized after this, since the slots
  // point into records.
  slots[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(capacity));
  std::vector<const UabRecipient*> chosen(capacity);
  for (DWORD i = 0; i < capacity; ++i) {
    slots[i + 1] = &records[i];
    chosen[i] = &records[i];
  }
  DWORD count = 0;
  // Any answer but 0 adds nothing, and the book is closed either way.
  if (FxDisplayRecipSelect(book, m_hWnd, &count, slots.data()) == 0) AddChosen(chosen.data(), count, capacity);
  FxCloseAddressBook(book);
}

void CFaxRecipient::AddToAddressBook() {
  UpdateData(TRUE);
  HANDLE book = FxOpenAddressBook(nullptr);
  if (!book) return;
  UabRecipient r;
  memset(&r, 0, sizeof r);
  // 87 and 120 are the limits OnInitDialog sets for the edits. The number goes to the address book
  // as typed, without the normalising a list row gets.
  memcpy(r.DisplayName, m_name.c_str(), std::min<size_t>(static_cast<size_t>(m_name.GetLength()), 87));
  memcpy(r.FaxNumber, m_fax.c_str(), std::min<size_t>(static_cast<size_t>(m_fax.GetLength()), 120));
  FxCreateContact(book, m_hWnd, &r, 2);
  FxCloseAddressBook(book);
}

void CFaxRecipient::RemoveSelected() {
  // Goes from the last row up because a deletion moves the later rows down by one index. With rows
  // 1 and 2 selected, removing 1 first would turn row 2 into row 1 and the loop would miss it.
  for (int row = RowCount() - 1; row >= 0; --row) {
    if (!(::SendMessageA(m_list, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED)) continue;
    // The entry is fetched while the row still exists and deleted only after the row is gone, so
    // no row ever points to freed memory, even if the list draws in between.
    FaxRecipientItem* e = Entry(row);
    ::SendMessageA(m_list, LVM_DELETEITEM, row, 0);
    delete e;
  }
  UpdateButtons();
  LVITEMA clear{};
  // Only the selected bit is in the mask and the new state is 0, so index -1 deselects all rows
  // and leaves the focus mark alone.
  clear.stateMask = LVIS_SELECTED;
  ::SendMessageA(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  SetFocus(GetDlgItem(kName));
}

// Appends to the list without clearing it and answers how many it added. The copies belong to the
// caller, so they outlive the rows; tempFile is not copied.
int CFaxRecipient::Collect(std::vector<FaxRecipientItem>* list) {
  int n = 0;
  for (int row = 0; row < RowCount(); ++row) {
    FaxRecipientItem* e = Entry(row);
    if (!e) continue;
    FaxRecipientItem copy;
    copy.name = e->name;
    copy.number = e->number;
    copy.company = e->company;
    list->push_back(copy);
    ++n;
  }
  return n;
}

BOOL CFaxRecipient::OnCommand(WPARAM w, LPARAM) {
  int id = LOWORD(w), code = HIWORD(w);
  // UpdateButtons only reads the edits, so it causes no further EN_CHANGE.
  if (code == EN_CHANGE && (id == kName || id == kFax)) {
    UpdateButtons();
    return TRUE;
  }
  if (code != BN_CLICKED) return FALSE;
  switch (id) {
    case kAdd:
      AddTypedRecipient();
      return TRUE;
    case kAddToBook:
      AddToAddressBook();
      return TRUE;
    case kChoose:
      ChooseFromAddressBook();
      return TRUE;
    case kRemove:
      RemoveSelected();
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CFaxRecipient::OnNotify(WPARAM, LPARAM l, LRESULT* result) {
  auto* n = reinterpret_cast<const NMHDR*>(l);
  if (!n || n->idFrom != static_cast<UINT_PTR>(kList)) return FALSE;
  *result = 0;
  // A change of selection arrives here too, and the remove button depends on it.
  if (n->code == LVN_ITEMCHANGED) {
    UpdateButtons();
    return TRUE;
  }
  if (n->code == NM_SETFOCUS) {
    // The search answers -1 when no row has the focus mark. Row 0 then gets the mark without being
    // selected, so the keyboard has a row to start from.
    if (RowCount() > 0 && ::SendMessageA(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) < 0) {
      LVITEMA mark{};
      mark.state = mark.stateMask = LVIS_FOCUSED;
      ::SendMessageA(m_list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&mark));
    }
    return TRUE;
  }
  return FALSE;
}

BOOL CFaxRecipient::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  if (message == kUpdateButtons) {
    // Without its window yet the page cannot read its edits: the request
    // goes back to the thread's queue.
    if (!m_hWnd || !::IsWindow(m_hWnd))
      PostThreadMessageA(GetCurrentThreadId(), kUpdateButtons, w, l);
    else
      UpdateButtons();
    *result = 0;
    return TRUE;
  }
  return CPropertyPage::OnWndMsg(message, w, l, result);
}

BOOL CFaxRecipient::OnHelpInfo(HELPINFO* info) {
  if (!info) return FALSE;
  // These two controls have no pair in kPageHelp, so the request counts as handled and no help
  // opens.
  if (info->iCtrlId == 1044 || info->iCtrlId == 1045) return TRUE;
  WinHelpA(reinterpret_cast<HWND>(info->hItemHandle), HelpFile(42004).c_str(), HELP_WM_HELP,
           reinterpret_cast<ULONG_PTR>(kPageHelp));
  return TRUE;
}

BOOL CFaxRecipient::OnContextMenu(HWND window, POINT) {
  WinHelpA(window, HelpFile(42004).c_str(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kPageHelp));
  return TRUE;
}

BOOL CFaxRecipient::OnDrawItem(int id, DRAWITEMSTRUCT* item) {
  if (id != kList || !item || item->CtlType != ODT_LISTVIEW) return FALSE;
  FaxRecipientItem* e = reinterpret_cast<FaxRecipientItem*>(item->itemData);
  // Falls back to asking the list when the draw request carries no entry; a row that has none at
  // all is left undrawn.
  if (!e) e = Entry(static_cast<int>(item->itemID));
  if (!e) return TRUE;
  RowPaint p{};
  p.dc = item->hDC;
  p.row = item->rcItem;
  p.selected = (item->itemState & ODS_SELECTED) != 0;
  LONG_PTR style = GetWindowLongPtrA(m_list, GWL_STYLE);
  p.showSelection = (style & LVS_SHOWSELALWAYS) != 0;
  p.listFocused = GetFocus() == m_list;
  p.focused = (::SendMessageA(m_list, LVM_GETITEMSTATE, item->itemID, LVIS_FOCUSED) & LVIS_FOCUSED) != 0;
  // A row that is a drop target is painted as selected even while the list lacks the focus.
  if (::SendMessageA(m_list, LVM_GETITEMSTATE, item->itemID, LVIS_DROPHILITED) & LVIS_DROPHILITED) {
    p.selected = true;
    p.showSelection = true;
  }
  p.background = static_cast<COLORREF>(::SendMessageA(m_list, LVM_GETBKCOLOR, 0, 0));
  // Both pictures are loaded for each row drawn and must be deleted after DrawRow, or every
  // repaint would leak them.
  p.picture101 = static_cast<HBITMAP>(LoadImageA(ModuleInstance(), MAKEINTRESOURCEA(101), IMAGE_BITMAP, 0, 0, 0));
  p.picture104 = static_cast<HBITMAP>(LoadImageA(ModuleInstance(), MAKEINTRESOURCEA(104), IMAGE_BITMAP, 0, 0, 0));
  // The texts are borrowed from the entry and serve only for the DrawRow call below.
  p.texts[0] = e->name.c_str();
  p.texts[1] = e->number.c_str();
  p.texts[2] = e->company.c_str();
  for (int i = 0; i < 3; ++i)
    p.widths[i] = static_cast<int>(::SendMessageA(m_list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
  DrawRow(p);
  if (p.picture101) DeleteObject(p.picture101);
  if (p.picture104) DeleteObject(p.picture104);
  return TRUE;
}

void CFaxRecipient::OnDestroy() {
  if (m_list) {
    // Deleting a row does not free its entry, so the page frees each one itself before the list
    // goes.
    for (int row = RowCount() - 1; row >= 0; --row) {
      FaxRecipientItem* e = Entry(row);
      ::SendMessageA(m_list, LVM_DELETEITEM, row, 0);
      delete e;
    }
  }
  // From now on RowCount answers 0 and Collect finds nothing, so the rows must be collected before
  // the page is destroyed.
  m_list = nullptr;
  if (m_bookLoaded) FxUnloadAddressBook();
  // Cleared so that the load count is lowered just once for the one load in OnInitDialog.
  m_bookLoaded = false;
}

}  // namespace senddlg
