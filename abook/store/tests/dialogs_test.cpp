// The store's address-book list and register dialogs, run by EditProfile and
// CreateProfile and answered by UI scripts: the list, the buttons' states,
// the profile's services afterwards and the journal's message boxes and help.
#include <algorithm>
#include <cstring>

#include "store_module.h"
#include "win/user.h"

namespace {

constexpr char kProfile[] = "P";
// Goes before the steps meant for the list dialog. It is repeated after steps that close a dialog
// on top, because the register dialog uses the same control numbers: id=1005 is the profile's
// services here and the catalogue there.
constexpr char kList[] = "timeout 6000000\nwindow caption=\"地址簿\"\n";
// Needs the list dialog as the current window: it clicks Register there, then turns to the dialog
// that opens. The steps after it act on the register dialog until kList is given again.
constexpr char kRegister[] = "click id=1006\nwindow caption=\"注册地址簿\"\n";

std::string UiJournal() { return tltest::ReadRootFile("ui/journal.txt"); }

// Runs the dialogs on one profile, "P". Tests fill it with Add, drive the dialog with Edit, then
// compare Names or List with what they expect. The script supplies the user's side, so a test
// states both the clicks and the control states to be met on the way.
class StoreDialogs : public StoreModuleTest {
 protected:
  void SetUp() override {
    StoreModuleTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so the failure has
    // to be tested here before going on.
    if (HasFatalFailure()) return;
    // Two catalogue entries, because the list dialog disables Register when the catalogue has one.
    Services("[Services]\nABPROV=Test Provider\nMULTI=Multi\n");
    admin_ = Admin();
    ASSERT_NE(admin_, nullptr);
    ASSERT_EQ(admin_->CreateProfile(const_cast<char*>(kProfile), 0, 0), S_OK);
    ASSERT_EQ(admin_->AdminServices(const_cast<char*>(kProfile), 0, &services_), S_OK);
  }
  void TearDown() override {
    // SetUp can stop at a failed ASSERT with these still null. They are released before the base
    // class takes its environment down.
    if (services_) services_->Release();
    if (admin_) admin_->Release();
    StoreModuleTest::TearDown();
  }

  // The services file: the list section given, the provider sections with
  // support files that the system folder holds.
  void Services(const std::string& list, const std::string& extra = "") {
    // Replaces the whole file, so a test can call this again to change the catalogue. The list and
    // the extra sections are joined as they stand, so each must end with a newline.
    WriteWindowsFile(SystemFile("abooksv50.ini"),
                     list + extra +
                         "[ABPROV]\nPR_DISPLAY_NAME=Test Provider\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
                         "PR_SERVICE_ENTRY_NAME=ABServiceEntry\nPR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY\n"
                         "PR_SERVICE_SUPPORT_FILES=tlmod_abprov\n"
                         "[MULTI]\nPR_DISPLAY_NAME=Multi\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
                         "PR_SERVICE_ENTRY_NAME=ABServiceEntry\nPR_SERVICE_SUPPORT_FILES=tlmod_abprov.dll\n");
  }

  // Adds a service with a display name and resource flags; its UID.
  MAPIUID Add(const char* service, const char* name, ULONG flags) {
    // CreateMsgService does not return the new UID, so it is found by comparing the list before
    // and after. UIDs are compared rather than names, because two services may show the same name.
    // If the creation failed, the UID stays zero.
    std::vector<std::pair<std::string, MAPIUID>> before = List();
    EXPECT_EQ(services_->CreateMsgService(const_cast<char*>(service), const_cast<char*>(name), nullptr, 0, 0, 0), S_OK);
    MAPIUID uid{};
    for (const auto& [shown, u] : List()) {
      bool old = false;
      for (const auto& [s, b] : before) old = old || !memcmp(b.ab, u.ab, 16);
      if (!old) uid = u;
    }
    // The creation call has no argument for resource flags, so they are set afterwards, together
    // with the name the test wants to see in the list.
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_RESOURCE_FLAGS;
    v[0].Value.l = static_cast<LONG>(flags);
    v[1].ulPropTag = PR_DISPLAY_NAME;
    v[1].Value.lpszA = const_cast<char*>(name);
    LPMAPIPROP unused = nullptr;
    EXPECT_EQ(services_->ConfigureMsgService(&uid, 0, 0, 2, v, &unused), S_OK);
    return uid;
  }

