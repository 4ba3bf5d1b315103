/*
 * Runs the provider library inside a root made anew for the test and checks at the end that
 * nothing it allocated or referenced is left. A test calls Configure, then Open, and works through
 * provider_ with helpers that fetch identifiers, open objects and read tables. What the provider
 * hands back comes from the StoreAlloc family, so the helpers give it back with StoreFree, which
 * TearDown's count relies on. Switches and Journal go through files in the root, so they need the
 * root that SetUp makes first.
 */
#include "wab_fixture.h"

#include <cstring>
#include <fstream>

namespace abwabtest {

void ProviderTest::SetUp() {
  // Only the script answers a dialog: the idle rule (on the scaled clock) waits
  // a minute of real time even on a loaded machine.
  setenv("TESSALINE_UI_IDLE_MS", "6000000", 1);
  // The root comes first: the directory, the libraries and system.ini below are all looked up in
  // it.
  ASSERT_EQ(tltest::RunMkroot("--test-modules"), 0);
  ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
  lib_ = LoadLibraryA("abookwab.dll");
  ASSERT_TRUE(lib_);
  open_ = reinterpret_cast<LPABPROVIDEROPEN>(GetProcAddress(lib_, "ABProviderOpen"));
  entry_ = reinterpret_cast<LPMSGSERVICEENTRY>(GetProcAddress(lib_, "WABServiceEntry"));
  ASSERT_TRUE(open_ && entry_);
  HMODULE wab = LoadLibraryA("wab32.dll");
  ASSERT_TRUE(wab);
  wabBlocks_ = reinterpret_cast<ULONG (*)()>(GetProcAddress(wab, "TlWabBlocksOutstanding"));
  ASSERT_TRUE(wabBlocks_);
  Switches("");
}

// gtest runs this even when an ASSERT in SetUp stopped half way, hence the null checks. The
// provider goes first, since the counts are meaningful only after its release, and its library
// last, since Release runs code in it.
void ProviderTest::TearDown() {
  if (provider_) {
    EXPECT_EQ(provider_->Release(), 0u);
  }
  provider_ = nullptr;
  EXPECT_EQ(StoreSide().Outstanding(), 0u) << "store blocks left";
  EXPECT_EQ(StoreSide().refused, 0);
  // Reset because the store's counters outlive the fixture, so one test's refusals would fail the
  // next.
  StoreSide().refused = 0;
  EXPECT_EQ(support_.refs, 1) << "the provider released the support object";
  if (wabBlocks_) {
    EXPECT_EQ(wabBlocks_(), 0u) << "WAB blocks left";
  }
  if (lib_) FreeLibrary(lib_);
}

void ProviderTest::Configure(const std::string& name, const std::string& path) {
  section_.strings[PR_DISPLAY_NAME] = name;
  if (!path.empty()) section_.strings[PR_WAB_FILE_PATH] = path;
  section_.bins[PR_SERVICE_UID] = std::string(reinterpret_cast<const char*>(kUid), 16);
}

HRESULT ProviderTest::Open(ULONG flags) {
  return open_(lib_, &support_, &section_, 0, flags, StoreAlloc, StoreMore, StoreFree, &provider_);
}

// Cuts the file at the section header and appends a new section, so a call replaces the switches
// of the last one instead of adding to them. Whatever follows the header is dropped too.
void ProviderTest::Switches(const std::string& lines) {
  static std::string base;
  if (base.empty()) base = tltest::ReadRootFile(".tessaline/system.ini");
  std::string text = tltest::ReadRootFile(".tessaline/system.ini");
  size_t at = text.find("[Wab32]");
  if (at != std::string::npos) text.resize(at);
  tltest::WriteRootFile(".tessaline/system.ini", text + "[Wab32]\nJournal=1\n" + lines);
}

std::vector<std::string> ProviderTest::Journal(const std::string& part) {
  std::string text = tltest::ReadRootFile(".tessaline/journal/wab32.log");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts: for "a\nb" the second find gives npos and substr
    // takes the rest.
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find(part) != std::string::npos) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

void ProviderTest::ClearJournal() { tltest::WriteRootFile(".tessaline/journal/wab32.log", ""); }

IUnknown* ProviderTest::OpenId(const std::string& id, ULONG* type, HRESULT* hr) {
  LPUNKNOWN out = nullptr;
  *hr = provider_->OpenEntry(static_cast<ULONG>(id.size()),
                             id.empty() ? nullptr : reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())), nullptr,
                             MAPI_MODIFY, type, &out);
  return out;
}

IABContainer* ProviderTest::Pab(std::string* idOut) {
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  EXPECT_EQ(provider_->GetPAB(&cb, &id), S_OK);
  if (!id) return nullptr;
  // The identifier is copied before its block is freed; OpenId then works on the copy.
  std::string s(reinterpret_cast<char*>(id), cb);
  StoreFree(id);
  if (idOut) *idOut = s;
  ULONG type = 0;
  HRESULT hr;
  IUnknown* u = OpenId(s, &type, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(type, static_cast<ULONG>(MAPI_ABCONT));
  return static_cast<IABContainer*>(u);
}

std::string ProviderTest::NewContact(IABContainer* folder, const std::string& name) {
  SizedSPropTagArray(1, tag) = {1, {PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  EXPECT_EQ(folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, &v), S_OK);
  // A property that can't be read comes back with an error type in its tag, so the whole tag is
  // compared.
  if (!v || v[0].ulPropTag != PR_DEF_CREATE_MAILUSER) return std::string();
  LPMAPIPROP user = nullptr;
  EXPECT_EQ(folder->CreateEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), 0, &user), S_OK);
  // Freed only after CreateEntry, because the template identifier lies inside this block.
  StoreFree(v);
  if (!user) return std::string();
  SPropValue p{};
  p.ulPropTag = PR_DISPLAY_NAME;
  p.Value.lpszA = const_cast<char*>(name.c_str());
  EXPECT_EQ(user->SetProps(1, &p, nullptr), S_OK);
  // The object stays open for reading, as the identifier is fetched from it after the save.
  EXPECT_EQ(user->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  SizedSPropTagArray(1, idTag) = {1, {PR_ENTRYID}};
  EXPECT_EQ(user->GetProps(reinterpret_cast<LPSPropTagArray>(&idTag), 0, &n, &v), S_OK);
  std::string id = v && v[0].ulPropTag == PR_ENTRYID ? Bytes(v[0].Value.bin) : std::string();
  StoreFree(v);
  user->Release();
  return id;
}

std::vector<std::string> ProviderTest::Names(IMAPITable* table) {
  std::vector<std::string> out;
  SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME, PR_ENTRYID}};
  EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0), S_OK);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(table->QueryRows(1000, 0, &rows), S_OK);
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    // Column 0 is the name because SetColumns put it first.
    const SPropValue& v = rows->aRow[i].lpProps[0];
    out.push_back(v.ulPropTag == PR_DISPLAY_NAME ? v.Value.lpszA : "<none>");
    // Each row's values are a block of their own, so they go before the row set that points to
    // them.
    StoreFree(rows->aRow[i].lpProps);
  }
  StoreFree(rows);
  return out;
}

}  // namespace abwabtest
