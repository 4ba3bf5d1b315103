// The wias* functions against a small driver item tree: a root and one child
// whose properties have one of each kind of valid value.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ole32/bstr.h"
#include "wiaservc/items.h"

namespace {

// Builds a driver item tree and an application tree over it, fills the child's properties from a
// table, and then calls the service functions on the child's context, checking result codes,
// values read back and bytes written. The tests share the fixture's `top_` context and a fake
// minidriver whose format answer they can alter. Driver items must be created and linked before
// the application tree is built from them, and the properties go in last because they are written
// through that tree. Teardown takes the trees down again and compares allocation counts, so a
// leaked item or memory block fails the test that caused it.
BSTR B(const char16_t* s) { return SysAllocString(s); }

// A minidriver that only answers its format list (count and list scriptable).
struct FakeMiniDrv final : IWiaMiniDrv {
  // Tests change this without touching the array, so the driver can claim more entries than
  // `formats` holds.
  LONG count = 2;
  WIA_FORMAT_INFO formats[2] = {{WiaImgFmt_MEMORYBMP, TYMED_CALLBACK}, {WiaImgFmt_BMP, TYMED_FILE}};
  // Makes the format call succeed and report a count while handing back no array.
  bool nullList = false;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants and nothing is deleted, because the object is a member of the fixture
  // and lives exactly as long as the fixture does.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP drvInitializeWia(BYTE*, LONG, BSTR, BSTR, IUnknown*, IUnknown*, IWiaDrvItem**, IUnknown**,
                                LONG*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvInitItemProperties(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvValidateItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvLockWiaDevice(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvUnLockWiaDevice(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvAnalyzeItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvGetCapabilities(BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvDeleteItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP drvFreeDrvItemContext(LONG, BYTE*, LONG*) override { return E_NOTIMPL; }
  // The caller receives a pointer to this object's own array, not to an allocation, so it must not
  // free it.
  STDMETHODIMP drvGetWiaFormatInfo(BYTE*, LONG, LONG* pcelt, WIA_FORMAT_INFO** ppwfi, LONG*) override {
    *pcelt = count;
    *ppwfi = nullList ? nullptr : formats;
    return S_OK;
  }
  STDMETHODIMP drvNotifyPnpEvent(const GUID*, BSTR, ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP drvUnInitializeWia(BYTE*) override { return E_NOTIMPL; }
};

PROPSPEC Spec(PROPID id) {
  PROPSPEC s;
  s.ulKind = PRSPEC_PROPID;
  s.propid = id;
  return s;
}

const PROPID kRangeStep2 = 117100;  // a range of the test's own with step 2
// `Install` points the `pList` of its list rows straight at these arrays, so they need storage
// that lasts beyond the lambda that fills in the row.
const LONG kDepths[] = {1, 8, 24};
const LONG kTymeds[] = {TYMED_FILE, TYMED_CALLBACK};
const LONG kTypes[] = {0, 2, 3};

// Googletest makes a new fixture for each test, so every test starts from the values in `Install`
// and may leave properties invalid at its end.
class WiasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both counts are taken before the first allocation. Taken any later, they would include part
    // of the fixture and the comparison in `TearDown` would not balance.
    blocksBefore_ = TlCoTaskMemBlocksOutstanding();
    itemsBefore_ = tl::wia::LiveDriverItems();
    BSTR rootName = B(u"\\Root"), childName = B(u"Top"), childFull = B(u"0000\\Root\\Top");
    // The root passes null for the context pointer although it asks for 324 bytes, while the child
    // takes the pointer; both forms must succeed.
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice, rootName, rootName, &mini_,
                                324, nullptr, &root_),
              S_OK);
    BYTE* ctx = nullptr;
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeDevice, childName, childFull, &mini_,
                                324, &ctx, &child_),
              S_OK);
    ASSERT_NE(ctx, nullptr);
    for (int i = 0; i < 324; ++i) ASSERT_EQ(ctx[i], 0);  // zero-filled, the size asked for
    // The child has to hang under the root before `CreateAppTree` runs, since the lookup below
    // expects to find it in the tree built from `root_`.
    ASSERT_EQ(child_->AddItemToFolder(root_), S_OK);
    SysFreeString(rootName);
    SysFreeString(childName);
    SysFreeString(childFull);
    app_ = tl::wia::CreateAppTree(root_);
    ASSERT_NE(app_, nullptr);
    // The case differs on purpose from the name the child was created with, `0000\Root\Top`, so
    // this also shows that the lookup ignores case.
    top_ = tl::wia::FindAppItem(app_, u"0000\\ROOT\\top");
    ASSERT_NE(top_, nullptr);
    Install();
  }
  void TearDown() override {
    // The application tree goes first because it was built over the driver items. The test then
    // drops its own reference to the child, unlinks the tree and releases the root; only after
    // that can the counts be back at their starting values.
    tl::wia::DestroyAppTree(app_);
    child_->Release();
    root_->UnlinkItemTree(WiaItemTypeDisconnected);
    root_->Release();
    EXPECT_EQ(tl::wia::LiveDriverItems(), itemsBefore_);
    EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), blocksBefore_);
  }

  // The child's table: id, initial value, attributes.
  void Install() {
    struct Row {
      PROPID id;
      const char16_t* name;
      LONG value;
      WIA_PROPERTY_INFO info;
    };
    // The nominal value is separate from the current one: the horizontal extent has nominal 2550
    // but starts at 850.
    auto range = [](ULONG access, LONG min, LONG nom, LONG max, LONG inc) {
      WIA_PROPERTY_INFO i = {};
      i.lAccessFlags = access | WIA_PROP_RANGE;
      i.vt = VT_I4;
      i.ValidVal.Range = {min, nom, max, inc};
      return i;
    };
    auto list = [](const LONG* values, LONG n, LONG nom) {
      WIA_PROPERTY_INFO i = {};
      i.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
      i.vt = VT_I4;
      i.ValidVal.List.cNumList = n;
      i.ValidVal.List.Nom = nom;
      i.ValidVal.List.pList = reinterpret_cast<BYTE*>(const_cast<LONG*>(values));
      return i;
    };
    // `bits` is the mask of permitted bits. With 0x30007 the value 0x10002 fits, since bits 1 and
    // 16 are both in the mask, while 0x8 is bit 3 and does not.
    auto flag = [](LONG nom, LONG bits) {
      WIA_PROPERTY_INFO i = {};
      i.lAccessFlags = WIA_PROP_RW | WIA_PROP_FLAG;
      i.vt = VT_I4;
      i.ValidVal.Flag = {nom, bits};
      return i;
    };
    // Carries no valid values, so validation has nothing to compare with. The read-only access
    // flag does not stop `wiasWritePropLong`, which a later test uses to store -5 here.
    WIA_PROPERTY_INFO ro = {};
    ro.lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
    ro.vt = VT_I4;
    // The position and extent limits match a bed of 8500 by 11700 thousandths of an inch at 300
    // dpi: 8500 * 300 / 1000 = 2550 and 11700 * 300 / 1000 = 3510. The largest positions are 16
    // less, 2534 and 3494, which leaves room for the smallest extent.
    std::vector<Row> rows = {
        {WIA_IPS_XRES, u"Horizontal Resolution", 300, range(WIA_PROP_RW, 50, 300, 600, 1)},
        {WIA_IPS_YRES, u"Vertical Resolution", 300, range(WIA_PROP_RW, 50, 300, 600, 1)},
        {WIA_IPS_XPOS, u"Horizontal Start Position", 0, range(WIA_PROP_RW, 0, 0, 2534, 1)},
        {WIA_IPS_YPOS, u"Vertical Start Position", 0, range(WIA_PROP_RW, 0, 0, 3494, 1)},
        {WIA_IPS_XEXTENT, u"Horizontal Extent", 850, range(WIA_PROP_RW, 16, 2550, 2550, 1)},
        {WIA_IPS_YEXTENT, u"Vertical Extent", 1170, range(WIA_PROP_RW, 16, 3510, 3510, 1)},
        {WIA_IPA_DATATYPE, u"Data Type", 0, list(kTypes, 3, 0)},
        {WIA_IPA_DEPTH, u"Bits Per Pixel", 1, list(kDepths, 3, 1)},
        {WIA_IPA_TYMED, u"Media Type", TYMED_CALLBACK, list(kTymeds, 2, TYMED_CALLBACK)},
        {WIA_IPS_PHOTOMETRIC_INTERP, u"Photometric Interpretation", 0, flag(1, 1)},
        {WIA_IPS_CUR_INTENT, u"Current Intent", 0, flag(0, 0x30007)},
        {WIA_IPA_MIN_BUFFER_SIZE, u"Buffer Size", 65535, ro},
        {kRangeStep2, u"Stepped", 50, range(WIA_PROP_RW, 50, 50, 60, 2)},
        {WIA_IPA_FORMAT, u"Format", 0, {}},
        {WIA_IPA_ITEM_NAME, u"Item Name", 0, {}},
    };
    std::vector<PROPID> ids;
    std::vector<LPOLESTR> names;
    for (const Row& r : rows) {
      ids.push_back(r.id);
      names.push_back(const_cast<LPOLESTR>(r.name));
    }
    // Names come first because this call gives the item its properties; a write to an id the item
    // does not have is refused.
    ASSERT_EQ(wiasSetItemPropNames(top_, static_cast<LONG>(ids.size()), ids.data(), names.data()), S_OK);
    std::vector<PROPSPEC> specs;
    std::vector<PROPVARIANT> values;
    std::vector<WIA_PROPERTY_INFO> infos;
    for (const Row& r : rows) {
      // These two hold a GUID and a string, so they cannot join the batch of `VT_I4` values and
      // are written separately below.
      if (r.id == WIA_IPA_FORMAT || r.id == WIA_IPA_ITEM_NAME) continue;
      specs.push_back(Spec(r.id));
      PROPVARIANT v;
      PropVariantInit(&v);
      v.vt = VT_I4;
      v.lVal = r.value;
      values.push_back(v);
      infos.push_back(r.info);
    }
    // `specs`, `values` and `infos` run in parallel: entry i of each comes from the same row, so a
    // row skipped above must be skipped in all three.
    ASSERT_EQ(wiasWriteMultiple(top_, static_cast<LONG>(specs.size()), specs.data(), values.data()), S_OK);
    ASSERT_EQ(wiasSetItemPropAttribs(top_, static_cast<LONG>(specs.size()), specs.data(), infos.data()), S_OK);
    ASSERT_EQ(wiasWritePropGuid(top_, WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP), S_OK);
    // With a single GUID in the list, writing `WiaImgFmt_BMP` succeeds but validating it fails
    // until `wiasUpdateValidFormat` puts another list in place.
    GUID fmts[1] = {WiaImgFmt_MEMORYBMP};
    WIA_PROPERTY_INFO fi = {};
    fi.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    fi.vt = VT_CLSID;
    fi.ValidVal.ListGuid = {1, WiaImgFmt_MEMORYBMP, fmts};
    PROPSPEC fs = Spec(WIA_IPA_FORMAT);
    ASSERT_EQ(wiasSetItemPropAttribs(top_, 1, &fs, &fi), S_OK);
    BSTR name = B(u"Top");
    ASSERT_EQ(wiasWritePropStr(top_, WIA_IPA_ITEM_NAME, name), S_OK);
    // The string is freed here, yet a later test reads `Top` back, so the item has to keep a copy
    // of its own.
    SysFreeString(name);
  }

  // Passes TRUE for must-exist, so an absent property fails the test instead of reading as 0. It
  // uses `EXPECT_EQ` because the fatal `ASSERT_EQ` cannot be used in a function that returns a
  // value.
  LONG Long(PROPID id) {
    LONG v = -12345;
    EXPECT_EQ(wiasReadPropLong(top_, id, &v, nullptr, TRUE), S_OK) << id;
    return v;
  }

  FakeMiniDrv mini_;
  // The test owns one reference to each of these and gives it back in `TearDown`.
  IWiaDrvItem* root_ = nullptr;
  IWiaDrvItem* child_ = nullptr;
  // Only `app_` is destroyed; `top_` points into the same tree and must not be used after that.
  BYTE* app_ = nullptr;
  BYTE* top_ = nullptr;
  ULONG blocksBefore_ = 0;
  long itemsBefore_ = 0;
};

