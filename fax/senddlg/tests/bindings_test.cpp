// The run-time bindings against test modules of the loaded names in the
// root's system folder: which tables bind, what each wrapper answers when its
// function is missing, the send dialog's attach count, the document store's
// unbinding, the address book's load count and wrappers, and the full path
// the address book is loaded by.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fxbind.h"
#include "fxtest.h"
#include "windows.h"

using fxtest::Plant;

namespace {
// The build's abookapi lies beside the test program, where the loader also
// looks: a system folder file that is no module keeps it from loading.
void NoAddressBook() {
  tltest::LinkRootFile("c/WINDOWS/system32/abookapi.dll", std::string(FXT_DIR) + "/../test-modules.txt");
}
}  // namespace

namespace {

const HRESULT kFail = E_FAIL;

// run folds error codes, HRESULTs and BOOLs into one long, and pointers into a test against null,
// so a single EXPECT_EQ serves the whole table. An HRESULT keeps its sign: kFail is compared as a
// negative number.
struct Answer {
  const char* call;
  std::function<long()> run;
  long want;
};

// A row is played in field order: plant the modules, bind and compare with bound, ask the answers,
// then undo. undo has to give back what bind took, because later rows use the same process-wide
// tables and file names.
struct BindCase {
  const char* why;
  std::vector<std::pair<const char*, const char*>> plant;  // name in the system folder, test module
  std::function<long()> bind;
  long bound;
  std::vector<Answer> answers;
  std::function<void()> undo;
};

// The full path keeps the loader from finding a module of that name elsewhere. The caller owns the
// reference it gets and frees it.
HMODULE SystemModule(const char* name) { return LoadLibraryA((std::string("C:\\WINDOWS\\system32\\") + name).c_str()); }

TEST(Bindings, WhichTableBindsAndWhatItsWrappersAnswer) {
  HANDLE mutex = nullptr;
  ASSERT_EQ(FxOpenProcessMutex(&mutex), 0u);
  // The lambdas of the table capture this variable and the mutex by reference: bind stores the
  // module here, and undo finds it again to free it.
  HMODULE held = nullptr;  // the module a row gave the send dialog's attach
  DWORD err = 0;
  const BindCase cases[] = {
      {"the dispatcher's load refuses a faxif without ZysifGetFaxLogInfo and frees it",
       {{"faxif.dll", "fxt_faxif_nolog"}},
       [] { return FxLoadDeviceIf() != nullptr; },
       0,
       {{"module freed", [] { return GetModuleHandleA("faxif.dll") != nullptr; }, 0},
        {"ZysifInitialize", [&] { return FxZysifInitialize(mutex); }, 1114}},
       [] {}},
      {"the send dialog's attach of it fails but keeps the names it found",
       {{"faxif.dll", "fxt_faxif_nolog"}},
       [&] { return FxAttachDeviceIf(held = SystemModule("faxif.dll")); },
       0,
       {{"attach count", [] { return FxDeviceIfAttachCount(); }, 0},
        {"ZysifInitialize", [&] { return FxZysifInitialize(mutex); }, 5000},
        {"ZysifGetDeviceData", [&] { return FxZysifGetDeviceData(nullptr, 1341, 5, 18, nullptr, mutex); }, 5010},
        {"without the mutex", [] { return FxZysifInitialize(nullptr); }, 1114}},
       [&] {
         // FALSE stands for a sheet whose attach failed. The count is 0 here, so this release
         // still empties the partly filled table, and that has to happen before FreeLibrary takes
         // away the code its entries point to.
         FxReleaseDeviceIf(FALSE);
         EXPECT_EQ(FxZysifInitialize(mutex), 1114u) << "the table no sheet holds goes with the release";
         FreeLibrary(held);
       }},
      {"a complete faxif loads for the dispatcher",
       {{"faxif.dll", "fxt_faxif_full"}},
       [&] { return (held = FxLoadDeviceIf()) != nullptr; },
       1,
       {{"ZysifJobAbort", [&] { return FxZysifJobAbort(nullptr, mutex); }, 5006},
        {"ZysifGetJobStatus", [&] { return FxZysifGetJobStatus(nullptr, nullptr, mutex); }, 5009}},
       [&] { FxUnloadDeviceIf(held); }},
      {"a faximage without CombineIMJob is not bound and is freed",
       {{"faximage.dll", "fxt_faximage_nocombine"}},
       [] { return FxBindImageJob(); },
       0,
       {{"module freed", [] { return GetModuleHandleA("faximage.dll") != nullptr; }, 0},
        {"OpenIMJob", [&] { return FxOpenIMJob("C:\\x.tif", "r", &err) != nullptr ? -1 : long(err); }, 1114},
        {"ReadIMJobInfo", [] { return FxReadIMJobInfo(nullptr, nullptr); }, 1114},
        {"OpenIMPage", [] { return FxOpenIMPage(nullptr, 1); }, 1114},
        {"ReadIMPageInfo", [] { return FxReadIMPageInfo(nullptr, 1, nullptr); }, 1114},
        {"ReadIMPage", [] { return FxReadIMPage(nullptr, 1, nullptr, 0, nullptr, nullptr); }, 1114},
        {"CloseIMPage does nothing", [] { return FxCloseIMPage(nullptr, 1); }, 0}},
       [] {}},
      {"a store lacking only ZYDBEnableNotify binds",
       {{"zydb.dll", "fxt_store_nonotify"}},
       [&] { return FxBindDocStore(held = SystemModule("zydb.dll")); },
       1,
       {{"open, write 6, read, close",
         [] {
           // The calls return 0 on success, so the || chain stops at the first failure and the row
           // gets -1. Otherwise v holds what the write left in the stub's state: 6. The stub
           // accepts a nonzero id with mode 3, and attribute 1203 at index 0.
           ZYDBOBJECT o = nullptr;
           DWORD v = 0;
           if (FxZYDBOpenObject(42, &o, 3, 0) || FxZYDBWriteAttrDword(o, 1203, 0, 6) ||
               FxZYDBReadAttrDword(o, 1203, 0, &v) || FxZYDBCloseObject(o))
             return -1l;
           return long(v);
         },
         6}},
       [&] {
         // Unbind first, free second: in the other order the table would for a moment point into
         // an unloaded module.
         FxBindDocStore(nullptr);
         FreeLibrary(held);
       }},
      {"a store without ZYDBReadAttrDword keeps the others",
       {{"zydb.dll", "fxt_store_noread"}},
       [&] { return FxBindDocStore(held = SystemModule("zydb.dll")); },
       0,
       {{"ZYDBReadAttrDword",
         [] {
           // 1114 here is the wrapper's own answer for the missing name. The write in the next
           // answer does reach the stub, which says 87 because a null object is not its own; the
           // two codes tell a missing function from a called one.
           DWORD v = 0;
           return FxZYDBReadAttrDword(nullptr, 1203, 0, &v);
         },
         1114},
        {"ZYDBWriteAttrDword", [] { return FxZYDBWriteAttrDword(nullptr, 1203, 0, 6); }, 87}},
       [&] {
         FxBindDocStore(nullptr);
         FreeLibrary(held);
       }},
      {"a store bound with module 0 is unbound: nothing of the freed one is called",
       {{"zydb.dll", "fxt_store_nonotify"}},
       [&] {
         // The first result is dropped; the row's bound of 0 is that of the second call. The
         // module itself stays loaded until undo, so the 1114 answers come from the emptied table
         // and not from a module that has gone.
         FxBindDocStore(held = SystemModule("zydb.dll"));
         return FxBindDocStore(nullptr);
       },
       0,
       {{"ZYDBOpenObject",
         [] {
           // The stub would accept these arguments and return 0, so 1114 shows that it was not
           // reached.
           ZYDBOBJECT o = nullptr;
           return FxZYDBOpenObject(42, &o, 3, 0);
         },
         1114},
        {"ZYDBCloseObject", [] { return FxZYDBCloseObject(nullptr); }, 1114},
        {"ZYDBWriteAttrDword", [] { return FxZYDBWriteAttrDword(nullptr, 1203, 0, 6); }, 1114}},
       [&] { FreeLibrary(held); }},
      {"no abookapi: nothing loads and each wrapper gives its own answer",
       {},
       [] {
         // The blocking file must be in place before the load, or the loader could go on to the
         // build's own library.
         NoAddressBook();
         return FxLoadAddressBook();
       },
       0,
       {{"OpenAddressBook", [] { return FxOpenAddressBook(nullptr) != nullptr; }, 0},
        {"CloseAddressBook of a handle", [] { return FxCloseAddressBook(reinterpret_cast<HANDLE>(1)); }, 0},
        {"CloseAddressBook of none", [] { return FxCloseAddressBook(nullptr); }, kFail},
        {"DisplayRecipSelect", [] { return FxDisplayRecipSelect(nullptr, nullptr, nullptr, nullptr); }, 0},
        {"GetLastUABError", [] { return FxGetLastUABError(nullptr); }, 0},
        {"CreateContact", [] { return FxCreateContact(nullptr, nullptr, nullptr, 2); }, kFail},
        {"count", [] { return FxAddressBookCount(); }, 0}},
       [] {}},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& [name, target] : c.plant) Plant(name, target);
    // EXPECT rather than ASSERT: after a mismatch the row still goes on to its undo and file
    // removal, and the next row starts from an empty table.
    EXPECT_EQ(c.bind(), c.bound);
    for (const Answer& a : c.answers) EXPECT_EQ(a.run(), a.want) << a.call;
    c.undo();
    // Rows reuse a name for different modules, such as faxif.dll for the incomplete and the
    // complete one, so the file goes once undo has released the module.
    for (const auto& [name, target] : c.plant) DeleteFileA((std::string("C:\\WINDOWS\\system32\\") + name).c_str());
    // A row that does not set held must not find the handle an earlier row has already freed.
    held = nullptr;
  }
  CloseHandle(mutex);
}

