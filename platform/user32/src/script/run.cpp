// The UI script's player. It runs on a thread of its own and works the
// windows of the root as a user would: key presses and clicks enter the
// input queues of the windows' threads (WindowFromPoint picks what a click
// meets; the frame's buttons and drags go through the window thread's own
// routing of raw pointer input), and state is read by asking the window's
// own thread with messages (the layer's query for what a message cannot
// carry across processes), so a step sees what the program sees, in this
// process or another of the root. After each input the player waits until
// the window's thread has taken it all in (bounded by the time-out).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/clock.h"
#include "internal/dialog.h"
#include "internal/display.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"
#include "internal/uiscript.h"
#include "win/commctrl.h"

namespace tl::ui {
std::string Quote(const std::u16string& s);
}  // namespace tl::ui

namespace tl::ui::script {

namespace {

std::atomic<int> g_stepsRunning{0};
std::atomic<uint64_t> g_lastStepEnd{0};

std::mutex& AnswerLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<HWND>& AnswerSet() {
  static auto* s = new std::set<HWND>;
  return *s;
}

struct Failed {
  std::string reason;
};

// Queries whose answer did not come in time: a thread of this process may
// still be answering one, so they are kept, never freed.
std::mutex& AbandonedLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<Query*>& Abandoned() {
  static auto* v = new std::vector<Query*>;
  return *v;
}

// The process is ending: the root's script stops where it is, without
// journalling or moving its position, so the next process takes the step up.
std::atomic<bool> g_ending{false};
struct Ending {};

// A real millisecond on the scaled clock (at least 10 of its milliseconds).
DWORD RealMs() { return static_cast<DWORD>(std::max(10.0, TimeScale())); }

// Sleeps scaled milliseconds in short pieces (10 ms, or a real millisecond
// on a faster clock, which would otherwise spin), stopping when the process
// ends.
void Nap(DWORD ms) {
  uint64_t end = NowMs() + ms;
  while (true) {
    if (g_ending.load()) throw Ending{};
    uint64_t now = NowMs();
    if (now >= end) return;
    SleepMs(static_cast<DWORD>(std::min<uint64_t>(end - now, RealMs())));
  }
}

}  // namespace

std::string JournalFolder() {
  const char* env = getenv("TESSALINE_UI_JOURNAL");
  if (env && *env) {
    std::string p = env;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  }
  std::string dir = RootDir() + "/ui";
  MakeHostDirs(dir);
  return dir;
}

namespace {

// The clipboard takes `text` in both forms, as a program's copy leaves it.
bool SetClipboardText(const std::u16string& text) {
  for (int tries = 0; !OpenClipboard(nullptr); ++tries) {
    if (tries > 100) return false;
    SleepMs(10);
  }
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  bool ok = mem != nullptr;
  if (ok) {
    memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    GlobalUnlock(mem);
    ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  }
  std::string ansi = ToAnsi(text);
  HGLOBAL amem = ok ? GlobalAlloc(GMEM_MOVEABLE, ansi.size() + 1) : nullptr;
  if (amem) {
    memcpy(GlobalLock(amem), ansi.c_str(), ansi.size() + 1);
    GlobalUnlock(amem);
    ok = SetClipboardData(CF_TEXT, amem) != nullptr;
  }
  CloseClipboard();
  return ok;
}

std::string U8(const std::u16string& s) {
  std::string o;
  Utf16ToUtf8(s, &o);
  return o;
}

std::string Hex(HWND h) {
  char b[24];
  snprintf(b, sizeof b, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  return b;
}

// The text without its '&' mnemonic marks ("&&" stays one '&').
std::u16string NoPrefix(const std::u16string& s) {
  std::u16string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    o += s[i];
  }
  return o;
}

bool TextMatches(const std::u16string& have, const Clause& c) {
  for (const std::u16string& h : {have, NoPrefix(have)})
    if (c.part ? h.find(c.text) != std::u16string::npos : h == c.text) return true;
  return false;
}

bool Same(const std::u16string& a, const std::u16string& b) { return Fold(a) == Fold(b); }

class Player {
 public:
  explicit Player(const std::vector<Step>& steps) : steps_(steps) {}

  // Runs steps from `first`; answers true when every step held. `after`
  // is told the index of each finished step.
  template <typename F>
  bool Run(size_t first, F after) {
    // Going on where another process stopped: the time-out set before holds.
    for (size_t i = 0; i < first && i < steps_.size(); ++i)
      if (steps_[i].verb == "timeout") timeout_ = static_cast<DWORD>(std::min<long long>(steps_[i].n, 0x7FFFFFFF));
    for (size_t i = first; i < steps_.size(); ++i) {
      const Step& s = steps_[i];
      if (s.verb == "end") {
        Journal("script-step", s, "result=end");
        after(steps_.size());
        return true;
      }
      g_stepsRunning++;
      std::string extra;
      bool ok = true;
      delivered_ = false;
      try {
        extra = Do(s);
      } catch (const Failed& f) {
        ok = false;
        extra = "reason=" + Quote(FromUtf8(f.reason));
      } catch (const Ending&) {
        g_lastStepEnd = NowMs();
        g_stepsRunning--;
        // A step whose input was delivered is done even if the process ends
        // before the step saw its effect: the next process must not repeat it.
        if (delivered_) {
          Journal("script-step", s, "result=ok");
          after(i + 1);
        }
        return false;
      }
      g_lastStepEnd = NowMs();
      g_stepsRunning--;
      if (!ok) {
        Journal("script-fail", s, extra);
        after(steps_.size());
        return false;
      }
      Journal("script-step", s, extra.empty() ? "result=ok" : "result=ok " + extra);
      after(i + 1);
    }
    return true;
  }

 private:
  bool delivered_ = false;  // the running step's input has reached its window
  static std::u16string FromUtf8(const std::string& s) {
    std::u16string o;
    Utf8ToUtf16(s, &o);
    return o;
  }

  void Journal(const char* event, const Step& s, const std::string& extra) {
    std::string f = "line=" + std::to_string(s.line) + " step=" + Quote(FromUtf8(s.source));
    if (!extra.empty()) f += " " + extra;
    TlUiJournal(event, f.c_str());
  }

