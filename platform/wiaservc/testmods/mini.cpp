// A WIA test minidriver: one aggregatable object with IStiUSD and
// IWiaMiniDrv, a root item and the child "Top", validation through the
// service's helpers, and images made from a counter.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testmini.h"
#include "win/exports.h"
#include "win/kernel.h"

namespace {

// DllCanUnloadNow answers S_OK at zero. Live Mini and Factory objects count here, and so does each
// LockServer(TRUE) until it is matched by a LockServer(FALSE).
std::atomic<LONG> g_locks{0};
// Guards the log file, g_live and each object's notification handle and pending event. It is not
// recursive, so code that holds it must not call Log or Raise, which take it themselves.
std::mutex g_mu;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Does nothing unless TESSALINE_ROOT is set. A line is cut to 511 characters, and the file is
// opened and closed for each one, so a line is in the file as soon as the call returns.
void Log(const char* format, ...) {
  const char* root = getenv("TESSALINE_ROOT");
  if (!root) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_mu);
  FILE* f = fopen((std::string(root) + "/tlwia_mini.log").c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

WIA_PROPERTY_INFO Range(ULONG access, LONG min, LONG nom, LONG max, LONG inc) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = access | WIA_PROP_RANGE;
  i.vt = VT_I4;
  i.ValidVal.Range = {min, nom, max, inc};
  return i;
}
// The info keeps the address of the values, not a copy, so the array passed in must outlive it.
// The callers here pass constants of namespace scope.
WIA_PROPERTY_INFO List(const LONG* values, LONG n, LONG nom) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
  i.vt = VT_I4;
  i.ValidVal.List.cNumList = n;
  i.ValidVal.List.Nom = nom;
  i.ValidVal.List.pList = reinterpret_cast<BYTE*>(const_cast<LONG*>(values));
  return i;
}
WIA_PROPERTY_INFO Flag(LONG nom, LONG bits) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_RW | WIA_PROP_FLAG;
  i.vt = VT_I4;
  i.ValidVal.Flag = {nom, bits};
  return i;
}
// Without WIA_PROP_WRITE the service's WriteProperties answers E_ACCESSDENIED for such a property,
// and drvValidateItemProperties is not reached.
WIA_PROPERTY_INFO ReadOnly() {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
  i.vt = VT_I4;
  return i;
}

// The types and depths pair up by position: drvValidateItemProperties sets 0 with 1, 2 with 8 and
// 3 with 24 when the intent changes.
const LONG kTypes[] = {0, 2, 3};
const LONG kDepths[] = {1, 8, 24};
const LONG kTymeds[] = {TYMED_FILE, TYMED_CALLBACK};
const LONG kOffOn[] = {0, 1};

// One VT_I4 property as Install takes it: value is what the item starts with, while the nominal
// value inside info may differ. The horizontal extent, for example, starts at 40 with a nominal of
// 2550.
struct Row {
  PROPID id;
  const char16_t* name;
  LONG value;
  WIA_PROPERTY_INFO info;
};

// Turns the rows into the parallel arrays the service's helpers take, where index i means the same
// property in each. Names, values and attributes are then written in that order; the first failure
// skips the rest and is returned.
HRESULT Install(BYTE* ctx, const std::vector<Row>& rows) {
  std::vector<PROPID> ids;
  std::vector<LPOLESTR> names;
  std::vector<PROPSPEC> specs;
  std::vector<PROPVARIANT> values;
  std::vector<WIA_PROPERTY_INFO> infos;
  for (const Row& r : rows) {
    ids.push_back(r.id);
    names.push_back(const_cast<LPOLESTR>(r.name));
    PROPSPEC s;
    s.ulKind = PRSPEC_PROPID;
    s.propid = r.id;
    specs.push_back(s);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_I4;
    v.lVal = r.value;
    values.push_back(v);
    infos.push_back(r.info);
  }
  LONG n = static_cast<LONG>(rows.size());
  HRESULT hr = wiasSetItemPropNames(ctx, n, ids.data(), names.data());
  if (SUCCEEDED(hr)) hr = wiasWriteMultiple(ctx, n, specs.data(), values.data());
  if (SUCCEEDED(hr)) hr = wiasSetItemPropAttribs(ctx, n, specs.data(), infos.data());
  return hr;
}

class Mini;
// The objects TlTestMiniRaise sends events to. The constructor adds an object and the destructor
// takes it out, both under g_mu.
std::set<Mini*> g_live;

