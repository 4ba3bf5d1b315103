// The store's own dialogs on the class layer: the address-book list of a
// profile (103), shown by CreateProfile with MAPI_DIALOG and by EditProfile,
// and the list of services that can be registered (104), shown from it. The
// state is per process: one list dialog at a time.
#include "dialogs.h"

#include <cstring>
#include <new>
#include <string>

#include "admin.h"
#include "memory.h"
#include "mfc42.h"
#include "services.h"
#include "win/exports.h"
#include "win/module.h"
#include "winspool.h"
#include "winver.h"

namespace uab {
namespace {

// The list box has the same id, kIdList, in both dialogs, so 1005 means whichever dialog asks for
// it.
enum : int {
  kIdList = 1005,
  kIdRegister = 1006,
  kIdDelete = 1007,
  kIdEdit = 1008,
  kIdListLabel = 2005,
  kIdAvailableLabel = 2006,
};

enum : UINT {
  kStrExists = 4,
  kStrAddFailed = 5,
  kStrNoMemory = 8,
  kStrNoSupportFile = 11,
  kStrNoSupportValue = 12,
  kStrEmptySupportList = 13,
  kStrCaption = 53,
  kStrHelpFile = 55,
};

// Both bits are tested against the PR_RESOURCE_FLAGS value kept in ServiceItem::flags; a set bit
// blocks the action, so 0x30000 blocks Delete and Edit alike.
constexpr ULONG kNoDelete = 0x10000;
constexpr ULONG kNoEdit = 0x20000;

// Pairs of control id and help context id in the form WinHelp expects; the closing 0, 0 pair ends
// the table and must stay last.
const DWORD kListHelpIds[] = {kIdListLabel, 3329, kIdList, 3329, kIdRegister, 3330,
                              kIdDelete,    3332, kIdEdit, 3331, 0,           0};
const DWORD kRegisterHelpIds[] = {kIdAvailableLabel, 3585, kIdList, 3585, 0, 0};

// Item data of the list dialog.
struct ServiceItem {
  // Each item is a heap object owned by its list row through the row's item data. The UID is a
  // copy, so it stays valid after the row set it came from is freed.
  MAPIUID uid;
  ULONG flags;
};

// Uses its own address to find the module this code is linked into, so strings and dialog
// templates come from there and not from the host program.
HINSTANCE StoreInstance() { return TlModuleFromAddress(reinterpret_cast<const void*>(&StoreInstance)); }

CString Text(UINT id) {
  CString s;
  s.LoadString(StoreInstance(), id);
  return s;
}

int ShowMessage(HWND owner, UINT id, UINT icon) {
  CString caption = Text(kStrCaption);
  CString text = Text(id);
  return MessageBoxA(owner, text, caption, MB_OK | icon);
}

// The whole tag is compared, type included. MAPI marks a column it could not supply with an error
// type, so such a column does not match, and callers may read the Value member of a hit without
// checking its type.
const SPropValue* Find(const SRow& row, ULONG tag) {
  for (ULONG i = 0; i < row.cValues; ++i)
    if (row.lpProps[i].ulPropTag == tag) return &row.lpProps[i];
  return nullptr;
}

// Per-process state of the list dialog.
struct ListState {
  IProfAdmin* profiles = nullptr;
  // Borrowed from the caller of RunStoreServicesDialog for the length of the dialog and not
  // released here.
  IMsgServiceAdmin* services = nullptr;
  UINT dialogId = 103;
  // Owns one reference while set; sectionUid says which service it belongs to and has meaning only
  // then.
  LPMAPIPROP section = nullptr;  // the slot: the section Edit opened
  MAPIUID sectionUid = {};
  char helpFile[MAX_PATH] = {};
};
ListState g_list;

// The pick travels back through name_, not through the dialog result: IDOK with an empty name is
// possible when nothing was selected or the services could not be read.
class RegisterDialog : public CDialog {
 public:
  // The service administration is the caller's data for this dialog; the
  // list comes from the services file, so the dialog itself needs only the name.
  RegisterDialog(IMsgServiceAdmin*, char* name) : CDialog(104), name_(name) {}
  // Covers the ways out that do not pass through the end of OnOK, such as Cancel; OnOK clears
  // rows_ after freeing it, so the rows are not freed twice.
  ~RegisterDialog() override { FreeProws(rows_); }

