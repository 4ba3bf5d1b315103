// Property sheets: a "#32770" dialog the layer lays out from a template it
// writes in memory: the tab control (0x3020) as large as the largest page,
// and OK (1), Cancel (2), Apply (0x3021, unless PSH_NOAPPLYNOW) and Help (9,
// with PSH_HASHELP, enabled only while the current page has PSP_HASHELP) in
// a row at the bottom right, 50 x 14 dialog units, 4 apart. Pages are child dialogs made when first shown, each getting
// its own copy of its page record in WM_INITDIALOG. OK asks the current page (PSN_KILLACTIVE) and then every page
// (PSN_APPLY); Cancel asks the current page (PSN_QUERYCANCEL) and tells every page PSN_RESET; each answer comes back
// through the page's DWLP_MSGRESULT. A modal sheet answers 1 after OK, 0 after Cancel and -1 when it cannot be made; a
// modeless one its window, whose PSM_GETCURRENTPAGEHWND is NULL once it has ended.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal/controls.h"

// Turns a PROPSHEETHEADERA into a running dialog. PropertySheetA gathers the page records in a
// Sheet, measures their templates, writes a dialog template with TemplateWriter and hands the
// Sheet to SheetProc, which keeps it from WM_INITDIALOG until WM_NCDESTROY. From there button
// clicks, tab notifications and PSM_ messages lead to Apply, Cancel and Activate, which speak to
// the pages through Tell. A record's bytes must stay where they are while a page window exists,
// since the page is given a pointer into them.
struct _PSP {
  std::vector<uint8_t> bytes;  // the caller's record, dwSize bytes
  PROPSHEETPAGEA* psp() { return reinterpret_cast<PROPSHEETPAGEA*>(bytes.data()); }
};

