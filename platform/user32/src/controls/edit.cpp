// The "Edit" class: single-line and multi-line edits over ANSI text (code
// page 936 bytes). Positions, selections and the limit count bytes of that
// text, as an ANSI edit does, and never fall inside a double-byte
// character: typing a character that does not fit in the limit is refused
// whole (EN_MAXTEXT), Backspace removes a whole character, and a lead byte
// typed alone waits for its trail byte. Every change is followed by
// EN_CHANGE; the edit's own context menu is journalled, not shown.
//
// A multi-line edit without ES_AUTOHSCROLL wraps its paragraphs at the
// width of its formatting rectangle: after a blank, before or after a
// double-byte character, inside a Latin word only when the word alone is
// wider than the line. Without ES_AUTOHSCROLL (single line) or
// ES_AUTOVSCROLL (multi-line) an edit takes no more text than it shows:
// what would run past its width or its last line is refused, EN_MAXTEXT.
//
// A single-line edit with ES_AUTOHSCROLL scrolls sideways to keep its caret
// in view: the text shown starts at a character of its own (firstChar),
// and typing, the caret keys, the mouse and EM_SETSEL move it, in jumps of
// a third of the width so that typing past the side does not scroll at
// every key; a multi-line edit that does not wrap (ES_AUTOHSCROLL) moves
// its lines by pixels (shiftX) in the same jumps. A selection dragged past a side goes on a character at a time
// on a timer while the pointer stays out there, as a user holding the
// button expects.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal/controls.h"
#include "internal/dialog.h"

