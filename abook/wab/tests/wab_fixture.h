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

namespace abwabtest {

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
