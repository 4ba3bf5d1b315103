// Driver items: the tree a minidriver builds with wiasCreateDrvItem. Each
// item owns its zero-filled device-specific context and holds a reference
// to each of its children; a child knows its parent without a reference, so
// unlinking a tree releases it from the top. Items returned by the walking
// methods carry a reference, as every out pointer of COM does.
#include <atomic>
#include <cstring>
#include <set>

#include "internal/store.h"
#include "wiaservc/items.h"

namespace tl::wia {

namespace {
// Kept beside the set of live items so that the count can be read without taking the lock.
std::atomic<long> g_live{0};

// The mutex and the set below are allocated once and not destroyed, so an item released during
// static destruction can still take itself off the list.
std::mutex& LiveMu() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<IWiaDrvItem*>& Live() {
  static auto* s = new std::set<IWiaDrvItem*>;
  return *s;
}

// Folds only the letters A to Z; other characters must match exactly.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// The length comes from the BSTR's byte count, not from a terminator, so embedded zeros are kept.
// Null gives an empty string.
std::u16string FromBstr(BSTR b) { return b ? std::u16string(b, tl::com::BstrByteLen(b) / 2) : std::u16string(); }

BSTR ToBstr(const std::u16string& s) { return tl::com::AllocBstrBytes(s.data(), s.size() * 2); }
}  // namespace

// StoreLock guards the links between items and their flags, while LiveMu guards just the set of
// live items. The count starts at one, the reference handed to the creator, and a folder adds its
// own when the item is put into it.
class DrvItem final : public IWiaDrvItem {
 public:
  DrvItem(LONG flags, std::u16string name, std::u16string full, IWiaMiniDrv* mini, size_t contextSize)
      : flags_(flags), name_(std::move(name)), full_(std::move(full)), mini_(mini), context_(contextSize, 0) {
    ++g_live;
    std::lock_guard<std::mutex> g(LiveMu());
    Live().insert(this);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWiaDrvItem)) {
      *ppv = static_cast<IWiaDrvItem*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local, because the object may be gone by the time it is returned.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP GetItemFlags(LONG* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    *p = flags_;
    return S_OK;
  }
  // The pointer leads into context_, which keeps its size after construction, so it stays valid as
  // long as the item lives. An item without a context answers null and E_INVALIDARG.
  STDMETHODIMP GetDeviceSpecContext(BYTE** p) override {
    if (!p) return E_INVALIDARG;
    *p = context_.empty() ? nullptr : context_.data();
    return context_.empty() ? E_INVALIDARG : S_OK;
  }
  STDMETHODIMP GetFullItemName(BSTR* p) override { return Name(full_, p); }
  STDMETHODIMP GetItemName(BSTR* p) override { return Name(name_, p); }

  STDMETHODIMP AddItemToFolder(IWiaDrvItem* folder) override {
    DrvItem* f = AsDrvItem(folder);
    if (!f || f == this) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    if (parent_) return E_INVALIDARG;  // already in a folder
    // With root > A > B, adding root to B walks B, A, root and meets the item itself. A loop would
    // make Search and UnlinkItemTree recurse without end.
    for (DrvItem* up = f; up; up = up->parent_)
      if (up == this) return E_INVALIDARG;  // would make a loop
    // This reference belongs to the folder; removal, unlinking or the folder's destructor gives it
    // back.
    AddRef();
    f->children_.push_back(this);
    parent_ = f;
    return S_OK;
  }
  // Takes the item out of its folder, then cuts every link below it. The nested calls lock
  // StoreLock again, which works because it is recursive.
  STDMETHODIMP UnlinkItemTree(LONG reason) override {
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    AddRef();  // the caller's reference keeps this item alive across the walk
    if (parent_) RemoveItemFromFolder(reason);
    // Of the reason, only the disconnected bit enters the flags.
    flags_ |= reason & WiaItemTypeDisconnected;
    std::vector<DrvItem*> kids;
    // The list is emptied first, so the loop walks a copy that no nested call can change.
    kids.swap(children_);
    for (DrvItem* c : kids) {
      // With its parent cleared, the child skips RemoveItemFromFolder in its own call; otherwise
      // the folder's reference would be released there and again below.
      c->parent_ = nullptr;
      c->UnlinkItemTree(reason);
      c->Release();
    }
    Release();
    return S_OK;
  }
  STDMETHODIMP RemoveItemFromFolder(LONG) override {
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    if (!parent_) return E_INVALIDARG;
    auto& sib = parent_->children_;
    for (auto it = sib.begin(); it != sib.end(); ++it)
      if (*it == this) {
        sib.erase(it);
        break;
      }
    parent_ = nullptr;
    // This may be the last reference, so no member is touched after it.
    Release();  // the folder's reference
    return S_OK;
  }
  // Searches this item and everything below it, not the whole tree. A miss answers S_FALSE with a
  // null pointer, which SUCCEEDED accepts, so callers must compare with S_OK.
  STDMETHODIMP FindItemByName(LONG, BSTR full, IWiaDrvItem** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    DrvItem* found = Search(FromBstr(full));
    if (!found) return S_FALSE;
    found->AddRef();
    *out = found;
    return S_OK;
  }
  // Looks at direct children only and compares their short names, not the full ones.
  STDMETHODIMP FindChildItemByName(BSTR name, IWiaDrvItem** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    std::u16string n = FromBstr(name);
    for (DrvItem* c : children_)
      if (EqualNoCase(c->name_, n)) {
        c->AddRef();
        *out = c;
        return S_OK;
      }
    return S_FALSE;
  }
  STDMETHODIMP GetParentItem(IWiaDrvItem** out) override {
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    return Give(parent_, out);
  }
  STDMETHODIMP GetFirstChildItem(IWiaDrvItem** out) override {
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    return Give(children_.empty() ? nullptr : children_.front(), out);
  }
  STDMETHODIMP GetNextSiblingItem(IWiaDrvItem** out) override {
    std::lock_guard<std::recursive_mutex> g(StoreLock());
    DrvItem* next = nullptr;
    if (parent_) {
      auto& sib = parent_->children_;
      // With children A, B, C, the call on A finds B. C is never matched, since the loop stops one
      // short of the end, so next stays null and the answer is S_FALSE.
      for (size_t i = 0; i + 1 < sib.size(); ++i)
        if (sib[i] == this) next = sib[i + 1];
    }
    return Give(next, out);
  }
  STDMETHODIMP DumpItemData(BSTR* out) override {
    if (!out) return E_INVALIDARG;
    std::u16string text = full_ + u" flags ";
    // Digits and a minus sign are ASCII, so each char widens directly to UTF-16.
    for (char c : std::to_string(flags_)) text += static_cast<char16_t>(c);
    *out = ToBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  IWiaMiniDrv* MiniDriver() const { return mini_; }
  const std::u16string& FullName() const { return full_; }

 private:
  // Private, so that an item ends through Release. A child that someone else still holds lives on
  // without a parent.
  ~DrvItem() {
    for (DrvItem* c : children_) {
      c->parent_ = nullptr;
      c->Release();
    }
    --g_live;
    // Taken only after the children are released: their destructors lock the same mutex, which is
    // not recursive.
    std::lock_guard<std::mutex> g(LiveMu());
    Live().erase(this);
  }

  static HRESULT Name(const std::u16string& s, BSTR* p) {
    if (!p) return E_INVALIDARG;
    *p = ToBstr(s);
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  // Callers hold StoreLock, so the item cannot leave the tree between being looked up and getting
  // its reference.
  static HRESULT Give(DrvItem* item, IWiaDrvItem** out) {
    if (!out) return E_INVALIDARG;
    *out = item;
    if (!item) return S_FALSE;
    item->AddRef();
    return S_OK;
  }
  DrvItem* Search(const std::u16string& full) {
    if (EqualNoCase(full_, full)) return this;
    for (DrvItem* c : children_)
      if (DrvItem* f = c->Search(full)) return f;
    return nullptr;
  }

  LONG flags_;
  std::u16string name_, full_;
  // Stored without a reference, so the minidriver has to outlive its items.
  IWiaMiniDrv* mini_;
  std::vector<BYTE> context_;
  DrvItem* parent_ = nullptr;
  std::vector<DrvItem*> children_;
  std::atomic<ULONG> refs_{1};
};

// Compares the address without following it, so a pointer to a foreign or already deleted object
// can be asked about.
bool IsLiveDrvItem(IWiaDrvItem* item) {
  std::lock_guard<std::mutex> g(LiveMu());
  return item && Live().count(item);
}

// The downcast is valid because only DrvItem constructors put entries into the set.
DrvItem* AsDrvItem(IWiaDrvItem* item) { return IsLiveDrvItem(item) ? static_cast<DrvItem*>(item) : nullptr; }

long LiveDriverItems() { return g_live; }

// Does no check of its own; the caller must pass one of this service's live items.
const std::u16string& FullNameOf(IWiaDrvItem* item) { return static_cast<DrvItem*>(item)->FullName(); }

}  // namespace tl::wia

using namespace tl::wia;

// The new item belongs to no folder yet; the caller gets its single reference and places it with
// AddItemToFolder.
extern "C" HRESULT WINAPI wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                                            IWiaMiniDrv* pIMiniDrv, LONG cbDevSpecContext, BYTE** ppDevSpecContext,
                                            IWiaDrvItem** ppIWiaDrvItem) {
  if (!ppIWiaDrvItem) return E_INVALIDARG;
  *ppIWiaDrvItem = nullptr;
  if (ppDevSpecContext) *ppDevSpecContext = nullptr;
  // A context of more than 16 MB is no item's; such a size is a fault of the caller.
  if (!bstrItemName || !bstrFullItemName || !pIMiniDrv || cbDevSpecContext < 0 || cbDevSpecContext > (16 << 20))
    return E_INVALIDARG;
  DrvItem* item = new (std::nothrow) DrvItem(lObjectFlags, FromBstr(bstrItemName), FromBstr(bstrFullItemName),
                                             pIMiniDrv, static_cast<size_t>(cbDevSpecContext));
  if (!item) return E_OUTOFMEMORY;
  // The context remains the item's property and goes away with it, so the caller must not free it.
  // With a size of zero the pointer stays null.
  if (ppDevSpecContext && cbDevSpecContext > 0) item->GetDeviceSpecContext(ppDevSpecContext);
  *ppIWiaDrvItem = item;
  return S_OK;
}
