// The WIA minidriver's item tree, device commands, capability and format
// lists, device error texts, locking, power events and small methods.
//
// The capability and format lists are the library's: built once under a lock
// and shared by every driver object. The name pair of the first button entry
// is replaced only when its text changes; earlier pairs stay readable until
// the library unloads, because a caller may still hold an earlier list.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "devvalue.h"
#include "scandevice.h"
#include "win/oleauto.h"

namespace {

// Bytes of context that the service allocates for each item. drvWriteItemProperties and
// drvAcquireItemData copy a whole ScanItemContext to or from the child's block, so this must not
// be smaller than that struct.
constexpr LONG kContextSize = 324;
// Matches the four button entries at indexes 1 to 4 of the capability list; a higher limit would
// let the event list run into the commands.
constexpr int kMaxButtons = 4;
// Characters of the first button entry's name: with its terminator they fit
// the 510 bytes allocated for each copy.
constexpr int kNameChars = 254;
constexpr SIZE_T kNameBytes = 510;

// These literals are handed to callers as they are, without a copy, so a caller must neither free
// nor change them.
const char16_t kNoError[] = u"No Error";
const char16_t kUnknownError[] = u"Device Error, Unknown Error";
const char16_t kEventIcon[] = u"sti.dll,-1001";
const char16_t kButtonName[] = u"SCAN Button";

#ifdef WIADRV_MODEL_A
const GUID kButtonEvent = GUID_ScanButtonModelA;
#else
const GUID kButtonEvent = GUID_ScanButtonModelB;
#endif

// One shared instance, reached through TheLists. Every use after construction is made with mu
// held, and Build must come before SetButtonName, since it would otherwise overwrite entry 1 with
// the default name.
struct Lists {
  std::mutex mu;
  // The order is shared with caps and with the rows in Build: entry 0 is the connect event, 1 to 4
  // the buttons, 5 to 8 the commands. drvGetCapabilities returns ranges of it by index.
  GUID guids[9] = {WIA_EVENT_DEVICE_CONNECTED,
                   kButtonEvent,
                   kButtonEvent,
                   kButtonEvent,
                   kButtonEvent,
                   WIA_CMD_SYNCHRONIZE,
                   WIA_CMD_DELETE_ALL_ITEMS,
                   WIA_CMD_DELETE_DEVICE_TREE,
                   WIA_CMD_BUILD_DEVICE_TREE};
  // The entries point into guids of the same object, so a Lists must not be copied or moved once
  // built.
  WIA_DEV_CAP_DRV caps[9] = {};
  bool built = false;
  // The current name pair of entry 1 and its text; pairs it replaced.
  LPOLESTR name = nullptr;
  LPOLESTR description = nullptr;
  std::u16string nameText;
  // Grows by two strings with each change of the name and is emptied only by the destructor.
  std::vector<LPOLESTR> retired;
  WIA_FORMAT_INFO* formats = nullptr;

  // Frees only what came from CoTaskMemAlloc; the other texts in caps are literals.
  ~Lists() {
    for (LPOLESTR p : retired) CoTaskMemFree(p);
    if (name) CoTaskMemFree(name);
    if (description) CoTaskMemFree(description);
    if (formats) CoTaskMemFree(formats);
  }

  void Build() {
    if (built) return;
    // The capability struct takes non-const strings, hence the cast; the literals must still not
    // be written to.
    auto text = [](const char16_t* t) { return const_cast<LPOLESTR>(t); };
    struct Row {
      ULONG flags;
      const char16_t* name;
      const char16_t* icon;
    } const rows[9] = {
        {WIA_NOTIFICATION_EVENT, u"Device Connected", kEventIcon},
        {WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT, kButtonName, kEventIcon},
        {WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT, kButtonName, kEventIcon},
        {WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT, kButtonName, kEventIcon},
        {WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT, kButtonName, kEventIcon},
        {0, u"Synchronize", u"sti.dll,-2000"},
        {0, u"Delete all items", u"sti.dll,-2002"},
        {0, u"Delete device tree", u"sti.dll,-2005"},
        {0, u"Build device tree", u"sti.dll,-2006"},
    };
    for (int i = 0; i < 9; ++i) {
      caps[i].guid = &guids[i];
      caps[i].ulFlags = rows[i].flags;
      caps[i].wszName = text(rows[i].name);
      caps[i].wszDescription = text(rows[i].name);
      caps[i].wszIcon = text(rows[i].icon);
    }
    built = true;
  }

