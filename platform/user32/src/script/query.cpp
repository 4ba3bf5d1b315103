// The UI script's questions to a window's own thread. The player sends the
// layer's query message to the window; its thread answers here, in its own
// process, with what the program itself would read (the focus, a row's
// texts, where a row or a frame button is on the screen), so a step sees a
// window of another process as it sees one of its own. Answers are texts
// (bounded by the send path), never pointers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/nonclient.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"
#include "internal/uiscript.h"
#include "win/commctrl.h"

namespace tl::ui::script {

namespace {

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const std::u16string& s) {
  std::string o;
  for (char16_t c : s) o += c < 0x80 ? static_cast<char>(c) : '?';
  return o;
}

long long Number(const std::u16string& s) { return strtoll(Narrow(s).c_str(), nullptr, 10); }

std::u16string PointText(POINT p) { return Ascii(std::to_string(p.x) + " " + std::to_string(p.y)); }

std::u16string ClassOf(HWND h) {
  WCHAR buf[64] = {};
  GetClassNameW(h, buf, 64);
  return Fold(reinterpret_cast<const char16_t*>(buf));
}

// A row of a list box, a combo box's list, a list view (its columns joined
// by tabs) or a tree. False for no such row.
bool RowText(HWND h, int row, std::u16string* out) {
  std::u16string c = ClassOf(h);
  if (c == u"listbox" || c == u"combolbox" || c == u"combobox") {
    bool lb = c != u"combobox";
    LRESULT n = SendMessageA(h, lb ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    if (row < 0 || row >= n) return false;
    LRESULT len = SendMessageA(h, lb ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0);
    if (len < 0) return false;
    // The standard lists keep ANSI texts; the row is read in that form.
    std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
    SendMessageA(h, lb ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buf.data()));
    *out = FromAnsi(buf.data());
    return true;
  }
  if (c == u"syslistview32") {
    if (row < 0 || row >= SendMessageA(h, LVM_GETITEMCOUNT, 0, 0)) return false;
    int columns = 0;
    while (columns < 64 && SendMessageA(h, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(columns), 0) > 0) ++columns;
    out->clear();
    for (int col = 0; col < std::max(columns, 1); ++col) {
      char buf[1024] = {};
      LVITEMA it{};
      it.iSubItem = col;
      it.pszText = buf;
      it.cchTextMax = sizeof buf;
      SendMessageA(h, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
      if (col) *out += u'\t';
      *out += FromAnsi(buf);
    }
    return true;
  }
  if (c == u"systreeview32") {
    // The rows of a tree are its items as shown: each expanded item's
    // children below it.
    if (row < 0) return false;
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(h, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    for (int i = 0; item && i < row; ++i)
      item = reinterpret_cast<HTREEITEM>(
          SendMessageA(h, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)));
    if (!item) return false;
    char buf[1024] = {};
    TVITEMA it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    if (!SendMessageA(h, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return false;
    *out = FromAnsi(buf);
    return true;
  }
  return false;
}

// Where a click chooses the row, the row scrolled into view first.
bool RowPoint(HWND h, int row, POINT* pt) {
  std::u16string c = ClassOf(h);
  RECT client{};
  GetClientRect(h, &client);
  if (c == u"listbox" || c == u"combolbox") {
    if (row < 0 || row >= SendMessageA(h, LB_GETCOUNT, 0, 0)) return false;
    RECT r{};
    if (SendMessageA(h, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)) == LB_ERR ||
        r.bottom <= 0 || r.top >= client.bottom) {
      SendMessageA(h, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
      if (SendMessageA(h, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)) == LB_ERR)
        return false;
    }
    *pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  } else if (c == u"syslistview32") {
    if (row < 0 || row >= SendMessageA(h, LVM_GETITEMCOUNT, 0, 0)) return false;
    SendMessageA(h, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    RECT r{};
    r.left = LVIR_LABEL;
    if (!SendMessageA(h, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r))) return false;
    *pt = POINT{r.left + std::min<LONG>(4, (r.right - r.left) / 2), (r.top + r.bottom) / 2};
  } else {
    return false;
  }
  ClientToScreen(h, pt);
  return true;
}

// The item at path "a/b/c" of a tree, its parents expanded and the item
// scrolled into view. Fails with the name that is missing.
bool TreePoint(HWND h, const std::u16string& path, POINT* pt, std::u16string* missing) {
  if (ClassOf(h) != u"systreeview32") {
    *missing = u"(not a tree)";
    return false;
  }
  HTREEITEM item = nullptr;
  size_t start = 0;
  auto next = [&](UINT how, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(h, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(from)));
  };
  HTREEITEM level = next(TVGN_ROOT, nullptr);
  while (true) {
    size_t slash = path.find(u'/', start);
    std::u16string name = path.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
    item = nullptr;
    int guard = 0;
    for (HTREEITEM it = level; it && guard < 100000; it = next(TVGN_NEXT, it), ++guard) {
      char buf[1024] = {};
      TVITEMA tv{};
      tv.mask = TVIF_TEXT | TVIF_HANDLE;
      tv.hItem = it;
      tv.pszText = buf;
      tv.cchTextMax = sizeof buf;
      SendMessageA(h, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
      if (FromAnsi(buf) == name) {
        item = it;
        break;
      }
    }
    if (!item) {
      *missing = name;
      return false;
    }
    if (slash == std::u16string::npos) break;
    SendMessageA(h, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    level = next(TVGN_CHILD, item);
    start = slash + 1;
  }
  SendMessageA(h, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  RECT r{};
  memcpy(&r, &item, sizeof item);  // the item goes in as the rectangle's first bytes
  if (!SendMessageA(h, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) {
    missing->clear();  // found, but shown nowhere
    return false;
  }
  *pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(h, pt);
  return true;
}

}  // namespace

LRESULT AnswerQuery(HWND h, WPARAM kind, Query* q) {
  if (!q) return 0;
  q->out.clear();
  switch (kind) {
    case kQueryFocus:
      return reinterpret_cast<LRESULT>(GetFocus());
    case kQuerySettled: {
      std::lock_guard<std::mutex> g(ProcLock());
      Queue* mine = QueueOfLocked(GetCurrentThreadId());
      // Posts still in the thread's ring and the layer's own messages set
      // aside (a click from another process) count as unread too.
      return !mine || (mine->input.empty() && NoPostedLocked(mine)) ? 1 : 0;
    }
    case kQueryRowText:
      return RowText(h, static_cast<int>(Number(q->in)), &q->out) ? 1 : 0;
    case kQueryRowPoint: {
      POINT pt;
      if (!RowPoint(h, static_cast<int>(Number(q->in)), &pt)) return 0;
      q->out = PointText(pt);
      return 1;
    }
    case kQueryTreePoint: {
      POINT pt;
      std::u16string missing;
      if (!TreePoint(h, q->in, &pt, &missing)) {
        q->out = missing;
        return 0;
      }
      q->out = PointText(pt);
      return 1;
    }
    case kQueryColumnPoint: {
      long long n = Number(q->in);
      if (ClassOf(h) != u"syslistview32") {
        q->out = u"column works on list views";
        return 0;
      }
      HWND header = reinterpret_cast<HWND>(SendMessageA(h, LVM_GETHEADER, 0, 0));
      if (!header || !IsWindowVisible(header)) {
        q->out = u"the list view shows no header";
        return 0;
      }
      int x = 0;
      for (long long c = 0; c < n && c < 64; ++c)
        x += static_cast<int>(SendMessageA(h, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
      int w = n >= 0 && n < 64 ? static_cast<int>(SendMessageA(h, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(n), 0)) : 0;
      if (w <= 0) {
        q->out = Ascii("no column " + std::to_string(n));
        return 0;
      }
      RECT hr{};
      GetClientRect(header, &hr);
      POINT pt{x + w / 2, hr.bottom / 2};
      ClientToScreen(header, &pt);
      q->out = PointText(pt);
      return 1;
    }
    case kQueryFramePoint: {
      POINT pt;
      if (!NonClientPoint(h, static_cast<LRESULT>(Number(q->in)), &pt)) return 0;
      q->out = PointText(pt);
      return 1;
    }
    case kQuerySnapshot: {
      std::string all = Narrow(q->in.substr(0, q->in.find(u'\n')));
      size_t nl = q->in.find(u'\n');
      std::u16string path16 = nl == std::u16string::npos ? u"" : q->in.substr(nl + 1);
      std::string path;
      Utf16ToUtf8(path16, &path);
      long timeout = 0;
      int l = 0, t = 0, r = 0, b = 0;
      if (sscanf(all.c_str(), "%ld %d %d %d %d", &timeout, &l, &t, &r, &b) != 5 || timeout < 0) {
        q->out = Ascii(std::to_string(ERROR_INVALID_PARAMETER));
        return 0;
      }
      RECT crop{l, t, r, b};
      BOOL ok = SnapshotPart(h, path.c_str(), crop.right > crop.left ? &crop : nullptr, static_cast<DWORD>(timeout));
      if (!ok) q->out = Ascii(std::to_string(GetLastError()));
      return ok;
    }
    case kQueryAnswering:
      MarkAnswering(h);
      return 1;
    case kQuerySnapshotAsIs: {
      // Asked of the helper, not of the window: its thread is busy.
      size_t nl = q->in.find(u'\n');
      std::string head = Narrow(q->in.substr(0, nl));
      std::u16string name16 = nl == std::u16string::npos ? u"" : q->in.substr(nl + 1);
      unsigned long hw = 0;
      int l = 0, t = 0, r = 0, b = 0;
      bool plain = !name16.empty() && name16 != u"." && name16 != u".." &&
                   name16.find_first_of(u"/\\", 0, 2) == std::u16string::npos &&
                   name16.find(u'\0') == std::u16string::npos;
      if (sscanf(head.c_str(), "%lx %d %d %d %d", &hw, &l, &t, &r, &b) != 5 || !plain) {
        q->out = Ascii(std::to_string(ERROR_INVALID_PARAMETER));
        return 0;
      }
      std::string name;
      Utf16ToUtf8(name16, &name);
      RECT crop{l, t, r, b};
      BOOL ok = SnapshotAsIs(reinterpret_cast<HWND>(static_cast<uintptr_t>(hw)), (JournalFolder() + "/" + name).c_str(),
                             crop.right > crop.left ? &crop : nullptr);
      if (!ok) q->out = Ascii(std::to_string(GetLastError()));
      return ok;
    }
    default:
      return 0;
  }
}

}  // namespace tl::ui::script
