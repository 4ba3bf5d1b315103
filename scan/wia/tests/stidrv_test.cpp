// The scanner drivers' device object (wiascanb, wiascana and stiusd) over
// the engine double placed in the test's root under the engine library's
// name: faces and counts, the class factory, Initialize, the escapes and
// their records, the engine mutex, notification and the button thread, and
// stiusd's own exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_double.h"
#include "enginecontrol.h"
#include "scandevice.h"
#include "tltest.h"
#include "windows.h"

namespace {

// The drivers' waits at a tenth: the mutex's 2000 ms are 200 ms.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

typedef HRESULT(WINAPI* PFN_DllGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(WINAPI* PFN_DllCanUnloadNow)(void);
typedef IStiUSD*(WINAPI* PFN_CreateUSD)(LPCSTR);
typedef void(WINAPI* PFN_DeleteUSD)(IStiUSD*);

// Each value is a Win32 error code carried in an HRESULT, with the plain code in the low word:
// 0x045A is 1114 and 0x009E is 158. The tests check both forms, the HRESULT as the return value
// and the plain number through GetLastError.
constexpr HRESULT kEngineMissing = static_cast<HRESULT>(0x8007045A);
constexpr HRESULT kLockViolation = static_cast<HRESULT>(0x80070021);
constexpr HRESULT kNotLocked = static_cast<HRESULT>(0x8007009E);

// The tests' handle on the engine double. The same loaded library serves the driver as its engine,
// so a result set here changes what the driver gets back, and the calls the driver makes turn up
// in the journal. The function pointers hold nothing usable until Load has run.
struct Double {
  HMODULE module = nullptr;
  PFN_DoubleReset Reset;
  PFN_DoubleSetResult SetResult;
  PFN_DoubleSetMissing SetMissing;
  PFN_DoubleJournal JournalFn;
  PFN_DoublePushButtons PushButtons;
  PFN_DoubleSetScannerStatus SetScannerStatus;
  PFN_DoubleButtonReads ButtonReads;

  // Looks up one export and casts it to the pointer type deduced from f. The result goes out
  // through f because ASSERT_NE can only stand in a function that returns void.
  template <class F>
  void Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
  }
  // Loads the double by the engine's file name, so the root must already link that name to it. The
  // closing Reset makes each test start without journal lines or results left by an earlier one.
  void Load() {
    module = LoadLibraryA("scanlowb.DLL");
    ASSERT_NE(module, nullptr);
    Bind(&Reset, "DoubleReset");
    Bind(&SetResult, "DoubleSetResult");
    Bind(&SetMissing, "DoubleSetMissing");
    Bind(&JournalFn, "DoubleJournal");
    Bind(&PushButtons, "DoublePushButtons");
    Bind(&SetScannerStatus, "DoubleSetScannerStatus");
    Bind(&ButtonReads, "DoubleButtonReads");
    Reset();
  }
  // Asks twice: a null buffer gives the length without the terminator, then a buffer one longer
  // takes the text and the terminator is cut off. For "StopScan\n" the length is 9, the buffer 10
  // and the returned string 9 characters.
  std::string Journal() {
    std::string s(JournalFn(nullptr, 0) + 1, '\0');
    JournalFn(s.data(), static_cast<DWORD>(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
};

// A device control that hands out a port name.
class TestControl final : public IStiDeviceControl {
 public:
  // A failing portHr makes GetMyDevicePortName return that code, so a test can tell whether
  // Initialize passes it on unchanged.
  explicit TestControl(std::u16string port, HRESULT portHr = S_OK) : port_(std::move(port)), portHr_(portHr) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Release just counts and deletes nothing, because the controls are fixture members or locals.
  // An object that still holds one must therefore be released before the control goes out of
  // scope.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetLastError(LPDWORD) override { return E_NOTIMPL; }
  // cch counts characters including the terminator. "\\.\Usbscan0" has 12 characters, so it needs
  // cch of at least 13 and copies 26 bytes.
  STDMETHODIMP GetMyDevicePortName(LPWSTR buf, DWORD cch) override {
    if (FAILED(portHr_)) return portHr_;
    if (port_.size() + 1 > cch) return E_OUTOFMEMORY;
    memcpy(buf, port_.c_str(), (port_.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  STDMETHODIMP GetMyDeviceHandle(LPHANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP GetMyDeviceOpenMode(LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return S_OK; }
  // Starts at 1 for the owner's own reference, so a driver that keeps the control shows as 2 and
  // one that has let it go as 1.
  ULONG refs = 1;

 private:
  std::u16string port_;
  HRESULT portHr_;
};

// An outer object that counts what its aggregated driver delegates to it.
struct Outer final : IUnknown {
  // Answers IUnknown with itself, as aggregation demands of the outer object, and passes every
  // other interface to the inner unknown. Until inner is set, those requests are refused. The
  // queries count shows that a face came here instead of answering by itself.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // Not counted here: the test that created the inner object releases it.
  IUnknown* inner = nullptr;
  ULONG refs = 1;
  int queries = 0;
};

// Writes the device record's parameters key and opens it.
HKEY ParametersKey(const char* path, const std::vector<std::pair<std::string, std::string>>& texts,
                   const std::vector<std::pair<std::string, DWORD>>& numbers, bool deviceData = true) {
  // The caller owns the returned key and must close it. With deviceData false the DeviceData
  // subkey is not created at all, which is a different case from a subkey without values.
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (deviceData) {
    HKEY data = nullptr;
    RegCreateKeyExA(key, "DeviceData", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &data, nullptr);
    // Ordinary texts are stored with their terminator, so the 16-character padded name takes 17
    // bytes as REG_SZ, while the "DeviceKey#" form stores exactly 16 bytes as REG_BINARY.
    // Initialize has to take both.
    for (auto& t : texts) {
      // "DeviceKey#" writes the raw bytes without a terminator.
      if (t.first == "DeviceKey#")
        RegSetValueExA(data, "DeviceKey", 0, REG_BINARY, reinterpret_cast<const BYTE*>(t.second.data()),
                       static_cast<DWORD>(t.second.size()));
      else
        RegSetValueExA(data, t.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(t.second.c_str()),
                       static_cast<DWORD>(t.second.size() + 1));
    }
    for (auto& n : numbers)
      RegSetValueExA(data, n.first.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n.second), 4);
    RegCloseKey(data);
  }
  return key;
}

// Six characters padded with spaces to 16. As a C string it takes 17 bytes, the difference that
// the registry and port name tests depend on.
const char kPadded[] = "NS-RK5          ";

// This program again, with STIDRV_LOCK_CHILD naming a driver: a device
// object of another process that takes the engine, says so and holds it
// until told to let go. Its exit code says where it stopped.
int LockChild(const char* driver) {
  // Runs in the child process without gtest, so each failure returns its own number from 10 to 17
  // in place of an assertion. The parent expects 0, which is reached only after the lock, the wait
  // and the unlock have all succeeded.
  HMODULE m = LoadLibraryA(driver);
  if (!m) return 10;
  auto get = reinterpret_cast<PFN_DllGetClassObject>(reinterpret_cast<void*>(GetProcAddress(m, "DllGetClassObject")));
  IClassFactory* f = nullptr;
  if (!get || FAILED(get(CLSID_ScannerModelB, IID_IClassFactory, reinterpret_cast<void**>(&f)))) return 11;
  IStiUSD* usd = nullptr;
  HRESULT hr = f->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&usd));
  f->Release();
  if (FAILED(hr)) return 12;
  TestControl control(u"\\\\.\\Usbscan0");
  HKEY key = nullptr;
  // The parent's SetUp wrote this key before it started the child. The child opens it for reading
  // and creates nothing.
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Tests\\0000", 0, KEY_READ, &key);
  if (FAILED(usd->Initialize(&control, STI_VERSION, key))) return 13;
  if (FAILED(usd->LockDevice())) return 14;
  // OpenEventA finds existing events only, so the parent must create both before it starts this
  // process; otherwise the child stops with 15 while it still holds the engine.
  HANDLE locked = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Global\\StidrvLocked");
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "Global\\StidrvRelease");
  if (!locked || !release) return 15;
  // Signalled after LockDevice has succeeded, so the parent's attempt is sure to meet a held
  // engine. The wait that follows is bounded, so a parent that dies does not leave the child
  // holding the engine forever.
  SetEvent(locked);
  if (WaitForSingleObject(release, 600000) != WAIT_OBJECT_0) return 16;
  if (FAILED(usd->UnLockDevice())) return 17;
  usd->Release();
  RegCloseKey(key);
  return 0;
}

// Runs while the program's statics are initialised, before main and so before any test. It stands
// below kTimeScale because statics of one source file are initialised in the order of their
// definitions, and the child needs the time scale set first.
const int kChild = [] {
  if (const char* driver = getenv("STIDRV_LOCK_CHILD")) {
    // _exit does not flush stdio buffers, so buffered output has to go out first. _exit is used
    // because it also skips the static destructors and exit handlers of a program whose main never
    // ran.
    fflush(stdout);
    _exit(LockChild(driver));
  }
  return 0;
}();

class Driver : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Both engine names lead to the one double, and the links must exist before anything is
    // loaded, since the double and later the driver's engine are found by these names.
    tltest::LinkRootFile("c/WINDOWS/system32/scanlowb.DLL", tltest::Program("stidrv_engine_double.so"));
    tltest::LinkRootFile("c/WINDOWS/system32/scanlowa.DLL", tltest::Program("stidrv_engine_double.so"));
    d.Load();
    module = LoadLibraryA(GetParam());
    ASSERT_NE(module, nullptr) << GetParam();
    getClassObject =
        reinterpret_cast<PFN_DllGetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    canUnloadNow =
        reinterpret_cast<PFN_DllCanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    key = ParametersKey("SYSTEM\\Tests\\0000", {{"DeviceKey#", kPadded}}, {});
  }
  void TearDown() override {
    // The order matters. Objects go first, while the controls they may hold still live in the
    // fixture, then the driver is asked whether it can unload, and the double goes last because a
    // released object may still call its engine.
    for (IUnknown* u : owned) u->Release();
    if (key) RegCloseKey(key);
    if (module) {
      EXPECT_EQ(canUnloadNow(), S_OK) << "every factory and object released";
      FreeLibrary(module);
    }
    // The test of the missing engine frees the double itself and sets this to null, so it must not
    // be freed a second time.
    if (d.module) FreeLibrary(d.module);
  }
  // The three libraries share most tests. This picks the expectation where stiusd differs from the
  // two WIA minidrivers.
  bool Sti() const { return strcmp(GetParam(), "stiusd.DLL") == 0; }

  // Makes an object through the class factory and drops the factory at once. The reference
  // returned belongs to the fixture's owned list and is released in TearDown, so a test releases
  // only references it took in addition. On failure it returns null, which callers check.
  IStiUSD* Create(REFCLSID clsid = CLSID_ScannerModelB) {
    IClassFactory* f = nullptr;
    EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    if (!f) return nullptr;
    IStiUSD* usd = nullptr;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&usd)), S_OK);
    f->Release();
    if (usd) owned.push_back(usd);
    return usd;
  }
  // A device object initialised over the double with the default record.
  IStiUSD* Ready() {
    // Runs the whole start-up, so the double's journal already holds those calls. A test that
    // compares the journal exactly calls Reset first.
    IStiUSD* usd = Create();
    if (usd) {
      EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
    }
    return usd;
  }
  // Passes no output buffer: the escapes tested here write their answers into the input record and
  // return the engine's result in actual.
  HRESULT Escape(IStiUSD* usd, DWORD code, void* in, DWORD inSize, DWORD* actual) {
    return usd->Escape(code, in, inSize, nullptr, 0, actual);
  }
  // Waits (bounded) until the double has seen n more ReadPushButton calls.
  bool WaitReads(LONG n) {
    // Counts from the value at entry, so only reads made after the call satisfy it. The button
    // thread polls after its start-up, so one new read also shows that the start-up is over.
    LONG start = d.ButtonReads();
    // The unsigned difference of tick counts stays right when the counter wraps round. After 20000
    // ticks the function gives up and returns false, so a dead thread fails the test instead of
    // hanging it.
    for (DWORD t = GetTickCount(); GetTickCount() - t < 20000;) {
      if (d.ButtonReads() - start >= n) return true;
      Sleep(5);
    }
    return false;
  }

  Double d;
  HMODULE module = nullptr;
  PFN_DllGetClassObject getClassObject = nullptr;
  PFN_DllCanUnloadNow canUnloadNow = nullptr;
  TestControl control{u"\\\\.\\Usbscan0"};
  TestControl other{u"\\\\.\\Usbscan1"};
  TestControl empty{u""};
  TestControl failing{u"x", E_OUTOFMEMORY};
  HKEY key = nullptr;
  // One reference for each object made by Create. TearDown must release them before it can expect
  // the library to be ready for unloading.
  std::vector<IUnknown*> owned;
};

