// A small program for the script-step tests, made in the test's own process
// or in a second one (tlchild_steps): a main window "Steps" with an edit,
// a list box, a report list view, a tree, a check box and a button that
// asks a question in a message box, a window "Help me" with the
// caption's context-help button and a captionless pop-up "Bare". What the
// program sees of the user's steps goes to <root>/steps.txt, a line each.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/commctrl.h"
#include "windows.h"

namespace stepsapp {

// Builds a fixed set of windows whose procedure turns input and notifications into short text
// lines, so that a test in this or another process can read what really reached the program. Make
// creates and fills the windows, AppProc serves the three top-level ones and writes through Note,
// and Destroy removes what is left. Messages have to be pumped on the thread that called Make.
// TESSALINE_ROOT must be set before the first note, as the path is built from it.
inline std::string NotesPath() { return std::string(getenv("TESSALINE_ROOT")) + "/steps.txt"; }

// Opens and closes the file for each line, so a reader in another process sees a note as soon as
// it is made. If the file can't be opened the note is dropped.
inline void Note(const std::string& line) {
  FILE* f = fopen(NotesPath().c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// Window procedure of main, help and bare alike; their child controls report to it through
// WM_COMMAND and WM_NOTIFY.
inline LRESULT CALLBACK AppProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_HELP: {
      auto* hi = reinterpret_cast<const HELPINFO*>(l);
      if (hi) Note("help " + std::to_string(hi->iCtrlId));
      return TRUE;
    }
    case WM_COMMAND:
      // MessageBoxA returns only once the box is answered, so the note comes after the answer: No
      // gives "box 7".
      if (LOWORD(w) == 20 && HIWORD(w) == BN_CLICKED)
        Note("box " + std::to_string(MessageBoxA(h, "Sure?", "Steps", MB_YESNO)));
      // An automatic check box changes its state before it sends BN_CLICKED, so this reads the new
      // state: "check 1" after turning it on.
      if (LOWORD(w) == 21 && HIWORD(w) == BN_CLICKED)
        Note("check " + std::to_string(SendMessageA(reinterpret_cast<HWND>(l), BM_GETCHECK, 0, 0)));
      if (HIWORD(w) == LBN_DBLCLK) Note("lbdbl");
      if (HIWORD(w) == LBN_SELCHANGE)
        Note("lb " + std::to_string(SendMessageA(reinterpret_cast<HWND>(l), LB_GETCURSEL, 0, 0)));
      return 0;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<const NMHDR*>(l);
      if (n->code == LVN_COLUMNCLICK)
        Note("column " + std::to_string(reinterpret_cast<const NMLISTVIEW*>(l)->iSubItem));
      if (n->code == LVN_ITEMCHANGED) {
        auto* lv = reinterpret_cast<const NMLISTVIEW*>(l);
        // The notification also comes for a row that loses its selection or just the focus. Going
        // from row 1 to row 2 therefore notes "lv 2" alone.
        if ((lv->uNewState & LVIS_SELECTED) && !(lv->uOldState & LVIS_SELECTED))
          Note("lv " + std::to_string(lv->iItem));
      }
      if (n->code == TVN_SELCHANGEDA)
        Note("tree " + std::to_string(reinterpret_cast<const NMTREEVIEWA*>(l)->itemNew.lParam));
      return 0;
    }
    case WM_CONTEXTMENU:
      Note("menu " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(w))));
      return 0;
    case WM_LBUTTONDOWN:
      Note("down " + std::to_string(GET_X_LPARAM(l)) + " " + std::to_string(GET_Y_LPARAM(l)));
      return 0;
    case WM_SIZE: {
      RECT r;
      GetWindowRect(h, &r);
      // `w` is the kind of sizing, 1 for minimised and 0 for restored. The size is the whole
      // window's with its frame, not the client area that `l` holds.
      Note("size " + std::to_string(w) + " " + std::to_string(r.right - r.left) + " " +
           std::to_string(r.bottom - r.top));
      return 0;
    }
    case WM_MOVE: {
      RECT r;
      GetWindowRect(h, &r);
      // Minimising moves the window too; that place is not noted.
      if (!IsIconic(h)) Note("pos " + std::to_string(r.left) + " " + std::to_string(r.top));
      return 0;
    }
    case WM_CLOSE:
      Note("close");
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      // Only a main window made with `quitAtEnd` has a non-zero value here, so closing "Help me"
      // or "Bare" leaves the message loop running.
      if (GetWindowLongPtrA(h, GWLP_USERDATA)) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

struct Windows {
  HWND main = nullptr, help = nullptr, bare = nullptr;
};

