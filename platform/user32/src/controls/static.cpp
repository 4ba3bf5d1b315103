// The "Static" class: labels (left, centred, right, word-wrapped, with or
// without "&" prefixes), frames and etched lines, and pictures (SS_BITMAP
// with STM_SETIMAGE, SS_ICON). A static takes no focus; its mnemonic gives
// the focus to the next control through the dialog manager.
#include <new>

#include "internal/controls.h"
#include "internal/dialog.h"

namespace tl::ui {

namespace {

// Draws a passive control whose look is chosen by the type bits of its style: a frame, a filled
// rectangle, an etched line, a picture or text. StaticProc keeps a StaticData record in window
// slot 0 from WM_NCCREATE to WM_NCDESTROY; the font and image messages store handles there, and
// Paint reads them back. Messages that change the look invalidate the window, and the drawing
// waits for WM_PAINT. The parent hears of clicks only under SS_NOTIFY.
struct StaticData {
  HFONT font = nullptr;
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
};

StaticData* Data(HWND h) { return reinterpret_cast<StaticData*>(GetWindowLongPtrA(h, 0)); }

void Paint(HWND h) {
  StaticData* d = Data(h);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc || !d) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  LONG style = GetWindowLongA(h, GWL_STYLE);
  // The type is a number within the masked bits, not a set of flags, so it is compared as a whole;
  // SS_NOPREFIX and SS_SUNKEN lie outside the mask and are tested separately.
  UINT type = static_cast<UINT>(style) & SS_TYPEMASK;
  HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORSTATIC);
  switch (type) {
    case SS_BLACKFRAME:
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      break;
    case SS_GRAYFRAME:
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      break;
    case SS_WHITEFRAME:
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      break;
    case SS_BLACKRECT:
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      break;
    case SS_GRAYRECT:
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      break;
    case SS_WHITERECT:
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      break;
    case SS_ETCHEDHORZ:
      DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
      break;
    case SS_ETCHEDVERT:
      DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT);
      break;
    case SS_ETCHEDFRAME:
      DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
      break;
    case SS_BITMAP: {
      FillRect(dc, &r, bg);
      if (d->image && d->imageType == IMAGE_BITMAP) {
        BITMAP bm{};
        if (GetObjectA(d->image, sizeof bm, &bm)) {
          HDC mem = CreateCompatibleDC(dc);
          HGDIOBJ old = SelectObject(mem, d->image);
          // Copied pixel for pixel from the top left corner, without scaling to the control; what
          // is larger than the client area is clipped.
          BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
          // The bitmap must leave the memory DC before that is deleted, since a bitmap can be
          // selected into only one DC at a time.
          SelectObject(mem, old);
          DeleteDC(mem);
        }
      }
      break;
    }
    case SS_ICON:
      FillRect(dc, &r, bg);
      if (d->image && d->imageType == IMAGE_ICON) DrawIconEx(dc, 0, 0, d->image, 0, 0, 0, nullptr, DI_NORMAL);
      break;
    default: {
      FillRect(dc, &r, bg);
      // Text past 2047 characters is not drawn, as one byte goes to the terminator.
      char text[2048];
      int n = GetWindowTextA(h, text, sizeof text);
      HGDIOBJ oldFont = SelectObject(dc, ControlFont(h));
      SetBkMode(dc, TRANSPARENT);
      // Set after ControlBrush, so grey wins over a text colour chosen during that call.
      if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      UINT fmt = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
      if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) {
        fmt |= DT_SINGLELINE;
      } else {
        fmt |= DT_WORDBREAK | DT_EXPANDTABS;
      }
      if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
      DrawTextA(dc, text, n, &r, fmt);
      SelectObject(dc, oldFont);
      break;
    }
  }
  if (style & SS_SUNKEN) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  EndPaint(h, &ps);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  StaticData* d = Data(h);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) StaticData;
      if (!nd) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_NCHITTEST:
      // HTTRANSPARENT passes the mouse on to the window underneath in the same thread, so a plain
      // label does not swallow clicks. With SS_NOTIFY the control takes them itself, which the
      // button cases below depend on.
      return (GetWindowLongA(h, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_SETFONT:
      if (d) d->font = reinterpret_cast<HFONT>(w);
      if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, msg, w, l);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_LBUTTONDOWN:
      if (GetWindowLongA(h, GWL_STYLE) & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (GetWindowLongA(h, GWL_STYLE) & SS_NOTIFY) NotifyParent(h, STN_DBLCLK);
      return 0;
    case STM_SETIMAGE:
    case STM_SETICON: {
      if (!d) return 0;
      HANDLE old = d->image;
      // STM_SETICON carries the handle in w, while STM_SETIMAGE carries the type in w and the
      // handle in l. The previous handle is returned and not deleted, so freeing it is left to the
      // sender; WM_NCDESTROY does not free the image either.
      d->image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? w : static_cast<WPARAM>(l));
      d->imageType = msg == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(w);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
      // A request for another type than the stored one gets 0, so a bitmap is not handed out as an
      // icon.
      return d && d->imageType == w ? reinterpret_cast<LRESULT>(d->image) : 0;
    case STM_GETICON:
      return d && d->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(d->image) : 0;
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace tl::ui