TEST_F(WiasTest, ItemsAndTheirTree) {
  LONG type = 0;
  ASSERT_EQ(wiasGetItemType(top_, &type), S_OK);
  // Image 0x1, file 0x2 and device 0x40 give 0x43. The root's folder 0x4, root 0x8 and device 0x40
  // give 0x4C.
  EXPECT_EQ(type, 0x43);
  ASSERT_EQ(wiasGetItemType(app_, &type), S_OK);
  EXPECT_EQ(type, 0x4C);
  BYTE* root = nullptr;
  ASSERT_EQ(wiasGetRootItem(top_, &root), S_OK);
  EXPECT_EQ(root, app_);
  IWiaDrvItem* drv = nullptr;
  ASSERT_EQ(wiasGetDrvItem(top_, &drv), S_OK);
  EXPECT_EQ(drv, child_);
  IWiaDrvItem* found = nullptr;
  BSTR full = B(u"0000\\Root\\Top");
  ASSERT_EQ(root_->FindItemByName(0, full, &found), S_OK);
  EXPECT_EQ(found, child_);
  // `FindItemByName` hands out a reference of its own; without this release the item would outlive
  // `TearDown` and its live count would be off.
  found->Release();
  SysFreeString(full);
  // A second folder, a loop and a foreign item are refused.
  EXPECT_EQ(child_->AddItemToFolder(root_), E_INVALIDARG);
  EXPECT_EQ(root_->AddItemToFolder(child_), E_INVALIDARG);
  FakeMiniDrv notAnItem;
  EXPECT_EQ(child_->AddItemToFolder(reinterpret_cast<IWiaDrvItem*>(&notAnItem)), E_INVALIDARG);
  // Foreign and null contexts never reach an item.
  int onStack[64] = {};
  LONG v = 7;
  for (BYTE* bad : {static_cast<BYTE*>(nullptr), reinterpret_cast<BYTE*>(onStack)}) {
    EXPECT_EQ(wiasGetItemType(bad, &type), E_INVALIDARG);
    EXPECT_EQ(wiasReadPropLong(bad, WIA_IPS_XRES, &v, nullptr, FALSE), E_INVALIDARG);
    EXPECT_EQ(wiasWritePropLong(bad, WIA_IPS_XRES, 1), E_INVALIDARG);
    EXPECT_EQ(wiasValidateItemProperties(bad, 0, nullptr), E_INVALIDARG);
  }
  BSTR n = B(u"x");
  EXPECT_EQ(wiasCreateDrvItem(0, n, n, &mini_, -1, nullptr, &found), E_INVALIDARG);
  // `found` still held the child's address from the search above, so null here shows that a failed
  // creation clears the output.
  EXPECT_EQ(found, nullptr);
  SysFreeString(n);
}