  // Gives entry 1 the name, allocating a new pair only when the text changed.
  void SetButtonName(const std::u16string& text) {
    // The test of name matters on the first call: nameText starts empty, so an empty first text
    // would otherwise count as unchanged and leave the default name in place.
    if (name && text == nameText) return;
    auto copy = [&text]() -> LPOLESTR {
      // The size is fixed, so the text must not exceed kNameChars; drvGetCapabilities cuts it to
      // that length.
      auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc(kNameBytes));
      if (p) {
        memcpy(p, text.data(), text.size() * sizeof(char16_t));
        p[text.size()] = 0;
      }
      return p;
    };
    // Both copies are made before any member changes, so a failed allocation leaves the entry with
    // a complete pair.
    LPOLESTR n = copy(), d = copy();
    if (!n || !d) {
      if (n) CoTaskMemFree(n);
      if (d) CoTaskMemFree(d);
      return;  // the entry keeps its earlier name
    }
    if (name) retired.push_back(name);
    if (description) retired.push_back(description);
    name = n;
    description = d;
    nameText = text;
    caps[1].wszName = name;
    caps[1].wszDescription = description;
  }
};

// The local static is built on first use, and the language makes that safe when several threads
// arrive at once.
Lists& TheLists() {
  static Lists lists;
  return lists;
}

// The button count of the device values: missing or "empty" is 0, a number
// (or a decimal text) clamped to 0 to 4.
int ButtonCount(DeviceValueStore& store) {
  DeviceValue* v = store.Find("ButtonNum");
  if (!v) return 0;
  long n = 0;
  if (v->Type() == DeviceValue::kText) {
    const char* t = reinterpret_cast<const char*>(v->Data());
    if (!t || strcmp(t, "empty") == 0) return 0;
    char* end = nullptr;
    // Leading digits are enough: "3 keys" gives 3. A text without a number leaves end at t and
    // counts as 0.
    n = strtol(t, &end, 10);
    if (end == t) return 0;
  } else {
    // Read as signed 32-bit, so 0xFFFFFFFF becomes -1 and is then clamped to 0 rather than to 4.
    n = static_cast<long>(static_cast<int32_t>(v->Number()));
  }
  return n < 0 ? 0 : n > kMaxButtons ? kMaxButtons : static_cast<int>(n);
}

// A null source gives an empty string, so a null result means only that the allocation failed.
BSTR CopyBstr(BSTR from) { return from ? SysAllocStringLen(from, SysStringLen(from)) : SysAllocString(u""); }

}  // namespace

// Drops what drvInitializeWia and BuildTree stored. Unlike DeleteTree it releases the root even
// when unlinking fails. The pointers are cleared, so a second call does nothing.
void SCANDRV_DEVICE::ReleaseWia() {
  if (rootItem_) {
    rootItem_->UnlinkItemTree(WiaItemTypeDisconnected);
    rootItem_->Release();
    rootItem_ = nullptr;
  }
  if (stiDevice_) stiDevice_->Release();
  stiDevice_ = nullptr;
  SysFreeString(deviceId_);
  SysFreeString(rootFullName_);
  deviceId_ = rootFullName_ = nullptr;
}

