// The client API: handles and the store's binding, the last results, the
// profile creation and the setup of the Windows Address Book, and the fixed
// records and fields.
#include <algorithm>
#include <memory>

#include "abook_fixture.h"
#include "items.h"
#include "win/sysinfo.h"
#include "winspool.h"
#include "winver.h"

using namespace abooktest;

namespace {

// Texts cut to their field, never after a lone lead byte.
TEST(Fields, CutAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t size;
    std::string kept;
    const char* why;
  } cases[] = {
      {"abc", 4, "abc", "fits with its terminator"},
      {"abcd", 4, "abc", "cut to size - 1"},
      {"ab\xc4\xe3", 4, "ab", "a double-byte character that would lose its trail byte is left out"},
      {"a\xc4\xe3", 4, "a\xc4\xe3", "a double-byte character that fits"},
      {"a\xc4", 8, "a", "a lone lead byte at the end of the text is never copied"},
      {"", 1, "", "an empty field"},
  };
  for (const Case& c : cases) {
    char field[16];
    memset(field, 'x', sizeof field);
    abookapi::WriteField(field, c.size, c.text);
    EXPECT_EQ(std::string(field), c.kept) << c.why;
    for (size_t i = c.kept.size(); i < c.size; ++i) EXPECT_EQ(field[i], 0) << c.why << " zero-filled at " << i;
    EXPECT_EQ(field[c.size], 'x') << c.why << ": nothing written past the field";
  }
  // A display name of more than 87 bytes: 87, or 86 before a double-byte
  // character that would not fit.
  UabRecipient r;
  abookapi::WriteField(r.DisplayName, sizeof r.DisplayName, std::string(100, 'n'));
  EXPECT_EQ(strlen(r.DisplayName), 87u);
  abookapi::WriteField(r.DisplayName, sizeof r.DisplayName, std::string(86, 'n') + "\xd6\xd0" + "tail");
  EXPECT_EQ(strlen(r.DisplayName), 86u);
}

// A preset record is read within each field, terminated or not.
TEST(Fields, PresetRecordsReadWithinTheirFields) {
  UabRecipient r;
  memset(&r, 'z', sizeof r);
  abookapi::AbRecipientItem item = abookapi::ReadRecipient(r);
  EXPECT_EQ(item.name, std::string(88, 'z'));
  EXPECT_EQ(item.fax, std::string(121, 'z'));
  EXPECT_EQ(item.telephone, std::string(48, 'z')) << "the telephone is read with the other fields";
  EXPECT_EQ(item.attribute2, std::string(23, 'z'));
  UabRecipient out;
  memset(&out, 'q', sizeof out);
  abookapi::WriteRecipient(item, &out);
  EXPECT_EQ(out.DisplayName[87], 0);
  EXPECT_EQ(out.Text3[22], 0);
  EXPECT_EQ(out.Reserved, 0);
}

// The dialogs' text order is the platform's CompareStringA's.
TEST(Sorting, TextOrderIsCompareStringOrder) {
  const char* texts[] = {"",         "a",        "A",     "ab", "b", "Contact 000001", "Contact 00001",
                         "\xd6\xd0", "\xb0\xa1", "z\x80", "zz"};
  for (const char* a : texts)
    for (const char* b : texts) {
      int platform = CompareStringA(LOCALE_USER_DEFAULT, 0, a, -1, b, -1) - CSTR_EQUAL;
      int ours = abookapi::CompareText(a, b);
      EXPECT_EQ((ours > 0) - (ours < 0), platform) << a << " / " << b;
    }
}

class ClientApi : public AbookTest {};

