// The send dialog library loaded by name, its sheet answered by UI scripts:
// the entry points and their records, the sheet's buttons, help and mutex,
// the recipient page with a scripted address book, and the wait window on
// the scaled clock. The fax interface is the scripted faxif, the image
// library the scripted faximage, the address book fxt_abook_script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "abook_script.h"
#include "faxif_script.h"
#include "fxtest.h"
#include "tltest.h"
#include "tndsend.h"
#include "win/commctrl.h"
#include "winspool.h"

using fxtest::Plant;

namespace {

// The sheet's steps and the wait window's half second on a clock ten times
// the real one (set before the test main sets its own).
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
// A ceiling in milliseconds for script waits and polling loops; it bounds a wait and is no
// expected duration.
constexpr DWORD kLimit = 60000;

// One file under two names: this is the Windows path given to the library, the next constant is
// its place inside the test root, where the drive becomes the directory c.
const char kDoc[] = "C:\\jobs\\job.tif";
const char kJobFile[] = "c/jobs/job.tif";
// The window's caption as a UI script names it.
const char kSheet[] = "timeout 60000\nwindow caption=\"发送传真\"\n";

void SetString(const std::string& key, const char* name, const std::string& value) {
  HKEY k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  // The size counts the terminating zero, which belongs to REG_SZ data.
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

// A failed query counts as absent, whatever the reason for the failure.
bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the start of a match, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

UabRecipient Record(const char* name, const char* fax, const char* company = "") {
  UabRecipient r;
  memset(&r, 0, sizeof r);
  // Each copy is cut to its field. A shorter text ends in the zeros of the memset; one as long as
  // the field or longer fills it and leaves no terminator, so a reader has to respect the field
  // size.
  memcpy(r.DisplayName, name, std::min(strlen(name), sizeof r.DisplayName));
  memcpy(r.FaxNumber, fax, std::min(strlen(fax), sizeof r.FaxNumber));
  memcpy(r.Company, company, std::min(strlen(company), sizeof r.Company));
  return r;
}

// A case calls Load once, then Send or doSend for each sheet. The scripted modules keep pointers
// to script and abook, and param is passed anew with each call, so a case can change these members
// between Load and a send.
class SendDialog : public ::testing::Test {
 protected:
  // The installation and the device, then the library (it reads the
  // fax-only flag when it starts).
  void Load(bool faxOnly, bool addressBook = false, LONG countryCode = 1) {
    // comctl32 stays loaded between the cases: its window classes outlive an
    // unload of the library that brought it in.
    InitCommonControls();
    SetDword("Software\\Vorel\\Tessaline5\\Shared\\Fax", "FaxOnly", faxOnly ? 1 : 0);
    SetString("Software\\Vorel\\Tessaline5\\Devices", "DefaultFaxDevice", "QD250");
    SetString("Software\\Vorel\\Tessaline5\\Devices\\QD250", "FaxDriver", "Tessaline QD250 Fax");
    // The model text and the port name FAX1: come back in the job block as szModel and szPort, so
    // the cases that check the block depend on these strings.
    SetString("Software\\Vorel\\Tessaline5\\Devices\\QD250", "MDL", "QD250 Series");
    SetString("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Test Port\\Ports\\FAX1:", "Driver", "x.dll");
    SetString(
        "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\"
        "Tessaline QD250 Fax",
        "Driver", "x.dll");
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<char*>("QD250 Fax");
    p.pPortName = const_cast<char*>("FAX1:");
    p.pDriverName = const_cast<char*>("Tessaline QD250 Fax");
    p.pPrintProcessor = const_cast<char*>("winprint");
    // A null handle, as for a printer that already exists, is passed over.
    if (HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p))) ClosePrinter(h);

    // The modules are put in place before the loads below, since a name already loaded would be
    // answered with the module in the process.
    Plant("faxif.dll", "fxt_faxif_script");
    Plant("faximage.dll", "fxt_faximage_script");
    Plant("docstore.dll", "fxt_store_nonotify");
    if (addressBook)
      Plant("abookapi.dll", "fxt_abook_script");
    else  // a file that is no module hides the build's abookapi beside the program
      tltest::LinkRootFile("c/WINDOWS/system32/abookapi.dll", std::string(FXT_DIR) + "/../test-modules.txt");
    faxif = LoadLibraryA("C:\\WINDOWS\\system32\\faxif.dll");
    ASSERT_NE(faxif, nullptr);
    store = LoadLibraryA("C:\\WINDOWS\\system32\\docstore.dll");
    ASSERT_NE(store, nullptr);
    if (addressBook) {
      book = LoadLibraryA("C:\\WINDOWS\\system32\\abookapi.dll");
      ASSERT_NE(book, nullptr);
      Proc<PFN_AbookScriptInstall>(book, "AbookScriptInstall")(&abook);
    }
    country = countryCode;
    // Answers the one query the cases need, the four bytes of the country code under id 11046, and
    // gives 87 (ERROR_INVALID_PARAMETER) for others. It reads the member at call time, so a case
    // may change country between sheets, and it counts the successful reads.
    script.data = [this](WORD id, BYTE, DWORD size, LPVOID buffer) -> DWORD {
      if (id != 11046 || size != 4) return 87;
      memcpy(buffer, &country, 4);
      ++countryReads;
      return 0;
    };
    // The script is in place before the dialog library is loaded, so a call made as early as the
    // library's start would find it.
    Proc<PFN_FaxifScriptInstall>(faxif, "FaxifScriptInstall")(&script);
    lib = LoadLibraryA("faxsenddlg.dll");
    ASSERT_NE(lib, nullptr) << GetLastError();
    doSend = Proc<PFN_TndSendDoSend>(lib, "TndSendDoSend");
    freeInfo = Proc<PFN_TndSendFreeSendInfo>(lib, "TndSendFreeSendInfo");
    begin = Proc<PFN_TndSendBeginWaitMessage>(lib, "TndSendBeginWaitMessage");
    end = Proc<PFN_TndSendEndWaitMessage>(lib, "TndSendEndWaitMessage");
    ASSERT_TRUE(doSend && freeInfo && begin && end);
    param.pszDocument = kDoc;
    param.pszName = "NAME_UNKNOWN";
    param.dwResolution = 200;
    param.dwPageHeight = 2200;
    param.hStoreModule = store;
    param.hFaxifModule = faxif;
    // The scripted image library reads this text in place of a real image. A cancelled or an
    // immediate send deletes the file, so a case that opens another sheet may have to write it
    // again.
    tltest::WriteRootFile(kJobFile, "spp 1\npage 1728 200 100\n");
  }
  void TearDown() override {
    // The hooks are cleared first, while their modules are still loaded, because script and abook
    // die with the fixture. The null checks cover a Load that stopped early and a case that has
    // already released faxif itself.
    if (faxif) Proc<PFN_FaxifScriptInstall>(faxif, "FaxifScriptInstall")(nullptr);
    if (book) Proc<PFN_AbookScriptInstall>(book, "AbookScriptInstall")(nullptr);
    if (lib) FreeLibrary(lib);
    if (book) FreeLibrary(book);
    if (store) FreeLibrary(store);
    if (faxif) FreeLibrary(faxif);
  }
  // Gives null for an export that is missing; Load asserts on the four entry points of the dialog
  // library before a case uses them.
  template <typename F>
  static F Proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  }
  // Runs the sheet under a script; the script's own result in *scriptResult.
  DWORD Send(const std::string& steps, TndSendJob* block, void** sheet, DWORD* object, DWORD* scriptResult = nullptr) {
    // The script has to be running before doSend, which returns once the sheet has closed.
    // sheetWindow goes first so that the steps after it apply to the sheet.
    EXPECT_TRUE(TlUiRunScript((sheetWindow + steps).c_str())) << Journal();
    DWORD r = doSend(sheet, object, 0, &param, block);
    DWORD s = TlUiWaitScript(kLimit);
    // A caller that passes scriptResult judges the script itself; otherwise a result other than 0
    // fails the case and prints the journal.
    if (scriptResult)
      *scriptResult = s;
    else
      EXPECT_EQ(s, 0u) << Journal();
    return r;
  }

  HMODULE lib = nullptr, faxif = nullptr, store = nullptr, book = nullptr;
  PFN_TndSendDoSend doSend = nullptr;
  PFN_TndSendFreeSendInfo freeInfo = nullptr;
  PFN_TndSendBeginWaitMessage begin = nullptr;
  PFN_TndSendEndWaitMessage end = nullptr;
  // The scripted modules hold the addresses of these two, so they have to live until TearDown has
  // cleared the hooks.
  FaxifScript script;
  AbookScript abook;
  LONG country = 1;
  // Atomic, so that the count stays right if the query comes from a thread other than the test's.
  std::atomic<int> countryReads{0};
  TndSendParam param{};
  // Finds the sheet by its caption; a case under a code page without these letters replaces it
  // with a search by window class.
  std::string sheetWindow = kSheet;
};