INSTANTIATE_TEST_SUITE_P(Libraries, Driver, ::testing::Values("wiascanb.DLL", "wiascana.DLL", "stiusd.DLL"));

// What only the WIA minidrivers, or only stiusd, do.
class WiaDriver : public Driver {};
// Deriving empty fixtures lets a test be instantiated for some of the libraries, so a WiaDriver
// test runs twice, a StiDriver test once and a Driver test three times.
INSTANTIATE_TEST_SUITE_P(Libraries, WiaDriver, ::testing::Values("wiascanb.DLL", "wiascana.DLL"));
class StiDriver : public Driver {};
INSTANTIATE_TEST_SUITE_P(Library, StiDriver, ::testing::Values("stiusd.DLL"));

// ---- unknowns and the class factory ----

TEST_P(Driver, EachFaceAnswersTheInterfacesOfItsBuild) {
  IStiUSD* usd = Create();
  ASSERT_NE(usd, nullptr);
  IUnknown* inner = nullptr;
  ASSERT_EQ(usd->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  const bool wia = !Sti();
  IUnknown* mini = nullptr;
  EXPECT_EQ(usd->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&mini)), wia ? S_OK : E_NOINTERFACE);
  struct Case {
    const IID* iid;
    bool answered;
  } const cases[] = {{&IID_IUnknown, true},
                     {&IID_IStiUSD, true},
                     {&IID_IWiaMiniDrv, wia},
                     {&IID_IClassFactory, false},
                     {&IID_IStiDevice, false}};
  // The same questions go to each face of the object, because COM requires that an interface
  // reachable from one of them is reachable from all, and that a refusal is the same everywhere.
  std::vector<IUnknown*> faces = {inner, usd};
  if (mini) faces.push_back(mini);
  for (IUnknown* face : faces)
    for (const Case& c : cases) {
      // A pointer value of 1 is neither null nor a real object, so a refused query passes only if
      // the driver itself set the output to null.
      void* p = reinterpret_cast<void*>(1);
      HRESULT hr = face->QueryInterface(*c.iid, &p);
      EXPECT_EQ(hr, c.answered ? S_OK : E_NOINTERFACE);
      if (c.answered) {
        ASSERT_NE(p, nullptr);
        // Every face of one object gives the same inner unknown.
        if (c.iid == &IID_IUnknown) {
          // COM identity: two interface pointers belong to the same object exactly when their
          // IUnknown pointers are equal.
          EXPECT_EQ(p, inner);
        }
        static_cast<IUnknown*>(p)->Release();
      } else {
        EXPECT_EQ(p, nullptr);
      }
    }
  EXPECT_EQ(inner->QueryInterface(IID_IStiUSD, nullptr), E_INVALIDARG);
  // Every face counts on the one object: two references left (ours, inner).
  if (mini) {
    // The references are usd, inner and mini, three in all, as those taken in the loop were given
    // back. Releasing mini leaves 2 and releasing inner leaves 1, which is the one TearDown
    // releases.
    EXPECT_EQ(mini->Release(), 2u);
  }
  EXPECT_EQ(inner->Release(), 1u);
}

