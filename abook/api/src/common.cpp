// What every dialog of the library shares: its help file and control
// topics, its message boxes, and the writing of texts into fixed fields.
#include <cstring>

#include "internal.h"
#include "winspool.h"
#include "winver.h"

namespace abookapi {

namespace {

// Pairs of control and help context per dialog, ending with {0, 0}. 0xFFFFFFFF
// is a control without a topic.
const DWORD kHelp103[] = {1,    0x80690001, 2,    0x80650002, 1020, 0x806903FC, 1021, 0x806903FD, 1022, 0x806903FE,
                          1040, 0xFFFFFFFF, 1043, 0x80670413, 1064, 0x80670412, 1042, 0x80670412, 1044, 0x80670414,
                          1041, 0xFFFFFFFF, 1069, 0x806903FD, 1068, 0x806903FC, 0,    0};
// The table is a flat run of DWORDs, control id then context, which is the layout WinHelp walks. A
// new pair goes before the closing zeros, because the search stops there.
const DWORD kHelp104[] = {1, 0x80690001, 2, 0x80650002, 1060, 0x80680424, 1062, 0x80680426, 1061, 0x80680425, 0, 0};
const DWORD kHelp105[] = {1021, 0x806903FD, 1022, 0x806903FE, 1031, 0x80690407, 1030, 0x80690406, 1003, 0x806903EB,
                          1020, 0x806903FC, 1,    0x80690001, 1067, 0x806903FC, 0,    0};
const DWORD kHelp106[] = {1, 0x80690001, 2, 0x80650002, 1052, 0x806A041C, 0, 0};
const DWORD kHelp129[] = {1, 0x80690001, 2, 0x80650002, 1001, 0x808103E9, 1004, 0x808103EC, 1005, 0x808103ED, 0, 0};
// An unknown dialog number gets a table that is empty but still terminated, so WinHelp has a valid
// array to read.
const DWORD kNone[] = {0, 0};

HINSTANCE g_instance = nullptr;
std::string g_separator = "\r\n";

}  // namespace

// The binding is constructed on the first call and then shared by later callers, so its use does
// not depend on the order in which global objects start.
StoreBinding& Store() {
  static StoreBinding binding;
  return binding;
}

void SetInstance(HINSTANCE instance) {
  // The instance has to be stored before LoadText runs, because LoadText reads its strings from
  // g_instance.
  g_instance = instance;
  std::string s = LoadText(29);
  g_separator = s.empty() ? "\r\n" : s;
}
HINSTANCE Instance() { return g_instance; }
const std::string& LineSeparator() { return g_separator; }

std::string LoadText(UINT id) {
  char buf[1024];
  // LoadStringA returns the length without the terminator and 0 for a missing string, so a missing
  // text comes back empty. Texts are cut at 1023 bytes.
  int n = LoadStringA(g_instance, id, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

const DWORD* HelpTable(UINT dialog) {
  switch (dialog) {
    case 103:
      return kHelp103;
    case 104:
      return kHelp104;
    case 105:
      return kHelp105;
    case 106:
      return kHelp106;
    case 129:
      return kHelp129;
    default:
      return kNone;
  }
}

std::string GetFaxHelpFilePath() {
  char dir[MAX_PATH + 8] = {};
  std::string path;
  if (IsWinNT5()) {
    DWORD needed = 0;
    if (GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), MAX_PATH, &needed))
      path = std::string(dir) + "\\3";
  } else {
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // On success the result is the length without the terminator; for a buffer that is too small
    // it is the size needed. A value below MAX_PATH therefore means a complete path.
    if (n > 0 && n < MAX_PATH) path.assign(dir, n);
  }
  std::string name = LoadText(93);
  if (name.empty()) name = "faxhelp50.hlp";
  return path + "\\" + name;
}

void ShowHelp(HELPINFO* info, UINT dialog) {
  // For a menu the item handle is not a window, so the cast below holds only for HELPINFO_WINDOW.
  // Controls with id 0 or -1, as static texts often have, get no help.
  if (!info || info->iContextType != HELPINFO_WINDOW || info->iCtrlId <= 0) return;
  WinHelpA(reinterpret_cast<HWND>(info->hItemHandle), GetFaxHelpFilePath().c_str(), HELP_WM_HELP,
           reinterpret_cast<ULONG_PTR>(HelpTable(dialog)));
}

void ShowContextHelp(HWND window, UINT dialog) {
  WinHelpA(window, GetFaxHelpFilePath().c_str(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(HelpTable(dialog)));
}

int ShowText(HWND parent, UINT text, UINT caption, UINT style) {
  std::string t = LoadText(text), c = LoadText(caption);
  return MessageBoxA(parent, t.c_str(), c.c_str(), style);
}

void ShowEditorError(UINT id, HWND parent) {
  std::string t = LoadText(id).substr(0, 159), c = LoadText(50).substr(0, 79);
  MessageBoxA(parent, t.c_str(), c.c_str(), MB_OK | MB_ICONERROR);
}

BOOL AskEditorQuestion(UINT id, HWND parent) {
  std::string t = LoadText(id).substr(0, 159), c = LoadText(50).substr(0, 79);
  // No is the default button, so a hasty Enter does not confirm. A box that could not be shown
  // returns 0 and also counts as No.
  return MessageBoxA(parent, t.c_str(), c.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void CenterWindowOnDesktop(HWND window) {
  RECT desk{}, rc{};
  if (!GetWindowRect(GetDesktopWindow(), &desk) || !GetWindowRect(window, &rc)) return;
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // Half of the free space goes on either side: a desktop 1920 wide and a window 400 wide give x =
  // 760.
  int x = desk.left + (desk.right - desk.left - w) / 2, y = desk.top + (desk.bottom - desk.top - h) / 2;
  MoveWindow(window, x, y, w, h, FALSE);
}

void WriteField(char* field, size_t size, const char* text) {
  if (!field || !size) return;
  // Clearing first supplies the terminator and leaves no old bytes behind the new text. The text
  // must not lie inside the field, as it would be wiped before the copy.
  memset(field, 0, size);
  if (!text) return;
  size_t n = 0;
  // A double-byte character is copied whole or not at all.
  while (text[n] && n < size - 1) {
    if (IsDBCSLeadByte(static_cast<BYTE>(text[n]))) {
      // With size 4 and two bytes already taken, a double-byte character would need 2 + 2 = 4
      // bytes where 3 are usable, so the copy ends at 2.
      if (!text[n + 1] || n + 2 > size - 1) break;
      n += 2;
    } else {
      ++n;
    }
  }
  memcpy(field, text, n);
}

void WriteField(char* field, size_t size, const std::string& text) { WriteField(field, size, text.c_str()); }

std::string ReadField(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n]) ++n;
  // The length comes from the bounded scan, so a field filled to its last byte without a
  // terminator is read correctly.
  return std::string(field, n);
}

}  // namespace abookapi
