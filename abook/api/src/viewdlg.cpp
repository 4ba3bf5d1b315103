// The tree-and-list base dialog: its image list, the loading of the
// container tree, the selection of the default directory, the items behind
// the list's lines and the resizing of its controls from their first layout.
#include "viewdlg.h"

#include <algorithm>

namespace abookapi {

namespace {

// Ties a tree control and a list control to heap items: the controls hold bare pointers as item
// data, while tree_ and lines_ own the objects. LoadContainerTree fills the tree and selects a
// node; the selection comes back as a notification to OnNotify, which has the derived ReloadList
// fill the list. The controls must therefore be emptied before the vectors, as ClearList and
// OnDestroy do. OnInitDialog records the controls' places, and OnSize stays idle until then.
constexpr ULONG kRowsPerQuery = 10000;
// Icons per kind 1 to 4: open, closed.
const int kIcons[4][2] = {{206, 205}, {204, 203}, {201, 201}, {200, 200}};

}  // namespace

// Fills the image list in the order that Image() computes: kind 2 open is 2 * (2 - 1) + 0 = 2,
// icon 204, and closed is 3, icon 203. Reordering kIcons would change the pictures. If the list
// cannot be created, images_ stays null and the dialog goes on without it.
AddressBookViewDialog::AddressBookViewDialog(UabHandle* handle, UINT templateId, CWnd* parent)
    : CDialog(templateId, parent), handle_(handle) {
  m_hTemplateModule = Instance();
  InitCommonControls();  // the tree and list classes
  int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  images_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 8, 0);
  if (!images_) return;
  for (const auto& pair : kIcons)
    for (int icon : pair) {
      HICON h = static_cast<HICON>(LoadImageA(Instance(), MAKEINTRESOURCEA(icon), IMAGE_ICON, cx, cy, 0));
      ImageList_AddIcon(images_, h);
      if (h) DestroyIcon(h);
    }
}

AddressBookViewDialog::~AddressBookViewDialog() {
  if (images_) ImageList_Destroy(images_);
}

BOOL AddressBookViewDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SendMessageA(Tree(), TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
  ::SendMessageA(List(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_));
  RecordLayout();
  return TRUE;
}