// Each interface pointer of this object counts on and queries the outer unknown; only inner_ has a
// count of its own. When the object is created without an outer, inner_ plays that part, so the
// same code serves both cases.
class Mini final : public IStiUSD, public IWiaMiniDrv {
 public:
  // The outer is kept without AddRef: it owns this object through inner_, and a counted reference
  // back would be a cycle that keeps both alive.
  explicit Mini(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) {
    ++g_locks;
    std::lock_guard<std::mutex> g(g_mu);
    g_live.insert(this);
  }
  IUnknown* Inner() { return &inner_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

  // ---- IStiUSD ----
  STDMETHODIMP Initialize(PSTIDEVICECONTROL control, DWORD version, HKEY key) override {
    // Test settings come from the DeviceData subkey. A missing key or value leaves the field's
    // default, and key itself stays the caller's to close.
    HKEY data = nullptr;
    if (key) RegOpenKeyExA(key, "DeviceData", 0, KEY_READ, &data);
    DWORD v = 0, type = 0, cb = sizeof v;
    if (data && RegQueryValueExA(data, "CapCount", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == 0)
      capCount_ = static_cast<LONG>(v);
    // The query overwrites cb with the size of the data it found, so it is set again before each
    // use.
    cb = sizeof v;
    if (data && RegQueryValueExA(data, "EventAfterMs", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == 0)
      eventAfterMs_ = v;
    cb = sizeof v;
    if (data && RegQueryValueExA(data, "EventKind", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == 0)
      eventKind_ = v;
    if (data) RegCloseKey(data);
    Log("Initialize version=%u", static_cast<unsigned>(version));
    // The control is only checked for null and not kept, as this driver opens no port through it.
    return control ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP GetCapabilities(PSTI_USD_CAPS caps) override {
    caps->dwVersion = STI_VERSION;
    caps->dwGenericCaps = STI_GENCAP_NOTIFICATIONS;
    return S_OK;
  }
  STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS s) override {
    s->dwOnlineState = STI_ONLINESTATE_OPERATIONAL;
    return S_OK;
  }
  STDMETHODIMP DeviceReset() override { return S_OK; }
  STDMETHODIMP Diagnostic(LPSTI_DIAG) override { return S_OK; }
  STDMETHODIMP Escape(STI_RAW_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return S_OK; }
  STDMETHODIMP GetLastError(LPDWORD p) override {
    *p = 0;
    return S_OK;
  }
  STDMETHODIMP LockDevice() override {
    Log("LockDevice");
    return S_OK;
  }
  STDMETHODIMP UnLockDevice() override {
    Log("UnLockDevice");
    return S_OK;
  }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP SetNotificationHandle(HANDLE h) override {
    {
      std::lock_guard<std::mutex> g(g_mu);
      notify_ = h;
    }
    // This runs after the block above has let go of g_mu: an earlier timer thread may be waiting
    // for that mutex in Raise, and joining it with the mutex held would never end. The join is
    // needed because assigning to a thread object that is still joinable terminates the process.
    if (h && eventAfterMs_) {
      if (timer_.joinable()) timer_.join();
      timer_ = std::thread([this] {
        Sleep(eventAfterMs_);
        Raise(eventKind_ == 2 ? &GUID_TlMiniCover : &GUID_TlMiniButton);
      });
    }
    return S_OK;
  }
  // Hands out the pending event once. A second call with no new event in between gets
  // ERROR_NO_MORE_ITEMS.
  STDMETHODIMP GetNotificationData(LPSTINOTIFY n) override {
    std::lock_guard<std::mutex> g(g_mu);
    if (!hasPending_) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    n->guidNotificationCode = pending_;
    hasPending_ = false;
    return S_OK;
  }
  STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO*) override { return E_NOTIMPL; }

  // There is one slot, so an event raised before the last was fetched replaces it. With a null g
  // the handle is signalled without a new event, so the reader finds nothing unless an older one
  // is still pending. An event raised while no handle is set stays in the slot.
  void Raise(const GUID* g) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g) pending_ = *g, hasPending_ = true;
    if (notify_) SetEvent(notify_);
  }

  // ---- IWiaMiniDrv ----
  STDMETHODIMP drvInitializeWia(BYTE*, LONG, BSTR deviceId, BSTR rootFullName, IUnknown* sti, IUnknown*,
                                IWiaDrvItem** root, IUnknown** inner, LONG* err) override {
    *err = 0;
    *root = nullptr;
    *inner = nullptr;
    // QueryInterface adds the reference that the destructor gives back. A later call keeps the
    // first client.
    if (!sti_ && sti) sti->QueryInterface(IID_IStiDevice, reinterpret_cast<void**>(&sti_));
    std::string id, full;
    // Narrowing each character to one byte serves the log line only; the item names below are
    // built from the full strings.
    for (UINT i = 0; i < SysStringLen(deviceId); ++i) id += static_cast<char>(deviceId[i]);
    for (UINT i = 0; i < SysStringLen(rootFullName); ++i) full += static_cast<char>(rootFullName[i]);
    Log("drvInitializeWia id=%s root=%s sti=%d", id.c_str(), full.c_str(), sti_ != nullptr);
    // The tree is built once, and a repeated call hands out the same root.
    if (!root_) {
      BSTR rootName = SysAllocString(u"\\Root");
      HRESULT hr = wiasCreateDrvItem(WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice, rootName, rootName, this,
                                     324, nullptr, &root_);
      SysFreeString(rootName);
      if (FAILED(hr)) return hr;
      // The child's full name extends the root's: for a device named X the service passes X\Root,
      // and the child becomes X\Root\Top. The short name "Top" is what the service's Start looks
      // for when it picks the item to acquire from.
      std::u16string childFull(rootFullName, SysStringLen(rootFullName));
      childFull += u"\\Top";
      BSTR name = SysAllocString(u"Top");
      BSTR fullName = SysAllocStringLen(childFull.data(), static_cast<UINT>(childFull.size()));
      IWiaDrvItem* child = nullptr;
      hr = wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeDevice, name, fullName, this, 324, nullptr,
                             &child);
      SysFreeString(name);
      SysFreeString(fullName);
      if (FAILED(hr)) return hr;
      hr = child->AddItemToFolder(root_);
      child->Release();  // the folder holds it
      if (FAILED(hr)) return hr;
    }
    *root = root_;
    return S_OK;
  }