TEST_P(Driver, AnAggregatedObjectDelegatesItsFacesToTheOuterUnknown) {
  IClassFactory* f = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ScannerModelA, IID_IUnknown, reinterpret_cast<void**>(&f)), S_OK);
  Outer outer;
  IUnknown* inner = nullptr;
  void* p = reinterpret_cast<void*>(1);
  // COM lets an aggregated object be created only through IUnknown, since the outer object needs
  // the inner's own unknown to control its lifetime. Any other interface must fail and null the
  // output.
  EXPECT_EQ(f->CreateInstance(&outer, IID_IStiUSD, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  f->Release();
  outer.inner = inner;
  IStiUSD* usd = nullptr;
  // The inner unknown answers by itself, but the face it returns belongs to the outer object, so
  // the reference is counted there and outer.refs goes from 1 to 2.
  ASSERT_EQ(inner->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&usd)), S_OK);
  // The face's AddRef went to the outer unknown, not to the inner count.
  EXPECT_EQ(outer.refs, 2u);
  IUnknown* viaFace = nullptr;
  int before = outer.queries;
  // A query on a face must travel to the outer object and come back as the outer's identity. The
  // counter rises by exactly one, which rules out an answer given by the inner object.
  ASSERT_EQ(usd->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFace)), S_OK);
  EXPECT_EQ(viaFace, &outer);
  EXPECT_EQ(outer.queries, before + 1);
  viaFace->Release();
  usd->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a live object keeps the library";
  // The inner unknown keeps its own count. It stood at 1 all along, as the face's references went
  // to the outer object, so this Release brings it to 0 and ends the driver object.
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_P(Driver, TheClassObjectAndCreateInstanceAnswerByClassAndInterface) {
  // The cases cover both classes, an interface that the factory does not have, and an id that is
  // no class of the driver. The last fails with E_FAIL instead of E_NOINTERFACE, which separates
  // an unknown class from an unknown interface.
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
  } const cases[] = {{&CLSID_ScannerModelB, &IID_IUnknown, S_OK},
                     {&CLSID_ScannerModelA, &IID_IClassFactory, S_OK},
                     {&CLSID_ScannerModelA, &IID_IStiUSD, E_NOINTERFACE},
                     {&IID_IStiUSD, &IID_IClassFactory, E_FAIL}};
  for (const Case& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(*c.clsid, *c.iid, &p), c.hr);
    if (SUCCEEDED(c.hr)) {
      // A factory held by a client keeps the library loaded just as an object does. Once it is
      // released, or if none was handed out, the library may go again.
      EXPECT_EQ(canUnloadNow(), S_FALSE);
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
  }
  EXPECT_EQ(getClassObject(CLSID_ScannerModelB, IID_IClassFactory, nullptr), E_FAIL);

  IClassFactory* f = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ScannerModelB, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->QueryInterface(IID_IStiUSD, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IWiaMiniDrv, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IStiUSD, nullptr), E_INVALIDARG);
  IUnknown* obj = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj)), S_OK);
  // The lock belongs to the library and not to this factory: it outlasts both the factory and the
  // object, and a second factory obtained below can undo it.
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  f->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "locked and an object lives";
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "still locked";
  ASSERT_EQ(getClassObject(CLSID_ScannerModelB, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  f->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// ---- Initialize ----

TEST_P(Driver, InitializeRunsTheStartUpUnderTheLock) {
  IStiUSD* usd = Create();
  ASSERT_NE(usd, nullptr);
  EXPECT_EQ(usd->Initialize(nullptr, STI_VERSION, key), E_INVALIDARG);
  ASSERT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
  // One reference is the test's own and the other the driver's, which shows that Initialize keeps
  // the control beyond the call.
  EXPECT_EQ(control.refs, 2u);
  EXPECT_EQ(d.Journal(),
            "FindScannerEx \\\\.\\Usbscan0\nInitializeDriver\nInitializeScanner\nInitialButton\n"
            "ResetScannerParameter\n" +
                std::string(Sti() ? "" : "GetScannerAbilityEx\n"));
  // A second Initialize keeps only the new control; the old engine session
  // ends as the engine loads again.
  d.Reset();
  // Initialising again must release the first control and take the new one, so the counts change
  // from 2 and 1 to 1 and 2.
  ASSERT_EQ(usd->Initialize(&other, STI_VERSION, key), S_OK);
  EXPECT_EQ(control.refs, 1u);
  EXPECT_EQ(other.refs, 2u);
  // rfind with position 0 tests for a beginning: the old session has to end before the new port is
  // opened, while the rest of the journal is left open here.
  EXPECT_EQ(d.Journal().rfind("TerminateDriver\nFindScannerEx \\\\.\\Usbscan1\n", 0), 0u) << d.Journal();
  STI_USD_CAPS caps = {};
  EXPECT_EQ(usd->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps.dwVersion, 2u);
  EXPECT_EQ(caps.dwGenericCaps, static_cast<DWORD>(STI_GENCAP_NOTIFICATIONS));
  EXPECT_EQ(usd->GetCapabilities(nullptr), E_INVALIDARG);
  DWORD last = 9;
  EXPECT_EQ(usd->GetLastError(&last), S_OK);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(usd->GetLastError(nullptr), E_INVALIDARG);
}

TEST_P(WiaDriver, TheRegistryAndThePortDecideWhatInitializeStartsWith) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, DWORD>> numbers;
    bool deviceData;
    HRESULT hr;
    // The plain code behind hr. The HRESULT adds facility 7 to it: 2 becomes 0x80070002, 234
    // becomes 0x800700EA, and 0xC300F206 becomes 0xC307F206.
    DWORD lastError;
    const char* port;  // what FindScannerEx is given; null: not called
    const char* why;
  } const cases[] = {
      {{}, {}, false, static_cast<HRESULT>(0x80070002), 2, nullptr, "no DeviceData"},
      {{}, {}, true, static_cast<HRESULT>(0x80070002), 2, nullptr, "no DeviceKey"},
      {{{"DeviceKey", kPadded}}, {}, true, S_OK, 0, "\\\\.\\Usbscan0", "an INF's 17-byte text"},
      {{{"DeviceKey", "NS-RK5          X"}}, {}, true, static_cast<HRESULT>(0x800700EA), 234, nullptr, "17 characters"},
      {{{"DeviceKey#", kPadded}},
       {{"SimulationMode", 1}},
       true,
       static_cast<HRESULT>(0xC307F206),
       0xC300F206,
       nullptr,
       "simulation without ProductId"},
      {{{"DeviceKey#", kPadded}, {"ProductId", "SIM-PRODUCT"}},
       {{"SimulationMode", 1}},
       true,
       S_OK,
       0,
       "SIM-PRODUCT",
       "simulation: the product id is the port"},
      {{{"DeviceKey#", kPadded}, {"ProductId", std::string(300, 'P')}},
       {{"SimulationMode", 1}},
       true,
       static_cast<HRESULT>(0xC307F206),
       0xC300F206,
       nullptr,
       "a product id longer than its field"},
      {{{"DeviceKey#", kPadded}, {"ProductId", "SIM-PRODUCT"}},
       {{"SimulationMode", 0}},
       true,
       S_OK,
       0,
       "\\\\.\\Usbscan0",
       "simulation off"},
  };
  // Numbers the registry paths, so each case gets a key of its own and a value written for one,
  // such as SimulationMode, cannot reach the next.
  int n = 0;
  for (const Case& c : cases) {
    d.Reset();
    std::string path = "SYSTEM\\Tests\\case" + std::to_string(n++);
    HKEY k = ParametersKey(path.c_str(), c.texts, c.numbers, c.deviceData);
    IStiUSD* usd = Create();
    ASSERT_NE(usd, nullptr);
    EXPECT_EQ(usd->Initialize(&control, STI_VERSION, k), c.hr) << c.why;
    DWORD last = 0;
    usd->GetLastError(&last);
    EXPECT_EQ(last, c.lastError) << c.why;
    std::string j = d.Journal();
    // With a port, the first engine call must name it. Without one, the journal must be empty: a
    // bad registry record is refused before the engine is asked for anything.
    if (c.port)
      EXPECT_EQ(j.rfind(std::string("FindScannerEx ") + c.port + "\n", 0), 0u) << c.why << ": " << j;
    else
      EXPECT_EQ(j, "") << c.why;
    RegCloseKey(k);
  }
  // A port name that converts to nothing.
  IStiUSD* usd = Create();
  // An empty port name counts as a bad argument, while a control that fails to give its name has
  // its own error returned, here E_OUTOFMEMORY.
  EXPECT_EQ(usd->Initialize(&empty, STI_VERSION, key), E_INVALIDARG);
  EXPECT_EQ(usd->Initialize(&failing, STI_VERSION, key), E_OUTOFMEMORY);
}