namespace tl::ui {

namespace {

constexpr size_t kNoLimit = 0x7FFFFFFE;
// The timer of a selection dragged past a side, and its period (scaled ms).
constexpr UINT_PTR kDragTimer = 0xED17;
constexpr UINT kDragMs = 100;

struct EditData {
  std::string text;
  size_t anchor = 0;  // the selection runs from anchor to caret
  size_t caret = 0;
  size_t limit = kNoLimit;
  HFONT font = nullptr;
  int lead = -1;  // a typed lead byte waiting for its trail byte
  bool modified = false;
  int firstLine = 0;
  size_t firstChar = 0;  // a single line's first byte shown, on a character boundary
  int shiftX = 0;        // a multi-line edit's lines: pixels scrolled past the left side
  int dragSide = 0;      // a drag past a side: -1 the left, 1 the right, 0 none
  bool focused = false;
  bool bar = false;  // made with WS_VSCROLL
  // The column Up and Down keep across shorter lines: valid while the caret
  // stays where the last of them put it.
  size_t goalCol = 0;
  size_t goalAt = static_cast<size_t>(-1);
};

EditData* Data(HWND h) { return reinterpret_cast<EditData*>(GetWindowLongPtrA(h, 0)); }
LONG Style(HWND h) { return GetWindowLongA(h, GWL_STYLE); }
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The character boundary at or before `pos`.
size_t Snap(const std::string& s, size_t pos) {
  pos = std::min(pos, s.size());
  size_t i = 0;
  while (i < pos) {
    size_t n = IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
    if (i + n > pos) break;
    i += n;
  }
  return i;
}
size_t Next(const std::string& s, size_t pos) {
  if (pos >= s.size()) return s.size();
  return pos + (IsLead(static_cast<unsigned char>(s[pos])) && pos + 1 < s.size() ? 2 : 1);
}
size_t Prev(const std::string& s, size_t pos) {
  size_t i = 0, last = 0;
  while (i < pos) {
    last = i;
    i = Next(s, i);
  }
  return last;
}

// One line of the layout: bytes [start, end) shown, the next line starting
// at `next` (after the "\r\n" of a paragraph's end).
struct Line {
  size_t start, end, next;
};

// The formatting rectangle: the client area less the border and a pixel of
// margin on each side.
RECT FormatRect(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  if ((Style(h) & WS_BORDER) || (GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) InflateRect(&r, -2, -2);
  InflateRect(&r, -1, 0);
  r.top += 1;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool Wraps(HWND h) { return (Style(h) & ES_MULTILINE) && !(Style(h) & ES_AUTOHSCROLL); }

// Lines of `text` as the edit lays it out.
std::vector<Line> LayOut(HWND h, const std::string& text) {
  std::vector<Line> lines;
  if (!(Style(h) & ES_MULTILINE)) {
    lines.push_back(Line{0, text.size(), text.size()});
    return lines;
  }
  bool wrap = Wraps(h);
  int width = 0;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  if (wrap) {
    RECT f = FormatRect(h);
    width = f.right - f.left;
    dc = GetDC(h);
    old = SelectObject(dc, ControlFont(h));
  }
  auto extent = [&](size_t a, size_t n) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, text.data() + a, static_cast<int>(n), &sz);
    return static_cast<int>(sz.cx);
  };
  size_t start = 0;
  for (;;) {
    size_t brk = text.find("\r\n", start);
    size_t end = brk == std::string::npos ? text.size() : brk;
    size_t at = start;
    while (wrap && at < end) {
      // The longest run of whole characters that fits, and the last place
      // in it where the line may break.
      size_t fit = at, lastBreak = at;
      int x = 0;
      for (size_t i = at; i < end;) {
        size_t n = Next(text, i);
        int cw = extent(i, n - i);
        if (x + cw > width && i > at) break;
        x += cw;
        bool dbcs = n - i == 2;
        if (dbcs && i > at) lastBreak = std::max(lastBreak, i);  // before a double-byte character
        if (dbcs || text[i] == ' ' || text[i] == '\t') lastBreak = n;
        fit = n;
        i = n;
      }
      if (fit >= end) break;
      // A blank at the break stays on its line.
      size_t cut = lastBreak > at ? lastBreak : fit;
      while (cut < end && text[cut] == ' ') ++cut;
      if (cut >= end) break;
      lines.push_back(Line{at, cut, cut});
      at = cut;
    }
    lines.push_back(Line{at, end, brk == std::string::npos ? end : brk + 2});
    if (brk == std::string::npos) break;
    start = brk + 2;
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(h, dc);
  }
  return lines;
}

// The line holding byte `pos` (a position at a wrapped line's end belongs
// to the next line).
size_t LineOf(const std::vector<Line>& lines, size_t pos) {
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (pos < lines[i + 1].start) return i;
  return lines.size() - 1;
}

int LineHeight(HWND h) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return std::max<int>(1, tm.tmHeight);
}

// The text as drawn: a password edit shows a '*' for each byte.
std::string Shown(HWND h, const EditData* d) {
  return (Style(h) & ES_PASSWORD) ? std::string(d->text.size(), '*') : d->text;
}

// The x of each byte boundary of bytes [from, to) of `s` in the edit's
// font, from `from`: xs[i] is the width of the i bytes that start there.
// One measuring call for the whole run, so a long line costs no more than
// drawing it.
std::vector<int> Offsets(HWND h, const std::string& s, size_t from, size_t to) {
  std::vector<int> xs(to - from + 1, 0);
  if (to <= from) return xs;
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  std::vector<INT> dx(to - from, 0);
  SIZE sz{};
  if (GetTextExtentExPointA(dc, s.data() + from, static_cast<int>(to - from), 0, nullptr, dx.data(), &sz))
    for (size_t i = 0; i < dx.size(); ++i) xs[i + 1] = dx[i];
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return xs;
}

// Lines that fit in the formatting rectangle (at least one).
int VisibleLines(HWND h) {
  RECT f = FormatRect(h);
  return std::max(1, static_cast<int>(f.bottom - f.top) / LineHeight(h));
}

// Whether `text` stays within what the edit shows (always for one that
// scrolls that way).
bool Fits(HWND h, const std::string& text) {
  LONG st = Style(h);
  if (st & ES_MULTILINE) {
    if (st & ES_AUTOVSCROLL) return true;
    return static_cast<int>(LayOut(h, text).size()) <= VisibleLines(h);
  }
  if (st & ES_AUTOHSCROLL) return true;
  RECT f = FormatRect(h);
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  std::string shown = (st & ES_PASSWORD) ? std::string(text.size(), '*') : text;
  SIZE sz{};
  GetTextExtentPoint32A(dc, shown.data(), static_cast<int>(shown.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return sz.cx <= f.right - f.left;
}

// The vertical bar of a multi-line edit made with WS_VSCROLL shows the
// lines against those that fit.
void SyncBar(HWND h, EditData* d) {
  if (!(Style(h) & ES_MULTILINE) || !d->bar) return;
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  si.nMax = std::max(0, static_cast<int>(LayOut(h, d->text).size()) - 1);
  si.nPage = static_cast<UINT>(VisibleLines(h));
  si.nPos = d->firstLine;
  SetScrollInfo(h, SB_VERT, &si, TRUE);
}

// Scrolls a multi-line edit to `first`; answers the lines moved.
int ScrollTo(HWND h, EditData* d, int first) {
  int count = static_cast<int>(LayOut(h, d->text).size());
  first = std::clamp(first, 0, std::max(0, count - 1));
  int moved = first - d->firstLine;
  if (moved) {
    d->firstLine = first;
    InvalidateRect(h, nullptr, TRUE);
  }
  return moved;
}

void Changed(HWND h, EditData* d) {
  d->modified = true;
  DefWindowProcA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(d->text.c_str()));
  InvalidateRect(h, nullptr, TRUE);
  NotifyParent(h, EN_CHANGE);
}

// Replaces the selection by `s`. A typed character that does not fit is
// refused whole; a pasted text is cut to what fits, on a character
// boundary. Answers whether anything changed.
bool Replace(HWND h, EditData* d, std::string s, bool typed) {
  d->goalAt = static_cast<size_t>(-1);
  size_t a = std::min(d->anchor, d->caret), b = std::max(d->anchor, d->caret);
  size_t room = d->limit > d->text.size() - (b - a) ? d->limit - (d->text.size() - (b - a)) : 0;
  bool full = false;
  if (s.size() > room) {
    full = true;
    if (typed) {
      s.clear();
    } else {
      s = s.substr(0, Snap(s, room));
    }
  }
  auto with = [&](const std::string& part) {
    std::string t = d->text;
    t.replace(a, b - a, part);
    return t;
  };
  if (!s.empty() && !Fits(h, with(s))) {
    // Only what the edit can show: a typed character whole or not at all,
    // a pasted text up to the longest run of whole characters that fits.
    full = true;
    if (typed) {
      s.clear();
    } else {
      std::vector<size_t> ends;
      for (size_t i = Next(s, 0); i <= s.size() && i > 0; i = Next(s, i)) {
        if (!(s[i - 1] == '\r' && i < s.size() && s[i] == '\n')) ends.push_back(i);  // never inside "\r\n"
        if (i == s.size()) break;
      }
      size_t lo = 0, hi = ends.size();  // ends[0, lo) fit
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (Fits(h, with(s.substr(0, ends[mid]))))
          lo = mid + 1;
        else
          hi = mid;
      }
      s = lo ? s.substr(0, ends[lo - 1]) : std::string();
    }
  }
  if (full) NotifyParent(h, EN_MAXTEXT);
  if (s.empty() && a == b) return false;
  if (s.empty() && typed && full) return false;
  d->text.replace(a, b - a, s);
  d->anchor = d->caret = a + s.size();
  Changed(h, d);
  return true;
}

void Typed(HWND h, EditData* d, std::string s) {
  LONG st = Style(h);
  if (st & ES_READONLY) {
    MessageBeep(0xFFFFFFFF);
    return;
  }
  if ((st & ES_NUMBER) && !(s.size() == 1 && s[0] >= '0' && s[0] <= '9')) {
    MessageBeep(0xFFFFFFFF);
    return;
  }
  for (char& c : s) {
    if (s.size() != 1) break;
    if ((st & ES_UPPERCASE) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((st & ES_LOWERCASE) && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Replace(h, d, s, true);
}

void Backspace(HWND h, EditData* d) {
  if (Style(h) & ES_READONLY) return;
  if (d->anchor != d->caret) {
    Replace(h, d, "", false);
    return;
  }
  if (!d->caret) return;
  size_t p = Prev(d->text, d->caret);
  d->text.erase(p, d->caret - p);
  d->anchor = d->caret = p;
  Changed(h, d);
}

void Delete(HWND h, EditData* d) {
  if (Style(h) & ES_READONLY) return;
  if (d->anchor != d->caret) {
    Replace(h, d, "", false);
    return;
  }
  if (d->caret >= d->text.size()) return;
  size_t n = Next(d->text, d->caret);
  d->text.erase(d->caret, n - d->caret);
  Changed(h, d);
}

// The character boundary nearest a point of the client area: on the
// line under it (the first or last shown when above or below the text),
// at the boundary nearest its x.
size_t PositionAt(HWND h, EditData* d, int x, int y) {
  RECT f = FormatRect(h);
  std::vector<Line> lines = LayOut(h, d->text);
  size_t line = 0;
  if (Style(h) & ES_MULTILINE) {
    int dy = y - static_cast<int>(f.top), lh = LineHeight(h);
    int row = dy < 0 ? (dy - lh + 1) / lh : dy / lh;
    line = static_cast<size_t>(std::clamp(d->firstLine + row, 0, static_cast<int>(lines.size()) - 1));
  }
  const Line& ln = lines[line];
  // A wrapped line's end is the next line's start: the caret stays before it.
  size_t last = ln.end;
  if (line + 1 < lines.size() && ln.next == ln.end && ln.end > ln.start) last = Prev(d->text, ln.end);
  size_t origin = (Style(h) & ES_MULTILINE) ? ln.start : std::clamp(d->firstChar, ln.start, ln.end);
  std::vector<int> xs = Offsets(h, Shown(h, d), ln.start, ln.end);
  int base = static_cast<int>(f.left) - xs[origin - ln.start] - d->shiftX;
  size_t best = ln.start;
  int bestGap = INT32_MAX;
  for (size_t i = ln.start; i <= last; i = Next(d->text, i)) {
    int gap = std::abs(base + xs[i - ln.start] - x);
    if (gap < bestGap) {
      best = i;
      bestGap = gap;
    }
    if (i >= last) break;
  }
  return best;
}

void DrawRun(HDC dc, int* x, int y, const char* s, int n, bool selected) {
  if (n <= 0) return;
  SIZE sz{};
  GetTextExtentPoint32A(dc, s, n, &sz);
  if (selected) {
    COLORREF ot = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    COLORREF ob = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    int om = SetBkMode(dc, OPAQUE);
    TextOutA(dc, *x, y, s, n);
    SetBkMode(dc, om);
    SetTextColor(dc, ot);
    SetBkColor(dc, ob);
  } else {
    TextOutA(dc, *x, y, s, n);
  }
  *x += static_cast<int>(sz.cx);
}

void Paint(HWND h) {
  EditData* d = Data(h);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc || !d) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  LONG st = Style(h);
  bool greyed = (st & ES_READONLY) || !IsWindowEnabled(h);
  HBRUSH bg = ControlBrush(h, dc, greyed ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  FillRect(dc, &r, bg);
  if ((st & WS_BORDER) || (GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) {
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    InflateRect(&r, -2, -2);
  }
  if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(h));
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  std::string shown = Shown(h, d);
  size_t a = std::min(d->anchor, d->caret), b = std::max(d->anchor, d->caret);
  bool showSel = d->focused || (st & ES_NOHIDESEL);
  RECT f = FormatRect(h);
  // Text scrolled past a side is cut at the formatting rectangle's sides,
  // not drawn over the border.
  IntersectClipRect(dc, f.left, r.top, f.right, r.bottom);
  bool single = !(st & ES_MULTILINE);
  int y = f.top;
  std::vector<Line> lines = LayOut(h, d->text);
  for (size_t line = static_cast<size_t>(std::max(0, d->firstLine)); line < lines.size(); ++line) {
    size_t lineStart = lines[line].start, lineEnd = lines[line].end;
    if (single) lineStart = std::min(d->firstChar, lineEnd);
    int x = f.left - d->shiftX;
    size_t s1 = std::clamp(a, lineStart, lineEnd), s2 = std::clamp(b, lineStart, lineEnd);
    const char* p = shown.data();
    DrawRun(dc, &x, y, p + lineStart, static_cast<int>(s1 - lineStart), false);
    DrawRun(dc, &x, y, p + s1, static_cast<int>(s2 - s1), showSel);
    DrawRun(dc, &x, y, p + s2, static_cast<int>(lineEnd - s2), false);
    y += tm.tmHeight;
    if (y >= r.bottom) break;
  }
  // The caret at its byte; off the client area when its line is not shown.
  if (d->focused && GetFocus() == h) {
    size_t line = LineOf(lines, d->caret);
    POINT at{-1000, -1000};
    if (static_cast<int>(line) >= d->firstLine) {
      SIZE sz{};
      size_t from = lines[line].start, to = std::max(from, std::min(d->caret, lines[line].end));
      if (single) from = std::min(d->firstChar, to);
      GetTextExtentPoint32A(dc, shown.data() + from, static_cast<int>(to - from), &sz);
      at = POINT{f.left + static_cast<int>(sz.cx) - d->shiftX,
                 f.top + (static_cast<int>(line) - d->firstLine) * tm.tmHeight};
    }
    SetCaretPos(at.x, at.y);
  }
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

// A multi-line edit keeps the caret's line shown when the caret moves by
// keys, and, when it scrolls by itself (ES_AUTOVSCROLL), after typing and
// pasting.
void ShowCaretLine(HWND h, EditData* d, bool moved) {
  if (!(Style(h) & ES_MULTILINE) || (!moved && !(Style(h) & ES_AUTOVSCROLL))) return;
  int line = static_cast<int>(LineOf(LayOut(h, d->text), d->caret)), page = VisibleLines(h);
  if (line < d->firstLine) ScrollTo(h, d, line);
  if (line >= d->firstLine + page) ScrollTo(h, d, line - page + 1);
}

// An edit that scrolls sideways keeps its caret in view: past the right
// side the text moves until the caret stands at two thirds of the width,
// past the left side until it stands at one third; a single line that fits
// whole is shown from its start.
void ShowCaretColumn(HWND h, EditData* d) {
  if (Style(h) & ES_MULTILINE) {
    int shift = 0;
    if (Style(h) & ES_AUTOHSCROLL) {
      RECT f = FormatRect(h);
      int width = static_cast<int>(f.right - f.left);
      std::vector<Line> lines = LayOut(h, d->text);
      const Line& ln = lines[LineOf(lines, d->caret)];
      size_t caret = std::clamp(d->caret, ln.start, ln.end);
      int x = Offsets(h, Shown(h, d), ln.start, caret).back();
      shift = d->shiftX;
      if (x < shift) shift = std::max(0, x - width / 3);
      if (x - shift > width) shift = x - width * 2 / 3;
    }
    if (shift != d->shiftX) {
      d->shiftX = shift;
      InvalidateRect(h, nullptr, TRUE);
    }
    return;
  }
  size_t first = 0;
  if (Style(h) & ES_AUTOHSCROLL) {
    RECT f = FormatRect(h);
    int width = static_cast<int>(f.right - f.left);
    std::vector<int> xs = Offsets(h, Shown(h, d), 0, d->text.size());
    size_t caret = std::min(d->caret, d->text.size());
    first = Snap(d->text, d->firstChar);
    if (xs.back() <= width) {
      first = 0;
    } else {
      int target = -1;  // where the first byte shown starts, when it moves
      if (caret < first) target = std::max(0, xs[caret] - width / 3);
      if (caret >= first && xs[caret] - xs[first] > width) target = xs[caret] - width * 2 / 3;
      if (target >= 0) {
        first = 0;
        while (first < caret && xs[first] < target) first = Next(d->text, first);
      }
    }
  }
  if (first == d->firstChar) return;
  d->firstChar = first;
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT EditCore(HWND h, UINT msg, WPARAM w, LPARAM l);

}  // namespace

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  LRESULT r = EditCore(h, msg, w, l);
  switch (msg) {
    case WM_CHAR:
    case WM_IME_CHAR:
    case WM_KEYDOWN:
    case WM_PASTE:
    case EM_REPLACESEL:
      if (EditData* d = Data(h)) ShowCaretLine(h, d, msg == WM_KEYDOWN);
      break;
    default:
      break;
  }
  switch (msg) {
    // What moves a single line's caret or changes its text or width.
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_SIZE:
    case WM_CHAR:
    case WM_IME_CHAR:
    case WM_KEYDOWN:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_TIMER:
    case EM_REPLACESEL:
    case EM_SETSEL:
    case EM_SCROLLCARET:
      if (EditData* d = Data(h)) ShowCaretColumn(h, d);
      break;
    default:
      break;
  }
  switch (msg) {
    // What changes the text, its layout or the first line shown.
    case WM_CREATE:
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_SIZE:
    case WM_CHAR:
    case WM_IME_CHAR:
    case WM_KEYDOWN:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_VSCROLL:
    case EM_REPLACESEL:
    case EM_LINESCROLL:
    case EM_SCROLL:
      if (EditData* d = Data(h)) SyncBar(h, d);
      break;
    default:
      break;
  }
  return r;
}

namespace {

LRESULT EditCore(HWND h, UINT msg, WPARAM w, LPARAM l) {
  EditData* d = Data(h);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) EditData;
      if (!nd) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) nd->text = cs->lpszName;
      nd->bar = cs && (cs->style & WS_VSCROLL);
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      auto* m = reinterpret_cast<const MSG*>(l);
      if (m && (Style(h) & ES_MULTILINE) && (Style(h) & ES_WANTRETURN) && m->message == WM_KEYDOWN &&
          m->wParam == VK_RETURN)
        code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFONT:
      if (d) d->font = reinterpret_cast<HFONT>(w);
      if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case WM_SETTEXT: {
      if (!d) return FALSE;
      const char* s = l ? reinterpret_cast<const char*>(l) : "";
      d->text = s;
      d->anchor = d->caret = 0;
      d->lead = -1;
      d->firstLine = 0;
      d->firstChar = 0;
      d->shiftX = 0;
      DefWindowProcA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(d->text.c_str()));
      d->modified = false;
      InvalidateRect(h, nullptr, TRUE);
      NotifyParent(h, EN_CHANGE);
      return TRUE;
    }
    case WM_CHAR: {
      if (!d) return 0;
      unsigned char c = static_cast<unsigned char>(w);
      if (d->lead >= 0) {
        std::string pair{static_cast<char>(d->lead), static_cast<char>(c)};
        d->lead = -1;
        Typed(h, d, pair);
        return 0;
      }
      if (IsLead(c)) {
        d->lead = c;
        return 0;
      }
      switch (c) {
        case 0x08:
          Backspace(h, d);
          return 0;
        case 0x03:
          SendMessageA(h, WM_COPY, 0, 0);
          return 0;
        case 0x16:
          SendMessageA(h, WM_PASTE, 0, 0);
          return 0;
        case 0x18:
          SendMessageA(h, WM_CUT, 0, 0);
          return 0;
        case '\r':
          if ((Style(h) & ES_MULTILINE) && (Style(h) & ES_WANTRETURN)) Typed(h, d, "\r\n");
          return 0;
        default:
          if (c < 0x20) return 0;
          Typed(h, d, std::string(1, static_cast<char>(c)));
          return 0;
      }
    }
    case WM_IME_CHAR: {
      if (!d) return 0;
      if (w > 0xFF) {
        Typed(h, d, std::string{static_cast<char>((w >> 8) & 0xFF), static_cast<char>(w & 0xFF)});
        return 0;
      }
      return EditProc(h, WM_CHAR, w, l);
    }
    case WM_KEYDOWN: {
      if (!d) return 0;
      bool shift = GetKeyState(VK_SHIFT) & 0x8000;
      size_t to = d->caret;
      switch (w) {
        case VK_LEFT:
          to = (!shift && d->anchor != d->caret) ? std::min(d->anchor, d->caret) : Prev(d->text, d->caret);
          break;
        case VK_RIGHT:
          to = (!shift && d->anchor != d->caret) ? std::max(d->anchor, d->caret) : Next(d->text, d->caret);
          break;
        case VK_HOME:
        case VK_END: {
          // The line's start or end in a multi-line edit (Ctrl: the text's).
          bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
          if (!(Style(h) & ES_MULTILINE) || ctrl) {
            to = w == VK_HOME ? 0 : d->text.size();
          } else {
            std::vector<Line> lines = LayOut(h, d->text);
            const Line& cur = lines[LineOf(lines, d->caret)];
            to = w == VK_HOME ? cur.start : cur.end;
          }
          break;
        }
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT: {
          // A line or a page up or down, at the same byte of the line as far
          // as the line reaches.
          if (!(Style(h) & ES_MULTILINE)) return DefWindowProcA(h, msg, w, l);
          std::vector<Line> lines = LayOut(h, d->text);
          size_t cur = LineOf(lines, d->caret);
          size_t col = d->goalAt == d->caret ? d->goalCol : d->caret - lines[cur].start;
          int page = VisibleLines(h);
          int by = w == VK_UP ? -1 : w == VK_DOWN ? 1 : w == VK_PRIOR ? -page : page;
          size_t line =
              static_cast<size_t>(std::clamp(static_cast<int>(cur) + by, 0, static_cast<int>(lines.size()) - 1));
          to = Snap(d->text, std::min(lines[line].start + col, lines[line].end));
          d->caret = to;
          if (!shift) d->anchor = to;
          d->goalCol = col;
          d->goalAt = to;
          InvalidateRect(h, nullptr, TRUE);
          return 0;
        }
        case VK_DELETE:
          if (shift) {
            SendMessageA(h, WM_CUT, 0, 0);
          } else {
            Delete(h, d);
          }
          return 0;
        default:
          return DefWindowProcA(h, msg, w, l);
      }
      d->caret = to;
      if (!shift) d->anchor = to;
      d->goalAt = static_cast<size_t>(-1);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // A click places the caret and selects nothing (with Shift, it selects
      // from the anchor); moving with the button held drags the selection's
      // end, past a side too, which scrolls the text.
      if (!d) return 0;
      d->goalAt = static_cast<size_t>(-1);
      if (GetFocus() != h) SetFocus(h);
      size_t at = PositionAt(h, d, GET_X_LPARAM(l), GET_Y_LPARAM(l));
      d->caret = at;
      if (!(w & MK_SHIFT)) d->anchor = at;
      SetCapture(h);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!d || GetCapture() != h || !(w & MK_LBUTTON)) return DefWindowProcA(h, msg, w, l);
      d->goalAt = static_cast<size_t>(-1);
      d->caret = PositionAt(h, d, GET_X_LPARAM(l), GET_Y_LPARAM(l));
      // Past a side of a single line, the drag goes on by itself.
      RECT f = FormatRect(h);
      int x = GET_X_LPARAM(l);
      int side = (Style(h) & ES_MULTILINE) ? 0 : x < f.left ? -1 : x >= f.right ? 1 : 0;
      if (side && !d->dragSide) SetTimer(h, kDragTimer, kDragMs, nullptr);
      if (!side && d->dragSide) KillTimer(h, kDragTimer);
      d->dragSide = side;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_TIMER:
      if (w != kDragTimer || !d) return DefWindowProcA(h, msg, w, l);
      if (GetCapture() != h || !d->dragSide) {
        KillTimer(h, kDragTimer);
        d->dragSide = 0;
        return 0;
      }
      d->caret = d->dragSide < 0 ? Prev(d->text, d->caret) : Next(d->text, d->caret);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == h) ReleaseCapture();
      return DefWindowProcA(h, msg, w, l);
    case WM_CAPTURECHANGED:
      // However the drag ends, its timer stops.
      if (d && d->dragSide) {
        KillTimer(h, kDragTimer);
        d->dragSide = 0;
      }
      return DefWindowProcA(h, msg, w, l);
    case WM_SETFOCUS:
      if (d) d->focused = true;
      // The caret as high as a line; placed by the paint that follows.
      CreateCaret(h, nullptr, 1, LineHeight(h));
      SetCaretPos(-1000, -1000);
      ShowCaret(h);
      InvalidateRect(h, nullptr, TRUE);
      DialogFocusMoved(h);
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) {
        d->focused = false;
        d->lead = -1;
      }
      if (GetCapture() == h) ReleaseCapture();
      DestroyCaret();
      InvalidateRect(h, nullptr, TRUE);
      NotifyParent(h, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_CONTEXTMENU: {
      char f[64];
      snprintf(f, sizeof f, "hwnd=%x id=%d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), GetDlgCtrlID(h));
      TlUiJournal("edit-context-menu", f);
      return 0;
    }
    case WM_CLEAR:
    case WM_CUT:
      if (d && !(Style(h) & ES_READONLY) && d->anchor != d->caret) {
        if (msg == WM_CUT) SendMessageA(h, WM_COPY, 0, 0);
        Replace(h, d, "", false);
      }
      return 0;
    case WM_COPY: {
      if (!d || d->anchor == d->caret || (Style(h) & ES_PASSWORD)) return 0;
      size_t a = std::min(d->anchor, d->caret), b = std::max(d->anchor, d->caret);
      std::string part = d->text.substr(a, b - a);
      HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, part.size() + 1);
      if (!m) return 0;
      memcpy(GlobalLock(m), part.c_str(), part.size() + 1);
      GlobalUnlock(m);
      if (OpenClipboard(h)) {
        EmptyClipboard();
        if (!SetClipboardData(CF_TEXT, m)) GlobalFree(m);
        CloseClipboard();
      } else {
        GlobalFree(m);
      }
      return 0;
    }
    case WM_PASTE: {
      if (!d || (Style(h) & ES_READONLY) || !OpenClipboard(h)) return 0;
      std::string text;
      if (HANDLE m = GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(GlobalLock(m))) text = p;
        GlobalUnlock(m);
      }
      CloseClipboard();
      // A single-line edit takes the text up to its first line break.
      if (!(Style(h) & ES_MULTILINE)) text = text.substr(0, text.find_first_of("\r\n"));
      if (!text.empty()) Replace(h, d, text, false);
      return 0;
    }
    case EM_GETSEL: {
      if (!d) return 0;
      DWORD a = static_cast<DWORD>(std::min(d->anchor, d->caret)),
            b = static_cast<DWORD>(std::max(d->anchor, d->caret));
      if (w) *reinterpret_cast<DWORD*>(w) = a;
      if (l) *reinterpret_cast<DWORD*>(l) = b;
      return MAKELONG(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
      if (!d) return 0;
      auto s = static_cast<int>(w), e = static_cast<int>(l);
      if (s < 0) {
        d->anchor = d->caret;  // no selection, the caret stays
      } else {
        size_t end = e < 0 ? d->text.size() : Snap(d->text, static_cast<size_t>(e));
        d->anchor = Snap(d->text, static_cast<size_t>(s));
        d->caret = end;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case EM_REPLACESEL:
      if (d && l) Replace(h, d, reinterpret_cast<const char*>(l), false);
      return 0;
    case EM_LIMITTEXT:
      if (d) d->limit = w ? std::min<size_t>(w, kNoLimit) : kNoLimit;
      return 0;
    case EM_GETLIMITTEXT:
      return d ? static_cast<LRESULT>(d->limit) : 0;
    case EM_GETLINECOUNT:
      return d ? static_cast<LRESULT>(LayOut(h, d->text).size()) : 0;
    case EM_LINESCROLL: {
      // wParam characters sideways (of the font's average width, while the
      // edit does not wrap, up to its longest line), lParam lines down.
      if (!d || !(Style(h) & ES_MULTILINE)) return FALSE;
      ScrollTo(h, d, d->firstLine + static_cast<int>(l));
      int chars = static_cast<int>(w);
      if (chars && (Style(h) & ES_AUTOHSCROLL)) {
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, ControlFont(h));
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        int longest = 0;
        std::string shown = Shown(h, d);
        for (const Line& ln : LayOut(h, d->text))
          longest = std::max(longest, Offsets(h, shown, ln.start, ln.end).back());
        RECT f = FormatRect(h);
        int most = std::max(0, longest - static_cast<int>(f.right - f.left));
        int shift = static_cast<int>(std::clamp<int64_t>(
            d->shiftX + static_cast<int64_t>(chars) * std::max<LONG>(tm.tmAveCharWidth, 1), 0, most));
        if (shift != d->shiftX) {
          d->shiftX = shift;
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      return TRUE;
    }
    case EM_SCROLL: {
      if (!d || !(Style(h) & ES_MULTILINE)) return FALSE;
      int page = VisibleLines(h), by = 0;
      switch (w) {
        case SB_LINEUP:
          by = -1;
          break;
        case SB_LINEDOWN:
          by = 1;
          break;
        case SB_PAGEUP:
          by = -page;
          break;
        case SB_PAGEDOWN:
          by = page;
          break;
        default:
          return FALSE;
      }
      int moved = ScrollTo(h, d, d->firstLine + by);
      return MAKELRESULT(static_cast<WORD>(moved), TRUE);
    }
    case WM_VSCROLL: {
      if (!d || !(Style(h) & ES_MULTILINE)) return 0;
      int page = VisibleLines(h), count = static_cast<int>(LayOut(h, d->text).size());
      int to = d->firstLine;
      switch (LOWORD(w)) {
        case SB_LINEUP:
          --to;
          break;
        case SB_LINEDOWN:
          ++to;
          break;
        case SB_PAGEUP:
          to -= page;
          break;
        case SB_PAGEDOWN:
          to += page;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
          SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
          to = GetScrollInfo(h, SB_VERT, &si) ? si.nTrackPos : HIWORD(w);
          break;
        }
        case SB_TOP:
          to = 0;
          break;
        case SB_BOTTOM:
          to = count;
          break;
        default:
          return 0;
      }
      // The bar scrolls until the last line is at the bottom.
      ScrollTo(h, d, std::min(to, std::max(0, count - page)));
      return 0;
    }
    case EM_LINEINDEX: {
      if (!d) return -1;
      std::vector<Line> lines = LayOut(h, d->text);
      size_t line = static_cast<int>(w) < 0 ? LineOf(lines, d->caret) : static_cast<size_t>(w);
      return line < lines.size() ? static_cast<LRESULT>(lines[line].start) : -1;
    }
    case EM_LINEFROMCHAR: {
      if (!d) return 0;
      std::vector<Line> lines = LayOut(h, d->text);
      size_t at = static_cast<int>(w) < 0 ? std::min(d->anchor, d->caret) : static_cast<size_t>(w);
      return static_cast<LRESULT>(LineOf(lines, std::min(at, d->text.size())));
    }
    case EM_LINELENGTH: {
      if (!d) return 0;
      std::vector<Line> lines = LayOut(h, d->text);
      if (static_cast<int>(w) < 0) {
        // The unselected bytes of the lines the selection touches.
        size_t a = std::min(d->anchor, d->caret), b = std::max(d->anchor, d->caret);
        const Line& la = lines[LineOf(lines, a)];
        const Line& lb = lines[LineOf(lines, b)];
        return static_cast<LRESULT>((a - la.start) + (lb.end > b ? lb.end - b : 0));
      }
      if (static_cast<size_t>(w) > d->text.size()) return 0;
      const Line& ln = lines[LineOf(lines, static_cast<size_t>(w))];
      return static_cast<LRESULT>(ln.end - ln.start);
    }
    case EM_GETLINE: {
      // The line's bytes into the caller's buffer, whose first WORD gives
      // its size; no terminator is added.
      if (!d || !l) return 0;
      std::vector<Line> lines = LayOut(h, d->text);
      size_t line = (Style(h) & ES_MULTILINE) ? static_cast<size_t>(w) : 0;
      if (line >= lines.size()) return 0;
      size_t room = *reinterpret_cast<const WORD*>(l);
      size_t n = std::min(room, lines[line].end - lines[line].start);
      memcpy(reinterpret_cast<char*>(l), d->text.data() + lines[line].start, n);
      return static_cast<LRESULT>(n);
    }
    case EM_GETFIRSTVISIBLELINE:
      // A single line answers its first character shown.
      if (!d) return 0;
      return (Style(h) & ES_MULTILINE) ? d->firstLine : static_cast<LRESULT>(d->firstChar);
    case EM_SCROLLCARET:
      if (d) ShowCaretLine(h, d, true);
      return TRUE;
    case EM_GETRECT:
      if (l) *reinterpret_cast<RECT*>(l) = FormatRect(h);
      return 0;
    case EM_POSFROMCHAR: {
      // The client point where the character at byte wParam is drawn (its
      // line may be scrolled out of view); -1 past the text.
      if (!d || w > d->text.size()) return -1;
      std::vector<Line> lines = LayOut(h, d->text);
      size_t line = LineOf(lines, w);
      RECT f = FormatRect(h);
      size_t from = (Style(h) & ES_MULTILINE) ? lines[line].start : d->firstChar;
      std::vector<int> xs = Offsets(h, Shown(h, d), std::min(from, w), std::max(from, w));
      int x = static_cast<int>(f.left) + (w >= from ? xs.back() : -xs.back()) - d->shiftX;
      int y = static_cast<int>(f.top) + (static_cast<int>(line) - d->firstLine) * LineHeight(h);
      return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y));
    }
    case EM_SETREADONLY: {
      LONG st = Style(h);
      SetWindowLongA(h, GWL_STYLE, w ? (st | ES_READONLY) : (st & ~ES_READONLY));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETMODIFY:
      return d && d->modified;
    case EM_SETMODIFY:
      if (d) d->modified = w != 0;
      return 0;
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace

}  // namespace tl::ui