TEST_F(SendDialog, NullArgumentsAre87AndLeaveNoSheet) {
  Load(true);
  // A value other than null shows that doSend clears the sheet pointer even when it refuses the
  // call.
  void* sheet = reinterpret_cast<void*>(1);
  DWORD object = 5;
  EXPECT_EQ(doSend(&sheet, nullptr, 0, &param, nullptr), 87u);
  EXPECT_EQ(sheet, nullptr);
  sheet = reinterpret_cast<void*>(1);
  EXPECT_EQ(doSend(&sheet, &object, 0, nullptr, nullptr), 87u);
  EXPECT_EQ(sheet, nullptr);
  // With no place for the sheet the call is refused too, and after three refusals object still has
  // its first value.
  EXPECT_EQ(doSend(nullptr, &object, 0, &param, nullptr), 87u);
  EXPECT_EQ(object, 5u);
  EXPECT_EQ(Journal().find("dialog-begin"), std::string::npos) << "no sheet shown";
}

TEST_F(SendDialog, CancelDeletesTheDocumentKeepsTheObjectAndReleasesTheAttach) {
  Load(true);
  void* sheet = nullptr;
  DWORD object = 41;
  // 1223 is ERROR_CANCELLED. A number is typed first, so the cancel is seen to drop a sheet that
  // could have been sent.
  EXPECT_EQ(Send("type id=1025 \"5550001\"\nkey Escape\n", nullptr, &sheet, &object), 1223u);
  EXPECT_EQ(sheet, nullptr);
  EXPECT_EQ(object, 41u);
  EXPECT_FALSE(Exists(kDoc));
  // The attach held its own reference to faxif: with it released, the
  // test's is the last.
  Proc<PFN_FaxifScriptInstall>(faxif, "FaxifScriptInstall")(nullptr);
  FreeLibrary(faxif);
  // Set to null so that TearDown neither clears the hook nor frees the module a second time.
  faxif = nullptr;
  EXPECT_EQ(GetModuleHandleA("faxif.dll"), nullptr);
}

