// The last active popup of each owner in the root-wide window table, so
// that GetLastActivePopup answers for a window of another process as it
// does for one of its own.
#include "internal/ui.h"

namespace tl::ui {

void NoteLastPopupLocked(HWND owner, HWND popup) {
  SharedWnd* e = LiveEntryLocked(owner);
  if (e) e->lastPopup = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(popup));
}

HWND SharedLastPopupLocked(HWND owner) {
  SharedWnd* e = LiveEntryLocked(owner);
  if (!e || !e->lastPopup) return owner;
  HWND popup = reinterpret_cast<HWND>(static_cast<uintptr_t>(e->lastPopup));
  // The popup must still be the owner's, shown and enabled: a slot taken
  // since by another window, or a popup that has gone, answers the owner.
  SharedWnd* p = LiveEntryLocked(popup);
  if (!p || p->owner != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)) || !p->visible ||
      (p->style & WS_DISABLED))
    return owner;
  return popup;
}

}  // namespace tl::ui
