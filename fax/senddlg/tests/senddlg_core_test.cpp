// The send dialog library's parts without a window: its settings and device
// lookups, the country-code query against a scripted faxif, the version
// tests over the root's versions, the device's job record and the job block,
// the immediate send, the document-store mark, the text filters and the row
// drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faxif_script.h"
#include "fxtest.h"
#include "sendcore.h"
#include "senddlg.h"
#include "tltest.h"
#include "winspool.h"
#include "winver.h"

using fxtest::Plant;
using senddlg::FaxRecipientItem;

namespace {

// DefaultFaxDevice is a value directly on this key, while each device's own values sit one level
// below, on the key that Device() names.
const char kDevices[] = "Software\\Vorel\\Tessaline5\\Devices";

// Writes a value under HKEY_LOCAL_MACHINE, creating the key path if it is missing. The size counts
// the terminator, so "0" is stored as two bytes. A failed ASSERT leaves only this helper; the
// calling test runs on.
void SetString(const std::string& key, const char* name, const std::string& value, DWORD type = REG_SZ) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

// RegSetValueExA replaces type and data together, so a test can call this after SetString on the
// same name to turn a string into a number.
void SetDword(const std::string& key, const char* name, DWORD value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

// The name is joined as it stands, so "QD250\\Sub" gives a key nested below QD250. The backslash
// test relies on this to build the very key the library must not reach.
std::string Device(const std::string& name) { return std::string(kDevices) + "\\" + name; }

// A fax printer on port FAX1: whose driver is `driver`.
void AddFaxPrinter(const char* printer, const char* driver) {
  // The port and the driver are entered in the registry first, because AddPrinterA refuses a
  // printer whose port or driver is unknown.
  SetString("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Test Port\\Ports\\FAX1:", "Driver", "x.dll");
  SetString(std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\"
                        "Version-3\\") +
                driver,
            "Driver", "x.dll");
  // The members not set below stay null. The casts are needed because the structure takes
  // non-const strings.
  PRINTER_INFO_2A p{};
  p.pPrinterName = const_cast<char*>(printer);
  p.pPortName = const_cast<char*>("FAX1:");
  p.pDriverName = const_cast<char*>(driver);
  p.pPrintProcessor = const_cast<char*>("winprint");
  // Closing the handle does not remove the printer: it stays installed in the root, where
  // LookupPort is expected to find it.
  HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  ASSERT_NE(h, nullptr) << GetLastError();
  ClosePrinter(h);
}

// The steps build on one another in the same key: missing, wrong type, zero, then seven. Only a
// DWORD of 0 turns fax-only off here; 7 shows that the value is not compared with 1.
TEST(SendSettings, FaxOnlyUnlessTheSettingSaysOtherwise) {
  EXPECT_TRUE(senddlg::ReadFaxOnly()) << "no Shared\\Fax key";
  SetString("Software\\Vorel\\Tessaline5\\Shared\\Fax", "FaxOnly", "0");
  EXPECT_TRUE(senddlg::ReadFaxOnly()) << "a string is not the setting";
  SetDword("Software\\Vorel\\Tessaline5\\Shared\\Fax", "FaxOnly", 0);
  EXPECT_FALSE(senddlg::ReadFaxOnly());
  SetDword("Software\\Vorel\\Tessaline5\\Shared\\Fax", "FaxOnly", 7);
  EXPECT_TRUE(senddlg::ReadFaxOnly());
}

// The limit counts the terminator: 259 characters take 260 bytes and still come back whole, while
// 260 characters take 261 and are treated as no setting rather than being cut short.
TEST(SendSettings, DefaultDeviceWithinItsBuffer) {
  EXPECT_EQ(senddlg::DefaultFaxDevice(), "");
  SetString(kDevices, "DefaultFaxDevice", std::string(259, 'd'));
  EXPECT_EQ(senddlg::DefaultFaxDevice(), std::string(259, 'd'));
  SetString(kDevices, "DefaultFaxDevice", std::string(260, 'd'));
  EXPECT_EQ(senddlg::DefaultFaxDevice(), "") << "longer than its buffer: missing";
  SetDword(kDevices, "DefaultFaxDevice", 5);
  EXPECT_EQ(senddlg::DefaultFaxDevice(), "") << "of the wrong type";
}

// The port is reached in two hops: the device key's FaxDriver names a driver, and the printer
// using that driver gives its port. The driver is stored in lower case and installed in mixed
// case, so an exact comparison would find nothing.
TEST(SendSettings, PortFromThePrinterOfTheDriverInAnyLetterCase) {
  EXPECT_EQ(senddlg::LookupPort(""), "");
  SetString(Device("QD250"), "FaxDriver", "tessaline qd250 fax");
  EXPECT_EQ(senddlg::LookupPort("QD250"), "") << "no printer uses the driver";
  AddFaxPrinter("QD250 Fax", "Tessaline QD250 Fax");
  EXPECT_EQ(senddlg::LookupPort("QD250"), "FAX1:");
  EXPECT_EQ(senddlg::LookupPort("qd250"), "FAX1:") << "the device key in any letter case";
  SetString(Device("QD250"), "MDL", "QD250 Series");
  EXPECT_EQ(senddlg::LookupModel("QD250"), "QD250 Series");
  EXPECT_EQ(senddlg::LookupModel(""), "");
  EXPECT_EQ(senddlg::RegistryCountryCode("QD250"), 1) << "no CountryCode";
  // The stored text is "3" and the expected answer 1, so a string is neither parsed nor taken as
  // raw bytes; the default applies as if the value were missing.
  SetString(Device("QD250"), "CountryCode", "3");
  EXPECT_EQ(senddlg::RegistryCountryCode("QD250"), 1) << "of the wrong type";
}

// A name from the job record may hold a backslash: it names no key below
// another device's, reads nothing and creates nothing.
TEST(SendSettings, ADeviceNameWithABackslashNamesNoDevice) {
  // The printer and all three values exist and would give a port, a model and code 4 if the nested
  // key were opened. The empty answers and the 1 therefore come from refusing the name, not from
  // missing data.
  AddFaxPrinter("QD250 Fax", "Tessaline QD250 Fax");
  SetString(Device("QD250\\Sub"), "FaxDriver", "Tessaline QD250 Fax");
  SetString(Device("QD250\\Sub"), "MDL", "QD250 Series");
  SetDword(Device("QD250\\Sub"), "CountryCode", 4);
  EXPECT_EQ(senddlg::LookupPort("QD250\\Sub"), "");
  EXPECT_EQ(senddlg::LookupModel("QD250\\Sub"), "");
  EXPECT_EQ(senddlg::RegistryCountryCode("QD250\\Sub"), 1);
  // Storing must refuse the name too. The open below fails only if no key was created on the way.
  senddlg::StoreCountryCode("QD250\\Other", 9);
  HKEY k;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, Device("QD250\\Other").c_str(), 0, KEY_READ, &k), 0);
}

