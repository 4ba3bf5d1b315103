// Dialogs from templates, modal runs and the dialog procedure of the layer.
//
// A dialog is made as the platform makes it: the window (hidden), the
// application's procedure set, WM_SETFONT with the template's font, the
// controls in template order each with that font, WM_INITDIALOG with the
// caller's value and the first tab stop, then the focus and, for a visible
// template or a modal run, the showing. Sizes come from the font's base
// units: x and widths scale by base x / 4, y and heights by base y / 8, each
// with MulDiv rounding.
//
// A modal run disables the owner, pumps the thread's queue through the
// dialog manager until EndDialog, and enables and activates the owner again.
// Headless, a run that has had no input for TESSALINE_UI_IDLE_MS (scaled,
// 10000 by default) is ended as a user who gives up ends it: Escape.
#include "internal/dialog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/clock.h"
#include "internal/display.h"
#include "internal/ui.h"
#include "internal/uiscript.h"

namespace tl::ui {

// Builds dialog windows from templates and steers their keyboard, focus and default button.
// CreateFromTemplate parses the template, registers a DlgState under the window handle, makes the
// controls and sends WM_INITDIALOG; RunModal then pumps messages until EndDialog marks that record
// as ended. IsDialogMessageCore turns Tab, arrows, Enter, Escape and mnemonics into focus moves
// and button commands, with Flatten giving the order of the controls. DefDlg calls the
// application's procedure first and handles what that leaves. The record is shared, so a modal
// loop can still read the result after the window has gone.
thread_local DWORD g_creatingTemplateId = 0;
std::string Quote(const std::u16string& s);

namespace {

// What the layer knows about one dialog beyond its window. EndDialog sets ended and result, and
// RunModal polls them; defId is 0 while no default button is known; savedFocus is the control to
// return to when the dialog becomes active again.
struct DlgState {
  HFONT font = nullptr;
  bool ownFont = false;
  // Pixels for 4 horizontal and 8 vertical dialog units. MapDialogRect uses the same pair as the
  // creation, so its results match the placed controls.
  int baseX = 6, baseY = 13;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  UINT defId = 0;
  HWND savedFocus = nullptr;
  DWORD templateId = 0;
};
using StatePtr = std::shared_ptr<DlgState>;

// Guards the map, not the fields of a record: StateOf copies the shared pointer under the lock,
// and its callers then use the record without it.
std::mutex& StateLock() {
  static std::mutex mu;
  return mu;
}
std::map<HWND, StatePtr>& States() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* states = new std::map<HWND, StatePtr>;
  return *states;
}
StatePtr StateOf(HWND h) {
  std::lock_guard<std::mutex> g(StateLock());
  auto it = States().find(h);
  return it == States().end() ? nullptr : it->second;
}

// The base units of a font: the average width of the 52 ASCII letters,
// rounded as the platform rounds it, and the text height.
void BaseUnits(HFONT font, int* bx, int* by) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  SIZE sz{};
  TEXTMETRICA tm{};
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  bool ok = GetTextExtentPoint32A(dc, kLetters, 52, &sz) && GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  if (!ok || sz.cx <= 0 || tm.tmHeight <= 0) {
    *bx = 6;
    *by = 13;
    return;
  }
  *bx = static_cast<int>((sz.cx / 26 + 1) / 2);
  *by = static_cast<int>(tm.tmHeight);
}

// Reads the control's own style bits instead of asking whether it is visible on screen, because
// CreateFromTemplate looks for the first tab stop while the dialog itself is still hidden.
bool IsTabCandidate(HWND h, bool needTabStop) {
  LONG st = GetWindowLongA(h, GWL_STYLE);
  if (!(st & WS_VISIBLE) || (st & WS_DISABLED)) return false;
  return !needTabStop || (st & WS_TABSTOP);
}

// The dialog's controls in tab order: children in z-order, the children of
// a control parent (a page of a sheet) in its place.
void Flatten(HWND parent, std::vector<HWND>* out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG ex = GetWindowLongA(c, GWL_EXSTYLE);
    LONG st = GetWindowLongA(c, GWL_STYLE);
    // A visible, enabled control parent is replaced by its children and is not listed itself. A
    // hidden or disabled one is listed as a plain child without its children, and IsTabCandidate
    // then turns it down, so the controls on a hidden page are out of reach.
    if ((ex & WS_EX_CONTROLPARENT) && (st & WS_VISIBLE) && !(st & WS_DISABLED)) {
      Flatten(c, out);
    } else {
      out->push_back(c);
    }
  }
}

// Goes up to the top-level window, since a control inside a window cannot own a dialog. No parent,
// or the desktop, means no owner, and then nothing gets disabled during a modal run.
HWND OwnerFor(HWND parent) {
  if (!parent || parent == GetDesktopWindow()) return nullptr;
  HWND root = GetAncestor(parent, GA_ROOT);
  return root ? root : parent;
}

