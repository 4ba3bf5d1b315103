// The send dialog library's windows: the send sheet with its three own
// buttons, the recipient page with its two filtered edits and its
// owner-drawn list, and the wait window on a thread of its own.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mfc42.h"
#include "sendcore.h"

namespace senddlg {

// The library's state (the application object's).
bool FaxOnlyInstallation();
HINSTANCE ModuleInstance();
CString LoadText(UINT id);
// The help file of the sheet and the page: string 40000 (HTML help) or
// 42004 (WinHelp) in the help folder.
std::string HelpFile(UINT nameId);

class CFaxPropertySheet;

// The name edit: only what the device prints, no double-byte characters,
// no pasting, no context menu.
class CNameEdit : public CWnd {
 public:
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
  LONG m_countryCode = 1;
};

// The fax edit: the keys of the fax-number filter.
class CFaxEdit : public CWnd {
 public:
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
  LONG m_countryCode = 1;

 private:
  bool Accept(unsigned ch);
};

class CFaxRecipient : public CPropertyPage {
 public:
  CFaxRecipient();
  ~CFaxRecipient() override;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override;
  BOOL OnHelpInfo(HELPINFO* info) override;
  BOOL OnContextMenu(HWND window, POINT at) override;
  BOOL OnDrawItem(int id, DRAWITEMSTRUCT* item) override;
  void OnDestroy() override;

  // The sheet's operations: the rows copied into `list` (their number), and
  // the typed recipient added as by button 1028.
  int Collect(std::vector<FaxRecipientItem>* list);
  void AddTypedRecipient();
  int RowCount() const;
  // The address book's records as the selection gave them (`count` of
  // `capacity`), each read within its fields and added in order.
  void AddChosen(const UabRecipient* const* records, DWORD count, DWORD capacity);

  CString m_name, m_fax;

 private:
  CFaxPropertySheet* Sheet() const;
  size_t Limit() const;
  void UpdateButtons();
  bool AddEntry(const std::string& name, const std::string& number, const std::string& company);
  void ChooseFromAddressBook();
  void AddToAddressBook();
  void RemoveSelected();
  void Message(UINT textId);
  FaxRecipientItem* Entry(int row) const;

  CNameEdit m_nameEdit;
  CFaxEdit m_faxEdit;
  HWND m_list = nullptr;
  HIMAGELIST m_images = nullptr;
  bool m_bookLoaded = false;
  LONG m_countryCode = 1;
};

class CFaxPropertySheet : public CPropertySheet {
 public:
  CFaxPropertySheet();
  ~CFaxPropertySheet() override;

  BOOL OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  BOOL OnHelpInfo(HELPINFO* info) override;
  BOOL OnContextMenu(HWND window, POINT at) override;
  void OnDestroy() override;

  // The page's button-state service.
  void EnableSend(BOOL enable);
  // The sheet's country code (asked of the device once per sheet).
  LONG CountryCode();
  std::string Model() const { return LookupModel(m_values.device); }

  SendValues m_values;
  std::string m_jobName, m_origin, m_thirdText;
  DWORD m_storeObject = 0, m_reserved = 0;
  WORD m_mode = 0;
  std::vector<FaxRecipientItem> m_list;  // collected when the user sends
  CFaxRecipient m_page;
  BOOL m_attached = FALSE;  // what the device-interface attach answered

 private:
  void SendNowCommand();
  void ContextHelp(HWND control);

  HWND m_send = nullptr, m_cancel = nullptr, m_help = nullptr;
  HFONT m_fonts[3] = {};
  CountryCache m_country;
  HANDLE m_mutex = nullptr;
};

// The wait window: dialog 130 shown modally on a thread of its own, animated
// every 200 ms, up for at least 500 ms from the last begin.
class CWaitMessage : public CDialog {
 public:
  CWaitMessage();
  ~CWaitMessage() override;
  void Begin(const char* text);
  void End();
  BOOL OnInitDialog() override;
  BOOL OnTimer(UINT_PTR id) override;
  BOOL OnClose() override;
  void OnCancel() override {}  // the user cannot close it
  void OnOK() override {}
  int Frame() const { return m_frame; }

 private:
  static DWORD WINAPI Thread(LPVOID self);
  std::mutex m_lock;
  CString m_text;
  HANDLE m_thread = nullptr;
  bool m_shown = false;           // the dialog has initialised
  HWND m_window = nullptr;        // its window while shown
  bool m_closeRequested = false;  // an end came; a window yet to appear closes at once
  int m_frame = 0;
};

// The library's one wait window object.
CWaitMessage* WaitObject();

// Draws one owner-drawn row: the two pictures, the name and the further
// columns' texts, each cut with "..." to its space.
struct RowPaint {
  HDC dc;
  RECT row;
  bool selected, focused, listFocused, showSelection;
  COLORREF background;
  HBITMAP picture101, picture104;
  const char* texts[3];
  int widths[3];  // the columns' widths
};
void DrawRow(const RowPaint& p);
// `text` cut so that it and "..." fit `width` (never half a double-byte
// character); the text itself when it fits.
std::string CutToWidth(HDC dc, const std::string& text, int width, UINT codePage);

}  // namespace senddlg
