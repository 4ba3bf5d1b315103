// The WIA minidrivers' IWiaMiniDrv half (wiascanb and wiascana) over the
// engine double placed in the test's root and the service's item functions:
// the item tree and device commands, the capability and format lists, the
// small methods, locking and power events, and the item properties.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_double.h"
#include "pack.h"
#include "scandevice.h"
#include "tltest.h"
#include "wiaservc/items.h"
#include "win/oleauto.h"
#include "windows.h"

namespace {

// Signature of the COM entry point that SetUp() looks up in the driver library by name with
// GetProcAddress. The test links against no driver library, so one binary can load either one.
typedef HRESULT(WINAPI* PFN_DllGetClassObject)(REFCLSID, REFIID, void**);

// The last component is the model name padded with spaces to 16 characters, the same 16 bytes
// SetUp() stores as the DeviceKey value. Shorten the padding in one place and the driver and the
// tests would work on different registry keys.
const char kDeviceKey[] = "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices\\NS-RK5          ";

// Narrows UTF-16 for comparison with plain literals. Units from 0x80 up become '?', so this suits
// ASCII names and would make two different accented texts look alike. A null pointer gives an
// empty string.
std::string Utf8(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s < 0x80 ? *s : '?');
  return out;
}
std::string Utf8(BSTR s) { return s ? Utf8(static_cast<const char16_t*>(s)) : std::string(); }

// A still-image client that counts its locks.
class FakeStiDevice final : public IStiDevice {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // A successful query takes a reference, as COM requires, so a driver that queries the client
    // and forgets to release it shows up in the reference check in TearDown().
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStiDevice)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the object is a member of the fixture. The count is
  // kept purely for checking.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Initialize(HINSTANCE, LPCWSTR, DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP GetCapabilities(PSTI_DEV_CAPS) override { return S_OK; }
  STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS) override { return S_OK; }
  STDMETHODIMP DeviceReset() override { return S_OK; }
  STDMETHODIMP Diagnostic(LPSTI_DIAG) override { return S_OK; }
  STDMETHODIMP Escape(STI_RAW_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return S_OK; }
  STDMETHODIMP GetLastError(LPDWORD) override { return S_OK; }
  // Counts every attempt, also one answered with a failure, and keeps the last time limit so that
  // a test can check what the driver asked for. The answer comes from lockResult, which a test may
  // change between calls.
  STDMETHODIMP LockDevice(DWORD ms) override {
    lockTimeout = ms;
    ++locks;
    return lockResult;
  }
  STDMETHODIMP UnLockDevice() override {
    ++unlocks;
    return S_OK;
  }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP Subscribe(LPSTISUBSCRIBE) override { return E_NOTIMPL; }
  STDMETHODIMP GetLastNotificationData(LPSTINOTIFY) override { return E_NOTIMPL; }
  STDMETHODIMP UnSubscribe() override { return E_NOTIMPL; }
  STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO*) override { return E_NOTIMPL; }
  // Starts at 1 for the fixture's own reference. Once the driver object is gone the count has to
  // be back at 1.
  ULONG refs = 1;
  int locks = 0, unlocks = 0;
  DWORD lockTimeout = 0;
  HRESULT lockResult = S_OK;
};

// The device control handed to the driver's Initialize(). It offers a port name and accepts set-up
// and log calls; raw reads, writes and device control answer E_NOTIMPL, so no traffic can pass
// through it to a device.
class TestControl final : public IStiDeviceControl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed reference counts: the fixture owns the object and it outlives each driver object made
  // with it, so nothing here depends on balanced calls.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetLastError(LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetMyDevicePortName(LPWSTR buf, DWORD cch) override {
    const char16_t port[] = u"\\\\.\\Usbscan0";
    // The limit is in characters and includes the terminator: the name has 12 characters, so a
    // buffer of 13 is accepted and one of 12 is refused. The copy below then moves 26 bytes.
    if (cch < sizeof port / 2) return E_OUTOFMEMORY;
    memcpy(buf, port, sizeof port);
    return S_OK;
  }
  STDMETHODIMP GetMyDeviceHandle(LPHANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP GetMyDeviceOpenMode(LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return S_OK; }
};

// The caller owns the result and must free it with SysFreeString.
BSTR Bstr(const char16_t* s) { return SysAllocString(s); }