int IdleLimitMs() {
  const char* env = getenv("TESSALINE_UI_IDLE_MS");
  if (env && *env) {
    char* end = nullptr;
    long v = strtol(env, &end, 10);
    // Accepts only a whole positive number: "5000" counts, while "5s", "0" and "-1" fall back to
    // the default. The cap keeps a large value within an int.
    if (end && !*end && v > 0) return static_cast<int>(std::min<long>(v, 0x7FFFFFFF));
  }
  return 10000;
}

bool Headless() { return display::Headless(); }

// Timers, paints and other messages do not count as input, so a dialog that animates by itself
// still reaches the idle limit.
bool IsInputMessage(UINT m) {
  return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_IME_CHAR;
}

void JournalDialog(const char* event, HWND dlg, const std::string& extra) {
  char hw[32];
  snprintf(hw, sizeof hw, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(dlg)));
  WCHAR title[256] = {};
  GetWindowTextW(dlg, title, 256);
  std::string f = std::string("hwnd=") + hw + " title=" + Quote(reinterpret_cast<const char16_t*>(title));
  // The template id comes from the record, so the entry for a dialog that is already destroyed
  // lacks it, as does one for a dialog without a numeric template.
  if (StatePtr st = StateOf(dlg))
    if (st->templateId) f += " template=" + std::to_string(st->templateId);
  if (!extra.empty()) f += " " + extra;
  TlUiJournal(event, f.c_str());
}

// Whether a rectangle of dialog units, in pixels of base units bx, by (a
// frame of fw, fh pixels around it), is one a window can be.
bool InPixels(int x, int y, int cx, int cy, int bx, int by, int fw, int fh) {
  constexpr int64_t kMaxSide = 32767, kMaxBytes = int64_t{256} << 20;
  // Rounded as MulDiv rounds the pixels the window is made with.
  auto scale = [](int64_t v, int64_t base, int64_t d) {
    int64_t n = v * base;
    // Half the divisor is added away from zero: 5 units at base 6 are 30 / 4 = 7.5 and give (30 +
    // 2) / 4 = 8, and -5 units give -8. The 64-bit type keeps the products from overflowing.
    return (n >= 0 ? n + d / 2 : n - d / 2) / d;
  };
  int64_t left = scale(x, bx, 4), top = scale(y, by, 8);
  int64_t w = scale(cx, bx, 4) + fw, h = scale(cy, by, 8) + fh;
  auto side = [&](int64_t v) { return v >= -kMaxSide - 1 && v <= kMaxSide; };
  // The sides alone are not enough, as 32767 by 32767 pixels would pass them. With 4 bytes a pixel
  // the limit lets 8192 by 8192 through exactly.
  return w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide && side(left) && side(top) && side(left + w) &&
         side(top + h) && w * h * 4 <= kMaxBytes;
}

bool LoadTemplate(HINSTANCE inst, LPCSTR name, const void** data, DWORD* size) {
  HRSRC r = FindResourceA(inst, name, RT_DIALOG);
  if (!r) return false;  // the loader's error stands
  HGLOBAL g = LoadResource(inst, r);
  *data = g ? LockResource(g) : nullptr;
  *size = SizeofResource(inst, r);
  return *data != nullptr;
}

// A W resource name as the A loader takes it.
std::string NameOf(LPCWSTR name, LPCSTR* out) {
  if (IS_INTRESOURCE(name)) {
    *out = reinterpret_cast<LPCSTR>(name);
    return std::string();
  }
  std::string s = ToAnsi(FromWide(name));
  *out = nullptr;
  return s;
}

}  // namespace