TEST_F(SendDialog, TheJobBlockTakesTheFirstRecipientAndTheStoreIsMarked) {
  Load(true);
  typedef void(WINAPI * PFN_StoreStubSet)(DWORD, DWORD, DWORD);
  typedef DWORD(WINAPI * PFN_StoreStubState)();
  Proc<PFN_StoreStubSet>(store, "StoreStubSet")(2, 0, 0);
  param.dwColor = 1;
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  // The caller owns the job record; the block just points to it, and the send fills both.
  block.pJob = &job;
  void* sheet = nullptr;
  DWORD object = 77;
  // Sixty letters running through the alphabet, so that a cut or a shift shows in the text:
  // position 26 is "a" again.
  std::string name(60, 'x');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(Send("type id=1023 \"" + name + "\"\ntype id=1025 \"555-0001\"\nexpect id=901 enabled\nclick id=901\n",
                 &block, &sheet, &object),
            0u);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(object, 0u);
  EXPECT_EQ(Proc<PFN_StoreStubState>(store, "StoreStubState")(), 6u) << "the mark ran";
  EXPECT_STREQ(block.szPort, "FAX1:");
  EXPECT_STREQ(block.szModel, "QD250 Series");
  EXPECT_STREQ(block.szDocument, kDoc);
  EXPECT_STREQ(block.szTempFile, "");
  EXPECT_EQ(block.dwColor, 1u);
  // The dash typed in 555-0001 is gone in the job.
  EXPECT_STREQ(job.FAX_PHONE_NO, "5550001");
  // The field is compared at its full size. Equality with 49 characters means that it is 49 bytes
  // long and filled to the end with no terminating zero, so it must not be read as a C string
  // here.
  EXPECT_EQ(std::string(job.FAX_CONN_ID, sizeof job.FAX_CONN_ID), name.substr(0, 49));
  EXPECT_EQ(std::string(job.FAX_SUB_ADDRESS, 21) + std::string(job.FAX_PASSWORD, 21), std::string(42, '\0'));
  EXPECT_EQ(job.FAX_COUNTRYCODE, 1u);
  EXPECT_EQ(job.PAGE_RESOLUTION, 200u);
  EXPECT_EQ(job.PAGE_HIGHT_PIXCEL, 2200u);
  // With a job block the format is 4; the immediate path below hands the fax interface a 1.
  EXPECT_EQ(job.DATA_FMT, 4u);
  EXPECT_TRUE(Exists(kDoc)) << "the document now belongs to the sender";
  EXPECT_EQ(Journal().find("template=130"), std::string::npos) << "no wait window in fax-only";
  EXPECT_EQ(freeInfo(sheet), 0u);
  // Freeing takes the sheet off the library's books, so the same pointer is then refused with 87.
  EXPECT_EQ(freeInfo(sheet), 87u) << "a freed sheet";
}

TEST_F(SendDialog, APathTooLongForTheJobBlockFillsNothing) {
  Load(true);
  // The path is 8 + 300 = 308 characters long. The string is a named local because param keeps a
  // bare pointer into it during the send.
  std::string longPath = "C:\\jobs\\" + std::string(300, 'd');
  param.pszDocument = longPath.c_str();
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  void* sheet = nullptr;
  DWORD object = 0;
  // The refusal comes after the sheet was answered, so there is still a sheet to free, while the
  // block and the job keep their empty strings: nothing is filled halfway.
  EXPECT_EQ(Send("type id=1025 \"5550001\"\nclick id=901\n", &block, &sheet, &object), 87u);
  EXPECT_STREQ(block.szDocument, "");
  EXPECT_STREQ(job.FAX_PHONE_NO, "");
  EXPECT_EQ(freeInfo(sheet), 0u);
}

TEST_F(SendDialog, TheImmediatePathSendsAndDeletesTheDocument) {
  Load(true);
  void* sheet = nullptr;
  DWORD object = 0;
  EXPECT_EQ(Send("type id=1023 \"Wang\"\ntype id=1025 \"5550001\"\nclick id=901\n", nullptr, &sheet, &object), 0u);
  EXPECT_FALSE(Exists(kDoc));
  // Without this flag the loop would pass silently if the interface had never received a call of
  // kind B.
  bool started = false;
  for (const FaxifCall& c : script.calls)
    if (c.what == 'B') {
      started = true;
      EXPECT_STREQ(c.job.FAX_PHONE_NO, "5550001");
      EXPECT_STREQ(c.job.FAX_CONN_ID, "Wang");
      EXPECT_EQ(c.job.DATA_FMT, 1u);
    }
  EXPECT_TRUE(started);
  EXPECT_EQ(freeInfo(sheet), 0u);
  // An empty path gets as far as the sheet and then fails with 50 (ERROR_NOT_SUPPORTED). The sheet
  // is handed over all the same and has to be freed.
  param.pszDocument = "";
  EXPECT_EQ(Send("type id=1025 \"5550001\"\nclick id=901\n", nullptr, &sheet, &object), 50u);
  EXPECT_EQ(freeInfo(sheet), 0u);
}

TEST_F(SendDialog, OnlyLiveSheetsAreFreedAndTwoMayLiveAtOnce) {
  Load(true);
  void *first = nullptr, *second = nullptr;
  DWORD object = 0;
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  EXPECT_EQ(Send("type id=1025 \"1\"\nclick id=901\n", &block, &first, &object), 0u);
  tltest::WriteRootFile(kJobFile, "spp 1\npage 1728 200 100\n");
  EXPECT_EQ(Send("type id=1025 \"2\"\nclick id=901\n", &block, &second, &object), 0u);
  // Both sheets are still alive here, as neither has been freed; two different pointers show that
  // the second did not take over the first.
  ASSERT_TRUE(first && second && first != second);
  // An address the library never gave out, which it has to tell from its own sheets.
  int foreign = 0;
  EXPECT_EQ(freeInfo(nullptr), 87u);
  EXPECT_EQ(freeInfo(&foreign), 87u);
  EXPECT_EQ(freeInfo(first), 0u);
  // The second free of the first sheet is refused while the other sheet is still alive and can be
  // freed after it.
  EXPECT_EQ(freeInfo(first), 87u);
  EXPECT_EQ(freeInfo(second), 0u);
}

