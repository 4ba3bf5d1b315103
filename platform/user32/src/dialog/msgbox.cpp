// Message boxes: a real "#32770" dialog the layer lays out from a template
// it writes in memory, so a box is worked as any dialog is (click, Enter,
// the dialog manager, a script, the idle rule). The text sits in static
// control 0xFFFF, word-wrapped within 280 dialog units; the icon beside it;
// the buttons with the system's Chinese texts in a centred row below.
// Escape and the close box answer only a box that has Cancel; headless and
// unanswered, a box ends with Cancel when it has one, else its default
// button. Every box is journalled with its answer and who gave it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/dialog.h"
#include "internal/ui.h"
#include "internal/uiscript.h"

namespace tl::ui {

std::string Quote(const std::u16string& s);

namespace {

// `text` is the UTF-16 label put into the template; `name` is read by IdName for the journal line.
struct BoxButton {
  int id;
  const char16_t* text;
  const char* name;
};
constexpr BoxButton kOk{IDOK, u"确定", "IDOK"};
constexpr BoxButton kCancel{IDCANCEL, u"取消", "IDCANCEL"};
constexpr BoxButton kYes{IDYES, u"是(&Y)", "IDYES"};
constexpr BoxButton kNo{IDNO, u"否(&N)", "IDNO"};
constexpr BoxButton kRetry{IDRETRY, u"重试(&R)", "IDRETRY"};
constexpr BoxButton kAbort{IDABORT, u"中止(&A)", "IDABORT"};
constexpr BoxButton kIgnore{IDIGNORE, u"忽略(&I)", "IDIGNORE"};

// The order matters twice: it is the left-to-right order of the row, and the index that the
// MB_DEFMASK bits pick from. A type with no case here gets a lone OK.
std::vector<BoxButton> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {kOk, kCancel};
    case MB_ABORTRETRYIGNORE:
      return {kAbort, kRetry, kIgnore};
    case MB_YESNOCANCEL:
      return {kYes, kNo, kCancel};
    case MB_YESNO:
      return {kYes, kNo};
    case MB_RETRYCANCEL:
      return {kRetry, kCancel};
    default:
      return {kOk};
  }
}

// "0" covers an answer that is no button id, such as the 0 RunBox keeps when the dialog could not
// be created.
const char* IdName(int id) {
  for (const BoxButton& b : {kOk, kCancel, kYes, kNo, kRetry, kAbort, kIgnore})
    if (b.id == id) return b.name;
  return "0";
}

// Builds a dialog template in memory, byte by byte in little-endian order. It checks nothing: the
// caller must write the header fields in template order, then exactly as many items as the header
// announced.
class TemplateWriter {
 public:
  // Keeps the low 16 bits of `w`, low byte first, so 0x1234 is stored as 34 12.
  void Word(uint32_t w) {
    b_.push_back(static_cast<uint8_t>(w));
    b_.push_back(static_cast<uint8_t>(w >> 8));
  }
  void Dword(uint32_t d) {
    Word(d & 0xFFFF);
    Word(d >> 16);
  }
  // The closing zero word is part of the format, so an empty string still takes two bytes.
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  void Align4() {
    while (b_.size() % 4) b_.push_back(0);
  }
  void Item(DWORD style, int x, int y, int cx, int cy, int id, uint16_t cls, const std::u16string& title) {
    // Each item header has to start on a 4-byte boundary counted from the template's start. After
    // 50 bytes, two zeros are added and the item begins at 52.
    Align4();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<uint16_t>(x));
    Word(static_cast<uint16_t>(y));
    Word(static_cast<uint16_t>(cx));
    Word(static_cast<uint16_t>(cy));
    Word(static_cast<uint16_t>(id));
    // 0xFFFF says that a predefined class number follows instead of a class name: 0x80 is a
    // button, 0x82 a static.
    Word(0xFFFF);
    Word(cls);
    Text(title);
    // No creation data follows the title.
    Word(0);
  }
  std::vector<uint8_t>& Bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Shared by RunBox and BoxProc through a raw pointer. It lives on RunBox's stack, which is enough
// because the modal loop runs inside that call.
struct Box {
  UINT type;
  std::vector<BoxButton> buttons;
  bool hasCancel;
};