STDMETHODIMP SCANDRV_DEVICE::drvInitializeWia(BYTE* context, LONG flags, BSTR deviceId, BSTR rootFullName,
                                              IUnknown* stiDevice, IUnknown*, IWiaDrvItem** root, IUnknown** inner,
                                              LONG* error) {
  if (error) *error = 0;
  if (root) *root = nullptr;
  if (inner) *inner = nullptr;
  // Only the first call with a device stores it and the two names; later calls keep them.
  if (!stiDevice_ && stiDevice) {
    IStiDevice* device = nullptr;
    if (FAILED(stiDevice->QueryInterface(IID_IStiDevice, reinterpret_cast<void**>(&device)))) return E_INVALIDARG;
    // The members are set only after the query and both copies have succeeded, so a failed call
    // leaves the object without a device and can be repeated. The reference gained by the query is
    // kept until ReleaseWia.
    BSTR id = CopyBstr(deviceId), full = CopyBstr(rootFullName);
    if (!id || !full) {
      SysFreeString(id);
      SysFreeString(full);
      device->Release();
      return E_OUTOFMEMORY;
    }
    stiDevice_ = device;
    deviceId_ = id;
    rootFullName_ = full;
  }
  HRESULT hr = S_OK;
  // Must follow the storing of the names, because BuildTree makes the child's full name from
  // rootFullName_. If the tree fails, the device stays and the next call tries the tree again.
  if (!rootItem_) {
    LONG ignored = 0;
    hr = drvDeviceCommand(context, flags, &WIA_CMD_SYNCHRONIZE, nullptr, &ignored);
  }
  // Handed out without an AddRef; the object's own reference is the one DeleteTree or ReleaseWia
  // gives back.
  if (root) *root = rootItem_;
  return hr;
}

HRESULT SCANDRV_DEVICE::BuildTree() {
  BSTR rootName = SysAllocString(u"\\Root");
  if (!rootName) return E_OUTOFMEMORY;
  IWiaDrvItem* root = nullptr;
  HRESULT hr = wiasCreateDrvItem(WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice, rootName, rootName, this,
                                 kContextSize, nullptr, &root);
  SysFreeString(rootName);
  if (FAILED(hr)) return hr;
  // Stored before the child is made, since the child is added to it and DeleteTree, which cleans
  // up after a later failure, works on this member.
  rootItem_ = root;

  std::u16string full(rootFullName_ ? rootFullName_ : u"", rootFullName_ ? SysStringLen(rootFullName_) : 0);
  // A root named "0001\Root" gives the child "0001\Root\Top".
  full += u"\\Top";
  BSTR name = SysAllocString(u"Top");
  BSTR fullName = SysAllocStringLen(full.data(), static_cast<UINT>(full.size()));
  IWiaDrvItem* child = nullptr;
  BYTE* spec = nullptr;
  if (!name || !fullName) {
    hr = E_OUTOFMEMORY;
  } else {
    hr = wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeDevice, name, fullName, this, kContextSize,
                           &spec, &child);
  }
  SysFreeString(name);
  SysFreeString(fullName);
  if (SUCCEEDED(hr) && spec) {
    // The child's settings start as zeros with the block's size in the first four bytes;
    // drvWriteItemProperties later fills in the scan values.
    memset(spec, 0, kContextSize);
    const DWORD size = kContextSize;
    memcpy(spec, &size, sizeof size);
  }
  if (SUCCEEDED(hr)) hr = child->AddItemToFolder(rootItem_);
  if (child) child->Release();  // the folder holds it
  // The result of the clean-up is dropped so that the caller sees the first error.
  if (FAILED(hr)) DeleteTree();
  return hr;
}

// No tree counts as success. If unlinking fails the root is kept, so the deletion can be tried
// again.
HRESULT SCANDRV_DEVICE::DeleteTree() {
  if (!rootItem_) return S_OK;
  HRESULT hr = rootItem_->UnlinkItemTree(WiaItemTypeDisconnected);
  if (SUCCEEDED(hr)) {
    rootItem_->Release();
    rootItem_ = nullptr;
  }
  return hr;
}