  // The profile's services: display name and UID, in table order.
  std::vector<std::pair<std::string, MAPIUID>> List() {
    std::vector<std::pair<std::string, MAPIUID>> out;
    // A service admin opened for this call, so the answer does not depend on what services_ may
    // have read before a dialog changed the profile.
    IMsgServiceAdmin* fresh = nullptr;
    EXPECT_EQ(admin_->AdminServices(const_cast<char*>(kProfile), 0, &fresh), S_OK);
    if (!fresh) return out;
    LPMAPITABLE t = nullptr;
    EXPECT_EQ(fresh->GetMsgServiceTable(0, &t), S_OK);
    // The column order fixes what the loop reads: row[0] is the name, row[1] the UID. The tags are
    // still checked, since a value that is absent comes back under an error tag. A row without a
    // name is kept as "", and one whose UID is not 16 bytes is kept with a zero UID, so the list's
    // size still counts it.
    SizedSPropTagArray(2, tags) = {2, {PR_DISPLAY_NAME, PR_SERVICE_UID}};
    t->SetColumns(reinterpret_cast<LPSPropTagArray>(&tags), 0);
    LPSRowSet rows = nullptr;
    for (const auto& row : Rows(t, &rows)) {
      MAPIUID uid{};
      if (row[1].ulPropTag == PR_SERVICE_UID && row[1].Value.bin.cb == 16) memcpy(uid.ab, row[1].Value.bin.lpb, 16);
      out.emplace_back(row[0].ulPropTag == PR_DISPLAY_NAME ? row[0].Value.lpszA : "", uid);
    }
    freeRows_(rows);
    t->Release();
    fresh->Release();
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& [name, uid] : List()) out.push_back(name);
    return out;
  }

  // EditProfile under the script; its result.
  HRESULT Edit(const std::string& steps) {
    // Emptied first, so that a later count of message boxes covers this run alone.
    tltest::WriteRootFile("ui/journal.txt", "");
    // The script has to be started before EditProfile, which does not return until its dialog is
    // closed by the script's steps. The wait after it confirms that the script ran to its end;
    // zero is success. On failure the journal is printed to show how far the dialogs got.
    EXPECT_TRUE(TlUiRunScript((std::string(kList) + steps).c_str())) << UiJournal();
    HRESULT hr = admin_->EditProfile(const_cast<char*>(kProfile), 0, 0);
    EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
    return hr;
  }

  IProfAdmin* admin_ = nullptr;
  IMsgServiceAdmin* services_ = nullptr;
};