TEST_P(Driver, EachStartUpStepFailingOrMissingStopsTheStartUpThere) {
  // The order is that of the start-up, and the checks below depend on it: step k is expected in
  // the journal if it comes before the disturbed step i.
  const char* steps[] = {"FindScannerEx", "InitializeDriver",      "InitializeScanner",
                         "InitialButton", "ResetScannerParameter", "GetScannerAbilityEx"};
  for (int i = 0; i < 6; ++i) {
    if (Sti() && i == 5) continue;  // stiusd asks for no ability record
    // A step can go wrong in two ways: the function returns 0 and is journalled, or the engine
    // does not export it and it cannot be called at all.
    for (bool missing : {false, true}) {
      d.Reset();
      if (missing)
        d.SetMissing(steps[i]);
      else
        d.SetResult(steps[i], 0);
      IStiUSD* usd = Create();
      ASSERT_NE(usd, nullptr);
      HRESULT hr = usd->Initialize(&control, STI_VERSION, key);
      std::string j = d.Journal();
      // The journal ends at the step (or, missing, just before it).
      for (int k = 0; k < 6; ++k) {
        // For i = 2, a failing InitializeScanner leaves steps 0 to 2 in the journal, and a missing
        // one leaves steps 0 and 1. Nothing after step i may appear in either case.
        bool called = k < i || (k == i && !missing);
        if (Sti() && i >= 1 && i <= 2 && k > 2) called = false;
        // FindScannerEx is journalled with its port after a space, the other steps as a bare name
        // on a line, so the character searched for after the name differs.
        EXPECT_EQ(j.find(std::string(steps[k]) + (k == 0 ? " " : "\n")) != std::string::npos, called)
            << steps[i] << (missing ? " missing" : " failing") << ": " << j;
      }
      DWORD last = 9;
      usd->GetLastError(&last);
      if (!Sti()) {
        // Only a missing function fails Initialize; FindScannerEx missing
        // still counts as run (the library loaded).
        bool fails = missing && i > 0;
        // For the WIA drivers a step that returns 0 stops the start-up but Initialize still
        // reports S_OK. The failure with 1114 is kept for a function that the engine lacks.
        EXPECT_EQ(hr, fails ? kEngineMissing : S_OK) << steps[i];
        EXPECT_EQ(last, fails ? 1114u : 0u) << steps[i];
      } else {
        // Initialising the scanner failing goes to its status path, which
        // the double's status 0 fails; every other failure fails too.
        EXPECT_EQ(hr, kEngineMissing) << steps[i];
        EXPECT_EQ(last, 1114u);
        if (i == 1 || i == 2) {
          EXPECT_NE(j.find("GetScannerStatus"), std::string::npos) << j;
        }
      }
    }
  }
}

TEST_P(Driver, AMissingEngineLibraryFailsInitializeAndEveryEscape) {
  // The driver must not find the double still loaded under the engine's name, so the test gives up
  // its own reference, and the null tells TearDown that it is gone.
  FreeLibrary(d.module);  // the double goes from the process as well
  d.module = nullptr;
  ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\system32\\scanlowb.DLL"));
  // In its place a file that does not load (an absent name would fall back
  // to the real engine beside the program).
  tltest::WriteRootFile("c/WINDOWS/system32/scanlowb.DLL", "not a module");
  IStiUSD* usd = Create();
  ASSERT_NE(usd, nullptr);
  EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), kEngineMissing);
  DWORD last = 0;
  usd->GetLastError(&last);
  EXPECT_EQ(last, 1114u);
  DWORD actual = 7;
  // Without an engine an escape fails and sets actual to 0, so a caller does not take the old
  // value, here 7, for a result.
  EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), E_FAIL);
  EXPECT_EQ(actual, 0u);
}

TEST_P(StiDriver, StiusdAcceptsOnlyAReadyStatusWhenTheScannerDoesNotStart) {
  struct Case {
    BYTE status;
    HRESULT hr;
  } const cases[] = {{0xB2, S_OK}, {0xB3, S_OK}, {0xB0, kEngineMissing}};
  // InitializeScanner fails in each case, and the scanner's status then decides: 0xB2 and 0xB3 let
  // Initialize succeed, 0xB0 does not. Even on success the remaining steps are not run, as the
  // missing InitialButton shows.
  for (const Case& c : cases) {
    d.Reset();
    d.SetResult("InitializeScanner", 0);
    d.SetScannerStatus(c.status);
    IStiUSD* usd = Create();
    EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), c.hr) << std::hex << int(c.status);
    EXPECT_EQ(d.Journal().find("InitialButton"), std::string::npos);
  }
}

// ---- escapes ----

