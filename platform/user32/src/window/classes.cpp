// Window classes of a process. Names compare with ASCII letters folded; a
// name registers once per process (module instances are recorded but do not
// make a second class). A class whose procedure is the dialog procedure of
// the layer (registered from GetClassInfo of "#32770" under a new name)
// makes dialogs.
#include <cstring>

#include "internal/controls.h"
#include "internal/ui.h"

// Keeps the process's list of window classes and serves registration, lookup, removal and the
// class fields of a window. The public A and W functions turn their records and names into
// ClassArgs and UTF-16, then meet in shared helpers such as Register, Lookup and Unregister. The
// list and the classes in it are guarded by ProcLock, which functions ending in Locked expect to
// be held already. The built-in dialog and control classes are added on first need by
// EnsureSystemClasses, which must run before that lock is taken, because it registers through the
// same path.
extern "C" LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);

namespace tl::ui {

UINT RegisteredNumber(const std::u16string& name);
std::u16string RegisteredName(UINT n);

namespace {

std::vector<ClassPtr>& Classes() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* c = new std::vector<ClassPtr>;
  return *c;
}

// The common form of the four registration records, so that Register need not know which one the
// caller used. The system flag is set only by EnsureSystemClasses.
struct ClassArgs {
  UINT style;
  WNDPROC proc;
  int clsExtra;
  int wndExtra;
  HINSTANCE inst;
  HICON icon;
  HCURSOR cursor;
  HBRUSH background;
  HICON iconSm;
  std::u16string menu;
  std::u16string name;
  bool unicode;
  bool system;
};

// Returns the class atom, or 0 on failure. Extra byte counts may run from 0 to 4000, and the name
// must be non-empty and at most kClassNameMax units long.
ATOM Register(const ClassArgs& a) {
  if (a.name.empty() || a.name.size() > kClassNameMax || !a.proc || a.clsExtra < 0 || a.wndExtra < 0 ||
      a.clsExtra > 4000 || a.wndExtra > 4000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // System classes go in first, so an application cannot take a name such as "button" before them.
  // The test on a.system stops EnsureSystemClasses from entering its own call_once again, which
  // would deadlock.
  if (!a.system) EnsureSystemClasses();
  UINT number = RegisteredNumber(a.name);
  if (!number) return 0;
  // Held from the duplicate search to the push_back, so two threads registering the same name
  // cannot both succeed.
  std::lock_guard<std::mutex> g(ProcLock());
  std::u16string folded = Fold(a.name);
  for (const ClassPtr& c : Classes()) {
    if (c->folded == folded) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_shared<WndClass>();
  c->name = a.name;
  c->folded = folded;
  c->atom = static_cast<ATOM>(number);
  c->unicode = a.unicode;
  c->style = a.style;
  c->proc = a.proc;
  c->clsExtra = a.clsExtra;
  c->wndExtra = a.wndExtra;
  c->inst = a.inst;
  c->icon = a.icon;
  c->iconSm = a.iconSm;
  c->cursor = a.cursor;
  c->background = a.background;
  c->menuName = a.menu;
  // Zero-filled, and its size is the limit that ClassField checks offsets against.
  c->extra.assign(static_cast<size_t>(a.clsExtra), 0);
  c->system = a.system;
  // Decided once, here; a procedure set later through GCLP_WNDPROC does not change it.
  c->dialog = a.proc == reinterpret_cast<WNDPROC>(DefDlgProcA) || a.proc == reinterpret_cast<WNDPROC>(DefDlgProcW);
  NoteProcUnicode(a.proc, a.unicode);
  Classes().push_back(c);
  return c->atom;
}

// A class name argument: text or an atom.
bool NameArg(const void* p, bool unicode, std::u16string* out) {
  // Null has to be caught first, since IS_INTRESOURCE would take it for atom 0. An empty text is
  // not refused here but by Register.
  if (!p) return false;
  if (IS_INTRESOURCE(p)) {
    *out = RegisteredName(static_cast<UINT>(reinterpret_cast<uintptr_t>(p)));
    return !out->empty();
  }
  *out = unicode ? FromWide(static_cast<const WCHAR*>(p)) : FromAnsi(static_cast<const char*>(p));
  return true;
}

template <class W>
ClassArgs ArgsOf(const W& wc, bool unicode) {
  ClassArgs a{};
  a.style = wc.style;
  a.proc = wc.lpfnWndProc;
  a.clsExtra = wc.cbClsExtra;
  a.wndExtra = wc.cbWndExtra;
  a.inst = wc.hInstance;
  a.icon = wc.hIcon;
  a.cursor = wc.hCursor;
  a.background = wc.hbrBackground;
  a.unicode = unicode;
  return a;
}

// Fills the fields common to the plain and extended records; the extended callers add hIconSm
// themselves.
template <class W>
void FillInfo(const WndClass& c, W* wc) {
  wc->style = c.style;
  wc->lpfnWndProc = c.proc;
  wc->cbClsExtra = c.clsExtra;
  wc->cbWndExtra = c.wndExtra;
  wc->hInstance = c.inst;
  wc->hIcon = c.icon;
  wc->hCursor = c.cursor;
  wc->hbrBackground = c.background;
  wc->lpszMenuName = nullptr;
  // The atom stands for the name, so the record never points into the class.
  using Name = decltype(wc->lpszClassName);
  // NameArg accepts this value as an atom, so a caller can pass the record's class name straight
  // back to a lookup.
  wc->lpszClassName = reinterpret_cast<Name>(static_cast<uintptr_t>(c.atom));
}

// Sets no last error for a missing class; the callers do. The returned ClassPtr shares ownership,
// so the class outlives the lock even if another thread unregisters it.
ClassPtr Lookup(const void* name, bool unicode) {
  std::u16string n;
  if (!NameArg(name, unicode, &n)) return nullptr;
  EnsureSystemClasses();
  std::lock_guard<std::mutex> g(ProcLock());
  return FindClassLocked(n);
}

}  // namespace

// The caller holds ProcLock. The first match is the only one, because Register refuses a second
// class with the same folded name.
ClassPtr FindClassLocked(const std::u16string& name) {
  std::u16string folded = Fold(name);
  for (const ClassPtr& c : Classes())
    if (c->folded == folded) return c;
  return nullptr;
}

ClassPtr FindClassAtomLocked(ATOM atom) {
  for (const ClassPtr& c : Classes())
    if (c->atom == atom) return c;
  return nullptr;
}

LRESULT CALLBACK DesktopProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Must be called without ProcLock, as Register takes it for each class. Other threads arriving
// during the first call wait in call_once until every class is in the list.
void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    ClassArgs dlg{};
    dlg.style = CS_DBLCLKS | CS_SAVEBITS;
    dlg.proc = reinterpret_cast<WNDPROC>(DefDlgProcA);
    dlg.wndExtra = DLGWINDOWEXTRA;
    // A class background may be a colour index plus one instead of a brush, the one keeping index
    // 0 apart from "no brush"; COLOR_3DFACE is 15, so 16 is stored.
    dlg.background = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_3DFACE + 1));
    dlg.name = u"#32770";
    dlg.system = true;
    Register(dlg);
    // The standard controls keep their state behind a pointer in their
    // window's extra bytes.
    struct Control {
      const char16_t* name;
      WNDPROC proc;
      UINT style;
    };
    // ListBox and ComboLBox share a procedure and differ in style: ComboLBox asks for saved bits
    // instead of its parent's device context.
    const Control controls[] = {
        {u"Button", ButtonProc, CS_DBLCLKS | CS_PARENTDC},      {u"Static", StaticProc, CS_DBLCLKS | CS_PARENTDC},
        {u"Edit", EditProc, CS_DBLCLKS | CS_PARENTDC},          {u"ListBox", ListBoxProc, CS_DBLCLKS | CS_PARENTDC},
        {u"ComboBox", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC},  {u"ComboLBox", ListBoxProc, CS_DBLCLKS | CS_SAVEBITS},
        {u"ScrollBar", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC}};
    for (const Control& c : controls) {
      ClassArgs a{};
      a.style = c.style;
      a.proc = c.proc;
      // Room for the one pointer to the control's state.
      a.wndExtra = sizeof(void*);
      a.name = c.name;
      a.system = true;
      a.cursor = nullptr;
      Register(a);
    }
  });
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassArgs a = ArgsOf(*wc, false);
  if (!NameArg(wc->lpszClassName, false, &a.name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(a);
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassArgs a = ArgsOf(*wc, true);
  if (!NameArg(wc->lpszClassName, true, &a.name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(a);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  // cbSize tells which layout the caller was built with, so it is checked before any other field
  // is read.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassArgs a = ArgsOf(*wc, false);
  a.iconSm = wc->hIconSm;
  if (!NameArg(wc->lpszClassName, false, &a.name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(a);
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassArgs a = ArgsOf(*wc, true);
  a.iconSm = wc->hIconSm;
  if (!NameArg(wc->lpszClassName, true, &a.name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(a);
}

// Removes a class from the list under ProcLock. It need not call EnsureSystemClasses, because a
// system class is refused either way.
static BOOL Unregister(const void* name, bool unicode) {
  std::u16string n;
  if (!NameArg(name, unicode, &n)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(ProcLock());
  auto& all = Classes();
  std::u16string folded = Fold(n);
  for (size_t i = 0; i < all.size(); ++i) {
    // System classes are passed over, so trying to remove one ends in the same "does not exist"
    // error as an unknown name.
    if (all[i]->folded != folded || all[i]->system) continue;
    // A class with windows stays registered; the windows have to be destroyed first.
    if (all[i]->windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) { return Unregister(lpClassName, false); }
BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) { return Unregister(lpClassName, true); }

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR name, LPWNDCLASSA wc) {
  ClassPtr c = Lookup(name, false);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  FillInfo(*c, wc);
  // The atom serves as the true value, being nonzero for each registered class.
  return c->atom;
}

BOOL WINAPI GetClassInfoW(HINSTANCE, LPCWSTR name, LPWNDCLASSW wc) {
  ClassPtr c = Lookup(name, true);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  FillInfo(*c, wc);
  return c->atom;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA wc) {
  ClassPtr c = Lookup(name, false);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  FillInfo(*c, wc);
  wc->hIconSm = c->iconSm;
  return c->atom;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR name, LPWNDCLASSEXW wc) {
  ClassPtr c = Lookup(name, true);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  FillInfo(*c, wc);
  wc->hIconSm = c->iconSm;
  return c->atom;
}

// Reads the name from the shared window entry and not from the class list, so neither ProcLock nor
// a class in this process is needed. The text is copied out while the lock is held.
static int ClassNameOf(HWND h, std::u16string* out) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  *out = FieldText(e->cls);
  return 0;
}

int WINAPI GetClassNameA(HWND h, LPSTR buf, int max) {
  std::u16string n;
  if (ClassNameOf(h, &n) < 0 || !buf || max <= 0) return 0;
  std::string a = ToAnsi(n);
  // One place is kept for the terminator, which the result does not count: "Button" with max 4
  // gives "But" and returns 3. The test for max above zero keeps max - 1 from wrapping to a huge
  // size.
  size_t k = std::min(a.size(), static_cast<size_t>(max - 1));
  memcpy(buf, a.data(), k);
  buf[k] = 0;
  return static_cast<int>(k);
}

int WINAPI GetClassNameW(HWND h, LPWSTR buf, int max) {
  std::u16string n;
  if (ClassNameOf(h, &n) < 0 || !buf || max <= 0) return 0;
  // Counts UTF-16 units, as max does; only the memcpy below needs bytes.
  size_t k = std::min(n.size(), static_cast<size_t>(max - 1));
  memcpy(buf, n.data(), k * sizeof(WCHAR));
  buf[k] = 0;
  return static_cast<int>(k);
}

// Reads, and if set is true replaces, one value of a window's class. Indexes from zero up are byte
// offsets into the class's extra bytes, negative ones name fields. The change is made in the
// WndClass itself, so it reaches every window that shares it.
static bool ClassField(HWND h, int index, bool set, LONG_PTR value, ULONG_PTR* old) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  WndClass& c = *w->cls;
  // One body for handles, procedures and integers alike, hence the casts; a value wider than the
  // field is cut to the field's type. The old value is saved before the new one goes in.
  auto swap = [&](auto& field) {
    *old = (ULONG_PTR)(field);
    if (set) field = (std::remove_reference_t<decltype(field)>)(value);
  };
  if (index >= 0) {
    // The whole value must fit: with 16 extra bytes and an 8-byte LONG_PTR, offset 8 is the last
    // one allowed, since 9 + 8 exceeds 16.
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > c.extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    LONG_PTR v;
    // Copied bytewise because the offset need not be aligned for a LONG_PTR.
    memcpy(&v, c.extra.data() + index, sizeof v);
    *old = static_cast<ULONG_PTR>(v);
    if (set) memcpy(c.extra.data() + index, &value, sizeof value);
    return true;
  }
  switch (index) {
    case GCLP_HBRBACKGROUND:
      swap(c.background);
      return true;
    case GCLP_HCURSOR:
      swap(c.cursor);
      return true;
    case GCLP_HICON:
      swap(c.icon);
      return true;
    case GCLP_HICONSM:
      swap(c.iconSm);
      return true;
    case GCLP_HMODULE:
      swap(c.inst);
      return true;
    case GCLP_WNDPROC:
      swap(c.proc);
      return true;
    case GCL_STYLE:
      swap(c.style);
      return true;
    // This and the next two can be read but not set: a set changes nothing and returns false.
    case GCL_CBWNDEXTRA:
      *old = static_cast<ULONG_PTR>(c.wndExtra);
      return !set;
    case GCL_CBCLSEXTRA:
      *old = static_cast<ULONG_PTR>(c.clsExtra);
      return !set;
    case GCW_ATOM:
      *old = c.atom;
      return !set;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return false;
  }
}

// 0 means failure or a stored zero; only the last error can tell them apart.
ULONG_PTR WINAPI GetClassLongPtrA(HWND h, int index) {
  ULONG_PTR v = 0;
  return ClassField(h, index, false, 0, &v) ? v : 0;
}

ULONG_PTR WINAPI SetClassLongPtrA(HWND h, int index, LONG_PTR value) {
  ULONG_PTR v = 0;
  return ClassField(h, index, true, value, &v) ? v : 0;
}

// Keeps the low 32 bits, enough for the style, the sizes and the atom.
DWORD WINAPI GetClassLongA(HWND h, int index) { return static_cast<DWORD>(GetClassLongPtrA(h, index)); }

}  // extern "C"
