// The Perform button: the selected model's records are walked twice, first
// to refuse while a chosen function is in use, then to remove each chosen
// function in record order. Each function's device node goes after the
// function's other parts, so that a run interrupted on the way still finds
// the model by its node and a second run completes the removal. A removal
// that left something behind says so in its closing box and never ends as
// a success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dialog.h"
#include "winspool.h"

namespace {

// The scanner event record of the mailslot protocol.
struct MailslotEventData {
  uint32_t eventType;
  uint32_t flags;
};
// The record is sent as raw bytes, so its size and the offset of the second field are part of the
// protocol; padding or a reordered field would change the message.
static_assert(sizeof(MailslotEventData) == 8);
static_assert(offsetof(MailslotEventData, flags) == 4);

constexpr uint32_t kEventRelease = 10;

// A decimal string id of a record's field; false for any other text.
bool ParseStringId(const std::string& text, UINT* id) {
  // Nine digits fit a UINT, so the conversion below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *id = static_cast<UINT>(strtoul(text.c_str(), nullptr, 10));
  return true;
}

// The remover results that say a device stayed.
bool RemoverFailed(DWORD result) {
  // Other results add no note; kRemoveRestart is one of them and is handled separately.
  return result == kRemoveBadArgument || result == kRemoveNoSetupApi || result == kRemoveNoExport ||
         result == kRemoveNoList || result == kRemoveFailed;
}

// The instance names below HKLM\ENUM\<identity> (98 and Me).
std::vector<std::string> StorageInstances(const std::string& identity) {
  // The names are copied and the key is closed before the caller removes the instances, since
  // removal changes the very key being listed.
  std::vector<std::string> out;
  HKEY key = nullptr;
  if (OpenRegKey(HKEY_LOCAL_MACHINE, ("ENUM\\" + identity).c_str(), KEY_READ, &key, "removal.cpp", __LINE__) !=
      ERROR_SUCCESS)
    return out;
  for (DWORD i = 0; i < 4096; ++i) {
    char name[1025];
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, n);
  }
  CloseRegKey(&key);
  return out;
}

}  // namespace

bool SendScannerReleaseRequest(const char* engine) {
  if (!engine || !*engine) return false;
  const std::string name = std::string("\\\\.\\mailslot\\Scanner\\") + engine;
  // A mailslot can be opened only while its owner has it, so this fails when no scanner program is
  // listening.
  HANDLE slot =
      CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return false;
  const MailslotEventData record{kEventRelease, 0};
  DWORD written = 0;
  const BOOL ok = WriteFile(slot, &record, sizeof record, &written, nullptr);
  CloseHandle(slot);
  return ok && written == sizeof record;
}