TEST_F(SendDialog, SendNowWithAnInvalidTypedNumberKeepsTheSheetOpen) {
  Load(true);
  void* sheet = nullptr;
  DWORD object = 0;
  // Dashes are dropped from a number, so "---" leaves nothing to dial. The message is answered, no
  // row appears, and Escape then ends the sheet that stayed open, hence 1223.
  EXPECT_EQ(Send("type id=1025 \"---\"\nclick id=901\nanswer text~=\"传真号码无效\" OK\n"
                 "expect id=1017 rows=0\nkey Escape\n",
                 nullptr, &sheet, &object),
            1223u);
  EXPECT_NE(Journal().find("caption=\"发送传真\" text=\"传真号码无效。\""), std::string::npos) << Journal();
}

TEST_F(SendDialog, FaxOnlyTakesOneRecipient) {
  Load(true);
  void* sheet = nullptr;
  DWORD object = 0;
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  // With nothing typed the buttons are disabled. A number enables 1028, which moves the typed pair
  // into the list; the second pair is refused with a message and the list stays at one row. The
  // send then takes that row, not the pair still in the edits.
  EXPECT_EQ(Send("expect id=1028 disabled\nexpect id=1029 disabled\nexpect id=1031 disabled\n"
                 "expect id=901 disabled\n"
                 "type id=1023 \"Wang\"\ntype id=1025 \"5550001\"\nexpect id=1028 enabled\nclick id=1028\n"
                 "expect id=1017 rows=1\nexpect id=1017 row 0=\"Wang\\t5550001\\t\"\n"
                 "type id=1023 \"Li\"\ntype id=1025 \"5550002\"\nclick id=1028\n"
                 "answer text~=\"只能添加一个收件人\" OK\nexpect id=1017 rows=1\nclick id=901\n",
                 &block, &sheet, &object),
            0u);
  EXPECT_STREQ(job.FAX_PHONE_NO, "5550001");
  EXPECT_EQ(freeInfo(sheet), 0u);
}

TEST_F(SendDialog, TheAddressBookFillsTheListOutsideFaxOnly) {
  Load(false, true);
  // Five records give two rows. The one without a number brings a message and is skipped, and the
  // loop goes on to Li. The second Wang equals the first once the dash of 555-0001 is dropped;
  // this duplicate ends the loop, so the last record is never reached.
  abook.records = {Record("Wang", "555-0001", "Vorel"), Record("NoNumber", ""), Record("Li", "5550002", "Acme"),
                   Record("Wang", "5550001", "Vorel"), Record("After", "5550003")};
  void* sheet = nullptr;
  DWORD object = 0;
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  EXPECT_EQ(Send("expect id=1031 enabled\nclick id=1031\nanswer text~=\"传真号码无效\" OK\n"
                 "expect id=1017 rows=2\nexpect id=1017 row 0=\"Wang\\t5550001\\tVorel\"\n"
                 "expect id=1017 row 1=\"Li\\t5550002\\tAcme\"\nclick id=901\n",
                 &block, &sheet, &object),
            0u);
  EXPECT_EQ(abook.capacity, 150u);
  // The book is closed as often as it is opened, also when the loop ends early at the duplicate.
  EXPECT_EQ(abook.opens, abook.closes);
  EXPECT_STREQ(job.FAX_PHONE_NO, "5550001") << "the first sent";
  std::string j = Journal();
  EXPECT_EQ(Count(j, "text=\"传真号码无效。\""), 1u) << "the entry without a number; the duplicate ends the loop";
  EXPECT_NE(j.find("template=130"), std::string::npos) << "the wait window outside fax-only";
  EXPECT_EQ(freeInfo(sheet), 0u);
}

TEST_F(SendDialog, AddToTheAddressBookGivesTheTypedRecipient) {
  Load(false, true);
  void* sheet = nullptr;
  DWORD object = 0;
  EXPECT_EQ(Send("expect id=1029 disabled\ntype id=1023 \"Zhao\"\ntype id=1025 \"(03) 1234\"\n"
                 "expect id=1029 enabled\nclick id=1029\nkey Escape\n",
                 nullptr, &sheet, &object),
            1223u);
  // The contact is handed over at the click on 1029, so it is there although Escape cancels the
  // sheet afterwards.
  ASSERT_EQ(abook.contacts.size(), 1u);
  EXPECT_STREQ(abook.contacts[0].DisplayName, "Zhao");
  // The list drops punctuation from a number, but the address book gets the text of the edit.
  EXPECT_STREQ(abook.contacts[0].FaxNumber, "(03) 1234") << "as typed";
  EXPECT_EQ(abook.contactFlags[0], 2u);
}

TEST_F(SendDialog, TheFaxEditRefusesPasteAndHasNoContextMenu) {
  Load(true);
  void* sheet = nullptr;
  DWORD object = 0;
  // Load's default country code 1 applies: of the typed text just the two digits stay. The paste
  // is refused as a whole, though its digits could have been typed.
  EXPECT_EQ(Send("type id=1025 \" 12.R２\"\nexpect id=1025 text=\"12\"\npaste id=1025 \"999\"\n"
                 "expect id=1025 text=\"12\"\nrclick id=1025\nkey Escape\n",
                 nullptr, &sheet, &object),
            1223u);
  std::string j = Journal();
  EXPECT_GE(Count(j, "beep type=0xFFFFFFFF"), 5u)
      << "the leading blank, \".\", \"R\", the double-byte character and the paste";
  EXPECT_EQ(j.find("menu"), std::string::npos);
}