std::string Ptr(const void* p) {
  // Formats a pointer as the journal does, so the expected line can be compared as text. A null
  // pointer prints as (nil) with glibc, the form expected for GetAGData.
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

TEST_P(Driver, EveryEscapeCallsItsFunctionWithItsRecord) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  BYTE byte = 0, status = 9, channel = 2, a = 1, b = 2, e = 5;
  std::vector<BYTE> buffer(64);
  std::vector<WORD> table(16);
  ADFMode adf = {};
  ScannerAbilityEx ability = {};
  ScanParameter param = {};
  param.XResolution = 300;
  param.Width = 1200;
  param.Length = 2400;
  param.Mode = 4;
  DataStatus ds = {};
  BYTE four[4] = {4, 3, 2, 1};
  // The records carry pointers into this test's own variables. When the journal shows the same
  // addresses, the driver has unpacked the record and handed the client's buffers straight to the
  // engine.
  ReadScanRecord rs = {&status, buffer.data(), 64};
  GammaRecord gamma = {table.data(), &channel, 32};
  CalibrationRecord cal = {7, 8, 0x0102};
  ShadingRecord shading = {buffer.data(), &a, &b, 300, 400, &e};
  struct Case {
    DWORD code;
    void* in;
    DWORD inSize;
    std::string line;
  } const cases[] = {
      {kEscapeGetADFMode, &adf, sizeof adf, "GetADFMode"},
      {kEscapeGetScannerAbilityEx, &ability, 0, "GetScannerAbilityEx"},
      {kEscapeGetTPUMode, &byte, 1, "GetTPUMode"},
      {kEscapeSetTPUMode, reinterpret_cast<void*>(7), 0, "SetTPUMode 7"},
      {kEscapeResetScannerParameter, &param, sizeof param, "ResetScannerParameter"},
      {kEscapeSetScanParameter, &param, sizeof param, "SetScanParameter 1200 10200 0 0"},
      {kEscapeGetScanParameter, &param, sizeof param, "GetScanParameter"},
      {kEscapeDoCalibration, &cal, sizeof cal, "DoCalibration 7 8 258"},
      {kEscapeStartScan, nullptr, 0, "StartScan"},
      {kEscapeReadScan, &rs, sizeof rs, "ReadScan " + Ptr(&status) + " " + Ptr(buffer.data()) + " 64"},
      {kEscapeStopScan, nullptr, 0, "StopScan"},
      {kEscapeGetDataStatus, &ds, sizeof ds, "GetDataStatus"},
      {kEscapeGetCalibrationStatus, &byte, 1, "GetCalibrationStatus"},
      {kEscapeGetShadingData, &shading, sizeof shading, "GetShadingData " + Ptr(buffer.data()) + " 1 2 300 400 5"},
      {kEscapeSetShadingData, &shading, sizeof shading, "SetShadingData " + Ptr(buffer.data()) + " 1 2 300 400 5"},
      {kEscapeSetAGData, buffer.data(), 0, "SetAGData " + Ptr(buffer.data())},
      {kEscapeGetAGData, nullptr, 0, "GetAGData (nil)"},
      {kEscapeTestScanner, four, 4, "TestScanner 4 3 2 1"},
      {kEscapeSelfCheck, nullptr, 0, "SelfCheck"},
      {kEscapeSetFirstGamma, &gamma, sizeof gamma, "SetFirstGamma " + Ptr(table.data()) + " 2 32"},
      {kEscapeSetSecondGamma, &gamma, sizeof gamma, "SetSecondGamma " + Ptr(table.data()) + " 2 32"},
      {kEscapeSetMaskingTable, buffer.data(), 0, "SetMaskingTable " + Ptr(buffer.data())},
      {kEscapeSetGammaTable, &gamma, sizeof gamma, "SetGammaTable " + Ptr(table.data()) + " 2 32"},
  };
  for (const Case& c : cases) {
    // The preceding ResetScannerParameter case gives this same record to the engine to fill, so it
    // is built afresh here with the values the expected line names, 1200 and 10200, and zeros
    // elsewhere.
    if (c.code == kEscapeSetScanParameter) param = {}, param.XResolution = 1200, param.Width = 10200;
    d.Reset();
    d.SetResult("GetDataStatus", 1);
    DWORD actual = 99;
    // The default call must succeed with 1 in actual and leave exactly one journal line, so an
    // escape that made a second engine call would fail here too.
    EXPECT_EQ(Escape(usd, c.code, c.in, c.inSize, &actual), S_OK) << c.code;
    EXPECT_EQ(actual, 1u) << c.code;
    EXPECT_EQ(d.Journal(), c.line + "\n") << c.code;
    // The engine's own result is the actual word, and 0 fails the escape.
    std::string fn = c.line.substr(0, c.line.find(' '));
    // The function name is the line up to its first space, so "SetTPUMode 7" gives "SetTPUMode". A
    // line without a space is taken whole.
    d.SetResult(fn.c_str(), 0);
    actual = 99;
    EXPECT_EQ(Escape(usd, c.code, c.in, c.inSize, &actual), E_FAIL) << c.code;
    EXPECT_EQ(actual, 0u) << c.code;
    // A result of 5 fails as well, so success means exactly 1 and not any nonzero value. In both
    // failures the client can still read the engine's own result in actual.
    d.SetResult(fn.c_str(), 5);
    EXPECT_EQ(Escape(usd, c.code, c.in, c.inSize, &actual), E_FAIL) << c.code;
    EXPECT_EQ(actual, 5u) << c.code;
  }
  EXPECT_EQ(memcmp(ability.Bytes, "VORELXYZW", 9), 0) << "the engine wrote the client's record";
  EXPECT_EQ(buffer[0], 0xAB);

  // Codes outside the table leave everything untouched.
  d.Reset();
  // An unknown code succeeds without an engine call and leaves actual at 77, unlike a known escape
  // that fails, which sets it.
  for (DWORD code : {4122u, 4123u, 4101u, 4128u, 5000u}) {
    DWORD actual = 77;
    EXPECT_EQ(Escape(usd, code, nullptr, 0, &actual), S_OK) << code;
    EXPECT_EQ(actual, 77u) << code;
  }
  EXPECT_EQ(d.Journal(), "");
  // A missing function (bound at the engine's next load): actual 0, E_FAIL.
  d.SetMissing("GetScannerAbilityEx");
  usd->Initialize(&control, STI_VERSION, key);
  DWORD actual = 77;
  EXPECT_EQ(Escape(usd, kEscapeGetScannerAbilityEx, &ability, 0, &actual), E_FAIL);
  EXPECT_EQ(actual, 0u);
}

TEST_P(Driver, NullAndShortRecordsAreRefusedBeforeTheEngine) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  BYTE status = 0, channel = 1;
  BYTE buffer[8];
  WORD table[8];
  ScanParameter param = {};
  // Each record has one pointer missing, so a check that covers only some of the fields is caught
  // by its own case.
  ReadScanRecord noStatus = {nullptr, buffer, 8}, noBuffer = {&status, nullptr, 8};
  GammaRecord noTable = {nullptr, &channel, 16}, noChannel = {table, nullptr, 16};
  ShadingRecord noByte = {buffer, &status, nullptr, 1, 2, &status};
  struct Case {
    DWORD code;
    void* in;
    DWORD inSize;
    const char* why;
  } const cases[] = {
      {kEscapeSetScanParameter, nullptr, 0, "no record"},
      {kEscapeGetScannerStatus, nullptr, 1, "no status byte"},
      {kEscapeSetScanParameter, &param, sizeof param - 1, "a record one byte short"},
      {kEscapeReadScan, &noStatus, 0, "no status pointer"},
      {kEscapeReadScan, &noBuffer, sizeof noBuffer, "no buffer"},
      {kEscapeSetGammaTable, &noTable, 0, "no table"},
      {kEscapeSetSecondGamma, &noChannel, 0, "no channel"},
      {kEscapeGetShadingData, &noByte, 0, "a shading byte pointer missing"},
  };
  d.Reset();
  for (const Case& c : cases) {
    DWORD actual = 77;
    // A refused record leaves actual at 77, which tells it apart from a failed engine call. The
    // size is checked only when it is not 0, but the pointers inside the record are checked either
    // way, as the cases with size 0 show.
    EXPECT_EQ(Escape(usd, c.code, c.in, c.inSize, &actual), E_INVALIDARG) << c.why;
    EXPECT_EQ(actual, 77u) << c.why;
  }
  EXPECT_EQ(d.Journal(), "") << "the engine saw none of them";
  // An in-size of 0 is taken as it always was.
  DWORD actual = 0;
  EXPECT_EQ(Escape(usd, kEscapeSetScanParameter, &param, 0, &actual), S_OK);
  // Null records to the other methods.
  EXPECT_EQ(usd->GetStatus(nullptr), E_INVALIDARG);
  EXPECT_EQ(usd->Diagnostic(nullptr), E_INVALIDARG);
  EXPECT_EQ(usd->GetNotificationData(nullptr), E_INVALIDARG);
}

// ---- locks and diagnostics ----

