// The wait window: dialog 130, shown modally on a thread of its own so that
// it stays animated while the caller works. The end call waits until 500 ms
// have passed since the last begin, then closes the window and waits for its
// thread. An end that comes before the window has appeared is kept, and the
// window closes as soon as it initialises, so no window or thread outlives
// its end; a begin while the window is up gives it the new text.
#include <atomic>

#include "senddlg.h"

namespace senddlg {

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr DWORD kMinimumShown = 500;
// How long the end waits for the window's thread to finish.
constexpr DWORD kThreadLimit = 10000;

std::atomic<DWORD> g_start{0};

}  // namespace

CWaitMessage::CWaitMessage() : CDialog(130) {}

CWaitMessage::~CWaitMessage() {
  HANDLE thread;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    thread = m_thread;
  }
  if (thread) End();
}

DWORD WINAPI CWaitMessage::Thread(LPVOID self) {
  auto* w = static_cast<CWaitMessage*>(self);
  w->DoModal();
  std::lock_guard<std::mutex> lock(w->m_lock);
  w->m_shown = false;
  w->m_window = nullptr;
  return 0;
}

void CWaitMessage::Begin(const char* text) {
  g_start.store(GetTickCount());
  HWND shown = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_text = text;
    if (m_thread) {
      // Already up or on its way: the same window takes the new text.
      m_closeRequested = false;
      shown = m_shown ? m_window : nullptr;
    } else {
      m_shown = false;
      m_closeRequested = false;
      m_hTemplateModule = ModuleInstance();
      m_thread = CreateThread(nullptr, 0, Thread, this, 0, nullptr);
    }
  }
  if (shown) SetDlgItemTextA(shown, 1000, text ? text : "");
}

void CWaitMessage::End() {
  // Unsigned difference: a wrap of the tick count does no harm.
  while (GetTickCount() - g_start.load() < kMinimumShown) Sleep(10);
  HWND window = nullptr;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closeRequested = true;
    window = m_shown ? m_window : nullptr;
    thread = m_thread;
    m_thread = nullptr;
  }
  if (window) ::SendMessageA(window, WM_CLOSE, 0, 0);
  if (thread) {
    WaitForSingleObject(thread, kThreadLimit);
    CloseHandle(thread);
  }
}

BOOL CWaitMessage::OnInitDialog() {
  bool close;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    SetDlgItemTextA(m_hWnd, 1000, m_text);
    m_shown = true;
    m_window = m_hWnd;
    close = m_closeRequested;
  }
  RECT r, screen;
  GetWindowRect(m_hWnd, &r);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &screen, 0);
  int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(m_hWnd, nullptr, screen.left + (screen.right - screen.left - w) / 2,
               screen.top + (screen.bottom - screen.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetForegroundWindow(m_hWnd);
  m_frame = 0;
  SetTimer(m_hWnd, kTimer, 200, nullptr);
  if (close) PostMessage(WM_CLOSE);
  return TRUE;
}

BOOL CWaitMessage::OnTimer(UINT_PTR id) {
  if (id != kTimer || !IsWindow(m_hWnd)) return FALSE;
  m_frame = (m_frame + 1) % 5;
  HWND picture = GetDlgItem(1001);
  auto bitmap = static_cast<HBITMAP>(
      LoadImageA(ModuleInstance(), MAKEINTRESOURCEA(106 + m_frame), IMAGE_BITMAP, 32, 32, LR_DEFAULTCOLOR));
  if (bitmap && picture) {
    HDC dc = GetDC(picture);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(dc, 0, 0, 32, 32, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(picture, dc);
  }
  if (bitmap) DeleteObject(bitmap);
  return TRUE;
}

BOOL CWaitMessage::OnClose() {
  KillTimer(m_hWnd, kTimer);
  EndDialog(IDCANCEL);
  return TRUE;
}

}  // namespace senddlg