// Runs the country query against a planted faxif whose answers come from `script` and whose calls
// are recorded there in order. The module gets the address of this member, so it must be withdrawn
// before the fixture is destroyed.
class CountryQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    Plant("faxif.dll", "fxt_faxif_script");
    faxif = LoadLibraryA("C:\\WINDOWS\\system32\\faxif.dll");
    ASSERT_NE(faxif, nullptr);
    install =
        reinterpret_cast<PFN_FaxifScriptInstall>(reinterpret_cast<void*>(GetProcAddress(faxif, "FaxifScriptInstall")));
    ASSERT_TRUE(install);
    // QueryCountryCode takes no module; it reaches faxif through the table bound here. Without
    // this step it would answer from the registry, as in CountryQueryUnbound.
    ASSERT_TRUE(FxAttachDeviceIf(faxif));
    install(&script);
  }
  void TearDown() override {
    // Set-up is undone in reverse: first the script, while the module is still loaded to take the
    // call, then the bound table, and last the module the table points into.
    install(nullptr);
    FxReleaseDeviceIf(TRUE);
    FreeLibrary(faxif);
  }
  // Counts the recorded calls of one kind by their letter; each comparison adds 0 or 1.
  int Count(char what) const {
    int n = 0;
    for (const FaxifCall& c : script.calls) n += c.what == what;
    return n;
  }
  HMODULE faxif = nullptr;
  PFN_FaxifScriptInstall install = nullptr;
  FaxifScript script;
};