namespace tl::cc {

namespace {

struct Page {
  HPROPSHEETPAGE rec = nullptr;
  bool own = false;  // made by the sheet from a PROPSHEETPAGE array
  HWND hwnd = nullptr;
  bool refused = false;  // its callback refused creation
};

struct Sheet {
  DWORD flags = 0;
  HWND parent = nullptr;
  HWND hwnd = nullptr;
  HWND tab = nullptr;
  std::vector<Page> pages;
  // Until WM_INITDIALOG this holds the start page asked for; afterwards it is the active page's
  // index, or -1 while there is none.
  int cur = -1;
  bool ended = false;
  PFNPROPSHEETCALLBACK callback = nullptr;
  ~Sheet() {
    // Frees the records the sheet made itself; those passed in as handles are left alone. The
    // early returns of PropertySheetA rely on this to clean up.
    for (Page& p : pages)
      if (p.own) DestroyPropertySheetPage(p.rec);
  }
};

bool ValidPageSize(DWORD size) { return size >= PROPSHEETPAGEA_V1_SIZE && size <= 64 * 1024; }

HPROPSHEETPAGE MakePage(const PROPSHEETPAGEA* src) {
  if (!src || !ValidPageSize(src->dwSize)) return nullptr;
  auto* p = new (std::nothrow) _PSP;
  if (!p) return nullptr;
  // A flat copy: the string, template and resource pointers in the record still point at the
  // caller's memory, which must outlive their use here.
  p->bytes.assign(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<const uint8_t*>(src) + src->dwSize);
  // A shorter, older record is padded with zeros, so the fields it lacks read as null or 0 through
  // psp().
  if (p->bytes.size() < sizeof(PROPSHEETPAGEA)) p->bytes.resize(sizeof(PROPSHEETPAGEA), 0);
  return p;
}

// The page's template and its size (the resource's, or a bound for one in
// memory, which the caller made whole).
const void* PageTemplate(HPROPSHEETPAGE page, size_t* size) {
  PROPSHEETPAGEA* psp = page->psp();
  if (psp->dwFlags & PSP_DLGINDIRECT) {
    *size = 1 << 20;
    return psp->pResource;
  }
  HRSRC r = FindResourceA(psp->hInstance, psp->pszTemplate, RT_DIALOG);
  if (!r) return nullptr;
  *size = SizeofResource(psp->hInstance, r);
  return LockResource(LoadResource(psp->hInstance, r));
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A template's size in dialog units and its caption.
bool TemplateFacts(const void* data, size_t size, int* cx, int* cy, std::u16string* caption) {
  auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < 18) return false;
  // An extended template opens with the words 1 and 0xFFFF. Its header is 26 bytes long with the
  // size at 22 and 24; a plain one has 18 bytes with the size at 14 and 16.
  bool ex = Le16(p) == 1 && Le16(p + 2) == 0xFFFF;
  size_t o = ex ? 26 : 18;
  if (size < o) return false;
  *cx = static_cast<int16_t>(Le16(p + (ex ? 22 : 14)));
  *cy = static_cast<int16_t>(Le16(p + (ex ? 24 : 16)));
  for (int field = 0; field < 2; ++field) {  // menu, class
    if (o + 2 > size) return false;
    uint16_t w = Le16(p + o);
    // 0xFFFF announces a number in the next word, four bytes in all. Anything else is a string up
    // to its zero word, so an absent field, a lone 0, takes two bytes.
    if (w == 0xFFFF) {
      o += 4;
    } else {
      while (o + 2 <= size && Le16(p + o)) o += 2;
      o += 2;
    }
  }
  caption->clear();
  while (o + 2 <= size && Le16(p + o)) {
    caption->push_back(static_cast<char16_t>(Le16(p + o)));
    o += 2;
  }
  return true;
}

// The label for the page's tab: its own title under PSP_USETITLE, given as a string or a string
// resource, otherwise the caption in its dialog template. When the lookup fails the label is
// empty; the sheet is still made.
std::string PageTitle(HPROPSHEETPAGE page) {
  PROPSHEETPAGEA* psp = page->psp();
  if ((psp->dwFlags & PSP_USETITLE) && psp->pszTitle) {
    if (IS_INTRESOURCE(psp->pszTitle)) {
      char buf[256];
      return LoadStringA(psp->hInstance, LOWORD(psp->pszTitle), buf, sizeof buf) > 0 ? buf : "";
    }
    return psp->pszTitle;
  }
  size_t size;
  const void* t = PageTemplate(page, &size);
  int cx, cy;
  std::u16string caption;
  if (!t || !TemplateFacts(t, size, &cx, &cy, &caption)) return "";
  char buf[512] = {};
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(caption.c_str()), -1, buf, sizeof buf, nullptr, nullptr);
  return buf;
}

Sheet* SheetOf(HWND h) { return reinterpret_cast<Sheet*>(GetWindowLongPtrA(h, DWLP_USER)); }

// Sends synchronously and returns the page's answer. A missing page answers 0, which the callers
// asking PSN_KILLACTIVE and PSN_QUERYCANCEL take as consent.
LRESULT Tell(Sheet* s, HWND page, UINT code, LPARAM lParam = 0) {
  if (!page) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = s->hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lParam;
  return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

void PlacePage(Sheet* s, HWND page) {
  RECT r;
  GetWindowRect(s->tab, &r);
  // The tab control's screen rectangle is brought into the sheet's client coordinates first;
  // TCM_ADJUSTRECT with FALSE then shrinks it to the display area below the tabs.
  MapWindowPoints(nullptr, s->hwnd, reinterpret_cast<POINT*>(&r), 2);
  SendMessageA(s->tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  // HWND_TOP puts the page above the tab control, a sibling that covers the same area.
  SetWindowPos(page, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
}

HWND EnsurePage(Sheet* s, int i) {
  Page& p = s->pages[static_cast<size_t>(i)];
  // A window is made once and then reused. A refusal is remembered too, so the page's callback is
  // not asked again.
  if (p.hwnd || p.refused) return p.hwnd;
  PROPSHEETPAGEA* psp = p.rec->psp();
  if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp)) {
    p.refused = true;
    return nullptr;
  }
  size_t size;
  const void* t = PageTemplate(p.rec, &size);
  if (!t) return nullptr;
  p.hwnd = TlCreateDialogChild(psp->hInstance, t, size, s->hwnd, psp->pfnDlgProc, reinterpret_cast<LPARAM>(psp));
  if (p.hwnd) PlacePage(s, p.hwnd);
  return p.hwnd;
}

bool Activate(Sheet* s, int i) {
  if (i < 0 || i >= static_cast<int>(s->pages.size())) return false;
  // Made before anything else changes, so a page that cannot be created leaves the old one shown
  // and current.
  HWND page = EnsurePage(s, i);
  if (!page) return false;
  if (s->cur >= 0 && s->cur != i) {
    HWND old = s->pages[static_cast<size_t>(s->cur)].hwnd;
    if (old) ShowWindow(old, SW_HIDE);
  }
  s->cur = i;
  SendMessageA(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
  if (HWND help = GetDlgItem(s->hwnd, IDHELP))
    EnableWindow(help, (s->pages[static_cast<size_t>(i)].rec->psp()->dwFlags & PSP_HASHELP) != 0);
  // Sent before the page is shown, so that it can fill its controls before they are seen.
  Tell(s, page, PSN_SETACTIVE);
  ShowWindow(page, SW_SHOW);
  return true;
}

HWND Current(Sheet* s) { return s->cur >= 0 ? s->pages[static_cast<size_t>(s->cur)].hwnd : nullptr; }

// A modal dialog ends with code as its result. A modeless one is just marked and hidden, and code
// is dropped; its Sheet lives on until the window is destroyed.
void End(Sheet* s, INT_PTR code) {
  if (s->flags & PSH_MODELESS) {
    s->ended = true;
    ShowWindow(s->hwnd, SW_HIDE);
  } else {
    EndDialog(s->hwnd, code);
  }
}

// OK or Apply: the current page may refuse to be left, then every page
// made applies; one that answers invalid becomes the current page.
bool Apply(Sheet* s, bool ok) {
  if (Tell(s, Current(s), PSN_KILLACTIVE)) return false;
  for (size_t i = 0; i < s->pages.size(); ++i) {
    HWND page = s->pages[i].hwnd;
    if (!page) continue;
    LRESULT r = Tell(s, page, PSN_APPLY, ok);
    // Pages earlier in the list have already applied by now, and stopping here does not undo that.
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID) Activate(s, static_cast<int>(i));
      return false;
    }
  }
  EnableWindow(GetDlgItem(s->hwnd, IDC_PROPSHEET_APPLYNOW), FALSE);
  return true;
}

void Cancel(Sheet* s) {
  if (Tell(s, Current(s), PSN_QUERYCANCEL)) return;
  for (Page& p : s->pages)
    if (p.hwnd) Tell(s, p.hwnd, PSN_RESET);
  End(s, 0);
}

// A dialog procedure's return value says whether the message was handled; the real answer has to
// be left in DWLP_MSGRESULT.
INT_PTR Answer(HWND h, LRESULT v) {
  SetWindowLongPtrA(h, DWLP_MSGRESULT, v);
  return TRUE;
}

INT_PTR CALLBACK SheetProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  Sheet* s = SheetOf(h);
  switch (msg) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<Sheet*>(l);
      SetWindowLongPtrA(h, DWLP_USER, l);
      s->hwnd = h;
      s->tab = GetDlgItem(h, IDC_PROPSHEET_TABCONTROL);
      for (size_t i = 0; i < s->pages.size(); ++i) {
        std::string title = PageTitle(s->pages[i].rec);
        TCITEMA it{};
        it.mask = TCIF_TEXT;
        // The tab control copies the text when it inserts the tab, so title may go out of scope
        // after the call.
        it.pszText = title.data();
        SendMessageA(s->tab, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&it));
      }
      if (s->callback) s->callback(h, PSCB_INITIALIZED, 0);
      // Here cur is still the requested start page: 5 with three pages becomes index 2. It is then
      // reset to -1 so that Activate finds no earlier page to hide.
      int start = std::clamp(s->cur, 0, static_cast<int>(s->pages.size()) - 1);
      s->cur = -1;
      if (!Activate(s, start)) {
        if (!(s->flags & PSH_MODELESS)) EndDialog(h, -1);
        return FALSE;
      }
      if (HWND first = GetNextDlgTabItem(Current(s), nullptr, FALSE))
        SendMessageA(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
      // FALSE keeps the dialog manager from moving the focus, set just above into the page, to a
      // control of its own choice.
      return FALSE;
    }
    case WM_NCDESTROY:
      if (s) {
        // The release callbacks run before the Sheet is deleted, as they are handed records it may
        // own. Pages that refused creation are passed over.
        for (Page& p : s->pages) {
          PROPSHEETPAGEA* psp = p.rec->psp();
          if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !p.refused)
            psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
        }
        SetWindowLongPtrA(h, DWLP_USER, 0);
        delete s;
      }
      return FALSE;
    case WM_COMMAND:
      if (!s || HIWORD(w) != BN_CLICKED) return FALSE;
      switch (LOWORD(w)) {
        case IDOK:
          if (Apply(s, true)) End(s, 1);
          return TRUE;
        case IDCANCEL:
          Cancel(s);
          return TRUE;
        case IDC_PROPSHEET_APPLYNOW:
          Apply(s, false);
          return TRUE;
        case IDHELP:
          Tell(s, Current(s), PSN_HELP);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<const NMHDR*>(l);
      if (!s || !n || n->hwndFrom != s->tab) return FALSE;
      // A nonzero answer to PSN_KILLACTIVE means stay, and TRUE means the same for
      // TCN_SELCHANGING, so one is passed on as the other.
      if (n->code == TCN_SELCHANGING) return Answer(h, Tell(s, Current(s), PSN_KILLACTIVE) != 0);
      // The tab control has already moved its selection when it sends this, so its current index
      // is the page to show.
      if (n->code == TCN_SELCHANGE) Activate(s, static_cast<int>(SendMessageA(s->tab, TCM_GETCURSEL, 0, 0)));
      return TRUE;
    }
    case PSM_SETCURSEL: {
      if (!s) return FALSE;
      int i = static_cast<int>(w);
      // A page handle in lParam takes precedence over the index in wParam, which stays in force
      // when no page matches.
      if (l)
        for (size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k].rec == reinterpret_cast<HPROPSHEETPAGE>(l)) i = static_cast<int>(k);
      if (s->cur >= 0 && i != s->cur && Tell(s, Current(s), PSN_KILLACTIVE)) return Answer(h, FALSE);
      return Answer(h, Activate(s, i));
    }
    case PSM_CHANGED:
      EnableWindow(GetDlgItem(h, IDC_PROPSHEET_APPLYNOW), TRUE);
      return Answer(h, 0);
    case PSM_UNCHANGED:
      EnableWindow(GetDlgItem(h, IDC_PROPSHEET_APPLYNOW), FALSE);
      return Answer(h, 0);
    case PSM_PRESSBUTTON: {
      // Indexed by the PSBTN_ values: 0 to 2 are the wizard buttons Back, Next and Finish, which
      // this sheet does not have, and 3 is OK.
      static const int ids[] = {0, 0, 0, IDOK, IDC_PROPSHEET_APPLYNOW, IDCANCEL, IDHELP};
      if (w >= sizeof ids / sizeof ids[0] || !ids[w]) return Answer(h, FALSE);
      // Posted rather than sent, so the press is handled like a click after the sender's own call
      // has returned.
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(ids[w], BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, ids[w])));
      return Answer(h, TRUE);
    }
    case PSM_GETTABCONTROL:
      return Answer(h, reinterpret_cast<LRESULT>(s ? s->tab : nullptr));
    case PSM_GETCURRENTPAGEHWND:
      return Answer(h, reinterpret_cast<LRESULT>(s && !s->ended ? Current(s) : nullptr));
    case PSM_ISDIALOGMESSAGE:
      return Answer(h, l ? IsDialogMessageA(h, reinterpret_cast<LPMSG>(l)) : FALSE);
    case PSM_SETTITLEA: {
      auto* text = reinterpret_cast<LPCSTR>(l);
      char buf[256] = {};
      // IS_INTRESOURCE also holds for a null pointer, so null is ruled out first and ends as an
      // empty title.
      if (text && IS_INTRESOURCE(text)) {
        LoadStringA(nullptr, LOWORD(text), buf, sizeof buf);
        text = buf;
      }
      SetWindowTextA(h, text ? text : "");
      return Answer(h, 0);
    }
    default:
      return FALSE;
  }
}