TEST_P(Driver, TheEngineMutexNestsAndExcludesAnotherHolder) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  EXPECT_EQ(usd->UnLockDevice(), kNotLocked);
  DWORD last = 0;
  usd->GetLastError(&last);
  EXPECT_EQ(last, 158u);
  // Two locks need two unlocks. After the first unlock the engine must still be held, which the
  // thread below confirms from outside.
  EXPECT_EQ(usd->LockDevice(), S_OK);
  EXPECT_EQ(usd->LockDevice(), S_OK);
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  // Still held: another thread cannot take the engine.
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\NSRK5 Mutex");
  ASSERT_NE(m, nullptr);
  // The attempt has to come from another thread, because a mutex lets the thread that owns it take
  // it again at once. The wait of 0 only asks and does not block.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT)); }).join();
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(m);
  }).join();

  // Held elsewhere: LockDevice waits its 2000 ms and gives up, and so does
  // Diagnostic.
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The holder releases the mutex itself once done is set, since only the thread that owns a mutex
  // may release it. The taken event makes sure it has the engine before LockDevice is tried.
  std::thread holder([&] {
    WaitForSingleObject(m, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(m);
  });
  WaitForSingleObject(taken, INFINITE);
  DWORD start = GetTickCount();
  EXPECT_EQ(usd->LockDevice(), kLockViolation);
  DWORD waited = GetTickCount() - start;
  // Ticks are compared in the drivers' own unscaled milliseconds, although the scale shortens the
  // real wait to about 200 ms. The generous upper bound allows for a slow machine.
  EXPECT_GE(waited, 2000u);
  EXPECT_LT(waited, 30000u);
  STI_DIAG diag = {};
  EXPECT_EQ(usd->Diagnostic(&diag), kLockViolation);
  SetEvent(done);
  holder.join();
  EXPECT_EQ(usd->LockDevice(), S_OK);
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  CloseHandle(taken);
  CloseHandle(done);
  CloseHandle(m);
}

TEST_P(Driver, ASecondProcessOnTheEngineWaitsForTheFirstsUnlock) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  // Both events are made before the child starts, because it opens them by name and stops if they
  // are absent. They are manual-reset, so a signal set early is still there when the other side
  // waits.
  HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, "Global\\StidrvLocked");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\StidrvRelease");
  tltest::LinkRootFile("c/tests/stidrv_child.exe", tltest::Program("stidrv_tests"));
  // The child inherits this variable and so becomes the lock holder instead of running the tests.
  // It is removed straight after CreateProcessA so that a later child of this process would not
  // inherit it.
  setenv("STIDRV_LOCK_CHILD", GetParam(), 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  char line[] = "stidrv_child.exe";
  BOOL started =
      CreateProcessA("C:\\tests\\stidrv_child.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  unsetenv("STIDRV_LOCK_CHILD");
  ASSERT_TRUE(started);
  // Waiting on the process as well means that a child which stops early ends the wait at once with
  // index 1, and the assertion fails instead of waiting out the full time.
  HANDLE either[2] = {locked, pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 600000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the child locks";
  DWORD start = GetTickCount();
  EXPECT_EQ(usd->LockDevice(), kLockViolation);
  EXPECT_GE(GetTickCount() - start, 2000u);
  SetEvent(release);
  // The child exits after its unlock, so waiting for the process makes sure that the engine is
  // free before LockDevice is tried again below.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 600000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(usd->LockDevice(), S_OK) << "the first process unlocked";
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(locked);
  CloseHandle(release);
}

// Initialize takes the engine: the WIA drivers wait once, stiusd six times
// with 3000 ms between the attempts.
TEST_P(Driver, InitializeGivesUpWhileAnotherHolderHasTheEngine) {
  IStiUSD* usd = Create();
  ASSERT_NE(usd, nullptr);
  // The object is not initialised yet, so the mutex may not exist. CreateMutexA makes it or opens
  // the one already there, and FALSE leaves it unowned for the holder thread to take.
  HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\NSRK5 Mutex");
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(m, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(m);
  });
  WaitForSingleObject(taken, INFINITE);
  DWORD start = GetTickCount();
  HRESULT hr = usd->Initialize(&control, STI_VERSION, key);
  DWORD waited = GetTickCount() - start;
  // The holder is let go and joined before the result is checked, because the final Initialize in
  // this test needs the engine free.
  SetEvent(done);
  holder.join();
  if (Sti()) {
    EXPECT_EQ(hr, kLockViolation);
    // Six attempts of 2000 ms, each followed by a pause of 3000 ms, come to 30000. The WIA drivers
    // make one attempt of 2000 ms and report the engine as missing, not as locked.
    EXPECT_GE(waited, 6u * (2000 + 3000));
    EXPECT_LT(waited, 6u * (2000 + 3000) + 30000);
  } else {
    EXPECT_EQ(hr, kEngineMissing);
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, 2000u + 30000);
  }
  EXPECT_EQ(d.Journal(), "") << "no engine call without the engine";
  // Giving up must leave the object usable: the same one initialises normally once the engine is
  // free.
  EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
  CloseHandle(taken);
  CloseHandle(done);
  CloseHandle(m);
}

// Stopping notification unloads the engine; a holder elsewhere keeps the
// lock from it, and the engine session still ends before the library goes.
TEST_P(WiaDriver, TheEngineUnloadEndsTheSessionEvenWithoutTheLock) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(usd->SetNotificationHandle(event), S_OK);
  // Waits for the first poll, so the thread's start-up is over before the mutex is taken from it
  // and its calls cannot land in the journal read below.
  ASSERT_TRUE(WaitReads(1));
  HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\NSRK5 Mutex");
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(m, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(m);
  });
  WaitForSingleObject(taken, INFINITE);
  // Clears the start-up and the polls from the journal, so the stop has to account for the single
  // TerminateDriver line that is expected.
  d.Reset();
  DWORD start = GetTickCount();
  EXPECT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
  // Each attempt waits 2000 ms, so the stop lasts at least 4000 before the driver goes on without
  // the lock.
  EXPECT_GE(GetTickCount() - start, 2u * 2000) << "two attempts at the lock";
  EXPECT_EQ(d.Journal(), "TerminateDriver\n");
  SetEvent(done);
  holder.join();
  DWORD actual = 0;
  EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), E_FAIL) << "the engine is gone";
  CloseHandle(taken);
  CloseHandle(done);
  CloseHandle(m);
  CloseHandle(event);
}

TEST_P(Driver, DiagnosticRunsTheEngineTest) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  STI_DIAG diag = {};
  // Nonzero values put in beforehand show that a successful test clears both fields instead of
  // leaving them alone.
  diag.dwStatusMask = 5;
  diag.sErrorInfo.dwGenericError = 6;
  d.Reset();
  EXPECT_EQ(usd->Diagnostic(&diag), S_OK);
  EXPECT_EQ(d.Journal(), "TestScanner 4 0 0 0\n");
  EXPECT_EQ(diag.dwStatusMask, 0u);
  EXPECT_EQ(diag.sErrorInfo.dwGenericError, 0u);
  d.SetResult("TestScanner", 0);
  EXPECT_EQ(usd->Diagnostic(&diag), E_FAIL);
  EXPECT_EQ(diag.sErrorInfo.dwGenericError, 31u);
  d.SetMissing("TestScanner");
  // TestScanner is no start-up step, so Initialize succeeds without it. The call is needed because
  // the double's missing functions take effect when the engine is loaded again.
  EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
  diag = {};
  EXPECT_EQ(usd->Diagnostic(&diag), E_FAIL);
  EXPECT_EQ(diag.sErrorInfo.dwGenericError, 31u);
}

// ---- notification and the button thread ----

