// The send dialog library over the real stack (faxif, faxdev, the transport,
// faximage) against the simulated QD250: the immediate path sends a one-page
// job as the device receives it, deletes the job file and marks the store;
// outside fax-only two entries come from the scripted address book, the
// first is sent and the wait window shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abook_script.h"
#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "faximage.h"
#include "fxtest.h"
#include "tltest.h"
#include "tndsend.h"
#include "win/commctrl.h"
#include "winspool.h"

using fxtest::Plant;

namespace {

// The initializer runs before main, and the last argument 0 keeps a value already in the
// environment. The constant just holds setenv's result.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
constexpr DWORD kLimit = 60000;
// At one bit a pixel a line takes 1728 / 8 = 216 bytes without a remainder, and 200 lines make
// 196/200 come out as exactly 196.
constexpr DWORD kWidth = 1728, kLength = 200;
const char kDoc[] = "C:\\jobs\\fax.tif";

void SetString(const std::string& key, const char* name, const std::string& value) {
  HKEY k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  // REG_SZ data includes its terminating zero, hence the size plus one.
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

void SetDword(const std::string& key, const char* name, DWORD value) {
  HKEY k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

// An ASSERT here returns from this function alone, so the caller has to wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void WriteJob() {
  ASSERT_TRUE(CreateDirectoryA("C:\\jobs", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  HIMJOB job = OpenIMJob(kDoc, "w");
  ASSERT_NE(job, nullptr);
  IMCODEPARAM param = {5, 5, kWidth, kLength, 1};
  std::vector<BYTE> raster(kWidth / 8 * kLength);
  for (DWORD y = 0; y < kLength; ++y)
    for (DWORD x = 0; x < kWidth / 8; ++x) raster[y * (kWidth / 8) + x] = ((x / 3 + y / 8) & 1) ? 0xF0 : 0;
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, raster.data(), static_cast<DWORD>(raster.size()), &param), 0u);
  CloseIMPage(job, 1);
  CloseIMJob(job);
}

// The job's page as the engine hands it over: coded by faximage with 196/200
// of its lines, an odd last piece padded by the interface.
std::vector<BYTE> CodedPage() {
  std::vector<BYTE> page;
  HIMJOB job = OpenIMJob(kDoc, "r");
  if (!job) return page;
  // Multiplied first, 200 * 196 / 200 gives 196; 196 / 200 on its own would be 0 in integers.
  IMCODEPARAM param = {5, 5, kWidth, kLength * 196 / 200, 1};
  OpenIMPage(job, 1);
  BYTE piece[4096];
  DWORD n = 0;
  while (ReadIMPage(job, 1, piece, sizeof piece, &param, &n) == 0 && n > 0) {
    page.insert(page.end(), piece, piece + n);
    // Padding is decided piece by piece: 4096 bytes go in as they are, 101 would become 102.
    if (n & 1) page.push_back(0);
  }
  CloseIMJob(job);
  return page;
}

// Each test calls Load itself with its fax-only flag. The handles start as null so that TearDown,
// which also runs after a failed ASSERT, releases just what was loaded.
class SendThroughTheStack : public ::testing::Test {
 protected:
  void Load(bool faxOnly) {
    InitCommonControls();
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                          "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
                          "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
                          "[Supported Ports]\r\nPort1=USB\r\n[FaxIFDevFiles]\r\nUSBPort=faxdev.DLL\r\n");
    SetDword("Software\\Vorel\\Tessaline5\\Shared\\Fax", "FaxOnly", faxOnly ? 1 : 0);
    SetString("Software\\Vorel\\Tessaline5\\Devices", "DefaultFaxDevice", "QD250");
    // The driver name ties this value, the driver key and pDriverName together, as USB001 ties the
    // port key to pPortName; change one and the others must follow.
    SetString("Software\\Vorel\\Tessaline5\\Devices\\QD250", "FaxDriver", "Tessaline QD250 Fax");
    SetString("Software\\Vorel\\Tessaline5\\Devices\\QD250", "MDL", "QD250");
    SetString("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Test Port\\Ports\\USB001", "Driver", "x.dll");
    SetString(
        "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\"
        "Tessaline QD250 Fax",
        "Driver", "x.dll");
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<char*>("QD250 Fax");
    p.pPortName = const_cast<char*>("USB001");
    p.pDriverName = const_cast<char*>("Tessaline QD250 Fax");
    p.pPrintProcessor = const_cast<char*>("winprint");
    // AddPrinterA returns null for a printer that is already there, which is no failure here.
    if (HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p))) ClosePrinter(h);
    Plant("docstore.dll", "fxt_store_nonotify");
    Plant("abookapi.dll", "fxt_abook_script");
    ASSERT_NO_FATAL_FAILURE(WriteJob());
    ASSERT_TRUE(dev.Plug());
    std::string error;
    ASSERT_TRUE(dev.RunScript("fax-speed max", &error)) << error;
    faxif = LoadLibraryA("faxif.dll");
    ASSERT_NE(faxif, nullptr);
    store = LoadLibraryA("C:\\WINDOWS\\system32\\docstore.dll");
    book = LoadLibraryA("C:\\WINDOWS\\system32\\abookapi.dll");
    ASSERT_TRUE(store && book);
    // The module gets a pointer to the fixture's own record, which TearDown takes back before the
    // fixture goes.
    reinterpret_cast<PFN_AbookScriptInstall>(reinterpret_cast<void*>(GetProcAddress(book, "AbookScriptInstall")))(
        &abook);
    storeSet = reinterpret_cast<void(WINAPI*)(DWORD, DWORD, DWORD)>(
        reinterpret_cast<void*>(GetProcAddress(store, "StoreStubSet")));
    storeState = reinterpret_cast<DWORD(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(store, "StoreStubState")));
    ASSERT_TRUE(storeSet && storeState);
    storeSet(1, 0, 0);
    lib = LoadLibraryA("faxsenddlg.dll");
    ASSERT_NE(lib, nullptr);
    doSend = reinterpret_cast<PFN_TndSendDoSend>(reinterpret_cast<void*>(GetProcAddress(lib, "TndSendDoSend")));
    freeInfo =
        reinterpret_cast<PFN_TndSendFreeSendInfo>(reinterpret_cast<void*>(GetProcAddress(lib, "TndSendFreeSendInfo")));
    ASSERT_TRUE(doSend && freeInfo);
    param.pszDocument = kDoc;
    param.dwResolution = 1;
    param.dwPageHeight = kLength;
    param.hStoreModule = store;
    param.hFaxifModule = faxif;
  }
  void TearDown() override {
    // The hook is cleared while the module is still loaded; the dialog library goes before the
    // modules whose handles it was given.
    if (book)
      reinterpret_cast<PFN_AbookScriptInstall>(reinterpret_cast<void*>(GetProcAddress(book, "AbookScriptInstall")))(
          nullptr);
    if (lib) FreeLibrary(lib);
    if (book) FreeLibrary(book);
    if (store) FreeLibrary(store);
    if (faxif) FreeLibrary(faxif);
  }
  DWORD Send(const std::string& steps) {
    // doSend returns when the sheet has closed, so the script that answers the sheet must be
    // running before the call.
    EXPECT_TRUE(TlUiRunScript(("timeout 60000\nwindow caption=\"发送传真\"\n" + steps).c_str()));
    void* sheet = nullptr;
    // A start value other than 0 shows that doSend wrote the 0 checked below.
    DWORD object = 55;
    DWORD r = doSend(&sheet, &object, 0, &param, nullptr);
    EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << tltest::ReadRootFile("ui/journal.txt");
    EXPECT_EQ(object, 0u);
    if (sheet) {
      EXPECT_EQ(freeInfo(sheet), 0u);
    }
    return r;
  }
  devsim::Device dev;
  HMODULE lib = nullptr, faxif = nullptr, store = nullptr, book = nullptr;
  PFN_TndSendDoSend doSend = nullptr;
  PFN_TndSendFreeSendInfo freeInfo = nullptr;
  void(WINAPI* storeSet)(DWORD, DWORD, DWORD) = nullptr;
  DWORD(WINAPI* storeState)() = nullptr;
  AbookScript abook;
  TndSendParam param{};
};