// The fax edit's keys follow the device's country code.
TEST_F(SendDialog, TheFaxEditFollowsTheCountryCode) {
  Load(true, false, 3);
  void* sheet = nullptr;
  DWORD object = 0;
  // Under code 3 the first R, the 1, the C and the point are taken, while the later R and the E
  // are refused; so for R the place in the text counts, not just the character. Under code 1 the
  // case above loses both the point and the R.
  EXPECT_EQ(Send("type id=1025 \"R1C.RE\"\nexpect id=1025 text=\"R1C.\"\nkey Escape\n", nullptr, &sheet, &object),
            1223u);
}

TEST_F(SendDialog, HelpOnTheSheetAndThePage) {
  Load(true);
  void* sheet = nullptr;
  DWORD object = 0;
  // Id 9 is IDHELP. The steps cover the help button, the help key on a control, the question mark
  // and the right click, both on the page and on the sheet's own button.
  EXPECT_EQ(Send("click id=9\nhelp id=1025\nhelp id=1044\nwhatsthis id=901\nrclick id=1017\nrclick id=901\n"
                 "key Escape\n",
                 nullptr, &sheet, &object),
            1223u);
  std::string j = Journal();
  // A page control's context is 0x812E0000 plus its id: 1025 is 0x401, which gives 0x812E0401.
  EXPECT_NE(j.find("command=HELP_WM_HELP control=1025 context=" + std::to_string(0x812E0000u + 1025)),
            std::string::npos)
      << j;
  EXPECT_EQ(j.find("control=1044"), std::string::npos) << "group boxes have no help";
  // The sheet's own buttons have another base: 901 is 0x385, so 0x812F0000 plus the id gives this
  // value.
  EXPECT_NE(j.find("control=901 context=" + std::to_string(0x812F0385u)), std::string::npos) << j;
  EXPECT_NE(j.find("faxhelp50.hlp"), std::string::npos);
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU control=1017 context=" + std::to_string(0x812E0000u + 1017)),
            std::string::npos)
      << "the page's context help";
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU control=901 context=" + std::to_string(0x812F0385u)), std::string::npos)
      << "a click on the disabled send-now button reaches the sheet";
  EXPECT_NE(j.find("html-help"), std::string::npos);
  EXPECT_NE(j.find("faxhelp50.chm\" command=HH_DISPLAY_TOPIC"), std::string::npos) << j;
  EXPECT_NE(j.find("command=HH_CLOSE_ALL"), std::string::npos);
}

// Runs `act` on a thread of its own once the sheet shows its own buttons,
// with the sheet's window, then cancels the sheet.
void WithOpenSheet(const std::function<void(HWND)>& act) {
  // The function itself starts no thread: it polls and acts on the thread that calls it. The
  // caller has to start one, because doSend keeps the test's thread until the sheet closes.
  DWORD start = GetTickCount();
  HWND sheet = nullptr;
  while (GetTickCount() - start < kLimit) {
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          // The enumeration stops at the first top-level window that has a control 901, the
          // sheet's send-now button.
          if (!GetDlgItem(h, 901)) return TRUE;
          *reinterpret_cast<HWND*>(l) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&sheet));
    // The button may exist before the sheet is ready, so it must also be visible and the sheet
    // must name a current page. Otherwise the handle is dropped and looked up again.
    if (sheet && IsWindowVisible(GetDlgItem(sheet, 901)) && SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) break;
    sheet = nullptr;
    Sleep(2);
  }
  if (!sheet) return;
  act(sheet);
  // Posted, not sent: the call returns at once and the sheet's thread closes the sheet in its own
  // loop. This is also what lets doSend return with 1223.
  PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// Packs the middle of the window into one value, x in the low half and y in the high half, in
// screen coordinates as WM_CONTEXTMENU expects them. A window from 100,40 to 180,60 gives 140,50.
LPARAM Center(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// A context menu the sheet gets for itself: over the disabled send-now
// button it shows that button's help; over the control that follows the
// help button in the tab order it does nothing.
TEST_F(SendDialog, TheSheetsContextMenuOverTheControlAfterHelpDoesNothing) {
  Load(true);
  int nextId = 0;
  std::thread watcher([&] {
    WithOpenSheet([&](HWND sheet) {
      HWND next = GetNextDlgTabItem(sheet, GetDlgItem(sheet, IDHELP), FALSE);
      nextId = GetDlgCtrlID(next);
      // The sheet names itself as the clicked window, so it has to find the control from the
      // point. Two requests are sent and one help call is expected in the journal, the one for
      // 901.
      SendMessageA(sheet, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(sheet), Center(next));
      SendMessageA(sheet, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(sheet), Center(GetDlgItem(sheet, 901)));
    });
  });
  void* sheet = nullptr;
  DWORD object = 0;
  EXPECT_EQ(doSend(&sheet, &object, 0, &param, nullptr), 1223u);
  // After the join the watcher's writes to nextId are visible and can be read without a lock.
  watcher.join();
  EXPECT_EQ(nextId, 1023) << "the page's name edit follows the help button";
  std::string j = Journal();
  EXPECT_EQ(Count(j, "command=HELP_CONTEXTMENU"), 1u) << j;
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU control=901 context=" + std::to_string(0x812F0385u)), std::string::npos)
      << j;
}

// The page's button-update message sets the buttons from what the edits
// and the list hold.
TEST_F(SendDialog, TheButtonUpdateMessageSetsThePagesButtons) {
  Load(true);
  struct {
    // Each start value is the opposite of what is expected below, so a watcher that never reached
    // the sheet cannot pass the case.
    bool addBefore = false, addAfter = true, sendAfter = true, seen = false;
  } got;
  std::thread watcher([&] {
    WithOpenSheet([&](HWND sheet) {
      HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
      HWND add = GetDlgItem(page, 1028);
      // Both buttons are switched on against what the empty edits and the list allow, so that the
      // update has something to undo.
      EnableWindow(add, TRUE);
      EnableWindow(GetDlgItem(sheet, 901), TRUE);
      got.addBefore = IsWindowEnabled(add) != FALSE;
      // SendMessageA returns after the page has handled the message, so the states can be read
      // straight away.
      SendMessageA(page, WM_USER + 100, 0, 0);
      got.addAfter = IsWindowEnabled(add) != FALSE;
      got.sendAfter = IsWindowEnabled(GetDlgItem(sheet, 901)) != FALSE;
      got.seen = true;
    });
  });
  void* sheet = nullptr;
  DWORD object = 0;
  EXPECT_EQ(doSend(&sheet, &object, 0, &param, nullptr), 1223u);
  watcher.join();
  ASSERT_TRUE(got.seen);
  EXPECT_TRUE(got.addBefore);
  EXPECT_FALSE(got.addAfter) << "no fax number typed";
  EXPECT_FALSE(got.sendAfter) << "no recipient and no number";
}

TEST_F(SendDialog, TheSheetMutexIsOwnedWhileOpen) {
  Load(true);
  // -1 stands for not seen yet, 0 for a mutex that exists but is free, 1 for one held by another
  // thread.
  std::atomic<int> seen{-1};
  std::thread watcher([&] {
    for (int i = 0; i < 2000 && seen.load() < 0; ++i) {
      HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "TNDSend Send Fax");
      if (m) {
        // A wait of 0 ms does not block. WAIT_TIMEOUT tells that some other thread owns the mutex;
        // it could not come back if the mutex were free.
        seen = WaitForSingleObject(m, 0) == WAIT_TIMEOUT ? 1 : 0;
        CloseHandle(m);
      } else {
        Sleep(5);
      }
    }
  });
  void* sheet = nullptr;
  DWORD object = 0;
  // The pause of 200 keeps the sheet open long enough for the watcher to meet the mutex.
  EXPECT_EQ(Send("type id=1025 \"5\"\nwait 200\nkey Escape\n", nullptr, &sheet, &object), 1223u);
  watcher.join();
  EXPECT_EQ(seen.load(), 1) << "owned by the sheet's thread while open";
  // A null handle means that the name is gone, so the last handle to the mutex was closed and not
  // just released.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "TNDSend Send Fax"), nullptr) << "released and closed after";
}