  // Called by the service for each item of the tree. The root gets just the document handling
  // choice, and any other item gets the whole set of scan and test properties.
  STDMETHODIMP drvInitItemProperties(BYTE* ctx, LONG, LONG* err) override {
    *err = 0;
    LONG type = 0;
    HRESULT hr = wiasGetItemType(ctx, &type);
    if (FAILED(hr)) return hr;
    if (type & WiaItemTypeRoot) {
      return Install(ctx, {{WIA_DPS_DOCUMENT_HANDLING_SELECT, u"Document Handling Select", 2, Flag(2, 0x203)}});
    }
    // The largest start positions leave room for the smallest extent: 2550 - 16 = 2534 and 3510 -
    // 16 = 3494. The initial extent of 40 by 30 keeps a default image small, and the buffer size
    // of 4096 is what the service allocates for a callback transfer.
    hr = Install(ctx, {
                          {WIA_IPS_XRES, u"Horizontal Resolution", 300, Range(WIA_PROP_RW, 50, 300, 600, 1)},
                          {WIA_IPS_YRES, u"Vertical Resolution", 300, Range(WIA_PROP_RW, 50, 300, 600, 1)},
                          {WIA_IPS_XPOS, u"Horizontal Start Position", 0, Range(WIA_PROP_RW, 0, 0, 2534, 1)},
                          {WIA_IPS_YPOS, u"Vertical Start Position", 0, Range(WIA_PROP_RW, 0, 0, 3494, 1)},
                          {WIA_IPS_XEXTENT, u"Horizontal Extent", 40, Range(WIA_PROP_RW, 16, 2550, 2550, 1)},
                          {WIA_IPS_YEXTENT, u"Vertical Extent", 30, Range(WIA_PROP_RW, 16, 3510, 3510, 1)},
                          {WIA_IPS_CUR_INTENT, u"Current Intent", 0, Flag(0, 0x30007)},
                          {WIA_IPA_DATATYPE, u"Data Type", 0, List(kTypes, 3, 0)},
                          {WIA_IPA_DEPTH, u"Bits Per Pixel", 1, List(kDepths, 3, 1)},
                          {WIA_IPA_TYMED, u"Media Type", TYMED_CALLBACK, List(kTymeds, 2, TYMED_CALLBACK)},
                          {WIA_IPA_MIN_BUFFER_SIZE, u"Buffer Size", 4096, ReadOnly()},
                          {WIA_IPA_COMPRESSION, u"Compression", 0, ReadOnly()},
                          {WIA_IPS_PHOTOMETRIC_INTERP, u"Photometric Interpretation", 0, Flag(0, 1)},
                          {6154, u"Brightness", 0, Range(WIA_PROP_RW, -127, 0, 127, 1)},
                          {6155, u"Contrast", 0, Range(WIA_PROP_RW, -127, 0, 127, 1)},
                          {6159, u"Threshold", 128, Range(WIA_PROP_RW, 0, 128, 255, 1)},
                          {TLMINI_REFUSE, u"Refuse", 0, List(kOffOn, 2, 0)},
                          {TLMINI_BAD_CALLBACK, u"Bad Callback", 0, List(kOffOn, 2, 0)},
                          {TLMINI_STEPPED, u"Stepped", 50, Range(WIA_PROP_RW, 50, 50, 60, 2)},
                      });
    if (FAILED(hr)) return hr;
    // The format is a GUID, and Install writes only VT_I4 values, so its name, value and
    // attributes are set here by hand.
    PROPID fmt = WIA_IPA_FORMAT;
    LPOLESTR fmtName = const_cast<LPOLESTR>(u"Format");
    hr = wiasSetItemPropNames(ctx, 1, &fmt, &fmtName);
    if (SUCCEEDED(hr)) hr = wiasWritePropGuid(ctx, WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP);
    // Static because the property info carries the array's address.
    static GUID list[1] = {WiaImgFmt_MEMORYBMP};
    WIA_PROPERTY_INFO fi = {};
    fi.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    fi.vt = VT_CLSID;
    fi.ValidVal.ListGuid = {1, WiaImgFmt_MEMORYBMP, list};
    PROPSPEC fs;
    fs.ulKind = PRSPEC_PROPID;
    fs.propid = WIA_IPA_FORMAT;
    if (SUCCEEDED(hr)) hr = wiasSetItemPropAttribs(ctx, 1, &fs, &fi);
    return hr;
  }

