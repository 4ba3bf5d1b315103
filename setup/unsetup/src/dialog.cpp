// The main dialog: its initialisation and gate, the model list (a model is
// listed when a device of any of its functions is registered, plugged or
// not), the selection routine that sets the function boxes from the
// model's records, and the message helpers. The removal itself is in
// removal.cpp.
#include "dialog.h"

#include <algorithm>
#include <cstring>

namespace {

// A device search that failed, told apart from "no device".
bool SearchFailed(DWORD error) {
  // IsDeviceRegistered returns false in both cases, so only the last error separates them.
  return error == kRemoveNoSetupApi || error == kRemoveNoExport || error == kRemoveNoList;
}

const char* SearchFailureText(DWORD error) {
  switch (error) {
    case kRemoveNoSetupApi:
      return "setupapi.dll is not found.";
    case kRemoveNoExport:
      return "A function is not exported by setupapi.dll.";
    default:
      return "The device list cannot be read.";
  }
}

}  // namespace

// The system code is read here once, because OnInitDialog's gate and BuildModelList both depend on
// it. Every code other than 95 and 98/Me counts as NT.
unsetupDlg::unsetupDlg(CWnd* parent)
    : ExpandableDialog(kMainTemplate, parent, kIdBoundary, kIdAdvanced, 1005, 1006, true) {
  m_icon = LoadIconA(DialogResources(), MAKEINTRESOURCEA(kMainIcon));
  m_osCode = GetOsCode();
  m_isNt = m_osCode != kOs95 && m_osCode != kOs98Me;
}

std::string unsetupDlg::String(UINT id) const {
  std::string text;
  LoadTableString(DialogResources(), id, &text);
  return text;
}

void unsetupDlg::ShowStatus(UINT id) { ShowStatusText(String(id).c_str()); }

void unsetupDlg::ShowStatusText(const char* text) { ::SetDlgItemTextA(m_hWnd, kIdStatus, text); }

int unsetupDlg::Box(UINT id, UINT type, const char* caption) {
  // Without a caption the box takes string 1000, the text that also titles the dialog.
  const std::string title = caption ? std::string(caption) : String(1000);
  return MessageBoxA(m_hWnd, String(id).c_str(), title.c_str(), type);
}

int unsetupDlg::DefaultCaptionBox(UINT id) {
  // The program's default caption: its file name without the extension.
  char path[MAX_PATH] = {};
  // The last byte stays zero, so a path that was cut is still terminated.
  GetModuleFileNameA(nullptr, path, sizeof path - 1);
  const char* name = strrchr(path, '\\');
  std::string title = name ? name + 1 : path;
  const size_t dot = title.rfind('.');
  // "C:\tools\remove.exe" gives "remove".
  if (dot != std::string::npos) title.resize(dot);
  return Box(id, MB_OK, title.c_str());
}

// The dialog result is IDCANCEL whatever the reason, so the outcome travels in m_exitCode, which
// InitInstance reads after DoModal.
void unsetupDlg::Close() { EndDialog(IDCANCEL); }

void unsetupDlg::OnCancel() {
  m_exitCode = kExitCancelled;
  Close();
}

void unsetupDlg::AddNote(UINT id) {
  const std::string note = String(id);
  // The search is for a substring, so a note already contained in the pending text is not added
  // again.
  if (!note.empty() && m_pendingNote.find(note) == std::string::npos) m_pendingNote += note;
}

void unsetupDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Check(dx, kIdDeleteInf, m_deleteInf);
  DDX_Check(dx, kIdPrinterBox, m_printer);
  DDX_Check(dx, kIdScannerBox, m_scanner);
  DDX_Check(dx, kIdStorageBox, m_storage);
  DDX_Check(dx, kIdFaxBox, m_fax);
}