size_t Count(const std::string& text, const std::string& part) {
  // The search resumes one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa", at 0 and at 1.
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(StoreDialogs, ButtonsFollowTheSelectedServicesFlags) {
  // Flag 0x10000 goes with a disabled Delete (1007), 0x20000 with a disabled Edit (1008), and a
  // service with neither keeps both buttons.
  Add("MULTI", "Locked", 0x10000);
  Add("MULTI", "Fixed", 0x20000);
  Add("MULTI", "Free", 0);
  std::vector<std::string> before = Names();
  ASSERT_EQ(before.size(), 3u);
  std::string steps = "expect id=1005 rows=3\nexpect id=1006 enabled\n";
  // The steps are built from the order the table gave, not from the order of the Add calls. If row
  // 1 is "Fixed", its steps expect 1007 enabled and 1008 disabled.
  for (int row = 0; row < 3; ++row) {
    steps += "select id=1005 row=" + std::to_string(row) + "\n";
    bool locked = before[row] == "Locked", fixed = before[row] == "Fixed";
    steps += std::string("expect id=1007 ") + (locked ? "disabled" : "enabled") + "\n";
    steps += std::string("expect id=1008 ") + (fixed ? "disabled" : "enabled") + "\n";
  }
  EXPECT_EQ(Edit(steps + "click id=1\n"), S_OK);
  EXPECT_EQ(Names(), before);
}

// A Delete that leaves a locked service selected moves the focus and the
// default button from Delete to Edit.
TEST_F(StoreDialogs, DisabledDeleteHandsFocusToEdit) {
  Add("MULTI", "Free", 0);
  Add("MULTI", "Locked", 0x10000);
  // Delete is reached by Tab and pressed with Space so that it holds the focus when it becomes
  // disabled. The check that 1007 is focused comes first, otherwise the later check on 1008 would
  // not show that the focus moved.
  std::string steps =
      "select id=1005 \"Free\"\nkey id=1005 Tab Tab Tab\nexpect id=1007 focused\nkey id=1007 Space\n"
      "expect id=1005 rows=1\nexpect id=1007 disabled\nexpect id=1008 focused\nclick id=2\n";
  EXPECT_EQ(Edit(steps), MAPI_E_USER_CANCEL);
  EXPECT_EQ(Names().size(), 2u) << "Cancel restores the deleted service";
}

TEST_F(StoreDialogs, RegisterIsDisabledWithOneCatalogueService) {
  Services("[Services]\nMULTI=Multi\n");
  Add("MULTI", "Only", 0);
  EXPECT_EQ(Edit("expect id=1006 disabled\nclick id=1\n"), S_OK);
  // Without a services file the list still works.
  ASSERT_TRUE(DeleteFileA(SystemFile("abooksv50.ini").c_str()));
  // There is no select step before the click on Delete, so it acts on the row selected when the
  // dialog opens. This run ends with OK, and so the profile is left empty.
  EXPECT_EQ(Edit("expect id=1006 disabled\nexpect id=1005 rows=1\nclick id=1007\nclick id=1\n"), S_OK);
  EXPECT_TRUE(Names().empty());
}

TEST_F(StoreDialogs, RegisterAddsAndSelectsTheNewService) {
  Add("MULTI", "First", 0);
  // The two counts of 2 differ in meaning: in the register dialog they are the catalogue's
  // entries, ABPROV and MULTI; back in the list they are the profile's services, "First" and the
  // new "Multi" at row 1.
  std::string steps = std::string(kRegister) + "expect id=1005 rows=2\nselect id=1005 \"Multi\"\nclick id=1\n" + kList +
                      "expect id=1005 rows=2\nexpect id=1005 row 1=\"Multi\"\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(StoreDialogs, RegisterRefusalsShowTheirMessages) {
  Add("ABPROV", "Single", 0);
  // A single-copy service the profile has: message 4, list unchanged.
  std::string steps = std::string(kRegister) + "select id=1005 \"Test Provider\"\nclick id=1\n" +
                      "answer text=\"所选的地址簿已存在。\" OK\n" + kList + "expect id=1005 rows=1\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Count(UiJournal(), "message-box"), 1u) << UiJournal();
  // The service entry failing the creation: message 5.
  unsigned uses = 0;
  // A provider failure is set for the nth call of a name, so the calls already journaled are
  // counted first. After three ServiceEntry lines the fourth call is made to fail, with E_FAIL.
  // The count must be taken after Add, which itself creates a service.
  for (const std::string& line : JournalLines()) uses += line.rfind("ServiceEntry", 0) == 0;
  FailProviderCall("ServiceEntry " + std::to_string(uses + 1) + " 80004005");
  // As with the refusal above, the script goes straight from the message to the list, so a failed
  // creation closes the register dialog.
  steps = std::string(kRegister) + "select id=1005 \"Multi\"\nclick id=1\nanswer text=\"添加地址簿失败。\" OK\n" +
          kList + "expect id=1005 rows=1\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Names(), std::vector<std::string>{"Single"});
}

TEST_F(StoreDialogs, RegisterChecksTheSupportFiles) {
  const std::string longName(65, 'L');
  // GONE names one support file that exists and one that does not, so finding the first is not
  // enough to pass. NONE has no support files entry. The long name is both the catalogue key and
  // the section name, and its support file exists, so that service gets past the file check and
  // fails at its creation.
  Services("[Services]\nABPROV=Test Provider\nMULTI=Multi\nGONE=Gone\nNONE=None\n" + longName + "=Long\n",
           "[GONE]\nPR_DISPLAY_NAME=Gone\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n"
           "PR_SERVICE_SUPPORT_FILES=tlmod_abprov.dll,nothere\n"
           "[NONE]\nPR_DISPLAY_NAME=None\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\nPR_SERVICE_ENTRY_NAME=ABServiceEntry\n"
           "[" +
               longName +
               "]\nPR_DISPLAY_NAME=Long\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
               "PR_SERVICE_ENTRY_NAME=ABServiceEntry\nPR_SERVICE_SUPPORT_FILES=tlmod_abprov.dll\n");
  struct Case {
    const char* shown;
    const char* message;
  } cases[] = {
      {"Gone", "丢失所选地址簿的服务支持文件。"},
      {"None", "无服务支持文件属性。"},
  };
  for (const Case& c : cases) {
    // These refusals leave the register dialog open, unlike a failed creation. The first click on
    // id=2 closes it and the second cancels the list, hence MAPI_E_USER_CANCEL.
    std::string steps = std::string(kRegister) + "select id=1005 \"" + c.shown + "\"\nclick id=1\nanswer text=\"" +
                        c.message + "\" OK\nclick id=2\n" + kList + "click id=2\n";
    EXPECT_EQ(Edit(steps), MAPI_E_USER_CANCEL) << c.shown;
    EXPECT_EQ(Count(UiJournal(), "message-box"), 1u) << c.shown << UiJournal();
  }
  // A 65-byte service name is not cut to another's: the creation fails.
  std::string steps = std::string(kRegister) + "select id=1005 \"Long\"\nclick id=1\n" +
                      "answer text=\"添加地址簿失败。\" OK\n" + kList + "click id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Count(UiJournal(), "message-box"), 1u) << UiJournal();
  EXPECT_TRUE(Names().empty());
}

TEST_F(StoreDialogs, SupportFileBesideTheStoreLibraryPasses) {
  // Only the store's own folder holds it: the standard search misses it.
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(store_, path, sizeof path), 0u);
  std::string folder(path);
  // Cuts the path after its last separator and keeps the separator, so a file name can be appended
  // directly: "C:\x\store.dll" becomes "C:\x\".
  folder.resize(folder.find_last_of("\\/") + 1);
  char found[MAX_PATH] = {};
  if (SearchPathA(nullptr, "besideonly.dll", nullptr, sizeof found, found, nullptr))
    GTEST_SKIP() << "the store's folder is on the search path";
  // One byte of text is enough, because the support file has to be found and not loaded; the
  // service's own library is tlmod_abprov.dll.
  WriteWindowsFile(folder + "besideonly.dll", "x");
  Services("[Services]\nABPROV=Test Provider\nBESIDE=Beside\n",
           "[BESIDE]\nPR_DISPLAY_NAME=Beside\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
           "PR_SERVICE_ENTRY_NAME=ABServiceEntry\nPR_SERVICE_SUPPORT_FILES=besideonly.dll\n");
  std::string steps = std::string(kRegister) + "select id=1005 \"Beside\"\nclick id=1\n" + kList +
                      "expect id=1005 rows=1\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Count(UiJournal(), "message-box"), 0u) << UiJournal();
  EXPECT_EQ(Names().size(), 1u);
  // The checks since the file was written are EXPECTs, so a failure among them still reaches this
  // removal and the file does not stay for later tests.
  DeleteFileA((folder + "besideonly.dll").c_str());
}