// For a child window the menu argument of CreateWindowExA carries the control's id.
inline HWND Child(HWND parent, const char* cls, DWORD style, int id, int x, int y, int w, int h) {
  return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// Makes the program's windows, shown, with the focus on the edit; the end
// of the main window ends the thread's message loop when `quitAtEnd`.
inline Windows Make(bool quitAtEnd) {
  InitCommonControls();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = AppProc;
  wc.lpszClassName = "TlStepsApp";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
  RegisterClassA(&wc);  // a second run in one process finds it there
  Windows win;
  win.main = CreateWindowExA(0, "TlStepsApp", "Steps", WS_OVERLAPPEDWINDOW, 50, 50, 400, 300, nullptr, nullptr, nullptr,
                             nullptr);
  SetWindowLongPtrA(win.main, GWLP_USERDATA, quitAtEnd ? 1 : 0);
  HWND edit = Child(win.main, "Edit", WS_BORDER | ES_AUTOHSCROLL, 10, 10, 10, 100, 20);
  SetWindowTextA(Child(win.main, "Button", BS_PUSHBUTTON, 20, 10, 110, 80, 24), "Ask");
  SetWindowTextA(Child(win.main, "Button", BS_AUTOCHECKBOX, 21, 10, 140, 80, 20), "Keep");
  HWND lb = Child(win.main, "ListBox", WS_BORDER | LBS_NOTIFY, 30, 10, 40, 100, 60);
  // The list has no LBS_SORT, so the strings keep this order: pear 0, apple 1, fig 2.
  for (const char* s : {"pear", "apple", "fig"}) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  HWND lv = Child(win.main, WC_LISTVIEWA, LVS_REPORT | LVS_SHOWSELALWAYS, 40, 120, 10, 250, 100);
  LVCOLUMNA c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH;
  c.cx = 100;
  c.pszText = const_cast<LPSTR>("Name");
  SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c));
  c.cx = 80;
  c.pszText = const_cast<LPSTR>("Size");
  SendMessageA(lv, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&c));
  const char* names[] = {"alpha", "beta", "\xb4\xab\xd5\xe6"};  // the last "传真" in code page 936
  for (int i = 0; i < 3; ++i) {
    LVITEMA it{};
    it.mask = LVIF_TEXT;
    it.iItem = i;
    it.pszText = const_cast<LPSTR>(names[i]);
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    // Row 1 gets (1 + 1) * 10, so it reads "beta" and "20".
    std::string size = std::to_string((i + 1) * 10);
    LVITEMA sub{};
    sub.iSubItem = 1;
    sub.pszText = size.data();
    SendMessageA(lv, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
  }
  HWND tree = Child(win.main, WC_TREEVIEWA, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 50,
                    120, 120, 150, 100);
  // Returns the new item's handle so that calls can be nested, the inner one giving the parent of
  // the outer.
  auto add = [&](HTREEITEM parent, const char* text, LPARAM param) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = const_cast<LPSTR>(text);
    ins.item.lParam = param;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  };
  HTREEITEM a = add(TVI_ROOT, "a", 1);
  // Makes a/b/c, whose lParam 3 is what "tree 3" notes. The branches start closed, so "d" is row 1
  // until a and b are opened, then row 3.
  add(add(a, "b", 2), "c", 3);
  add(TVI_ROOT, "d", 4);
  ShowWindow(win.main, SW_SHOW);
  SetFocus(edit);

  // WS_EX_CONTEXTHELP can't be combined with a minimize or maximize box, so this window has
  // neither.
  win.help = CreateWindowExA(WS_EX_CONTEXTHELP, "TlStepsApp", "Help me", WS_POPUP | WS_CAPTION | WS_SYSMENU, 480, 50,
                             200, 120, nullptr, nullptr, nullptr, nullptr);
  Child(win.help, "Button", BS_PUSHBUTTON, 60, 20, 20, 80, 24);
  // Shown without being activated, so the focus stays on the edit.
  ShowWindow(win.help, SW_SHOWNA);
  win.bare = CreateWindowExA(0, "TlStepsApp", "Bare", WS_POPUP | WS_BORDER, 480, 200, 100, 60, nullptr, nullptr,
                             nullptr, nullptr);
  ShowWindow(win.bare, SW_SHOWNA);
  return win;
}

// The three windows have no owner, so each is destroyed by itself. A step may have closed one
// already, which IsWindow skips. Call it on the thread that made them, as DestroyWindow fails on
// any other.
inline void Destroy(const Windows& win) {
  for (HWND h : {win.bare, win.help, win.main})
    if (IsWindow(h)) DestroyWindow(h);
}

}  // namespace stepsapp