// Fixture that runs each test once per driver library, the parameter being the library's file
// name. It loads the library over the engine double, makes one driver object through COM and
// starts it, but builds no item tree. Tests that need items call Items(), and tests that need only
// the driver's tree call InitWia().
class Mini : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Both engine names lead to the same double, and the links must exist before the driver is
    // loaded and started, or it would find no engine to bind to. The tests reach the double's
    // controls through the handle opened under the first name, whichever driver runs.
    tltest::LinkRootFile("c/WINDOWS/system32/scanlowb.DLL", tltest::Program("stidrv_engine_double.so"));
    tltest::LinkRootFile("c/WINDOWS/system32/scanlowa.DLL", tltest::Program("stidrv_engine_double.so"));
    engine = LoadLibraryA("scanlowb.DLL");
    ASSERT_NE(engine, nullptr);
    reset = reinterpret_cast<PFN_DoubleReset>(reinterpret_cast<void*>(GetProcAddress(engine, "DoubleReset")));
    journal = reinterpret_cast<PFN_DoubleJournal>(reinterpret_cast<void*>(GetProcAddress(engine, "DoubleJournal")));
    ASSERT_TRUE(reset && journal);
    reset();
    module = LoadLibraryA(GetParam());
    ASSERT_NE(module, nullptr);
    auto get =
        reinterpret_cast<PFN_DllGetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    IClassFactory* f = nullptr;
    // The same class id is asked of both libraries. What makes a run a model A run is the library
    // loaded, which is also what ModelA() looks at.
    ASSERT_EQ(get(CLSID_ScannerModelB, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&usd)), S_OK);
    f->Release();
    ASSERT_EQ(usd->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&mini)), S_OK);
    usd->Release();  // the mini face holds the object now

    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\WiaTests\\0000\\DeviceData", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    // Sixteen bytes without a terminator: six letters and ten spaces, matching the tail of
    // kDeviceKey.
    RegSetValueExA(key, "DeviceKey", 0, REG_BINARY, reinterpret_cast<const BYTE*>("NS-RK5          "), 16);
    RegCloseKey(key);
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\WiaTests\\0000", 0, KEY_READ, &params);
    // usd is still usable although its reference was released above, because mini keeps the same
    // object alive. It must not be touched once mini is released.
    ASSERT_EQ(usd->Initialize(&control, STI_VERSION, params), S_OK);
    // Each test starts with no stored device values, whatever was under the key until now. A test
    // that needs some adds them with DeviceValues().
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDeviceKey);
  }
  // The order matters. The application tree refers to the driver's items, so it goes first; the
  // last Release() must return 0, which shows that nothing leaked a reference to the driver
  // object; only then can the client's count be judged. The libraries are unloaded at the end,
  // since the object's code lives in them.
  void TearDown() override {
    if (appRoot) tl::wia::DestroyAppTree(appRoot);
    if (mini) {
      EXPECT_EQ(mini->Release(), 0u);
    }
    EXPECT_EQ(sti.refs, 1u) << "the driver gave the client back";
    if (params) RegCloseKey(params);
    if (module) FreeLibrary(module);
    if (engine) FreeLibrary(engine);
  }
  bool ModelA() const { return strcmp(GetParam(), "wiascana.DLL") == 0; }
  // Asks for the length first, then fetches the text into a string one byte longer, which leaves
  // room for the terminator, and cuts that byte off again. The text covers what the engine was
  // asked since the last reset().
  std::string Journal() {
    std::string s(journal(nullptr, 0) + 1, '\0');
    journal(s.data(), static_cast<DWORD>(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
  IWiaDrvItem* InitWia(const char16_t* id = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000",
                       const char16_t* full = u"0000\\Root") {
    BSTR b1 = Bstr(id), b2 = Bstr(full);
    IWiaDrvItem* root = nullptr;
    // Preset to a non-null value so that the check below proves the driver stores null itself. The
    // same goes for err, which starts at -1 and must come back as 0.
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    LONG err = -1;
    // The checks here are EXPECTs because an ASSERT can't be used in a function that returns a
    // value. Callers therefore test the returned root themselves.
    EXPECT_EQ(mini->drvInitializeWia(nullptr, 0, b1, b2, &sti, nullptr, &root, &inner, &err), S_OK);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(inner, nullptr);
    // The strings are freed as soon as the call returns, while tests read names built from them
    // afterwards, so the driver has to keep copies of its own.
    SysFreeString(b1);
    SysFreeString(b2);
    return root;
  }
  // The application tree over the driver's, with both items' properties.
  void Items() {
    IWiaDrvItem* root = InitWia();
    ASSERT_NE(root, nullptr);
    appRoot = tl::wia::CreateAppTree(root);
    ASSERT_NE(appRoot, nullptr);
    BYTE* items[4];
    size_t n = 0;
    tl::wia::ListAppItems(appRoot, items, &n, 4);
    // The list holds the root first and its one child second, which is why index 1 is taken as the
    // item to scan from.
    ASSERT_EQ(n, 2u);
    top = items[1];
    // The name properties are declared on the root before drvInitItemProperties runs on it, as the
    // service would have done, so that their values can be read back afterwards.
    NameProperties(appRoot);
    LONG err = -1;
    ASSERT_EQ(mini->drvInitItemProperties(appRoot, 0, &err), S_OK);
    ASSERT_EQ(mini->drvInitItemProperties(top, 0, &err), S_OK);
    EXPECT_EQ(err, 0);
  }
  // The item names, which the service gives every item.
  static void NameProperties(BYTE* item) {
    PROPID ids[] = {WIA_IPA_ITEM_NAME, WIA_IPA_FULL_ITEM_NAME};
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Item Name"), const_cast<LPOLESTR>(u"Full Item Name")};
    ASSERT_EQ(wiasSetItemPropNames(item, 2, ids, names), S_OK);
  }
  LONG Long(BYTE* item, PROPID id) {
    // An unlikely start value: if the read fails, the caller's comparison fails too instead of
    // matching a leftover zero. The final TRUE makes a missing property an error.
    LONG v = -99999;
    EXPECT_EQ(wiasReadPropLong(item, id, &v, nullptr, TRUE), S_OK) << id;
    return v;
  }
  // Writes as an application does and lets the driver validate.
  HRESULT Write(BYTE* item, std::vector<std::pair<PROPID, LONG>> values) {
    // The scope is opened before the first write so that it can bring back the old values. When
    // the driver refuses the set, Restore() undoes all of its writes together, which is what lets
    // tests check that a refused value changed nothing.
    tl::wia::ValidationScope scope(item);
    std::vector<PROPSPEC> specs;
    for (auto& v : values) {
      HRESULT hr = wiasWritePropLong(item, v.first, v.second);
      if (FAILED(hr)) return hr;
      // The ids go to the driver in the order they were written. That order is significant: model
      // B's root check depends on which property comes first.
      PROPSPEC s;
      s.ulKind = PRSPEC_PROPID;
      s.propid = v.first;
      specs.push_back(s);
    }
    LONG err = -1;
    HRESULT hr = mini->drvValidateItemProperties(item, 0, static_cast<ULONG>(specs.size()), specs.data(), &err);
    if (FAILED(hr)) scope.Restore();
    return hr;
  }
  // Creates the key if needed and sets the given values, leaving others in place. A later call can
  // thus change one name and keep the button count.
  void DeviceValues(const std::vector<std::pair<std::string, std::string>>& texts,
                    const std::vector<std::pair<std::string, std::vector<BYTE>>>& raw) {
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    for (auto& t : texts)
      RegSetValueExA(k, t.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(t.second.c_str()),
                     static_cast<DWORD>(t.second.size() + 1));
    // The registry type follows from the size: four bytes become a REG_DWORD, with the low byte
    // first, so {4, 0, 0, 0} is 4; another length becomes REG_BINARY. This lets a test store a
    // number in an unusual form, such as the two bytes {2, 0}.
    for (auto& r : raw)
      RegSetValueExA(k, r.first.c_str(), 0, r.second.size() == 4 ? REG_DWORD : REG_BINARY, r.second.data(),
                     static_cast<DWORD>(r.second.size()));
    RegCloseKey(k);
  }

  HMODULE engine = nullptr, module = nullptr;
  // Entry points of the double: reset is called to start a test with a clean journal, and journal
  // is read through Journal().
  PFN_DoubleReset reset = nullptr;
  PFN_DoubleJournal journal = nullptr;
  // Not an owning pointer after SetUp(): the object lives by the reference held in mini.
  IStiUSD* usd = nullptr;
  IWiaMiniDrv* mini = nullptr;
  TestControl control;
  FakeStiDevice sti;
  HKEY params = nullptr;
  BYTE* appRoot = nullptr;
  BYTE* top = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Libraries, Mini, ::testing::Values("wiascanb.DLL", "wiascana.DLL"));

// ---- the item tree and the device commands ----

TEST_P(Mini, TheFirstInitialisationBuildsTheTreeAndLaterOnesKeepIt) {
  IWiaDrvItem* root = InitWia();
  ASSERT_NE(root, nullptr);
  LONG flags = 0;
  EXPECT_EQ(root->GetItemFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0x4C);
  BSTR name = nullptr;
  root->GetFullItemName(&name);
  // The driver's root item carries no device name here, while its child's full name starts with
  // the device part taken from the first initialisation.
  EXPECT_EQ(Utf8(name), "\\Root");
  SysFreeString(name);
  IWiaDrvItem* child = nullptr;
  ASSERT_EQ(root->GetFirstChildItem(&child), S_OK);
  child->GetItemFlags(&flags);
  EXPECT_EQ(flags, 0x43);
  child->GetItemName(&name);
  EXPECT_EQ(Utf8(name), "Top");
  SysFreeString(name);
  child->GetFullItemName(&name);
  EXPECT_EQ(Utf8(name), "0000\\Root\\Top");
  SysFreeString(name);
  BYTE* spec = nullptr;
  ASSERT_EQ(child->GetDeviceSpecContext(&spec), S_OK);
  DWORD size = 0;
  // The item's private context begins with its own size, 324 bytes, and the rest starts out zero.
  // The bytes are copied out because the pointer is to raw memory.
  memcpy(&size, spec, 4);
  EXPECT_EQ(size, 324u);
  for (int i = 4; i < 324; ++i) ASSERT_EQ(spec[i], 0) << i;
  child->Release();

  // A second call with other names returns the same tree, still named by the first.
  IWiaDrvItem* again = InitWia(u"{X}\\0009", u"0009\\Root");
  // Pointer equality is the point: a second tree would leave earlier callers with items of a tree
  // the driver no longer uses.
  EXPECT_EQ(again, root);
  ASSERT_EQ(again->GetFirstChildItem(&child), S_OK);
  child->GetFullItemName(&name);
  EXPECT_EQ(Utf8(name), "0000\\Root\\Top");
  SysFreeString(name);
  child->Release();
}

TEST_P(Mini, EachCommandAnswersByTheTreesState) {
  // The table is walked twice, first with a tree and then without one. Between rows the state is
  // put back, because some commands create or delete the tree themselves: building is refused when
  // a tree exists, and deleting is refused when there is none.
  InitWia();
  struct Case {
    const GUID* command;
    HRESULT withTree, withoutTree;
  } const cases[] = {
      {&WIA_CMD_SYNCHRONIZE, S_OK, S_OK},
      {&WIA_CMD_BUILD_DEVICE_TREE, E_INVALIDARG, S_OK},
      {&WIA_CMD_DELETE_ALL_ITEMS, S_OK, S_OK},
      {&WIA_EVENT_DEVICE_CONNECTED, E_NOTIMPL, E_NOTIMPL},
      {&WIA_CMD_DELETE_DEVICE_TREE, S_OK, E_INVALIDARG},
  };
  LONG err = -1;
  // A non-null start value shows on the first row that the driver clears the out pointer. Later
  // calls pass null instead, which must be accepted as well.
  IWiaDrvItem* item = reinterpret_cast<IWiaDrvItem*>(1);
  for (const Case& c : cases) {
    // With a tree.
    EXPECT_EQ(mini->drvDeviceCommand(nullptr, 0, c.command, &item, &err), c.withTree);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(err, 0);
    // Make sure a tree exists again for the next row.
    mini->drvDeviceCommand(nullptr, 0, &WIA_CMD_SYNCHRONIZE, nullptr, &err);
  }
  // The loop above ends with a synchronize, which has made a tree again, so this delete must
  // succeed and leaves the state the second walk starts from.
  ASSERT_EQ(mini->drvDeviceCommand(nullptr, 0, &WIA_CMD_DELETE_DEVICE_TREE, nullptr, &err), S_OK);
  for (const Case& c : cases) {
    EXPECT_EQ(mini->drvDeviceCommand(nullptr, 0, c.command, nullptr, &err), c.withoutTree);
    // Back to no tree.
    mini->drvDeviceCommand(nullptr, 0, &WIA_CMD_DELETE_DEVICE_TREE, nullptr, &err);
  }
  // The second walk ends by deleting the tree, so a live item here would be one whose reference
  // was never given back.
  EXPECT_EQ(tl::wia::LiveDriverItems(), 0) << "a deleted tree leaves no item";
}

TEST_P(Mini, TheSmallMethodsAnswerAsFixed) {
  LONG err = -1;
  EXPECT_EQ(mini->drvDeleteItem(nullptr, 0, &err), STG_E_ACCESSDENIED);
  EXPECT_EQ(err, 0);
  // Set to -1 again so that the zero checked next is written by this call and not left over from
  // the one before.
  err = -1;
  EXPECT_EQ(mini->drvAnalyzeItem(nullptr, 0, &err), E_NOTIMPL);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(mini->drvReadItemProperties(nullptr, 0, 0, nullptr, &err), S_OK);
  EXPECT_EQ(mini->drvFreeDrvItemContext(0, nullptr, &err), S_OK);
  EXPECT_EQ(mini->drvUnInitializeWia(nullptr), S_OK);
  LPOLESTR text = nullptr;
  EXPECT_EQ(mini->drvGetDeviceErrorStr(0, 0, &text, &err), S_OK);
  EXPECT_EQ(Utf8(text), "No Error");
  // Code 0 has a text of its own and answers S_OK; the other codes tried, also a negative one,
  // give the unknown-error text with S_FALSE, so a text is there to show in either case.
  EXPECT_EQ(mini->drvGetDeviceErrorStr(0, 5, &text, &err), S_FALSE);
  EXPECT_EQ(Utf8(text), "Device Error, Unknown Error");
  EXPECT_EQ(mini->drvGetDeviceErrorStr(0, -1, &text, &err), S_FALSE);
}

TEST_P(Mini, LockingGoesToTheStiDeviceWithA100msLimit) {
  LONG err = -1;
  EXPECT_EQ(mini->drvLockWiaDevice(nullptr, 0, &err), E_FAIL) << "no device before initialisation";
  InitWia();
  EXPECT_EQ(mini->drvLockWiaDevice(nullptr, 0, &err), S_OK);
  EXPECT_EQ(sti.locks, 1);
  EXPECT_EQ(sti.lockTimeout, 100u);
  // A refusal by the still-image client must reach the caller unchanged, so that a busy device can
  // be told from a missing one, which gives E_FAIL above.
  sti.lockResult = HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
  EXPECT_EQ(mini->drvLockWiaDevice(nullptr, 0, &err), HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION));
  EXPECT_EQ(mini->drvUnLockWiaDevice(nullptr, 0, &err), S_OK);
  EXPECT_EQ(sti.unlocks, 1);
}

TEST_P(Mini, SuspendEndsTheEngineAndResumeChecksItOnlyAfterASuspend) {
  // Clears what the driver's start-up left in the journal. Without it a SelfCheck from
  // Initialize() could be taken for one caused by a resume.
  reset();
  BSTR id = Bstr(u"x");
  EXPECT_EQ(mini->drvNotifyPnpEvent(&WIA_EVENT_POWER_RESUME, id, 0), S_OK);
  EXPECT_EQ(Journal().find("SelfCheck"), std::string::npos) << "no resume without a suspend";
  EXPECT_EQ(mini->drvNotifyPnpEvent(&WIA_EVENT_POWER_SUSPEND, id, 0), S_OK);
  EXPECT_NE(Journal().find("TerminateDriver"), std::string::npos);
  EXPECT_EQ(mini->drvNotifyPnpEvent(&WIA_EVENT_POWER_RESUME, id, 0), S_OK);
  EXPECT_NE(Journal().find("SelfCheck"), std::string::npos);
  // An event the driver has no action for is accepted and not reported as an error.
  EXPECT_EQ(mini->drvNotifyPnpEvent(&WIA_CMD_SYNCHRONIZE, id, 0), S_OK);
  SysFreeString(id);
}

// ---- capabilities and formats ----

TEST_P(Mini, TheCapabilityListFollowsTheFlagsAndTheButtonValues) {
  const GUID& button = ModelA() ? GUID_ScanButtonModelA : GUID_ScanButtonModelB;
  // Longer than the driver keeps: a button name is cut to 254 characters, in both the name and the
  // description.
  std::string longName(300, 'N');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, std::vector<BYTE>>> raw;
    // One more than the number of buttons, since the connect event comes first. The button count
    // is limited to 0 to 4: a stored 9 gives 4 buttons and 5 entries, and -1 gives none and 1
    // entry.
    LONG events;        // entries for WIA_DEVICE_EVENTS
    std::string name1;  // entry 1's name
    // When false the device's key is missing altogether, which must read like a device without
    // buttons and without names.
    bool store = true;
  } const cases[] = {
      {"no store", {}, {}, 1, "empty", false},
      {"no ButtonNum", {{"PushButtonName1", "Scan it"}}, {}, 1, "Scan it"},
      {"empty", {{"ButtonNum", "empty"}}, {}, 1, "empty"},
      {"zero", {}, {{"ButtonNum", {0, 0, 0, 0}}}, 1, "empty"},
      {"one", {{"PushButtonName1", "To file"}}, {{"ButtonNum", {1, 0, 0, 0}}}, 2, "To file"},
      {"four", {}, {{"ButtonNum", {4, 0, 0, 0}}}, 5, "empty"},
      {"nine, clamped", {}, {{"ButtonNum", {9, 0, 0, 0}}}, 5, "empty"},
      {"negative, clamped", {}, {{"ButtonNum", {0xFF, 0xFF, 0xFF, 0xFF}}}, 1, "empty"},
      {"two bytes", {}, {{"ButtonNum", {2, 0}}}, 3, "empty"},
      {"300 characters", {{"PushButtonName1", longName}}, {{"ButtonNum", {1, 0, 0, 0}}}, 2, longName.substr(0, 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a missing key, because DeviceValues() only adds and a name from the
    // previous row would otherwise carry over.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDeviceKey);
    if (c.store) DeviceValues(c.texts, c.raw);
    LONG count = -1, err = -1;
    WIA_DEV_CAP_DRV* list = nullptr;
    ASSERT_EQ(mini->drvGetCapabilities(nullptr, WIA_DEVICE_EVENTS, &count, &list, &err), S_OK);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, c.events);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsEqualGUID(*list[0].guid, WIA_EVENT_DEVICE_CONNECTED));
    EXPECT_EQ(list[0].ulFlags, 1u);
    EXPECT_EQ(Utf8(list[0].wszName), "Device Connected");
    EXPECT_EQ(Utf8(list[1].wszName), c.name1);
    EXPECT_EQ(Utf8(list[1].wszDescription), c.name1);
    // All four button entries are checked even when count is smaller. The list is filled in full
    // and only the reported count follows ButtonNum, so with one button count is 2 but entries 2
    // to 4 are still valid.
    for (int i = 1; i <= 4; ++i) {
      EXPECT_TRUE(IsEqualGUID(*list[i].guid, button)) << i;
      EXPECT_EQ(list[i].ulFlags, 3u);
      EXPECT_EQ(Utf8(list[i].wszIcon), "sti.dll,-1001");
    }
    EXPECT_EQ(Utf8(list[2].wszName), "SCAN Button");

    ASSERT_EQ(mini->drvGetCapabilities(nullptr, WIA_DEVICE_COMMANDS, &count, &list, &err), S_OK);
    ASSERT_EQ(count, 4);
    const GUID* commands[] = {&WIA_CMD_SYNCHRONIZE, &WIA_CMD_DELETE_ALL_ITEMS, &WIA_CMD_DELETE_DEVICE_TREE,
                              &WIA_CMD_BUILD_DEVICE_TREE};
    const char* names[] = {"Synchronize", "Delete all items", "Delete device tree", "Build device tree"};
    const char* icons[] = {"sti.dll,-2000", "sti.dll,-2002", "sti.dll,-2005", "sti.dll,-2006"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(IsEqualGUID(*list[i].guid, *commands[i]));
      EXPECT_EQ(list[i].ulFlags, 0u);
      EXPECT_EQ(Utf8(list[i].wszName), names[i]);
      EXPECT_EQ(Utf8(list[i].wszIcon), icons[i]);
    }
    // Both flags together return the events followed by the commands with the full count of 5 + 4
    // = 9, whatever ButtonNum says. A combination with neither flag, or with bits besides them, is
    // refused.
    ASSERT_EQ(mini->drvGetCapabilities(nullptr, 3, &count, &list, &err), S_OK);
    EXPECT_EQ(count, 9);
    for (LONG flags : {0, 4, -1})
      EXPECT_EQ(mini->drvGetCapabilities(nullptr, flags, &count, &list, &err), E_INVALIDARG);
  }
}