TEST_F(StoreDialogs, DeleteSelectsTheNextOrTheLast) {
  Add("MULTI", "A", 0);
  Add("MULTI", "B", 0);
  Add("MULTI", "C", 0);
  std::vector<std::string> names = Names();
  // Rows 0, 1, 2 lose row 1, so names[2] moves up to row 1. That row is selected and deleted in
  // turn, which leaves names[0]. The names come from the table, so the order of creation does not
  // matter.
  std::string steps = "select id=1005 row=1\nclick id=1007\nexpect id=1005 rows=2\nexpect id=1005 row 1=\"" + names[2] +
                      "\"\nselect id=1005 row=1\nclick id=1007\nexpect id=1005 rows=1\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Names(), std::vector<std::string>{names[0]});
  EXPECT_EQ(Count(UiJournal(), "message-box"), 0u) << "no question is asked";
}

TEST_F(StoreDialogs, CancelRestoresTheServices) {
  Add("MULTI", "A", 0);
  Add("MULTI", "B", 0);
  std::vector<std::string> before = Names();
  // One run deletes a service, registers another and presses Edit before it cancels, so Cancel has
  // to undo a series of changes. A leftover "Multi" or a missing "A" or "B" would show in the
  // comparison of names.
  std::string steps = std::string("click id=1007\n") + kRegister + "select id=1005 \"Multi\"\nclick id=1\n" + kList +
                      "click id=1008\nclick id=2\n";
  EXPECT_EQ(Edit(steps), MAPI_E_USER_CANCEL);
  EXPECT_EQ(Names(), before);
}