STDMETHODIMP SCANDRV_DEVICE::drvDeviceCommand(BYTE*, LONG, const GUID* command, IWiaDrvItem** item, LONG* error) {
  if (error) *error = 0;
  if (item) *item = nullptr;
  if (!command) return E_INVALIDARG;
  // Synchronize may be repeated, as an existing tree is simply accepted. The explicit build and
  // delete commands instead refuse when the tree is already there or already gone.
  if (IsEqualGUID(*command, WIA_CMD_SYNCHRONIZE)) return rootItem_ ? S_OK : BuildTree();
  if (IsEqualGUID(*command, WIA_CMD_BUILD_DEVICE_TREE)) return rootItem_ ? E_INVALIDARG : BuildTree();
  if (IsEqualGUID(*command, WIA_CMD_DELETE_DEVICE_TREE)) return rootItem_ ? DeleteTree() : E_INVALIDARG;
  if (IsEqualGUID(*command, WIA_CMD_DELETE_ALL_ITEMS)) return S_OK;
  return E_NOTIMPL;
}

STDMETHODIMP SCANDRV_DEVICE::drvInitItemProperties(BYTE* context, LONG, LONG* error) {
  if (error) *error = 0;
  LONG type = 0;
  bool root = SUCCEEDED(wiasGetItemType(context, &type)) && (type & WiaItemTypeRoot);
  // Comes first because the rest writes values and attributes of properties that have to exist.
  // Its result alone decides the return value; the later writes are not checked.
  HRESULT hr = InstallProperties(context, root);
  if (FAILED(hr)) return hr;

  std::u16string full = u"Top";
  if (root) {
    BSTR id = nullptr;
    std::u16string text;
    if (SUCCEEDED(wiasReadPropStr(context, WIA_DIP_DEV_ID, &id, nullptr, FALSE)) && id)
      text.assign(id, SysStringLen(id));
    else if (deviceId_)  // a service without the property: the ID it gave at initialisation
      text.assign(deviceId_, SysStringLen(deviceId_));
    SysFreeString(id);
    // The part after the first backslash; an ID without one gives all of it.
    size_t slash = text.find(u'\\');
    // An ID of "{class}\0001" gives "0001\Root".
    full = (slash == std::u16string::npos ? text : text.substr(slash + 1)) + u"\\Root";
  }

  char16_t key[MAX_PATH] = {};
  // The zeroed array and the limit of MAX_PATH - 1 keep the last character 0, so key is terminated
  // even if the conversion fails.
  MultiByteToWideChar(CP_ACP, 0, engineName_, -1, key, MAX_PATH - 1);
  BSTR b = SysAllocString(key);
  if (b) wiasWritePropStr(context, 116743, b);
  SysFreeString(b);

  if (root) {
    BSTR name = SysAllocString(u"Root");
    BSTR f = SysAllocStringLen(full.data(), static_cast<UINT>(full.size()));
    if (name) wiasWritePropStr(context, WIA_IPA_ITEM_NAME, name);
    if (f) wiasWritePropStr(context, WIA_IPA_FULL_ITEM_NAME, f);
    SysFreeString(name);
    SysFreeString(f);
  } else {
    // A service without the item-flags property: the item's own flags.
    LONG flags = 0;
    if (wiasReadPropLong(context, WIA_IPA_ITEM_FLAGS, &flags, nullptr, FALSE) != S_OK) flags = type;
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = WIA_IPS_PHOTOMETRIC_INTERP;
    WIA_PROPERTY_INFO info = {};
    // Static because the property info carries only a pointer to the values; it stays valid after
    // this method returns.
    static LONG photometric[2] = {WIA_PHOTO_WHITE_0, WIA_PHOTO_WHITE_1};
    // An image item gets a writable choice of two values, any other item a read-only property
    // without a list.
    if (flags & WiaItemTypeImage) {
      wiasWritePropLong(context, WIA_IPS_CUR_INTENT, 1);
      info.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
      info.vt = VT_I4;
      info.ValidVal.List.cNumList = 2;
      info.ValidVal.List.Nom = 1;
      info.ValidVal.List.pList = reinterpret_cast<BYTE*>(photometric);
    } else {
      info.lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
      info.vt = VT_I4;
      info.ValidVal.None.Dummy = 1;
    }
    wiasSetItemPropAttribs(context, 1, &spec, &info);
    static GUID formats[1] = {WiaImgFmt_MEMORYBMP};
    WIA_PROPERTY_INFO fi = {};
    fi.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    fi.vt = VT_CLSID;
    fi.ValidVal.ListGuid.cNumList = 1;
    fi.ValidVal.ListGuid.Nom = WiaImgFmt_MEMORYBMP;
    fi.ValidVal.ListGuid.pList = formats;
    spec.propid = WIA_IPA_FORMAT;
    wiasSetItemPropAttribs(context, 1, &spec, &fi);
  }
  PROPSPEC spec;
  spec.ulKind = PRSPEC_PROPID;
  spec.propid = WIA_IPA_ITEM_FLAGS;
  WIA_PROPERTY_INFO fl = {};
  fl.lAccessFlags = WIA_PROP_READ | WIA_PROP_FLAG;
  fl.vt = VT_I4;
  // 0x4D is the union of the two nominal values: 0x4C for the root and 1 for the child.
  fl.ValidVal.Flag.Nom = root ? 0x4C : 1;
  fl.ValidVal.Flag.ValidBits = 0x4D;
  wiasSetItemPropAttribs(context, 1, &spec, &fl);
  return hr;
}