// The texts are set first, then the system and administrator gates run, and only then are devices
// searched. Closing here merely marks the dialog to end, so each exit still returns TRUE.
BOOL unsetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  SetWindowText(String(1000).c_str());
  static const struct {
    int control;
    UINT text;
  } kTexts[] = {{kIdPrompt, 1001},     {kIdDeleteInf, 1004},     {kIdPerform, 1002},         {kIdExit, 1003},
                {kIdAdvanced, 1005},   {kIdAdvancedGroup, 1007}, {kIdFunctionHeading, 1008}, {kIdPrinterBox, 1100},
                {kIdScannerBox, 1101}, {kIdStorageBox, 1102},    {kIdFaxBox, 1103}};
  for (const auto& t : kTexts) ::SetDlgItemTextA(m_hWnd, t.control, String(t.text).c_str());

  if (m_osCode == kOs95 || m_osCode == kOsNt3 || m_osCode == kOsNt4) {
    Box(4000, MB_OK);
    m_exitCode = kExitRefused;
    Close();
    return TRUE;
  }
  if (!IsAdministrator()) {
    Box(4001, MB_OK);
    m_exitCode = kExitRefused;
    Close();
    return TRUE;
  }
  // On 0 BuildModelList has already set the exit code and closed the dialog. With /D and a model
  // found it closes too but returns the count, so the steps below still run.
  if (BuildModelList(m_deleteInfWhenNone) == 0) return TRUE;

  ::SendDlgItemMessageA(m_hWnd, kIdModelList, CB_SETCURSEL, 0, 0);
  // CB_SETCURSEL sends no selection notice, so the routine is called by hand for the first model.
  OnSelectionChanged();
  ShowStatus(2000);
  Expand(false);
  if (m_advanced) ::ShowWindow(GetDlgItem(kIdAdvanced), SW_SHOW);
  return TRUE;
}

// Walks each enabled block and lists its model once, at the first registered device. Meanwhile it
// gathers the identities whose inf files may be deleted, which happens only when no model at all
// was found. Returns the number of models found, or 0 after setting an exit code and closing.
int unsetupDlg::BuildModelList(bool deleteSilently) {
  HWND list = GetDlgItem(kIdModelList);
  if (list) ::SendMessageA(list, CB_RESETCONTENT, 0, 0);
  std::vector<std::string> guids;
  int found = 0;
  for (const ModelBlock& block : ListModelBlocks(DialogResources())) {
    if (!block.enabled) continue;
    bool registered = false;
    for (const WalkedRecord& w : WalkModelBlock(DialogResources(), block.id)) {
      PumpOneMessage();
      const std::string& guid = w.record.guid();
      // Taken before the type test, so records that are never searched still contribute their
      // identity, and each identity is handled once.
      if (!guid.empty() && std::find(guids.begin(), guids.end(), guid) == guids.end()) guids.push_back(guid);
      const int type = w.record.type;
      // On 98 and Me the storage and composite device nodes are the
      // product's too (and removed last), so they list the model there.
      const bool tested = type == kRecordPrinter || type == kRecordScanner || type == kRecordFax ||
                          type == kRecordInterface || (!m_isNt && (type == kRecordStorage || type == kRecordComposite));
      if (!tested || registered) continue;
      // A leftover error from an earlier call could otherwise pass for a failed search when there
      // is simply no device.
      SetLastError(ERROR_SUCCESS);
      if (IsDeviceRegistered(1, w.identity.c_str(), 0)) {
        registered = true;
        continue;
      }
      const DWORD error = GetLastError();
      if (SearchFailed(error)) {
        // A search that cannot be made is no answer: nothing is deleted.
        MessageBoxA(m_hWnd, SearchFailureText(error), "Error", MB_OK | MB_ICONERROR);
        m_exitCode = kExitRefused;
        Close();
        return 0;
      }
    }
    if (!registered) continue;
    if (list) {
      // A sorted list may insert the name anywhere, so the block id is attached at the index
      // returned. OnSelectionChanged reads it back from there.
      const LRESULT at = ::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(block.name.c_str()));
      if (at >= 0) ::SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(block.id));
    }
    ++found;
  }
  if (found > 0) {
    // With /D the answer is enough: the dialog ends without waiting for the user.
    if (m_done) Close();
    return found;
  }
  bool deleteInfs = false;
  if (!m_advanced) {
    // Without --Advanced the /I switch decides silently; with it the user is asked and /I is not
    // consulted.
    deleteInfs = deleteSilently;
  } else {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path - 1);
    const char* name = strrchr(path, '\\');
    std::string title = name ? name + 1 : path;
    const size_t dot = title.rfind('.');
    if (dot != std::string::npos) title.resize(dot);
    deleteInfs = MessageBoxA(m_hWnd, "No ZY device is found on your system. Delete all inf files.", title.c_str(),
                             MB_YESNO) == IDYES;
  }
  if (deleteInfs)
    for (const std::string& guid : guids) DeleteInfFilesByIdentity(guid.c_str());
  // /D suppresses this message as well, leaving only the exit code to tell that no device was
  // found.
  if (!m_done) Box(4006, MB_OK);
  m_exitCode = kExitNoDevice;
  Close();
  return 0;
}