TEST_P(Mini, AnEarlierListStaysReadableWhenTheNameChanges) {
  DeviceValues({{"PushButtonName1", "First"}}, {{"ButtonNum", {1, 0, 0, 0}}});
  LONG count = 0, err = 0;
  WIA_DEV_CAP_DRV* list = nullptr;
  ASSERT_EQ(mini->drvGetCapabilities(nullptr, 3, &count, &list, &err), S_OK);
  // Keeps the pointer, not the text, so that the later checks can tell whether the driver reused,
  // replaced or released the memory behind it.
  LPOLESTR first = list[1].wszName;
  ASSERT_EQ(mini->drvGetCapabilities(nullptr, 3, &count, &list, &err), S_OK);
  EXPECT_EQ(list[1].wszName, first) << "the same text keeps its pair";
  // Only the name changes; ButtonNum stays stored from the first call. The driver must put the new
  // text in new memory, as a caller may still hold the list it got before.
  DeviceValues({{"PushButtonName1", "Second"}}, {});
  ASSERT_EQ(mini->drvGetCapabilities(nullptr, 3, &count, &list, &err), S_OK);
  EXPECT_EQ(Utf8(list[1].wszName), "Second");
  EXPECT_EQ(Utf8(first), "First") << "a caller's earlier name is not freed under it";
}

