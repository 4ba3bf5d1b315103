// The root-wide window table: window entries, thread slots with their wake
// words and inboxes, and the registered names (window messages and class
// atoms share them, so one name has one number in every process).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "internal/clock.h"
#include "internal/kobjects.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"

namespace tl::ui {

namespace {

constexpr uint32_t kTableMagic = 0x57494E44u;  // "WIND"

void InitTable(void* p) {
  auto* t = static_cast<SharedTable*>(p);
  InitSharedMutex(&t->mu);
  for (uint32_t i = 0; i < kWndSlots; ++i) t->wnds[i].serial = 1;
  // The desktop window holds slot 0 for ever.
  t->wnds[0].used = 1;
  t->wnds[0].style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  CopyField(t->wnds[0].cls, kClassNameMax, kDesktopClass);
  t->hint = 1;
}

}  // namespace

const char16_t kDesktopClass[] = u"#32769";

SharedTable* Shared() {
  static SharedTable* t =
      static_cast<SharedTable*>(MapSharedState("windows.tbl", sizeof(SharedTable), kTableMagic, InitTable));
  return t;
}

SharedLock::SharedLock() : ok_(Shared() != nullptr) {
  if (ok_) LockSharedMutex(&Shared()->mu);
}

SharedLock::~SharedLock() {
  if (ok_) pthread_mutex_unlock(&Shared()->mu);
}

void CopyField(char16_t* dst, size_t max, const std::u16string& s) {
  size_t n = std::min(s.size(), max);
  memcpy(dst, s.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

SharedWnd* LiveEntryLocked(HWND h) {
  SharedTable* t = Shared();
  if (!t || IsSpecial(h)) return nullptr;
  uint32_t slot = SlotOf(h), serial = SerialOf(h);
  if (slot >= kWndSlots) return nullptr;
  SharedWnd& e = t->wnds[slot];
  if (!e.used || e.serial != serial) return nullptr;
  if (slot == 0) return &e;
  if (e.pid != SelfPid() && !ProcessAlive(e.pid, e.start)) {
    // The process ended without destroying its windows.
    e.used = 0;
    e.serial = e.serial >= 0xFFFF ? 1 : e.serial + 1;
    return nullptr;
  }
  return &e;
}

std::vector<HWND> TopLevelLocked() {
  SharedTable* t = Shared();
  std::vector<std::pair<uint64_t, HWND>> all;
  if (!t) return {};
  for (uint32_t i = 1; i < kWndSlots; ++i) {
    SharedWnd& e = t->wnds[i];
    if (!e.used || e.parent != 0) continue;
    HWND h = MakeHwnd(i, e.serial);
    if (!LiveEntryLocked(h)) continue;
    uint64_t key = (static_cast<uint64_t>(e.topmost != 0) << 63) | e.z;
    all.push_back({key, h});
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<HWND> out;
  out.reserve(all.size());
  for (auto& p : all) out.push_back(p.second);
  return out;
}

std::vector<HWND> MessageOnlyLocked() {
  SharedTable* t = Shared();
  std::vector<HWND> out;
  if (!t) return out;
  for (uint32_t i = 1; i < kWndSlots; ++i) {
    SharedWnd& e = t->wnds[i];
    if (!e.used || e.parent != kMessageParent) continue;
    HWND h = MakeHwnd(i, e.serial);
    if (LiveEntryLocked(h)) out.push_back(h);
  }
  return out;
}

void WakeThreadSlot(uint32_t slot) {
  SharedTable* t = Shared();
  if (!t || slot >= kThreadSlots) return;
  SharedThread& st = t->threads[slot];
  st.wake.fetch_add(1);
  // The sleeper counts itself before the kernel reads the word (both are
  // sequentially consistent), so no sleeper is missed.
  if (st.sleepers.load() != 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&st.wake), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// ---- text ----

std::u16string FromAnsi(const char* s, int len) {
  if (!s) return {};
  std::string a = len < 0 ? std::string(s) : std::string(s, static_cast<size_t>(len));
  std::u16string w;
  AnsiToUtf16(a, &w);
  return w;
}

std::string ToAnsi(const std::u16string& s) {
  std::string a;
  Utf16ToAnsi(s, &a);
  return a;
}

std::u16string FromWide(const WCHAR* s, int len) {
  if (!s) return {};
  if (len < 0) return std::u16string(s);
  return std::u16string(s, static_cast<size_t>(len));
}

std::u16string Fold(const std::u16string& s) {
  std::u16string f = s;
  for (char16_t& c : f)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return f;
}

}  // namespace tl::ui

using namespace tl::ui;

namespace {

// A registered name as another process wrote it: within its field.
std::string_view AtomName(const SharedAtom& a) { return std::string_view(a.name, strnlen(a.name, sizeof a.name - 1)); }

UINT RegisterName(const std::string& ansi) {
  if (ansi.empty() || ansi.size() > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // ASCII letters folded; the trail byte of a double-byte character stays.
  std::string folded = ansi;
  for (size_t i = 0; i < folded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(folded[i]);
    if (tl::IsLead936(c)) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      folded[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  int freeSlot = -1;
  for (uint32_t i = 0; i < kAtomSlots; ++i) {
    if (t->atoms[i].used) {
      if (folded == AtomName(t->atoms[i])) return kAtomBase + i;
    } else if (freeSlot < 0) {
      freeSlot = static_cast<int>(i);
    }
  }
  if (freeSlot < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  t->atoms[freeSlot].used = 1;
  snprintf(t->atoms[freeSlot].name, sizeof t->atoms[freeSlot].name, "%s", folded.c_str());
  return kAtomBase + static_cast<UINT>(freeSlot);
}

}  // namespace

namespace tl::ui {
// The number of a registered name (class atoms use it too).
UINT RegisteredNumber(const std::u16string& name) { return RegisterName(ToAnsi(name)); }
// The name registered under a number, or empty.
std::u16string RegisteredName(UINT n) {
  if (n < kAtomBase || n >= kAtomBase + kAtomSlots) return {};
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t || !t->atoms[n - kAtomBase].used) return {};
  std::string_view name = AtomName(t->atoms[n - kAtomBase]);
  return FromAnsi(name.data(), static_cast<int>(name.size()));
}
}  // namespace tl::ui

extern "C" {

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
  if (!lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterName(lpString);
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString) {
  if (!lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterName(ToAnsi(lpString));
}

}  // extern "C"