TEST_F(ClientApi, HandlesKeepTheStoreLoadedAndAreValidOnlyWhileLive) {
  Shape(Folder(1, 0, "Contacts"));
  MakeProfile();
  EXPECT_FALSE(Loaded("abookstore.dll")) << "CreateProfile releases the store when no handle is open";
  UABHANDLE a = Open();
  ASSERT_NE(a, nullptr) << std::hex << lastError_(nullptr);
  EXPECT_EQ(lastError_(a), 0);
  EXPECT_EQ(lastError_(nullptr), 0);
  UABHANDLE b = Open();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(Loaded("abookstore.dll"));
  Close(a);
  EXPECT_TRUE(Loaded("abookstore.dll")) << "one handle is still open";
  Close(b);
  EXPECT_FALSE(Loaded("abookstore.dll")) << "unloaded with the last handle";

  // A closed or made-up handle is refused and never used.
  UabRecipient r{};
  DWORD count = 0;
  void* slots[2] = {reinterpret_cast<void*>(1), &r};
  int madeUp = 0;
  for (UABHANDLE bad : {a, static_cast<UABHANDLE>(&madeUp)}) {
    EXPECT_FALSE(browse_(bad, nullptr));
    EXPECT_FALSE(select_(bad, nullptr, &count, slots));
    EXPECT_EQ(contact_(bad, nullptr, &r, 2), E_FAIL);
    EXPECT_EQ(close_(bad), 1);
    EXPECT_EQ(lastError_(bad), lastError_(nullptr)) << "the module last result";
    EXPECT_FALSE(createSd_(bad));
  }
  EXPECT_EQ(madeUp, 0);
}

TEST_F(ClientApi, CreateProfile) {
  Shape(Folder(1, 0, "Contacts"));
  EXPECT_FALSE(createProfile_(nullptr, 0, nullptr));
  EXPECT_EQ(lastError_(nullptr), E_INVALIDARG);
  EXPECT_FALSE(createProfile_("", 0, nullptr));
  EXPECT_EQ(lastError_(nullptr), E_INVALIDARG);

  EXPECT_TRUE(createProfile_("Empty", 0, nullptr)) << "a count of 0 makes an empty profile";
  EXPECT_EQ(lastError_(nullptr), 0);
  UABHANDLE h = Open("Empty");
  ASSERT_NE(h, nullptr) << "an empty profile logs on";
  Close(h);

  // A service name of 32 bytes without terminator is read within them.
  UabServiceDesc desc{};
  memset(desc.ServiceName, 'W', sizeof desc.ServiceName);
  desc.Unused = 0x41414141;
  EXPECT_FALSE(createProfile_("Long", 1, &desc));
  EXPECT_LT(lastError_(nullptr), 0);
  EXPECT_NE(lastError_(nullptr), E_INVALIDARG);
  EXPECT_FALSE(Loaded("abookstore.dll"));

  // The WAB service gets the path and flag 0x10000.
  MakeProfile();
  std::string log = ShapeLog();
  EXPECT_NE(log.find("value=C:\\book.wab"), std::string::npos) << log;
}

TEST_F(ClientApi, AdminProfilesCancelledIsTrueWithTheCancelResult) {
  Shape(Folder(1, 0, "Contacts"));
  EXPECT_FALSE(admin_(nullptr, "Profiles")) << "no such profile";
  EXPECT_EQ(lastError_(nullptr), MAPI_E_NOT_FOUND);
  MakeProfile();
  // The store's profile editor answers Cancel until one is installed.
  EXPECT_TRUE(admin_(nullptr, "Profiles"));
  EXPECT_EQ(lastError_(nullptr), MAPI_E_USER_CANCEL);
  EXPECT_FALSE(Loaded("abookstore.dll"));
}

