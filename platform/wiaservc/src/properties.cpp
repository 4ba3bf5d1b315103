// The property storage of application items and the wias* functions that
// read and write it. A WIA context is the address of an application item; a
// table of live items lets every function refuse a null or foreign context
// instead of following it. Values are checked against the class of value a
// property holds (numbers, text, GUIDs) so a write of the wrong type is
// refused, never stored.
#include <algorithm>
#include <cstring>
#include <set>

#include "internal/store.h"
#include "wiaservc/items.h"

namespace tl::wia {
namespace {

// Read and changed only under StoreLock: items of one device are built and
// freed while a minidriver of another calls wias* from a thread of its own.
std::set<AppItem*>& LiveItems() {
  // The set is allocated once and never deleted, so it is still there for code that runs while
  // static objects are being destroyed at exit.
  static auto* s = new std::set<AppItem*>;
  return *s;
}

// The state of one running validation: its item, null if the context given was not live, and the
// property contexts created meanwhile. The contexts are borrowed pointers; their callers own and
// free them.
struct Scope {
  AppItem* item = nullptr;
  std::vector<WIA_PROPERTY_CONTEXT*> contexts;
};
// Being per thread, the scope sees only writes made on the thread that runs the validation. A
// write from another thread sets no changed flags.
thread_local Scope* t_scope = nullptr;

bool EqualNoCase(const std::u16string& a, const char16_t* b) {
  size_t n = 0;
  while (b[n]) ++n;
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    // Only A to Z are folded. Letters outside ASCII must match exactly.
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Mirrors a driver item and all its descendants as application items, depth first. The address of
// an application item is its context, so each lives on the heap behind a unique_ptr and does not
// move when a children vector grows.
void Build(AppItem* item, IWiaDrvItem* drv) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  item->drv = drv;
  // The application item holds its own reference, which Destroy gives back. It keeps the driver
  // item alive after the loop below releases the one it got from the enumeration.
  drv->AddRef();
  LiveItems().insert(item);
  IWiaDrvItem* child = nullptr;
  if (drv->GetFirstChildItem(&child) != S_OK) return;
  while (child) {
    auto c = std::make_unique<AppItem>();
    c->parent = item;
    Build(c.get(), child);
    item->children.push_back(std::move(c));
    IWiaDrvItem* next = nullptr;
    // The next sibling must be fetched before the current child is released, because the child is
    // what leads to it.
    child->GetNextSiblingItem(&next);
    child->Release();
    child = next;
  }
}

// Takes the item and its descendants out of use, children first, but does not free the item
// itself. That is left to its owner: the parent's children vector, or DestroyAppTree for a root.
void Destroy(AppItem* item) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  for (auto& c : item->children) Destroy(c.get());
  item->children.clear();
  for (auto& [id, v] : item->before) PropVariantClear(&v);
  // Once the address has left the set, ItemOf refuses it, so a context kept by a driver is
  // rejected after the memory is gone.
  LiveItems().erase(item);
  item->magic = 0;
  // A root made by CreateAppRoot has no driver item until one is attached.
  if (item->drv) item->drv->Release();
  item->drv = nullptr;
}

}  // namespace

// The mutex is recursive because functions holding it call others that take it again, such as
// wiasValidateItemProperties calling ItemOf. It is never deleted, like the set of live items.
std::recursive_mutex& StoreLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

// Groups the types that may replace each other in a property. Signed and unsigned 32-bit numbers
// count as one class, as do both string types; a type in Other cannot be stored.
ValueClass ClassOf(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
      return ValueClass::Empty;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return ValueClass::Long;
    case VT_BSTR:
    case VT_LPWSTR:
      return ValueClass::Text;
    case VT_CLSID:
      return ValueClass::Guid;
    default:
      return ValueClass::Other;
  }
}

AppItem* ItemOf(BYTE* context) {
  if (!context) return nullptr;
  auto* item = reinterpret_cast<AppItem*>(context);
  // The lock taken here ends with this function. A caller that goes on to use the item must hold
  // StoreLock itself from before the call, or another thread could free the item in between.
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  return LiveItems().count(item) ? item : nullptr;  // only then is it safe to look inside
}

// The item must not be null. The property stays owned by the item, and since it sits behind a
// smart pointer its address survives the adding of further properties.
Property* Find(AppItem* item, PROPID id) {
  auto it = item->props.find(id);
  return it == item->props.end() ? nullptr : it->second.get();
}