// Discards earlier ticks: the function boxes are cleared and disabled, the inf box is ticked, and
// the selected model's records then set the boxes again. Without a selection the block id is 0 and
// the function boxes stay clear.
void unsetupDlg::OnSelectionChanged() {
  UpdateData(TRUE);
  HWND list = GetDlgItem(kIdModelList);
  const LRESULT sel = list ? ::SendMessageA(list, CB_GETCURSEL, 0, 0) : CB_ERR;
  const UINT blockId =
      sel >= 0 ? static_cast<UINT>(::SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0)) : 0;
  const int boxes[] = {kIdPrinterBox, kIdScannerBox, kIdStorageBox, kIdFaxBox};
  // Runs parallel to boxes, and both are indexed by record type minus 1: type 2 reaches entry 1,
  // the scanner. A change to the type numbers or to either order must be made in all of them.
  int* states[] = {&m_printer, &m_scanner, &m_storage, &m_fax};
  for (int i = 0; i < 4; ++i) {
    ::EnableWindow(GetDlgItem(boxes[i]), FALSE);
    *states[i] = BST_UNCHECKED;
  }
  m_deleteInf = BST_CHECKED;
  if (blockId >= kFirstModelBlock) {
    for (UINT id = blockId; id < blockId + kModelBlockStep; ++id) {
      std::string text;
      // The records of a block are consecutive strings, ended by the first missing one, by
      // "__NONE__" or by the block's step.
      if (!LoadTableString(DialogResources(), id, &text)) break;
      const DeviceRecord r = ParseDeviceRecord(text);
      if (lstrcmpiA(r.field[0].c_str(), "__NONE__") == 0) break;
      if (r.isHwid || r.type < kRecordPrinter || r.type > kRecordFax) continue;
      *states[r.type - 1] = BST_CHECKED;
      // In the collapsed dialog the boxes show the model's functions but cannot be changed.
      if (IsExpanded()) ::EnableWindow(GetDlgItem(boxes[r.type - 1]), TRUE);
    }
  }
  UpdateData(FALSE);
}

BOOL unsetupDlg::OnCommand(WPARAM w, LPARAM) {
  const int id = LOWORD(w);
  if (HIWORD(w) != BN_CLICKED) return FALSE;
  if (id == kIdAdvanced) {
    // Whether the boxes are enabled depends on IsExpanded, so they are set anew; this also resets
    // ticks the user has changed.
    OnSelectionChanged();
    return TRUE;
  }
  if (id == kIdPerform) {
    OnPerform();
    return TRUE;
  }
  return FALSE;  // Exit is the standard cancel
}

BOOL unsetupDlg::OnSelChange(int id) {
  if (id != kIdModelList) return FALSE;
  OnSelectionChanged();
  return TRUE;
}

BOOL unsetupDlg::OnPaint() {
  // Only a minimised window is drawn here; otherwise BeginPaint is not called and the update
  // region stays untouched.
  if (!IsIconic(m_hWnd)) return FALSE;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT r{};
  GetClientRect(m_hWnd, &r);
  // Centres the icon, rounding up: a width of 37 with a 32-pixel icon gives (37 - 32 + 1) / 2 = 3.
  const int x = (r.right - r.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (r.bottom - r.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_icon);
  EndPaint(m_hWnd, &ps);
  return TRUE;
}
