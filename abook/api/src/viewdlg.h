// The base of the dialogs that show the address book as a tree of
// containers (control 1021) beside a list of entries (control 1022). It owns
// the image list, the items behind every node and line, and the loading of
// the tree; what a selected container shows in the list is the derived
// dialog's reload.
#pragma once

#include <memory>
#include <vector>

#include "items.h"
#include "mfc42.h"

namespace abookapi {

constexpr int kTreeId = 1021, kListId = 1022, kSearchId = 1020;

// How a control follows a resize: moves and growth in halves of the change.
struct SizeRule {
  int id;
  int moveX, moveY, growX, growY;  // 0, 1 (half) or 2 (whole)
};

class AddressBookViewDialog : public CDialog {
 public:
  AddressBookViewDialog(UabHandle* handle, UINT templateId, CWnd* parent);
  ~AddressBookViewDialog() override;

  // The image list on tree and list.
  BOOL OnInitDialog() override;
  // Loads the container tree and selects the default directory; false (the
  // message shown and the dialog ended with 3) when there is no container.
  bool LoadContainerTree();
  // The derived dialog's list for a container.
  virtual void ReloadList(AbContainerItem* container) = 0;
  void ClearList();
  bool SelectTreeNode(ULONG cb, const BYTE* id);

  BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override;
  void OnDestroy() override;
  BOOL OnSize(UINT type, int cx, int cy) override;
  BOOL OnGetMinMaxInfo(MINMAXINFO* info) override;

  // Image of a kind: open at 2k, closed at 2k + 1.
  static int Image(int kind, bool open) { return 2 * (kind - 1) + (open ? 0 : 1); }
  HWND Tree() const { return GetDlgItem(kTreeId); }
  HWND List() const { return GetDlgItem(kListId); }
  AbItem* ListItem(int index) const;
  AbContainerItem* SelectedContainer() const;
  // Inserts a line with the item as data (the list owns it); its index.
  int InsertLine(std::unique_ptr<AbItem> item, const char* text);
  void DeleteLine(int index);
  std::vector<int> SelectedLines() const;
  // Columns with titles of the strings, each as wide as its title + 25.
  void InsertColumns(const UINT* strings, int count);

  UabHandle* handle_;
  std::vector<std::unique_ptr<AbContainerItem>> tree_;

 protected:
  const SizeRule* sizeRules_ = nullptr;
  int sizeRuleCount_ = 0;

 private:
  void InsertNodes(HTREEITEM parent, std::vector<std::unique_ptr<AbContainerItem>>& nodes);
  HTREEITEM FindNode(HTREEITEM from, ULONG cb, const BYTE* id);
  void RecordLayout();

  HIMAGELIST images_ = nullptr;
  std::vector<std::unique_ptr<AbItem>> lines_;
  SIZE first_{};  // the window's size when it opened
  SIZE client_{};
  std::vector<std::pair<int, RECT>> layout_;
};

}  // namespace abookapi