Property* Find(AppItem* item, const PROPSPEC& spec) {
  if (spec.ulKind == PRSPEC_PROPID) return Find(item, spec.propid);
  if (spec.ulKind != PRSPEC_LPWSTR || !spec.lpwstr) return nullptr;
  // Names are compared one by one without regard to ASCII case. If two properties share a name,
  // the first in the map's order is found.
  for (auto& [id, p] : item->props)
    if (EqualNoCase(p->name, spec.lpwstr)) return p.get();
  return nullptr;
}

AppItem* ScopeItem() { return t_scope ? t_scope->item : nullptr; }

void RegisterContext(WIA_PROPERTY_CONTEXT* ctx) {
  // Outside a validation nothing is recorded, and the flags of such a context change only through
  // wiasSetPropChanged.
  if (t_scope) t_scope->contexts.push_back(ctx);
}

void UnregisterContext(WIA_PROPERTY_CONTEXT* ctx) {
  if (!t_scope) return;
  auto& v = t_scope->contexts;
  v.erase(std::remove(v.begin(), v.end(), ctx), v.end());
}

// Carries a write into the contexts of the running validation, so that wiasIsPropChanged also
// reports values derived by the driver or the helpers. Writes to items other than the validated
// one are ignored.
void NoteWrite(AppItem* item, PROPID id) {
  if (!t_scope || t_scope->item != item) return;
  for (WIA_PROPERTY_CONTEXT* c : t_scope->contexts)
    for (ULONG i = 0; i < c->cProps; ++i)
      if (c->pProps[i] == id) c->pChanged[i] = TRUE;
}

HRESULT ReadLong(Property* p, LONG* v) {
  // Unsigned values pass too and are read through the signed member, so 0xFFFFFFFF arrives as -1.
  // On failure *v is left alone.
  if (ClassOf(p->value.vt) != ValueClass::Long) return E_INVALIDARG;
  *v = p->value.lVal;
  return S_OK;
}

// A property takes a value of its declared class, or of the class it holds.
bool Accepts(const Property* p, ValueClass c) {
  ValueClass held = ClassOf(p->value.vt), declared = ClassOf(p->declared);
  // The value held decides before the declared type does, so a property holding text takes only
  // text. The declaration matters while the property is empty; with neither, it takes a value of
  // whatever class is offered.
  if (held != ValueClass::Empty) return held == c;
  return declared == ValueClass::Empty || declared == c;
}

// The wias* write functions all end here. Only the class of the value is checked, not the range,
// list or flags: a validation may pass through values that do not fit yet, and IsValid is applied
// separately.
HRESULT StoreValue(AppItem* item, Property* p, const PROPVARIANT& v) {
  ValueClass c = ClassOf(v.vt);
  if (c == ValueClass::Empty || c == ValueClass::Other || !Accepts(p, c)) return E_INVALIDARG;
  PROPVARIANT copy;
  // The copy is made before the old value is cleared, so a failed copy leaves the property as it
  // was.
  HRESULT hr = PropVariantCopy(&copy, &v);
  if (FAILED(hr)) return hr;
  // A number takes the declared signedness. The 32 bits stay the same and only the tag changes,
  // which decides how later readers interpret them.
  if (c == ValueClass::Long && p->declared == VT_UI4) copy.vt = VT_UI4;
  if (c == ValueClass::Long && p->declared == VT_I4) copy.vt = VT_I4;
  PropVariantClear(&p->value);
  // A plain assignment hands the copy's memory over to the property, so the copy must not be
  // cleared afterwards.
  p->value = copy;
  NoteWrite(item, p->id);
  return S_OK;
}

HRESULT StoreLong(AppItem* item, Property* p, LONG v) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_I4;
  pv.lVal = v;
  return StoreValue(item, p, pv);
}

HRESULT StoreGuid(AppItem* item, Property* p, const GUID& g) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_CLSID;
  GUID copy = g;
  // Points at a local variable, which is enough because StoreValue makes its own copy. Clearing pv
  // would try to free stack memory, so it is left as it is.
  pv.puuid = &copy;
  return StoreValue(item, p, pv);
}