  // ---- time ----
  template <typename F>
  auto WaitFor(F found, const std::string& what) -> decltype(found()) {
    uint64_t end = NowMs() + timeout_;
    while (true) {
      auto r = found();
      if (r) return r;
      if (NowMs() >= end) throw Failed{what + " not found within " + std::to_string(timeout_) + " ms"};
      // 10 ms of the scaled clock between two looks, and at least a real
      // millisecond: on a fast clock the looks would otherwise spin, holding
      // the window table's lock that the program's own calls need (never
      // past the time-out, for the last look).
      const uint64_t now = NowMs();
      Nap(static_cast<DWORD>(std::min<uint64_t>(RealMs(), end > now ? end - now : 0)));
    }
  }

  // ---- windows ----
  static std::u16string TitleOf(HWND h) {
    WCHAR buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return reinterpret_cast<const char16_t*>(buf);
  }
  static std::u16string ClassOf(HWND h) {
    WCHAR buf[256] = {};
    GetClassNameW(h, buf, 256);
    return reinterpret_cast<const char16_t*>(buf);
  }
  static std::string ProgramOf(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/%u/exe", static_cast<unsigned>(pid));
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    const char* base = strrchr(path, '/');
    return base ? base + 1 : path;
  }
  static DWORD TemplateOf(HWND h) {
    SharedLock lock;
    SharedWnd* e = LiveEntryLocked(h);
    return e ? e->templateId : 0;
  }
  // The text a control shows, asked of its thread.
  std::u16string ControlText(HWND h) {
    std::vector<WCHAR> buf(4096);
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_NORMAL, timeout_,
                             &n))
      throw Failed{"the window " + Hex(h) + " does not answer"};
    return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), std::min<size_t>(n, buf.size() - 1));
  }
  LRESULT Ask(HWND h, UINT msg, WPARAM w = 0, LPARAM l = 0) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(h, msg, w, l, SMTO_NORMAL, timeout_, &r))
      throw Failed{"the window " + Hex(h) + " does not answer"};
    return static_cast<LRESULT>(r);
  }
  // Asks the window's own thread (the layer's query). A query whose answer
  // did not come in time is left to its receiver rather than freed under it.
  LRESULT AskQuery(HWND h, WPARAM kind, const std::u16string& in, std::u16string* out = nullptr) {
    auto* q = new Query;
    q->in = in;
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(h, kMsgQuery, kind, reinterpret_cast<LPARAM>(q), SMTO_NORMAL, timeout_, &r)) {
      std::lock_guard<std::mutex> g(AbandonedLock());
      Abandoned().push_back(q);
      throw Failed{"the window " + Hex(h) + " does not answer"};
    }
    if (out) *out = q->out;
    delete q;
    return static_cast<LRESULT>(r);
  }
  static std::u16string Num(long long n) {
    std::string a = std::to_string(n);
    return std::u16string(a.begin(), a.end());
  }
  static bool ParsePoint(const std::u16string& t, POINT* p) {
    std::string a(t.begin(), t.end());
    int x = 0, y = 0;
    if (sscanf(a.c_str(), "%d %d", &x, &y) != 2) return false;
    *p = POINT{x, y};
    return true;
  }
  // The focus of the thread that owns `h`, asked of that thread.
  HWND FocusOf(HWND h) { return reinterpret_cast<HWND>(AskQuery(h, kQueryFocus, u"")); }
  static bool Local(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    return pid == GetCurrentProcessId();
  }
  static bool IsClass(HWND h, const char16_t* name) { return Same(ClassOf(h), name); }

  bool TopMatches(HWND h, const std::vector<Clause>& sel) {
    if (!IsWindowVisible(h)) return false;
    for (const Clause& c : sel) {
      if (c.key == "caption" && !TextMatches(TitleOf(h), c)) return false;
      if (c.key == "class" && !Same(ClassOf(h), c.text)) return false;
      if (c.key == "template" && TemplateOf(h) != static_cast<DWORD>(c.num)) return false;
      if (c.key == "process") {
        std::u16string want = Fold(c.text), have = Fold(FromUtf8(ProgramOf(h)));
        if (want.size() > 4 && want.compare(want.size() - 4, 4, u".exe") == 0) want.resize(want.size() - 4);
        if (have != want) return false;
      }
    }
    return true;
  }
  static std::vector<HWND> TopLevels() {
    SharedLock lock;
    return TopLevelLocked();
  }
  HWND FindTop(const std::vector<Clause>& sel) {
    for (HWND h : TopLevels())
      if (TopMatches(h, sel)) return h;
    return nullptr;
  }

  // Children in z-order: this process's from its tree, another's from the
  // root's table.
  static std::vector<HWND> Children(HWND h) {
    std::vector<HWND> out;
    if (Local(h)) {
      for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
      return out;
    }
    SharedTable* t = Shared();
    SharedLock lock;
    if (!t || !lock.ok()) return out;
    uint32_t want = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
    for (uint32_t i = 1; i < kWndSlots; ++i) {
      const SharedWnd& e = t->wnds[i];
      if (e.used && e.parent == want && (e.style & WS_CHILD)) out.push_back(MakeHwnd(i, e.serial));
    }
    return out;
  }

  bool CtlMatches(HWND h, const std::vector<Clause>& sel) {
    for (const Clause& c : sel) {
      if (c.key == "id" && static_cast<long long>(GetWindowLongPtrA(h, GWLP_ID)) != c.num) return false;
      if (c.key == "class" && !Same(ClassOf(h), c.text)) return false;
      if (c.key == "focus" && FocusOf(h) != h) return false;
      if (c.key == "text" && !TextMatches(ControlText(h), c)) return false;
    }
    return true;
  }
  void Collect(HWND parent, const std::vector<Clause>& sel, std::vector<HWND>* out) {
    for (HWND c : Children(parent)) {
      if (CtlMatches(c, sel)) out->push_back(c);
      Collect(c, sel, out);
    }
  }
  HWND Current() {
    if (!cur_ || !IsWindow(cur_)) throw Failed{"no current window (a window step comes first)"};
    return cur_;
  }
  HWND FindCtl(const std::vector<Clause>& sel) {
    HWND top = Current();
    if (sel.empty()) return top;
    return WaitFor(
        [&]() -> HWND {
          std::vector<HWND> all;
          Collect(top, sel, &all);
          return all.empty() ? nullptr : all.front();
        },
        "the control");
  }

  // ---- input ----
  static void Input(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (Local(h)) {
      PostInput(h, msg, w, l);
    } else {
      PostMessageW(h, msg, w, l);
    }
  }
  // Waits until the thread of `h` has read every input and post queued for
  // it and is back at its queue.
  void Settle(HWND h) {
    if (!IsWindow(h)) return;
    uint64_t end = NowMs() + timeout_;
    DWORD tid = GetWindowThreadProcessId(h, nullptr);
    while (NowMs() < end) {
      bool empty = true;
      if (Local(h)) {
        std::lock_guard<std::mutex> g(ProcLock());
        Queue* q = QueueOfLocked(tid);
        empty = !q || (q->input.empty() && NoPostedLocked(q));
      } else {
        {
          SharedLock lock;
          SharedWnd* e = LiveEntryLocked(h);
          SharedTable* t = Shared();
          empty = !e || !t || t->threads[e->threadSlot % kThreadSlots].postCount == 0;
        }
        if (!empty) {
          Nap(1);
          continue;
        }
        // Its inbox is read: the thread itself says when its queue is too.
        auto* q = new Query;
        DWORD_PTR r = 0;
        BOOL answered = SendMessageTimeoutW(h, kMsgQuery, kQuerySettled, reinterpret_cast<LPARAM>(q), SMTO_NORMAL,
                                            static_cast<UINT>(end - std::min(end, NowMs())) + 1, &r);
        delete q;  // across processes the query never leaves this one
        if (!answered || r == 1 || !IsWindow(h)) return;
        Nap(1);
        continue;
      }
      if (empty) {
        DWORD_PTR r;
        SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(end - std::min(end, NowMs())) + 1, &r);
        if (!IsWindow(h)) return;
        // A second look: what the last message posted (a character) is read too.
        if (Local(h)) {
          std::lock_guard<std::mutex> g(ProcLock());
          Queue* q = QueueOfLocked(tid);
          if (!q || (q->input.empty() && NoPostedLocked(q))) return;
        } else {
          return;
        }
      }
      Nap(1);
    }
  }

  static LPARAM KeyData(UINT vk, bool up, bool alt) {
    (void)vk;
    LPARAM l = 1;
    if (alt) l |= 1L << 29;
    if (up) l |= (1L << 30) | (1L << 31);
    return l;
  }
  void Press(HWND target, const Combo& c) {
    bool alt = std::find(c.mods.begin(), c.mods.end(), static_cast<UINT>(VK_MENU)) != c.mods.end();
    for (UINT m : c.mods) Input(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, m, KeyData(m, false, alt && m == VK_MENU));
    Input(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, c.vk, KeyData(c.vk, false, alt));
    Input(target, alt ? WM_SYSKEYUP : WM_KEYUP, c.vk, KeyData(c.vk, true, alt));
    for (auto it = c.mods.rbegin(); it != c.mods.rend(); ++it) {
      bool stillAlt = alt && *it != VK_MENU;
      Input(target, stillAlt ? WM_SYSKEYUP : WM_KEYUP, *it, KeyData(*it, true, stillAlt));
    }
  }
  // Where keys go: the control named, else the focus of the current
  // window's thread, else the window itself.
  HWND KeyTarget(const std::vector<Clause>& sel) {
    if (!sel.empty()) return FindCtl(sel);
    HWND top = Current();
    HWND f = FocusOf(top);
    return f ? f : top;
  }
  // The focus as the dialog manager gives it (an edit gets its text
  // selected), unless the control has it.
  void Focus(HWND ctl) {
    if (FocusOf(ctl) == ctl) return;
    HWND dlg = DialogOf(ctl);
    if (!dlg) dlg = GetAncestor(ctl, GA_ROOT);
    if (!dlg || dlg == ctl) return;
    Ask(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ctl), TRUE);
    Settle(ctl);
  }

  // The US layout key for an ASCII character: virtual key and Shift.
  static bool UsKey(char16_t ch, UINT* vk, bool* shift) {
    *shift = false;
    if (ch >= u'a' && ch <= u'z') {
      *vk = ch - u'a' + 'A';
      return true;
    }
    if (ch >= u'A' && ch <= u'Z') {
      *vk = ch;
      *shift = true;
      return true;
    }
    if (ch >= u'0' && ch <= u'9') {
      *vk = ch;
      return true;
    }
    static const char kShiftedDigits[] = ")!@#$%^&*(";
    for (int d = 0; d < 10; ++d)
      if (ch == static_cast<char16_t>(kShiftedDigits[d])) {
        *vk = '0' + d;
        *shift = true;
        return true;
      }
    struct Oem {
      UINT vk;
      char plain, shifted;
    };
    static const Oem kOem[] = {{0xBA, ';', ':'},  {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'},
                               {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'}, {0xDB, '[', '{'},
                               {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'}};
    for (const Oem& o : kOem) {
      if (ch == static_cast<char16_t>(o.plain)) {
        *vk = o.vk;
        return true;
      }
      if (ch == static_cast<char16_t>(o.shifted)) {
        *vk = o.vk;
        *shift = true;
        return true;
      }
    }
    switch (ch) {
      case u' ':
        *vk = VK_SPACE;
        return true;
      case u'\n':
        *vk = VK_RETURN;
        return true;
      case u'\t':
        *vk = VK_TAB;
        return true;
      default:
        return false;
    }
  }
  void Type(HWND target, const std::u16string& text) {
    // Every character is checked before any is typed.
    struct Keyed {
      bool ime;
      UINT code;
      bool shift;
    };
    std::vector<Keyed> keys;
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t ch = text[i];
      UINT vk;
      bool shift;
      if (ch < 0x80 && UsKey(ch, &vk, &shift)) {
        keys.push_back(Keyed{false, vk, shift});
        continue;
      }
      std::u16string one(1, ch);
      if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size()) one += text[++i];
      std::string ansi = ToAnsi(one);
      if (ansi.empty() || ansi.size() > 2 || (ansi == "?" && one != u"?"))
        throw Failed{"a character the ANSI code page lacks: " + U8(one)};
      UINT code = ansi.size() == 2 ? (static_cast<uint8_t>(ansi[0]) << 8) | static_cast<uint8_t>(ansi[1])
                                   : static_cast<uint8_t>(ansi[0]);
      keys.push_back(Keyed{true, code, false});
    }
    for (const Keyed& k : keys) {
      if (k.ime) {
        Input(target, WM_IME_CHAR, k.code, 1);
      } else {
        Combo c;
        if (k.shift) c.mods.push_back(VK_SHIFT);
        c.vk = k.code;
        Press(target, c);
      }
      Settle(target);
    }
  }

  // A click at a screen point, through WindowFromPoint as a real one.
  void ClickAt(POINT screen, int button, bool twice, bool ctrl, bool shift) {
    HWND target = WindowFromPoint(screen);
    if (!target) throw Failed{"no window at " + std::to_string(screen.x) + "," + std::to_string(screen.y)};
    if (!Local(target)) {
      // Another process's window: its own thread finds what the click meets.
      HWND top = GetAncestor(target, GA_ROOT);
      RawClick(top ? top : target, screen, button, twice, ctrl, shift);
      return;
    }
    POINT pt = screen;
    ScreenToClient(target, &pt);
    SetCursorPos(screen.x, screen.y);
    WPARAM mods = (ctrl ? MK_CONTROL : 0) | (shift ? MK_SHIFT : 0);
    LPARAM at = MAKELPARAM(pt.x, pt.y);
    if (ctrl) Input(target, WM_KEYDOWN, VK_CONTROL, KeyData(VK_CONTROL, false, false));
    if (shift) Input(target, WM_KEYDOWN, VK_SHIFT, KeyData(VK_SHIFT, false, false));
    Input(target, WM_MOUSEMOVE, mods, at);
    UINT down = button == 0 ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, up = button == 0 ? WM_LBUTTONUP : WM_RBUTTONUP;
    WPARAM held = mods | (button == 0 ? MK_LBUTTON : MK_RBUTTON);
    Input(target, down, held, at);
    Input(target, up, mods, at);
    if (twice) {
      bool dbl = Local(target) ? (GetClassLongPtrA(target, GCL_STYLE) & CS_DBLCLKS) != 0 : true;
      Input(target, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, held, at);
      Input(target, WM_LBUTTONUP, mods, at);
    }
    if (shift) Input(target, WM_KEYUP, VK_SHIFT, KeyData(VK_SHIFT, true, false));
    if (ctrl) Input(target, WM_KEYUP, VK_CONTROL, KeyData(VK_CONTROL, true, false));
    delivered_ = true;  // the click is in the window's queue
    Settle(target);
  }
  // Raw pointer input for a top-level window: its thread routes it as a
  // user's (hit test, the frame's buttons, caption and border drags).
  static bool PostRaw(HWND top, uint32_t kind, int detail, POINT pt, uint32_t mods = 0) {
    return PostTo(top, display::kMsgRawInput, display::PackRaw(kind, mods, detail), display::PackPoint(pt.x, pt.y));
  }
  static void Raw(HWND top, uint32_t kind, int detail, POINT pt, uint32_t mods = 0) {
    if (!PostRaw(top, kind, detail, pt, mods))
      throw Failed{"the window " + Hex(top) + " takes no input (error " + std::to_string(GetLastError()) + ")"};
  }
  void FrameClick(HWND top, POINT pt) {
    SetCursorPos(pt.x, pt.y);
    Raw(top, display::kRawMove, 0, pt);
    Raw(top, display::kRawButtonDown, 1, pt);
    delivered_ = true;
    // A window gone once its press was taken (its own procedure may end it
    // on the press) has done what the step asked: the release has nowhere
    // to go.
    if (!PostRaw(top, display::kRawButtonUp, 1, pt)) {
      DWORD err = GetLastError();
      if (!IsWindow(top)) return;
      throw Failed{"the window " + Hex(top) + " takes no input (error " + std::to_string(err) + ")"};
    }
    Settle(top);
  }
  void RawClick(HWND top, POINT pt, int button, bool twice, bool ctrl, bool shift) {
    uint32_t mods = (ctrl ? display::kModCtrl : 0) | (shift ? display::kModShift : 0);
    int detail = button == 0 ? 1 : 3;
    SetCursorPos(pt.x, pt.y);
    if (ctrl) Raw(top, display::kRawKeyDown, VK_CONTROL, pt, mods);
    if (shift) Raw(top, display::kRawKeyDown, VK_SHIFT, pt, mods);
    Raw(top, display::kRawMove, 0, pt, mods);
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
      Raw(top, display::kRawButtonDown, detail, pt, mods);
      Raw(top, display::kRawButtonUp, detail, pt, mods | (detail == 1 ? display::kModLeft : display::kModRight));
    }
    if (shift) Raw(top, display::kRawKeyUp, VK_SHIFT, pt, mods & ~display::kModShift);
    if (ctrl) Raw(top, display::kRawKeyUp, VK_CONTROL, pt, 0);
    delivered_ = true;
    Settle(top);
  }
  void Drag(HWND top, POINT from, POINT to) {
    SetCursorPos(from.x, from.y);
    Raw(top, display::kRawMove, 0, from);
    Raw(top, display::kRawButtonDown, 1, from);
    Raw(top, display::kRawMove, 0, to);
    Raw(top, display::kRawButtonUp, 1, to);
    SetCursorPos(to.x, to.y);
    delivered_ = true;
    Settle(top);
  }
  // Where a user presses to reach a part of the window's frame, asked of
  // the window's thread.
  bool FramePoint(HWND top, LRESULT hit, POINT* pt) {
    std::u16string out;
    return AskQuery(top, kQueryFramePoint, Num(hit), &out) && ParsePoint(out, pt);
  }
  static POINT Centre(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // A point of `h`'s client area on the screen.
  static POINT OnScreen(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
  }
  void Visible(HWND ctl) {
    if (!IsWindowVisible(ctl)) throw Failed{"the control is hidden"};
  }

  // ---- items ----
  enum class Kind { Other, ListBox, Combo, ListView, TreeView, Edit, Button };
  static Kind KindOf(HWND h) {
    std::u16string c = Fold(ClassOf(h));
    if (c == u"listbox" || c == u"combolbox") return Kind::ListBox;
    if (c == u"combobox") return Kind::Combo;
    if (c == u"syslistview32") return Kind::ListView;
    if (c == u"systreeview32") return Kind::TreeView;
    if (c == u"edit") return Kind::Edit;
    if (c == u"button") return Kind::Button;
    return Kind::Other;
  }
  // A row's texts (a list view's columns joined by tabs; a tree's items as
  // shown), as its own thread reads them.
  std::u16string ItemText(HWND h, Kind k, int i) {
    if (k != Kind::ListBox && k != Kind::Combo && k != Kind::ListView && k != Kind::TreeView) return u"";
    std::u16string out;
    if (!AskQuery(h, kQueryRowText, Num(i), &out)) return u"";
    return out;
  }
  int Rows(HWND h, Kind k) {
    switch (k) {
      case Kind::ListBox:
        return static_cast<int>(Ask(h, LB_GETCOUNT));
      case Kind::Combo:
        return static_cast<int>(Ask(h, CB_GETCOUNT));
      case Kind::ListView:
        return static_cast<int>(Ask(h, LVM_GETITEMCOUNT));
      case Kind::TreeView:
        return static_cast<int>(Ask(h, TVM_GETCOUNT));
      case Kind::Edit:
        return static_cast<int>(Ask(h, EM_GETLINECOUNT));
      default:
        throw Failed{"the control has no rows"};
    }
  }
  std::vector<long long> Selected(HWND h, Kind k) {
    std::vector<long long> out;
    if (k == Kind::ListBox) {
      LRESULT count = Ask(h, LB_GETSELCOUNT);
      if (count == LB_ERR) {
        LRESULT cur = Ask(h, LB_GETCURSEL);
        if (cur >= 0) out.push_back(cur);
      } else {
        int n = Rows(h, k);
        for (int i = 0; i < n; ++i)
          if (Ask(h, LB_GETSEL, i) > 0) out.push_back(i);
      }
    } else if (k == Kind::Combo) {
      LRESULT cur = Ask(h, CB_GETCURSEL);
      if (cur >= 0) out.push_back(cur);
    } else if (k == Kind::ListView) {
      int i = -1;
      while ((i = static_cast<int>(Ask(h, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0 &&
             out.size() < 100000)
        out.push_back(i);
    } else {
      throw Failed{"the control has no selection by rows"};
    }
    return out;
  }
  int RowOf(HWND h, Kind k, const Step& s) {
    int n = Rows(h, k);
    if (s.byRow) {
      if (s.n < 0 || s.n >= n) throw Failed{"no row " + std::to_string(s.n)};
      return static_cast<int>(s.n);
    }
    for (int i = 0; i < n; ++i) {
      std::u16string t = ItemText(h, k, i);
      if (k == Kind::ListView) t = t.substr(0, t.find(u'\t'));
      if (t == s.text) return i;
    }
    throw Failed{"no row \"" + U8(s.text) + "\""};
  }

  // Where a user clicks to choose row `i` (scrolled into view first).
  POINT RowPoint(HWND h, int i) {
    std::u16string out;
    POINT pt{};
    if (!AskQuery(h, kQueryRowPoint, Num(i), &out) || !ParsePoint(out, &pt)) throw Failed{"the row has no place"};
    return pt;
  }

  void SelectItem(HWND h, const Step& s) {
    Kind k = KindOf(h);
    Visible(h);
    if (k == Kind::ListBox || k == Kind::ListView) {
      int i = RowOf(h, k, s);
      ClickAt(RowPoint(h, i), 0, false, s.ctrl, s.shift);
    } else if (k == Kind::Combo) {
      int i = RowOf(h, k, s);
      // Opened, chosen, closed: a click opens the list, the keys walk to the
      // row and Enter takes it.
      if (!Ask(h, CB_GETDROPPEDSTATE)) ClickAt(Centre(h), 0, false, false, false);
      if (!Ask(h, CB_GETDROPPEDSTATE)) throw Failed{"the list did not open"};
      Press(h, Combo{{}, VK_HOME});
      for (int n = 0; n < i; ++n) Press(h, Combo{{}, VK_DOWN});
      Press(h, Combo{{}, VK_RETURN});
      Settle(h);
    } else if (k == Kind::TreeView) {
      if (s.byRow) throw Failed{"a tree item is chosen by its path"};
      std::u16string out;
      POINT pt{};
      if (!AskQuery(h, kQueryTreePoint, s.text, &out)) {
        if (out.empty()) throw Failed{"the tree item has no place"};
        throw Failed{"no tree item \"" + U8(out) + "\""};
      }
      if (!ParsePoint(out, &pt)) throw Failed{"the tree item has no place"};
      ClickAt(pt, 0, false, s.ctrl, s.shift);
    } else {
      throw Failed{"select works on list boxes, combo boxes, list views and trees"};
    }
  }

  // ---- properties ----
  void Expect(HWND h, const Step& s, const std::vector<Clause>& sel) {
    const std::string& p = s.word;
    auto fail = [&](const std::string& have) { throw Failed{"expected " + p + ", found " + have}; };
    if (p == "count") {
      std::vector<HWND> all;
      Collect(Current(), sel, &all);
      if (static_cast<long long>(all.size()) != s.n) fail(std::to_string(all.size()));
      return;
    }
    if (p == "text") {
      std::u16string t = h == cur_ && sel.empty() ? TitleOf(h) : ControlText(h);
      Clause c;
      c.part = s.part;
      c.text = s.text;
      if (!TextMatches(t, c)) fail(Quote(t));
    } else if (p == "enabled" || p == "disabled") {
      bool on = IsWindowEnabled(h);
      if (on != (p == "enabled")) fail(on ? "enabled" : "disabled");
    } else if (p == "visible" || p == "hidden") {
      bool on = IsWindowVisible(h);
      if (on != (p == "visible")) fail(on ? "visible" : "hidden");
    } else if (p == "checked" || p == "unchecked") {
      LRESULT c = Ask(h, BM_GETCHECK);
      if ((c == BST_CHECKED) != (p == "checked")) fail(c == BST_CHECKED ? "checked" : "unchecked");
    } else if (p == "focused") {
      if (FocusOf(h) != h) fail("not focused");
    } else if (p == "rows") {
      int n = Rows(h, KindOf(h));
      if (n != s.n) fail(std::to_string(n));
    } else if (p == "row") {
      Kind k = KindOf(h);
      int n = Rows(h, k);
      if (s.n < 0 || s.n >= n) fail("no row " + std::to_string(s.n));
      std::u16string t = ItemText(h, k, static_cast<int>(s.n));
      if (t != s.text) fail(Quote(t));
    } else if (p == "selected") {
      std::vector<long long> got = Selected(h, KindOf(h));
      if (got != s.list) {
        std::string have;
        for (long long v : got) have += (have.empty() ? "" : ",") + std::to_string(v);
        fail(have.empty() ? "none" : have);
      }
    }
  }

  std::string ReadState(HWND h) {
    Kind k = KindOf(h);
    std::string f = "hwnd=" + Hex(h) + " class=" + Quote(ClassOf(h)) +
                    " id=" + std::to_string(static_cast<long long>(GetWindowLongPtrA(h, GWLP_ID))) +
                    " text=" + Quote(ControlText(h)) + " enabled=" + (IsWindowEnabled(h) ? "1" : "0") +
                    " visible=" + (IsWindowVisible(h) ? "1" : "0");
    if (k == Kind::Button) f += " check=" + std::to_string(Ask(h, BM_GETCHECK));
    f += std::string(" focused=") + (FocusOf(h) == h ? "1" : "0");
    if (k == Kind::ListBox || k == Kind::Combo || k == Kind::ListView || k == Kind::TreeView || k == Kind::Edit) {
      int n = Rows(h, k);
      f += " rows=" + std::to_string(n);
      if (k != Kind::TreeView && k != Kind::Edit) {
        std::string sel;
        for (long long v : Selected(h, k)) sel += (sel.empty() ? "" : ",") + std::to_string(v);
        f += " selected=" + (sel.empty() ? std::string("none") : sel);
        for (int i = 0; i < n && i < 200; ++i) f += " row" + std::to_string(i) + "=" + Quote(ItemText(h, k, i));
      }
    }
    return f;
  }

  HWND WaitBox(const std::vector<Clause>& sel) {
    return WaitFor(
        [&]() -> HWND {
          for (HWND h : TopLevels()) {
            if (!IsWindowVisible(h) || !IsClass(h, u"#32770")) continue;
            bool ok = true;
            for (const Clause& c : sel) {
              if (c.key == "caption" && !TextMatches(TitleOf(h), c)) ok = false;
              if (c.key == "text") {
                HWND label = GetDlgItem(h, 0xFFFF);
                if (!label && !Local(h))
                  for (HWND k : Children(h))
                    if ((GetWindowLongPtrA(k, GWLP_ID) & 0xFFFF) == 0xFFFF) label = k;
                if (!label || !TextMatches(ControlText(label), c)) ok = false;
              }
            }
            if (ok) return h;
          }
          return nullptr;
        },
        "the message box");
  }
  HWND ButtonOf(HWND box, const Step& s) {
    static const struct {
      const char* name;
      int id;
    } kIds[] = {{"OK", IDOK},       {"Cancel", IDCANCEL}, {"Yes", IDYES},      {"No", IDNO},
                {"Retry", IDRETRY}, {"Abort", IDABORT},   {"Ignore", IDIGNORE}};
    for (HWND k : Children(box)) {
      if (!IsClass(k, u"Button")) continue;
      long long id = static_cast<long long>(GetWindowLongPtrA(k, GWLP_ID));
      if (!s.word.empty()) {
        for (const auto& b : kIds)
          if (s.word == b.name && id == b.id) return k;
      } else {
        Clause c;
        c.text = s.text;
        if (TextMatches(ControlText(k), c)) return k;
      }
    }
    throw Failed{"the box has no button " + (s.word.empty() ? U8(s.text) : s.word)};
  }
  void WaitGone(HWND h, const char* what) {
    WaitFor([&] { return !IsWindow(h) || !IsWindowVisible(h); }, std::string(what) + " ending");
  }

  std::string Snapshot(const Step& s, HWND top, const std::vector<Clause>& sel) {
    std::string name = U8(s.text);
    std::string path = JournalFolder() + "/" + name;
    RECT crop{0, 0, 0, 0};
    if (!sel.empty()) {
      HWND ctl = FindCtl(sel);
      RECT w{}, c{};
      GetWindowRect(top, &w);
      GetWindowRect(ctl, &c);
      crop = RECT{c.left - w.left, c.top - w.top, c.right - w.left, c.bottom - w.top};
    }
    if (!Local(top)) {
      // The window's own process has its surface: its thread paints and
      // writes the picture. A thread that does not answer in time leaves it
      // to the snapshot helper of its process, which writes the surface as
      // it stands.
      std::string rect = std::to_string(crop.left) + " " + std::to_string(crop.top) + " " + std::to_string(crop.right) +
                         " " + std::to_string(crop.bottom) + "\n";
      auto* q = new Query;
      q->in = FromUtf8(std::to_string(timeout_) + " " + rect + path);
      DWORD_PTR r = 0;
      if (SendMessageTimeoutW(top, kMsgQuery, kQuerySnapshot, reinterpret_cast<LPARAM>(q), SMTO_NORMAL, timeout_, &r)) {
        std::u16string out = q->out;
        delete q;
        if (!r) throw Failed{"the snapshot could not be written (error " + U8(out) + ")"};
        return "file=" + Quote(FromUtf8(name));
      }
      DWORD err = GetLastError();
      {
        std::lock_guard<std::mutex> g(AbandonedLock());
        Abandoned().push_back(q);
      }
      // Busy: it did not answer, or did not even take requests.
      bool busy = err == ERROR_TIMEOUT || err == ERROR_NOT_ENOUGH_QUOTA;
      HWND helper = busy ? SnapshotHelperOf(top) : nullptr;
      if (!helper) throw Failed{"the window " + Hex(top) + " does not answer"};
      char hw[24];
      snprintf(hw, sizeof hw, "%x ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(top)));
      std::u16string out;
      if (!AskQuery(helper, kQuerySnapshotAsIs, FromUtf8(hw + rect + name), &out))
        throw Failed{"the snapshot could not be written (error " + U8(out) + ")"};
      return "file=" + Quote(FromUtf8(name));
    }
    BOOL ok = SnapshotPart(top, path.c_str(), sel.empty() ? nullptr : &crop, timeout_);
    if (!ok) throw Failed{"the snapshot could not be written (error " + std::to_string(GetLastError()) + ")"};
    return "file=" + Quote(FromUtf8(name));
  }

  // One step; answers the journal fields it adds. Throws Failed.
  std::string Do(const Step& s) {
    const std::string& v = s.verb;
    if (v == "timeout") {
      timeout_ = static_cast<DWORD>(std::min<long long>(s.n, 0x7FFFFFFF));
      return "";
    }
    if (v == "wait") {
      Nap(static_cast<DWORD>(std::min<long long>(s.n, 0x7FFFFFFF)));
      return "";
    }
    if (v == "window") {
      cur_ = WaitFor([&] { return FindTop(s.sel); }, "the window");
      return "hwnd=" + Hex(cur_);
    }
    if (v == "answer") {
      HWND box = WaitBox(s.sel);
      HWND b = ButtonOf(box, s);
      // The box's own process journals who answered it: its thread marks it.
      AskQuery(box, kQueryAnswering, u"");
      ClickAt(Centre(b), 0, false, false, false);
      WaitGone(box, "the message box");
      return "hwnd=" + Hex(box);
    }
    if (v == "file") {
      Clause c;
      c.key = "template";
      c.num = 1536;  // comdlg32's open-file dialog
      HWND dlg = WaitFor([&] { return FindTop({c}); }, "the open-file dialog");
      if (s.word == "cancel") {
        HWND b = GetDlgItem(dlg, IDCANCEL);
        if (!b) throw Failed{"the dialog has no Cancel"};
        ClickAt(Centre(b), 0, false, false, false);
        return "hwnd=" + Hex(dlg);
      }
      HWND edit = GetDlgItem(dlg, 1152);
      HWND ok = GetDlgItem(dlg, IDOK);
      if (!edit || !ok) throw Failed{"the dialog has no name field"};
      Focus(edit);
      Type(edit, s.text);
      ClickAt(Centre(ok), 0, false, false, false);
      return "hwnd=" + Hex(dlg);
    }
    if (v == "session") {
      BOOL agreed = TlUiSession(s.word.c_str());
      return std::string("agreed=") + (agreed ? "1" : "0");
    }
    if (v == "close" || v == "minimize" || v == "restore") {
      HWND top = Current();
      DWORD style = static_cast<DWORD>(GetWindowLongA(top, GWL_STYLE));
      LRESULT hit = HTCLOSE;
      const char* what = "close box";
      if (v == "minimize") {
        if (style & WS_MINIMIZE) throw Failed{"the window is minimised already"};
        hit = HTMINBUTTON;
        what = "minimize box";
        if (!(style & WS_MINIMIZEBOX)) throw Failed{"the window has no minimize box"};
      } else if (v == "restore") {
        if (!(style & (WS_MINIMIZE | WS_MAXIMIZE))) throw Failed{"the window is neither minimised nor maximised"};
        hit = (style & WS_MINIMIZE) ? HTMINBUTTON : HTMAXBUTTON;
        what = "restore button";
      }
      POINT pt;
      if (!FramePoint(top, hit, &pt)) throw Failed{std::string("the window has no ") + what};
      FrameClick(top, pt);
      return "";
    }
    if (v == "move" || v == "resize") {
      HWND top = Current();
      RECT r{};
      GetWindowRect(top, &r);
      POINT grab;
      POINT to;
      if (v == "move") {
        if (!FramePoint(top, HTCAPTION, &grab)) throw Failed{"the window has no caption to drag"};
        to = POINT{static_cast<LONG>(grab.x + (s.x - r.left)), static_cast<LONG>(grab.y + (s.y - r.top))};
      } else {
        if (!FramePoint(top, HTBOTTOMRIGHT, &grab)) throw Failed{"the window has no sizing frame"};
        to = POINT{static_cast<LONG>(grab.x + (s.x - (r.right - r.left))),
                   static_cast<LONG>(grab.y + (s.y - (r.bottom - r.top)))};
      }
      Drag(top, grab, to);
      GetWindowRect(top, &r);
      return "rect=" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
             std::to_string(r.bottom);
    }
    if (v == "snapshot") return Snapshot(s, Current(), s.sel);
    if (v == "key") {
      HWND target = KeyTarget(s.sel);
      for (const Combo& c : s.keys) {
        Press(target, c);
        Settle(target);
      }
      return "";
    }
    if (v == "click" || v == "dblclick" || v == "rclick") {
      int button = v == "rclick" ? 1 : 0;
      if (s.at) {
        ClickAt(OnScreen(Current(), s.x, s.y), button, false, s.ctrl, s.shift);
        return "";
      }
      HWND ctl = FindCtl(s.sel);
      Visible(ctl);
      ClickAt(Centre(ctl), button, v == "dblclick", s.ctrl, s.shift);
      return "hwnd=" + Hex(ctl);
    }
    if (v == "type" || v == "paste" || v == "help") {
      HWND ctl = FindCtl(s.sel);
      Visible(ctl);
      if (v == "paste") {
        if (!SetClipboardText(s.text)) throw Failed{"the clipboard is not free"};
      }
      Focus(ctl);
      HWND target = FocusOf(ctl);
      if (!target) target = ctl;
      if (v == "type") {
        Type(target, s.text);
      } else {
        Combo c;
        if (v == "paste") c.mods.push_back(VK_CONTROL);
        c.vk = v == "paste" ? 'V' : VK_F1;
        Press(target, c);
        Settle(target);
      }
      return "hwnd=" + Hex(ctl);
    }
    if (v == "whatsthis") {
      HWND top = Current();
      HWND ctl = FindCtl(s.sel);
      Visible(ctl);
      POINT pt;
      if (!FramePoint(top, HTHELP, &pt)) throw Failed{"the window has no context-help button"};
      FrameClick(top, pt);
      // The mode's click, routed by the window's thread as a user's.
      FrameClick(top, Centre(ctl));
      return "hwnd=" + Hex(ctl);
    }
    if (v == "select") {
      HWND ctl = FindCtl(s.sel);
      SelectItem(ctl, s);
      return "hwnd=" + Hex(ctl);
    }
    if (v == "check") {
      HWND ctl = FindCtl(s.sel);
      Visible(ctl);
      bool want = s.word == "on";
      for (int i = 0; i < 3; ++i) {
        LRESULT before = Ask(ctl, BM_GETCHECK);
        if ((before == BST_CHECKED) == want) return "hwnd=" + Hex(ctl);
        ClickAt(Centre(ctl), 0, false, false, false);
        // A busy thread may take the click in a little later: it is given
        // time before the next click, which would undo it.
        uint64_t end = NowMs() + std::min<DWORD>(timeout_, 1000);
        while (Ask(ctl, BM_GETCHECK) == before && NowMs() < end) Nap(5);
      }
      if ((Ask(ctl, BM_GETCHECK) == BST_CHECKED) == want) return "hwnd=" + Hex(ctl);
      throw Failed{"the button does not turn " + s.word};
    }
    if (v == "column") {
      HWND lv = FindCtl(s.sel);
      if (KindOf(lv) != Kind::ListView) throw Failed{"column works on list views"};
      Visible(lv);
      std::u16string out;
      POINT pt{};
      if (!AskQuery(lv, kQueryColumnPoint, Num(s.n), &out)) throw Failed{U8(out)};
      if (!ParsePoint(out, &pt)) throw Failed{"the header item has no place"};
      ClickAt(pt, 0, false, false, false);
      return "";
    }
    if (v == "expect") {
      if (s.word == "count") {
        Expect(Current(), s, s.sel);
        return "";
      }
      HWND ctl = FindCtl(s.sel);
      Expect(ctl, s, s.sel);
      return "";
    }
    if (v == "read") return ReadState(FindCtl(s.sel));
    throw Failed{"unknown step " + v};
  }

  const std::vector<Step>& steps_;
  DWORD timeout_ = 5000;
  HWND cur_ = nullptr;
};

// ---- scripts run through the test interface ----
struct Run {
  std::mutex mu;
  std::condition_variable cv;
  int state = 0;  // 0 none or done, 1 failed, 2 running
  bool running = false;
};
Run& TheRun() {
  static auto* r = new Run;
  return *r;
}

void JournalParseError(int line, const std::string& reason) {
  std::u16string r;
  Utf8ToUtf16(reason, &r);
  std::string f = "line=" + std::to_string(line) + " reason=" + Quote(r);
  TlUiJournal("script-error", f.c_str());
}

// ---- the root's script ----
std::atomic<int> g_rootState{0};  // 0 not yet, 1 running here, 2 finished

std::string ReadWhole(const std::string& path, size_t limit) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= limit) out.append(buf, n);
  fclose(f);
  return out;
}

void WritePos(const std::string& path, const std::string& script, size_t next) {
  std::string tmp = path + ".new";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  fprintf(f, "%zu %s\n", next, script.c_str());
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

}  // namespace

bool StepRunning() { return g_stepsRunning.load() > 0; }

uint64_t LastActivityMs() { return StepRunning() ? NowMs() : g_lastStepEnd.load(); }

void MarkAnswering(HWND box) {
  std::lock_guard<std::mutex> g(AnswerLock());
  AnswerSet().insert(box);
}

bool Answered(HWND box) {
  std::lock_guard<std::mutex> g(AnswerLock());
  return AnswerSet().erase(box) > 0;
}

void MaybeStartRootScript() {
  const char* env = getenv("TESSALINE_UI_SCRIPT");
  if (!env || !*env) return;
  static std::mutex* mu = new std::mutex;
  static std::string* played = new std::string;  // root and script the state is of
  std::lock_guard<std::mutex> g(*mu);
  std::string key = RootDir() + "\n" + env;
  if (g_rootState.load() == 2 && key != *played) g_rootState = 0;  // another root or script: a new user
  if (g_rootState.load() != 0) return;
  *played = key;
  std::string dir = RootDir() + "/ui";
  MakeHostDirs(dir);
  int fd = open((dir + "/script.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);  // another process plays it; a later window tries again
    return;
  }
  // The position: "<next step> <script path>", kept under the root so the
  // next process goes on where an ended one stopped.
  std::string script = env;
  std::string posPath = dir + "/script.pos";
  std::string pos = ReadWhole(posPath, 8192);
  size_t next = 0;
  {
    size_t sp = pos.find(' ');
    if (sp != std::string::npos) {
      std::string name = pos.substr(sp + 1);
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (name == script) next = strtoull(pos.c_str(), nullptr, 10);
    }
  }
  auto steps = std::make_shared<std::vector<Step>>();
  int errLine = 0;
  std::string reason;
  std::string text = ReadWhole(script, 1 << 20);
  bool parsed;
  if (text.empty() && access(script.c_str(), R_OK) != 0) {
    parsed = false;
    errLine = 0;
    reason = "the script cannot be read";
  } else if (text.size() > (1 << 20)) {
    parsed = false;
    reason = "the script is larger than 1 MiB";
  } else {
    parsed = Parse(text, steps.get(), &errLine, &reason);
  }
  if (!parsed || next >= steps->size()) {
    if (!parsed && next == 0) {
      JournalParseError(errLine, reason);
      WritePos(posPath, script, SIZE_MAX >> 1);
    }
    g_rootState = 2;
    close(fd);
    return;
  }
  g_rootState = 1;
  // What the player uses is made before the exit handler is registered, so
  // it is still there while the handler stops the player: the journal, the
  // window table, this process's windows and queues.
  CurrentQueue();
  Shared();
  {
    std::lock_guard<std::mutex> lock(ProcLock());
    (void)LocalWindowsLocked();
    (void)QueueOfLocked(0);
  }
  TlUiJournal("script-start", ("line=" + std::to_string(next < steps->size() ? (*steps)[next].line : 0)).c_str());
  static std::atomic<bool>* stopped = new std::atomic<bool>(false);
  static std::thread* player = nullptr;  // one per process: the state above keeps it so
  stopped->store(false);
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit([] {
      g_ending = true;
      // A step notices within a few milliseconds; one stuck in a send to a
      // window is left after a second. A stopped player is joined, so its
      // thread's queue is gone before the process's tables are.
      for (int i = 0; i < 1000 && !stopped->load(); ++i) usleep(1000);
      if (player && player->joinable()) {
        if (stopped->load()) {
          player->join();
        } else {
          player->detach();
        }
      }
    });
  }
  if (player && player->joinable()) player->join();  // an earlier root's player, ended
  delete player;
  player = new std::thread([steps, next, fd, posPath, script] {
    Player p(*steps);
    p.Run(next, [&](size_t done) { WritePos(posPath, script, done); });
    g_rootState = 2;
    close(fd);
    stopped->store(true);
  });
}

}  // namespace tl::ui::script

using namespace tl::ui::script;

extern "C" {

BOOL WINAPI TlUiRunScript(const char* utf8) {
  if (!utf8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto steps = std::make_shared<std::vector<Step>>();
  int line = 0;
  std::string reason;
  Run& r = TheRun();
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (r.running) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    if (!Parse(utf8, steps.get(), &line, &reason)) {
      r.state = 1;
      JournalParseError(line, reason);
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    r.running = true;
    r.state = 2;
  }
  std::thread t([steps] {
    Player p(*steps);
    bool ok = p.Run(0, [](size_t) {});
    Run& run = TheRun();
    std::lock_guard<std::mutex> g(run.mu);
    run.state = ok ? 0 : 1;
    run.running = false;
    run.cv.notify_all();
  });
  t.detach();
  return TRUE;
}

DWORD WINAPI TlUiWaitScript(DWORD ms) {
  Run& r = TheRun();
  uint64_t deadline = ms == INFINITE ? UINT64_MAX : tl::NowMs() + ms;
  std::unique_lock<std::mutex> g(r.mu);
  while (r.running) {
    uint64_t now = tl::NowMs();
    if (now >= deadline) return WAIT_TIMEOUT;
    // Wakes at least every few real milliseconds to look at the scaled clock.
    r.cv.wait_for(g, std::chrono::milliseconds(5));
  }
  return r.state == 1 ? 1 : 0;
}

}  // extern "C"