TEST_P(Mini, TwoObjectsBuildTheListsAtOnce) {
  DeviceValues({{"PushButtonName1", "Both"}}, {{"ButtonNum", {1, 0, 0, 0}}});
  // Four threads make 50 rounds each through the one driver object, rebuilding the lists while
  // others read them. Failures are counted in an atomic and judged after the join; each thread has
  // its own out variables, so what is shared is the driver's state.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        LONG count = 0, err = 0;
        WIA_DEV_CAP_DRV* list = nullptr;
        WIA_FORMAT_INFO* formats = nullptr;
        if (mini->drvGetCapabilities(nullptr, 3, &count, &list, &err) != S_OK || count != 9 ||
            Utf8(list[1].wszName) != "Both")
          ++failures;
        if (mini->drvGetWiaFormatInfo(nullptr, 0, &count, &formats, &err) != S_OK || count != 2) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

TEST_P(Mini, TheFormatListIsAllocatedOnce) {
  LONG count = 0, err = -1;
  WIA_FORMAT_INFO* a = nullptr;
  WIA_FORMAT_INFO* b = nullptr;
  ASSERT_EQ(mini->drvGetWiaFormatInfo(nullptr, 0, &count, &a, &err), S_OK);
  EXPECT_EQ(err, 0);
  ASSERT_EQ(count, 2);
  // The order pairs each format with one medium: the memory bitmap with callbacks and the file
  // bitmap with files. The acquisition tests rely on this pairing when they switch the medium.
  EXPECT_TRUE(IsEqualGUID(a[0].guidFormatID, WiaImgFmt_MEMORYBMP));
  EXPECT_EQ(a[0].lTymed, TYMED_CALLBACK);
  EXPECT_TRUE(IsEqualGUID(a[1].guidFormatID, WiaImgFmt_BMP));
  EXPECT_EQ(a[1].lTymed, TYMED_FILE);
  ASSERT_EQ(mini->drvGetWiaFormatInfo(nullptr, 0, &count, &b, &err), S_OK);
  // The same pointer means that the driver owns the list. A caller must not free it and may keep
  // it across calls.
  EXPECT_EQ(a, b);
}

// ---- item properties ----

TEST_P(Mini, BothItemsGetTheirTables) {
  Items();
  // The root's table by model.
  struct RootRow {
    PROPID id;
    LONG b, a;  // -1: absent in that model
  } const rootRows[] = {{4102, 3, 3},           {3090, 1200, 1200}, {3091, 2400, 2400}, {3074, 8500, 8500},
                        {3075, 11700, 13800},   {3076, 8500, -1},   {3077, 14000, -1},  {3086, 1, -1},
                        {3087, 1, -1},          {3088, 2, -1},      {3078, 0, -1},      {3096, 1, -1},
                        {3095, 210000, 210000}, {116747, 2, 2},     {116746, 2, 2}};
  for (const RootRow& r : rootRows) {
    // Picks the column for the library under test. A -1 there means the read has to fail, as the
    // property must be absent and not merely zero; no expected value in the table is negative
    // otherwise.
    LONG want = ModelA() ? r.a : r.b;
    LONG v = -7;
    HRESULT hr = wiasReadPropLong(appRoot, r.id, &v, nullptr, TRUE);
    if (want < 0) {
      EXPECT_TRUE(FAILED(hr)) << r.id << " is not model A's";
    } else {
      EXPECT_EQ(hr, S_OK) << r.id;
      EXPECT_EQ(v, want) << r.id;
    }
  }
  BSTR s = nullptr;
  ASSERT_EQ(wiasReadPropStr(appRoot, 116743, &s, nullptr, TRUE), S_OK);
  EXPECT_EQ(Utf8(s), "NS-RK5          ");
  SysFreeString(s);
  ASSERT_EQ(wiasReadPropStr(appRoot, 1026, &s, nullptr, TRUE), S_OK);
  SysFreeString(s);
  ASSERT_EQ(wiasReadPropStr(appRoot, WIA_IPA_FULL_ITEM_NAME, &s, nullptr, TRUE), S_OK);
  EXPECT_EQ(Utf8(s), "0000\\Root");
  SysFreeString(s);
  ASSERT_EQ(wiasReadPropStr(appRoot, WIA_IPA_ITEM_NAME, &s, nullptr, TRUE), S_OK);
  EXPECT_EQ(Utf8(s), "Root");
  SysFreeString(s);

  // Bed length in lines at 100 per inch, 13.8 inches for model A and 11.7 for model B. It also
  // enters the item size below: 850 one-bit pixels need 107 bytes, rounded up to 108 per row, and
  // the 48 added bytes are a 40-byte header and two 4-byte palette entries. For model B that is
  // 108 * 1170 + 48 = 126408.
  const LONG lines = ModelA() ? 1380 : 1170;
  struct ChildRow {
    PROPID id;
    LONG value;
  } const childRows[] = {
      {6147, 300},  {6148, 300}, {6149, 0},   {6150, 0},     {6151, 850},   {6152, lines}, {6154, 0},
      {6155, 0},    {6159, 128}, {4103, 0},   {4104, 1},     {4109, 1},     {4110, 1},     {4108, 128},
      {6158, 0},    {6153, 0},   {6146, 1},   {4112, 850},   {4114, lines}, {4102, 3},     {4111, 0},
      {4107, 0},    {117009, 0}, {117002, 0}, {117010, 300}, {117011, 300}, {4113, 108},   {4116, 108 * lines + 48},
      {4118, 65535}};
  for (const ChildRow& r : childRows) EXPECT_EQ(Long(top, r.id), r.value) << r.id;
  GUID g = GUID_NULL;
  ASSERT_EQ(wiasReadPropGuid(top, WIA_IPA_FORMAT, &g, nullptr, TRUE), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, WiaImgFmt_MEMORYBMP));
  ASSERT_EQ(wiasReadPropGuid(top, WIA_IPA_PREFERRED_FORMAT, &g, nullptr, TRUE), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, WiaImgFmt_MEMORYBMP));
}