TEST_F(CountryQuery, ADeviceAnsweringIsAskedOncePerSheetAndWritten) {
  // Answers only the exact request expected: this id, an integer, four bytes. Any other request
  // fails, and the query would then miss the 23 checked below, since the registry holds no code
  // yet.
  script.data = [](WORD id, BYTE kind, DWORD size, LPVOID buffer) -> DWORD {
    if (id != 11046 || kind != ZYSIF_KIND_INTEGER || size != 4) return 87;
    DWORD v = 23;
    memcpy(buffer, &v, 4);
    return 0;
  };
  // The cache belongs to the caller and stands for one sheet. The second query gets 23 from it
  // without another initialise, open, read, close or shutdown.
  senddlg::CountryCache sheet;
  EXPECT_EQ(senddlg::QueryCountryCode(&sheet, "QD250", "QD250 Series", "FAX1:"), 23);
  EXPECT_EQ(senddlg::QueryCountryCode(&sheet, "QD250", "QD250 Series", "FAX1:"), 23);
  EXPECT_EQ(Count('D'), 1) << "kept for the sheet";
  EXPECT_EQ(Count('I'), 1);
  EXPECT_EQ(Count('S'), 1);
  EXPECT_EQ(Count('C'), 1);
  ASSERT_FALSE(script.calls.empty());
  EXPECT_EQ(script.calls[1].what, 'O');
  EXPECT_EQ(script.calls[1].kind, ZYSIF_CLIENT_FAXMNGMT);
  // The device's answer is also written to the registry, where queries that cannot reach the
  // device look for it.
  EXPECT_EQ(senddlg::RegistryCountryCode("QD250"), 23);
  senddlg::CountryCache another;
  senddlg::QueryCountryCode(&another, "QD250", "QD250 Series", "FAX1:");
  EXPECT_EQ(Count('D'), 2) << "a new sheet asks again";
}

TEST_F(CountryQuery, ADeviceThatCannotBeOpenedIsAskedOnEveryQuery) {
  // The registry holds 3 rather than 1, so the fallback can be told from the default. A fallback
  // answer is not kept in the cache: two queries give two opens.
  script.openResult = 1167;
  SetDword(Device("QD250"), "CountryCode", 3);
  senddlg::CountryCache sheet;
  EXPECT_EQ(senddlg::QueryCountryCode(&sheet, "QD250", "QD250 Series", "FAX1:"), 3);
  EXPECT_EQ(senddlg::QueryCountryCode(&sheet, "QD250", "QD250 Series", "FAX1:"), 3);
  EXPECT_EQ(Count('O'), 2);
  EXPECT_EQ(Count('C'), 0) << "nothing to close after a failed open";
  EXPECT_EQ(Count('S'), 2) << "each initialise undone";
  // With no device name there is no key to read, so the answer is the default 1 and not the 3
  // stored for QD250.
  EXPECT_EQ(senddlg::QueryCountryCode(&sheet, "", "", ""), 1) << "no device name";
}

// No fixture here, so no table is bound. `known` stays false because the 4 came from the registry,
// not from a device.
TEST(CountryQueryUnbound, WithoutTheDeviceInterfaceTheRegistryAnswers) {
  SetDword(Device("QD250"), "CountryCode", 4);
  senddlg::CountryCache sheet;
  EXPECT_EQ(senddlg::QueryCountryCode(&sheet, "QD250", "QD250 Series", "FAX1:"), 4);
  EXPECT_FALSE(sheet.known);
}

TEST(WinVersion, EachVersionOfTheRoot) {
  struct Case {
    const char* version;
    bool nt5, xp;
  } cases[] = {{"98", false, false}, {"me", false, false}, {"nt4", false, false},   {"2000", true, false},
               {"xp", true, true},   {"2003", true, true}, {"vista", false, false}, {"7", false, true}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version, &out), 0) << out;
    // The version answers are cached after a successful query. Resetting the query after each new
    // root makes the next call ask again; otherwise the first version's answers would serve the
    // whole table.
    SetWinVersionQuery(nullptr);
    EXPECT_EQ(IsWinNT5() != FALSE, c.nt5) << c.version;
    EXPECT_EQ(IsWinXPOrNewer() != FALSE, c.xp) << c.version;
  }
}

// The query is a plain function pointer and cannot carry state, so its call count lives here. The
// test must set it to zero before installing the query.
int g_queries = 0;
// Fails the first call without touching `info`, then reports NT 5.1, a version for which both
// tests answer true.
BOOL FailingOnce(OSVERSIONINFOA* info) {
  if (++g_queries == 1) return FALSE;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  return TRUE;
}

// The count runs: query 1 fails and is not cached, query 2 succeeds, and the third IsWinNT5 call
// uses the cached answer. IsWinXPOrNewer keeps its own answer, so it makes query 3.
TEST(WinVersion, AFailedQueryAnswersFalseAndIsAskedAgain) {
  g_queries = 0;
  SetWinVersionQuery(FailingOnce);
  EXPECT_FALSE(IsWinNT5());
  EXPECT_TRUE(IsWinNT5());
  EXPECT_TRUE(IsWinNT5());
  EXPECT_EQ(g_queries, 2) << "cached after the first success";
  EXPECT_TRUE(IsWinXPOrNewer());
  EXPECT_EQ(g_queries, 3);
  // Puts the default query back, so that FailingOnce does not answer for code that runs later in
  // this process.
  SetWinVersionQuery(nullptr);
}