TEST_F(WiasTest, ReadsAndWritesKeepEachPropertysType) {
  // Both start at 5 so that the zeros checked below must have been written by the call.
  LONG v = 5, old = 5;
  EXPECT_EQ(wiasReadPropLong(top_, 999999, &v, &old, FALSE), S_FALSE);  // absent, may be
  EXPECT_EQ(v, 0);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(wiasReadPropLong(top_, 999999, &v, nullptr, TRUE), E_INVALIDARG);          // absent, must exist
  EXPECT_EQ(wiasReadPropLong(top_, WIA_IPA_FORMAT, &v, nullptr, TRUE), E_INVALIDARG);  // a GUID
  GUID g;
  EXPECT_EQ(wiasReadPropGuid(top_, WIA_IPA_FORMAT, &g, nullptr, TRUE), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, WiaImgFmt_MEMORYBMP));
  EXPECT_EQ(wiasReadPropGuid(top_, WIA_IPS_XRES, &g, nullptr, TRUE), E_INVALIDARG);
  BSTR s = nullptr;
  ASSERT_EQ(wiasReadPropStr(top_, WIA_IPA_ITEM_NAME, &s, nullptr, TRUE), S_OK);
  EXPECT_EQ(std::u16string(s), u"Top");
  SysFreeString(s);
  EXPECT_EQ(wiasWritePropLong(top_, WIA_IPA_FORMAT, 1), E_INVALIDARG);
  EXPECT_EQ(wiasWritePropGuid(top_, WIA_IPS_XRES, WiaImgFmt_BMP), E_INVALIDARG);
  EXPECT_EQ(wiasWritePropLong(top_, 999999, 1), E_INVALIDARG);
  // None of the refused writes above may have disturbed a property that was valid before.
  EXPECT_EQ(Long(WIA_IPS_XRES), 300);
  // A batch with one value of the wrong type writes none of them.
  PROPSPEC specs[2] = {Spec(WIA_IPS_XRES), Spec(WIA_IPA_FORMAT)};
  PROPVARIANT values[2];
  PropVariantInit(&values[0]);
  PropVariantInit(&values[1]);
  values[0].vt = VT_I4;
  values[0].lVal = 600;
  values[1].vt = VT_I4;
  values[1].lVal = 1;
  // The good value stands first in the batch. A function that wrote as it went would leave 600
  // behind; still reading 300 shows that the types are checked before anything is stored.
  EXPECT_EQ(wiasWriteMultiple(top_, 2, specs, values), E_INVALIDARG);
  EXPECT_EQ(Long(WIA_IPS_XRES), 300);
  // By name as well as by id.
  PROPSPEC byName;
  byName.ulKind = PRSPEC_LPWSTR;
  // Written in lower case, while the table has `Horizontal Resolution`, so names match without
  // regard to case. The count of 1 uses just `values[0]`, the 600 that the batch above did not
  // store.
  byName.lpwstr = const_cast<LPOLESTR>(u"horizontal resolution");
  EXPECT_EQ(wiasWriteMultiple(top_, 1, &byName, values), S_OK);
  EXPECT_EQ(Long(WIA_IPS_XRES), 600);
  // Attributes whose counts or types do not fit are refused.
  WIA_PROPERTY_INFO bad = {};
  bad.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
  bad.vt = VT_I4;
  bad.ValidVal.List.cNumList = -1;
  EXPECT_EQ(wiasSetItemPropAttribs(top_, 1, specs, &bad), E_INVALIDARG);
  bad.ValidVal.List.cNumList = 3;  // and no list
  EXPECT_EQ(wiasSetItemPropAttribs(top_, 1, specs, &bad), E_INVALIDARG);
  bad.lAccessFlags = WIA_PROP_RW | WIA_PROP_RANGE;
  bad.vt = VT_BSTR;
  EXPECT_EQ(wiasSetItemPropAttribs(top_, 1, specs, &bad), E_INVALIDARG);
  EXPECT_EQ(wiasSetValidListLong(top_, WIA_IPA_FORMAT, 1, 0, &v), E_INVALIDARG);
}