TEST_F(SendDialog, ACountryCodeOf23LimitsTheFaxEdit) {
  Load(false, true, 23);
  // Sixty digits, more than the limit of 40, so that the cut is seen on the address book's way
  // into the list as well as in the edit.
  abook.records = {Record("Long", std::string(60, '1').c_str())};
  void* sheet = nullptr;
  DWORD object = 0;
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  // Of 45 typed digits 40 stay. The list then has a row, so the send takes the row's ones and not
  // the twos left in the edit.
  EXPECT_EQ(Send("type id=1025 \"" + std::string(45, '2') + "\"\nexpect id=1025 text=\"" + std::string(40, '2') +
                     "\"\nclick id=1031\nexpect id=1017 rows=1\nclick id=901\n",
                 &block, &sheet, &object),
            0u);
  EXPECT_EQ(std::string(job.FAX_PHONE_NO), std::string(40, '1')) << "cut to 40";
  EXPECT_EQ(job.FAX_COUNTRYCODE, 23u);
  // The sheet keeps the code it read, so 45 keystrokes and an address book entry cause no further
  // query.
  EXPECT_EQ(countryReads.load(), 1) << "asked once for the sheet";
  EXPECT_EQ(freeInfo(sheet), 0u);
}

// The sheet as the user sees it once it has opened: the own buttons in the
// standard ones' places, the list's three columns.
TEST_F(SendDialog, TheOwnButtonsTakeTheStandardPlacesAndTheColumnsTheirWidths) {
  Load(true);
  // Filled by the watcher and read by the test after the join; found is set last, when the rest
  // has been gathered.
  struct Seen {
    bool found = false;
    RECT send{}, cancel{}, help{};
    int sendId = 0, cancelId = 0, helpId = 0;
    bool standardHidden = false, sendDisabled = false;
    int widths[3] = {}, client = 0;
  } seen;
  std::thread watcher([&] {
    DWORD start = GetTickCount();
    while (!seen.found && GetTickCount() - start < kLimit) {
      HWND sheet = nullptr;
      EnumWindows(
          [](HWND h, LPARAM l) -> BOOL {
            if (!GetDlgItem(h, 901)) return TRUE;
            *reinterpret_cast<HWND*>(l) = h;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&sheet));
      HWND list = nullptr;
      if (sheet) {
        HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        list = page ? GetDlgItem(page, 1017) : nullptr;
      }
      // Measuring waits for the page's list and for the visible button, since both appear while
      // the sheet is still being set up.
      if (!list || !IsWindowVisible(GetDlgItem(sheet, 901))) {
        Sleep(2);
        continue;
      }
      // Walk the sheet's buttons: the own three and the hidden standard two.
      for (HWND c = GetWindow(sheet, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char text[64] = {};
        GetWindowTextA(c, text, sizeof text);
        RECT r;
        GetWindowRect(c, &r);
        // Hidden children are skipped before the ids are compared, so a hidden standard button
        // cannot overwrite the rectangle of a visible one with the same id. A hidden IDOK is what
        // marks the standard buttons as hidden.
        if (!IsWindowVisible(c)) {
          seen.standardHidden = seen.standardHidden || GetDlgCtrlID(c) == IDOK;
          continue;
        }
        int id = GetDlgCtrlID(c);
        if (id == 901) {
          seen.send = r;
          seen.sendId = id;
          seen.sendDisabled = !IsWindowEnabled(c);
        } else if (id == IDCANCEL) {
          seen.cancel = r;
          seen.cancelId = id;
        } else if (id == IDHELP) {
          seen.help = r;
          seen.helpId = id;
        }
      }
      RECT client;
      GetClientRect(list, &client);
      seen.client = client.right - client.left;
      for (int c = 0; c < 3; ++c) seen.widths[c] = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, c, 0));
      seen.found = true;
      PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  });
  void* sheet = nullptr;
  DWORD object = 0;
  EXPECT_EQ(doSend(&sheet, &object, 0, &param, nullptr), 1223u);
  watcher.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.sendId, 901);
  EXPECT_EQ(seen.cancelId, IDCANCEL);
  EXPECT_EQ(seen.helpId, IDHELP);
  EXPECT_TRUE(seen.standardHidden);
  EXPECT_TRUE(seen.sendDisabled);
  // The distance from cancel to help is the step of the row, and send now must lie the same step
  // to the left of cancel: with help at 300 and cancel at 220, at 140.
  int d = seen.help.left - seen.cancel.left;
  EXPECT_GT(d, 0);
  EXPECT_EQ(seen.cancel.left - seen.send.left, d) << "send now one step left of OK's place";
  EXPECT_EQ(seen.send.top, seen.help.top);
  EXPECT_EQ(seen.send.right - seen.send.left, seen.help.right - seen.help.left);
  // Twenty pixels are kept back and the rest is split 4 : 3 : 3 in whole pixels. For a client
  // width of 333 this gives 31, so 124 and 93, and the last column takes the remainder, 333 - 217
  // - 20 = 96.
  int a = (seen.client - 20) / 10;
  EXPECT_EQ(seen.widths[0], 4 * a);
  EXPECT_EQ(seen.widths[1], 3 * a);
  EXPECT_EQ(seen.widths[2], seen.client - 7 * a - 20);
}