  BOOL OnInitDialog() override {
    name_[0] = 0;
    GetFaxHelpFilePath(help_);
    HWND list = GetDlgItem(kIdList);
    if (ReadServicesFile(nullptr, "Services", &rows_) < 0) rows_ = nullptr;
    for (ULONG i = 0; rows_ && i < rows_->cRows; ++i) {
      const SPropValue* shown = Find(rows_->aRow[i], PR_PROVIDER_DISPLAY);
      const char* text = shown && shown->Value.lpszA ? shown->Value.lpszA : "";
      LRESULT at = ::SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      // The row index is stored as item data because list position and row number may differ: if
      // the list box sorts, row 2 may stand at position 0, and its data is still 2.
      if (at >= 0) ::SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    }
    ::SendMessageA(list, LB_SETCURSEL, 0, 0);
    CenterWindowOnDesktop(m_hWnd);
    return TRUE;
  }

  void OnOK() override {
    HWND list = GetDlgItem(kIdList);
    LRESULT sel = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (sel < 0 || !rows_) {
      EndDialog(IDOK);
      return;
    }
    // A failed read returns LB_ERR, which becomes 0xFFFFFFFF here and is caught by the range check
    // that follows.
    ULONG at = static_cast<ULONG>(::SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
    if (at >= rows_->cRows) {
      EndDialog(IDOK);
      return;
    }
    const SRow& row = rows_->aRow[at];
    const SPropValue* files = Find(row, PR_SERVICE_SUPPORT_FILES);
    // The refusals from here on return without EndDialog, so the dialog stays open and the user
    // can pick another service.
    if (!files) {
      ShowMessage(m_hWnd, kStrNoSupportValue, MB_ICONERROR);
      return;
    }
    if (!files->Value.MVszA.cValues || !files->Value.MVszA.lppszA) {
      ShowMessage(m_hWnd, kStrEmptySupportList, MB_ICONERROR);
      return;
    }
    // One missing file is enough to refuse the service; the check stops at the first.
    for (ULONG i = 0; i < files->Value.MVszA.cValues; ++i) {
      if (!SupportFileFound(files->Value.MVszA.lppszA[i])) {
        ShowMessage(m_hWnd, kStrNoSupportFile, MB_ICONERROR);
        return;
      }
    }
    // The name is copied only whole: a cut name would name another service
    // or none, so a longer one leaves the output empty and Register fails.
    const SPropValue* service = Find(row, PR_SERVICE_NAME);
    if (service && service->Value.lpszA && strlen(service->Value.lpszA) < kServiceNameBuffer)
      strcpy(name_, service->Value.lpszA);
    // Only now may the rows go: row, files and service all point into them, and the name had to be
    // copied first.
    FreeProws(rows_);
    rows_ = nullptr;
    EndDialog(IDOK);
  }

  BOOL OnCommand(WPARAM w, LPARAM) override {
    if (LOWORD(w) == kIdList && HIWORD(w) == LBN_DBLCLK) {
      OnOK();
      return TRUE;
    }
    return FALSE;
  }

  // A static control without an id of its own can report it as -1 or as 65535, depending on how
  // the 16-bit value was widened, so both forms are tested.
  BOOL OnHelpInfo(HELPINFO* info) override {
    if (info && info->iContextType == HELPINFO_WINDOW && info->iCtrlId != -1 &&
        static_cast<WORD>(info->iCtrlId) != 0xFFFF)
      WinHelpA(static_cast<HWND>(info->hItemHandle), help_, HELP_WM_HELP,
               reinterpret_cast<ULONG_PTR>(kRegisterHelpIds));
    return TRUE;
  }
  BOOL OnContextMenu(HWND window, POINT) override {
    WinHelpA(window, help_, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kRegisterHelpIds));
    return TRUE;
  }

