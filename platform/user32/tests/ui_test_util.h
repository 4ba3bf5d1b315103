// A recording window class for the window and message tests: every message
// a window of it receives is noted (window, message, wParam), then passed to
// DefWindowProc unless a case's hook answers it first.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "windows.h"

namespace uitest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD tid;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    seen_.clear();
  }
  void Add(const Seen& s) {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back(s);
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  // The messages of one window (or of all when h is NULL) among `keep`.
  std::vector<UINT> Of(HWND h, const std::vector<UINT>& keep = {}) {
    std::vector<UINT> out;
    for (const Seen& s : All()) {
      if (h && s.hwnd != h) continue;
      if (!keep.empty() && std::find(keep.begin(), keep.end(), s.msg) == keep.end()) continue;
      out.push_back(s.msg);
    }
    return out;
  }
  // Answers a message instead of DefWindowProc when it returns true. Set by
  // the test's thread while window threads may be calling it, so it is
  // taken and replaced under a lock.
  using Hook = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;
  struct HookSlot {
    HookSlot& operator=(Hook h) {
      std::lock_guard<std::mutex> g(mu);
      fn = std::move(h);
      return *this;
    }
    HookSlot& operator=(std::nullptr_t) { return *this = Hook(); }
    Hook Get() {
      std::lock_guard<std::mutex> g(mu);
      return fn;
    }
    std::mutex mu;
    Hook fn;
  } hook;

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

inline LRESULT CALLBACK RecordProcA(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder::Get().Add(Seen{h, m, w, l, GetCurrentThreadId()});
  LRESULT r = 0;
  Recorder::Hook hook = Recorder::Get().hook.Get();
  if (hook && hook(h, m, w, l, &r)) return r;
  return DefWindowProcA(h, m, w, l);
}

inline LRESULT CALLBACK RecordProcW(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder::Get().Add(Seen{h, m, w, l, GetCurrentThreadId()});
  LRESULT r = 0;
  Recorder::Hook hook = Recorder::Get().hook.Get();
  if (hook && hook(h, m, w, l, &r)) return r;
  return DefWindowProcW(h, m, w, l);
}

constexpr char kClassA[] = "TlRecordA";
constexpr char16_t kClassW[] = u"TlRecordW";

// Registers the two recording classes (ANSI and Unicode) for a test and
// removes them with its windows at the end.
class UiTest : public ::testing::Test {
 public:
  void SetUp() override {
    Recorder::Get().Clear();
    Recorder::Get().hook = nullptr;
    WNDCLASSA a = {};
    a.lpfnWndProc = RecordProcA;
    a.lpszClassName = kClassA;
    a.cbWndExtra = 16;
    a.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ASSERT_NE(RegisterClassA(&a), 0) << GetLastError();
    WNDCLASSW w = {};
    w.lpfnWndProc = RecordProcW;
    w.lpszClassName = kClassW;
    ASSERT_NE(RegisterClassW(&w), 0) << GetLastError();
  }
  void TearDown() override {
    // A hook may capture the test body's locals, which are gone by now.
    Recorder::Get().hook = nullptr;
    for (HWND h : made_)
      if (IsWindow(h)) DestroyWindow(h);
    EXPECT_TRUE(UnregisterClassA(kClassA, nullptr)) << GetLastError();
    EXPECT_TRUE(UnregisterClassW(reinterpret_cast<LPCWSTR>(kClassW), nullptr)) << GetLastError();
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Make(const char* title, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, int id = 0,
            RECT r = RECT{10, 20, 210, 170}, DWORD ex = 0) {
    HWND h = CreateWindowExA(ex, kClassA, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(h, nullptr) << title << " error " << GetLastError();
    if (h) made_.push_back(h);
    return h;
  }
  std::vector<HWND> made_;
};

// Pumps the calling thread's queue until `done` or the (scaled) time-out.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 100000) {
  DWORD start = GetTickCount();
  while (!done()) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (done()) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

}  // namespace uitest