TEST_P(Driver, AButtonPressRaisesItsModelsEventOnce) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  STINOTIFY n = {};
  EXPECT_EQ(usd->GetNotificationData(&n), TL_STI_NO_EVENT);
  ASSERT_EQ(usd->SetNotificationHandle(event), S_OK);
  const BYTE press[] = {0x80, 0x01};
  d.PushButtons(press, 1);
  ASSERT_EQ(WaitForSingleObject(event, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(usd->GetNotificationData(&n), S_OK);
  EXPECT_EQ(n.dwSize, 84u);
  EXPECT_TRUE(IsEqualGUID(n.guidNotificationCode, GUID_ScanButtonModelB));
  // Reading the notification consumes it, so one press gives its event once and a second read
  // finds nothing.
  EXPECT_EQ(usd->GetNotificationData(&n), TL_STI_NO_EVENT);

  // Buttons 2 to 4 have no event: the signal comes, the data does not.
  const BYTE second[] = {0x80, 0x06};
  d.PushButtons(second, 1);
  ASSERT_EQ(WaitForSingleObject(event, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(usd->GetNotificationData(&n), TL_STI_NO_EVENT);

  // A poll that finds the engine taken skips its turn.
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\NSRK5 Mutex");
  ASSERT_EQ(usd->LockDevice(), S_OK);
  // Taken after LockDevice has returned, when no poll can be under way, so the count has to stand
  // still until the unlock. The longer sleep for stiusd gives its slower thread several turns too.
  LONG reads = d.ButtonReads();
  Sleep(Sti() ? 1500 : 500);  // several turns
  EXPECT_EQ(d.ButtonReads(), reads) << "no poll while the engine is held";
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  EXPECT_TRUE(WaitReads(1));
  CloseHandle(m);

  // Replacing the event keeps the thread.
  HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The new event takes over while polling goes on: the next press signals it and not the first
  // one.
  ASSERT_EQ(usd->SetNotificationHandle(other), S_OK);
  d.PushButtons(press, 1);
  ASSERT_EQ(WaitForSingleObject(other, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(usd->GetNotificationData(&n), S_OK);

  d.Reset();
  EXPECT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
  // Read after the stop has returned. The same number later shows that the call waits for the
  // thread to end instead of just telling it to.
  LONG after = d.ButtonReads();
  std::string j = d.Journal();
  if (!Sti()) {
    // Stopping unloads the engine once the thread is gone; escapes fail
    // until the next Initialize.
    EXPECT_EQ(j, "TerminateDriver\n");
    DWORD actual = 5;
    EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), E_FAIL);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
    EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), S_OK);
  } else {
    EXPECT_EQ(j, "") << "stiusd keeps its engine";
  }
  EXPECT_EQ(d.ButtonReads(), after) << "the thread is gone";
  // Stopping when nothing runs is harmless, and INVALID_HANDLE_VALUE is accepted in the same way
  // as null.
  EXPECT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
  EXPECT_EQ(usd->SetNotificationHandle(INVALID_HANDLE_VALUE), S_OK);
  CloseHandle(event);
  CloseHandle(other);
}

// The button thread sleeps through this object's own lock: a lock already
// held when notification starts holds the polls, and the WIA drivers'
// start-up (whose InitializeScanner would end the scan job of an
// acquisition under way), until it ends; stopping notification while the
// lock is held ends the thread.
TEST_P(Driver, ALockHeldAtTheStartOfNotificationHoldsThePollsUntilItEnds) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  ASSERT_EQ(usd->LockDevice(), S_OK);
  // Drops the calls that Ready caused, so an InitializeScanner in the journal below can come only
  // from the notification thread.
  d.Reset();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(usd->SetNotificationHandle(event), S_OK);
  LONG reads = d.ButtonReads();
  Sleep(Sti() ? 1500 : 500);  // several turns
  EXPECT_EQ(d.ButtonReads(), reads) << "no poll while the engine is held";
  EXPECT_EQ(d.Journal().find("InitializeScanner"), std::string::npos) << "no start-up while the lock holds";
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  EXPECT_TRUE(WaitReads(1)) << "the polls resume once the lock ends";
  if (!Sti()) EXPECT_NE(d.Journal().find("InitializeDriver\nInitializeScanner\n"), std::string::npos);

  ASSERT_EQ(usd->LockDevice(), S_OK);
  // The caller holds the lock while it waits for the thread to finish, so a thread that blocked on
  // the lock without watching for the stop would hang here.
  EXPECT_EQ(usd->SetNotificationHandle(nullptr), S_OK) << "the held thread stops";
  EXPECT_EQ(usd->UnLockDevice(), S_OK);
  CloseHandle(event);
}

TEST_P(Driver, AScannerThatDoesNotStartLeavesItsStatusPendingForEscape4114) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  d.Reset();
  // Set after Ready, so Initialize itself succeeds and the failure meets the start-up that the
  // notification thread runs.
  d.SetResult("InitializeScanner", 0);
  d.SetScannerStatus(0xB5);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(usd->SetNotificationHandle(event), S_OK);
  ASSERT_TRUE(WaitReads(1));  // the start-up is over
  DWORD actual = 9;
  BYTE status = 0;
  if (!Sti()) {
    EXPECT_NE(d.Journal().find("InitializeScanner\nGetScannerStatus\n"), std::string::npos);
    EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), E_FAIL) << "the status is pending";
    EXPECT_EQ(actual, 0u);
    // The double now reports 0, so the 0xB5 read below must be the status kept from the failed
    // start-up and not a fresh answer. Reading it clears it, and StartScan works again further
    // down.
    d.SetScannerStatus(0);
    EXPECT_EQ(Escape(usd, kEscapeGetScannerStatus, &status, 1, &actual), S_OK);
    EXPECT_EQ(status, 0xB5);
    EXPECT_EQ(actual, 1u);
  } else {
    EXPECT_EQ(d.Journal().find("InitializeScanner"), std::string::npos) << "no start-up in stiusd's thread";
    EXPECT_EQ(Escape(usd, kEscapeGetScannerStatus, &status, 1, &actual), S_OK);
    EXPECT_EQ(status, 0xB5);
  }
  DWORD last = 0;
  usd->GetLastError(&last);
  // The scanner's status also becomes the last error, in stiusd through the escape just made and
  // in the WIA drivers through the pending status.
  EXPECT_EQ(last, 0xB5u);
  EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), S_OK);
  // With nothing pending, the escape has to ask the engine, and the engine's 0 fails it.
  d.SetResult("GetScannerStatus", 0);
  EXPECT_EQ(Escape(usd, kEscapeGetScannerStatus, &status, 1, &actual), E_FAIL);
  EXPECT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
  CloseHandle(event);
}

TEST_P(Driver, GetStatusReportsTheOnlineAndEventStates) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  STI_DEVICE_STATUS s = {};
  s.StatusMask = STI_DEVSTATUS_ONLINE_STATE | STI_DEVSTATUS_EVENTS_STATE;
  EXPECT_EQ(usd->GetStatus(&s), S_OK);
  EXPECT_EQ(s.dwOnlineState, 1u);
  if (!Sti()) {
    s = {};
    s.StatusMask = STI_DEVSTATUS_EVENTS_STATE;
    // A value other than the expected one, so the 3 must have been written by GetStatus.
    s.dwEventHandlingState = 7;
    EXPECT_EQ(usd->GetStatus(&s), S_OK);
    EXPECT_EQ(s.dwEventHandlingState, 3u);
    return;
  }
  // stiusd reads the push button itself.
  struct Case {
    DWORD mask;
    bool press;
    bool missing;
    HRESULT hr;
    DWORD pending;
  } const cases[] = {
      {STI_DEVSTATUS_EVENTS_STATE, false, false, S_OK, 0},
      {STI_DEVSTATUS_EVENTS_STATE, true, false, S_OK, STI_EVENTHANDLING_PENDING},
      {0, false, false, E_FAIL, 0},
      {STI_DEVSTATUS_EVENTS_STATE, false, true, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    d.Reset();
    if (c.missing) {
      d.SetMissing("ReadPushButton");
      // The engine has to be loaded again for the missing ReadPushButton to take effect.
      ASSERT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
    }
    const BYTE press[] = {0x80, 0x01};
    if (c.press) d.PushButtons(press, 1);
    s = {};
    s.StatusMask = c.mask;
    // Preset to pending, so the cases that expect 0 prove that GetStatus clears the field, even
    // when it fails.
    s.dwEventHandlingState = STI_EVENTHANDLING_PENDING;
    EXPECT_EQ(usd->GetStatus(&s), c.hr);
    EXPECT_EQ(s.dwEventHandlingState, c.pending);
    STINOTIFY n = {};
    // A press found by GetStatus is kept and can be fetched here as a notification, although no
    // button thread is running.
    EXPECT_EQ(usd->GetNotificationData(&n), c.press ? S_OK : TL_STI_NO_EVENT);
  }
}

