// Apartments, class creation from the registry and unloading, against the
// test server tlcom_server (a counter that can be aggregated).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "com_test_util.h"
#include "tltest.h"
#include "win/com.h"

namespace {

using comtest::ComTest;
using comtest::RegisterServer;
using comtest::Unregister;

TEST_F(ComTest, CreatesTheRegisteredClassByNameAndBySystemFolderPath) {
  Init();
  for (const char* name : {"tlcom_server.dll", "TLCOM_SERVER", "C:\\WINDOWS\\system32\\tlcom_server.dll"}) {
    SCOPED_TRACE(name);
    RegisterServer(name);
    ITlTestCounter* c = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITlTestCounter,
                               reinterpret_cast<void**>(&c)),
              S_OK);
    EXPECT_EQ(c->Increment(), 1);
    EXPECT_EQ(c->Increment(), 2);
    // Alone, the object is its own controller.
    IUnknown* unk = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(c->Controller(), unk);
    unk->Release();
    EXPECT_EQ(c->Release(), 0u);
  }
  EXPECT_EQ(TlCoLoadedServerCount(), 1u);  // loaded once, however it was named
  // A context that holds the in-process server is served; one that does not is refused.
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
}

// An outer object that counts its references and answers only IUnknown.
struct Outer final : IUnknown {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      ++refs;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
};

TEST_F(ComTest, AggregationPassesTheOuterUnknown) {
  Init();
  RegisterServer("tlcom_server.dll");
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // Only IUnknown may be asked for when aggregating.
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, &outer, CLSCTX_INPROC_SERVER, IID_ITlTestCounter, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TlTestCounter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  ASSERT_NE(inner, static_cast<IUnknown*>(&outer));
  ITlTestCounter* c = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_ITlTestCounter, reinterpret_cast<void**>(&c)), S_OK);
  EXPECT_EQ(c->Controller(), static_cast<IUnknown*>(&outer));
  // The interface counts its references on the outer object, as the query did.
  EXPECT_EQ(outer.refs, 2u);
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->Release(), 0u);  // the creator's reference: the object goes
}

TEST_F(ComTest, RegistrationFaultsFailCleanly) {
  Init();
  std::string server = tltest::Program("tlcom_server.so");
  // A copy of the real server in a folder that is neither the system folder
  // nor the program's: refused by the loader, so it never loads.
  tltest::LinkRootFile("c/Other/tlcom_server.dll", server);
  tltest::LinkRootFile("c/WINDOWS/tlcom_server.dll", server);
  const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  struct Case {
    const char* registered;  // nullptr: no registration at all
    HRESULT expected;
    const char* why;
  } cases[] = {
      {nullptr, REGDB_E_CLASSNOTREG, "not registered"},
      {"", REGDB_E_CLASSNOTREG, "empty server name"},
      {"C:\\Other\\tlcom_server.dll", notFound, "outside the system folder"},
      {"C:\\WINDOWS\\system32\\..\\tlcom_server.dll", notFound, "climbs out with .."},
      {"C:\\WINDOWS\\tlcom_server.dll", notFound, "the Windows folder is not the system folder"},
      {"tlcom_missing.dll", notFound, "no such module"},
      {"tlcom_noentry.dll", CO_E_ERRORINDLL, "a module without DllGetClassObject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Unregister();
    if (c.registered) RegisterServer(c.registered);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetClassObject(CLSID_TlTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), c.expected);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(TlCoLoadedServerCount(), 0u);
  }
  // The host path of the very module: refused too.
  Unregister();
  RegisterServer(server);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), notFound);
  EXPECT_EQ(p, nullptr);
  // An interface the server does not give.
  Unregister();
  RegisterServer("tlcom_server.dll");
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IMalloc, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComTest, UnusedServersAreFreedOnlyWhenTheyAgree) {
  Init();
  RegisterServer("tlcom_server.dll");
  IUnknown* obj = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&obj)),
            S_OK);
  CoFreeUnusedLibraries();  // a live object: DllCanUnloadNow says S_FALSE
  EXPECT_EQ(TlCoLoadedServerCount(), 1u);
  EXPECT_EQ(getenv("TLCOM_SERVER_DETACHED"), nullptr);
  obj->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(TlCoLoadedServerCount(), 0u);
  EXPECT_NE(getenv("TLCOM_SERVER_DETACHED"), nullptr);

  // The last CoUninitialize of the process frees the rest, agreed or not.
  unsetenv("TLCOM_SERVER_DETACHED");
  IClassFactory* f = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TlTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  f->LockServer(TRUE);
  f->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(TlCoLoadedServerCount(), 1u);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // an inner pair does not free anything
  CoUninitialize();
  EXPECT_EQ(TlCoLoadedServerCount(), 1u);
  CoUninitialize();
  --initialised_;
  EXPECT_EQ(TlCoLoadedServerCount(), 0u);
  EXPECT_NE(getenv("TLCOM_SERVER_DETACHED"), nullptr);
}

}  // namespace