TEST_P(Mini, TheChildsRangesAndListsRefuseWhatIsOutside) {
  // The rows share one item, so an accepted value stays for the rows after it. Depth 8 passes here
  // because no data type has been written yet; once one has been, only its own depth is allowed.
  Items();
  struct Case {
    PROPID id;
    LONG value;
    bool ok;
  } const cases[] = {{6147, 49, false},   {6147, 600, true},  {6147, 601, false}, {6154, -127, true},
                     {6154, -128, false}, {6159, 256, false}, {4104, 8, true},    {4104, 2, false},
                     {4108, 2, true},     {4108, 1, false},   {117002, 8, true},  {117002, 9, false},
                     {6158, 2, false}};
  for (const Case& c : cases) {
    HRESULT hr = Write(top, {{c.id, c.value}});
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.id << " = " << c.value;
  }
}

TEST_P(Mini, TheIntentSetsTypeDepthAndResolutions) {
  Items();
  struct Case {
    LONG intent;
    HRESULT hr;
    LONG type, depth, res;
  } const cases[] = {
      {1, S_OK, 3, 24, 150},      {2, S_OK, 2, 8, 300},
      {4, S_OK, 0, 1, 300},       {0x10001, S_OK, 3, 24, 150},  // only the low four bits choose
      {3, E_INVALIDARG, 0, 0, 0}, {5, E_INVALIDARG, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intent);
    // Starts each row from 75 dpi, which none of the intents choose, so a resolution that was not
    // set by the intent is noticed, and so is one changed by an intent that was refused.
    ASSERT_EQ(Write(top, {{6147, 75}, {6148, 75}}), S_OK);
    EXPECT_EQ(Write(top, {{6146, c.intent}}), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(Long(top, 6147), 75) << "a refused intent changes nothing";
      continue;
    }
    EXPECT_EQ(Long(top, 4103), c.type);
    EXPECT_EQ(Long(top, 4104), c.depth);
    EXPECT_EQ(Long(top, 6147), c.res);
    EXPECT_EQ(Long(top, 6148), c.res);
    EXPECT_EQ(Long(top, 117010), c.res);
    EXPECT_EQ(Long(top, 117011), c.res);
    // The pixel and line counts must be recomputed from the extents after the intent has changed
    // the resolution, or the sizes reported to the application would not match the scan.
    EXPECT_EQ(Long(top, 4112), Long(top, 6151));
    EXPECT_EQ(Long(top, 4114), Long(top, 6152));
  }
  // Intent 0 leaves everything as it is.
  ASSERT_EQ(Write(top, {{6146, 2}}), S_OK);
  ASSERT_EQ(Write(top, {{6146, 0}}), S_OK);
  EXPECT_EQ(Long(top, 4104), 8);
}

TEST_P(Mini, TheActualResolutionsAreTheNextListEntry) {
  // The requested resolution may be any value in the range, but the device scans at fixed ones, so
  // the driver takes the smallest listed entry that is not below the request: 51 becomes 75 and
  // 200 becomes 300. A value that is itself an entry, such as 150, stays.
  Items();
  struct Case {
    PROPID id, actual;
    LONG value, want;
  } const cases[] = {{6147, 117010, 200, 300}, {6148, 117011, 500, 600}, {6148, 117011, 50, 50},
                     {6147, 117010, 51, 75},   {6147, 117010, 600, 600}, {6148, 117011, 150, 150}};
  for (const Case& c : cases) {
    ASSERT_EQ(Write(top, {{c.id, c.value}}), S_OK) << c.value;
    EXPECT_EQ(Long(top, c.actual), c.want) << c.id << " = " << c.value;
  }
}

TEST_P(Mini, DataTypeAndDepthFollowEachOther) {
  Items();
  struct Case {
    std::vector<std::pair<PROPID, LONG>> write;
    LONG depth, channels, bits;
  } const cases[] = {
      {{{4103, 3}}, 24, 3, 8},
      {{{4103, 2}}, 8, 1, 8},
      {{{4103, 0}}, 1, 1, 1},
  };
  // The depth follows from the type as channels times bits: 3 * 8 = 24 for colour, 1 * 8 for grey
  // and 1 * 1 for text.
  for (const Case& c : cases) {
    ASSERT_EQ(Write(top, c.write), S_OK);
    EXPECT_EQ(Long(top, 4104), c.depth);
    EXPECT_EQ(Long(top, 4109), c.channels);
    EXPECT_EQ(Long(top, 4110), c.bits);
  }
  // The type sets the one depth allowed: another depth is refused.
  ASSERT_EQ(Write(top, {{4103, 2}}), S_OK);
  EXPECT_TRUE(FAILED(Write(top, {{4104, 24}})));
  EXPECT_EQ(Long(top, 4104), 8);
}

TEST_P(Mini, TheSizePropertiesFollowTheMedium) {
  Items();
  ASSERT_EQ(Write(top, {{6146, 1}}), S_OK);  // colour, 150 dpi
  ASSERT_EQ(Write(top, {{6147, 300}, {6148, 300}}), S_OK);
  // A colour row of 2550 pixels has 7650 bytes and is padded to 7652, a multiple of four. With 100
  // rows and a 40-byte header the item is 765240 bytes, while the callback buffer asks for 75
  // whole rows, 75 * 7652 = 573900.
  ASSERT_EQ(Write(top, {{6151, 2550}, {6152, 100}}), S_OK);
  EXPECT_EQ(Long(top, 4113), 7652);
  EXPECT_EQ(Long(top, 4116), 7652 * 100 + 40);
  EXPECT_EQ(Long(top, 4118), 573900) << "75 DWORD-aligned rows";
  ASSERT_EQ(Write(top, {{4108, TYMED_FILE}}), S_OK);
  // The file medium brings the file bitmap with its 14-byte file header.
  EXPECT_EQ(Long(top, 4118), 7652 * 100 + 54);
}

