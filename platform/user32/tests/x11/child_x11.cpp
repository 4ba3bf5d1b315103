// The program the real-window tests drive from outside: a modal test dialog
// (an edit, a push button, a drop-down list) whose events are noted in
// <root>/x11.txt, one line each:
//   char <code>, ime <hex code>   what the edit was typed (its subclass)
//   focus <id>                    a control got the focus
//   clicked, selchange <index>    the button's click, the list's choice
//   cancel                        IDCANCEL (Escape, the close box)
// WM_USER + 1 writes the dialog's surface to <root>/surface.bin (width and
// height as two 32-bit numbers, then the 32-bit rows) and answers 1;
// WM_USER + 2 notes "rect <id> <left> <top> <right> <bottom> <handle>" for
// each control and the dialog (id 0), in screen coordinates. The exit code is the
// dialog's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/ui.h"
#include "windows.h"

namespace {

constexpr int kEdit = 100, kButton = 101, kCombo = 102;
WNDPROC g_editProc = nullptr, g_buttonProc = nullptr;

void Note(const std::string& line) {
  std::string path = std::string(getenv("TESSALINE_ROOT")) + "/x11.txt";
  FILE* f = fopen(path.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

LRESULT CALLBACK EditSub(HWND h, UINT m, WPARAM w, LPARAM l) {
  char buf[64];
  if (m == WM_CHAR) Note("char " + std::to_string(w));
  if (m == WM_IME_CHAR) {
    snprintf(buf, sizeof buf, "ime %x", static_cast<unsigned>(w));
    Note(buf);
  }
  if (m == WM_SETFOCUS) Note("focus 100");
  return CallWindowProcA(g_editProc, h, m, w, l);
}

LRESULT CALLBACK ButtonSub(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SETFOCUS) Note("focus 101");
  return CallWindowProcA(g_buttonProc, h, m, w, l);
}

void DumpSurface(HWND dlg) {
  std::string path = std::string(getenv("TESSALINE_ROOT")) + "/surface.bin";
  std::lock_guard<std::mutex> g(tl::ui::ProcLock());
  tl::ui::Wnd* w = tl::ui::LocalLocked(dlg);
  if (!w || !w->surface) return;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  uint32_t size[2] = {static_cast<uint32_t>(w->surface->Width()), static_cast<uint32_t>(w->surface->Height())};
  fwrite(size, sizeof size, 1, f);
  for (int y = 0; y < w->surface->Height(); ++y) fwrite(w->surface->Row(y), 4, size[0], f);
  fclose(f);
}

void NoteRect(int id, HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  Note("rect " + std::to_string(id) + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
       std::to_string(r.right) + " " + std::to_string(r.bottom) + " " +
       std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(h))));
}

INT_PTR CALLBACK DialogProc(HWND h, UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_INITDIALOG: {
      HWND edit = GetDlgItem(h, kEdit), button = GetDlgItem(h, kButton), combo = GetDlgItem(h, kCombo);
      g_editProc =
          reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSub)));
      g_buttonProc =
          reinterpret_cast<WNDPROC>(SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ButtonSub)));
      for (const char* s : {"alpha", "beta", "gamma"})
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      SendMessageA(combo, CB_SETCURSEL, 0, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(w) == kButton && HIWORD(w) == BN_CLICKED) Note("clicked");
      if (LOWORD(w) == kCombo && HIWORD(w) == CBN_SELCHANGE)
        Note("selchange " + std::to_string(SendDlgItemMessageA(h, kCombo, CB_GETCURSEL, 0, 0)));
      if (LOWORD(w) == IDCANCEL) {
        Note("cancel");
        EndDialog(h, 2);
      }
      return TRUE;
    case WM_USER + 1:
      UpdateWindow(h);
      DumpSurface(h);
      SetWindowLongPtrA(h, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_USER + 2:
      NoteRect(0, h);
      for (int id : {kEdit, kButton, kCombo}) NoteRect(id, GetDlgItem(h, id));
      SetWindowLongPtrA(h, DWLP_MSGRESULT, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

// An in-memory DLGTEMPLATE, word by word.
struct Template {
  std::vector<WORD> words;
  void Word(WORD w) { words.push_back(w); }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d & 0xFFFF));
    Word(static_cast<WORD>(d >> 16));
  }
  void Text(const char16_t* s) {
    for (; *s; ++s) Word(static_cast<WORD>(*s));
    Word(0);
  }
  void Align() {
    if (words.size() % 2) Word(0);
  }
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls, const char16_t* text) {
    Align();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Word(id);
    Word(0xFFFF);
    Word(cls);
    Text(text);
    Word(0);
  }
};

}  // namespace

int main() {
  Template t;
  t.Dword(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.Dword(0);
  t.Word(3);
  for (short v : {60, 40, 200, 100}) t.Word(static_cast<WORD>(v));
  t.Word(0);  // no menu
  t.Word(0);  // the dialog class
  t.Text(u"TlX11 Dialog");
  t.Word(9);
  t.Text(u"宋体");
  t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 10, 120, 14, kEdit, 0x0081, u"");
  t.Item(BS_PUSHBUTTON | WS_TABSTOP, 140, 10, 50, 14, kButton, 0x0080, u"Press");
  t.Item(CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 10, 40, 120, 60, kCombo, 0x0085, u"");
  INT_PTR r = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(t.words.data()),
                                      nullptr, DialogProc, 0);
  return static_cast<int>(r);
}
