// The uninstaller's one window: the model list built from the string
// table's model blocks, the function boxes of the advanced part, and the
// Perform button that runs the removal of the selected model.
#pragma once

#include <string>
#include <vector>

#include "expand.h"
#include "unsetup.h"

// The uninstaller's exit codes.
enum UnsetupExitCode : int {
  kExitDone = 0,
  kExitCancelled = 2,
  kExitRefused = -1,
  kExitNoDevice = -2,
  kExitRestart = 100,
};

// Control and string ids of template 102.
enum : int {
  kIdPerform = 1,
  kIdExit = 2,
  kIdModelList = 1001,
  kIdStatus = 1004,
  kIdDeleteInf = 1008,
  kIdPrompt = 1010,
  kIdAdvanced = 1011,
  kIdBoundary = 1012,
  kIdPrinterBox = 1014,
  kIdScannerBox = 1015,
  kIdStorageBox = 1016,
  kIdFaxBox = 1017,
  kIdAdvancedGroup = 1018,
  kIdFunctionHeading = 1019,
};

constexpr UINT kMainTemplate = 102;
constexpr UINT kMainIcon = 128;

class unsetupDlg : public ExpandableDialog {  // NOLINT: the system's class name
 public:
  explicit unsetupDlg(CWnd* parent = nullptr);

  // Options the command line sets.
  bool m_done = false;  // detect only, and set at the end of every removal
  bool m_deleteInfWhenNone = false;
  bool m_noRestartPrompt = false;
  bool m_advanced = false;

  int m_exitCode = kExitDone;
  WORD m_osCode = kOsUnknown;
  bool m_isNt = true;
  int m_deleteInf = BST_UNCHECKED;
  int m_printer = BST_UNCHECKED;
  int m_scanner = BST_UNCHECKED;
  int m_storage = BST_UNCHECKED;
  int m_fax = BST_UNCHECKED;
  std::string m_pendingNote;
  HICON m_icon = nullptr;
  // The remover of NT 5 and later (a test may put another in its place).
  DeviceRemover m_ntRemover = RemoveDeviceByProperty;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  BOOL OnSelChange(int id) override;
  BOOL OnPaint() override;
  HICON OnQueryDragIcon() override { return m_icon; }
  void OnCancel() override;

  // The number of registered models listed; 0 when none (the dialog is
  // then closed) or when the device search failed.
  int BuildModelList(bool deleteSilently);
  void OnSelectionChanged();
  // The removal of the selected model (the Perform button).
  void OnPerform();

  // Message helpers.
  void ShowStatus(UINT id);
  void ShowStatusText(const char* text);
  int Box(UINT id, UINT type, const char* caption = nullptr);
  int DefaultCaptionBox(UINT id);
  std::string String(UINT id) const;

 private:
  void Close();
  // Appends a note once.
  void AddNote(UINT id);
};

// The release request to the scanner event mailslot of an engine: one
// 8-byte record, event 10 with flags 0. True when all of it was written.
bool SendScannerReleaseRequest(const char* engine);