TEST_F(SendThroughTheStack, TheImmediatePathSendsTheJobAndDeletesIt) {
  Load(true);
  // Read now, because a successful send deletes the job file.
  const std::vector<BYTE> coded = CodedPage();
  ASSERT_FALSE(coded.empty());
  EXPECT_EQ(Send("type id=1023 \"Tessaline\"\ntype id=1025 \"555-1234\"\nclick id=901\n"), 0u);
  std::vector<devsim::FaxPage> got = dev.FaxPages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].height, kLength * 196 / 200) << "announced with 196/200 of its lines";
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the bytes.
  EXPECT_TRUE(got[0].bytes == coded) << got[0].bytes.size() << " bytes of " << coded.size();
  EXPECT_EQ(GetFileAttributesA(kDoc), INVALID_FILE_ATTRIBUTES) << "the job file is deleted";
  EXPECT_EQ(storeState(), 6u);
}

TEST_F(SendThroughTheStack, TwoEntriesFromTheAddressBookAndTheFirstIsSent) {
  UabRecipient a, b;
  // The zeros leave the unfilled fields as empty strings.
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  strcpy(a.DisplayName, "Wang");
  strcpy(a.FaxNumber, "5550001");
  strcpy(b.DisplayName, "Li");
  strcpy(b.FaxNumber, "5550002");
  abook.records = {a, b};
  Load(false);
  EXPECT_EQ(Send("click id=1031\nexpect id=1017 rows=2\nclick id=901\n"), 0u);
  // Two rows in the list, yet one page in all: the second entry is not sent.
  EXPECT_EQ(dev.FaxPages().size(), 1u);
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("template=130"), std::string::npos) << "the wait window shown";
}

}  // namespace
