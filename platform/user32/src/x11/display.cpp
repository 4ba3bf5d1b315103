// The display mode and user32's side of the X11 module: the module is
// loaded (dlopen of user32x11.so beside user32.so) only when TESSALINE_UI
// asks for X11, at the first top-level window shown. The window layer tells
// it what each top-level window shows; the module's raw input comes back as
// a private message to the window's own thread.
#include "internal/display.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "internal/ui.h"
#include "internal/x11_module.h"

namespace tl::ui::display {

namespace {

enum class Mode { kHeadless, kX11, kAuto };

Mode ModeOf() {
  const char* env = getenv("TESSALINE_UI");
  if (env && strcmp(env, "headless") == 0) return Mode::kHeadless;
  if (env && strcmp(env, "x11") == 0) return Mode::kX11;
  return Mode::kAuto;  // unset, "auto" or anything else
}

bool WantsDisplay() {
  Mode m = ModeOf();
  if (m == Mode::kHeadless) return false;
  if (m == Mode::kX11) return true;
  const char* d = getenv("DISPLAY");
  return d && *d;
}

std::atomic<const TlX11Display*> g_api{nullptr};
std::once_flag g_once;

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

uint32_t Num(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Raw input from the display thread: to the window's thread, which routes
// it. The close request is the window menu's Close, as a user's click.
void OnInput(uint32_t top, uint32_t kind, uint32_t mods, int32_t detail, int x, int y) {
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(top));
  if (kind == kRawClose) {
    PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    return;
  }
  PostTo(h, kMsgRawInput, PackRaw(kind, mods, detail), PackPoint(x, y));
}

const TlX11Events kEvents = {OnInput};

// The module beside user32.so (the build puts both in one folder, and so
// does a root's system folder).
const TlX11Display* Load() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Load), &info) || !info.dli_fname) return nullptr;
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "user32x11.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    TlUiJournal("display-unavailable", ("reason=\"" + std::string("no X11 module") + "\"").c_str());
    return nullptr;
  }
  auto open = reinterpret_cast<TlX11OpenFn>(dlsym(lib, "TlX11Open"));
  const TlX11Display* api = open ? open() : nullptr;
  if (!api || !api->start(&kEvents)) {
    TlUiJournal("display-unavailable", "reason=\"no X11 display\"");
    return nullptr;  // the module stays loaded: nothing of it runs
  }
  return api;
}

void Push(const TlX11Display* api, const Wnd& w) {
  if (!w.surface || w.dead) return;
  tl::gdi::MemorySurface& s = *w.surface;
  if (s.Width() <= 0 || s.Height() <= 0) return;
  std::vector<RECT> carets = CaretRectsLocked(w);
  if (carets.empty()) {
    api->frame(Num(w.h), s.Width(), s.Height(), s.Row(0), s.Width() * 4);
    return;
  }
  // The carets go over a copy: the surface keeps only what was painted.
  size_t stride = static_cast<size_t>(s.Width()) * 4;
  std::vector<uint8_t> copy(s.Row(0), s.Row(0) + stride * static_cast<size_t>(s.Height()));
  InvertRects(copy.data(), s.Width(), s.Height(), stride, 4, carets);
  api->frame(Num(w.h), s.Width(), s.Height(), copy.data(), static_cast<int>(stride));
}

bool IsDropDown(const Wnd& w) {
  if (w.cls && w.cls->folded == u"combolbox") return true;
  return (w.style & WS_POPUP) && (w.style & WS_CAPTION) != WS_CAPTION && (w.exStyle & WS_EX_TOOLWINDOW);
}

// Starts the display once; shows what this process already shows.
void StartOnce() {
  std::call_once(g_once, [] {
    if (!WantsDisplay()) return;
    const TlX11Display* api = Load();
    if (!api) return;
    g_api.store(api);
    std::lock_guard<std::mutex> g(ProcLock());
    for (HWND h : LocalWindowsLocked())
      if (Wnd* w = LocalLocked(h); w && !w->parent) {
        SharedLock lock;
        PublishedLocked(*w);
        if (w->style & WS_VISIBLE) Push(api, *w);
      }
  });
}

}  // namespace

bool Headless() {
  if (!WantsDisplay()) return true;
  StartOnce();
  return g_api.load() == nullptr;
}

void PublishedLocked(const Wnd& w) {
  const TlX11Display* api = g_api.load(std::memory_order_acquire);
  if (!api || w.parent || !w.created) return;
  bool shown = (w.style & WS_VISIBLE) && !w.dead;
  api->update(Num(w.h), shown ? 1 : 0, w.rect.left, w.rect.top, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top,
              IsDropDown(w) ? 1 : 0, Utf8(w.text).c_str());
  // A window activated while hidden takes the focus when it is shown.
  static std::set<uint32_t> shownNow;  // under ProcLock
  bool appears = shown && shownNow.insert(Num(w.h)).second;
  if (!shown) shownNow.erase(Num(w.h));
  SharedTable* t = Shared();
  if (appears && t && t->foreground == Num(w.h)) api->raise(Num(w.h));
}

void Gone(HWND h) {
  if (const TlX11Display* api = g_api.load(std::memory_order_acquire)) api->destroy(Num(h));
}

void Painted(HWND h) {
  const TlX11Display* api = g_api.load(std::memory_order_acquire);
  if (!api) return;
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  while (w && w->parent && LocalLocked(w->parent)) w = LocalLocked(w->parent);
  if (w && !w->parent && (w->style & WS_VISIBLE)) Push(api, *w);
}

void Foreground(HWND top) {
  if (const TlX11Display* api = g_api.load(std::memory_order_acquire)) api->raise(Num(top));
}

void CursorChanged(HCURSOR c) {
  const TlX11Display* api = g_api.load(std::memory_order_acquire);
  if (!api) return;
  // The stock cursors by the shape numbers of the module's table.
  static const struct {
    LPCSTR id;
    int shape;
  } kStock[] = {{IDC_ARROW, 0},    {IDC_WAIT, 1},     {IDC_IBEAM, 2},        {IDC_CROSS, 3},  {IDC_UPARROW, 4},
                {IDC_SIZENWSE, 5}, {IDC_SIZENESW, 6}, {IDC_SIZEWE, 7},       {IDC_SIZENS, 8}, {IDC_SIZEALL, 9},
                {IDC_NO, 10},      {IDC_HAND, 11},    {IDC_APPSTARTING, 12}, {IDC_HELP, 13}};
  int shape = 0;
  if (c)
    for (const auto& s : kStock)
      if (LoadCursorA(nullptr, s.id) == c) {
        shape = s.shape;
        break;
      }
  api->cursor(shape);
}

}  // namespace tl::ui::display