TEST(HelpFolder, ByInstallationAndVersion) {
  EXPECT_EQ(senddlg::HelpFolder(false), "") << "no ProgramFolder";
  SetString("Software\\Vorel\\Tessaline5\\Shared\\Common", "ProgramFolder", "C:\\Program Files\\Tessaline");
  EXPECT_EQ(senddlg::HelpFolder(false), "C:\\Program Files\\Tessaline\\");
  SetString("Software\\Vorel\\Tessaline5\\Shared\\Common", "ProgramFolder", "C:\\Tessaline\\");
  EXPECT_EQ(senddlg::HelpFolder(false), "C:\\Tessaline\\") << "no second backslash";
  // `folder` is a suffix to the printer driver directory, except that "system" is a marker
  // selecting the system directory branch below.
  struct Case {
    const char* version;
    const char* folder;
  } cases[] = {{"xp", "\\3\\"}, {"2000", "\\3\\"}, {"98", "system"}};
  for (const Case& c : cases) {
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version), 0);
    SetWinVersionQuery(nullptr);
    std::string folder = senddlg::HelpFolder(true);
    char expected[MAX_PATH] = {};
    if (std::string(c.folder) == "system") {
      GetSystemDirectoryA(expected, MAX_PATH);
      EXPECT_EQ(folder, std::string(expected) + "\\") << c.version;
    } else {
      // The expected path is asked of the system under the same root version instead of being
      // spelled out. At level 1 the buffer receives the path itself as a string.
      DWORD needed = 0;
      ASSERT_TRUE(
          GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(expected), MAX_PATH, &needed));
      EXPECT_EQ(folder, std::string(expected) + c.folder) << c.version;
    }
  }
  SetWinVersionQuery(nullptr);
}

// Sets only the name and the number; the item's other members keep their defaults.
FaxRecipientItem Recipient(const std::string& name, const std::string& number) {
  FaxRecipientItem r;
  r.name = name;
  r.number = number;
  return r;
}

TEST(JobRecord, TheFirstRecipientFillsTheRecordAndALongNameStaysInItsField) {
  ZYSIF_FAXTX_JOB job;
  // Filling the record with a nonzero byte exposes fields that FillJobRecord leaves alone: the
  // sub-address and the password must come back as 21 zero bytes each, not merely start with one.
  memset(&job, 0x5A, sizeof job);
  std::string name(60, 'N');
  // A repeating alphabet instead of one letter makes a name copied from the wrong offset visible.
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('A' + i % 26);
  senddlg::FillJobRecord(&job, Recipient(name, "5551234"), 3, 200, 2200, 1);
  EXPECT_STREQ(job.FAX_PHONE_NO, "5551234");
  // The whole field is compared and equals 49 letters, so a long name fills it with no terminator.
  // Code reading FAX_CONN_ID must stop at the field's size; treating it as a C string would run
  // into whatever follows.
  EXPECT_EQ(std::string(job.FAX_CONN_ID, sizeof job.FAX_CONN_ID), name.substr(0, 49));
  EXPECT_EQ(std::string(job.FAX_SUB_ADDRESS, sizeof job.FAX_SUB_ADDRESS), std::string(21, '\0'));
  EXPECT_EQ(std::string(job.FAX_PASSWORD, sizeof job.FAX_PASSWORD), std::string(21, '\0'));
  EXPECT_EQ(job.FAX_COUNTRYCODE, 3u);
  EXPECT_EQ(job.FAX_USE_PREFIX, 0u);
  EXPECT_EQ(job.PAGE_RESOLUTION, 200u);
  EXPECT_EQ(job.PAGE_HIGHT_PIXCEL, 2200u);
  EXPECT_EQ(job.DATA_FMT, 4u) << "colour";
  EXPECT_EQ(job.FIXEDPAGES, 0u);
  // The same record is filled again over the 49 letters, so "Li" comes out right only if a
  // terminator is written after it.
  senddlg::FillJobRecord(&job, Recipient("Li", "1"), 1, 100, 1100, 0);
  EXPECT_EQ(job.DATA_FMT, 1u);
  EXPECT_STREQ(job.FAX_CONN_ID, "Li");
}

