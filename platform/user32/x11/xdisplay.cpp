// user32's X11 module: one display thread per process shows every shown
// top-level window of the layer as an X window at the same screen place and
// size, and turns the X input on it into the layer's raw input.
//
// Only the display thread calls Xlib. The layer's threads leave what they
// want (place, title, the latest frame) in a table under one mutex and wake
// the display thread through a pipe; the display thread takes the changes
// out and applies them, so no layer thread ever waits on the X server. The
// window manager's decorations are turned off through the Motif hints (the
// layer draws its own frame and caption); drop-down lists are
// override-redirect, so no window manager moves or decorates them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/x11_module.h"

namespace {

// What the layer wants a window to be (under Wanted::mu).
struct Want {
  bool shown = false;
  int x = 0, y = 0, w = 1, h = 1;
  bool dropdown = false;
  std::string title;
  bool stateDirty = true;
  std::vector<uint8_t> pixels;
  int fw = 0, fh = 0;
  bool frameDirty = false;
  bool gone = false;
  bool raise = false;
};

// What the X server has (display thread only).
struct Shown {
  Window xw = 0;
  bool mapped = false;
  bool viewable = false;
  bool focusWanted = false;
  int x = 0, y = 0, w = 1, h = 1;
  bool dropdown = false;
  std::string title;
  std::vector<uint8_t> pixels;
  int fw = 0, fh = 0;
};

struct State {
  std::mutex mu;
  std::map<uint32_t, Want> want;
  int cursor = 0;
  bool cursorDirty = false;
  int wakeFd[2] = {-1, -1};
  Display* dpy = nullptr;
  const TlX11Events* events = nullptr;
  // Display thread only.
  std::map<uint32_t, Shown> shown;
  std::map<Window, uint32_t> byX;
  Atom wmProtocols = 0, wmDelete = 0, motifHints = 0, netName = 0, utf8 = 0;
  Visual* visual = nullptr;
  int depth = 24;
  GC gc = nullptr;
  Cursor cursors[14] = {};
  int shownCursor = -1;
  std::atomic<bool> lost{false};
};

// Lives as long as the process: the display thread may still run while
// static objects are destroyed at exit.
State& S() {
  static State* s = new State;
  return *s;
}

void Wake() {
  if (S().lost.load()) return;
  char c = 1;
  ssize_t r = write(S().wakeFd[1], &c, 1);
  (void)r;  // a full pipe already holds a wake-up
}

int IgnoreErrors(Display*, XErrorEvent*) {
  // A window the server already dropped, a focus on a window not yet
  // viewable: nothing the layer must hear of.
  return 0;
}

// Xlib ends the process when its connection breaks, once this returns. Only
// the display thread calls Xlib, so only it meets the break: it ends, and
// the program goes on with its windows as a headless one would.
int ConnectionLost(Display*) {
  S().lost.store(true);
  pthread_exit(nullptr);
}

// ---- keys ----

struct KeyMap {
  KeySym sym;
  uint32_t vk;
};
constexpr KeyMap kKeys[] = {
    {XK_Return, 0x0D},       {XK_KP_Enter, 0x0D},   {XK_Escape, 0x1B},      {XK_Tab, 0x09},
    {XK_ISO_Left_Tab, 0x09}, {XK_BackSpace, 0x08},  {XK_Delete, 0x2E},      {XK_KP_Delete, 0x2E},
    {XK_Insert, 0x2D},       {XK_Home, 0x24},       {XK_KP_Home, 0x24},     {XK_End, 0x23},
    {XK_KP_End, 0x23},       {XK_Left, 0x25},       {XK_KP_Left, 0x25},     {XK_Up, 0x26},
    {XK_KP_Up, 0x26},        {XK_Right, 0x27},      {XK_KP_Right, 0x27},    {XK_Down, 0x28},
    {XK_KP_Down, 0x28},      {XK_Prior, 0x21},      {XK_KP_Prior, 0x21},    {XK_Next, 0x22},
    {XK_KP_Next, 0x22},      {XK_space, 0x20},      {XK_Menu, 0x5D},        {XK_Shift_L, 0x10},
    {XK_Shift_R, 0x10},      {XK_Control_L, 0x11},  {XK_Control_R, 0x11},   {XK_Alt_L, 0x12},
    {XK_Alt_R, 0x12},        {XK_Meta_L, 0x12},     {XK_Caps_Lock, 0x14},   {XK_semicolon, 0xBA},
    {XK_equal, 0xBB},        {XK_comma, 0xBC},      {XK_minus, 0xBD},       {XK_period, 0xBE},
    {XK_slash, 0xBF},        {XK_grave, 0xC0},      {XK_bracketleft, 0xDB}, {XK_backslash, 0xDC},
    {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE}, {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B},
    {XK_KP_Subtract, 0x6D},  {XK_KP_Decimal, 0x6E}, {XK_KP_Divide, 0x6F},
};

// The virtual key of an unshifted key symbol on the US layout, 0 for none.
uint32_t VirtualKey(KeySym s) {
  if (s >= XK_a && s <= XK_z) return static_cast<uint32_t>('A' + (s - XK_a));
  if (s >= XK_A && s <= XK_Z) return static_cast<uint32_t>(s);
  if (s >= XK_0 && s <= XK_9) return static_cast<uint32_t>(s);
  if (s >= XK_KP_0 && s <= XK_KP_9) return static_cast<uint32_t>(0x60 + (s - XK_KP_0));
  if (s >= XK_F1 && s <= XK_F12) return static_cast<uint32_t>(0x70 + (s - XK_F1));
  for (const KeyMap& k : kKeys)
    if (k.sym == s) return k.vk;
  return 0;
}

// The character a key symbol stands for (Latin-1 and the Unicode range of
// key symbols), 0 for none.
uint32_t Character(KeySym s) {
  if (s >= 0x20 && s <= 0x7E) return static_cast<uint32_t>(s);
  if (s >= 0xA0 && s <= 0xFF) return static_cast<uint32_t>(s);
  if ((s & 0xFF000000) == 0x01000000) return static_cast<uint32_t>(s & 0x00FFFFFF);
  return 0;
}

uint32_t Mods(unsigned state) {
  uint32_t m = 0;
  if (state & ShiftMask) m |= 1;
  if (state & ControlMask) m |= 2;
  if (state & Mod1Mask) m |= 4;
  if (state & Button1Mask) m |= 8;
  if (state & Button3Mask) m |= 16;
  if (state & Button2Mask) m |= 32;
  return m;
}

// ---- applying the layer's wishes ----

void PutFrame(Shown& s) {
  State& st = S();
  if (!s.xw || s.pixels.empty() || s.fw <= 0 || s.fh <= 0) return;
  XImage* img = XCreateImage(st.dpy, st.visual, static_cast<unsigned>(st.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(s.pixels.data()), static_cast<unsigned>(s.fw),
                             static_cast<unsigned>(s.fh), 32, s.fw * 4);
  if (!img) return;
  img->byte_order = LSBFirst;  // the rows are blue, green, red, unused in memory
  XPutImage(st.dpy, s.xw, st.gc, img, 0, 0, 0, 0, static_cast<unsigned>(s.fw), static_cast<unsigned>(s.fh));
  img->data = nullptr;  // the pixels stay ours
  XDestroyImage(img);
}

void SetTitle(Shown& s) {
  State& st = S();
  const auto* t = reinterpret_cast<const unsigned char*>(s.title.c_str());
  int n = static_cast<int>(s.title.size());
  XChangeProperty(st.dpy, s.xw, st.netName, st.utf8, 8, PropModeReplace, t, n);
  XChangeProperty(st.dpy, s.xw, XA_WM_NAME, st.utf8, 8, PropModeReplace, t, n);
}

void Make(uint32_t top, Shown& s) {
  State& st = S();
  XSetWindowAttributes a{};
  a.background_pixel = 0xD4D0C8;  // the 3-D face until the first frame
  a.override_redirect = s.dropdown ? True : False;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                 KeyReleaseMask | StructureNotifyMask;
  a.bit_gravity = NorthWestGravity;
  s.xw = XCreateWindow(st.dpy, DefaultRootWindow(st.dpy), s.x, s.y, static_cast<unsigned>(std::max(s.w, 1)),
                       static_cast<unsigned>(std::max(s.h, 1)), 0, st.depth, InputOutput, st.visual,
                       CWBackPixel | CWOverrideRedirect | CWEventMask | CWBitGravity, &a);
  st.byX[s.xw] = top;
  // No decorations: the layer draws its frame and caption itself.
  long hints[5] = {2, 0, 0, 0, 0};
  XChangeProperty(st.dpy, s.xw, st.motifHints, st.motifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  XSizeHints sh{};
  sh.flags = USPosition | USSize | PPosition | PSize;
  sh.x = s.x;
  sh.y = s.y;
  sh.width = s.w;
  sh.height = s.h;
  XSetWMNormalHints(st.dpy, s.xw, &sh);
  XSetWMProtocols(st.dpy, s.xw, &st.wmDelete, 1);
  SetTitle(s);
  if (st.shownCursor >= 0) XDefineCursor(st.dpy, s.xw, st.cursors[st.shownCursor]);
}

void Apply(uint32_t top, const Want& w, bool stateDirty, bool frameDirty, bool raise) {
  State& st = S();
  Shown& s = st.shown[top];
  if (stateDirty) {
    bool placeChanged = s.x != w.x || s.y != w.y || s.w != w.w || s.h != w.h;
    bool kindChanged = s.xw && s.dropdown != w.dropdown;
    if (kindChanged) {
      st.byX.erase(s.xw);
      XDestroyWindow(st.dpy, s.xw);
      s.xw = 0;
      s.mapped = s.viewable = false;
    }
    s.x = w.x;
    s.y = w.y;
    s.w = std::max(w.w, 1);
    s.h = std::max(w.h, 1);
    s.dropdown = w.dropdown;
    bool titleChanged = s.title != w.title;
    s.title = w.title;
    if (w.shown && !s.xw) {
      Make(top, s);
    } else if (s.xw) {
      if (placeChanged)
        XMoveResizeWindow(st.dpy, s.xw, s.x, s.y, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h));
      if (titleChanged) SetTitle(s);
    }
    if (s.xw && w.shown && !s.mapped) {
      XMapRaised(st.dpy, s.xw);
      s.mapped = true;
    } else if (s.xw && !w.shown && s.mapped) {
      XUnmapWindow(st.dpy, s.xw);
      s.mapped = s.viewable = false;
    }
  }
  if (frameDirty && s.xw) PutFrame(s);
  if (raise && s.xw && s.mapped) {
    XRaiseWindow(st.dpy, s.xw);
    if (s.viewable && !s.dropdown)
      XSetInputFocus(st.dpy, s.xw, RevertToParent, CurrentTime);
    else
      s.focusWanted = !s.dropdown;  // once the server shows it
  } else if (raise) {
    s.focusWanted = !w.dropdown;  // activated before it is shown
  }
}

void TakeChanges() {
  State& st = S();
  struct Change {
    uint32_t top;
    Want want;
    bool state, frame, raise, gone;
  };
  std::vector<Change> changes;
  int cursor = -1;
  {
    std::lock_guard<std::mutex> g(st.mu);
    for (auto it = st.want.begin(); it != st.want.end();) {
      Want& w = it->second;
      if (w.stateDirty || w.frameDirty || w.raise || w.gone) {
        Change c{it->first, Want{}, w.stateDirty, w.frameDirty, w.raise, w.gone};
        c.want.shown = w.shown;
        c.want.x = w.x;
        c.want.y = w.y;
        c.want.w = w.w;
        c.want.h = w.h;
        c.want.dropdown = w.dropdown;
        c.want.title = w.title;
        if (w.frameDirty) {
          c.want.pixels.swap(w.pixels);
          c.want.fw = w.fw;
          c.want.fh = w.fh;
        }
        w.stateDirty = w.frameDirty = w.raise = false;
        changes.push_back(std::move(c));
      }
      if (w.gone)
        it = st.want.erase(it);
      else
        ++it;
    }
    if (st.cursorDirty) {
      cursor = st.cursor;
      st.cursorDirty = false;
    }
  }
  for (Change& c : changes) {
    if (c.gone) {
      auto it = st.shown.find(c.top);
      if (it != st.shown.end()) {
        if (it->second.xw) {
          st.byX.erase(it->second.xw);
          XDestroyWindow(st.dpy, it->second.xw);
        }
        st.shown.erase(it);
      }
      continue;
    }
    if (c.frame) {
      Shown& s = st.shown[c.top];
      s.pixels.swap(c.want.pixels);
      s.fw = c.want.fw;
      s.fh = c.want.fh;
    }
    Apply(c.top, c.want, c.state, c.frame, c.raise);
  }
  if (cursor >= 0 && cursor < 14 && cursor != st.shownCursor) {
    st.shownCursor = cursor;
    for (auto& [top, s] : st.shown)
      if (s.xw) XDefineCursor(st.dpy, s.xw, st.cursors[cursor]);
  }
  XFlush(st.dpy);
}

// ---- X input into the layer ----

void Send(uint32_t top, uint32_t kind, uint32_t mods, int32_t detail, int x, int y) {
  if (S().events && S().events->input) S().events->input(top, kind, mods, detail, x, y);
}

void Handle(XEvent& e) {
  State& st = S();
  // A changed keymap is read again before the keys that follow it.
  if (e.type == MappingNotify) {
    XRefreshKeyboardMapping(&e.xmapping);
    return;
  }
  auto it = st.byX.find(e.xany.window);
  if (it == st.byX.end()) return;
  uint32_t top = it->second;
  Shown& s = st.shown[top];
  switch (e.type) {
    case Expose:
      if (e.xexpose.count == 0) PutFrame(s);
      break;
    case MapNotify:
      s.viewable = true;
      PutFrame(s);
      if (s.focusWanted) {
        XSetInputFocus(st.dpy, s.xw, RevertToParent, CurrentTime);
        s.focusWanted = false;
      }
      break;
    case UnmapNotify:
      s.viewable = false;
      break;
    case ButtonPress:
    case ButtonRelease: {
      unsigned b = e.xbutton.button;
      int x = s.x + e.xbutton.x, y = s.y + e.xbutton.y;
      uint32_t m = Mods(e.xbutton.state);
      if (b == Button4 || b == Button5) {
        if (e.type == ButtonPress) Send(top, 4, m, b == Button4 ? 120 : -120, x, y);
        break;
      }
      int which = b == Button1 ? 1 : b == Button2 ? 2 : b == Button3 ? 3 : 0;
      if (which) Send(top, e.type == ButtonPress ? 2 : 3, m, which, x, y);
      break;
    }
    case MotionNotify:
      Send(top, 1, Mods(e.xmotion.state), 0, s.x + e.xmotion.x, s.y + e.xmotion.y);
      break;
    case KeyPress:
    case KeyRelease: {
      bool down = e.type == KeyPress;
      KeySym plain = XLookupKeysym(&e.xkey, 0);
      uint32_t vk = VirtualKey(plain);
      uint32_t m = Mods(e.xkey.state);
      if (vk) {
        Send(top, down ? 5 : 6, m, static_cast<int32_t>(vk | (e.xkey.keycode << 16)), 0, 0);
        break;
      }
      if (!down) break;
      // Text the US layout does not type arrives as one character.
      char buf[16];
      KeySym sym = 0;
      XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      uint32_t ch = Character(sym ? sym : plain);
      if (ch) Send(top, 7, m, static_cast<int32_t>(ch), 0, 0);
      break;
    }
    case ClientMessage:
      if (e.xclient.message_type == st.wmProtocols && static_cast<Atom>(e.xclient.data.l[0]) == st.wmDelete)
        Send(top, 8, 0, 0, 0, 0);
      break;
    default:
      break;
  }
}

void Run() {
  State& st = S();
  int xfd = ConnectionNumber(st.dpy);
  for (;;) {
    TakeChanges();
    while (XPending(st.dpy)) {
      XEvent e;
      XNextEvent(st.dpy, &e);
      Handle(e);
    }
    XFlush(st.dpy);
    pollfd fds[2] = {{xfd, POLLIN, 0}, {st.wakeFd[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      S().lost.store(true);  // the server went away: the layer stays as it is
      return;
    }
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(st.wakeFd[0], drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
      }
    }
  }
}

// ---- the table ----

int Start(const TlX11Events* events) {
  State& st = S();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  int screen = DefaultScreen(d);
  XVisualInfo want{};
  want.screen = screen;
  want.depth = 24;
  want.c_class = TrueColor;
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &n);
  Visual* visual = nullptr;
  for (int i = 0; i < n && !visual; ++i)
    if (vi[i].red_mask == 0xFF0000 && vi[i].green_mask == 0xFF00 && vi[i].blue_mask == 0xFF) visual = vi[i].visual;
  if (vi) XFree(vi);
  if (!visual || DefaultDepth(d, screen) != 24) {
    // Our pixels go to the server as they are: only a 24-bit TrueColor
    // screen takes them so.
    XCloseDisplay(d);
    return 0;
  }
  if (pipe(st.wakeFd) != 0) {
    XCloseDisplay(d);
    return 0;
  }
  // Neither end ever blocks: a full pipe already holds a wake-up.
  for (int fd : st.wakeFd) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  XSetErrorHandler(IgnoreErrors);
  XSetIOErrorHandler(ConnectionLost);
  st.dpy = d;
  st.visual = visual;
  st.depth = 24;
  st.events = events;
  st.wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  st.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  st.motifHints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  st.netName = XInternAtom(d, "_NET_WM_NAME", False);
  st.utf8 = XInternAtom(d, "UTF8_STRING", False);
  st.gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  const unsigned shapes[14] = {XC_left_ptr,
                               XC_watch,
                               XC_xterm,
                               XC_crosshair,
                               XC_sb_up_arrow,
                               XC_bottom_right_corner,
                               XC_bottom_left_corner,
                               XC_sb_h_double_arrow,
                               XC_sb_v_double_arrow,
                               XC_fleur,
                               XC_X_cursor,
                               XC_hand2,
                               XC_watch,
                               XC_question_arrow};
  for (int i = 0; i < 14; ++i) st.cursors[i] = XCreateFontCursor(d, shapes[i]);
  st.shownCursor = 0;
  std::thread(Run).detach();
  return 1;
}

void Update(uint32_t top, int shown, int x, int y, int w, int h, int dropdown, const char* title) {
  State& st = S();
  {
    std::lock_guard<std::mutex> g(st.mu);
    Want& v = st.want[top];
    if (v.shown == (shown != 0) && v.x == x && v.y == y && v.w == w && v.h == h && v.dropdown == (dropdown != 0) &&
        v.title == (title ? title : "") && !v.stateDirty)
      return;
    v.shown = shown != 0;
    v.x = x;
    v.y = y;
    v.w = w;
    v.h = h;
    v.dropdown = dropdown != 0;
    v.title = title ? title : "";
    v.stateDirty = true;
  }
  Wake();
}

void Frame(uint32_t top, int w, int h, const uint8_t* pixels, int stride) {
  if (w <= 0 || h <= 0 || !pixels) return;
  State& st = S();
  {
    std::lock_guard<std::mutex> g(st.mu);
    Want& v = st.want[top];
    v.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
      memcpy(v.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4,
             pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), static_cast<size_t>(w) * 4);
    v.fw = w;
    v.fh = h;
    v.frameDirty = true;
  }
  Wake();
}

void Destroy(uint32_t top) {
  State& st = S();
  {
    std::lock_guard<std::mutex> g(st.mu);
    auto it = st.want.find(top);
    if (it == st.want.end()) return;
    it->second.gone = true;
  }
  Wake();
}

void Raise(uint32_t top) {
  State& st = S();
  {
    std::lock_guard<std::mutex> g(st.mu);
    auto it = st.want.find(top);
    if (it == st.want.end()) return;
    it->second.raise = true;
  }
  Wake();
}

void SetCursorShape(int shape) {
  State& st = S();
  {
    std::lock_guard<std::mutex> g(st.mu);
    if (st.cursor == shape && !st.cursorDirty) return;
    st.cursor = shape;
    st.cursorDirty = true;
  }
  Wake();
}

const TlX11Display kDisplay = {Start, Update, Frame, Destroy, Raise, SetCursorShape};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TlX11Display* TlX11Open(void) { return &kDisplay; }