TEST_F(StoreDialogs, ContextHelpSkipsRegisterAndDelete) {
  Add("MULTI", "A", 0);
  std::string steps;
  // Two ways to ask for help: the "help" steps are journaled as HELP_WM_HELP and the right clicks
  // as HELP_CONTEXTMENU. Both must give context 3329 for the list and 3331 for Edit, where they
  // are checked. Contexts 3330 and 3332 must be absent from the whole journal, whichever way help
  // was asked.
  for (int id : {2005, 1005, 1006, 1007, 1008, 1, 2}) steps += "help id=" + std::to_string(id) + "\n";
  for (int id : {1005, 1006, 1007, 1008}) steps += "rclick id=" + std::to_string(id) + "\n";
  EXPECT_EQ(Edit(steps + "click id=2\n"), MAPI_E_USER_CANCEL);
  std::string j = UiJournal();
  EXPECT_NE(j.find("faxhelp50.hlp"), std::string::npos) << j;
  EXPECT_NE(j.find("command=HELP_WM_HELP control=2005 context=3329"), std::string::npos) << j;
  EXPECT_NE(j.find("command=HELP_WM_HELP control=1008 context=3331"), std::string::npos) << j;
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU control=1005 context=3329"), std::string::npos) << j;
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU control=1008 context=3331"), std::string::npos) << j;
  EXPECT_EQ(j.find("context=3330"), std::string::npos) << j;
  EXPECT_EQ(j.find("context=3332"), std::string::npos) << j;
}

TEST_F(StoreDialogs, CreateProfileThroughTheDialog) {
  // Edit cannot be used here, since CreateProfile opens the dialog, so this test clears the
  // journal, starts the script and waits for it itself.
  tltest::WriteRootFile("ui/journal.txt", "");
  ASSERT_TRUE(TlUiRunScript((std::string(kList) + "click id=2\n").c_str()));
  EXPECT_EQ(admin_->CreateProfile(const_cast<char*>("Dropped"), 0, MAPI_DIALOG), MAPI_E_USER_CANCEL);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
  HKEY key = nullptr;
  // Cancel must undo the creation as well as the changes in the dialog: no registry key for the
  // profile may remain.
  EXPECT_NE(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\Dropped", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  ASSERT_TRUE(TlUiRunScript((std::string(kList) + kRegister + "select id=1005 \"Multi\"\nclick id=1\n" + kList +
                             "expect id=1005 rows=1\nclick id=1\n")
                                .c_str()));
  EXPECT_EQ(admin_->CreateProfile(const_cast<char*>("Kept"), 0, MAPI_DIALOG), S_OK);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\Kept", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