TEST(JobBlock, FilledFromTheFirstRecipientAndRefusedWhenAValueDoesNotFit) {
  senddlg::SendValues v;
  v.port = "FAX1:";
  v.document = "C:\\jobs\\job.tif";
  v.colour = 1;
  v.resolution = 200;
  v.pageHeight = 2200;
  std::vector<FaxRecipientItem> list = {Recipient("A", "111"), Recipient("B", "222")};
  struct Case {
    const char* why;
    // The limit is 260 characters for each of the three strings. The last path has 3 + 297 = 300.
    // A value that is too long is refused, never shortened, since a cut path or port would name
    // something else.
    std::string model, port, document;
    DWORD result;
  } cases[] = {
      {"all fit", "QD250", v.port, v.document, 0},
      {"260 characters fit", std::string(260, 'm'), std::string(260, 'p'), std::string(260, 'd'), 0},
      {"a model of 261", std::string(261, 'm'), v.port, v.document, 87},
      {"a port of 261", "QD250", std::string(261, 'p'), v.document, 87},
      {"a path of 300", "QD250", v.port, "C:\\" + std::string(297, 'd'), 87},
  };
  for (const Case& c : cases) {
    ZYSIF_FAXTX_JOB job = {};
    TndSendJob block = {};
    // The caller supplies the job record; the block only points to it, and FillJobBlock writes
    // through that pointer.
    block.pJob = &job;
    senddlg::SendValues cv = v;
    cv.port = c.port;
    cv.document = c.document;
    EXPECT_EQ(senddlg::FillJobBlock(&block, list, cv, c.model, 3), c.result) << c.why;
    if (c.result) {
      // The OR is zero only if all four first characters are. A refusal must therefore leave the
      // block and the job record as they were, even when only the last string checked is too long.
      EXPECT_EQ(block.szPort[0] | block.szModel[0] | block.szDocument[0] | job.FAX_PHONE_NO[0], 0) << c.why;
      continue;
    }
    EXPECT_EQ(std::string(block.szModel), c.model) << c.why;
    EXPECT_EQ(std::string(block.szPort), c.port) << c.why;
    EXPECT_EQ(std::string(block.szDocument), c.document) << c.why;
    EXPECT_STREQ(block.szTempFile, "");
    EXPECT_EQ(block.dwColor, 1u);
    EXPECT_STREQ(job.FAX_PHONE_NO, "111") << "the first recipient only";
    EXPECT_EQ(job.DATA_FMT, 4u);
  }
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  // An empty list also returns 0, so the result alone does not tell a caller that the block was
  // filled.
  EXPECT_EQ(senddlg::FillJobBlock(&block, {}, v, "QD250", 3), 0u);
  EXPECT_STREQ(block.szDocument, "") << "an empty list leaves the block";
}

// Gives SendNow a scripted device, a scripted image module and a real file to send. Each test
// starts with the document in place, because sending deletes it.
class ImmediateSend : public ::testing::Test {
 protected:
  void SetUp() override {
    Plant("faxif.dll", "fxt_faxif_script");
    Plant("faximage.dll", "fxt_faximage_script");
    faxif = LoadLibraryA("C:\\WINDOWS\\system32\\faxif.dll");
    ASSERT_NE(faxif, nullptr);
    install =
        reinterpret_cast<PFN_FaxifScriptInstall>(reinterpret_cast<void*>(GetProcAddress(faxif, "FaxifScriptInstall")));
    ASSERT_TRUE(install && FxAttachDeviceIf(faxif));
    install(&script);
    tltest::WriteRootFile("c/jobs/job.tif", "spp 1\npage 1728 200 100\n");
    v.document = "C:\\jobs\\job.tif";
    v.port = "FAX1:";
    v.resolution = 200;
    v.pageHeight = 200;
  }
  void TearDown() override {
    install(nullptr);
    FxReleaseDeviceIf(TRUE);
    FreeLibrary(faxif);
    // One test switches the root to XP; this drops the version answer cached there.
    SetWinVersionQuery(nullptr);
  }
  static bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
  HMODULE faxif = nullptr;
  PFN_FaxifScriptInstall install = nullptr;
  FaxifScript script;
  senddlg::SendValues v;
};

TEST_F(ImmediateSend, SendsTheFirstRecipientAndDeletesTheDocument) {
  std::vector<FaxRecipientItem> list = {Recipient("Wang", "5550001"), Recipient("Li", "5550002")};
  EXPECT_EQ(senddlg::SendNow(&list, &v, "QD250 Series", 3), 0u);
  EXPECT_FALSE(Exists("C:\\jobs\\job.tif"));
  // SendNow takes the values by pointer and clears the path once the file is gone, so the caller
  // is not left with the name of a deleted file.
  EXPECT_EQ(v.document, "");
  bool started = false;
  // Looks for the call that starts the job, which carries a copy of the job record. `started` is
  // needed because the loop would otherwise pass with no such call recorded.
  for (const FaxifCall& c : script.calls)
    if (c.what == 'B') {
      started = true;
      EXPECT_STREQ(c.job.FAX_PHONE_NO, "5550001");
      EXPECT_STREQ(c.job.FAX_CONN_ID, "Wang");
      EXPECT_EQ(c.job.FAX_COUNTRYCODE, 3u);
    }
  EXPECT_TRUE(started);
}