bool IsValid(const Property& p, const PROPVARIANT& v) {
  ValueClass c = ClassOf(v.vt);
  switch (p.kind) {
    case ValidKind::None:
      return true;
    case ValidKind::Range: {
      if (c != ValueClass::Long) return false;
      // An unsigned value is widened as unsigned: 0x80000000 is compared as 2147483648 and not as
      // a negative number.
      long long x = p.declared == VT_UI4 ? static_cast<long long>(v.ulVal) : v.lVal;
      if (x < p.min || x > p.max) return false;
      // Steps count from the minimum, not from zero. With a minimum of 75 and a step of 25, 125 is
      // valid (50 % 25 = 0) and 110 is not (35 % 25 = 10).
      return p.inc <= 0 || (x - p.min) % p.inc == 0;
    }
    case ValidKind::List:
      if (c == ValueClass::Guid) {
        if (!v.puuid) return false;
        return std::any_of(p.guids.begin(), p.guids.end(), [&](const GUID& g) { return IsEqualGUID(g, *v.puuid); });
      }
      if (c != ValueClass::Long) return false;
      // An empty list accepts no value at all.
      return std::find(p.longs.begin(), p.longs.end(), v.lVal) != p.longs.end();
    case ValidKind::Flag:
      // No bit outside validBits may be set: with 0x7, the value 0x5 passes and 0x8 fails. Zero
      // passes for each mask.
      return c == ValueClass::Long && (v.lVal & ~p.validBits) == 0;
  }
  return false;
}

// ---- application trees ----

BYTE* CreateAppTree(IWiaDrvItem* driverRoot) {
  if (!IsLiveDrvItem(driverRoot)) return nullptr;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  auto* root = new AppItem;
  Build(root, driverRoot);
  // The caller owns the tree and gives it back through DestroyAppTree.
  return reinterpret_cast<BYTE*>(root);
}

// Makes a live root without a driver item. Its properties can already be used, while
// wiasGetItemType and wiasGetDrvItem refuse it until AttachDriverTree succeeds.
BYTE* CreateAppRoot() {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  auto* root = new AppItem;
  LiveItems().insert(root);
  return reinterpret_cast<BYTE*>(root);
}

HRESULT AttachDriverTree(BYTE* rootContext, IWiaDrvItem* driverRoot) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* root = ItemOf(rootContext);
  // A driver tree can be attached once, and only to a root. The root keeps its address, so
  // contexts handed out earlier remain usable.
  if (!root || root->drv || root->parent || !IsLiveDrvItem(driverRoot)) return E_INVALIDARG;
  Build(root, driverRoot);
  return S_OK;
}

// Lists a tree with each parent before its children, and stops at max entries, for which items
// must have room. An unknown context gives a count of 0.
void ListAppItems(BYTE* rootContext, BYTE** items, size_t* count, size_t max) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  *count = 0;
  AppItem* root = ItemOf(rootContext);
  if (!root) return;
  std::vector<AppItem*> todo{root};
  while (!todo.empty() && *count < max) {
    AppItem* a = todo.front();
    todo.erase(todo.begin());
    items[(*count)++] = reinterpret_cast<BYTE*>(a);
    // The children go to the front of the queue in their own order, so a subtree is finished
    // before the next sibling. A root with A and B, where A has a child A1, gives root, A, A1, B.
    for (size_t i = 0; i < a->children.size(); ++i)
      todo.insert(todo.begin() + static_cast<long>(i), a->children[i].get());
  }
}

void DestroyAppTree(BYTE* rootContext) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* root = ItemOf(rootContext);
  // Only a root may be destroyed from outside. A child is owned by its parent's vector, and
  // deleting it here would free it twice.
  if (!root || root->parent) return;
  Destroy(root);
  delete root;
}

BYTE* FindAppItem(BYTE* context, const char16_t* fullName) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(context);
  if (!item || !fullName) return nullptr;
  while (item->parent) item = item->parent;
  // The search starts from the root, whichever item of the tree was given. Without a driver tree
  // there are no names to compare.
  if (!item->drv) return nullptr;
  std::vector<AppItem*> todo{item};
  while (!todo.empty()) {
    AppItem* a = todo.back();
    todo.pop_back();
    BSTR name = nullptr;
    if (SUCCEEDED(a->drv->GetFullItemName(&name)) && name) {
      // The length is in bytes and a UTF-16 unit has two. The text is copied first so that the
      // BSTR can be freed before either outcome of the comparison.
      std::u16string n(name, tl::com::BstrByteLen(name) / 2);
      tl::com::FreeBstr(name);
      if (EqualNoCase(n, fullName)) return reinterpret_cast<BYTE*>(a);
    }
    for (auto& c : a->children) todo.push_back(c.get());
  }
  return nullptr;
}