// The fixture keeps its own reference to a complete faxif for the length of a test; the attached
// table merely points into it. A test may therefore drop the table to nothing and still compare or
// reuse module.
class DeviceIfAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    Plant("faxif.dll", "fxt_faxif_full");
    module = SystemModule("faxif.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(FxOpenProcessMutex(&mutex), 0u);
  }
  // The table and its count belong to the process, so attaches left over by a test that stopped
  // early are released here, before the module is freed and the next test begins.
  void TearDown() override {
    while (FxDeviceIfAttachCount() > 0) FxReleaseDeviceIf(TRUE);
    CloseHandle(mutex);
    FreeLibrary(module);
  }
  // Probes the table: 5000 is the stub's answer and means bound, 1114 is the wrapper's and means
  // empty.
  DWORD Init() { return FxZysifInitialize(mutex); }
  HMODULE module = nullptr;
  HANDLE mutex = nullptr;
};

TEST_F(DeviceIfAttach, TheTableIsFreedOnlyByTheLastSheetThatAttached) {
  ASSERT_EQ(FxAttachDeviceIf(module), TRUE);
  ASSERT_EQ(FxAttachDeviceIf(module), TRUE);
  EXPECT_EQ(FxDeviceIfAttachCount(), 2);
  // Sheets that never attached: none given, and one whose attach failed.
  EXPECT_EQ(FxAttachDeviceIf(nullptr), FALSE);
  // The argument is the result of the sheet's own attach. With FALSE the count stays at 2;
  // subtracting here would free the table under the two sheets that hold it.
  FxReleaseDeviceIf(FALSE);
  FxReleaseDeviceIf(FALSE);
  EXPECT_EQ(FxDeviceIfAttachCount(), 2) << "releases of sheets that never attached change nothing";
  EXPECT_EQ(Init(), 5000u);
  FxReleaseDeviceIf(TRUE);
  EXPECT_EQ(FxDeviceIfAttachCount(), 1);
  EXPECT_EQ(Init(), 5000u) << "the second sheet still holds the table";
  FxReleaseDeviceIf(TRUE);
  EXPECT_EQ(FxDeviceIfAttachCount(), 0);
  EXPECT_EQ(Init(), 1114u) << "freed at the second release";
  FxReleaseDeviceIf(TRUE);
  EXPECT_EQ(FxDeviceIfAttachCount(), 0) << "never below 0";
  // GetModuleHandleA takes no reference, so finding the module here shows that the releases left
  // the fixture's reference alone.
  EXPECT_EQ(GetModuleHandleA("faxif.dll"), module) << "the module stays the caller's";
}