// The help file: the printer driver folder's "3" on Windows 2000, XP and
// Server 2003, else the system folder; each dialog's pairs.
TEST_F(ClientApi, HelpPathOnEachVersion) {
  struct Case {
    const char* version;
    bool nt5;
  } cases[] = {{"98", false}, {"nt4", false}, {"2000", true}, {"xp", true}, {"2003", true}, {"vista", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(tltest::RunMkroot(std::string("--test-modules --version ") + c.version), 0);
    char dir[MAX_PATH] = {};
    std::string want;
    if (c.nt5) {
      DWORD needed = 0;
      ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed));
      want = std::string(dir) + "\\3\\faxhelp50.hlp";
    } else {
      GetSystemDirectoryA(dir, sizeof dir);
      want = std::string(dir) + "\\faxhelp50.hlp";
    }
    SetWinVersionQuery(nullptr);  // the root's version, asked again
    EXPECT_EQ(abookapi::GetFaxHelpFilePath(), want) << c.version;
  }
  tltest::WriteRootFile("c/WINDOWS/system32/abooksv50.ini", kServices);
  EXPECT_EQ(Scripted("window template=129\nhelp id=1004\nrclick id=1005\nclick id=2\n", [&] { Open(); }), 0u)
      << Journal();
  std::string j = Journal();
  EXPECT_NE(j.find("command=HELP_WM_HELP control=1004 context=" + std::to_string(0x808103ECu)), std::string::npos) << j;
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU"), std::string::npos) << j;
}

// A second open while the setup dialog of another process is open brings
// that dialog to the front and answers null with 1.
TEST_F(ClientApi, SecondOpenWhileAnotherProcessSetsUp) {
  tltest::LinkRootFile("c/tests/abookclient", tltest::Program("abookclient"));
  tltest::WriteRootFile("child.ui", "timeout 60000\nwindow template=129\nwait 50000\nclick id=2\n");
  setenv("TESSALINE_UI_SCRIPT", (tltest::Root() + "/child.ui").c_str(), 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  char line[] = "C:\\tests\\abookclient open";
  bool started = CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
  unsetenv("TESSALINE_UI_SCRIPT");
  ASSERT_TRUE(started);
  std::string title = Ansi("设置 Windows 地址簿");
  HWND dialog = nullptr;
  for (DWORD waited = 0; waited < kLimit && !dialog; waited += 20) {
    HWND w = FindWindowA("#32770", title.c_str());
    if (w && GetWindowLongPtrA(w, GWLP_USERDATA) == 5)
      dialog = w;
    else
      Sleep(20);
  }
  ASSERT_NE(dialog, nullptr) << Journal();
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(lastError_(nullptr), 1);
  EXPECT_EQ(GetForegroundWindow(), dialog);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLimit), WAIT_OBJECT_0) << "the child ends";
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// ---- the setup of the Windows Address Book ----

const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

void SetValue(HKEY root, const char* key, const char* name, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

std::string GetValue(HKEY root, const char* key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[600] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

std::string UserName() {
  char name[260] = {};
  DWORD n = sizeof name;
  return GetUserNameA(name, &n) ? name : "ORvik";
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

const char kProductKey[] = "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\WAB";

class WabSetup : public AbookTest {
 protected:
  void SetUp() override {
    AbookTest::SetUp();
    Shape(Folder(1, 0, "Contacts"));
  }
};

// The first open on a root without a profile: the setup dialog with
// "create", the product's file made through WABOpen, the profile made and
// logged on; a later open finds the profile.
TEST_F(WabSetup, FreshRootMakesFileAndProfile) {
  SetValue(HKEY_CURRENT_USER, kShellFolders, "AppData", "C:\\Users\\Data\\");
  UABHANDLE h = nullptr;
  DWORD s = Scripted(
      "window template=129\nexpect id=1004 checked\nexpect id=1005 disabled\nexpect id=1001 disabled\nclick id=1\n",
      [&] { h = Open(); });
  EXPECT_EQ(s, 0u) << Journal();
  ASSERT_NE(h, nullptr) << std::hex << lastError_(nullptr);
  EXPECT_EQ(lastError_(nullptr), 0);
  std::string file = "C:\\Users\\Data\\Vorel\\ZY5\\" + UserName() + ".wab";
  EXPECT_TRUE(Exists(file)) << file;
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, kProductKey, "WAB File Name"), file);
  EXPECT_NE(ShapeLog().find("value=" + file), std::string::npos) << "the service keeps the file's path";
  Close(h);
  EXPECT_EQ(Count(Journal(), "dialog-begin"), 1u);
  h = Open();
  EXPECT_NE(h, nullptr) << "the profile is found";
  EXPECT_EQ(Count(Journal(), "dialog-begin"), 1u) << "without the dialog";
}

TEST_F(WabSetup, CancelledGivesNullAndOne) {
  UABHANDLE h = nullptr;
  EXPECT_EQ(Scripted("window template=129\nclick id=2\n", [&] { h = Open(); }), 0u) << Journal();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(lastError_(nullptr), 1);
  // A null profile name: the setup is offered and the profile cannot be made.
  EXPECT_EQ(Scripted("window template=129\nclick id=1\n", [&] { h = Open(nullptr); }), 0u) << Journal();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(lastError_(nullptr), E_INVALIDARG);
}

// An existing Windows Address Book of the user is offered and chosen.
TEST_F(WabSetup, ExistingFileChosen) {
  SetValue(HKEY_CURRENT_USER, "Software\\microsoft\\WAB\\WAB4\\Wab File Name", nullptr, "C:\\Mine\\own.wab");
  UABHANDLE h = nullptr;
  EXPECT_EQ(Scripted("window template=129\nexpect id=1005 checked\nexpect id=1001 enabled\n"
                     "expect id=1001 text=\"C:\\\\Mine\\\\own.wab\"\nclick id=1004\nexpect id=1001 disabled\n"
                     "click id=1005\nclick id=1\n",
                     [&] { h = Open(); }),
            0u)
      << Journal();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(ShapeLog().find("value=C:\\Mine\\own.wab"), std::string::npos) << ShapeLog();
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, kProductKey, "WAB File Name"), "<no key>") << "no file was made";
}