 private:
  static bool SupportFileFound(const char* file) {
    // A null or empty entry counts as missing, so it makes OnOK refuse the whole service.
    if (!file || !file[0]) return false;
    char found[MAX_PATH] = {};
    char* part = nullptr;
    // SearchPathA adds ".dll" only to a name without an extension. It returns 0 when nothing is
    // found and the needed size when the buffer is too small; both cases go on to the second
    // lookup.
    DWORD n = SearchPathA(nullptr, file, ".dll", sizeof found, found, &part);
    if (n && n < sizeof found) return true;
    // The second lookup takes the name exactly as given, with no ".dll" added, and the folder must
    // already end in a separator because the two are simply joined.
    std::string beside = StoreLibraryFolder() + file;
    DWORD attrs = GetFileAttributesA(beside.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  }

  // The caller's buffer, which must hold kServiceNameBuffer characters and outlive the dialog.
  char* name_;
  LPSRowSet rows_ = nullptr;
  char help_[MAX_PATH] = {};
};

class ServiceListDialog : public CDialog {
 public:
  // Reads g_list, so RunStoreServicesDialog has to set dialogId before it constructs the dialog.
  ServiceListDialog() : CDialog(g_list.dialogId) {}

  BOOL OnInitDialog() override {
    GetFaxHelpFilePath(g_list.helpFile);
    FillList();
    ::SendMessageA(List(), LB_SETCURSEL, 0, 0);
    UpdateButtons();
    CenterWindowOnDesktop(m_hWnd);
    return TRUE;
  }

  // The save has to come before Finish, which releases the section.
  void OnOK() override {
    if (g_list.section) g_list.section->SaveChanges(KEEP_OPEN_READWRITE);
    Finish(IDOK);
  }
  // Drops the held section without saving it. Services already registered or deleted, and sections
  // saved when Edit moved to another service, are not rolled back.
  void OnCancel() override { Finish(IDCANCEL); }

  BOOL OnCommand(WPARAM w, LPARAM) override {
    int id = LOWORD(w), code = HIWORD(w);
    if (id == kIdList) {
      if (code == LBN_SELCHANGE) UpdateButtons();
      if (code == LBN_DBLCLK) Edit();
      return code == LBN_SELCHANGE || code == LBN_DBLCLK;
    }
    if (code != BN_CLICKED) return FALSE;
    switch (id) {
      case kIdRegister:
        Register();
        return TRUE;
      case kIdDelete:
        Delete();
        return TRUE;
      case kIdEdit:
        Edit();
        return TRUE;
      default:
        return FALSE;
    }
  }

  BOOL OnHelpInfo(HELPINFO* info) override {
    if (!info || info->iContextType != HELPINFO_WINDOW) return TRUE;
    int id = info->iCtrlId;
    if (id == kIdRegister || id == kIdDelete || id == -1 || static_cast<WORD>(id) == 0xFFFF) return TRUE;
    WinHelpA(static_cast<HWND>(info->hItemHandle), g_list.helpFile, HELP_WM_HELP,
             reinterpret_cast<ULONG_PTR>(kListHelpIds));
    return TRUE;
  }

  BOOL OnContextMenu(HWND window, POINT) override {
    int id = window ? GetDlgCtrlID(window) : 0;
    if (id != kIdRegister && id != kIdDelete)
      WinHelpA(window, g_list.helpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kListHelpIds));
    return TRUE;
  }

  // Catches a window destroyed without Finish. After Finish it does no harm, because FreeItems has
  // already zeroed the item data.
  void OnDestroy() override { FreeItems(); }

 private:
  HWND List() const { return GetDlgItem(kIdList); }

  ServiceItem* Item(LRESULT at) const {
    LRESULT data = ::SendMessageA(List(), LB_GETITEMDATA, static_cast<WPARAM>(at), 0);
    // Stored data of 0 gives null as well, so callers need only one test for "no item".
    return data == LB_ERR ? nullptr : reinterpret_cast<ServiceItem*>(data);
  }

  bool Listed(const MAPIUID& uid) const {
    LRESULT count = ::SendMessageA(List(), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      ServiceItem* item = Item(i);
      if (item && !memcmp(item->uid.ab, uid.ab, 16)) return true;
    }
    return false;
  }