TEST_P(Mini, ModelBsRootChecksOnlyTheFirstOfPagesAndDocumentHandling) {
  // For document handling exactly one of the two lowest bits must be set. So 0x201 passes with bit
  // 0 and -3, which ends in binary 01, passes too, while 3 has both bits and -4 has neither. The
  // rest of the value is not looked at.
  Items();
  if (ModelA()) {
    EXPECT_EQ(Write(appRoot, {{116747, 1}}), S_OK) << "model A checks nothing on the root";
    return;
  }
  struct Case {
    std::vector<std::pair<PROPID, LONG>> write;
    HRESULT hr;
  } const cases[] = {
      {{{3096, 0}}, S_OK},
      {{{3096, 1}}, S_OK},
      {{{3096, 2}}, E_INVALIDARG},
      {{{3088, 1}}, S_OK},
      {{{3088, 2}}, S_OK},
      {{{3088, 0x201}}, S_OK},
      {{{3088, 3}}, E_INVALIDARG},
      {{{3088, -3}}, S_OK},
      {{{3088, -4}}, E_INVALIDARG},
      {{{3096, 1}, {3088, 3}}, S_OK},          // pages first: document handling not checked
      {{{3088, 3}, {3096, 1}}, E_INVALIDARG},  // document handling first
      {{{116747, 1}}, S_OK},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The check itself, without the service's own range checks.
    tl::wia::ValidationScope scope(appRoot);
    std::vector<PROPSPEC> specs;
    for (auto& v : cases[i].write) {
      // The result is ignored on purpose of the row: the value only has to be in place when the
      // driver looks at it, and the outcome compared is the driver's.
      wiasWritePropLong(appRoot, v.first, v.second);
      PROPSPEC s;
      s.ulKind = PRSPEC_PROPID;
      s.propid = v.first;
      specs.push_back(s);
    }
    LONG err = -1;
    EXPECT_EQ(mini->drvValidateItemProperties(appRoot, 0, static_cast<ULONG>(specs.size()), specs.data(), &err),
              cases[i].hr)
        << "row " << i;
    // Puts the root's old values back also after an accepted row, so each row is judged on its
    // own.
    scope.Restore();
  }
}

TEST_P(Mini, TheScanRectangleIsBoundedByTheBedOrTheFeeder) {
  Items();
  // Vertical extents at 100 dpi: the flatbed is 11.7 (model A 13.8) inches, the feeder 14.
  LONG flatbed = ModelA() ? 1380 : 1170;
  // Sets 100 dpi first, because the limit in lines depends on the resolution: 11.7 inches are 1170
  // lines. Going over the limit is not an error; the write succeeds and the extent is cut.
  ASSERT_EQ(Write(top, {{6147, 100}, {6148, 100}}), S_OK);
  EXPECT_EQ(Write(top, {{6152, flatbed}}), S_OK);
  EXPECT_EQ(Write(top, {{6152, flatbed + 1}}), S_OK);
  EXPECT_EQ(Long(top, 6152), flatbed) << "cut to the bed";
  if (ModelA()) return;
  {
    // Chooses the feeder on the root without calling the driver's check. Restore() is not called,
    // so the choice stays and the child's later validations see it.
    tl::wia::ValidationScope scope(appRoot);
    wiasWritePropLong(appRoot, 3088, 1);
  }
  // Writes the resolution it already has, so that the driver validates the child once more now
  // that the feeder is chosen, before an extent of 1400 lines is asked for.
  EXPECT_EQ(Write(top, {{6148, 100}}), S_OK);
  EXPECT_EQ(Write(top, {{6152, 1400}}), S_OK) << "the feeder's 14 inches";
  EXPECT_EQ(Write(top, {{6152, 1500}}), S_OK);
  EXPECT_EQ(Long(top, 6152), 1400) << "cut to the feeder";
}

TEST_P(Mini, TheRootsFullNameOfAnIdWithoutBackslashIsTheWholeId) {
  // With a backslash in the id the name uses what follows it, as in 0000\Root. Without one there
  // is nothing to cut off and the whole id is taken.
  IWiaDrvItem* root = InitWia(u"NOSLASH", u"NOSLASH\\Root");
  appRoot = tl::wia::CreateAppTree(root);
  NameProperties(appRoot);
  LONG err = 0;
  ASSERT_EQ(mini->drvInitItemProperties(appRoot, 0, &err), S_OK);
  BSTR s = nullptr;
  ASSERT_EQ(wiasReadPropStr(appRoot, WIA_IPA_FULL_ITEM_NAME, &s, nullptr, TRUE), S_OK);
  EXPECT_EQ(Utf8(s), "NOSLASH\\Root");
  SysFreeString(s);
}

}  // namespace

namespace {

// The service's side of a callback transfer: what each call brought.
class Recorder final : public IWiaMiniDrvCallBack {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP MiniDrvCallback(LONG reason, LONG, LONG percent, LONG offset, LONG length, PMINIDRV_TRANSFER_CONTEXT t,
                               LONG) override {
    // Records each call before looking at it, so status messages appear in calls as well. The
    // bytes must be copied during the call, since the driver may fill the same buffer again for
    // the next block.
    calls.push_back({reason, percent, offset, length});
    if (reason == IT_MSG_DATA && length > 0) {
      // The block at offset 0 is the bitmap header, whose height field lies 8 bytes in, after the
      // header size and the width. A negative height means that the rows run from top to bottom.
      if (offset == 0) memcpy(&height, t->pTransferBuffer + 8, 4);
      data.insert(data.end(), t->pTransferBuffer, t->pTransferBuffer + length);
    }
    // What the service would answer: S_OK goes on, and a test sets S_FALSE to cancel the transfer.
    return answer;
  }
  struct Call {
    LONG reason, percent, offset, length;
  };
  std::vector<Call> calls;
  std::vector<BYTE> data;
  LONG height = 0;
  HRESULT answer = S_OK;
};

// Adds what a page needs to the Mini fixture: the image enhancement libraries, stored device
// values and a small window. Run() then plays the service's part in one transfer, and Recorder
// receives the callbacks.
class Acquire : public Mini {
 protected:
  void SetUp() override {
    Mini::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so this has to be
    // checked here before null pointers are used.
    if (HasFatalFailure()) return;
    tltest::LinkRootFile("c/WINDOWS/system32/imgenhb.DLL", tltest::Program("imgenhb.so"));
    tltest::LinkRootFile("c/WINDOWS/system32/imgenha.DLL", tltest::Program("imgenha.so"));
    // The base set-up has just deleted the key, and an acquisition without these values fails, as
    // one of the tests below checks. It therefore has to be filled before any Run().
    DeviceValues({{"ProductId", "NS-RK5          "}}, {});
    Items();
    // A small grey window at 300 dpi.
    ASSERT_EQ(Write(top, {{6146, 2}}), S_OK);
    // The window is kept small so that the sizes are easy to follow: 100 grey bytes per row need
    // no padding, and 40 rows make 4000 image bytes.
    ASSERT_EQ(Write(top, {{6151, 100}, {6152, 40}}), S_OK);
  }
  // One acquisition with a transfer buffer of `buffer` bytes (0: the item size).
  HRESULT Run(LONG medium, LONG buffer = 0) {
    // The medium is written first because the sizes depend on it. The driver then fills the
    // context from the item, the service helper adds the image sizes, and only after that is
    // lItemSize known for the default buffer.
    if (Write(top, {{4108, medium}}) != S_OK) return E_UNEXPECTED;
    memset(&t, 0, sizeof t);
    t.lSize = sizeof t;
    LONG err = -1;
    HRESULT hr = mini->drvWriteItemProperties(top, 0, &t, &err);
    if (FAILED(hr)) return hr;
    hr = wiasGetImageInformation(top, WIA_INIT_CONTEXT, &t);
    if (FAILED(hr)) return hr;
    bytes.assign(static_cast<size_t>(buffer ? buffer : t.lItemSize), 0);
    t.pBaseBuffer = t.pTransferBuffer = bytes.data();
    t.lBufferSize = static_cast<LONG>(bytes.size());
    t.bClassDrvAllocBuf = TRUE;
    t.bTransferDataCB = medium == TYMED_CALLBACK;
    t.pIWiaMiniDrvCallBack = &recorder;
    // Cleared as late as possible, so that the journal holds this acquisition alone. afterReset
    // runs after it so that a result forced on the double is in place when the driver begins.
    reset();
    if (afterReset) afterReset();
    return mini->drvAcquireItemData(top, 0, &t, &err);
  }
  // Another driver object of the library under test, started on the engine.
  IWiaMiniDrv* NewObject() {
    // Follows the same steps as SetUp() and returns one reference, which the caller must release,
    // or null on failure. The object gets no item tree and no still-image client; tests let it
    // work on the items of the first object.
    auto get =
        reinterpret_cast<PFN_DllGetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* f = nullptr;
    if (!get || get(CLSID_ScannerModelB, IID_IClassFactory, reinterpret_cast<void**>(&f)) != S_OK) return nullptr;
    IStiUSD* other = nullptr;
    HRESULT hr = f->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&other));
    f->Release();
    if (hr != S_OK) return nullptr;
    IWiaMiniDrv* m = nullptr;
    if (other->Initialize(&control, STI_VERSION, params) != S_OK ||
        other->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&m)) != S_OK)
      m = nullptr;
    other->Release();
    return m;
  }
  // Counts matches of a piece of text, moving on by one character after each, so a name that is
  // part of a longer entry is counted too.
  int Count(const std::string& journal, const std::string& what) {
    int n = 0;
    for (size_t at = journal.find(what); at != std::string::npos; at = journal.find(what, at + 1)) ++n;
    return n;
  }

  MINIDRV_TRANSFER_CONTEXT t;
  std::vector<BYTE> bytes;
  Recorder recorder;
  std::function<void()> afterReset;
};