  // The service has stored the new values before it calls this, so the reads below see them. A
  // failure returned from here makes the service restore its validation scope.
  STDMETHODIMP drvValidateItemProperties(BYTE* ctx, LONG, ULONG n, const PROPSPEC* specs, LONG* err) override {
    *err = 0;
    LONG type = 0;
    HRESULT hr = wiasGetItemType(ctx, &type);
    if (FAILED(hr)) return hr;
    // The root has none of the scan properties handled below, so its values go straight to the
    // check against their attributes.
    if (type & WiaItemTypeRoot) return wiasValidateItemProperties(ctx, n, specs);
    LONG refuse = 0;
    wiasReadPropLong(ctx, TLMINI_REFUSE, &refuse, nullptr, FALSE);
    Log("drvValidateItemProperties %u refuse=%d", static_cast<unsigned>(n), static_cast<int>(refuse));
    // The switch is read after the write, so the very write that sets it to 1 is refused. This
    // comes before the property context is made, so there is nothing to free.
    if (refuse) return E_INVALIDARG;
    WIA_PROPERTY_CONTEXT pc;
    hr = wiasCreatePropContext(n, const_cast<PROPSPEC*>(specs), 0, nullptr, &pc);
    if (FAILED(hr)) return hr;
    BOOL changed = FALSE;
    if (SUCCEEDED(wiasIsPropChanged(WIA_IPS_CUR_INTENT, &pc, &changed)) && changed) {
      LONG intent = 0;
      wiasReadPropLong(ctx, WIA_IPS_CUR_INTENT, &intent, nullptr, TRUE);
      // Only the low four bits of the intent choose the type: 0x10002 masks to 2 and gives type 2
      // with depth 8, 1 gives type 3 with depth 24, and anything else gives type 0 with depth 1.
      LONG t = (intent & 0xF) == 1 ? 3 : (intent & 0xF) == 2 ? 2 : 0, d = t == 3 ? 24 : t == 2 ? 8 : 1;
      wiasWritePropLong(ctx, WIA_IPA_DATATYPE, t);
      wiasWritePropLong(ctx, WIA_IPA_DEPTH, d);
    }
    BYTE* root = nullptr;
    // The default of 2 stands when the root or its property cannot be read, and it selects the
    // shorter page.
    LONG select = 2;
    if (SUCCEEDED(wiasGetRootItem(ctx, &root)))
      wiasReadPropLong(root, WIA_DPS_DOCUMENT_HANDLING_SELECT, &select, nullptr, FALSE);
    // The page size is in thousandths of an inch. At 300 dpi, 8500 by 11700 is 2550 by 3510
    // pixels, the nominal extents of the child; a document handling value of exactly 1 allows
    // 14000, or 4200 lines.
    hr = wiasUpdateScanRect(ctx, &pc, 8500, select == 1 ? 14000 : 11700);
    if (SUCCEEDED(hr)) hr = wiasUpdateValidFormat(ctx, &pc, this);
    // Freed before hr is looked at, so that the failing path gives the context back as well.
    wiasFreePropContext(&pc);
    if (FAILED(hr)) return hr;
    // The check comes last so that it sees the values as the helpers above have adjusted them.
    return wiasValidateItemProperties(ctx, n, specs);
  }