  // Adds a service row; a row without a 16-byte UID is left out, since it
  // can be neither edited nor deleted by it. The position added, or -1.
  LRESULT AddRow(const SRow& row) {
    const SPropValue* uid = Find(row, PR_SERVICE_UID);
    if (!uid || uid->Value.bin.cb != 16 || !uid->Value.bin.lpb) return -1;
    const SPropValue* name = Find(row, PR_DISPLAY_NAME);
    const SPropValue* flags = Find(row, PR_RESOURCE_FLAGS);
    auto* item = new (std::nothrow) ServiceItem{};
    if (!item) return -1;
    memcpy(item->uid.ab, uid->Value.bin.lpb, 16);
    // A service without the flags column gets 0, which permits both Delete and Edit.
    item->flags = flags ? flags->Value.l : 0;
    const char* text = name && name->Value.lpszA ? name->Value.lpszA : "";
    LRESULT at = ::SendMessageA(List(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // LB_ERR and LB_ERRSPACE are both negative; the list has not taken the item then, so it is
    // freed here.
    if (at < 0) {
      delete item;
      return -1;
    }
    ::SendMessageA(List(), LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(item));
    return at;
  }

  // The profile's services, UID first so that a row lacking a name still
  // keeps its place.
  LPSRowSet ReadServices() {
    LPMAPITABLE table = nullptr;
    if (FAILED(g_list.services->GetMsgServiceTable(0, &table)) || !table) return nullptr;
    SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME, PR_SERVICE_UID, PR_RESOURCE_FLAGS}};
    LPSRowSet rows = nullptr;
    // The three calls run in this order and stop at the first failure. On success the caller owns
    // the rows and frees them with FreeProws.
    if (FAILED(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)) ||
        FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&tags), 0)) ||
        FAILED(table->QueryRows(0x7FFFFFFF, 0, &rows)))
      rows = nullptr;
    table->Release();
    return rows;
  }

  void FillList() {
    LPSRowSet rows = ReadServices();
    for (ULONG i = 0; rows && i < rows->cRows; ++i) AddRow(rows->aRow[i]);
    FreeProws(rows);
  }

  void FreeItems() {
    HWND list = List();
    if (!list) return;
    LRESULT count = ::SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      // The data is set to zero right after the delete, so a second pass finds null pointers and
      // deletes nothing.
      delete Item(i);
      ::SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(i), 0);
    }
  }

  void ReleaseSection() {
    if (g_list.section) g_list.section->Release();
    g_list.section = nullptr;
    g_list.sectionUid = {};
  }

  void Finish(INT_PTR code) {
    // Section and items are released while the list window still exists, since FreeItems reads the
    // pointers out of it.
    ReleaseSection();
    FreeItems();
    EndDialog(code);
  }

  // Moves the default-button style and the focus from a button about to be
  // disabled to the next one.
  void MoveDefault(int from, int to) {
    HWND button = GetDlgItem(from);
    // Nothing moves unless the button has the focus. The call must come before EnableWindow
    // disables the button, or keyboard input would stay with a disabled control.
    if (::GetFocus() != button) return;
    ::SendMessageA(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    ::SendMessageA(m_hWnd, DM_SETDEFID, static_cast<WPARAM>(to), 0);
    ::SendMessageA(GetDlgItem(to), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    ::SetFocus(GetDlgItem(to));
  }

  void UpdateButtons() {
    LRESULT sel = ::SendMessageA(List(), LB_GETCURSEL, 0, 0);
    // With no selection both buttons are enabled; Delete and Edit then return at once because they
    // find no item.
    ServiceItem* item = sel >= 0 ? Item(sel) : nullptr;
    bool canDelete = !item || !(item->flags & kNoDelete);
    bool canEdit = !item || !(item->flags & kNoEdit);
    // Delete is handled before Edit so that the focus can travel on: with flags 0x30000 and the
    // focus on Delete, it moves to Edit here and from Edit to OK below.
    if (!canDelete) MoveDefault(kIdDelete, kIdEdit);
    ::EnableWindow(GetDlgItem(kIdDelete), canDelete);
    if (!canEdit) MoveDefault(kIdEdit, IDOK);
    ::EnableWindow(GetDlgItem(kIdEdit), canEdit);
    ULONG count = 0;
    // Register is offered only when the services file lists at least two services; a failed count
    // disables it too.
    bool several = CountServices(nullptr, "Services", &count) >= 0 && count >= 2;
    ::EnableWindow(GetDlgItem(kIdRegister), several);
  }

  void Register() {
    // RegisterDialog limits the name to this same size, so the two must stay in step.
    auto* name = new (std::nothrow) char[kServiceNameBuffer];
    if (!name) {
      ShowMessage(m_hWnd, kStrNoMemory, MB_ICONERROR);
      return;
    }
    name[0] = 0;
    INT_PTR answer = RunRegisterDialog(m_hWnd, g_list.services, name);
    if (answer == IDOK) {
      char empty[1] = {};
      HRESULT hr = g_list.services->CreateMsgService(name, empty, empty, 0, reinterpret_cast<ULONG_PTR>(m_hWnd),
                                                     SERVICE_UI_ALWAYS);
      // A collision is reported as information and other failures as an error, while a cancel by
      // the user passes without a message.
      if (SUCCEEDED(hr)) {
        AddCreated();
      } else if (hr == MAPI_E_COLLISION) {
        ShowMessage(m_hWnd, kStrExists, MB_ICONINFORMATION);
      } else if (hr != MAPI_E_USER_CANCEL) {
        ShowMessage(m_hWnd, kStrAddFailed, MB_ICONERROR);
      }
    }
    delete[] name;
    UpdateButtons();
  }

  // Lists the service just created: the first row of the fresh table that
  // the list does not hold yet.
  void AddCreated() {
    // The new service is found by comparing UIDs: if the list holds A and B and the table now
    // reads A, C, B, then C is added and selected.
    LPSRowSet rows = ReadServices();
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* uid = Find(rows->aRow[i], PR_SERVICE_UID);
      if (!uid || uid->Value.bin.cb != 16 || !uid->Value.bin.lpb) continue;
      MAPIUID u;
      memcpy(u.ab, uid->Value.bin.lpb, 16);
      if (Listed(u)) continue;
      LRESULT at = AddRow(rows->aRow[i]);
      if (at >= 0) ::SendMessageA(List(), LB_SETCURSEL, static_cast<WPARAM>(at), 0);
      break;
    }
    FreeProws(rows);
  }

  void Delete() {
    LRESULT sel = ::SendMessageA(List(), LB_GETCURSEL, 0, 0);
    ServiceItem* item = sel >= 0 ? Item(sel) : nullptr;
    if (!item || (item->flags & kNoDelete)) return;
    // The list changes only after the service administration has accepted the deletion; on failure
    // the row and its item stay as they were.
    if (FAILED(g_list.services->DeleteMsgService(&item->uid))) return;
    // A held section of the deleted service has nothing left to save into.
    if (g_list.section && !memcmp(g_list.sectionUid.ab, item->uid.ab, 16)) ReleaseSection();
    // The UID inside the item was needed for the comparison above, so the item is freed only after
    // it.
    delete item;
    ::SendMessageA(List(), LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
    LRESULT count = ::SendMessageA(List(), LB_GETCOUNT, 0, 0);
    // Keeps the selection at the same position, or on the new last row: deleting position 2 of
    // three rows selects 1, deleting position 0 selects the row that moved up to 0.
    if (count > 0) ::SendMessageA(List(), LB_SETCURSEL, static_cast<WPARAM>(sel < count ? sel : count - 1), 0);
    UpdateButtons();
  }

  void Edit() {
    LRESULT sel = ::SendMessageA(List(), LB_GETCURSEL, 0, 0);
    ServiceItem* item = sel >= 0 ? Item(sel) : nullptr;
    if (!item || (item->flags & kNoEdit)) return;
    // The slot holds one service's section: another service's Edit first
    // saves and releases it, so that each service is configured (and later
    // saved) through its own section.
    if (g_list.section && memcmp(g_list.sectionUid.ab, item->uid.ab, 16) != 0) {
      g_list.section->SaveChanges(KEEP_OPEN_READWRITE);
      ReleaseSection();
    }
    MAPIUID uid = item->uid;
    // The slot is passed by address, so the call sees a section still held from an earlier Edit of
    // this service and can fill the slot when it is empty.
    HRESULT hr = g_list.services->ConfigureMsgService(&uid, reinterpret_cast<ULONG_PTR>(m_hWnd), SERVICE_UI_ALWAYS, 0,
                                                      nullptr, &g_list.section);
    // Recorded even when the call failed, because the slot may be filled all the same, and the
    // next Edit compares against this UID.
    if (g_list.section) g_list.sectionUid = uid;
    if (FAILED(hr)) return;
    // Opens the section directly when configuring left the slot empty, so that OnOK has something
    // to save and the name can be read below.
    if (!g_list.section && FAILED(g_list.services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY, &g_list.section)))
      return;
    g_list.sectionUid = uid;
    SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // GetProps can succeed with a warning and return an error-typed value for a missing property,
    // hence the test of the returned tag.
    if (SUCCEEDED(g_list.section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v)) && v && n &&
        v[0].ulPropTag == PR_DISPLAY_NAME && v[0].Value.lpszA) {
      ::SendMessageA(List(), LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
      // A list box has no message to replace a row's text, so the row is removed and inserted
      // again at the same position. The item is not freed in between; it passes to the new row.
      LRESULT at =
          ::SendMessageA(List(), LB_INSERTSTRING, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(v[0].Value.lpszA));
      if (at >= 0) {
        ::SendMessageA(List(), LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(item));
        ::SendMessageA(List(), LB_SETCURSEL, static_cast<WPARAM>(at), 0);
      } else {
        // No row holds the item any more, so it would leak if it were not freed here.
        delete item;
      }
    }
    // Released only now because the inserted text pointed into this buffer.
    FreeBuffer(v);
    UpdateButtons();
  }
};