INSTANTIATE_TEST_SUITE_P(Libraries, Acquire, ::testing::Values("wiascanb.DLL", "wiascana.DLL"));

TEST_P(Acquire, ACallbackTransferSendsTheHeaderTopDownThenTheLines) {
  ASSERT_EQ(Run(TYMED_CALLBACK), S_OK);
  std::string j = Journal();
  for (const char* step : {"GetScannerAbilityEx", "GetCalibrationStatus", "SetScanParameter", "SetSecondGamma",
                           "GetDataStatus", "StartScan", "ReadScan", "StopScan"})
    EXPECT_NE(j.find(step), std::string::npos) << step;
  EXPECT_LT(j.find("SetScanParameter"), j.find("StartScan"));
  EXPECT_LT(j.find("StartScan"), j.find("ReadScan"));
  // Three tables are loaded even though this page is grey, so the count does not depend on the
  // number of channels delivered.
  EXPECT_EQ(Count(j, "SetSecondGamma"), 3) << "one table per channel";
  ASSERT_GE(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].offset, 0);
  EXPECT_EQ(recorder.calls[0].length, t.lHeaderSize);
  EXPECT_EQ(recorder.height, -40) << "the image goes top-down";
  // The blocks after the header must join without gap or overlap: each offset is the header size
  // plus everything sent so far, none is larger than the buffer, and together they make up the
  // whole image.
  LONG sum = 0;
  for (size_t i = 1; i < recorder.calls.size(); ++i) {
    EXPECT_EQ(recorder.calls[i].offset, t.lHeaderSize + sum);
    EXPECT_LE(recorder.calls[i].length, t.lBufferSize);
    sum += recorder.calls[i].length;
  }
  EXPECT_EQ(sum, t.lImageSize);
  EXPECT_EQ(recorder.calls.back().percent, 100);
}

TEST_P(Acquire, TheBufferTransferFillsTheBitmapBottomUp) {
  ASSERT_EQ(Run(TYMED_FILE), S_OK);
  // The engine double's bytes, 0xAB, fill every line of the image.
  const BYTE* image = bytes.data() + t.lHeaderSize;
  EXPECT_EQ(image[0], 0xAB);
  EXPECT_EQ(image[static_cast<size_t>(t.lImageSize) - 5], 0xAB);
  ASSERT_FALSE(recorder.calls.empty());
  // Here the image goes into the caller's buffer, so the callback brings progress and no data, and
  // ends at 100 percent as well.
  EXPECT_EQ(recorder.calls[0].reason, IT_MSG_STATUS);
  EXPECT_EQ(recorder.calls.back().percent, 100);
}

TEST_P(Acquire, WithoutSetSecondGammaTheTablesGoToSetGammaTable) {
  PFN_DoubleSetMissing missing =
      reinterpret_cast<PFN_DoubleSetMissing>(reinterpret_cast<void*>(GetProcAddress(engine, "DoubleSetMissing")));
  ASSERT_NE(missing, nullptr);
  // The driver binds at its start-up: a fresh object over the thinner engine.
  missing("SetSecondGamma");
  IClassFactory* f = nullptr;
  auto get =
      reinterpret_cast<PFN_DllGetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  ASSERT_EQ(get(CLSID_ScannerModelB, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
  IStiUSD* other = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&other)), S_OK);
  f->Release();
  ASSERT_EQ(other->Initialize(&control, STI_VERSION, params), S_OK);
  IWiaMiniDrv* thin = nullptr;
  ASSERT_EQ(other->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&thin)), S_OK);
  other->Release();
  // Run() works on mini, so the thin object takes its place for one call. It is swapped back at
  // once: TearDown() releases mini and expects that to be the last reference to the first object.
  std::swap(mini, thin);
  HRESULT hr = Run(TYMED_CALLBACK);
  std::swap(mini, thin);
  thin->Release();
  missing("");
  // Checked only now, after the swap and the release. An ASSERT that left the test earlier would
  // have left the wrong object in mini.
  ASSERT_EQ(hr, S_OK);
  std::string j = Journal();
  EXPECT_EQ(Count(j, "SetGammaTable"), 3);
}

// The tone tables each acquisition gives the engine are those a fresh object
// computes for the same settings, whatever the object scanned before: tables
// kept from an earlier set-up serve only the same kind, brightness and
// contrast.
TEST_P(Acquire, ToneTablesFollowEachAcquisitionsSettings) {
  auto gamma = reinterpret_cast<PFN_DoubleGamma>(reinterpret_cast<void*>(GetProcAddress(engine, "DoubleGamma")));
  ASSERT_NE(gamma, nullptr);
  using Tables = std::vector<std::vector<WORD>>;
  // Reads back the three tables the engine was given, channels 1 to 3. The first call for each
  // asks for the number of entries and the second copies them.
  auto tables = [&] {
    Tables t(3);
    for (BYTE c = 1; c <= 3; ++c) {
      t[c - 1].resize(gamma(c, nullptr, 0));
      gamma(c, t[c - 1].data(), static_cast<DWORD>(t[c - 1].size()));
    }
    return t;
  };
  struct Settings {
    LONG intent, brightness, contrast;
  } const runs[] = {{2, 0, 0}, {2, 0, 0}, {2, 40, 0}, {1, 40, 0}, {2, 40, 0}, {1, 40, -30}, {4, 40, -30}, {1, 40, -30}};
  auto scan = [&](IWiaMiniDrv* object, const Settings& s) {
    // object is a copy of the caller's pointer, so swapping it with mini and back leaves the
    // caller's variable alone. With mini itself passed in, both swaps change nothing.
    std::swap(mini, object);
    // The intent comes first because it also sets the data type and the resolution; the window is
    // written last so that it is set for the resolution just chosen.
    HRESULT hr = Write(top, {{6146, s.intent}});
    if (hr == S_OK) hr = Write(top, {{6154, s.brightness}, {6155, s.contrast}});
    if (hr == S_OK) hr = Write(top, {{6151, 100}, {6152, 40}});
    if (hr == S_OK) hr = Run(TYMED_CALLBACK);
    std::swap(mini, object);
    return hr;
  };
  std::vector<Tables> seen;
  for (const Settings& s : runs) {
    ASSERT_EQ(scan(mini, s), S_OK) << s.intent << " " << s.brightness << " " << s.contrast;
    seen.push_back(tables());
    ASSERT_EQ(seen.back()[0].size(), 65536u);
  }
  EXPECT_NE(seen[1], seen[2]) << "brightness changes the grey curve";
  EXPECT_NE(seen[4], seen[6]) << "text has a curve of its own";
  // Repeats each run on an object that has scanned nothing before and so can have no tables kept
  // from earlier. Its tables must equal those the long-used object loaded for the same settings.
  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
    IWiaMiniDrv* fresh = NewObject();
    ASSERT_NE(fresh, nullptr);
    HRESULT hr = scan(fresh, runs[i]);
    fresh->Release();
    ASSERT_EQ(hr, S_OK) << i;
    EXPECT_EQ(tables(), seen[i]) << "run " << i;
  }
}