// Asks for confirmation, locks the dialog, picks the device remover for the system, and then makes
// both passes over one list of records. The early exits after the confirmation go through refuse,
// before anything has been removed. The end shows the outcome, sets the exit code and closes the
// dialog.
void unsetupDlg::OnPerform() {
  UpdateData(TRUE);
  if (Box(5000, MB_YESNO | MB_ICONQUESTION) != IDYES) return;

  ::EnableWindow(GetDlgItem(kIdAdvanced), FALSE);
  ::EnableWindow(GetDlgItem(kIdExit), FALSE);
  ::EnableWindow(GetDlgItem(kIdPerform), FALSE);
  ::EnableWindow(m_hWnd, FALSE);
  // Messages are still pumped between the steps, so the buttons, the window and the Close command
  // are all disabled; otherwise a click could start a second run or close the dialog in the middle
  // of the first.
  EnableMenuItem(GetSystemMenu(m_hWnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  HWND list = GetDlgItem(kIdModelList);
  // CB_ERR is negative, so without a selection the block id becomes 0 and not some item's data.
  const LRESULT sel = list ? ::SendMessageA(list, CB_GETCURSEL, 0, 0) : CB_ERR;
  const UINT blockId =
      sel >= 0 ? static_cast<UINT>(::SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0)) : 0;

  HMODULE library = nullptr;
  // Frees the library if it was loaded and closes the dialog, but does not leave OnPerform, so
  // each caller must return right after it.
  auto refuse = [&]() {
    m_exitCode = kExitRefused;
    if (library) FreeLibrary(library);
    Close();
  };
  if (m_osCode != kOs98Me && m_osCode != kOsNt5) {
    DefaultCaptionBox(4000);
    refuse();
    return;
  }
  DeviceRemover remover = m_ntRemover;
  if (!m_isNt) {
    // By its full path beside the program, where --Suicide deletes it;
    // never through the search order.
    char path[MAX_PATH] = {};
    // A result equal to the buffer size means a truncated path. The full name then stays empty and
    // the run is refused, as it is for a missing library.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    char* slash = n && n < sizeof path ? strrchr(path, '\\') : nullptr;
    std::string full;
    if (slash) full = std::string(path, static_cast<size_t>(slash - path)) + "\\devremove32.DLL";
    library = full.empty() ? nullptr : LoadLibraryA(full.c_str());
    if (!library) {
      DefaultCaptionBox(3000);
      refuse();
      return;
    }
    // The pointer leads into the library, which must therefore stay loaded until the last removal
    // is over.
    remover = reinterpret_cast<DeviceRemover>(GetProcAddress(library, "RemoveDeviceByProperty32"));
    if (!remover) {
      DefaultCaptionBox(3001);
      refuse();
      return;
    }
  }
  const bool xp = GetOsCodeEx() == kOsXp;
  const HINSTANCE module = DialogResources();
  const std::vector<WalkedRecord> records =
      blockId >= kFirstModelBlock ? WalkModelBlock(module, blockId) : std::vector<WalkedRecord>();

  // First pass: refuse while a chosen function is in use.
  DWORD seen = 0;
  for (const WalkedRecord& w : records) {
    PumpOneMessage();
    const DeviceRecord& r = w.record;
    UINT refusal = 0;
    switch (r.type) {
      case kRecordPrinter:
        seen |= 0x02;
        if (m_printer == BST_CHECKED) {
          // Waiting jobs are tested first, so the driver's files are examined only when the queue
          // is empty.
          if (PrinterHasJobs(w.printerName.c_str()))
            refusal = 4002;
          else if (PrinterDriverInUse(w.printerName.c_str()))
            refusal = xp ? 4008 : 4007;
        }
        break;
      case kRecordScanner:
        seen |= 0x04;
        if (ScannerFolderInUse(r.field[3].c_str())) refusal = xp ? 4005 : 4004;
        break;
      case kRecordStorage:
        seen |= 0x08;
        break;
      case kRecordFax:
        seen |= 0x20;
        if (m_fax == BST_CHECKED) {
          if (PrinterHasJobs(r.field[3].c_str()))
            refusal = 4003;
          else if (FaxDriverInUse(r.field[3].c_str()))
            refusal = xp ? 4010 : 4009;
        }
        break;
      case kRecordInterface:
        seen |= 0x10;
        break;
      default:
        break;
    }
    // Leaving here keeps the model whole, because the second pass starts only after every record
    // has passed.
    if (refusal) {
      Box(refusal, MB_OK);
      refuse();
      return;
    }
  }

  // Second pass: the removal.
  DWORD done = 0;
  bool restart = false;
  const DWORD collectInf = m_deleteInf == BST_CHECKED ? 1 : 0;
  // The long removal keeps the thread from its message loop, so a message is pumped here to let
  // the window react, and the pause leaves the status readable for a moment.
  auto step = [&](UINT status) {
    ShowStatus(status);
    PumpOneMessage();
    Sleep(200);
  };
  // A failure adds a note and the pass goes on with the next part. A restart request is remembered
  // until the end.
  auto removeNode = [&](DWORD property, const std::string& identity, DWORD collect, const char* option) {
    const DWORD result = remover(property, identity.c_str(), 0, collect, option);
    if (result == kRemoveRestart) restart = true;
    if (RemoverFailed(result)) AddNote(2010);
  };
  // Printers go first, because a driver cannot be deleted while a printer uses it; if they cannot
  // be deleted, the driver is left in place. An unknown driver is no failure: a second run after
  // an interrupted one finds it already gone.
  auto deletePrinterAndDriver = [&](const std::string& driver, UINT note) {
    if (driver.empty()) return;
    if (!DeletePrintersOfDriver(driver.c_str())) {
      TraceError("NoUIDeletePrinter", GetLastError());
      AddNote(note);
      return;
    }
    if (!DeletePrinterDriverAndMonitor(driver.c_str())) {
      const DWORD error = GetLastError();
      if (error != ERROR_UNKNOWN_PRINTER_DRIVER) {
        TraceError("NoUIDeletePrinterDriver", error);
        AddNote(note);
      }
    }
  };
  for (const WalkedRecord& w : records) {
    PumpOneMessage();
    const DeviceRecord& r = w.record;
    const char* guid = r.guid().empty() ? nullptr : r.guid().c_str();
    switch (r.type) {
      case kRecordPrinter:
        if (m_printer != BST_CHECKED) break;
        step(2001);
        deletePrinterAndDriver(w.printerName, 2007);
        if (!r.field[3].empty()) DeletePrintComponents(r.field[3].c_str());
        // The default printer may have been one of those just deleted, so this must follow their
        // removal.
        RepairDefaultPrinter();
        removeNode(1, w.identity, collectInf, guid);
        done |= 0x02;
        break;
      case kRecordScanner: {
        if (m_scanner != BST_CHECKED) break;
        step(2002);
        // The request goes out before the folder is deleted, while a listening scanner program can
        // still let go of its files. The result is ignored, since there may be no listener.
        SendScannerReleaseRequest(r.field[5].c_str());
        if (IsSingleFolderName(r.field[3].c_str())) DeleteTwainFolder(r.field[3].c_str());
        UINT first = 0;
        // Text that is no decimal id means that the record has no registry run. For a scanner the
        // id is in field 4, for a fax in field 5.
        if (ParseStringId(r.field[4], &first)) ApplyRegistryRun(module, first);
        removeNode(1, w.identity, collectInf, guid);
        done |= 0x04;
        break;
      }
      case kRecordStorage:
        if (m_storage != BST_CHECKED) break;
        step(2003);
        // On NT this record removes nothing itself, but its bit is still set below, because the
        // composite record waits for it.
        if (!m_isNt)
          for (const std::string& instance : StorageInstances(w.identity))
            RemoveStorageInstance9x(w.identity.c_str(), instance.c_str(), collectInf, remover, guid);
        done |= 0x08;
        break;
      case kRecordFax: {
        if (m_fax != BST_CHECKED) break;
        step(2004);
        const std::string& faxPrinter = r.field[3];
        const std::string& monitor = r.field[4];
        deletePrinterAndDriver(faxPrinter, 2008);
        // The port goes before the monitor, which can be deleted only when no port uses it any
        // more.
        DeleteDevicePort(monitor.c_str(), faxPrinter.c_str());
        // A result of 0 from IsMonitorUsedByPort counts as unused only if the last error is clear,
        // so a failed query leaves the monitor alone. No other call may come between the two
        // tests.
        if (!monitor.empty() && !IsMonitorUsedByPort(monitor.c_str()) && GetLastError() == ERROR_SUCCESS &&
            !DeleteMonitorA(nullptr, nullptr, const_cast<char*>(monitor.c_str())))
          TraceError("DeleteMonitor", GetLastError());
        UINT first = 0;
        if (ParseStringId(r.field[5], &first)) ApplyRegistryRun(module, first);
        RepairDefaultPrinter();
        removeNode(1, w.identity, collectInf, guid);
        done |= 0x20;
        break;
      }
      case kRecordInterface:
        // The interface goes only with a printer removed earlier in this pass, so its record must
        // follow the printer's in the block.
        if (!(done & 0x02)) break;
        step(2001);
        if (!m_isNt) {
          DeletePortKeysOfDevice(w.identity.c_str());
          removeNode(1, w.identity, collectInf, guid);
        } else {
          removeNode(1, w.identity, 0, nullptr);
        }
        done |= 0x10;
        break;
      case kRecordComposite:
        // The composite device carries all the functions, so it goes only when each one seen has
        // been removed. With a printer and a scanner seen is 0x06; if only the printer was chosen,
        // done is 0x02, the masked value 0x02 differs from 0x06, and the device stays. The record
        // must therefore come last in its block.
        if ((seen & done) != seen) break;
        step(2005);
        if (!m_isNt) {
          removeNode(1, w.identity, collectInf, guid);
          removeNode(0x10002, "USB\\COMPOSITE", 0, w.identity.c_str());
        }
        done |= 0x01;
        break;
      default:
        break;
    }
    SetForegroundWindow(m_hWnd);
  }

  if (!m_isNt) DeleteDriverDatabaseCache();
  if (!m_pendingNote.empty())
    ShowStatusText(m_pendingNote.c_str());
  else
    ShowStatus(2006);
  ReportLeaks();

  m_done = true;
  BuildModelList(true);

  // On 98 and Me a restart is due whatever the remover returned; elsewhere only if a device
  // removal asked for one.
  const bool restartNeeded = restart || m_osCode == kOs98Me;
  // Without the prompt no box appears at all: the caller learns of the restart from the exit code,
  // and a pending note is seen only in the status line.
  if (restartNeeded && m_noRestartPrompt) {
    m_exitCode = kExitRestart;
  } else {
    if (!m_pendingNote.empty()) MessageBoxA(m_hWnd, m_pendingNote.c_str(), String(1000).c_str(), MB_OK);
    if (restartNeeded) {
      if (Box(2009, MB_YESNO) == IDYES) RestartWindows();
    } else if (m_pendingNote.empty()) {
      Box(2006, MB_OK);
    }
  }
  // The restart code takes precedence over the refusal code, so a caller that must restart is
  // still told so when a note is pending.
  if (!m_pendingNote.empty() && m_exitCode != kExitRestart) m_exitCode = kExitRefused;

  if (library) FreeLibrary(library);
  UpdateData(TRUE);
  Close();
}