INT_PTR CALLBACK BoxProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: {
      // WM_COMMAND finds the Box through this slot, so it is filled before anything below can
      // cause a notification.
      SetWindowLongPtrA(h, DWLP_USER, l);
      auto* box = reinterpret_cast<const Box*>(l);
      // MB_DEFBUTTON2 is 0x100, giving index 1. An index past the last button falls back to the
      // first. RunBox repeats this rule for the BS_DEFPUSHBUTTON style, so the two must stay in
      // step or focus and default button differ.
      size_t def = ((box->type & MB_DEFMASK) >> 8);
      if (def >= box->buttons.size()) def = 0;
      if (HWND b = GetDlgItem(h, box->buttons[def].id)) SetFocus(b);
      LPCSTR icon = nullptr;
      switch (box->type & MB_ICONMASK) {
        case MB_ICONHAND:
          icon = IDI_HAND;
          break;
        case MB_ICONQUESTION:
          icon = IDI_QUESTION;
          break;
        case MB_ICONEXCLAMATION:
          icon = IDI_EXCLAMATION;
          break;
        case MB_ICONASTERISK:
          icon = IDI_ASTERISK;
          break;
        default:
          break;
      }
      // 20 is the id RunBox gives the icon static; both places must change together.
      if (icon) SendDlgItemMessageA(h, 20, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, icon)), 0);
      if (box->type & (MB_TOPMOST | MB_SYSTEMMODAL))
        SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      if (box->type & MB_SETFOREGROUND) SetForegroundWindow(h);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* box = reinterpret_cast<const Box*>(GetWindowLongPtrA(h, DWLP_USER));
      // The slot is still null for a command sent before WM_INITDIALOG. BN_CLICKED is 0, so the
      // IDOK and IDCANCEL that the dialog manager sends for Enter and Escape pass this test as
      // well.
      if (!box || HIWORD(w) != BN_CLICKED) return FALSE;
      int id = LOWORD(w);
      if (id == IDCANCEL && !box->hasCancel) return TRUE;  // Escape and close: no Cancel, no answer
      // An id that belongs to none of the box's buttons is swallowed and leaves the box open.
      for (const BoxButton& b : box->buttons)
        if (b.id == id) EndDialog(h, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Pixels of a text laid out as the box's static shows it.
SIZE MeasureText(HFONT font, const std::u16string& text, int maxWidth) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, maxWidth, 0};
  // DT_CALCRECT draws nothing and only resizes `r`. DT_NOPREFIX pairs with SS_NOPREFIX on the text
  // static, so an ampersand is measured as the character it is shown as.
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Measures the text, computes the layout, writes the template, then runs the dialog modally and
// journals the result. Returns the answering button's id, or 0 if no dialog was created.
int RunBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  Box box{type, ButtonsOf(type), false};
  for (const BoxButton& b : box.buttons) box.hasCancel |= b.id == IDCANCEL;
  size_t def = (type & MB_DEFMASK) >> 8;
  if (def >= box.buttons.size()) def = 0;

  // Layout in dialog units of the box's font (宋体 9: base units 6 x 13).
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 134, 0, 0, 0, 0, reinterpret_cast<LPCWSTR>(u"宋体"));
  // These values stand if the font cannot be measured.
  int bx = 6, by = 13;
  {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE sz{};
    TEXTMETRICA tm{};
    if (GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &sz) &&
        GetTextMetricsA(dc, &tm) && sz.cx > 0 && tm.tmHeight > 0) {
      // Average letter width, rounded to nearest: 312 pixels for the 52 letters gives 312 / 26 =
      // 12, then (12 + 1) / 2 = 6.
      bx = static_cast<int>((sz.cx / 26 + 1) / 2);
      by = static_cast<int>(tm.tmHeight);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  // Pixels to dialog units, rounded up so the static is never smaller than the measured text: with
  // bx = 6, 100 pixels become (400 + 5) / 6 = 67 units.
  auto duX = [&](int px) { return (px * 4 + bx - 1) / bx; };
  auto duY = [&](int px) { return (px * 8 + by - 1) / by; };
  // The wrap limit in pixels: 280 units at bx = 6 are 420.
  SIZE textPx = MeasureText(font, text, MulDiv(280, bx, 4));
  DeleteObject(font);
  const int margin = 7, iconW = 21, iconH = 20, buttonW = 50, buttonH = 14, gap = 4;
  bool icon = (type & MB_ICONMASK) != 0;
  int textX = margin + (icon ? iconW + margin : 0);
  int textW = std::max(duX(static_cast<int>(textPx.cx)), 8), textH = std::max(duY(static_cast<int>(textPx.cy)), 8);
  // Text shorter than the icon is centred against it: a height of 8 gives 7 + (20 - 8) / 2 = 13.
  int textY = margin + (icon && textH < iconH ? (iconH - textH) / 2 : 0);
  int contentBottom = std::max(textY + textH, icon ? margin + iconH : 0);
  // Three buttons take 3 * 50 + 2 * 4 = 158 units, so the box is at least 172 wide.
  int rowW = static_cast<int>(box.buttons.size()) * buttonW + (static_cast<int>(box.buttons.size()) - 1) * gap;
  int width = std::max(textX + textW + margin, rowW + 2 * margin);
  int rowY = contentBottom + margin + 2;
  int height = rowY + buttonH + margin;

  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_3DLOOK;
  if (type & MB_SETFOREGROUND) style |= DS_SETFOREGROUND;
  TemplateWriter tw;
  tw.Dword(style);
  tw.Dword((type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0);
  // Must equal the number of Item calls below: the text, the buttons and, if present, the icon.
  tw.Word(static_cast<uint32_t>(box.buttons.size() + (icon ? 2 : 1)));
  tw.Word(0);
  tw.Word(0);
  tw.Word(static_cast<uint32_t>(width));
  tw.Word(static_cast<uint32_t>(height));
  tw.Word(0);  // menu
  tw.Word(0);  // class
  tw.Text(caption);
  // DS_SETFONT makes the point size and face name part of the header. They have to match the font
  // measured above, or the text no longer fits its static.
  tw.Word(9);
  tw.Text(u"宋体");
  if (icon) tw.Item(SS_ICON | WS_GROUP, margin, margin, iconW, iconH, 20, 0x82, u"");
  tw.Item(SS_LEFT | SS_NOPREFIX | WS_GROUP, textX, textY, textW, textH, 0xFFFF, 0x82, text);
  int x = (width - rowW) / 2;
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    // WS_GROUP on the first button alone ends the text's group and makes the row one group for the
    // arrow keys.
    DWORD bs = (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    tw.Item(bs, x, rowY, buttonW, buttonH, box.buttons[i].id, 0x80, box.buttons[i].text);
    x += buttonW + gap;
  }

  // A child window given as owner is replaced by its top-level window; the desktop counts as no
  // owner.
  HWND top = owner && owner != GetDesktopWindow() && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
  // A task-modal box without an owner disables the thread's other windows.
  std::vector<HWND> disabled;
  if (!top && (type & MB_TASKMODAL)) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM l) -> BOOL {
          // Windows already disabled are left out, so they stay disabled afterwards. The list is
          // taken before the dialog exists, which keeps the box itself off it.
          if (IsWindowEnabled(h)) reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled));
    for (HWND h : disabled) EnableWindow(h, FALSE);
  }
  HWND dlg = CreateFromTemplate(nullptr, tw.Bytes().data(), tw.Bytes().size(), top, BoxProc,
                                reinterpret_cast<LPARAM>(&box), 0, true, false);
  int answer = 0;
  bool byIdle = false, byScript = false;
  if (dlg) {
    // The answer handed to RunModal for the idle case: Cancel if there is one, else the default
    // button.
    UINT idleId = box.hasCancel ? IDCANCEL : static_cast<UINT>(box.buttons[def].id);
    answer = static_cast<int>(RunModal(dlg, top, idleId, &byIdle));
    byScript = script::Answered(dlg);
  }
  // Runs even when creation failed, so the thread's windows are not left disabled. A window may
  // have been destroyed while the box was up, hence IsWindow.
  for (HWND h : disabled)
    if (IsWindow(h)) EnableWindow(h, TRUE);
  char fields[64];
  snprintf(fields, sizeof fields, "owner=%x style=0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)),
           type);
  std::string f = std::string(fields) + " caption=" + Quote(caption) + " text=" + Quote(text) +
                  " answer=" + IdName(answer) + " by=" + (byIdle ? "idle" : byScript ? "script" : "user");
  TlUiJournal("message-box", f.c_str());
  return answer;
}

}  // namespace

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

// An owner that fails CheckWindow returns 0 with no box and no journal entry. Null text shows as
// empty, while a null caption gets the default title; an empty caption stays empty.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (owner && owner != GetDesktopWindow() && !CheckWindow(owner)) return 0;
  std::u16string t = text ? FromWide(text) : std::u16string();
  std::u16string c = caption ? FromWide(caption) : std::u16string(u"错误");
  return RunBox(owner, t, c, type);
}

// Same rules as MessageBoxW, with the strings converted from ANSI first.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (owner && owner != GetDesktopWindow() && !CheckWindow(owner)) return 0;
  std::u16string t = text ? FromAnsi(text) : std::u16string();
  std::u16string c = caption ? FromAnsi(caption) : std::u16string(u"错误");
  return RunBox(owner, t, c, type);
}

// The language id is ignored.
int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD) {
  return MessageBoxA(owner, text, caption, type);
}

}  // extern "C"