TEST_F(DeviceIfAttach, ASecondModuleIsNotBoundOverAHeldTable) {
  // A second file name gives a second module beside the loaded faxif.dll. This one lacks
  // ZysifGetFaxLogInfo, so finding that name in the table afterwards proves that the entries still
  // come from the first module.
  Plant("faxif2.dll", "fxt_faxif_nolog");
  HMODULE other = SystemModule("faxif2.dll");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(FxAttachDeviceIf(module), TRUE);
  EXPECT_EQ(FxAttachDeviceIf(other), FALSE);
  EXPECT_EQ(FxDeviceIfAttachCount(), 1);
  EXPECT_TRUE(FxDeviceIfHas("ZysifGetFaxLogInfo")) << "the held table is untouched";
  FreeLibrary(other);
}

// Sheets of several threads attach, call and release at once: the count and
// the table change under the lock, and no call meets a freed table.
TEST_F(DeviceIfAttach, ThreadsAttachCallAndRelease) {
  std::vector<std::thread> threads;
  // One slot per thread needs no lock, and the slots are read after the joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The count moves between 0 and 4 while the loops run, so the table is filled and emptied
        // many times. Passing attached on keeps a failed attach from giving back another thread's
        // hold.
        BOOL attached = FxAttachDeviceIf(module);
        // A sheet that holds the table always reaches its functions.
        if (!attached || Init() != 5000) ++bad[t];
        FxReleaseDeviceIf(attached);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  // 800 attaches were matched by 800 releases, so a count other than 0 would mean a lost update.
  EXPECT_EQ(FxDeviceIfAttachCount(), 0);
  EXPECT_EQ(Init(), 1114u);
}