TEST_F(WiasTest, ValuesAreCheckedAgainstTheirValidValues) {
  // For the stepped range, 52 - 50 is a multiple of the step 2 and passes, while 51 - 50 = 1 is
  // not.
  struct Case {
    PROPID id;
    LONG value;
    HRESULT expected;
    const char* why;
  } cases[] = {
      {WIA_IPS_XRES, 600, S_OK, "range maximum"},
      {WIA_IPS_XRES, 601, E_INVALIDARG, "above the range"},
      {WIA_IPS_XRES, 49, E_INVALIDARG, "below the range"},
      {kRangeStep2, 52, S_OK, "on the step"},
      {kRangeStep2, 51, E_INVALIDARG, "between steps"},
      {WIA_IPA_DEPTH, 8, S_OK, "in the list"},
      {WIA_IPA_DEPTH, 4, E_INVALIDARG, "not in the list"},
      {WIA_IPS_CUR_INTENT, 0x10002, S_OK, "flag bits within the valid bits"},
      {WIA_IPS_CUR_INTENT, 0x8, E_INVALIDARG, "a flag bit outside them"},
      {WIA_IPA_MIN_BUFFER_SIZE, -5, S_OK, "no valid values to check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Writing checks the type but not the valid values, so even 601 is stored with `S_OK`; only
    // the validation below judges it.
    ASSERT_EQ(wiasWritePropLong(top_, c.id, c.value), S_OK);
    // The vertical resolution stays valid at 300 and comes first, so a check that stopped after
    // one property would miss the bad second one. Bad values left by earlier cases do no harm,
    // because only the named properties are validated.
    PROPSPEC s[2] = {Spec(WIA_IPS_YRES), Spec(c.id)};
    EXPECT_EQ(wiasValidateItemProperties(top_, 2, s), c.expected);
  }
  PROPSPEC missing = Spec(999999);
  EXPECT_EQ(wiasValidateItemProperties(top_, 1, &missing), E_INVALIDARG);
  ASSERT_EQ(wiasWritePropGuid(top_, WIA_IPA_FORMAT, WiaImgFmt_BMP), S_OK);
  PROPSPEC f = Spec(WIA_IPA_FORMAT);
  EXPECT_EQ(wiasValidateItemProperties(top_, 1, &f), E_INVALIDARG);  // not in the GUID list
}

TEST_F(WiasTest, ScanRectFollowsResolutionAndBed) {
  struct Bed {
    LONG width, height;
  } beds[] = {{8500, 11700}, {8500, 14000}, {8500, 13800}};
  WIA_PROPERTY_CONTEXT ctx;
  ASSERT_EQ(wiasCreatePropContext(0, nullptr, 0, nullptr, &ctx), S_OK);
  for (LONG dpi : {75, 300, 600}) {
    for (const Bed& bed : beds) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi, bed " + std::to_string(bed.width) + "x" + std::to_string(bed.height));
      ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XRES, dpi), S_OK);
      ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_YRES, dpi), S_OK);
      ASSERT_EQ(wiasUpdateScanRect(top_, &ctx, bed.width, bed.height), S_OK);
      // Multiplying before dividing keeps the fraction of an inch: 8500 * 75 / 1000 is 637, cut
      // down from 637.5, where dividing first would give 600.
      LONG x = bed.width * dpi / 1000, y = bed.height * dpi / 1000;
      // Ranges as the item reports them: position 0..largest-16, extent 16..largest.
      struct Expect {
        PROPID id;
        LONG min, max;
      } expect[] = {
          {WIA_IPS_XPOS, 0, x - 16}, {WIA_IPS_XEXTENT, 16, x}, {WIA_IPS_YPOS, 0, y - 16}, {WIA_IPS_YEXTENT, 16, y}};
      for (const Expect& e : expect) {
        SCOPED_TRACE(e.id);
        PROPSPEC s = Spec(e.id);
        // The limits are probed by writing to the property itself, so its value is saved and put
        // back; otherwise the next `wiasUpdateScanRect` would start from a probe value.
        LONG keep = Long(e.id);
        ASSERT_EQ(wiasWritePropLong(top_, e.id, e.max), S_OK);
        EXPECT_EQ(wiasValidateItemProperties(top_, 1, &s), S_OK);
        ASSERT_EQ(wiasWritePropLong(top_, e.id, e.max + 1), S_OK);
        EXPECT_EQ(wiasValidateItemProperties(top_, 1, &s), E_INVALIDARG);
        ASSERT_EQ(wiasWritePropLong(top_, e.id, e.min), S_OK);
        EXPECT_EQ(wiasValidateItemProperties(top_, 1, &s), S_OK);
        ASSERT_EQ(wiasWritePropLong(top_, e.id, keep), S_OK);
      }
      if (dpi == 300 && bed.height == 11700) {
        EXPECT_EQ(y - 16, 3494);
      }
      if (dpi == 300 && bed.height == 13800) {
        EXPECT_EQ(y, 4140);
      }
    }
  }
  // Values are folded into the new ranges: the position first, then the extent.
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XRES, 600), S_OK);
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XPOS, 4000), S_OK);
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XEXTENT, 5000), S_OK);
  ASSERT_EQ(wiasUpdateScanRect(top_, &ctx, 8500, 11700), S_OK);
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XRES, 300), S_OK);
  // Halving the resolution narrows the bed from 5100 to 2550 pixels. Position 4000 is cut to 2550
  // - 16 = 2534, and the extent gets the 2550 - 2534 = 16 that remain.
  ASSERT_EQ(wiasUpdateScanRect(top_, &ctx, 8500, 11700), S_OK);
  EXPECT_EQ(Long(WIA_IPS_XPOS), 2534);
  EXPECT_EQ(Long(WIA_IPS_XEXTENT), 16);
  EXPECT_EQ(wiasUpdateScanRect(top_, &ctx, -1, 11700), E_INVALIDARG);
  EXPECT_EQ(wiasUpdateScanRect(top_, nullptr, 8500, 11700), E_INVALIDARG);
  wiasFreePropContext(&ctx);
}