// An empty list counts as success and keeps the document; an empty path gives 50. Neither uses up
// the file, so the last step still has something to send.
TEST_F(ImmediateSend, NothingToSendOrNoWayToSend) {
  std::vector<FaxRecipientItem> none;
  EXPECT_EQ(senddlg::SendNow(&none, &v, "QD250 Series", 3), 0u) << "an empty list";
  EXPECT_TRUE(Exists("C:\\jobs\\job.tif"));
  std::vector<FaxRecipientItem> list = {Recipient("Wang", "5550001")};
  senddlg::SendValues noDocument = v;
  noDocument.document.clear();
  EXPECT_EQ(senddlg::SendNow(&list, &noDocument, "QD250 Series", 3), 50u);

  // On XP the sending mutex is made first; another object holding its name
  // stops the send.
  ASSERT_EQ(tltest::RunMkroot("--version xp"), 0);
  SetWinVersionQuery(nullptr);
  // An event and a mutex share one namespace, so creating the mutex under this name fails while
  // the event exists. SendNow reports that as -2, which is 4294967294 as a DWORD.
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "Global\\FaxSendingBlockObj_WN5");
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(senddlg::SendNow(&list, &v, "QD250 Series", 3), static_cast<DWORD>(-2));
  for (const FaxifCall& c : script.calls) EXPECT_NE(c.what, 'B') << "nothing sent";
  CloseHandle(squatter);
}

// A failed open gives a nonzero result, yet the document is deleted all the same. A caller cannot
// try again with the same file.
TEST_F(ImmediateSend, TheEnginesResultComesBack) {
  script.openResult = 1167;
  std::vector<FaxRecipientItem> list = {Recipient("Wang", "5550001")};
  DWORD r = senddlg::SendNow(&list, &v, "QD250 Series", 3);
  EXPECT_NE(r, 0u);
  EXPECT_FALSE(Exists("C:\\jobs\\job.tif")) << "deleted after the attempt";
}

typedef void(WINAPI* PFN_StoreStubSet)(DWORD, DWORD, DWORD);
typedef DWORD(WINAPI* PFN_StoreStubState)();
typedef void(WINAPI* PFN_StoreStubCounts)(LONG*, LONG*);

// Marking opens the object, reads its state, writes 6 unless it is already 6, and closes. A failed
// open has nothing to close; a failed read still closes and hands back the read's error.
TEST(StoreMark, TheSendStateBecomesSixOnce) {
  Plant("docstore.dll", "fxt_store_nonotify");
  HMODULE store = LoadLibraryA("C:\\WINDOWS\\system32\\docstore.dll");
  ASSERT_NE(store, nullptr);
  auto set = reinterpret_cast<PFN_StoreStubSet>(reinterpret_cast<void*>(GetProcAddress(store, "StoreStubSet")));
  auto state = reinterpret_cast<PFN_StoreStubState>(reinterpret_cast<void*>(GetProcAddress(store, "StoreStubState")));
  auto counts =
      reinterpret_cast<PFN_StoreStubCounts>(reinterpret_cast<void*>(GetProcAddress(store, "StoreStubCounts")));
  ASSERT_TRUE(set && state && counts);
  ASSERT_TRUE(FxBindDocStore(store));
  struct Case {
    const char* why;
    DWORD before, openResult, readResult;
    DWORD result, after;
    LONG writes, closes;
  } cases[] = {
      {"set to 6", 2, 0, 0, 0, 6, 1, 1},
      {"already 6: nothing written, closed", 6, 0, 0, 0, 6, 0, 1},
      {"the open fails", 2, 1006, 0, 1006, 2, 0, 0},
      {"the read fails", 2, 0, 30, 30, 2, 0, 1},
  };
  // The writes and closes expected are per case, not running totals: `set` starts the stub's
  // counters afresh along with the state and the scripted results.
  for (const Case& c : cases) {
    set(c.before, c.openResult, c.readResult);
    EXPECT_EQ(senddlg::MarkStoreObject(77), c.result) << c.why;
    LONG writes = -1, closes = -1;
    counts(&writes, &closes);
    EXPECT_EQ(state(), c.after) << c.why;
    EXPECT_EQ(writes, c.writes) << c.why;
    EXPECT_EQ(closes, c.closes) << c.why;
  }
  // The table is unbound before the module is freed, and this also gives the no-store case.
  FxBindDocStore(nullptr);
  EXPECT_EQ(senddlg::MarkStoreObject(77), 1114u) << "no store";
  FreeLibrary(store);
}