// Makes the dialog and its controls, and returns null with nothing left behind if the template or
// a control is refused. The record must be registered before the first message that needs it, and
// the showing comes after WM_INITDIALOG so that the user does not see a half-filled dialog.
HWND CreateFromTemplate(HINSTANCE inst, const void* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                        DWORD templateId, bool modal, bool asChild) {
  DlgTemplate t;
  if (!ParseDialogTemplate(data, size, &t)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (asChild) {
    // A page of a property sheet: a control-parent child whatever its
    // template says, shown by the sheet.
    t.style &= ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_BORDER | WS_VISIBLE | WS_DISABLED |
                 DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND);
    // DS_CONTROL makes the code below drop the caption and add WS_EX_CONTROLPARENT, which is what
    // lets Flatten go into the page.
    t.style |= WS_CHILD | DS_CONTROL;
  }
  EnsureSystemClasses();
  EnsureControlClasses();
  auto st = std::make_shared<DlgState>();
  st->modal = modal;
  st->templateId = templateId;
  if (t.hasFont) {
    LOGFONTW lf{};
    // Points become pixels at 96 dpi, so 8 points give MulDiv(8, 96, 72) = 11. The minus sign asks
    // for a character height without the internal leading.
    lf.lfHeight = -MulDiv(t.pointSize, 96, 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    // The face name is cut to leave room for the terminator, which the zeroed structure already
    // holds.
    size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
    memcpy(lf.lfFaceName, t.face.data(), n * sizeof(WCHAR));
    st->font = CreateFontIndirectW(&lf);
    st->ownFont = st->font != nullptr;
  }
  BaseUnits(st->font, &st->baseX, &st->baseY);
  // With base units 6 and 13, a button of 50 by 14 units becomes 75 by 23 pixels: 300 / 4, and 182
  // / 8 = 22.75 rounded up.
  auto px = [&](int v) { return MulDiv(v, st->baseX, 4); };
  auto py = [&](int v) { return MulDiv(v, st->baseY, 8); };

  DWORD style = t.style & ~WS_VISIBLE;
  DWORD ex = t.exStyle;
  if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (style & DS_CONTEXTHELP) ex |= WS_EX_CONTEXTHELP;
  if (style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    ex |= WS_EX_CONTROLPARENT;
  }
  bool child = style & WS_CHILD;
  HWND owner = child ? parent : OwnerFor(parent);

  RECT r{0, 0, px(t.cx), py(t.cy)};
  // Grows the client rectangle by the frame, so left and top become zero or negative. Adding them
  // to the position below puts the client area, not the frame, at the template's x and y.
  AdjustWindowRectEx(&r, style, FALSE, ex);
  int w = r.right - r.left, h = r.bottom - r.top;
  // The template is outside input: a dialog or a control that no window can
  // be (past 32767 pixels, or more than 256 MiB of 32-bit pixels) is refused
  // before anything is made.
  bool fits = InPixels(t.x, t.y, t.cx, t.cy, st->baseX, st->baseY, w - px(t.cx), h - py(t.cy));
  for (const DlgItem& it : t.items) fits = fits && InPixels(it.x, it.y, it.cx, it.cy, st->baseX, st->baseY, 0, 0);
  if (!fits) {
    if (st->ownFont) DeleteObject(st->font);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  POINT pos{px(t.x) + r.left, py(t.y) + r.top};
  // A pop-up's position is relative to the client area of its owner unless DS_ABSALIGN says it is
  // in screen coordinates; a child's is already relative to its parent.
  if (!child && !(style & DS_ABSALIGN) && owner) ClientToScreen(owner, &pos);
  if (style & DS_CENTER) {
    RECT area{};
    if (child && parent) {
      GetClientRect(parent, &area);
    } else {
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    pos.x = area.left + (area.right - area.left - w) / 2;
    pos.y = area.top + (area.bottom - area.top - h) / 2;
  }

  std::u16string cls = t.cls.text.empty() ? std::u16string(u"#32770") : t.cls.text;
  // Lets code that runs inside the window creation on this thread read the template id, before the
  // dialog has a record. It is cleared right after, so the controls made next are not taken for
  // that dialog.
  g_creatingTemplateId = templateId;
  HWND dlg = CreateWindowExW(ex, reinterpret_cast<LPCWSTR>(cls.c_str()), reinterpret_cast<LPCWSTR>(t.caption.c_str()),
                             style, pos.x, pos.y, w, h, owner, nullptr, inst, nullptr);
  g_creatingTemplateId = 0;
  if (!dlg) {
    if (st->ownFont) DeleteObject(st->font);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(StateLock());
    // Must come before WM_SETFONT and WM_INITDIALOG: DefDlg stores the font in this record, and
    // EndDialog, called from the application's procedure, fails without it.
    States()[dlg] = st;
  }
  // Set only now, so the application's procedure does not see the messages of the window's
  // creation.
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (st->font) SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);

  for (const DlgItem& it : t.items) {
    std::u16string icls = it.cls.isOrdinal ? std::u16string(PredefinedClassName(it.cls.ordinal)) : it.cls.text;
    std::u16string title = it.title.isOrdinal ? std::u16string() : it.title.text;
    // The id takes the menu parameter, as usual for a child window, and is cut to 16 bits. The
    // template's extra data for the control reaches it as the creation parameter.
    HWND c = CreateWindowExW(it.exStyle | WS_EX_NOPARENTNOTIFY, reinterpret_cast<LPCWSTR>(icls.c_str()),
                             reinterpret_cast<LPCWSTR>(title.c_str()), it.style | WS_CHILD, px(it.x), py(it.y),
                             px(it.cx), py(it.cy), dlg, reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id & 0xFFFF)),
                             inst, it.data.empty() ? nullptr : const_cast<uint8_t*>(it.data.data()));
    if (!c) {
      if (t.style & DS_NOFAILCREATE) continue;
      // Saved first, because destroying the dialog can change the last error the caller is to see.
      DWORD err = GetLastError();
      DestroyWindow(dlg);
      SetLastError(err ? err : ERROR_INVALID_DATA);
      return nullptr;
    }
    if (st->font) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
    if (it.cls.isOrdinal && it.cls.ordinal == 0x82 &&
        ((it.style & SS_TYPEMASK) == SS_ICON || (it.style & SS_TYPEMASK) == SS_BITMAP)) {
      // A picture static's title names its icon or bitmap among the
      // module's resources.
      std::string name;
      // Characters outside ASCII become '?', so a resource with such a name is not found by its
      // text.
      for (char16_t ch : it.title.text) name += ch < 0x80 ? static_cast<char>(ch) : '?';
      LPCSTR what = it.title.isOrdinal ? MAKEINTRESOURCEA(it.title.ordinal) : name.c_str();
      bool named = it.title.isOrdinal || !name.empty();
      if ((it.style & SS_TYPEMASK) == SS_ICON) {
        HICON icon = named ? LoadIconA(inst, what) : nullptr;
        if (icon) SendMessageA(c, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
      } else if (HANDLE bm = named ? LoadImageA(inst, what, IMAGE_BITMAP, 0, 0, LR_SHARED) : nullptr) {
        SendMessageA(c, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bm));
      }
    }
    // The first default push button in template order sets the id, and later ones do not replace
    // it.
    if (!st->defId && (it.cls.isOrdinal && it.cls.ordinal == 0x80) && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      st->defId = it.id & 0xFFFF;
  }

  // Given to WM_INITDIALOG as the control about to get the focus. A nonzero answer lets it happen
  // below; zero means the application has placed the focus itself.
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  LRESULT init = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The application may have destroyed the dialog while it handled WM_INITDIALOG. If it only
  // called EndDialog, the window stays but is neither focused nor shown here.
  if (!IsWindow(dlg)) return nullptr;
  if (init && first && !st->ended) DialogSetFocus(dlg, first);
  if ((t.style & WS_VISIBLE) && !st->ended) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    UpdateWindow(dlg);
  }
  if ((t.style & DS_SETFOREGROUND) && !child && !st->ended) SetForegroundWindow(dlg);
  return dlg;
}

