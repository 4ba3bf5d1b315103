// The provider library loaded by name in a root of its own, opened with a
// profile section and a support object of the test's (the store's routines
// are the counting allocator of fake_alloc.h) over the real stand-in.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_alloc.h"
#include "tltest.h"
#include "win/exports.h"
#include "win/mapi.h"
#include "win/wab.h"
#include "windows.h"

#define PR_WAB_FILE_PATH PROP_TAG(PT_STRING8, 0x6600)

namespace abwabtest {

// A profile section holding copies of its values; SaveChanges counts.
class FakeSection final : public IMAPIProp {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP SaveChanges(ULONG) override {
    ++saves;
    saved = strings;
    savedBins = bins;
    return S_OK;
  }
  STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override;
  STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                         LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }

  std::map<ULONG, std::string> strings, saved;   // PT_STRING8 values by tag
  std::map<ULONG, std::string> bins, savedBins;  // PT_BINARY values by tag
  int saves = 0;
  HRESULT failSet = S_OK;
};

// The store's support object as a provider sees it.
class FakeSupport final : public IMAPISupport {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER* a, LPALLOCATEMORE* m, LPFREEBUFFER* f) override {
    *a = StoreAlloc;
    *m = StoreMore;
    *f = StoreFree;
    return S_OK;
  }
  STDMETHODIMP SetProviderUID(LPMAPIUID uid, ULONG) override {
    uids.emplace_back(reinterpret_cast<char*>(uid->ab), 16);
    return failUid;
  }
  STDMETHODIMP Unsupported7(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID,
                        ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP Unsupported10(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }

  LONG refs = 1;
  std::vector<std::string> uids;
  HRESULT failUid = S_OK;
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A configured section: name, the service UID and a path (empty: none).
  void Configure(const std::string& name, const std::string& path = "C:\\books\\a.wab");
  // ABProviderOpen with the section and support; the provider in provider_.
  HRESULT Open(ULONG flags = 0);
  // The [Wab32] switches of the root (journal always on).
  void Switches(const std::string& lines);
  // The stand-in's journal lines that hold `part`.
  std::vector<std::string> Journal(const std::string& part);
  void ClearJournal();

  std::string Prefixed(const std::string& wab) const {
    return std::string(4, '\0') + std::string(reinterpret_cast<const char*>(kUid), 16) + wab;
  }
  static std::string Bytes(const SBinary& b) { return std::string(reinterpret_cast<const char*>(b.lpb), b.cb); }
  // An object the provider opens by a store identifier.
  IUnknown* OpenId(const std::string& id, ULONG* type, HRESULT* hr);
  // The provider's personal address book, a WabContainer.
  IABContainer* Pab(std::string* id = nullptr);
  // A saved contact in the container made through its template.
  std::string NewContact(IABContainer* folder, const std::string& name);
  std::vector<std::string> Names(IMAPITable* table);

  HMODULE lib_ = nullptr;
  LPABPROVIDEROPEN open_ = nullptr;
  LPMSGSERVICEENTRY entry_ = nullptr;
  ULONG (*wabBlocks_)() = nullptr;
  FakeSection section_;
  FakeSupport support_;
  IAddrBook* provider_ = nullptr;
};

}  // namespace abwabtest