TEST_F(WiasTest, ImageInformationForEachDepthAndFormat) {
  // Headers are a 40-byte info header plus 4 bytes for each palette entry: 40 + 2 * 4 = 48 at 1
  // bit, 40 + 256 * 4 = 1064 at 8 bits and no palette at 24. The file format adds its 14-byte file
  // header, giving 62, 1078 and 54.
  struct Case {
    LONG depth;
    GUID format;
    LONG tymed;
    LONG header;
  } cases[] = {
      {1, WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 48},  {8, WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 1064},
      {24, WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 40}, {1, WiaImgFmt_BMP, TYMED_FILE, 62},
      {8, WiaImgFmt_BMP, TYMED_FILE, 1078},          {24, WiaImgFmt_BMP, TYMED_FILE, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, header " + std::to_string(c.header));
    ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_DEPTH, c.depth), S_OK);
    ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_TYMED, c.tymed), S_OK);
    ASSERT_EQ(wiasWritePropGuid(top_, WIA_IPA_FORMAT, c.format), S_OK);
    for (LONG photometric : {0, 1}) {
      ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_PHOTOMETRIC_INTERP, photometric), S_OK);
      // The buffer holds the largest header, 1078 bytes, but not the image, and the 0xEE filler
      // shows where writing stopped.
      std::vector<BYTE> buffer(2048, 0xEE);
      MINIDRV_TRANSFER_CONTEXT t = {};
      t.lSize = sizeof t;
      t.pTransferBuffer = buffer.data();
      t.lBufferSize = static_cast<LONG>(buffer.size());
      ASSERT_EQ(wiasGetImageInformation(top_, WIA_INIT_CONTEXT, &t), S_OK);
      // Rows are padded to 4 bytes: 850 pixels take 108 bytes at 1 bit, 852 at 8 bits and 2552 at
      // 24 bits.
      LONG row = (850 * c.depth + 31) / 32 * 4;
      EXPECT_EQ(t.lWidthInPixels, 850);
      EXPECT_EQ(t.lLines, 1170);
      EXPECT_EQ(t.lDepth, c.depth);
      EXPECT_EQ(t.tymed, c.tymed);
      EXPECT_EQ(t.cbWidthInBytes, row);
      EXPECT_EQ(t.lImageSize, row * 1170);
      EXPECT_EQ(t.lHeaderSize, c.header);
      EXPECT_EQ(t.lItemSize, c.header + row * 1170);
      EXPECT_EQ(buffer[c.header], 0xEE);  // nothing past the header
      const BYTE* info = buffer.data();
      if (c.tymed == TYMED_FILE) {
        EXPECT_EQ(memcmp(info, "BM", 2), 0);
        uint32_t size, offBits;
        memcpy(&size, info + 2, 4);
        memcpy(&offBits, info + 10, 4);
        EXPECT_EQ(size, static_cast<uint32_t>(t.lItemSize));
        EXPECT_EQ(offBits, static_cast<uint32_t>(c.header));
        // Skips the file header, so the offsets below count from the info header in both formats.
        info += 14;
      }
      int32_t biSize, height;
      uint16_t bits;
      memcpy(&biSize, info, 4);
      memcpy(&height, info + 8, 4);
      memcpy(&bits, info + 14, 2);
      EXPECT_EQ(biSize, 40);
      EXPECT_EQ(height, 1170);  // positive: bottom-up
      EXPECT_EQ(bits, c.depth);
      if (c.depth == 1) {
        BYTE first = photometric ? 0xFF : 0x00;  // 0: black then white
        EXPECT_EQ(info[40], first);
        // The second palette entry, 4 bytes on, must be the inverse of the first.
        EXPECT_EQ(info[44], first ^ 0xFF);
      }
      if (c.depth == 8) {
        // The 8-bit palette is a grey ramp in which entry i holds i, whichever photometric value
        // is set.
        EXPECT_EQ(info[40 + 4 * 200], 200);
      }
    }
  }
  MINIDRV_TRANSFER_CONTEXT t = {};
  std::vector<BYTE> tiny(20);
  t.pTransferBuffer = tiny.data();
  t.lBufferSize = 20;
  // The loop left the item at 24 bits in the file format, whose 54-byte header is more than these
  // 20 bytes.
  EXPECT_EQ(wiasGetImageInformation(top_, WIA_INIT_CONTEXT, &t), E_INVALIDARG);  // header would not fit
  // With no buffer, the size check cannot be what makes the next calls fail.
  t.pTransferBuffer = nullptr;
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_DEPTH, 4), S_OK);
  EXPECT_EQ(wiasGetImageInformation(top_, WIA_INIT_CONTEXT, &t), E_INVALIDARG);  // a depth it does not know
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_DEPTH, 8), S_OK);
  // Without `WIA_INIT_CONTEXT` the format is taken from the context and not from the item, so the
  // unknown GUID is put here. Depth went back to 8 first so that the format is the only fault.
  t.guidFormatID = IID_IUnknown;
  EXPECT_EQ(wiasGetImageInformation(top_, 0, &t), E_INVALIDARG);  // a format it does not know
}