  STDMETHODIMP drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG* err) override {
    *err = 0;
    Log("drvWriteItemProperties");
    return S_OK;
  }
  STDMETHODIMP drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG* err) override {
    *err = 0;
    return S_OK;
  }
  // The lock is taken through the service's client of the device rather than on this object
  // directly, with a wait of at most 100 ms. Without a client from drvInitializeWia it fails.
  STDMETHODIMP drvLockWiaDevice(BYTE*, LONG, LONG* err) override {
    *err = 0;
    return sti_ ? sti_->LockDevice(100) : E_FAIL;
  }
  STDMETHODIMP drvUnLockWiaDevice(BYTE*, LONG, LONG* err) override {
    *err = 0;
    return sti_ ? sti_->UnLockDevice() : E_FAIL;
  }
  STDMETHODIMP drvAnalyzeItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvGetCapabilities(BYTE*, LONG flags, LONG* count, WIA_DEV_CAP_DRV** caps, LONG* err) override {
    // The arrays are static because the caller reads them after the call returns; the entries
    // point into guids.
    static GUID guids[3] = {WIA_EVENT_DEVICE_CONNECTED, GUID_TlMiniButton, GUID_TlMiniCover};
    static WIA_DEV_CAP_DRV list[3] = {
        {&guids[0], WIA_NOTIFICATION_EVENT, const_cast<LPOLESTR>(u"Device Connected"),
         const_cast<LPOLESTR>(u"Device Connected"), const_cast<LPOLESTR>(u"sti.dll,-1001")},
        {&guids[1], WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT, const_cast<LPOLESTR>(u"SCAN Button"),
         const_cast<LPOLESTR>(u"SCAN Button"), const_cast<LPOLESTR>(u"sti.dll,-1001")},
        {&guids[2], WIA_NOTIFICATION_EVENT, const_cast<LPOLESTR>(u"Cover Open"), const_cast<LPOLESTR>(u"Cover Open"),
         const_cast<LPOLESTR>(u"sti.dll,-1001")},
    };
    *err = 0;
    if (flags != WIA_DEVICE_EVENTS) return E_INVALIDARG;
    *count = capCount_ >= 0 ? capCount_ : 3;
    *caps = list;
    return S_OK;
  }
  STDMETHODIMP drvDeleteItem(BYTE*, LONG, LONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP drvFreeDrvItemContext(LONG, BYTE*, LONG*) override { return S_OK; }
  STDMETHODIMP drvGetWiaFormatInfo(BYTE*, LONG, LONG* count, WIA_FORMAT_INFO** list, LONG* err) override {
    static WIA_FORMAT_INFO formats[2] = {{WiaImgFmt_MEMORYBMP, TYMED_CALLBACK}, {WiaImgFmt_BMP, TYMED_FILE}};
    *err = 0;
    *count = 2;
    *list = formats;
    return S_OK;
  }
  STDMETHODIMP drvNotifyPnpEvent(const GUID* event, BSTR, ULONG) override {
    Log("drvNotifyPnpEvent %s", IsEqualGUID(*event, WIA_EVENT_POWER_SUSPEND)  ? "suspend"
                                : IsEqualGUID(*event, WIA_EVENT_POWER_RESUME) ? "resume"
                                                                              : "other");
    return S_OK;
  }
  // Nothing is given up here: the item tree and the client stay until the destructor, so another
  // drvInitializeWia finds them in place.
  STDMETHODIMP drvUnInitializeWia(BYTE*) override { return S_OK; }

  STDMETHODIMP drvAcquireItemData(BYTE* ctx, LONG, PMINIDRV_TRANSFER_CONTEXT t, LONG* err) override {
    *err = 0;
    // Fills in the sizes used below and, with the buffer now set in the context, the bitmap header
    // at its start.
    HRESULT hr = wiasGetImageInformation(ctx, 0, t);
    Log("drvAcquireItemData tymed=%d width=%d lines=%d depth=%d -> 0x%08X", static_cast<int>(t->tymed),
        static_cast<int>(t->lWidthInPixels), static_cast<int>(t->lLines), static_cast<int>(t->lDepth),
        static_cast<unsigned>(hr));
    if (FAILED(hr)) return hr;
    LONG bad = 0;
    wiasReadPropLong(ctx, TLMINI_BAD_CALLBACK, &bad, nullptr, FALSE);
    LONG row = t->cbWidthInBytes, lines = t->lLines;
    if (t->tymed == TYMED_CALLBACK) {
      if (!t->pIWiaMiniDrvCallBack || !t->bTransferDataCB) return E_INVALIDARG;
      LONG height;
      // The height is the 32-bit field at byte 8 of the bitmap header, and a negative height marks
      // a top-down image. It is copied with memcpy because the buffer is only a byte pointer.
      memcpy(&height, t->pTransferBuffer + 8, 4);
      height = -height;  // the callback image goes top-down
      memcpy(t->pTransferBuffer + 8, &height, 4);
      hr = t->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, t->lHeaderSize, t,
                                                    0);
      // S_FALSE is how the callback cancels, and SUCCEEDED would let it pass; so anything but S_OK
      // ends the transfer and is returned as it came.
      if (hr != S_OK) return hr;
      LONG offset = t->lHeaderSize;
      // Whole lines that fit in the buffer: 4096 bytes with rows of 1000 give 4, so 10 lines go
      // out as 4, 4 and 2. A row longer than the buffer gives 0 and is refused.
      LONG band = t->lBufferSize / row;
      if (band < 1) return E_INVALIDARG;
      for (LONG r = 0; r < lines; r += band) {
        LONG n = r + band > lines ? lines - r : band;
        // Each band overwrites the buffer from its start, the header included. That has been
        // consumed by then, as the service writes the bytes out before its callback returns.
        for (LONG k = 0; k < n; ++k)
          for (LONG i = 0; i < row; ++i) t->pTransferBuffer[k * row + i] = static_cast<BYTE>(((r + k) * 3 + i) & 0xFF);
        // The bad length is one byte more than the buffer holds, which the service's callback
        // refuses with E_INVALIDARG, ending the transfer.
        LONG length = bad ? t->lBufferSize + 1 : n * row;
        // The header counts as progress: with a header of 48 bytes and 240 bytes of lines in an
        // item of 288, a first band of 80 bytes gives 12800 / 288 = 44. The 100LL makes the
        // product 64-bit.
        LONG percent = static_cast<LONG>((offset + n * row) * 100LL / t->lItemSize);
        hr = t->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent, offset,
                                                      length, t, 0);
        if (hr != S_OK) return hr;
        // Advances by the bytes really made, so that each message starts where the last one ended;
        // the service refuses an offset that leaves a gap.
        offset += n * row;
      }
      return S_OK;
    }
    // Into the buffer behind the header, bottom-up: the first line goes last.
    if (t->lBufferSize < t->lItemSize) return E_INVALIDARG;
    BYTE* image = t->pTransferBuffer + t->lHeaderSize;
    for (LONG r = 0; r < lines; ++r) {
      BYTE* dst = image + static_cast<size_t>(lines - 1 - r) * row;
      for (LONG i = 0; i < row; ++i) dst[i] = static_cast<BYTE>((r * 3 + i) & 0xFF);
      // Progress goes out after every tenth line and after the last, so 25 lines report at 10, 20
      // and 25. These messages carry no data, only the percentage and the chance to cancel. The
      // service's Acquire leaves the callback null in this mode, so there the loop just fills the
      // buffer.
      if (t->pIWiaMiniDrvCallBack && (r % 10 == 9 || r == lines - 1)) {
        LONG percent = static_cast<LONG>((t->lHeaderSize + (r + 1) * static_cast<long long>(row)) * 100 / t->lItemSize);
        hr = t->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_TO_CLIENT, percent, 0, 0, t, 0);
        if (hr != S_OK) return hr;
      }
    }
    return S_OK;
  }

 private:
  // Private, so that the object ends only through the inner count reaching zero. The timer is
  // joined first, since its thread uses this object and takes g_mu, which must therefore not be
  // held yet.
  ~Mini() {
    if (timer_.joinable()) timer_.join();
    if (root_) {
      // The tree is unlinked while root_ still holds it, and only then is this object's reference
      // dropped.
      root_->UnlinkItemTree(WiaItemTypeDisconnected);
      root_->Release();
    }
    if (sti_) sti_->Release();
    std::lock_guard<std::mutex> g(g_mu);
    g_live.erase(this);
    --g_locks;
  }

  // The object's own unknown, the one an aggregating outer holds. Its count alone decides the
  // lifetime of the Mini it is embedded in.
  struct NonDelegating final : IUnknown {
    explicit NonDelegating(Mini* m) : self(m) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_INVALIDARG;
      if (IsEqualIID(riid, IID_IUnknown))
        *ppv = static_cast<IUnknown*>(this);
      else if (IsEqualIID(riid, IID_IStiUSD))
        *ppv = static_cast<IStiUSD*>(self);
      else if (IsEqualIID(riid, IID_IWiaMiniDrv))
        *ppv = static_cast<IWiaMiniDrv*>(self);
      else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // The reference is added through the interface and so lands on the outer. The cast goes by
      // way of IStiUSD because Mini has two IUnknown bases, and a direct cast would be ambiguous.
      static_cast<IUnknown*>(static_cast<IStiUSD*>(self))->AddRef();
      if (IsEqualIID(riid, IID_IUnknown)) {  // the inner counts on itself, not on the outer
        static_cast<IUnknown*>(static_cast<IStiUSD*>(self))->Release();
        AddRef();
      }
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
      // The count is copied out first because deleting self destroys this member too, and refs
      // must not be read after that.
      ULONG n = --refs;
      if (n == 0) delete self;
      return n;
    }
    Mini* self;
    // Starts at one, the creator's reference, which CreateInstance drops after its query.
    std::atomic<ULONG> refs{1};
  };

  NonDelegating inner_;
  IUnknown* outer_;
  // A counted reference, null until drvInitializeWia is given a client.
  IStiDevice* sti_ = nullptr;
  IWiaDrvItem* root_ = nullptr;
  // Stays -1 unless CapCount is in the registry; see drvGetCapabilities.
  LONG capCount_ = -1;
  // A delay of 0 starts no timer. Kind 2 raises the cover event and any other value the button
  // event.
  DWORD eventAfterMs_ = 0, eventKind_ = 1;
  std::thread timer_;
  HANDLE notify_ = nullptr;
  bool hasPending_ = false;
  GUID pending_ = GUID_NULL;
};