STDMETHODIMP SCANDRV_DEVICE::drvGetCapabilities(BYTE*, LONG flags, LONG* count, WIA_DEV_CAP_DRV** list, LONG* error) {
  if (error) *error = 0;
  if (!count || !list) return E_INVALIDARG;
  DeviceValueStore store;
  // The device values are loaded anew on each call, so a changed button count or name shows in the
  // next list. If loading fails, there are no buttons and the name is "empty".
  bool loaded = store.LoadMachineValues(engineName_) == 0;
  int buttons = loaded ? ButtonCount(store) : 0;
  // The store answers "empty" for a missing name.
  const DeviceValue* v = loaded ? store.Get("PushButtonName1") : nullptr;
  const char* ansi = v && v->Data() ? reinterpret_cast<const char*>(v->Data()) : "empty";
  char16_t wide[kNameChars + 1] = {};
  // Zeroed and longer than the copied part, so the text ends in 0 even when strncpy fills all 254
  // places and adds no terminator.
  char cut[kNameChars * 2 + 1] = {};
  // At most kNameChars characters: an ANSI character gives at most one wide one.
  strncpy(cut, ansi, kNameChars);
  int n = MultiByteToWideChar(CP_ACP, 0, cut, -1, wide, kNameChars + 1);
  // A failed conversion gives an empty name instead of a partly written one.
  if (n <= 0) wide[0] = 0;
  wide[kNameChars] = 0;

  Lists& lists = TheLists();
  // Held to the end of the method, so building, renaming and picking the range are one step for
  // other threads.
  std::lock_guard<std::mutex> g(lists.mu);
  lists.Build();
  lists.SetButtonName(std::u16string(wide));
  switch (flags) {
    case WIA_DEVICE_COMMANDS:
      *count = 4;
      *list = &lists.caps[5];
      return S_OK;
    // The connect event plus the buttons present: two buttons give entries 0 to 2, and the limit
    // of four ends the range at entry 4, just before the commands.
    case WIA_DEVICE_EVENTS:
      *count = buttons + 1;
      *list = &lists.caps[0];
      return S_OK;
    // One unbroken range is returned, so all four button entries are in it whatever the button
    // count is.
    case WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS:
      *count = 9;
      *list = &lists.caps[0];
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

STDMETHODIMP SCANDRV_DEVICE::drvGetWiaFormatInfo(BYTE*, LONG, LONG* count, WIA_FORMAT_INFO** list, LONG* error) {
  if (error) *error = 0;
  if (!count || !list) return E_INVALIDARG;
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> g(lists.mu);
  // Built on the first call that gets memory; after a failure formats stays null and the next call
  // tries again. The array belongs to Lists, so the caller must not free it.
  if (!lists.formats) {
    auto* f = static_cast<WIA_FORMAT_INFO*>(CoTaskMemAlloc(2 * sizeof(WIA_FORMAT_INFO)));
    if (!f) {
      *count = 0;
      *list = nullptr;
      return E_OUTOFMEMORY;
    }
    // These pairs must agree with the checks in drvAcquireItemData, which accepts the memory
    // bitmap for callbacks and BMP for files.
    f[0] = {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK};
    f[1] = {WiaImgFmt_BMP, TYMED_FILE};
    lists.formats = f;
  }
  *count = 2;
  *list = lists.formats;
  return S_OK;
}

STDMETHODIMP SCANDRV_DEVICE::drvGetDeviceErrorStr(LONG, LONG value, LPOLESTR* text, LONG* error) {
  if (error) *error = 0;
  if (!text) return E_INVALIDARG;
  *text = const_cast<LPOLESTR>(value == 0 ? kNoError : kUnknownError);
  // An unknown code still sets a usable text; S_FALSE tells the caller that it is only the general
  // one.
  return value == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP SCANDRV_DEVICE::drvLockWiaDevice(BYTE*, LONG, LONG* error) {
  if (error) *error = 0;
  // Waits up to 100 milliseconds for the device. This lock is separate from the mutex that
  // drvAcquireItemData takes, and it fails until drvInitializeWia has stored a device.
  return stiDevice_ ? stiDevice_->LockDevice(100) : E_FAIL;
}

STDMETHODIMP SCANDRV_DEVICE::drvUnLockWiaDevice(BYTE*, LONG, LONG* error) {
  if (error) *error = 0;
  return stiDevice_ ? stiDevice_->UnLockDevice() : E_FAIL;
}

STDMETHODIMP SCANDRV_DEVICE::drvNotifyPnpEvent(const GUID* event, BSTR, ULONG) {
  if (!event) return S_OK;
  int result = 0;
  if (IsEqualGUID(*event, WIA_EVENT_POWER_SUSPEND)) {
    // Waits for an engine call in progress on another thread to finish before the engine is shut
    // down.
    EnterCriticalSection(&cs_);
    CallTerminateDriver(&result);
    LeaveCriticalSection(&cs_);
    // Tells the next Transfer to initialise the scanner again; Transfer is also what clears the
    // flag.
    InterlockedExchange(&suspended_, 1);
  } else if (IsEqualGUID(*event, WIA_EVENT_POWER_RESUME)) {
    // Exchanging 1 for 1 is just an atomic read. The flag stays set after the self-check, so the
    // next Transfer still initialises the scanner.
    if (InterlockedCompareExchange(&suspended_, 1, 1) == 1) {
      EnterCriticalSection(&cs_);
      CallSelfCheck(&result);
      LeaveCriticalSection(&cs_);
    }
  }
  return S_OK;
}

STDMETHODIMP SCANDRV_DEVICE::drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG* error) {
  if (error) *error = 0;
  return S_OK;
}
STDMETHODIMP SCANDRV_DEVICE::drvAnalyzeItem(BYTE*, LONG, LONG* error) {
  if (error) *error = 0;
  return E_NOTIMPL;
}
STDMETHODIMP SCANDRV_DEVICE::drvDeleteItem(BYTE*, LONG, LONG* error) {
  if (error) *error = 0;
  // Items cannot be deleted singly; the tree goes as a whole through DeleteTree or ReleaseWia.
  return STG_E_ACCESSDENIED;
}
STDMETHODIMP SCANDRV_DEVICE::drvFreeDrvItemContext(LONG, BYTE*, LONG* error) {
  if (error) *error = 0;
  return S_OK;
}
// Leaves the device, the names and the tree in place; ReleaseWia gives them up, and until then
// another drvInitializeWia finds and uses them again.
STDMETHODIMP SCANDRV_DEVICE::drvUnInitializeWia(BYTE*) { return S_OK; }