TEST_F(SendDialog, A150RowListIsFullAndSelectedRowsGo) {
  Load(false, true);
  // Ten records more than the list's 150 rows, each with a number made from its index, so that a
  // row tells which record it came from.
  for (int i = 0; i < 160; ++i) {
    std::string name = "N" + std::to_string(i), fax = std::to_string(5550000 + i);
    abook.records.push_back(Record(name.c_str(), fax.c_str()));
  }
  void* sheet = nullptr;
  DWORD object = 0;
  ZYSIF_FAXTX_JOB job = {};
  TndSendJob block = {};
  block.pJob = &job;
  // The full list refuses the typed entry with a message. Button 1032 is enabled only while a row
  // is selected; removing row 0 moves N1 up, leaves nothing selected and makes 5550001 the number
  // that is sent.
  EXPECT_EQ(Send("click id=1031\nexpect id=1017 rows=150\n"
                 "type id=1023 \"Extra\"\ntype id=1025 \"123\"\nclick id=1028\n"
                 "answer text~=\"无法添加到收件人列表\" OK\nexpect id=1017 rows=150\n"
                 "expect id=1032 disabled\nselect id=1017 row=0\nexpect id=1032 enabled\nclick id=1032\n"
                 "expect id=1017 rows=149\nexpect id=1017 row 0=\"N1\\t5550001\\t\"\nexpect id=1032 disabled\n"
                 "click id=901\n",
                 &block, &sheet, &object),
            0u);
  EXPECT_EQ(abook.capacity, 150u) << "asked for as many as the list holds";
  EXPECT_STREQ(job.FAX_PHONE_NO, "5550001");
  EXPECT_EQ(freeInfo(sheet), 0u);
}

// What the name edit takes, by the system's code page and the device's
// country code: typed characters through the device's list, input-method
// characters that are double-byte refused.
TEST_F(SendDialog, TheNameEditTakesWhatTheDevicePrints) {
  // Each case names the code page, the country code, the text typed and what the edit keeps of it;
  // an empty last field means that nothing was taken.
  struct Case {
    const char* acp;
    LONG country;
    const char* typed;
    const char* kept;
  } cases[] = {
      {"1251", 1, "АВ", ""},
      {"1251", 3, "Б", ""},  // no Latin look
      {"936", 1, "Li中文~", "Li"},
      {"1252", 1, "Café", "Caf"},
  };
  // (What the device prints of 1251 and 1252 beyond ASCII is the name
  // filter's table; the window layer's edit keeps bytes as code page 936
  // does, so it is not shown through the edit here.)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.acp) + " " + c.typed);
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--acp ") + c.acp, &out), 0) << out;
    // Load runs for the first case only, as the library stays loaded for the others. They get
    // their country code through the member, which the scripted interface reads at each query.
    if (!lib) Load(true, false, c.country);
    country = c.country;
    // The caption is Chinese: another code page has no letters for it.
    sheetWindow = "timeout 60000\nwindow class=\"#32770\"\n";
    void* sheet = nullptr;
    DWORD object = 0;
    std::string typed = c.typed, kept = c.kept;
    // The second check finds the text unchanged after the paste, so the name edit refuses pasted
    // text even where the character could be typed.
    EXPECT_EQ(Send("type id=1023 \"" + typed + "\"\nexpect id=1023 text=\"" + kept + "\"\npaste id=1023 \"x\"\n" +
                       "expect id=1023 text=\"" + kept + "\"\nkey Escape\n",
                   nullptr, &sheet, &object),
              1223u);
    // Escape deleted the document, so it is put back for the next sheet.
    tltest::WriteRootFile(kJobFile, "spp 1\npage 1728 200 100\n");
  }
}

// ---- the wait window ----

class WaitWindow : public SendDialog {
 protected:
  void SetUp() override { Load(true); }
  static HWND FindWaitWindow() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          // The window is known by its two controls, the picture 1001 and the text 1000. It also
          // has to be visible: one that is created but not shown does not count as found.
          if (GetDlgItem(h, 1001) && GetDlgItem(h, 1000) && IsWindowVisible(h)) {
            *reinterpret_cast<HWND*>(l) = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  // Gives null when the time runs out, so callers check the handle before they use it.
  static HWND WaitFor(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      if (HWND h = FindWaitWindow()) return h;
      Sleep(5);
    }
    return nullptr;
  }
};