TEST_F(WabSetup, FileCreationCases) {
  struct Case {
    const char* appData;  // null: no value
    std::string expectDir;
    const char* why;
  } cases[] = {
      {nullptr, "\\Vorel\\ZY5\\", "no AppData: below the drive's root"},
      {"C:\\AD", "C:\\AD\\Vorel\\ZY5\\", "a backslash is added"},
  };
  for (const Case& c : cases) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_WRITE, &k) == ERROR_SUCCESS) {
      RegDeleteValueA(k, "AppData");
      RegCloseKey(k);
    }
    if (c.appData) SetValue(HKEY_CURRENT_USER, kShellFolders, "AppData", c.appData);
    std::string path = abookapi::CreateProductWabFile();
    EXPECT_EQ(path, c.expectDir + UserName() + ".wab") << c.why;
    EXPECT_TRUE(Exists(path)) << c.why;
  }
  // A path past 259 bytes is refused whole: nothing cut, nothing made.
  SetValue(HKEY_CURRENT_USER, kShellFolders, "AppData", "C:\\" + std::string(240, 'a'));
  std::string before = GetValue(HKEY_CURRENT_USER, kProductKey, "WAB File Name");
  EXPECT_EQ(abookapi::CreateProductWabFile(), "");
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, kProductKey, "WAB File Name"), before);
  // An AppData value longer than 260 bytes is read within them.
  SetValue(HKEY_CURRENT_USER, kShellFolders, "AppData", "C:\\" + std::string(400, 'b'));
  EXPECT_EQ(abookapi::CreateProductWabFile(), "");
}

TEST_F(WabSetup, WabOpenFailingWritesTheValueAndMakesNoProfile) {
  SetValue(HKEY_CURRENT_USER, kShellFolders, "AppData", "C:\\AD");
  tltest::WriteRootFile(".tessaline/system.ini", "[Wab32]\nFailMethod=WABOpen\nFailResult=0x80004005\n");
  UABHANDLE h = nullptr;
  EXPECT_EQ(Scripted("window template=129\nclick id=1\n", [&] { h = Open(); }), 0u) << Journal();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(lastError_(nullptr), MAPI_E_LOGON_FAILED) << "the failed logon's result stays";
  EXPECT_FALSE(Exists("C:\\AD\\Vorel\\ZY5\\" + UserName() + ".wab"));
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, kProductKey, "WAB File Name"), "C:\\AD\\Vorel\\ZY5\\" + UserName() + ".wab")
      << "written also when WABOpen failed";
}

}  // namespace

