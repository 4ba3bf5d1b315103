// DrawText: prefixes ("&" underlines the next character, "&&" is "&"), tab
// expansion, line breaks, word breaks (between any two Chinese characters,
// never inside a double-byte character, Latin words kept whole), end
// ellipses (the longest run of whole characters that fits, then "..."),
// alignment and measuring.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/ui.h"

namespace {

bool IsWide(char16_t c) { return c >= 0x2E80; }  // CJK and the other double-width scripts

// Holds text whose prefixes are already out, whether the whole string, a paragraph or an output
// line. `underline` counts from the start of its own `text`, so each cut has to shift it; -1 means
// nothing is underlined.
struct Line {
  std::u16string text;
  int underline = -1;  // index of the underlined character in `text`
};

// An empty string is 0 wide without a call to GDI.
int Width(HDC dc, const std::u16string& s) {
  SIZE sz{0, 0};
  if (!s.empty()) GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()), &sz);
  return sz.cx;
}

// Splits a paragraph into lines no wider than `max` at the breaks allowed.
void Wrap(HDC dc, const Line& para, int max, std::vector<Line>* out) {
  // With characters 10 wide and `max` 50, "one two" overflows at "one tw"; the last break lies
  // after the space, so the lines are "one" and "two".
  const std::u16string& t = para.text;
  size_t start = 0;
  while (start < t.size()) {
    size_t end = start, lastBreak = std::u16string::npos;
    while (end < t.size()) {
      std::u16string piece = t.substr(start, end - start + 1);
      // `end > start` lets one character through even when it is wider than `max`; without it a
      // very narrow rectangle would never advance `start`.
      if (Width(dc, piece) > max && end > start) break;
      // A break may follow a space, or come between two characters either of
      // which is wide.
      if (t[end] == u' ') lastBreak = end + 1;
      if (end + 1 < t.size() && (IsWide(t[end]) || IsWide(t[end + 1]))) lastBreak = end + 1;
      ++end;
    }
    size_t cut = end;
    // A run with no break in it is cut where it overflows, so an overlong word goes on in the next
    // line.
    if (end < t.size() && lastBreak != std::u16string::npos && lastBreak > start) cut = lastBreak;
    Line l;
    l.text = t.substr(start, cut - start);
    while (!l.text.empty() && l.text.back() == u' ') l.text.pop_back();
    // Only the line that holds the marked character takes the mark, counted from that line's
    // start.
    if (para.underline >= static_cast<int>(start) && para.underline < static_cast<int>(cut))
      l.underline = para.underline - static_cast<int>(start);
    out->push_back(l);
    start = cut;
    while (start < t.size() && t[start] == u' ') ++start;  // the spaces at a break go
  }
  // A blank paragraph still yields one line, which keeps its height in the total.
  if (t.empty()) out->push_back(Line{});
}