// Opens a validation on this thread: it saves the item's values as the old ones and makes the new
// scope current, keeping the former one in previous_. A scope is set up even for an unknown
// context, so that the destructor has one to remove.
ValidationScope::ValidationScope(BYTE* context) : previous_(t_scope) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  auto* s = new Scope;
  s->item = ItemOf(context);
  if (s->item) {
    for (auto& [id, v] : s->item->before) PropVariantClear(&v);
    s->item->before.clear();
    for (auto& [id, p] : s->item->props) {
      PROPVARIANT copy;
      // A value that cannot be copied is left out of the snapshot; OldValue then falls back to the
      // current value.
      if (SUCCEEDED(PropVariantCopy(&copy, &p->value))) s->item->before[id] = copy;
    }
    s->item->hasBefore = true;
  }
  // One scope is active per thread; a nested one stands in until it ends.
  t_scope = s;
}

// Puts the saved values back after a failed validation. It assigns them directly instead of
// through StoreValue, so no changed flags are set. Only values return; ranges, lists and access
// flags set meanwhile stay.
void ValidationScope::Restore() {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = t_scope ? t_scope->item : nullptr;
  // The item may have been destroyed since the scope began, so its address is looked up again
  // before it is used.
  if (!item || !ItemOf(reinterpret_cast<BYTE*>(item))) return;
  for (auto& [id, v] : item->before) {
    Property* p = Find(item, id);
    if (!p) continue;
    // A second copy is made so that the snapshot keeps its own and is still there for OldValue and
    // the destructor.
    PROPVARIANT copy;
    if (FAILED(PropVariantCopy(&copy, &v))) continue;
    PropVariantClear(&p->value);
    p->value = copy;
  }
}

// Works on the thread's current scope, not on one remembered by the object, so scopes must end on
// their own thread and in the reverse order of their creation.
ValidationScope::~ValidationScope() {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  Scope* s = t_scope;
  if (s && s->item && ItemOf(reinterpret_cast<BYTE*>(s->item))) {
    for (auto& [id, v] : s->item->before) PropVariantClear(&v);
    s->item->before.clear();
    s->item->hasBefore = false;
  }
  delete s;
  t_scope = static_cast<Scope*>(previous_);
}

}  // namespace tl::wia

using namespace tl::wia;

namespace {

// Old value of a property: the value from before the running validation.
const PROPVARIANT* OldValue(AppItem* item, Property* p) {
  // Outside a validation there is no snapshot, so the old value equals the current one. The
  // pointer returned belongs to the item and is good only while the lock is held.
  if (item->hasBefore) {
    auto it = item->before.find(p->id);
    if (it != item->before.end()) return &it->second;
  }
  return &p->value;
}

}  // namespace

extern "C" {

HRESULT WINAPI wiasGetItemType(BYTE* pWiasContext, LONG* plType) {
  if (!plType) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item || !item->drv) return E_INVALIDARG;
  return item->drv->GetItemFlags(plType);
}

HRESULT WINAPI wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem) {
  if (!ppIWiaDrvItem) return E_INVALIDARG;
  *ppIWiaDrvItem = nullptr;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item || !item->drv) return E_INVALIDARG;
  *ppIWiaDrvItem = item->drv;  // borrowed: the application item holds it
  return S_OK;
}

HRESULT WINAPI wiasGetRootItem(BYTE* pWiasContext, BYTE** ppWiasContext) {
  if (!ppWiasContext) return E_INVALIDARG;
  *ppWiasContext = nullptr;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  while (item->parent) item = item->parent;
  *ppWiasContext = reinterpret_cast<BYTE*>(item);
  return S_OK;
}

HRESULT WINAPI wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal, LONG* plValOld, BOOL bMustExist) {
  if (!plVal) return E_INVALIDARG;
  *plVal = 0;
  if (plValOld) *plValOld = 0;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  Property* p = Find(item, propid);
  // Missing and empty are treated alike: an error if the caller requires the property, otherwise
  // S_FALSE with the outputs already set to zero.
  if (!p || p->value.vt == VT_EMPTY) return bMustExist ? E_INVALIDARG : S_FALSE;
  if (FAILED(ReadLong(p, plVal))) return E_INVALIDARG;
  if (plValOld) {
    const PROPVARIANT* old = OldValue(item, p);
    *plValOld = ClassOf(old->vt) == ValueClass::Long ? old->lVal : *plVal;
  }
  return S_OK;
}