TEST_P(Acquire, ACallbackBufferBelowOneLineIsRefusedBeforeTheScannerStarts) {
  EXPECT_EQ(Run(TYMED_CALLBACK, 100), E_INVALIDARG);
  EXPECT_EQ(Journal().find("StartScan"), std::string::npos);
  // SetScanParameter must be missing as well: the buffer is checked before the engine is given the
  // window, so there is nothing to undo.
  EXPECT_EQ(Journal().find("SetScanParameter"), std::string::npos);
}

// The image alone has 40 * 100 = 4000 bytes, so 2000 can't hold it. For a file transfer the whole
// item must fit, unlike a callback transfer, which sends it in blocks.
TEST_P(Acquire, ABufferShortOfTheItemIsRefused) { EXPECT_EQ(Run(TYMED_FILE, 2000), E_INVALIDARG); }

TEST_P(Acquire, AFailedSetUpStopsTheScannerAndStartsNothing) {
  PFN_DoubleSetResult set =
      reinterpret_cast<PFN_DoubleSetResult>(reinterpret_cast<void*>(GetProcAddress(engine, "DoubleSetResult")));
  // The forced result is set after the reset and the transfer is prepared by hand, since Run()
  // would reset the double again before acquiring.
  reset();
  set("SetScanParameter", 0);
  LONG err = 0;
  ASSERT_EQ(Write(top, {{4108, TYMED_CALLBACK}}), S_OK);
  memset(&t, 0, sizeof t);
  t.lSize = sizeof t;
  ASSERT_EQ(mini->drvWriteItemProperties(top, 0, &t, &err), S_OK);
  ASSERT_EQ(wiasGetImageInformation(top, WIA_INIT_CONTEXT, &t), S_OK);
  bytes.assign(65536, 0);
  t.pBaseBuffer = t.pTransferBuffer = bytes.data();
  t.lBufferSize = 65536;
  t.bTransferDataCB = TRUE;
  t.pIWiaMiniDrvCallBack = &recorder;
  EXPECT_EQ(mini->drvAcquireItemData(top, 0, &t, &err), S_FALSE);
  std::string j = Journal();
  // StopScan is expected although no scan was started: a failed set-up must still leave the engine
  // stopped for the next page.
  EXPECT_NE(j.find("StopScan"), std::string::npos);
  EXPECT_EQ(j.find("StartScan"), std::string::npos);
}

TEST_P(Acquire, AWindowTheBedLeavesNoWidthFailsTheSetUp) {
  // The double's bed is 216/1200 inch wide: a window that starts beyond it.
  ASSERT_EQ(Write(top, {{6149, 300}}), S_OK);
  // The bed's 216/1200 inch is 54 pixels at 300 dpi and the window begins at pixel 300, so nothing
  // is left of its width once it is cut to the bed.
  EXPECT_EQ(Run(TYMED_CALLBACK), S_FALSE);
  EXPECT_EQ(Journal().find("StartScan"), std::string::npos);
}

TEST_P(Acquire, ACancelStopsTheScanner) {
  // Every callback is answered with a cancel, so the first one, which brings the header, already
  // ends the transfer. The scan is then not started, yet the engine is told to stop.
  recorder.answer = S_FALSE;
  EXPECT_EQ(Run(TYMED_CALLBACK), S_FALSE);
  EXPECT_EQ(Journal().find("StartScan"), std::string::npos) << "the header was refused";
  EXPECT_NE(Journal().find("StopScan"), std::string::npos);
}

TEST_P(Acquire, ModelBChecksTheFeederBeforeAnythingStarts) {
  if (ModelA()) return;
  {
    // Selects the feeder on the root directly; the value stays for both runs below.
    tl::wia::ValidationScope scope(appRoot);
    wiasWritePropLong(appRoot, 3088, 1);
  }
  PFN_DoubleSetResult set =
      reinterpret_cast<PFN_DoubleSetResult>(reinterpret_cast<void*>(GetProcAddress(engine, "DoubleSetResult")));
  afterReset = [set] { set("GetADFMode", 0); };
  EXPECT_EQ(Run(TYMED_CALLBACK), static_cast<HRESULT>(0x80210003));
  EXPECT_EQ(Journal().find("GetScannerAbilityEx"), std::string::npos) << "nothing started";
  // Without the hook the second run gets the double's own answer again, as reset() inside Run()
  // drops the forced one. The check excludes only the empty-feeder result and doesn't ask whether
  // the page itself succeeds.
  afterReset = nullptr;
  EXPECT_NE(Run(TYMED_CALLBACK), static_cast<HRESULT>(0x80210003)) << "the double's feeder holds a sheet";
  EXPECT_NE(Journal().find("GetADFMode"), std::string::npos);
}

TEST_P(Acquire, WithoutTheDevicesValuesTheAcquisitionFails) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDeviceKey);
  EXPECT_EQ(Run(TYMED_CALLBACK), S_FALSE);
}

TEST_P(Acquire, AWrongTransferContextIsRefused) {
  ASSERT_EQ(Write(top, {{4108, TYMED_CALLBACK}}), S_OK);
  LONG err = 0;
  MINIDRV_TRANSFER_CONTEXT bad;
  memset(&bad, 0, sizeof bad);
  // The first refusal is for the size field alone, as the rest is zero. The second context has the
  // right size but joins the callback medium with the file bitmap format, a pair that the driver's
  // format list does not offer.
  bad.lSize = 120 + 1;
  EXPECT_EQ(mini->drvAcquireItemData(top, 0, &bad, &err), E_INVALIDARG);
  bad.lSize = sizeof bad;
  bad.tymed = TYMED_CALLBACK;
  bad.guidFormatID = WiaImgFmt_BMP;
  BYTE b[8];
  bad.pTransferBuffer = b;
  EXPECT_EQ(mini->drvAcquireItemData(top, 0, &bad, &err), E_INVALIDARG);
  // The lock was given back by each refusal.
  EXPECT_EQ(Run(TYMED_CALLBACK), S_OK);
}

// The band reader packs eight samples to a byte; the bits agree with one
// sample at a time (the first sample the high bit) for every width, also
// one that ends inside a byte, and for the thresholds at the ends of the
// range (256: no sample is set).
TEST(PackThreshold, AgreesWithOneSampleAtATime) {
  // Longer than the widest line tried, 2553 samples. The fixed seed gives the same samples in
  // every run, so a failure can be repeated.
  std::vector<BYTE> grey(2600);
  uint32_t seed = 12345;
  for (BYTE& g : grey) {
    seed = seed * 1103515245u + 12345u;
    g = static_cast<BYTE>(seed >> 16);
  }
  // Puts the extreme values and both sides of the middle into the first byte, so that even the
  // short widths meet samples equal to a threshold, which must count as set.
  grey[0] = 0, grey[1] = 255, grey[2] = 127, grey[3] = 128, grey[4] = 255, grey[5] = 0;
  for (size_t pixels : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 2550, 2553}) {
    for (int threshold : {0, 1, 127, 128, 211, 255, 256}) {
      // Rounds up to whole bytes: 9 samples take 2. In the last byte the bits after the final
      // sample must be zero, so for 9 samples only the high bit of the second byte can be set.
      const size_t bytes = (pixels + 7) / 8;
      // The output starts as 0x5A and not as zero, so bits that the function fails to clear show
      // up as well as those it fails to set. The one extra byte reveals a write past the end of
      // the line.
      std::vector<BYTE> want(bytes + 1, 0), got(bytes + 1, 0x5A);
      for (size_t i = 0; i < pixels; ++i)
        if (grey[i] >= threshold) want[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
      want[bytes] = 0x5A;  // the byte after the line is left alone
      PackThreshold(grey.data(), pixels, threshold, got.data());
      EXPECT_EQ(got, want) << pixels << " samples, threshold " << threshold;
    }
  }
}

}  // namespace