class Factory final : public IClassFactory {
 public:
  Factory() { ++g_locks; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // COM's rule for aggregation: the outer must ask for IUnknown, as only that yields the inner
    // unknown it needs to control the object.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Mini* m = new Mini(outer);
    HRESULT hr = m->Inner()->QueryInterface(riid, ppv);
    // Drops the creator's reference. After a successful query without an outer the count goes from
    // 2 to 1 and the caller owns the object; after a failed one it goes from 1 to 0 and the object
    // is deleted here.
    m->Inner()->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  ~Factory() { --g_locks; }
  std::atomic<ULONG> refs_{1};
};

}  // namespace

TL_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_TlTestMini)) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* f = new Factory;
  HRESULT hr = f->QueryInterface(riid, ppv);
  // The same pattern as in CreateInstance: the caller's reference from the query remains, or the
  // factory is deleted if the query failed.
  f->Release();
  return hr;
}

TL_EXPORT HRESULT WINAPI DllCanUnloadNow(void) { return g_locks == 0 ? S_OK : S_FALSE; }

// Exported for tests: raises the event on each live object, or just signals their handles when
// event is null.
TL_EXPORT void WINAPI TlTestMiniRaise(const GUID* event) {
  std::set<Mini*> live;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Copied so that g_mu is free again before the loop, since Raise locks it for each object.
    live = g_live;
  }
  for (Mini* m : live) m->Raise(event);
}