HRESULT WINAPI wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld, BOOL bMustExist) {
  if (!pbstr) return E_INVALIDARG;
  *pbstr = nullptr;
  if (pbstrOld) *pbstrOld = nullptr;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  Property* p = Find(item, propid);
  if (!p || p->value.vt == VT_EMPTY) return bMustExist ? E_INVALIDARG : S_FALSE;
  auto copyText = [](const PROPVARIANT& v, BSTR* out) -> bool {
    if (v.vt == VT_BSTR) {
      // Success is taken from the flag and not from the pointer returned.
      bool ok;
      *out = tl::com::CopyBstr(v.bstrVal, &ok);
      return ok;
    }
    if (v.vt != VT_LPWSTR) return false;
    size_t n = 0;
    while (v.pwszVal && v.pwszVal[n]) ++n;
    *out = tl::com::AllocBstrBytes(v.pwszVal, n * 2);
    return *out != nullptr;
  };
  if (ClassOf(p->value.vt) != ValueClass::Text) return E_INVALIDARG;
  if (!copyText(p->value, pbstr)) return E_OUTOFMEMORY;
  // Both strings are delivered or neither: if the old one cannot be copied, the new one is freed
  // again. On success the caller owns both.
  if (pbstrOld && !copyText(*OldValue(item, p), pbstrOld)) {
    tl::com::FreeBstr(*pbstr);
    *pbstr = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT WINAPI wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal, GUID* pguidValOld, BOOL bMustExist) {
  if (!pguidVal) return E_INVALIDARG;
  *pguidVal = GUID_NULL;
  if (pguidValOld) *pguidValOld = GUID_NULL;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  Property* p = Find(item, propid);
  if (!p || p->value.vt == VT_EMPTY) return bMustExist ? E_INVALIDARG : S_FALSE;
  if (p->value.vt != VT_CLSID || !p->value.puuid) return E_INVALIDARG;
  *pguidVal = *p->value.puuid;
  if (pguidValOld) {
    const PROPVARIANT* old = OldValue(item, p);
    *pguidValOld = old->vt == VT_CLSID && old->puuid ? *old->puuid : *pguidVal;
  }
  return S_OK;
}

HRESULT WINAPI wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  Property* p = item ? Find(item, propid) : nullptr;
  if (!p) return E_INVALIDARG;
  // The number is not compared with the valid values here; wiasValidateItemProperties does that.
  return StoreLong(item, p, lVal);
}

HRESULT WINAPI wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  Property* p = item ? Find(item, propid) : nullptr;
  if (!p) return E_INVALIDARG;
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_BSTR;
  // The string stays the caller's. StoreValue copies it, so pv is not cleared.
  pv.bstrVal = bstr;
  return StoreValue(item, p, pv);
}

HRESULT WINAPI wiasWritePropGuid(BYTE* pWiasContext, PROPID propid, GUID guidVal) {
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  Property* p = item ? Find(item, propid) : nullptr;
  if (!p) return E_INVALIDARG;
  return StoreGuid(item, p, guidVal);
}

HRESULT WINAPI wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId, LPOLESTR* ppszNames) {
  if (cItemProps < 0 || (cItemProps > 0 && (!ppId || !ppszNames))) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  for (LONG i = 0; i < cItemProps; ++i)
    if (!ppszNames[i]) return E_INVALIDARG;  // checked before anything changes
  for (LONG i = 0; i < cItemProps; ++i) {
    // Naming an unknown id creates the property, still without a value. A known one is only
    // renamed and keeps its value and attributes.
    auto& slot = item->props[ppId[i]];
    if (!slot) {
      slot = std::make_unique<Property>();
      slot->id = ppId[i];
    }
    slot->name.clear();
    // Names are cut after 256 characters, which also bounds the read of an unterminated one.
    for (size_t n = 0; ppszNames[i][n] && n < 256; ++n) slot->name += ppszNames[i][n];
  }
  return S_OK;
}