// Works in stages: prefixes and tabs, splitting into lines, the ellipsis, then measuring or
// drawing. Returns the height of the lines, or 0 without a rectangle or font metrics. `modified`
// may be null and is filled only when the ellipsis shortened a line.
int Draw(HDC dc, std::u16string text, LPRECT rc, UINT fmt, std::u16string* modified) {
  if (!rc) return 0;
  TEXTMETRICW tm;
  if (!GetTextMetricsW(dc, &tm)) return 0;
  int lineH = tm.tmHeight + ((fmt & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  // Prefixes.
  Line all;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (!(fmt & DT_NOPREFIX) && c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        all.text += u'&';
        ++i;
      } else if (i + 1 < text.size()) {
        // The marked character is appended next, so the present length is its index: "Sa&ve &As"
        // becomes "Save As" with 5. A later prefix replaces an earlier one.
        if (!(fmt & DT_HIDEPREFIX)) all.underline = static_cast<int>(all.text.size());
      }
      // The ampersand itself is not copied; a single one at the very end just disappears.
      continue;
    }
    if (c == u'\t' && (fmt & DT_EXPANDTABS)) {
      // Stops lie 8 average widths apart, measured from the last newline. With an average of 7
      // they are 56 apart: text 60 wide is filled to 112, and text exactly 56 wide also moves on
      // to 112.
      int tabW = 8 * tm.tmAveCharWidth;
      int x = Width(dc, all.text.substr(all.text.rfind(u'\n') == std::u16string::npos ? 0 : all.text.rfind(u'\n') + 1));
      int next = (x / tabW + 1) * tabW;
      SIZE sp;
      GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(u" "), 1, &sp);
      // Whole spaces are added, so the text may pass the stop by part of a space. A space of no
      // width would loop forever, hence the second test.
      while (x < next && sp.cx > 0) {
        all.text += u' ';
        x += sp.cx;
      }
      continue;
    }
    all.text += c;
  }
  int maxW = rc->right - rc->left;
  std::vector<Line> lines;
  if (fmt & DT_SINGLELINE) {
    // Line breaks are replaced one for one by spaces, which leaves the underline index valid.
    Line l = all;
    for (char16_t& c : l.text)
      if (c == u'\r' || c == u'\n') c = u' ';
    lines.push_back(l);
  } else {
    size_t s = 0;
    // `<=` lets a closing line break yield a last empty line: "a\n" gives two lines, and an empty
    // string gives one.
    while (s <= all.text.size()) {
      size_t e = all.text.find_first_of(u"\r\n", s);
      Line para;
      para.text = all.text.substr(s, e == std::u16string::npos ? std::u16string::npos : e - s);
      if (all.underline >= static_cast<int>(s) && all.underline < static_cast<int>(s + para.text.size()))
        para.underline = all.underline - static_cast<int>(s);
      if ((fmt & DT_WORDBREAK) && maxW > 0)
        Wrap(dc, para, maxW, &lines);
      else
        lines.push_back(para);
      if (e == std::u16string::npos) break;
      // CR LF is one break: in "a\r\nb" the break is at 1 and the next paragraph starts at 3.
      s = e + ((all.text[e] == u'\r' && e + 1 < all.text.size() && all.text[e + 1] == u'\n') ? 2 : 1);
    }
  }
  // The end ellipsis: whole characters that fit with "...".
  if ((fmt & DT_END_ELLIPSIS) && !lines.empty()) {
    // In multi-line text only the last line is shortened.
    Line& l = (fmt & DT_SINGLELINE) ? lines[0] : lines.back();
    if (Width(dc, l.text) > maxW) {
      int dots = Width(dc, u"...");
      // With characters 10 wide, dots 30 and room for 80, "Documents" keeps 5 characters and
      // becomes "Docum...". `n` may reach 0, leaving the dots alone.
      size_t n = l.text.size();
      while (n > 0 && Width(dc, l.text.substr(0, n)) + dots > maxW) --n;
      l.text = l.text.substr(0, n) + u"...";
      // A mark on a removed character would otherwise land on a dot.
      if (l.underline >= static_cast<int>(n)) l.underline = -1;
      if (modified) *modified = l.text;
    }
  }
  int widest = 0;
  for (const Line& l : lines) widest = std::max(widest, Width(dc, l.text));
  int total = lineH * static_cast<int>(lines.size());
  // Measuring moves only the right and bottom edges and draws nothing.
  if (fmt & DT_CALCRECT) {
    rc->right =
        rc->left + ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE) ? std::min(widest, std::max(maxW, widest)) : widest);
    rc->bottom = rc->top + total;
    return total;
  }
  int y = rc->top;
  // Vertical alignment needs DT_SINGLELINE. In a rectangle 30 high, a centred line of 16 starts 7
  // down.
  if (fmt & DT_SINGLELINE) {
    if (fmt & DT_VCENTER)
      y = rc->top + (rc->bottom - rc->top - lineH) / 2;
    else if (fmt & DT_BOTTOM)
      y = rc->bottom - lineH;
  }
  // The positions below are top left corners, so the caller's alignment is set aside and put back
  // at the end.
  UINT align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  for (const Line& l : lines) {
    int w = Width(dc, l.text), x = rc->left;
    if (fmt & DT_CENTER)
      x = rc->left + (maxW - w) / 2;
    else if (fmt & DT_RIGHT)
      x = rc->right - w;
    ExtTextOutW(dc, x, y, (fmt & DT_NOCLIP) ? 0 : ETO_CLIPPED, rc, reinterpret_cast<LPCWSTR>(l.text.c_str()),
                static_cast<UINT>(l.text.size()), nullptr);
    // The index can lie past the end when Wrap trimmed a marked trailing space.
    if (l.underline >= 0 && l.underline < static_cast<int>(l.text.size())) {
      int ux = x + Width(dc, l.text.substr(0, static_cast<size_t>(l.underline)));
      int uw = Width(dc, l.text.substr(static_cast<size_t>(l.underline), 1));
      HPEN pen = CreatePen(PS_SOLID, 1, GetTextColor(dc));
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, ux, y + tm.tmAscent + 1, nullptr);
      // LineTo leaves out its end point, so the line is exactly as wide as the character.
      LineTo(dc, ux + uw, y + tm.tmAscent + 1);
      // The pen must be out of the DC before it is deleted.
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    y += lineH;
  }
  SetTextAlign(dc, align);
  return total;
}

}  // namespace

extern "C" {

int WINAPI DrawTextW(HDC dc, LPCWSTR s, int n, LPRECT rc, UINT fmt) {
  if (!s || !rc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative `n` means the string ends at its NUL; otherwise exactly `n` units are taken.
  std::u16string text = n < 0 ? std::u16string(s) : std::u16string(s, static_cast<size_t>(n));
  std::u16string modified;
  int r = Draw(dc, text, rc, fmt, (fmt & DT_MODIFYSTRING) ? &modified : nullptr);
  if (!modified.empty()) {
    // Room for the ellipsis: the caller gave its buffer with 4 spare units.
    size_t room = text.size() + 4;
    // One unit is kept for the NUL: 10 units of text give room for 14, so at most 13 are copied.
    size_t k = std::min(modified.size(), room - 1);
    memcpy(const_cast<WCHAR*>(s), modified.data(), k * sizeof(WCHAR));
    const_cast<WCHAR*>(s)[k] = 0;
  }
  return r;
}

int WINAPI DrawTextA(HDC dc, LPCSTR s, int n, LPRECT rc, UINT fmt) {
  if (!s || !rc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string a = n < 0 ? std::string(s) : std::string(s, static_cast<size_t>(n));
  // Layout runs on UTF-16, so line breaks and the ellipsis cannot split a double-byte character.
  std::u16string text = tl::ui::FromAnsi(a.c_str(), static_cast<int>(a.size()));
  std::u16string modified;
  int r = Draw(dc, text, rc, fmt, (fmt & DT_MODIFYSTRING) ? &modified : nullptr);
  if (!modified.empty()) {
    std::string m = tl::ui::ToAnsi(modified);
    // Counted in bytes of the ANSI string, not in UTF-16 units.
    size_t room = a.size() + 4;
    size_t k = std::min(m.size(), room - 1);
    memcpy(const_cast<char*>(s), m.data(), k);
    const_cast<char*>(s)[k] = 0;
  }
  return r;
}

}  // extern "C"
