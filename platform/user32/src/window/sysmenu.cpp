// The window menu of a window: no menu is ever shown, but its items'
// states are kept, so a program can grey SC_CLOSE and the close box and
// Alt+F4 then do nothing. The menu's handle is a small number of its own.
#include <map>
#include <mutex>

#include "internal/ui.h"

namespace tl::ui {

namespace {

struct SysMenu {
  HWND owner;
  std::map<UINT, UINT> states;  // SC_* -> MF_GRAYED | MF_DISABLED
};

std::mutex g_mu;
std::map<uintptr_t, SysMenu> g_menus;  // by handle number
uintptr_t g_next = 0x5000;

const UINT kItems[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE};

SysMenu* MenuOf(HMENU m) {
  auto it = g_menus.find(reinterpret_cast<uintptr_t>(m));
  return it == g_menus.end() ? nullptr : &it->second;
}

}  // namespace

// Whether a window's system command is greyed in its window menu.
bool SysCommandGreyed(HWND h, UINT sc) {
  std::lock_guard<std::mutex> g(g_mu);
  for (auto& [handle, menu] : g_menus) {
    if (menu.owner != h) continue;
    auto it = menu.states.find(sc);
    return it != menu.states.end() && (it->second & (MF_GRAYED | MF_DISABLED));
  }
  return false;
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

HMENU WINAPI GetSystemMenu(HWND h, BOOL revert) {
  if (!CheckWindow(h)) return nullptr;
  std::lock_guard<std::mutex> g(g_mu);
  for (auto it = g_menus.begin(); it != g_menus.end();) {
    if (!IsWindow(it->second.owner)) {
      it = g_menus.erase(it);  // a window gone takes its menu
      continue;
    }
    if (it->second.owner == h) {
      if (revert) {
        g_menus.erase(it);
        return nullptr;
      }
      return reinterpret_cast<HMENU>(it->first);
    }
    ++it;
  }
  if (revert) return nullptr;
  uintptr_t handle = g_next++;
  SysMenu& m = g_menus[handle];
  m.owner = h;
  for (UINT id : kItems) m.states[id] = MF_ENABLED;
  return reinterpret_cast<HMENU>(handle);
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT id, UINT how) {
  std::lock_guard<std::mutex> g(g_mu);
  SysMenu* m = MenuOf(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  if (how & MF_BYPOSITION) {
    if (id >= sizeof kItems / sizeof kItems[0]) return -1;
    id = kItems[id];
  }
  auto it = m->states.find(id);
  if (it == m->states.end()) return -1;
  UINT old = it->second;
  it->second = how & (MF_GRAYED | MF_DISABLED);
  return static_cast<BOOL>(old);
}

UINT WINAPI GetMenuState(HMENU menu, UINT id, UINT how) {
  std::lock_guard<std::mutex> g(g_mu);
  SysMenu* m = MenuOf(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return static_cast<UINT>(-1);
  }
  if (how & MF_BYPOSITION) {
    if (id >= sizeof kItems / sizeof kItems[0]) return static_cast<UINT>(-1);
    id = kItems[id];
  }
  auto it = m->states.find(id);
  return it == m->states.end() ? static_cast<UINT>(-1) : it->second;
}

}  // extern "C"