TEST_P(Driver, DeviceResetRestartsTheEngineOrAsksItsStatus) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  d.Reset();
  EXPECT_EQ(usd->DeviceReset(), S_OK);
  // The reset works within the open session: it stops a scan and repeats the start-up without
  // FindScannerEx or TerminateDriver.
  EXPECT_EQ(d.Journal(), "StopScan\nInitializeDriver\nInitializeScanner\nInitialButton\nResetScannerParameter\n");
  // When the scanner does not start, its status decides, and the libraries differ on one value:
  // 0xB0 is good enough for the WIA drivers but not for stiusd. 0xB2 and 0xB3 satisfy both, 0xB1
  // neither.
  struct Case {
    BYTE status;
    bool wia, sti;
  } const cases[] = {{0xB0, true, false}, {0xB2, true, true}, {0xB3, true, true}, {0xB1, false, false}};
  for (const Case& c : cases) {
    d.Reset();
    d.SetResult("InitializeScanner", 0);
    d.SetScannerStatus(c.status);
    EXPECT_EQ(usd->DeviceReset(), (Sti() ? c.sti : c.wia) ? S_OK : E_FAIL) << int(c.status);
    EXPECT_EQ(d.Journal(), "StopScan\nInitializeDriver\nInitializeScanner\nGetScannerStatus\n");
  }
}

// ---- stiusd's exports ----

TEST_P(StiDriver, CreateUSDMakesAReadyObjectForAPaddedEngineName) {
  auto create = reinterpret_cast<PFN_CreateUSD>(reinterpret_cast<void*>(GetProcAddress(module, "CreateUSD")));
  auto del = reinterpret_cast<PFN_DeleteUSD>(reinterpret_cast<void*>(GetProcAddress(module, "DeleteUSD")));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(create(nullptr), nullptr);
  // Without its padding the name is refused, as null is, before any engine call.
  EXPECT_EQ(create("NS-RK5"), nullptr);
  EXPECT_EQ(d.Journal(), "");
  // The double's default status is not one that stiusd accepts as ready, so CreateUSD fails and
  // must release all it had made, which the check on unloading confirms.
  d.SetResult("InitializeScanner", 0);
  EXPECT_EQ(create(kPadded), nullptr) << "the engine cannot open the scanner";
  EXPECT_EQ(canUnloadNow(), S_OK) << "nothing left";
  d.Reset();
  IStiUSD* usd = create(kPadded);
  ASSERT_NE(usd, nullptr);
  EXPECT_EQ(d.Journal().rfind(std::string("FindScannerEx ") + kPadded + "\n", 0), 0u);

  // Another client's reference outlives DeleteUSD; its calls fail.
  usd->AddRef();
  d.Reset();
  // CreateUSD gave one reference and the AddRef made it two. DeleteUSD drops one and ends the
  // engine session, so the object lives on without an engine until the last Release returns 0.
  del(usd);
  EXPECT_EQ(d.Journal(), "TerminateDriver\n");
  DWORD actual = 0;
  EXPECT_EQ(Escape(usd, kEscapeStartScan, nullptr, 0, &actual), E_FAIL);
  EXPECT_EQ(usd->LockDevice(), E_FAIL);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(usd->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_P(StiDriver, GetLastErrorInfoGivesTheLastErrorsText) {
  IStiUSD* usd = Ready();
  ASSERT_NE(usd, nullptr);
  EXPECT_EQ(usd->GetLastErrorInfo(nullptr), E_INVALIDARG);
  // Narrows the wide text one character at a time, which suits the plain ASCII messages expected
  // here, and stops after 255 characters even if no terminator is found.
  auto text = [&](STI_ERROR_INFO& info) {
    std::string s;
    for (int i = 0; i < 255 && info.szExtendedErrorText[i]; ++i) s += static_cast<char>(info.szExtendedErrorText[i]);
    return s;
  };
  STI_ERROR_INFO info = {};
  EXPECT_EQ(usd->UnLockDevice(), kNotLocked);
  EXPECT_EQ(usd->GetLastErrorInfo(&info), S_OK);
  EXPECT_EQ(info.dwGenericError, 158u);
  EXPECT_EQ(info.dwVendorError, 158u);
  EXPECT_EQ(text(info), "The segment is already unlocked.\r\n");
  d.SetMissing("FindScannerEx");
  EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), kEngineMissing);
  EXPECT_EQ(usd->GetLastErrorInfo(&info), S_OK);
  // The last error is now 1114, and its system text replaces that of the failed unlock.
  EXPECT_EQ(text(info), "A dynamic link library (DLL) initialization routine failed.\r\n");
  // An unknown code: an empty text.
  d.Reset();
  d.SetScannerStatus(0xB7);
  BYTE status = 0;
  DWORD actual = 0;
  EXPECT_EQ(Escape(usd, kEscapeGetScannerStatus, &status, 1, &actual), S_OK);
  // A leftover character shows that an unknown code overwrites the old text with an empty one.
  info.szExtendedErrorText[0] = 'x';
  EXPECT_EQ(usd->GetLastErrorInfo(&info), S_OK);
  EXPECT_EQ(info.dwGenericError, 0xB7u);
  EXPECT_EQ(text(info), "");
}

// CreateUSD's device control: the engine name as the port, which fits
// only with its terminator; everything else does nothing.
TEST(EngineDeviceControl, ThePortNameFitsOnlyWithItsTerminator) {
  // Made with new and not deleted here: the count starts at 0, the AddRef makes it 1, and the last
  // Release at the end of the test brings it back to 0.
  auto* c = new EngineDeviceControl(kPadded);
  EXPECT_EQ(c->AddRef(), 1u) << "made with no reference";
  WCHAR b16[16], b17[17];
  EXPECT_EQ(c->GetMyDevicePortName(b16, 16), E_OUTOFMEMORY);
  ASSERT_EQ(c->GetMyDevicePortName(b17, 17), S_OK);
  EXPECT_EQ(std::u16string(b17), u"NS-RK5          ");
  EXPECT_EQ(c->GetMyDevicePortName(nullptr, 17), E_INVALIDARG);
  void* p = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IStiUSD, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(c->QueryInterface(IID_IStiDeviceControl, &p), S_OK);
  EXPECT_EQ(p, static_cast<IStiDeviceControl*>(c));
  // The successful query added a reference, which this gives back. The refused query before it
  // added none, or the count here would be 2.
  EXPECT_EQ(c->Release(), 1u);
  HANDLE h = reinterpret_cast<HANDLE>(1);
  // The values start at 9, so a sum of 0 proves that each call wrote its output and did not merely
  // return S_OK.
  DWORD mode = 9, last = 9, n = 9;
  EXPECT_EQ(c->GetMyDeviceHandle(&h), S_OK);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(c->GetMyDeviceOpenMode(&mode), S_OK);
  EXPECT_EQ(c->GetLastError(&last), S_OK);
  EXPECT_EQ(c->RawReadData(nullptr, &n, nullptr), S_OK);
  EXPECT_EQ(mode + last + n, 0u);
  EXPECT_EQ(c->Release(), 0u);
}

}  // namespace