// Runs a made dialog to its end and destroys it. It returns the EndDialog value, 0 if the loop
// stopped for another reason, and -1 for a window without a record. The shared record is held
// throughout, so it outlives the window.
INT_PTR RunModal(HWND dlg, HWND owner, UINT idleId, bool* endedByIdle) {
  if (endedByIdle) *endedByIdle = false;
  StatePtr st = StateOf(dlg);
  if (!st) return -1;
  bool disabled = false;
  // Remembers whether this run did the disabling: an owner that an outer dialog had already
  // disabled must stay so when this one ends.
  if (owner && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    disabled = true;
  }
  JournalDialog("dialog-begin", dlg, "");
  // An EndDialog during WM_INITDIALOG skips both the showing and the loop, and its result is
  // returned directly.
  if (!st->ended) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    UpdateWindow(dlg);
  }
  const bool headless = Headless();
  const uint64_t idle = static_cast<uint64_t>(IdleLimitMs());
  uint64_t lastInput = NowMs();
  bool idleTried = false;
  while (!st->ended && IsWindow(dlg)) {
    MSG m;
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));  // the caller's loop still sees it
        break;
      }
      if (IsInputMessage(m.message)) {
        lastInput = NowMs();
        idleTried = false;
      }
      // A true answer means the message has been used up or dispatched already, so dispatching it
      // here as well would deliver it twice.
      if (!IsDialogMessageA(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      continue;
    }
    uint64_t now = NowMs();
    // The inner minimum keeps lastInput from passing now, which would make the unsigned difference
    // below wrap to a huge idle time.
    lastInput = std::max(lastInput, std::min(now, script::LastActivityMs()));  // a script step is a user at work
    // One attempt for each quiet spell: if the dialog stays open, idleTried blocks a second
    // attempt until new input arrives.
    if (headless && !idleTried && now - lastInput >= idle) {
      // Nobody is there to answer: give up as a user would (Escape, or the
      // button the caller names).
      idleTried = true;
      JournalDialog("idle-end", dlg, idleId == IDCANCEL ? "key=Escape" : "button=" + std::to_string(idleId));
      HWND button = GetDlgItem(dlg, static_cast<int>(idleId));
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(idleId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      if (st->ended && endedByIdle) *endedByIdle = true;
      if (!st->ended && IsWindow(dlg)) JournalDialog("idle-stays", dlg, "");
      continue;
    }
    // Sleeps just until the limit: with a limit of 10000 and input 4000 ms ago it waits 6000. With
    // no limit to watch, or after the attempt, only a message ends the wait.
    DWORD wait = idleTried || !headless ? INFINITE : static_cast<DWORD>(lastInput + idle - now);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
  }
  INT_PTR result = st->ended ? st->result : 0;
  // The owner is enabled before the dialog is destroyed. In the other order the system would find
  // the owner disabled when it picks the next active window and could activate a window of another
  // program.
  if (disabled) EnableWindow(owner, TRUE);
  JournalDialog("dialog-end", dlg, "code=" + std::to_string(static_cast<long long>(result)));
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

namespace {

INT_PTR DialogBoxCore(HINSTANCE inst, const void* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                      DWORD templateId) {
  HWND owner = OwnerFor(parent);
  HWND dlg = CreateFromTemplate(inst, data, size, parent, proc, param, templateId, true, false);
  if (!dlg) return -1;
  return RunModal(dlg, owner, IDCANCEL, nullptr);
}

HWND FindDefaultButton(HWND dlg) {
  std::vector<HWND> all;
  Flatten(dlg, &all);
  for (HWND c : all)
    if (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return c;
  return nullptr;
}

// The default id the dialog answers DM_GETDEFID with (0 for none).
UINT DefaultId(HWND dlg) {
  LRESULT r = SendMessageA(dlg, DM_GETDEFID, 0, 0);
  // The mark in the high word tells an answer with an id from a plain 0, which means that the
  // dialog has none.
  return HIWORD(r) == DC_HASDEFID ? LOWORD(r) : 0;
}

// Acts only on a push button in the opposite state, as its dialog code tells. Other controls are
// left alone, and a button that is already right is not redrawn.
void SetButtonDefault(HWND b, bool def) {
  LRESULT code = SendMessageA(b, WM_GETDLGCODE, 0, 0);
  if (def && (code & DLGC_UNDEFPUSHBUTTON)) SendMessageA(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  if (!def && (code & DLGC_DEFPUSHBUTTON)) SendMessageA(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
}

// The character after a single '&' of a text, folded to upper case; 0 for
// none.
int Mnemonic(HWND h) {
  char buf[256];
  int n = GetWindowTextA(h, buf, sizeof buf);
  // "Save &As" gives 'A', while "R&&D" gives 0 because the doubled sign stands for a literal one.
  // The bound keeps buf[i + 1] inside the text, so an '&' at the end counts for nothing.
  for (int i = 0; i + 1 < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c >= 0x81 && c <= 0xFE) {  // a double-byte character: skip its trail byte
      ++i;
      continue;
    }
    if (c != '&') continue;
    unsigned char next = static_cast<unsigned char>(buf[i + 1]);
    if (next == '&') {
      ++i;
      continue;
    }
    return (next >= 'a' && next <= 'z') ? next - 'a' + 'A' : next;
  }
  return 0;
}

// Alt+letter or a letter the focused control does not take: the control
// whose text has that mnemonic acts (a button is clicked, a label gives the
// focus to the next control).
bool DoMnemonic(HWND dlg, int ch) {
  if (ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  std::vector<HWND> all;
  Flatten(dlg, &all);
  for (size_t i = 0; i < all.size(); ++i) {
    HWND c = all[i];
    if (!IsTabCandidate(c, false)) continue;
    LRESULT code = SendMessageA(c, WM_GETDLGCODE, 0, 0);
    LONG st = GetWindowLongA(c, GWL_STYLE);
    // Under SS_NOPREFIX a label shows its '&' as text, so it names no key. The button test is
    // needed because the same style bit means something else on a button.
    if ((code & DLGC_STATIC) && (st & SS_NOPREFIX) && !(code & DLGC_BUTTON)) continue;
    if (Mnemonic(c) != ch) continue;
    if (code & DLGC_BUTTON) {
      DialogSetFocus(dlg, c);
      SendMessageA(c, BM_CLICK, 0, 0);
      return true;
    }
    // A match that is neither a button nor a static, such as an edit field holding "&x" as its
    // content, falls through and the search goes on.
    if (code & DLGC_STATIC) {
      // A label or a group box: the next control that can take the focus.
      for (size_t k = i + 1; k < all.size(); ++k) {
        if (!IsTabCandidate(all[k], false)) continue;
        if (SendMessageA(all[k], WM_GETDLGCODE, 0, 0) & DLGC_STATIC) continue;
        DialogSetFocus(dlg, all[k]);
        return true;
      }
      return true;
    }
  }
  return false;
}

// A disabled button beeps and sends nothing. An id without a control still sends its command, with
// a null handle, so Enter works in a dialog that has no OK button.
void PressButton(HWND dlg, UINT id) {
  HWND b = GetDlgItem(dlg, static_cast<int>(id));
  if (b && !IsWindowEnabled(b)) {
    MessageBeep(0);
    return;
  }
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
}

bool IsDialogMessageCore(HWND dlg, LPMSG m) {
  if (!dlg || !m || !IsWindow(dlg)) return false;
  // Messages for other windows, and thread messages without a window, are left to the caller's own
  // loop.
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return false;
  HWND focus = GetFocus();
  HWND target = m->hwnd;
  switch (m->message) {
    case WM_KEYDOWN: {
      LRESULT code = SendMessageA(target, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
      // Leaving the inner switch leads to the dispatch at the end, so a key the control asks for
      // reaches it unchanged. The tests for Tab and the arrows work the same way.
      if (code & DLGC_WANTALLKEYS) break;
      switch (m->wParam) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          bool back = GetKeyState(VK_SHIFT) & 0x8000;
          HWND next = GetNextDlgTabItem(dlg, focus && IsChild(dlg, focus) ? focus : nullptr, back);
          if (next) DialogSetFocus(dlg, next);
          return true;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          if (!focus || !IsChild(dlg, focus)) break;
          bool back = m->wParam == VK_LEFT || m->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dlg, focus, back);
          if (next && next != focus) {
            DialogSetFocus(dlg, next);
            // Moving onto a radio button also clicks it, so the choice follows the focus through
            // the group.
            if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
          }
          return true;
        }
        case VK_RETURN: {
          LRESULT fc = focus && IsChild(dlg, focus) ? SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
          // A focused push button takes Enter ahead of the dialog's default. If it is disabled,
          // the key is used up without effect.
          if (fc & DLGC_DEFPUSHBUTTON || fc & DLGC_UNDEFPUSHBUTTON) {
            if (IsWindowEnabled(focus)) SendMessageA(focus, BM_CLICK, 0, 0);
            return true;
          }
          UINT id = DefaultId(dlg);
          PressButton(dlg, id ? id : IDOK);
          return true;
        }
        case VK_ESCAPE:
          SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
          return true;
        default:
          break;
      }
      break;
    }
    case WM_CHAR: {
      LRESULT code = SendMessageA(target, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
      // A letter without Alt works as a mnemonic only where the focused control takes no
      // characters, so typing into a field is not hijacked.
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
      if (m->wParam == '\t' || m->wParam == '\r' || m->wParam == 0x1B) return true;  // taken as keys
      if (DoMnemonic(dlg, static_cast<int>(m->wParam))) return true;
      break;
    }
    case WM_SYSCHAR:
      // With Alt held, the control's wishes are not asked. A letter that matches nothing goes on
      // to the window, where it can still open a menu.
      if (DoMnemonic(dlg, static_cast<int>(m->wParam))) return true;
      break;
    default:
      break;
  }
  TranslateMessage(m);
  DispatchMessageA(m);
  return true;
}

}  // namespace

void EnsureControlClasses() { EnsureSystemClasses(); }

HWND DialogOf(HWND ctl) {
  // The nearest dialog that is not a page nested in another dialog (a page
  // is a child with WS_EX_CONTROLPARENT; its keys belong to the sheet).
  HWND found = nullptr;
  for (HWND p = GetAncestor(ctl, GA_PARENT); p && p != GetDesktopWindow(); p = GetAncestor(p, GA_PARENT)) {
    LONG st = GetWindowLongA(p, GWL_STYLE);
    if (StateOf(p)) {
      // Keeps the outermost dialog found so far. For a button on a page, the page is found first
      // and, being a control-parent child, does not end the walk; the sheet around it then
      // replaces it.
      found = p;
      if (!((st & WS_CHILD) && (GetWindowLongA(p, GWL_EXSTYLE) & WS_EX_CONTROLPARENT))) break;
    }
    if (!(st & WS_CHILD)) break;
  }
  return found;
}

void DialogSetFocus(HWND dlg, HWND ctl) {
  (void)dlg;
  if (!ctl) return;
  // Controls that support a selection get all their text selected, so that typing replaces it.
  if (SendMessageA(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(ctl, EM_SETSEL, 0, -1);
  SetFocus(ctl);
}

// Keeps the default frame on one button at a time. A focused push button takes it over; when the
// focus goes to another kind of control, it returns to the dialog's default id. The others are
// cleared before the new one is set.
void DialogFocusMoved(HWND focus) {
  HWND dlg = DialogOf(focus);
  if (!dlg) return;
  LRESULT code = SendMessageA(focus, WM_GETDLGCODE, 0, 0);
  bool isPush = code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
  HWND def = isPush ? focus : GetDlgItem(dlg, static_cast<int>(DefaultId(dlg)));
  std::vector<HWND> all;
  Flatten(dlg, &all);
  for (HWND c : all)
    if (c != def) SetButtonDefault(c, false);
  if (def) SetButtonDefault(def, true);
}

// The dialog procedure of the layer's dialog class.
LRESULT DefDlg(HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode) {
  auto dlgProc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(h, DWLP_DLGPROC));
  if (dlgProc) {
    // Cleared before the call, so a procedure that reports a message as handled without setting a
    // result yields 0 instead of the value of an earlier message.
    SetWindowLongPtrA(h, DWLP_MSGRESULT, 0);
    INT_PTR r = dlgProc(h, msg, w, l);
    if (r) {
      switch (msg) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
          // For these messages the procedure's return value is itself the answer, such as a brush;
          // for the rest it only says handled, and the answer is in DWLP_MSGRESULT.
          return r;
        default:
          return IsWindow(h) ? GetWindowLongPtrA(h, DWLP_MSGRESULT) : 0;
      }
    }
  }
  StatePtr st = StateOf(h);
  switch (msg) {
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      // Posted rather than sent, so WM_CLOSE has returned before the cancel command can end the
      // dialog.
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_INITDIALOG:
      return 0;
    case WM_SETFONT:
      if (st) st->font = reinterpret_cast<HFONT>(w);
      return 0;
    case WM_GETFONT:
      return st ? reinterpret_cast<LRESULT>(st->font) : 0;
    case DM_GETDEFID:
      if (st && st->defId) return MAKELONG(st->defId, DC_HASDEFID);
      // Without a stored id, the first control that currently reports itself as the default button
      // supplies one.
      if (HWND b = FindDefaultButton(h)) return MAKELONG(GetDlgCtrlID(b), DC_HASDEFID);
      return 0;
    case DM_SETDEFID: {
      if (!st) return FALSE;
      HWND old = GetDlgItem(h, static_cast<int>(st->defId));
      st->defId = static_cast<UINT>(w);
      if (old) SetButtonDefault(old, false);
      if (HWND b = GetDlgItem(h, static_cast<int>(w))) SetButtonDefault(b, true);
      return TRUE;
    }
    case DM_REPOSITION: {
      if (GetWindowLongA(h, GWL_STYLE) & WS_CHILD) return 0;
      RECT r, area;
      GetWindowRect(h, &r);
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
      int x = r.left, y = r.top;
      // With a work area 1024 wide, a dialog from 900 to 1100 moves left by 76 to 824. The left
      // and top limits are applied last, so a dialog larger than the area keeps its top left
      // corner in view.
      if (r.right > area.right) x -= r.right - area.right;
      if (r.bottom > area.bottom) y -= r.bottom - area.bottom;
      x = std::max<int>(x, area.left);
      y = std::max<int>(y, area.top);
      if (x != r.left || y != r.top) SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      HWND next;
      // A nonzero low word of l makes w the control itself; otherwise w gives only the direction,
      // with nonzero meaning backwards.
      if (LOWORD(l)) {
        next = reinterpret_cast<HWND>(w);
      } else {
        HWND focus = GetFocus();
        next = GetNextDlgTabItem(h, focus && IsChild(h, focus) ? focus : nullptr, w != 0);
      }
      if (next) DialogSetFocus(h, next);
      return 0;
    }
    case WM_ACTIVATE:
      if (st && LOWORD(w) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(h, f)) st->savedFocus = f;
      } else if (st && st->savedFocus && IsWindow(st->savedFocus) && IsChild(h, st->savedFocus)) {
        SetFocus(st->savedFocus);
        // Returns without the default handling, which would put the focus on the dialog window
        // instead of the restored control.
        return 0;
      }
      break;
    case WM_SETFOCUS: {
      HWND f = st && st->savedFocus && IsWindow(st->savedFocus) ? st->savedFocus : GetNextDlgTabItem(h, nullptr, FALSE);
      if (f) DialogSetFocus(h, f);
      return 0;
    }
    case WM_NCDESTROY: {
      // Runs before the lock is taken, because the mutex is not recursive and a nested call that
      // asks StateOf would block on it.
      LRESULT r = unicode ? DefWindowProcW(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
      std::lock_guard<std::mutex> g(StateLock());
      auto it = States().find(h);
      if (it != States().end()) {
        if (it->second->ownFont) DeleteObject(it->second->font);
        States().erase(it);
      }
      return r;
    }
    default:
      break;
  }
  return unicode ? DefWindowProcW(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

LRESULT WINAPI DefDlgProcA(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefDlg(h, msg, w, l, false); }
LRESULT WINAPI DefDlgProcW(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefDlg(h, msg, w, l, true); }

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // A template in memory has no stated size: the parser stops at its end,
  // and no template of ours is larger than this.
  return DialogBoxCore(inst, tmpl, 1 << 20, parent, proc, param, 0);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const void* data;
  DWORD size;
  if (!LoadTemplate(inst, name, &data, &size)) return -1;
  // A numeric name is kept as the template id for the journal; a text name gives 0, which the
  // journal leaves out.
  return DialogBoxCore(inst, data, size, parent, proc, param, IS_INTRESOURCE(name) ? LOWORD(name) : 0);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  LPCSTR a;
  std::string s = NameOf(name, &a);
  return DialogBoxParamA(inst, a ? a : s.c_str(), parent, proc, param);
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFromTemplate(inst, tmpl, 1 << 20, parent, proc, param, 0, false, false);
}

HWND WINAPI CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const void* data;
  DWORD size;
  if (!LoadTemplate(inst, name, &data, &size)) return nullptr;
  return CreateFromTemplate(inst, data, size, parent, proc, param, IS_INTRESOURCE(name) ? LOWORD(name) : 0, false,
                            false);
}

HWND WINAPI CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  LPCSTR a;
  std::string s = NameOf(name, &a);
  return CreateDialogParamA(inst, a ? a : s.c_str(), parent, proc, param);
}

// Makes a dialog as a page inside another window, hidden at first. Unlike the other creators it
// requires a parent and takes the template's real size from the caller.
HWND WINAPI TlCreateDialogChild(HINSTANCE inst, const void* tmpl, SIZE_T size, HWND parent, DLGPROC proc,
                                LPARAM param) {
  if (!tmpl || !parent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFromTemplate(inst, tmpl, size, parent, proc, param, 0, false, true);
}

// Only marks the dialog as ended; it does not destroy it. RunModal destroys a modal dialog once
// its loop sees the mark, while a modeless one stays visible and remains the application's to
// destroy.
BOOL WINAPI EndDialog(HWND h, INT_PTR result) {
  StatePtr st = StateOf(h);
  if (!st) {
    SetLastError(IsWindow(h) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  st->ended = true;
  st->result = result;
  if (st->modal) {
    ShowWindow(h, SW_HIDE);
    PostMessageA(h, WM_NULL, 0, 0);  // wakes the modal loop
  }
  return TRUE;
}

BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG m) { return IsDialogMessageCore(dlg, m) ? TRUE : FALSE; }
BOOL WINAPI IsDialogMessageW(HWND dlg, LPMSG m) { return IsDialogMessageCore(dlg, m) ? TRUE : FALSE; }

// Looks at direct children only, so controls on a nested page must be asked for through the page.
// With duplicate ids the first in z-order wins.
HWND WINAPI GetDlgItem(HWND dlg, int id) {
  if (!CheckWindow(dlg)) return nullptr;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int max) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    if (buf && max > 0) buf[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, buf, max));
}

BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT value, BOOL sign) {
  char buf[16];
  if (sign) {
    snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  } else {
    snprintf(buf, sizeof buf, "%u", value);
  }
  return SetDlgItemTextA(dlg, id, buf);
}

// Accepts spaces, an optional minus when signed, digits and spaces, and nothing else: " -42 "
// gives -42, while "12a" gives 0. Since 0 is also a valid value, only ok tells a failure apart.
UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL sign) {
  if (ok) *ok = FALSE;
  char buf[64];
  if (!GetDlgItemTextA(dlg, id, buf, sizeof buf)) return 0;
  const char* p = buf;
  while (*p == ' ') ++p;
  bool neg = false;
  if (sign && *p == '-') {
    neg = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    // Checked at each digit, so v cannot overflow however long the text is. The signed limit is
    // one above the largest positive value to let -2147483648 through; the test after the loop
    // refuses that magnitude without a minus.
    if (v > (sign ? 0x80000000ull : 0xFFFFFFFFull)) return 0;  // out of range: not translated
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  if (sign && !neg && v > 0x7FFFFFFF) return 0;
  if (ok) *ok = TRUE;
  return neg ? static_cast<UINT>(-static_cast<int64_t>(v)) : static_cast<UINT>(v);
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM w, LPARAM l) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageA(c, msg, w, l) : 0;
}

BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

// Checks one button and clears the others with ids from first to last. Missing ids are skipped,
// and a check id outside the range leaves them all cleared.
BOOL WINAPI CheckRadioButton(HWND dlg, int first, int last, int check) {
  if (!CheckWindow(dlg)) return FALSE;
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dlg, id)) SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL prev) {
  if (!CheckWindow(dlg)) return nullptr;
  std::vector<HWND> all;
  Flatten(dlg, &all);
  if (all.empty()) return nullptr;
  int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == ctl) at = i;
  if (at < 0) at = prev ? 0 : n - 1;  // so the first step reaches the first or the last
  for (int k = 1; k <= n; ++k) {
    // Adding n * 2 keeps the dividend positive: with n = 3, going back from 0 gives (0 - 1 + 6) %
    // 3 = 2. The last step, k = n, comes back to the starting control.
    int i = prev ? (at - k + n * 2) % n : (at + k) % n;
    if (IsTabCandidate(all[static_cast<size_t>(i)], true)) return all[static_cast<size_t>(i)];
  }
  return ctl && IsTabCandidate(ctl, false) ? ctl : nullptr;
}

HWND WINAPI GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL prev) {
  if (!CheckWindow(dlg)) return nullptr;
  std::vector<HWND> all;
  Flatten(dlg, &all);
  int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == ctl) at = i;
  if (at < 0) return GetNextDlgTabItem(dlg, nullptr, prev);
  // The group: from the control with WS_GROUP at or before `ctl` up to the
  // next control with WS_GROUP.
  int start = at;
  while (start > 0 && !(GetWindowLongA(all[static_cast<size_t>(start)], GWL_STYLE) & WS_GROUP)) --start;
  int end = at + 1;
  while (end < n && !(GetWindowLongA(all[static_cast<size_t>(end)], GWL_STYLE) & WS_GROUP)) ++end;
  int size = end - start;
  for (int k = 1; k < size; ++k) {
    // Steps in a circle within the group. With three radio buttons, forward from the last gives (2
    // + 1) % 3 = 0, the first, and back from the first gives (0 - 1 + 6) % 3 = 2, the last.
    int off = prev ? (at - start - k + size * 2) % size : (at - start + k) % size;
    HWND c = all[static_cast<size_t>(start + off)];
    if (IsTabCandidate(c, false)) return c;
  }
  return ctl;
}

BOOL WINAPI MapDialogRect(HWND dlg, LPRECT r) {
  StatePtr st = StateOf(dlg);
  if (!st || !r) {
    SetLastError(st ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  r->left = MulDiv(r->left, st->baseX, 4);
  r->right = MulDiv(r->right, st->baseX, 4);
  r->top = MulDiv(r->top, st->baseY, 8);
  r->bottom = MulDiv(r->bottom, st->baseY, 8);
  return TRUE;
}

// Uses the system font, so the result fits only dialogs with that font; for others MapDialogRect
// applies the dialog's own units.
LONG WINAPI GetDialogBaseUnits(void) {
  int bx, by;
  BaseUnits(nullptr, &bx, &by);
  return MAKELONG(bx, by);
}

}  // extern "C"