// The dialog pumps messages while it is open, so a nested call could reach RunStoreServicesDialog
// and overwrite g_list; this flag makes it return false.
bool g_listOpen = false;

}  // namespace

// The output buffer must hold MAX_PATH characters.
void GetFaxHelpFilePath(char* out) {
  CString name = Text(kStrHelpFile);
  if (name.IsEmpty()) name = "faxhelp50.hlp";
  char folder[MAX_PATH] = {};
  if (IsWinNT5()) {
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed))
      folder[0] = 0;
    strncat(folder, "\\3\\", sizeof folder - strlen(folder) - 1);
  } else {
    UINT n = GetSystemDirectoryA(folder, sizeof folder);
    // Leaves room for a backslash and the terminator: with 260 bytes, a length of 258 is accepted
    // and 259 is not. A result above the buffer size means the folder did not fit.
    if (!n || n >= sizeof folder - 1)
      folder[0] = 0;
    else if (folder[n - 1] != '\\')
      strcat(folder, "\\");
  }
  std::string path = std::string(folder) + name.c_str();
  // A longer path is cut to 259 characters, so the terminator lands at index 259 at the latest.
  size_t n = path.size() < MAX_PATH - 1 ? path.size() : MAX_PATH - 1;
  memcpy(out, path.data(), n);
  out[n] = 0;
}

