// The store as its clients use it: laid out in a root with mkroot (the
// default services file and the test provider), loaded by name, and at the
// end its blocks and the task allocator's where they began.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abprov_journal.h"
#include "tltest.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/mapi.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sysinfo.h"

// Drives the store through functions looked up by name in the loaded library, two of them test
// hooks: one reports outstanding blocks, the other installs a dialog callback of the type declared
// here. Setup lays out the root, loads the store, then records the block counts of both
// allocators; teardown compares them while the library is still loaded. Between the two, static
// helpers prepare files and a registry rule or read the journal back, and member helpers open the
// profile admin object and read table rows.
typedef bool (*TestServicesDialog)(ULONG_PTR owner, IProfAdmin* profiles, IMsgServiceAdmin* services);

class StoreModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tltest::RunMkroot("--test-modules"), 0);
    store_ = LoadLibraryA("abookstore.dll");
    ASSERT_NE(store_, nullptr);
    adminProfiles_ = reinterpret_cast<LPUABADMINPROFILES>(GetProcAddress(store_, "UABAdminProfiles"));
    open_ = reinterpret_cast<LPUABOPEN>(GetProcAddress(store_, "UABOpen"));
    free_ = reinterpret_cast<LPFREEBUFFER>(GetProcAddress(store_, "UABFreeBuffer"));
    freeRows_ = reinterpret_cast<LPUABFREEPROWS>(GetProcAddress(store_, "UABFreeProws"));
    blocks_ = reinterpret_cast<LONG(STDAPICALLTYPE*)()>(GetProcAddress(store_, "TlUabBlocksOutstanding"));
    setDialog_ =
        reinterpret_cast<void(STDAPICALLTYPE*)(TestServicesDialog)>(GetProcAddress(store_, "TlUabSetServicesDialog"));
    ASSERT_TRUE(adminProfiles_ && free_ && freeRows_ && blocks_ && setDialog_);
    // The baselines are taken after loading, so whatever the store allocates while it loads is not
    // counted as a leak.
    blocksAtStart_ = blocks_();
    taskAtStart_ = TlCoTaskMemBlocksOutstanding();
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp fails, so store_ is null here if mkroot or the
    // load failed.
    if (!store_) return;
    // The callback is cleared and the count read before FreeLibrary, because both pointers lead
    // into the library's code.
    setDialog_(nullptr);
    EXPECT_EQ(blocks_(), blocksAtStart_) << "store blocks leaked";
    EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), taskAtStart_) << "task allocator blocks leaked";
    FreeLibrary(store_);
  }

  // A failure is recorded without ending the test. The caller must release the returned object, or
  // the block check in TearDown can fail.
  IProfAdmin* Admin() {
    IProfAdmin* a = nullptr;
    EXPECT_EQ(adminProfiles_(0, &a), S_OK);
    return a;
  }

  static std::string SystemFile(const char* name) {
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir) + "\\" + name;
  }

  // CREATE_ALWAYS replaces an existing file, and the text is written byte for byte. A failed
  // ASSERT leaves only this helper, not the calling test.
  static void WriteWindowsFile(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(h);
  }

  static std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    // Sharing both read and write lets the journal open while another handle still writes to it. A
    // missing journal gives no lines.
    HANDLE h = CreateFileA(ABPROV_JOURNAL, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lines;
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    CloseHandle(h);
    size_t at = 0;
    // "a\nb\n" gives "a" and "b" with no empty line at the end, since at reaches 4, the size. A
    // last line without a newline is kept: substr cuts the oversized length to what is left.
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  static void FailProviderCall(const std::string& rule) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, ABPROV_KEY, &key), ERROR_SUCCESS);
    // The size includes the terminating null, as REG_SZ data requires. A later call replaces the
    // earlier rule.
    ASSERT_EQ(RegSetValueExA(key, "Fail", 0, REG_SZ, reinterpret_cast<const BYTE*>(rule.c_str()),
                             static_cast<DWORD>(rule.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The rows of a table, each as its values' (tag, text) for strings.
  std::vector<std::vector<SPropValue>> Rows(IMAPITable* t, LPSRowSet* keep) {
    // The SPropValue copies are shallow: their strings and binaries still point into *keep, so use
    // them before freeing it. Set *keep to null before calling, as the loop tests it even if
    // QueryRows fails.
    std::vector<std::vector<SPropValue>> out;
    t->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    EXPECT_GE(t->QueryRows(1000, 0, keep), 0);
    for (ULONG i = 0; *keep && i < (*keep)->cRows; ++i)
      out.emplace_back((*keep)->aRow[i].lpProps, (*keep)->aRow[i].lpProps + (*keep)->aRow[i].cValues);
    return out;
  }

  HMODULE store_ = nullptr;
  LPUABADMINPROFILES adminProfiles_ = nullptr;
  LPUABOPEN open_ = nullptr;
  LPFREEBUFFER free_ = nullptr;
  LPUABFREEPROWS freeRows_ = nullptr;
  LONG(STDAPICALLTYPE* blocks_)() = nullptr;
  void(STDAPICALLTYPE* setDialog_)(TestServicesDialog) = nullptr;
  LONG blocksAtStart_ = 0;
  ULONG taskAtStart_ = 0;
};

// The test provider's services file section.
inline const char kProviderSections[] =
    "[ABPROV]\nPR_DISPLAY_NAME=Test Provider\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
    "PR_SERVICE_ENTRY_NAME=ABServiceEntry\nPR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY\n"
    "[MULTI]\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n"
    "[NOENTRY]\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
    "[MISSING]\nPR_SERVICE_DLL_NAME=nothere.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n"
    "[UP]\nPR_SERVICE_DLL_NAME=..\\x.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n"
    "[ROOTED]\nPR_SERVICE_DLL_NAME=C:\\x.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n"
    "[SUB]\nPR_SERVICE_DLL_NAME=a\\b.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n";