namespace {

constexpr char kWabSection[] =
    "[WAB]\nPR_DISPLAY_NAME=Windows Address Book\nPR_SERVICE_DLL_NAME=abookwab.dll\n"
    "PR_SERVICE_ENTRY_NAME=WABServiceEntry\nPR_SERVICE_SUPPORT_FILES=abookwab.dll\n";
constexpr char kWabDialog[] = "window caption=\"添加/编辑 Windows 地址簿\"\n";

// The WAB provider's configuration dialog behind Register and Edit.
class StoreDialogsWab : public StoreDialogs {
 protected:
  void SetUp() override {
    StoreDialogs::SetUp();
    if (HasFatalFailure()) return;
    // Replaces the file that the base SetUp wrote with a catalogue that offers the WAB provider
    // instead of MULTI. It still has two entries, which Register needs to be enabled.
    Services("[Services]\nABPROV=Test Provider\nWAB=Windows Address Book\n", kWabSection);
    CreateDirectoryA("C:\\books", nullptr);
    WriteWindowsFile("C:\\books\\a.wab", "");
  }
  // Fills in and confirms the provider's dialog, then returns to the list, so callers can append
  // list steps directly. The caller must already have made the step that opens the dialog. The C++
  // escapes leave doubled backslashes in the script's quoted path.
  static std::string Configure(const std::string& name) {
    return std::string(kWabDialog) + "type id=1002 \"" + name +
           "\"\ntype id=1001 \"C:\\\\books\\\\a.wab\"\nclick id=1\n" + kList;
  }
};

// Each Edit configures the selected service through its own section: the
// second service's values are not written into the first one's.
TEST_F(StoreDialogsWab, EditOfEachServiceSavesItsOwnValues) {
  Add("WAB", "Alpha", 0);
  Add("WAB", "Beta", 0);
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  // The table's order is not assumed. With two services the other row is 1 - alpha: if "Alpha" is
  // at row 0, "Alpha2" is expected there and "Beta2" at row 1, so an edit must also keep its row.
  int alpha = names[0] == "Alpha" ? 0 : 1;
  std::string steps = "select id=1005 \"Alpha\"\nclick id=1008\n" + Configure("Alpha2") + "expect id=1005 row " +
                      std::to_string(alpha) + "=\"Alpha2\"\nselect id=1005 \"Beta\"\nclick id=1008\n" +
                      Configure("Beta2") + "expect id=1005 row " + std::to_string(1 - alpha) +
                      "=\"Beta2\"\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  std::vector<std::string> after = Names();
  // Sorted because the row positions were checked in the script; here just the saved names matter.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"Alpha2", "Beta2"}));
}

TEST_F(StoreDialogsWab, CancelAfterEditKeepsTheOldName) {
  Add("WAB", "Alpha", 0);
  // The list must show "Renamed" before the cancel, which proves that the edit took effect and was
  // then undone, not that it was never made.
  EXPECT_EQ(Edit("click id=1008\n" + Configure("Renamed") + "expect id=1005 row 0=\"Renamed\"\nclick id=2\n"),
            MAPI_E_USER_CANCEL);
  EXPECT_EQ(Names(), std::vector<std::string>{"Alpha"});
}

TEST_F(StoreDialogsWab, RegisterThroughTheProviderDialog) {
  // Cancelled in the provider's dialog: nothing shown, nothing added.
  std::string steps = std::string(kRegister) + "select id=1005 \"Windows Address Book\"\nclick id=1\n" + kWabDialog +
                      "click id=2\n" + kList + "expect id=1005 rows=0\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Count(UiJournal(), "message-box"), 0u) << UiJournal();
  EXPECT_TRUE(Names().empty());
  // Confirmed: listed and selected, with the services file's display name
  // (what the provider's dialog set is in a section nobody saves).
  steps = std::string(kRegister) + "select id=1005 \"Windows Address Book\"\nclick id=1\n" + Configure("Typed") +
          "expect id=1005 rows=1\nexpect id=1005 row 0=\"Windows Address Book\"\nexpect id=1008 enabled\nclick id=1\n";
  EXPECT_EQ(Edit(steps), S_OK);
  EXPECT_EQ(Names(), std::vector<std::string>{"Windows Address Book"});
}

}  // namespace