TEST_F(WiasTest, ValidFormatsFollowTheMedium) {
  WIA_PROPERTY_CONTEXT ctx;
  ASSERT_EQ(wiasCreatePropContext(0, nullptr, 0, nullptr, &ctx), S_OK);
  // The medium has to be set before the update, which keeps the driver's formats for that medium.
  // The current memory bitmap is not among the file formats, so it is replaced.
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_TYMED, TYMED_FILE), S_OK);
  ASSERT_EQ(wiasUpdateValidFormat(top_, &ctx, &mini_), S_OK);
  GUID g;
  ASSERT_EQ(wiasReadPropGuid(top_, WIA_IPA_FORMAT, &g, nullptr, TRUE), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, WiaImgFmt_BMP));  // folded into the file formats
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_TYMED, TYMED_CALLBACK), S_OK);
  ASSERT_EQ(wiasUpdateValidFormat(top_, &ctx, &mini_), S_OK);
  ASSERT_EQ(wiasReadPropGuid(top_, WIA_IPA_FORMAT, &g, nullptr, TRUE), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, WiaImgFmt_MEMORYBMP));
  // What a driver hands back that cannot be right is refused.
  mini_.count = 100000;
  // The array has two entries, so the count must be refused before anyone walks it.
  EXPECT_EQ(wiasUpdateValidFormat(top_, &ctx, &mini_), E_INVALIDARG);
  mini_.count = 2;
  mini_.nullList = true;
  EXPECT_EQ(wiasUpdateValidFormat(top_, &ctx, &mini_), E_INVALIDARG);
  mini_.nullList = false;
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_TYMED, TYMED_HGLOBAL), S_OK);
  EXPECT_EQ(wiasUpdateValidFormat(top_, &ctx, &mini_), E_INVALIDARG);  // no format for that medium
  wiasFreePropContext(&ctx);
}