TEST(FaxKeyFilter, CountryCodesCharactersAndTheEditsState) {
  // Edit states: text length, selection.
  struct State {
    const char* name;
    int length, start, end;
  } empty{"empty", 0, 0, 0}, all{"all selected", 5, 0, 5}, atStart{"caret at 0", 5, 0, 0},
      after{"text after the caret", 5, 2, 2};
  // What the strings encode: a space is refused wherever it would come first, so only the caret
  // after text accepts it. 'R' is accepted only for codes 3 and 4, and only when it would be the
  // whole text, that is in an empty or fully selected edit.
  struct Case {
    char ch;
    const char* accepted;  // per country code 0..4: 'y' or 'n', for the four states in turn
  };
  // Each string: for codes 0,1,2,3,4 a group of four states (empty, all, at 0, after).
  const Case cases[] = {
      {'5', "yyyy yyyy yyyy yyyy yyyy"}, {'\b', "yyyy yyyy yyyy yyyy yyyy"}, {' ', "nnny nnny nnny nnny nnny"},
      {'#', "yyyy yyyy yyyy yyyy yyyy"}, {'P', "yyyy yyyy yyyy yyyy yyyy"},  {'p', "yyyy yyyy yyyy yyyy yyyy"},
      {'.', "nnnn nnnn nnnn yyyy yyyy"}, {'R', "nnnn nnnn nnnn yynn yynn"},  {'C', "nnnn nnnn nnnn yyyy nnnn"},
      {'E', "nnnn nnnn nnnn nnnn nnnn"}, {'M', "nnnn nnnn nnnn nnnn nnnn"},  {'r', "nnnn nnnn nnnn nnnn nnnn"},
  };
  // The order must match the letters within each group of the table.
  const State states[] = {empty, all, atStart, after};
  for (const Case& c : cases)
    for (LONG code = 0; code <= 4; ++code)
      for (int s = 0; s < 4; ++s) {
        // A group is four letters and a blank, hence the 5. For 'R', code 3 and the caret at 0,
        // the index is 3 * 5 + 2 = 17, an 'n'.
        bool want = c.accepted[code * 5 + s] == 'y';
        EXPECT_EQ(senddlg::AcceptFaxKey(static_cast<unsigned char>(c.ch), code, states[s].length, states[s].start,
                                        states[s].end),
                  want)
            << "'" << c.ch << "' country " << code << ", " << states[s].name;
      }
}

// The filter works in place and keeps the length: a refused double-byte character becomes two
// dots, so the two Chinese characters of four bytes give "....". What counts as a lead byte
// depends on the code page, and which letters are allowed on the country code.
TEST(NameFilter, CodePagesAndCountryCodes) {
  struct Case {
    const char* why;
    std::string in;
    UINT cp;
    LONG code;
    std::string out;
  } cases[] = {
      {"Cyrillic A, V, S look Latin; Б has no look", "\xC0\xC2\xD1\xC1", 1251, 3, "ABC."},
      {"every Cyrillic letter refused for country 1", "\xC0\xC2\xD1", 1251, 1, "..."},
      {"Chinese: each double-byte character becomes ..", "\xD6\xD0\xCE\xC4", 936, 1, "...."},
      {"a trailing lead byte becomes . and the terminator stays", "ab\xD6", 936, 1, "ab."},
      {"half-width katakana stay on 932 for country 0", "\xB1\xB2", 932, 0, "\xB1\xB2"},
      {"a 932 lead byte pair", "\x82\xA0z", 932, 0, "..z"},
      {"Western letters on 1252 for country 3", "Caf\xE9~", 1252, 3, "Caf\xE9."},
      {"but not for country 1", "Caf\xE9", 1252, 1, "Caf."},
      {"the backslash is not printable", "a\\b", 936, 1, "a.b"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    buf.push_back('Z');  // after the terminator: never touched
    // The size passed includes the 'Z' behind the terminator, so the filter has to stop at the
    // terminator and not at the size. With "ab\xD6" a lead byte sits right before it and must not
    // take it as its second half.
    senddlg::FilterName(buf.data(), buf.size(), c.cp, c.code);
    EXPECT_EQ(std::string(buf.data()), c.out) << c.why;
    EXPECT_EQ(buf[c.in.size()], '\0') << c.why;
    EXPECT_EQ(buf.back(), 'Z') << c.why;
  }
}

TEST(ChosenRecord, ReadWithinItsFields) {
  UabRecipient r;
  memset(&r, 0, sizeof r);
  memset(r.DisplayName, 'n', sizeof r.DisplayName);  // unterminated: runs into the fax number
  memset(r.FaxNumber, '7', sizeof r.FaxNumber);      // unterminated 121 digits
  memcpy(r.Company, "Vorel", 5);
  senddlg::ChosenEntry e = senddlg::ReadChosenRecord(r, 3, 1252, false);
  ASSERT_TRUE(e.valid);
  // No '7' follows the 88 letters although the field has no terminator, so the copy is bounded by
  // the field and not by the next zero byte.
  EXPECT_EQ(e.name, std::string(88, 'n'));
  EXPECT_EQ(e.number, std::string(40, '7')) << "the number's first 40 characters";
  EXPECT_EQ(e.company, "Vorel");
  EXPECT_EQ(senddlg::ReadChosenRecord(r, 3, 1252, true).company, "") << "fax-only: no company";
  memset(r.FaxNumber, 0, sizeof r.FaxNumber);
  EXPECT_FALSE(senddlg::ReadChosenRecord(r, 3, 1252, false).valid) << "no fax number";
  // The number has text but no character that can be dialled for country 3, so filtering leaves it
  // empty and the record is as invalid as one with no number.
  memcpy(r.FaxNumber, "abc", 3);
  EXPECT_FALSE(senddlg::ReadChosenRecord(r, 3, 1252, false).valid) << "nothing to dial";
}

class RowDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's DC: a new memory DC holds a monochrome bitmap, and one
    // compatible with it would lose the colours the tests read back.
    bitmap = CreateCompatibleBitmap(screen, 300, 20);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bitmap);
  }
  void TearDown() override {
    // The first bitmap goes back into the DC before ours is deleted, because a bitmap still
    // selected into a DC cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // A row of 300 by 20 that fills the bitmap, its three columns adding up to the full width: 120 +
  // 90 + 90. showSelection is off, so a selected row is highlighted only while its list has the
  // focus.
  senddlg::RowPaint Paint(bool selected, bool focused, bool listFocused) {
    senddlg::RowPaint p{};
    p.dc = dc;
    p.row = {0, 0, 300, 20};
    p.selected = selected;
    p.focused = focused;
    p.listFocused = listFocused;
    p.showSelection = false;
    p.background = RGB(250, 250, 240);
    p.texts[0] = "Wang";
    p.texts[1] = "5550001";
    p.texts[2] = "";
    p.widths[0] = 120;
    p.widths[1] = 90;
    p.widths[2] = 90;
    return p;
  }
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
};