// Builds a DLGTEMPLATE in memory: the caller writes the header fields in the order the dialog
// manager reads them, then one Item per control. Words go low byte first, and strings end with a
// zero word.
class TemplateWriter {
 public:
  void Word(uint32_t w) {
    b_.push_back(static_cast<uint8_t>(w));
    b_.push_back(static_cast<uint8_t>(w >> 8));
  }
  void Dword(uint32_t d) {
    Word(d & 0xFFFF);
    Word(d >> 16);
  }
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  // An item header must start on a four-byte boundary, hence the padding first: after 54 bytes,
  // two zeros are added. Position and size are in dialog units.
  void Item(DWORD style, int x, int y, int cx, int cy, int id, const std::u16string& cls, const std::u16string& title) {
    while (b_.size() % 4) b_.push_back(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<uint16_t>(x));
    Word(static_cast<uint16_t>(y));
    Word(static_cast<uint16_t>(cx));
    Word(static_cast<uint16_t>(cy));
    Word(static_cast<uint16_t>(id));
    // 0xFFFF followed by 0x80 is the predefined number of the button class; other classes are
    // written by name.
    if (cls == u"Button") {
      Word(0xFFFF);
      Word(0x80);
    } else {
      Text(cls);
    }
    Text(title);
    // The length of the creation data, here none. Without this word the next item would be read
    // out of step.
    Word(0);
  }
  std::vector<uint8_t>& Bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

std::u16string Wide(const char* s) {
  if (!s) return u"";
  // The count includes the terminator, which the last resize drops: a two-letter text gives 3,
  // then a string of 2. A failed conversion gives 0 and ends as an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 1)), u'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, reinterpret_cast<LPWSTR>(out.data()), n);
  out.resize(static_cast<size_t>(std::max(n - 1, 0)));
  return out;
}

}  // namespace

}  // namespace tl::cc