namespace {

// Without the store library: the setup is still offered, and every call
// answers E_FAIL (1 when the setup is cancelled).
TEST_F(WabSetup, StoreLibraryMissing) {
  MakeProfile();  // a profile the store would log on to
  tltest::WriteRootFile(".tessaline/faults.ini", "[modules]\nAbsent=abookstore\n");
  struct Case {
    const char* answer;
    HRESULT last;
    const char* why;
  } cases[] = {
      {"click id=1\n", E_FAIL, "OK: the profile cannot be made without the store"},
      {"click id=2\n", 1, "Cancel: null with 1"},
  };
  for (const Case& c : cases) {
    UABHANDLE h = reinterpret_cast<UABHANDLE>(1);
    EXPECT_EQ(Scripted(std::string("window template=129\n") + c.answer, [&] { h = Open(); }), 0u) << Journal();
    EXPECT_EQ(h, nullptr) << c.why;
    EXPECT_EQ(lastError_(nullptr), c.last) << c.why;
  }
  EXPECT_EQ(Count(Journal(), "dialog-begin"), 2u);

  // The calls that bind the store on their own: E_FAIL, never the result
  // an earlier call left (here the cancel's 1).
  EXPECT_FALSE(createProfile_("Other", 0, nullptr));
  EXPECT_EQ(lastError_(nullptr), E_FAIL);
  ASSERT_TRUE(TlUiRunScript("timeout 60000\nwindow template=129\nclick id=2\n"));
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  EXPECT_EQ(lastError_(nullptr), 1);
  EXPECT_FALSE(admin_(nullptr, "Profiles"));
  EXPECT_EQ(lastError_(nullptr), E_FAIL);
  EXPECT_FALSE(Loaded("abookstore.dll"));
}

}  // namespace

namespace {

// The keys mail users keep for sorting give the order of their texts: names
// bytewise (long common prefixes, bytes past 0x7F, a name that is a prefix
// of another) and fax numbers digit by digit, past the 16 digits a key holds.
TEST(Sorting, KeysGiveTheOrderOfTheTexts) {
  const char* names[] = {"",
                         "a",
                         "Contact 000001",
                         "Contact 00000",
                         "0123456789abcdef",
                         "0123456789abcdeg",
                         "0123456789abcdef0",
                         "0123456789abcdef1",
                         "0123456789abcdef",
                         "\xd6\xd0\xce\xc4",
                         "\xb0\xa1",
                         "z\x80"};
  const char* faxes[] = {"",
                         "1",
                         "(010) 1234-5678",
                         "010 12345678",
                         "1234567890123456",
                         "12345678901234567",
                         "12345678901234568",
                         "123456789012345",
                         "9"};
  std::vector<std::unique_ptr<abookapi::AbMailUserItem>> keyed, plain;
  for (const char* n : names)
    for (const char* f : faxes) {
      for (auto* list : {&keyed, &plain}) {
        auto item = std::make_unique<abookapi::AbMailUserItem>();
        item->name = n;
        item->businessFax = f;
        item->MakeSortKeys();
        list->push_back(std::move(item));
      }
      plain.back()->keyed = false;  // compared by the texts alone
    }
  for (int column : {0, 1, 2})
    for (size_t i = 0; i < keyed.size(); ++i)
      for (size_t j = 0; j < keyed.size(); ++j) {
        int withKeys = abookapi::CompareRecipEntries(keyed[i].get(), keyed[j].get(), column);
        int texts = abookapi::CompareRecipEntries(plain[i].get(), plain[j].get(), column);
        ASSERT_EQ(withKeys, texts) << column << ": " << keyed[i]->name << "/" << keyed[i]->businessFax << " against "
                                   << keyed[j]->name << "/" << keyed[j]->businessFax;
        if (column == 0) {
          int bytes = keyed[i]->name.compare(keyed[j]->name);
          if (bytes) {
            ASSERT_EQ(withKeys, bytes < 0 ? -1 : 1) << keyed[i]->name << " / " << keyed[j]->name;
          }
        }
      }
}

}  // namespace