class AddressBook : public ::testing::Test {
 protected:
  void TearDown() override {
    while (FxAddressBookCount() > 0) FxUnloadAddressBook();
  }
};

TEST_F(AddressBook, WrappersAnswerByWhatTheLibrarySays) {
  Plant("abookapi.dll", "fxt_abook");
  ASSERT_EQ(FxLoadAddressBook(), TRUE);
  // This handle adds no reference: it and the two functions looked up through it are good while
  // the load above is held.
  HMODULE m = GetModuleHandleA("abookapi.dll");
  ASSERT_NE(m, nullptr);
  auto set = reinterpret_cast<void(WINAPI*)(BOOL, HRESULT, HRESULT)>(
      reinterpret_cast<void*>(GetProcAddress(m, "AbookStubSet")));
  auto profile =
      reinterpret_cast<const char*(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(m, "AbookStubProfile")));
  ASSERT_TRUE(set && profile);
  HANDLE book = FxOpenAddressBook(nullptr);
  EXPECT_EQ(book, reinterpret_cast<HANDLE>(0xAB));
  EXPECT_STREQ(profile(), "Profiles");
  // The library reports success as a BOOL and the reason separately, and the wrapper joins them
  // into one HRESULT. TRUE gives S_OK, and FALSE gives the last error. FALSE with a last error of
  // 0 must become E_FAIL, since 0 would read as S_OK.
  const struct {
    BOOL select;
    HRESULT lastError;
    HRESULT want;
    const char* why;
  } selects[] = {
      {TRUE, 0, S_OK, "chosen"},
      {FALSE, HRESULT(0x80070005), HRESULT(0x80070005), "failed: the library's last error"},
      {FALSE, 0, E_FAIL, "failed with no last error is still a failure"},
  };
  for (const auto& s : selects) {
    set(s.select, s.lastError, HRESULT(0x80070057));
    DWORD count = 0;
    void* slots[2] = {reinterpret_cast<void*>(1), nullptr};
    EXPECT_EQ(FxDisplayRecipSelect(book, nullptr, &count, slots), s.want) << s.why;
    EXPECT_EQ(FxGetLastUABError(book), s.lastError) << s.why;
  }
  UabRecipient r = {};
  // This is the third value given to set in the last round of the loop; the wrapper hands it back
  // unchanged.
  EXPECT_EQ(FxCreateContact(book, nullptr, &r, 2), HRESULT(0x80070057));
  EXPECT_EQ(FxCloseAddressBook(book), S_OK);
  EXPECT_EQ(FxCloseAddressBook(reinterpret_cast<HANDLE>(0xCD)), E_FAIL) << "the library said 0";
}