void CenterWindowOnDesktop(HWND dialog) {
  RECT desk{}, own{};
  if (!GetWindowRect(GetDesktopWindow(), &desk) || !GetWindowRect(dialog, &own)) return;
  int w = own.right - own.left, h = own.bottom - own.top;
  // The dialog's centre is put on the desktop's: on a 1920 by 1080 desktop, a 400 by 300 dialog
  // goes to x = 960 - 200 = 760 and y = 540 - 150 = 390.
  int x = (desk.left + desk.right) / 2 - w / 2, y = (desk.top + desk.bottom) / 2 - h / 2;
  MoveWindow(dialog, x, y, w, h, FALSE);
}

INT_PTR RunRegisterDialog(HWND owner, IMsgServiceAdmin* services, char* name) {
  // The object can live on the stack because DialogBoxParamA returns only after the dialog has
  // ended.
  RegisterDialog dialog(services, name);
  dialog.m_hTemplateModule = StoreInstance();
  return DialogBoxParamA(dialog.m_hTemplateModule, MAKEINTRESOURCEA(104), owner, TlMfcDlgProc,
                         reinterpret_cast<LPARAM>(static_cast<CDialog*>(&dialog)));
}

// False covers a refused call, a cancelled dialog and one that could not be created; only OK gives
// true.
bool RunStoreServicesDialog(ULONG_PTR owner, IProfAdmin* profiles, IMsgServiceAdmin* services) {
  if (g_listOpen || !services) return false;
  g_listOpen = true;
  g_list.profiles = profiles;
  g_list.services = services;
  g_list.dialogId = 103;
  g_list.section = nullptr;
  g_list.sectionUid = {};
  ServiceListDialog dialog;
  HINSTANCE instance = StoreInstance();
  INT_PTR answer = DialogBoxParamA(instance, MAKEINTRESOURCEA(103), reinterpret_cast<HWND>(owner), TlMfcDlgProc,
                                   reinterpret_cast<LPARAM>(static_cast<CDialog*>(&dialog)));
  // Finish normally leaves the slot empty; this releases a section still held when the dialog
  // ended another way.
  if (g_list.section) g_list.section->Release();
  // Clears the borrowed interface pointers before the flag lets another dialog start.
  g_list = ListState{};
  g_listOpen = false;
  return answer == IDOK;
}

}  // namespace uab
