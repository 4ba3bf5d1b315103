// The recipient list's owner-drawn rows: background by selection, the two
// pictures combined with it by AND, then each column's text on one centred
// line, cut with "..." where it is too wide.
#include <string>

#include "senddlg.h"

namespace senddlg {

std::string CutToWidth(HDC dc, const std::string& text, int width, UINT codePage) {
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (size.cx <= width) return text;
  std::string best = "...";
  // Whole characters only: a lead byte takes its trail byte with it.
  size_t at = 0;
  while (at < text.size()) {
    size_t next = at + ((IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[at])) && at + 1 < text.size()) ? 2 : 1);
    std::string candidate = text.substr(0, next) + "...";
    GetTextExtentPoint32A(dc, candidate.c_str(), static_cast<int>(candidate.size()), &size);
    if (size.cx > width) break;
    best = candidate;
    at = next;
  }
  return best;
}

void DrawRow(const RowPaint& p) {
  bool highlight = p.selected && (p.listFocused || p.showSelection);
  COLORREF back = highlight ? GetSysColor(COLOR_HIGHLIGHT) : p.background;
  COLORREF fore = highlight ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(p.dc, &p.row, brush);
  DeleteObject(brush);
  int height = p.row.bottom - p.row.top;
  HDC mem = CreateCompatibleDC(p.dc);
  struct Picture {
    HBITMAP bitmap;
    int x;
  } pictures[] = {{p.picture104, 2}, {p.picture101, 22}};
  for (const Picture& pic : pictures) {
    if (!pic.bitmap) continue;
    BITMAP bm{};
    GetObjectA(pic.bitmap, sizeof bm, &bm);
    HGDIOBJ old = SelectObject(mem, pic.bitmap);
    int top = p.row.top + (height - bm.bmHeight) / 2;
    BitBlt(p.dc, p.row.left + pic.x, top, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCAND);
    SelectObject(mem, old);
  }
  DeleteDC(mem);
  COLORREF oldText = SetTextColor(p.dc, fore);
  int oldMode = SetBkMode(p.dc, TRANSPARENT);
  UINT acp = GetACP();
  // The label area starts after the two pictures.
  int left = p.row.left + 42;
  int right = p.row.left + p.widths[0];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      left = right + 2;
      right += p.widths[i];
    }
    RECT cell{left, p.row.top, right - 2, p.row.bottom};
    std::string text = CutToWidth(p.dc, p.texts[i] ? p.texts[i] : "", cell.right - cell.left, acp);
    DrawTextA(p.dc, text.c_str(), static_cast<int>(text.size()), &cell,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  }
  SetBkMode(p.dc, oldMode);
  SetTextColor(p.dc, oldText);
  if (p.focused && p.listFocused) DrawFocusRect(p.dc, &p.row);
}

}  // namespace senddlg