namespace {

// A service key whose UID value holds 8 bytes: the row is not listed (its
// item could be neither edited nor deleted by UID), the others are.
TEST_F(StoreDialogs, RowWithAShortUidIsNotListed) {
  MAPIUID uid = Add("MULTI", "Whole", 0);
  std::string path = std::string("Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\") + kProfile + "\\";
  std::string name;
  // A service's key is named by its UID in lowercase hexadecimal, two digits a byte, so 16 bytes
  // give 32 characters. The padding matters: 0x0a must become "0a".
  for (BYTE b : uid.ab) {
    char hex[3];
    snprintf(hex, sizeof hex, "%.2x", b);
    name += hex;
  }
  HKEY whole = nullptr, shortKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (path + name).c_str(), 0, KEY_READ, &whole), ERROR_SUCCESS);
  // A second service key in the same profile, filled below from the whole one so that it differs
  // by its short UID and its missing name.
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (path + "0011223344556677").c_str(), &shortKey), ERROR_SUCCESS);
  for (DWORD i = 0;; ++i) {
    char value[32];
    // The call overwrites both lengths with the sizes it found, so they are set again for each
    // value. The loop ends at the first call that does not succeed, normally when the values run
    // out.
    DWORD valueLength = sizeof value, type = 0;
    BYTE data[512];
    DWORD size = sizeof data;
    if (RegEnumValueA(whole, i, value, &valueLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // Values are named by their property tag in decimal, so the tag is turned into text for the
    // comparison.
    if (std::to_string(PR_SERVICE_UID) == value) {
      // The record: its total, the data length, the tag, a pad, the count
      // and the data after a head; the UID's 16 bytes become 8.
      ASSERT_GE(size, 16u + 16u);
      // The head is whatever precedes the 16 UID bytes. For a 40-byte record it is 24, so the
      // total becomes 32; the lengths at offsets 4 and 16 become 8, and the last 8 bytes are not
      // written.
      DWORD head = size - 16, total = head + 8, eight = 8;
      memcpy(data, &total, 4);
      memcpy(data + 4, &eight, 4);
      memcpy(data + 16, &eight, 4);
      size = total;
    } else if (std::to_string(PR_DISPLAY_NAME) == value) {
      // The name is left out, so the copy cannot be mistaken for "Whole"; List gives it as an
      // empty string.
      continue;
    }
    ASSERT_EQ(RegSetValueExA(shortKey, value, 0, type, data, size), ERROR_SUCCESS);
  }
  RegCloseKey(whole);
  RegCloseKey(shortKey);
  EXPECT_EQ(List().size(), 2u) << "the store reads both rows";
  // The dialog shows one row although the store has two. Delete then acts on "Whole", the row
  // selected at opening, and OK must leave the unlisted service in the profile.
  EXPECT_EQ(Edit("expect id=1005 rows=1\nexpect id=1005 row 0=\"Whole\"\nclick id=1007\nclick id=1\n"), S_OK);
  EXPECT_EQ(List().size(), 1u) << "the whole row deleted, the short one left";
}

}  // namespace
