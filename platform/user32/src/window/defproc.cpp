// Calling window procedures, with text converted between the ANSI and the
// Unicode forms as a window's registration asks, and the default window
// procedure.
#include <algorithm>
#include <cstring>
#include <set>

#include "internal/nonclient.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"
#include "internal/uiscript.h"

namespace tl::ui {

namespace {

// Delivers messages to window procedures and supplies the default handling. SendLocal looks a
// window's procedure up and hands it to CallProc, which compares the form of the arguments with
// the form the procedure expects and rewrites messages that carry text when the two differ.
// DefProc stands behind both DefWindowProc exports: it keeps the window's text, icons and redraw
// flag, and turns input and system commands into further messages through SendCore. The map of
// procedure forms has its own mutex; window records are used under ProcLock, which is released
// before a procedure is called or a message sent.
std::mutex& ProcsMu() {
  static std::mutex m;
  return m;
}
std::map<WNDPROC, bool>& KnownProcs() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* m = new std::map<WNDPROC, bool>;
  return *m;
}

// Copies text into a caller's buffer of `count` units, never splitting a
// double-byte character; answers the units copied.
LRESULT CopyAnsiOut(const std::string& a, char* buf, size_t count) {
  if (!buf || count == 0) return 0;
  size_t n = 0;
  while (n < a.size()) {
    // A lead byte that ends the string has no trail byte to keep with it, so it counts as a single
    // byte.
    size_t step = IsLead936(static_cast<unsigned char>(a[n])) && n + 1 < a.size() ? 2 : 1;
    // One byte stays free for the terminator. Two double-byte characters into a buffer of 4: the
    // first fits, the second would need 2 + 2 > 3, so 2 bytes are copied.
    if (n + step > count - 1) break;
    n += step;
  }
  memcpy(buf, a.data(), n);
  buf[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT CopyWideOut(const std::u16string& w, WCHAR* buf, size_t count) {
  if (!buf || count == 0) return 0;
  size_t n = std::min(w.size(), count - 1);
  // A cut right after a high surrogate would leave half a character, so that unit is dropped too.
  // A surrogate pair into a buffer of 2 units gives n = 1, then 0: an empty string.
  if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  memcpy(buf, w.data(), n * sizeof(WCHAR));
  buf[n] = 0;
  return static_cast<LRESULT>(n);
}

// The text a window procedure answers in its own form.
std::u16string TextOfProc(WNDPROC proc, bool procUnicode, HWND h) {
  // The length only sizes the buffer. It comes from the window's own procedure, so a negative
  // answer becomes 0 and a huge one is held to 1,048,576 units before anything is allocated.
  LRESULT len = proc(h, WM_GETTEXTLENGTH, 0, 0);
  if (len < 0) len = 0;
  if (len > (1 << 20)) len = 1 << 20;
  if (procUnicode) {
    std::vector<WCHAR> buf(static_cast<size_t>(len) + 1, 0);
    proc(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
    // The text ends at the first zero, not at the length answered. The buffer starts zeroed, so a
    // procedure that writes nothing yields an empty string.
    return std::u16string(buf.data());
  }
  std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
  proc(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  return FromAnsi(buf.data());
}

}  // namespace

void NoteProcUnicode(WNDPROC p, bool unicode) {
  std::lock_guard<std::mutex> g(ProcsMu());
  // Noting the same procedure again replaces its earlier form.
  KnownProcs()[p] = unicode;
}

bool ProcIsUnicode(WNDPROC p, bool fallback) {
  std::lock_guard<std::mutex> g(ProcsMu());
  auto it = KnownProcs().find(p);
  return it == KnownProcs().end() ? fallback : it->second;
}

// procUnicode is the form the procedure expects, argsUnicode the form w and l are in. When they
// agree the message goes straight through with no copy.
LRESULT CallProc(WNDPROC proc, bool procUnicode, HWND h, UINT msg, WPARAM w, LPARAM l, bool argsUnicode) {
  if (!proc) return 0;
  if (procUnicode == argsUnicode) return proc(h, msg, w, l);
  switch (msg) {
    case WM_SETTEXT:
    case WM_WININICHANGE: {
      if (!l) return proc(h, msg, w, l);
      if (argsUnicode) {
        // The converted string is a local that lives until the procedure returns, so the procedure
        // has to copy the text if it wants to keep it.
        std::string a = ToAnsi(FromWide(reinterpret_cast<const WCHAR*>(l)));
        return proc(h, msg, w, reinterpret_cast<LPARAM>(a.c_str()));
      }
      std::u16string u = FromAnsi(reinterpret_cast<const char*>(l));
      return proc(h, msg, w, reinterpret_cast<LPARAM>(u.c_str()));
    }
    case WM_GETTEXT: {
      if (!l || w == 0) return 0;
      if (argsUnicode) {
        // A UTF-16 unit can need two bytes in the double-byte code page, so the buffer holds twice
        // the caller's count and a little over: w = 10 gives 22 bytes.
        std::vector<char> buf(std::min<size_t>(w, 1 << 20) * 2 + 2, 0);
        proc(h, msg, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
        // Forces an end to the text, so the conversion stops inside the buffer even if the
        // procedure wrote no terminator.
        buf.back() = 0;
        // The procedure's own count is in the wrong units and is dropped; the answer is what was
        // copied into the caller's buffer.
        return CopyWideOut(FromAnsi(buf.data()), reinterpret_cast<WCHAR*>(l), w);
      }
      std::vector<WCHAR> buf(std::min<size_t>(w, 1 << 20) + 1, 0);
      proc(h, msg, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
      buf.back() = 0;
      return CopyAnsiOut(ToAnsi(buf.data()), reinterpret_cast<char*>(l), w);
    }
    case WM_GETTEXTLENGTH: {
      // A length in one form can't be worked out from the length in the other, so the text itself
      // is fetched and measured. Two double-byte characters are 4 to an ANSI caller and 2 to a
      // Unicode one. The procedure therefore sees WM_GETTEXT as well.
      std::u16string t = TextOfProc(proc, procUnicode, h);
      return argsUnicode ? static_cast<LRESULT>(t.size()) : static_cast<LRESULT>(ToAnsi(t).size());
    }
    case WM_NCCREATE:
    case WM_CREATE: {
      if (!l) return proc(h, msg, w, l);
      if (argsUnicode) {
        CREATESTRUCTA cs;
        // The two structures differ only in the type their string pointers point to, so a byte
        // copy carries over each field and just the name and class are replaced below. The
        // procedure gets this copy: changes it makes there don't reach the caller's structure.
        memcpy(&cs, reinterpret_cast<const void*>(l), sizeof cs);
        auto* src = reinterpret_cast<const CREATESTRUCTW*>(l);
        std::string name = src->lpszName && !IS_INTRESOURCE(src->lpszName) ? ToAnsi(src->lpszName) : std::string();
        std::string cls = src->lpszClass && !IS_INTRESOURCE(src->lpszClass) ? ToAnsi(src->lpszClass) : std::string();
        // A name or class that is really a small integer (a resource id or class atom) is not a
        // pointer and stays as copied.
        if (src->lpszName && !IS_INTRESOURCE(src->lpszName)) cs.lpszName = name.c_str();
        if (src->lpszClass && !IS_INTRESOURCE(src->lpszClass)) cs.lpszClass = cls.c_str();
        return proc(h, msg, w, reinterpret_cast<LPARAM>(&cs));
      }
      CREATESTRUCTW cs;
      memcpy(&cs, reinterpret_cast<const void*>(l), sizeof cs);
      auto* src = reinterpret_cast<const CREATESTRUCTA*>(l);
      std::u16string name = src->lpszName && !IS_INTRESOURCE(src->lpszName) ? FromAnsi(src->lpszName) : u"";
      std::u16string cls = src->lpszClass && !IS_INTRESOURCE(src->lpszClass) ? FromAnsi(src->lpszClass) : u"";
      if (src->lpszName && !IS_INTRESOURCE(src->lpszName)) cs.lpszName = name.c_str();
      if (src->lpszClass && !IS_INTRESOURCE(src->lpszClass)) cs.lpszClass = cls.c_str();
      return proc(h, msg, w, reinterpret_cast<LPARAM>(&cs));
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      if (argsUnicode) {
        // A character the ANSI procedure gets as its bytes, lead byte first.
        std::string a = ToAnsi(std::u16string(1, static_cast<char16_t>(w)));
        LRESULT r = 0;
        // The answer is that of the last byte; a character that converts to nothing is not sent
        // and answers 0.
        for (unsigned char c : a) r = proc(h, msg, c, l);
        return r;
      }
      Queue* q = CurrentQueue();
      unsigned char c = static_cast<unsigned char>(w);
      // An ANSI sender delivers a double-byte character as two messages. The first byte waits in
      // the queue's pendingLead, where a negative value means none, and the second completes it:
      // 0xD6 answers 0 without a call, then 0xD0 sends the single character U+4E2D.
      if (q && q->pendingLead >= 0) {
        char pair[2] = {static_cast<char>(q->pendingLead), static_cast<char>(c)};
        // Cleared before the procedure runs, so a character message it sends itself is not joined
        // to this lead byte.
        q->pendingLead = -1;
        std::u16string u = FromAnsi(pair, 2);
        return proc(h, msg, u.empty() ? u'?' : u[0], l);
      }
      if (q && IsLead936(c)) {
        q->pendingLead = c;  // the character arrives with its trail byte
        return 0;
      }
      // Without a queue there is nowhere to keep a lead byte, so each byte is converted by itself.
      char one = static_cast<char>(c);
      std::u16string u = FromAnsi(&one, 1);
      return proc(h, msg, u.empty() ? c : u[0], l);
    }
    case WM_IME_CHAR: {
      if (argsUnicode) {
        std::string a = ToAnsi(std::u16string(1, static_cast<char16_t>(w)));
        // Both bytes travel in one message, lead byte in the high half: 0xD6 and 0xD0 become
        // 0xD6D0.
        WPARAM code = a.size() == 2 ? (static_cast<unsigned char>(a[0]) << 8) | static_cast<unsigned char>(a[1])
                                    : (a.empty() ? 0 : static_cast<unsigned char>(a[0]));
        return proc(h, msg, code, l);
      }
      char pair[2] = {static_cast<char>((w >> 8) & 0xFF), static_cast<char>(w & 0xFF)};
      // A value up to 0xFF is a single byte and sits in pair[1]; for 0x41 only that byte is
      // converted, not the zero before it.
      std::u16string u = (w > 0xFF) ? FromAnsi(pair, 2) : FromAnsi(pair + 1, 1);
      return proc(h, msg, u.empty() ? 0 : u[0], l);
    }
    default:
      return proc(h, msg, w, l);
  }
}

LRESULT SendLocal(HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode) {
  // The layer's own query is answered here, never by the window procedure.
  if (msg == script::kMsgQuery) return script::AnswerQuery(h, w, reinterpret_cast<script::Query*>(l));
  WNDPROC proc;
  bool procUnicode;
  {
    // The procedure and its form are copied out and called after the lock is released. Procedures
    // come back into code that takes ProcLock, such as DefProc, and a std::mutex can't be locked
    // twice by one thread.
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* wnd = LocalLocked(h);
    if (!wnd) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = wnd->proc;
    procUnicode = wnd->unicode;
  }
  return CallProc(proc, procUnicode, h, msg, w, l, unicode);
}

namespace {

LRESULT DefProc(HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode) {
  switch (msg) {
    case WM_NCCREATE: {
      if (l) {
        // The window's first text comes from the creation name, converted before the lock is
        // taken. A null name or a resource id leaves it empty.
        std::u16string text;
        if (unicode) {
          auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
          if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) text = cs->lpszName;
        } else {
          auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
          if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) text = FromAnsi(cs->lpszName);
        }
        std::lock_guard<std::mutex> g(ProcLock());
        if (Wnd* wnd = LocalLocked(h)) {
          wnd->text = text;
          PublishLocked(*wnd);
        }
      }
      // Creation goes on only if this message answers TRUE.
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      if (!l) return 0;
      // The rectangle arrives as the whole window and is shrunk in place to the client area.
      auto* r = reinterpret_cast<RECT*>(l);
      DWORD style = 0, ex = 0;
      {
        std::lock_guard<std::mutex> g(ProcLock());
        Wnd* wnd = LocalLocked(h);
        if (!wnd) return 0;
        style = wnd->style;
        ex = wnd->exStyle;
      }
      // A minimised window has an empty client area at its top left corner.
      if (style & WS_MINIMIZE) {
        r->right = r->left;
        r->bottom = r->top;
        return 0;
      }
      RECT in = FrameInsets(style, ex);
      r->left += in.left;
      r->top += in.top;
      // Left and top have moved already, so the clamp keeps a tiny window from turning inside out.
      // With insets of 4, a width of 5 gives left = 4 and right = max(4, 1) = 4: empty, not
      // negative.
      r->right = std::max(r->left, r->right - in.right);
      r->bottom = std::max(r->top, r->bottom - in.bottom);
      return 0;
    }
    case WM_SETTEXT: {
      std::u16string text;
      // A null pointer sets an empty text.
      if (l) text = unicode ? FromWide(reinterpret_cast<const WCHAR*>(l)) : FromAnsi(reinterpret_cast<const char*>(l));
      bool caption;
      {
        std::lock_guard<std::mutex> g(ProcLock());
        Wnd* wnd = LocalLocked(h);
        if (!wnd) return FALSE;
        wnd->text = text;
        PublishLocked(*wnd);
        // WS_CAPTION is two bits, one of them WS_BORDER, so both must be set; a plain border has
        // no title to repaint.
        caption = !wnd->parent && (wnd->style & WS_CAPTION) == WS_CAPTION;
      }
      // Has to wait until the lock is released, since GetActiveWindow takes it too.
      if (caption) NonClientPaint(h, GetActiveWindow() == h);  // the new title
      return TRUE;
    }
    case WM_GETTEXT: {
      std::u16string text;
      {
        std::lock_guard<std::mutex> g(ProcLock());
        Wnd* wnd = LocalLocked(h);
        if (!wnd) return 0;
        text = wnd->text;
      }
      if (unicode) return CopyWideOut(text, reinterpret_cast<WCHAR*>(l), w);
      return CopyAnsiOut(ToAnsi(text), reinterpret_cast<char*>(l), w);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(ProcLock());
      Wnd* wnd = LocalLocked(h);
      if (!wnd) return 0;
      return unicode ? static_cast<LRESULT>(wnd->text.size()) : static_cast<LRESULT>(ToAnsi(wnd->text).size());
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
      return TRUE;
    case WM_NCACTIVATE:
      // The look follows w, not the active window, so the sender decides which state is drawn.
      NonClientPaint(h, w != 0);
      return TRUE;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // The click is in client coordinates, WM_CONTEXTMENU carries a screen position.
      ClientToScreen(h, &p);
      SendCore(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(p.x, p.y), unicode, 0, INFINITE, nullptr,
               false);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (w == VK_F10 && (GetKeyState(VK_SHIFT) & 0x8000)) {
        // Both halves of the position read as -1, which marks a menu asked for from the keyboard.
        SendCore(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), static_cast<LPARAM>(static_cast<DWORD>(-1)), unicode,
                 0, INFINITE, nullptr, false);
        return 0;
      }
      if (w == VK_F1 && msg == WM_KEYDOWN) {
        HELPINFO hi{};
        hi.cbSize = sizeof hi;
        hi.iContextType = HELPINFO_WINDOW;
        HWND focus = GetFocus();
        // Help is asked about the control with the focus; without one, about this window.
        HWND item = focus ? focus : h;
        hi.iCtrlId = static_cast<int>(GetWindowLongPtrA(item, GWLP_ID));
        hi.hItemHandle = item;
        hi.dwContextId = 0;
        GetCursorPos(&hi.MousePos);
        SendCore(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi), unicode, 0, INFINITE, nullptr, false);
        return 0;
      }
      if (msg == WM_SYSKEYDOWN && w == VK_F4) {
        // Alt+F4 in a child closes its top-level window. Going through WM_SYSCOMMAND keeps the
        // greyed check on SC_CLOSE in force.
        HWND top = GetAncestor(h, GA_ROOT);
        SendCore(top ? top : h, WM_SYSCOMMAND, SC_CLOSE, 0, unicode, 0, INFINITE, nullptr, false);
        return 0;
      }
      return 0;
    case WM_KEYUP:
      if (w == VK_APPS) {
        SendCore(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), static_cast<LPARAM>(static_cast<DWORD>(-1)), unicode,
                 0, INFINITE, nullptr, false);
      }
      return 0;
    // Disabled windows and those without a vertical bar fall through to the cases below, so a
    // child hands the wheel to its parent.
    case WM_MOUSEWHEEL:
      // A window with a vertical bar scrolls by three lines a notch.
      if ((GetWindowLongA(h, GWL_STYLE) & (WS_VSCROLL | WS_DISABLED)) == WS_VSCROLL) {
        int delta = GET_WHEEL_DELTA_WPARAM(w);
        int notches = delta / WHEEL_DELTA;
        // Division drops a part of a notch, so a small turn counts as a whole one: a delta of 30
        // gives 1, while -240 gives -2 and, at three lines, six SB_LINEDOWN messages.
        if (notches == 0 && delta != 0) notches = delta > 0 ? 1 : -1;
        // Stays in force if the query below doesn't write a value.
        UINT lines = 3;
        SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        int code = notches > 0 ? SB_LINEUP : SB_LINEDOWN;
        for (int i = 0; i < std::abs(notches) * static_cast<int>(lines); ++i)
          SendCore(h, WM_VSCROLL, MAKEWPARAM(code, 0), 0, unicode, 0, INFINITE, nullptr, false);
        if (notches) SendCore(h, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0, unicode, 0, INFINITE, nullptr, false);
        return 0;
      }
      [[fallthrough]];
    case WM_CONTEXTMENU:
    case WM_HELP: {
      // A child passes these to its parent.
      HWND parent = nullptr;
      // GetParent can also answer the owner of a popup; the style check keeps the message from
      // going there.
      if (GetWindowLongA(h, GWL_STYLE) & WS_CHILD) parent = GetParent(h);
      if (parent) return SendCore(parent, msg, w, l, unicode, 0, INFINITE, nullptr, false);
      return 0;
    }
    case WM_IME_CHAR:
      if (!unicode && w > 0xFF) {
        // An ANSI window gets the character as two WM_CHAR messages, lead byte first, the order in
        // which CallProc joins them again.
        SendCore(h, WM_CHAR, (w >> 8) & 0xFF, l, false, 0, INFINITE, nullptr, false);
        SendCore(h, WM_CHAR, w & 0xFF, l, false, 0, INFINITE, nullptr, false);
      } else {
        SendCore(h, WM_CHAR, w, l, unicode, 0, INFINITE, nullptr, false);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system and don't belong to it: 0xF063
      // still means SC_CLOSE, 0xF060.
      switch (w & 0xFFF0) {
        case SC_CLOSE:
          if (SysCommandGreyed(h, SC_CLOSE))
            return 0;  // greyed in the window menu: the close box and Alt+F4 do nothing
          SendCore(h, WM_CLOSE, 0, 0, unicode, 0, INFINITE, nullptr, false);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(h, SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(h, SW_RESTORE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(h, SW_MAXIMIZE);
          return 0;
        case SC_CONTEXTHELP:
          ContextHelpMode(h);
          return 0;
        default:
          return 0;
      }
    // WM_MOVE and WM_SIZE are made here, from the stored client rectangle, so a procedure that
    // keeps this message to itself doesn't get them from this code. A minimised window gets no
    // WM_SIZE.
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(l);
      if (!wp) return 0;
      RECT c;
      DWORD style;
      {
        std::lock_guard<std::mutex> g(ProcLock());
        Wnd* wnd = LocalLocked(h);
        if (!wnd) return 0;
        c = wnd->client;
        style = wnd->style;
      }
      if (!(wp->flags & SWP_NOMOVE))
        SendCore(h, WM_MOVE, 0, MAKELPARAM(c.left, c.top), unicode, 0, INFINITE, nullptr, false);
      if (!(wp->flags & SWP_NOSIZE) && !(style & WS_MINIMIZE))
        SendCore(h, WM_SIZE, (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 MAKELPARAM(c.right - c.left, c.bottom - c.top), unicode, 0, INFINITE, nullptr, false);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair validates the update region; without it WM_PAINT would keep coming back.
      if (BeginPaint(h, &ps)) EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND: {
      HBRUSH b;
      {
        std::lock_guard<std::mutex> g(ProcLock());
        Wnd* wnd = LocalLocked(h);
        b = wnd ? wnd->cls->background : nullptr;
      }
      // Answering 0 tells the sender that the background is still to be erased.
      if (!b || !w) return 0;
      RECT r;
      GetClipBox(reinterpret_cast<HDC>(w), &r);
      FillRect(reinterpret_cast<HDC>(w), &r, b);
      return 1;
    }
    case WM_ACTIVATE:
      // ActivateLocalWindow has made the window active before it sends this, so SetFocus doesn't
      // activate it a second time.
      if (LOWORD(w) != WA_INACTIVE && !IsIconic(h)) SetFocus(h);
      return 0;
    case WM_MOUSEACTIVATE: {
      if (GetWindowLongA(h, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(h);
        // The parent is asked first, and an answer other than 0 from it wins over MA_ACTIVATE.
        LRESULT r = parent ? SendCore(parent, msg, w, l, unicode, 0, INFINITE, nullptr, false) : 0;
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      if (GetWindowLongA(h, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(h);
        // TRUE from the parent means that it has dealt with the cursor, and ends the search.
        if (parent && SendCore(parent, msg, w, l, unicode, 0, INFINITE, nullptr, false)) return TRUE;
      }
      return FALSE;
    }
    case WM_SETREDRAW: {
      std::lock_guard<std::mutex> g(ProcLock());
      if (Wnd* wnd = LocalLocked(h)) wnd->redraw = w != 0;
      return 0;
    }
    case WM_SETICON: {
      std::lock_guard<std::mutex> g(ProcLock());
      Wnd* wnd = LocalLocked(h);
      if (!wnd) return 0;
      // Any kind other than ICON_BIG uses the small slot. The old icon is handed back to the
      // sender and not destroyed here.
      HICON& slot = w == ICON_BIG ? wnd->iconBig : wnd->iconSmall;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(l);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> g(ProcLock());
      Wnd* wnd = LocalLocked(h);
      if (!wnd) return 0;
      return reinterpret_cast<LRESULT>(w == ICON_BIG ? wnd->iconBig : wnd->iconSmall);
    }
    case WM_QUERYDRAGICON: {
      std::lock_guard<std::mutex> g(ProcLock());
      Wnd* wnd = LocalLocked(h);
      return wnd ? reinterpret_cast<LRESULT>(wnd->cls->icon) : 0;
    }
    case WM_NOTIFYFORMAT:
      return IsWindowUnicode(h) ? NFR_UNICODE : NFR_ANSI;
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      LRESULT hit = NonClientHitTest(h, p);
      // Scroll bars lie outside the client area, where the frame test can only say HTBORDER, so
      // such a point is tested against the bars.
      if (hit == HTBORDER) {
        LRESULT bar = ScrollHitTest(h, p);
        if (bar != HTNOWHERE) return bar;
      }
      return hit;
    }
    case WM_NCLBUTTONDOWN:
      // A press on a caption button is finished when NonClientButton answers true, a greyed one
      // included; other presses may be on a scroll bar.
      if (!NonClientButton(h, msg, w, l))
        TrackWindowScrollBar(h, static_cast<int>(w), POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
      return 0;
    case WM_NCPAINT:
      NonClientPaint(h, GetActiveWindow() == h);
      DrawWindowScrollBars(h);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

LRESULT WINAPI DefWindowProcA(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefProc(h, msg, w, l, false); }
LRESULT WINAPI DefWindowProcW(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefProc(h, msg, w, l, true); }

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND h, UINT msg, WPARAM w, LPARAM l) {
  // A procedure never noted is taken to be in the caller's form, so its messages pass unconverted.
  return CallProc(proc, ProcIsUnicode(proc, false), h, msg, w, l, false);
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM w, LPARAM l) {
  return CallProc(proc, ProcIsUnicode(proc, true), h, msg, w, l, true);
}

}  // extern "C"