// Adds the nodes in vector order and descends only below a node the tree accepted. The stored
// pointers hold only as long as tree_ keeps the items.
void AddressBookViewDialog::InsertNodes(HTREEITEM parent, std::vector<std::unique_ptr<AbContainerItem>>& nodes) {
  for (auto& node : nodes) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    ins.item.pszText = const_cast<char*>(node->name.c_str());
    ins.item.iImage = ins.item.iSelectedImage = Image(node->kind, false);
    ins.item.lParam = reinterpret_cast<LPARAM>(node.get());
    auto h = reinterpret_cast<HTREEITEM>(::SendMessageA(Tree(), TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    if (h && !node->children.empty()) InsertNodes(h, node->children);
  }
}

bool AddressBookViewDialog::LoadContainerTree() {
  abookapi::LoadContainerTree(handle_, kRowsPerQuery, &tree_);
  if (tree_.empty()) {
    ShowText(m_hWnd, 55, 70, MB_OK | MB_ICONWARNING);
    EndDialog(3);
    return false;
  }
  InsertNodes(TVI_ROOT, tree_);
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  if (handle_->book->GetDefaultDir(&cb, &id) >= 0 && id) {
    // Selecting a node raises TVN_SELCHANGED, so ReloadList can run before this method returns;
    // the derived dialog must be ready for it.
    SelectTreeNode(cb, reinterpret_cast<const BYTE*>(id));
    FreeStoreBuffer(handle_, id);
  }
  return true;
}

// Walks siblings in the loop and children by recursion, depth first, and returns the first node
// whose entry id has the same bytes.
HTREEITEM AddressBookViewDialog::FindNode(HTREEITEM from, ULONG cb, const BYTE* id) {
  for (HTREEITEM h = from; h; h = reinterpret_cast<HTREEITEM>(
                                  ::SendMessageA(Tree(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(h)))) {
    TVITEMA item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = h;
    ::SendMessageA(Tree(), TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    auto* node = reinterpret_cast<AbContainerItem*>(item.lParam);
    // The sizes are compared first, because std::equal reads entryId.size() bytes from id.
    if (node && node->entryId.size() == cb && std::equal(node->entryId.begin(), node->entryId.end(), id)) return h;
    auto child =
        reinterpret_cast<HTREEITEM>(::SendMessageA(Tree(), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(h)));
    if (child)
      if (HTREEITEM found = FindNode(child, cb, id)) return found;
  }
  return nullptr;
}

bool AddressBookViewDialog::SelectTreeNode(ULONG cb, const BYTE* id) {
  auto root = reinterpret_cast<HTREEITEM>(::SendMessageA(Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0));
  HTREEITEM h = root ? FindNode(root, cb, id) : nullptr;
  if (!h) return false;
  ::SendMessageA(Tree(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(h));
  ::SendMessageA(Tree(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(h));
  return true;
}

// The pointer is borrowed from tree_ and ends with OnDestroy; null means that nothing is selected.
AbContainerItem* AddressBookViewDialog::SelectedContainer() const {
  auto h = reinterpret_cast<HTREEITEM>(::SendMessageA(Tree(), TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!h) return nullptr;
  TVITEMA item{};
  item.mask = TVIF_PARAM | TVIF_HANDLE;
  item.hItem = h;
  ::SendMessageA(Tree(), TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  return reinterpret_cast<AbContainerItem*>(item.lParam);
}

BOOL AddressBookViewDialog::OnNotify(WPARAM w, LPARAM l, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(l);
  if (!hdr || hdr->idFrom != kTreeId || hdr->code != TVN_SELCHANGEDA) return CDialog::OnNotify(w, l, result);
  auto* nm = reinterpret_cast<NMTREEVIEWA*>(l);
  auto* node = reinterpret_cast<AbContainerItem*>(nm->itemNew.lParam);
  // node is null when the selection was cleared, so a ReloadList must accept null.
  ReloadList(node);
  auto setImage = [&](HTREEITEM h, AbContainerItem* n, bool open) {
    if (!h || !n) return;
    TVITEMA item{};
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
    item.hItem = h;
    item.iImage = item.iSelectedImage = Image(n->kind, open);
    ::SendMessageA(Tree(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  };
  setImage(nm->itemNew.hItem, node, true);
  setImage(nm->itemOld.hItem, reinterpret_cast<AbContainerItem*>(nm->itemOld.lParam), false);
  *result = 0;
  return TRUE;
}

AbItem* AddressBookViewDialog::ListItem(int index) const {
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!::SendMessageA(List(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<AbItem*>(item.lParam);
}

// The item joins lines_ only after the list took the line; on failure it is destroyed with owned
// and the result is -1. The order of lines_ need not match the list's, which is why DeleteLine
// searches by pointer.
int AddressBookViewDialog::InsertLine(std::unique_ptr<AbItem> owned, const char* text) {
  if (!owned) return -1;
  AbItem* item = owned.get();
  LVITEMA lv{};
  lv.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  lv.iItem = static_cast<int>(::SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0));
  lv.pszText = const_cast<char*>(text);
  lv.iImage = Image(item->kind, false);
  lv.lParam = reinterpret_cast<LPARAM>(item);
  int index = static_cast<int>(::SendMessageA(List(), LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&lv)));
  if (index < 0) return -1;
  lines_.push_back(std::move(owned));
  return index;
}

void AddressBookViewDialog::DeleteLine(int index) {
  // Read before the deletion, after which the index would name the following line or none.
  AbItem* item = ListItem(index);
  ::SendMessageA(List(), LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
  auto it =
      std::find_if(lines_.begin(), lines_.end(), [&](const std::unique_ptr<AbItem>& p) { return p.get() == item; });
  if (it != lines_.end()) lines_.erase(it);
}

// Lines go first, then the items, so that no line is left pointing at a freed item.
void AddressBookViewDialog::ClearList() {
  ::SendMessageA(List(), LVM_DELETEALLITEMS, 0, 0);
  lines_.clear();
}

std::vector<int> AddressBookViewDialog::SelectedLines() const {
  std::vector<int> out;
  int i = -1;
  while ((i = static_cast<int>(
              ::SendMessageA(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(i), MAKELPARAM(LVNI_SELECTED, 0)))) >= 0)
    out.push_back(i);
  return out;
}

void AddressBookViewDialog::InsertColumns(const UINT* strings, int count) {
  for (int i = 0; i < count; ++i) {
    std::string title = LoadText(strings[i]);
    int width =
        static_cast<int>(::SendMessageA(List(), LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(title.c_str())));
    LVCOLUMNA col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = width + 25;
    col.pszText = const_cast<char*>(title.c_str());
    col.iSubItem = i;
    ::SendMessageA(List(), LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
  }
}

// The tree is emptied while its items still exist, because notifications raised by the deletion
// may carry pointers to them.
void AddressBookViewDialog::OnDestroy() {
  ClearList();
  ::SendMessageA(Tree(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  tree_.clear();
}

// Needs sizeRules_ and sizeRuleCount_ set before OnInitDialog runs. Each entry keeps the rule's
// index and the control's place in client coordinates; rules whose control is absent are left out.
void AddressBookViewDialog::RecordLayout() {
  RECT rc{};
  GetWindowRect(m_hWnd, &rc);
  first_ = SIZE{rc.right - rc.left, rc.bottom - rc.top};
  RECT client{};
  GetClientRect(m_hWnd, &client);
  client_ = SIZE{client.right, client.bottom};
  layout_.clear();
  for (int i = 0; i < sizeRuleCount_; ++i) {
    HWND c = GetDlgItem(sizeRules_[i].id);
    RECT r{};
    if (!c || !GetWindowRect(c, &r)) continue;
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    layout_.emplace_back(i, r);
  }
}

BOOL AddressBookViewDialog::OnSize(UINT type, int cx, int cy) {
  if (type == SIZE_MINIMIZED || layout_.empty()) return FALSE;
  // Every control from its first place, so that halves never drift.
  int dx = std::max(0, cx - static_cast<int>(client_.cx)), dy = std::max(0, cy - static_cast<int>(client_.cy));
  for (const auto& [rule, r] : layout_) {
    const SizeRule& s = sizeRules_[rule];
    // The factors count halves: with dx = 100, moveX 1 shifts by 50 and growX 2 widens by 100.
    int x = r.left + s.moveX * dx / 2, y = r.top + s.moveY * dy / 2;
    int w = r.right - r.left + s.growX * dx / 2, h = r.bottom - r.top + s.growY * dy / 2;
    MoveWindow(GetDlgItem(s.id), x, y, w, h, TRUE);
  }
  return FALSE;
}

BOOL AddressBookViewDialog::OnGetMinMaxInfo(MINMAXINFO* info) {
  // Windows asks for this before the dialog is initialised, when first_ is still zero and would
  // set no useful minimum.
  if (!info || first_.cx == 0) return FALSE;
  info->ptMinTrackSize.x = first_.cx;
  info->ptMinTrackSize.y = first_.cy;
  return TRUE;
}

}  // namespace abookapi