HRESULT WINAPI wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount, const PROPSPEC* ps, const PROPVARIANT* pv) {
  if (ulCount < 0 || (ulCount > 0 && (!ps || !pv))) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  // Every value is checked first, so a refused one leaves all of them unwritten.
  for (LONG i = 0; i < ulCount; ++i) {
    Property* p = Find(item, ps[i]);
    ValueClass c = ClassOf(pv[i].vt);
    if (!p || c == ValueClass::Empty || c == ValueClass::Other || !Accepts(p, c)) return E_INVALIDARG;
    // Accepts looks only at the type, so a GUID without a pointer has to be caught here, before
    // the first write.
    if (c == ValueClass::Guid && !pv[i].puuid) return E_INVALIDARG;
  }
  for (LONG i = 0; i < ulCount; ++i) {
    HRESULT hr = StoreValue(item, Find(item, ps[i]), pv[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT WINAPI wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec,
                                      PWIA_PROPERTY_INFO pwpi) {
  if (cPropSpec < 0 || (cPropSpec > 0 && (!pPropSpec || !pwpi))) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  constexpr LONG kMaxList = 4096;
  // The first pass only checks, so that one bad entry leaves the attributes of all properties
  // unchanged.
  for (LONG i = 0; i < cPropSpec; ++i) {
    const WIA_PROPERTY_INFO& w = pwpi[i];
    if (!Find(item, pPropSpec[i])) return E_INVALIDARG;
    if (w.lAccessFlags & WIA_PROP_LIST) {
      bool guid = w.vt == VT_CLSID;
      // The valid values are a union, and the declared type tells whether its GUID list or its
      // number list is the one in use.
      LONG n = guid ? w.ValidVal.ListGuid.cNumList : w.ValidVal.List.cNumList;
      const void* list = guid ? static_cast<const void*>(w.ValidVal.ListGuid.pList) : w.ValidVal.List.pList;
      if (n < 0 || n > kMaxList || (n > 0 && !list)) return E_INVALIDARG;
      if (!guid && ClassOf(w.vt) != ValueClass::Long) return E_INVALIDARG;  // lists hold numbers or GUIDs
    } else if (w.lAccessFlags & (WIA_PROP_RANGE | WIA_PROP_FLAG)) {
      if (ClassOf(w.vt) != ValueClass::Long) return E_INVALIDARG;
    }
  }
  for (LONG i = 0; i < cPropSpec; ++i) {
    const WIA_PROPERTY_INFO& w = pwpi[i];
    Property* p = Find(item, pPropSpec[i]);
    p->access = w.lAccessFlags;
    p->declared = w.vt;
    // Both lists are emptied first, so nothing from an earlier declaration remains when the kind
    // changes.
    p->longs.clear();
    p->guids.clear();
    if (w.lAccessFlags & WIA_PROP_RANGE) {
      p->kind = ValidKind::Range;
      p->min = w.ValidVal.Range.Min;
      p->nom = w.ValidVal.Range.Nom;
      p->max = w.ValidVal.Range.Max;
      p->inc = w.ValidVal.Range.Inc;
    } else if (w.lAccessFlags & WIA_PROP_LIST) {
      p->kind = ValidKind::List;
      if (w.vt == VT_CLSID) {
        p->guids.assign(w.ValidVal.ListGuid.pList, w.ValidVal.ListGuid.pList + w.ValidVal.ListGuid.cNumList);
        p->guidNom = w.ValidVal.ListGuid.Nom;
      } else {
        const LONG* l = reinterpret_cast<const LONG*>(w.ValidVal.List.pList);
        p->longs.assign(l, l + w.ValidVal.List.cNumList);
        p->nom = w.ValidVal.List.Nom;
      }
    } else if (w.lAccessFlags & WIA_PROP_FLAG) {
      p->kind = ValidKind::Flag;
      p->nom = w.ValidVal.Flag.Nom;
      p->validBits = w.ValidVal.Flag.ValidBits;
    } else {
      p->kind = ValidKind::None;
    }
    // A number already held takes on the new signedness without a change of its bits: -1 declared
    // as VT_UI4 is then checked as 4294967295.
    if ((p->value.vt == VT_I4 || p->value.vt == VT_UI4) && ClassOf(w.vt) == ValueClass::Long) p->value.vt = w.vt;
  }
  return S_OK;
}

HRESULT WINAPI wiasSetValidListLong(BYTE* pWiasContext, PROPID propid, ULONG ulCount, LONG lDefault, LONG* plValues) {
  if (ulCount > 4096 || (ulCount > 0 && !plValues)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  Property* p = item ? Find(item, propid) : nullptr;
  if (!p || !Accepts(p, ValueClass::Long)) return E_INVALIDARG;
  p->kind = ValidKind::List;
  p->access = (p->access & ~(WIA_PROP_NONE | WIA_PROP_RANGE | WIA_PROP_FLAG)) | WIA_PROP_LIST;
  // Replaces the former list and leaves the current value alone, even if it is not among the new
  // ones. A later wiasValidateItemProperties reports that.
  p->longs.assign(plValues, plValues + ulCount);
  p->nom = lDefault;
  return S_OK;
}
}