using namespace tl::cc;

extern "C" {

HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA psp) {
  HPROPSHEETPAGE p = MakePage(psp);
  if (!p) SetLastError(ERROR_INVALID_PARAMETER);
  return p;
}

BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  delete page;
  return TRUE;
}

INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA h) {
  // ppsp shares its storage with phpage, so the null test covers both ways of passing pages.
  if (!h || h->dwSize < PROPSHEETHEADERA_V1_SIZE || h->dwSize > 64 * 1024 || !h->nPages || h->nPages > 64 || !h->ppsp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  RegisterClasses();
  auto sheet = std::make_unique<Sheet>();
  sheet->flags = h->dwFlags;
  sheet->parent = h->hwndParent;
  sheet->callback = (h->dwFlags & PSH_USECALLBACK) ? h->pfnCallback : nullptr;
  // nStartPage shares its storage with a page name, so under PSH_USEPSTARTPAGE it is not read as a
  // number and the sheet starts at index 0.
  sheet->cur = (h->dwFlags & PSH_USEPSTARTPAGE) ? 0 : static_cast<int>(h->nStartPage);
  // The pages: records in an array (each record dwSize long) or handles.
  const uint8_t* at = reinterpret_cast<const uint8_t*>(h->ppsp);
  for (UINT i = 0; i < h->nPages; ++i) {
    Page p;
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
      auto* rec = reinterpret_cast<const PROPSHEETPAGEA*>(at);
      p.rec = MakePage(rec);
      p.own = true;
      if (!p.rec) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
      }
      // Read after MakePage has accepted dwSize, so the step is at least one whole first-version
      // record.
      at += rec->dwSize;
    } else {
      p.rec = h->phpage[i];
      if (!p.rec) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
      }
    }
    sheet->pages.push_back(p);
  }
  // The largest page sets the size.
  int pageW = 0, pageH = 0;
  for (Page& p : sheet->pages) {
    size_t size;
    const void* t = PageTemplate(p.rec, &size);
    int cx, cy;
    std::u16string cap;
    if (!t || !TemplateFacts(t, size, &cx, &cy, &cap)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return -1;
    }
    pageW = std::max(pageW, cx);
    pageH = std::max(pageH, cy);
  }
  const int margin = 4, tabHeader = 13, bw = 50, bh = 14, gap = 4;
  // In dialog units, a page of 200 x 100 gives a tab control of 208 x 121. With three buttons, a
  // row of 158, the sheet is 216 x 147 and the row starts at x 54, y 129.
  int tabW = pageW + 8, tabH = pageH + tabHeader + 8;
  struct Btn {
    int id;
    const char16_t* text;
    DWORD style;
  };
  std::vector<Btn> buttons = {{IDOK, u"确定", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
                              {IDCANCEL, u"取消", BS_PUSHBUTTON | WS_TABSTOP}};
  if (!(h->dwFlags & PSH_NOAPPLYNOW))
    buttons.push_back({IDC_PROPSHEET_APPLYNOW, u"应用(&A)", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED});
  if (h->dwFlags & PSH_HASHELP) buttons.push_back({IDHELP, u"帮助", BS_PUSHBUTTON | WS_TABSTOP});
  int rowW = static_cast<int>(buttons.size()) * bw + (static_cast<int>(buttons.size()) - 1) * gap;
  int width = std::max(tabW + 2 * margin, rowW + 2 * margin);
  int rowY = margin + tabH + margin;
  int height = rowY + bh + margin;

  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT | DS_CENTER;
  if (!(h->dwFlags & PSH_NOCONTEXTHELP)) style |= DS_CONTEXTHELP;
  // DialogBoxIndirectParamA shows a modal dialog by itself; a modeless one stays hidden unless its
  // style asks for it.
  if (h->dwFlags & PSH_MODELESS) style |= WS_VISIBLE;
  TemplateWriter tw;
  tw.Dword(style);
  tw.Dword(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
  // Counts the tab control besides the buttons, and must match the number of Item calls below.
  tw.Word(static_cast<uint32_t>(buttons.size() + 1));
  tw.Word(0);
  tw.Word(0);
  tw.Word(static_cast<uint32_t>(width));
  tw.Word(static_cast<uint32_t>(height));
  tw.Word(0);
  tw.Word(0);
  std::u16string caption;
  if (h->pszCaption && IS_INTRESOURCE(h->pszCaption)) {
    char buf[256] = {};
    LoadStringA(h->hInstance, LOWORD(h->pszCaption), buf, sizeof buf);
    caption = Wide(buf);
  } else {
    caption = Wide(h->pszCaption);
  }
  tw.Text(caption);
  // DS_SETFONT in the style makes the point size and face name part of the header; they must
  // follow the caption.
  tw.Word(9);
  tw.Text(u"宋体");
  tw.Item(WS_CLIPSIBLINGS, margin, margin, tabW, tabH, IDC_PROPSHEET_TABCONTROL, u"SysTabControl32", u"");
  int x = width - margin - rowW;
  for (const Btn& b : buttons) {
    tw.Item(b.style, x, rowY, bw, bh, b.id, u"Button", b.text);
    x += bw + gap;
  }
  // The callback gets the finished template and may change it in place, so nothing is written to
  // it after this point.
  if (sheet->callback) sheet->callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(tw.Bytes().data()));

  Sheet* raw = sheet.release();  // the sheet's window owns it from WM_INITDIALOG on
  auto tmpl = reinterpret_cast<LPCDLGTEMPLATEA>(tw.Bytes().data());
  if (raw->flags & PSH_MODELESS) {
    HWND w = CreateDialogIndirectParamA(h->hInstance, tmpl, h->hwndParent, SheetProc, reinterpret_cast<LPARAM>(raw));
    if (!w) {
      delete raw;  // never reached WM_INITDIALOG
      return -1;
    }
    return reinterpret_cast<INT_PTR>(w);
  }
  INT_PTR r = DialogBoxIndirectParamA(h->hInstance, tmpl, h->hwndParent, SheetProc, reinterpret_cast<LPARAM>(raw));
  return r;
}

}  // extern "C"