TEST_F(RowDrawing, SelectedFocusedAndPlainRowsColours) {
  struct Case {
    const char* why;
    bool selected, focused, listFocused;
    COLORREF back;
  } cases[] = {
      {"selected in a focused list", true, false, true, GetSysColor(COLOR_HIGHLIGHT)},
      {"selected, the list without focus and not always showing", true, false, false, RGB(250, 250, 240)},
      {"plain", false, false, true, RGB(250, 250, 240)},
  };
  for (const Case& c : cases) {
    senddlg::DrawRow(Paint(c.selected, c.focused, c.listFocused));
    // The pixel lies in the last column, whose text is empty, so it shows the row's background and
    // no part of a letter.
    EXPECT_EQ(GetPixel(dc, 299, 10), c.back) << c.why;
  }
  senddlg::RowPaint always = Paint(true, false, false);
  always.showSelection = true;
  senddlg::DrawRow(always);
  EXPECT_EQ(GetPixel(dc, 299, 10), GetSysColor(COLOR_HIGHLIGHT)) << "a list that always shows its selection";
  senddlg::DrawRow(Paint(false, true, true));
  EXPECT_NE(GetPixel(dc, 0, 10), RGB(250, 250, 240)) << "the focus rectangle at the row's edge";
}

TEST_F(RowDrawing, TheCutNeverLeavesHalfACharacter) {
  const std::string text = "ab\xD6\xD0\xCE\xC4\xD7\xD6\xB7\xFB";  // ab + four Chinese characters
  SIZE whole{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &whole);
  // A width equal to the text's own counts as fitting, so nothing is cut and no dots are added.
  EXPECT_EQ(senddlg::CutToWidth(dc, text, whole.cx, 936), text) << "fits";
  for (int width = 1; width < whole.cx; ++width) {
    std::string cut = senddlg::CutToWidth(dc, text, width, 936);
    // Even a width of 1 yields the three dots, so the result may be wider than asked for. The
    // check also keeps the subtraction below from wrapping.
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...") << width;
    std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << width;
    // After the two single-byte letters the text may end only at 4, 6 or 8 bytes; 5 would split
    // the second Chinese character, as (5 - 2) % 2 = 1. Lengths up to 2 are let through first,
    // since subtracting 2 from 1 would wrap in unsigned arithmetic.
    EXPECT_TRUE(kept.size() <= 2 || (kept.size() - 2) % 2 == 0) << "half a character at width " << width;
  }
}

}  // namespace