TEST_F(WiasTest, PropertyContextsOfAValidation) {
  // Written before the scope opens, so 150 is what the validation must report as the old value.
  ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XRES, 150), S_OK);
  {
    tl::wia::ValidationScope scope(top_);
    ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XRES, 200), S_OK);  // as an application's write would
    PROPSPEC written = Spec(WIA_IPS_XRES);
    WIA_PROPERTY_CONTEXT ctx;
    // Naming the property in the context is what marks it as changed.
    ASSERT_EQ(wiasCreatePropContext(1, &written, 0, nullptr, &ctx), S_OK);
    BOOL changed = FALSE;
    ASSERT_EQ(wiasIsPropChanged(WIA_IPS_XRES, &ctx, &changed), S_OK);
    EXPECT_TRUE(changed);
    ASSERT_EQ(wiasIsPropChanged(WIA_IPA_DEPTH, &ctx, &changed), S_OK);  // one the validation may derive
    EXPECT_FALSE(changed);
    ASSERT_EQ(wiasWritePropLong(top_, WIA_IPA_DEPTH, 8), S_OK);  // a write inside the validation marks it
    ASSERT_EQ(wiasIsPropChanged(WIA_IPA_DEPTH, &ctx, &changed), S_OK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(wiasIsPropChanged(999999, &ctx, &changed), E_INVALIDARG);
    EXPECT_EQ(wiasSetPropChanged(999999, &ctx, TRUE), E_INVALIDARG);
    // The mark can be cleared by hand; the depth itself keeps its new value 8.
    ASSERT_EQ(wiasSetPropChanged(WIA_IPA_DEPTH, &ctx, FALSE), S_OK);
    ASSERT_EQ(wiasIsPropChanged(WIA_IPA_DEPTH, &ctx, &changed), S_OK);
    EXPECT_FALSE(changed);
    WIAS_CHANGED_VALUE_INFO info;
    ASSERT_EQ(wiasGetChangedValueLong(top_, &ctx, FALSE, WIA_IPS_XRES, &info), S_OK);
    EXPECT_TRUE(info.bChanged);
    EXPECT_EQ(info.Current.lVal, 200);
    EXPECT_EQ(info.Old.lVal, 150);  // the value from before the validation began
    ASSERT_EQ(wiasWritePropLong(top_, WIA_IPS_XRES, 700), S_OK);
    // 700 lies above the range's 600, so this call refuses it; passing TRUE in the next one skips
    // that check and returns the value as it stands.
    EXPECT_EQ(wiasGetChangedValueLong(top_, &ctx, FALSE, WIA_IPS_XRES, &info), E_INVALIDARG);
    EXPECT_EQ(wiasGetChangedValueLong(top_, &ctx, TRUE, WIA_IPS_XRES, &info), S_OK);
    ASSERT_EQ(wiasFreePropContext(&ctx), S_OK);
    // A context made outside any write knows nothing of the item's names.
  }
  LONG v, old;
  ASSERT_EQ(wiasReadPropLong(top_, WIA_IPS_XRES, &v, &old, TRUE), S_OK);
  EXPECT_EQ(old, v);  // outside a validation the old value is the value
  PROPSPEC byName;
  byName.ulKind = PRSPEC_LPWSTR;
  byName.lpwstr = const_cast<LPOLESTR>(u"Horizontal Resolution");
  WIA_PROPERTY_CONTEXT ctx;
  // The call takes no item, so outside a validation there is nothing to look the name up in, even
  // though the name is a valid one for `top_`.
  EXPECT_EQ(wiasCreatePropContext(1, &byName, 0, nullptr, &ctx), E_INVALIDARG);
}

}  // namespace