TEST_F(AddressBook, EachUnloadFreesTheModuleOnce) {
  Plant("abookapi.dll", "fxt_abook");
  ASSERT_EQ(FxLoadAddressBook(), TRUE);
  ASSERT_EQ(FxLoadAddressBook(), TRUE);
  EXPECT_EQ(FxAddressBookCount(), 2);
  // Two loads need two unloads: after the first the count is 1 and the library still answers. The
  // second takes the module out of the process, and a third at 0 leaves the count where it is.
  FxUnloadAddressBook();
  EXPECT_EQ(FxAddressBookCount(), 1);
  EXPECT_NE(GetModuleHandleA("abookapi.dll"), nullptr);
  EXPECT_EQ(FxOpenAddressBook(nullptr), reinterpret_cast<HANDLE>(0xAB));
  FxUnloadAddressBook();
  EXPECT_EQ(FxAddressBookCount(), 0);
  EXPECT_EQ(GetModuleHandleA("abookapi.dll"), nullptr);
  FxUnloadAddressBook();
  EXPECT_EQ(FxAddressBookCount(), 0);
  EXPECT_EQ(FxOpenAddressBook(nullptr), nullptr);
}

// A copy planted in the current folder and beside the program (a program
// started from C:\Apps) is never loaded: only the system folder's counts.
TEST_F(AddressBook, APlantedCopyIsNotLoaded) {
  // With the system folder's entry unusable, a loader that searched further would come upon the
  // planted copies.
  NoAddressBook();
  tltest::LinkRootFile("c/Apps/abookapi.dll", std::string(FXT_DIR) + "/fxt_abook.so");
  tltest::LinkRootFile("c/Apps/abookapi.so", std::string(FXT_DIR) + "/fxt_abook.so");
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Apps"));
  // Makes C:\Apps the program's folder as well as the current one, so one pair of planted files
  // covers both places. Both settings are put back before the checks.
  setenv("TESSALINE_IMAGE", "C:\\Apps\\faxsend.exe", 1);
  BOOL loaded = FxLoadAddressBook();
  HANDLE book = FxOpenAddressBook(nullptr);
  unsetenv("TESSALINE_IMAGE");
  SetCurrentDirectoryA(before);
  EXPECT_NE(book, reinterpret_cast<HANDLE>(0xAB)) << "the planted copy answered";
  // Loading nothing and loading a copy from another folder are both accepted; a path with Apps in
  // it is not.
  if (loaded) {
    char file[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("abookapi.dll"), file, MAX_PATH);
    EXPECT_EQ(std::string(file).find("Apps"), std::string::npos) << file;
  } else {
    EXPECT_EQ(GetModuleHandleA("abookapi.dll"), nullptr);
  }
}

}  // namespace