TEST_F(WaitWindow, AnEndAtOnceWaitsForHalfASecond) {
  // Taken before begin, so the measured time covers both calls. The lower limit is the half second
  // itself; the upper one merely catches an end that hangs.
  DWORD start = GetTickCount();
  void* w = begin("请稍候");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(end(w), 0u);
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 500u);
  EXPECT_LT(took, 20000u);
  EXPECT_EQ(FindWaitWindow(), nullptr) << "closed, its thread ended";
}

// An end that waited out the half second would take 500 ms every time; the
// quickest of three ends shows it does not, whatever a loaded machine adds.
TEST_F(WaitWindow, AnEndTwoSecondsLaterClosesAtOnce) {
  // The largest DWORD, so the first measured time replaces it.
  DWORD quickest = ~0u;
  for (int i = 0; i < 3; ++i) {
    void* w = begin("请稍候");
    // The two seconds must count from a window that is on the screen, so its appearance is awaited
    // before the sleep.
    ASSERT_NE(WaitFor(kLimit), nullptr);
    Sleep(2000);
    DWORD start = GetTickCount();
    EXPECT_EQ(end(w), 0u);
    quickest = std::min<DWORD>(quickest, GetTickCount() - start);
    EXPECT_EQ(FindWaitWindow(), nullptr);
  }
  EXPECT_LT(quickest, 500u);
}

TEST_F(WaitWindow, EndTakesOnlyTheLibrarysObject) {
  int other = 0;
  EXPECT_EQ(end(nullptr), 87u);
  EXPECT_EQ(end(&other), 87u);
}

TEST_F(WaitWindow, EscapeIsIgnoredAndASecondBeginReusesTheWindow) {
  void* w = begin("first");
  HWND h = WaitFor(kLimit);
  ASSERT_NE(h, nullptr);
  // The pause after Escape gives the window time to close if it were going to; the text check then
  // needs it to be still there.
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow template=130\nkey Escape\nwait 100\nexpect id=1000 text=\"first\"\n"));
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  EXPECT_TRUE(IsWindow(h)) << "Escape does not close it";
  // The second begin gives back the same object, so a single end closes the window and there is
  // nothing else to release.
  EXPECT_EQ(begin("second"), w);
  char text[32] = {};
  // The new text is read right after begin returns, with no wait in between.
  GetDlgItemTextA(h, 1000, text, sizeof text);
  EXPECT_STREQ(text, "second");
  EXPECT_EQ(FindWaitWindow(), h) << "no second window";
  EXPECT_EQ(end(w), 0u);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(Count(Journal(), "dialog-begin"), 1u) << Journal();
}

// The picture shows bitmap 106 at first; the timer turns it to 107, 108,
// 109, 110 and back to 106, one frame each 200 ms. Each frame has a mark of
// its own colour where the others have none.
int FrameShown(HWND picture) {
  HDC dc = GetDC(picture);
  COLORREF at[] = {GetPixel(dc, 4, 20), GetPixel(dc, 12, 20), GetPixel(dc, 20, 20), GetPixel(dc, 28, 20)};
  ReleaseDC(picture, dc);
  if (at[1] == RGB(0, 160, 0)) return 107;
  if (at[2] == RGB(200, 0, 0)) return 108;
  if (at[3] == RGB(200, 160, 0)) return 109;
  if (at[0] == RGB(128, 0, 160)) return 110;
  if (at[0] == RGB(0, 0, 255)) return 106;
  return 0;
}

TEST_F(WaitWindow, TheFramesTurnInOrder) {
  void* w = begin("frames");
  HWND h = WaitFor(kLimit);
  ASSERT_NE(h, nullptr);
  HWND picture = GetDlgItem(h, 1001);
  std::vector<int> seen;
  DWORD start = GetTickCount();
  // The picture is looked at every 20 ms, about ten times in a frame of 200 ms, and a number is
  // stored only when it differs from the last. Twelve changes are more than two full rounds.
  while (seen.size() < 12 && GetTickCount() - start < kLimit) {
    int f = FrameShown(picture);
    if (f && (seen.empty() || seen.back() != f)) seen.push_back(f);
    Sleep(20);
  }
  EXPECT_EQ(end(w), 0u);
  ASSERT_GE(seen.size(), 7u);
  // Each frame follows the one before (a loaded machine may let the watch
  // miss one frame, never go back), and all five come round.
  std::vector<bool> shown(5, false);
  for (size_t i = 0; i < seen.size(); ++i) {
    shown[seen[i] - 106] = true;
    if (i == 0) continue;
    // Adding 5 keeps the difference from going negative at the wrap: 110 to 106 gives (-4 + 5) % 5
    // = 1. From 106 to 108 it is 2, one frame missed; from 107 back to 106 it is 4 and fails.
    int step = (seen[i] - seen[i - 1] + 5) % 5;
    EXPECT_TRUE(step == 1 || step == 2) << seen[i - 1] << " then " << seen[i];
  }
  EXPECT_EQ(std::count(shown.begin(), shown.end(), true), 5);
}

TEST_F(WaitWindow, AnEndBeforeTheWindowAppearsClosesIt) {
  // Repeated because the order in which the two threads get to run can differ from one round to
  // the next.
  for (int i = 0; i < 5; ++i) {
    void* w = begin("quick");
    EXPECT_EQ(end(w), 0u);
    EXPECT_EQ(FindWaitWindow(), nullptr) << i;
  }
  // A window that came up late, after its end had returned, would show within this pause.
  Sleep(300);
  EXPECT_EQ(FindWaitWindow(), nullptr) << "nothing appears after its end";
}

}  // namespace
