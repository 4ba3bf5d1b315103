// The configuration dialog 101 (through the service entry's configure
// context) and the new-entry type dialog 102 (through NewEntry without a
// template), answered by UI scripts: the values the section ends with, the
// messages and help lines in the journal, the end code.
#include <cstring>

#include "wab_fixture.h"

using namespace abwabtest;

namespace {

const char kConfig[] = "timeout 6000000\nwindow caption=\"添加/编辑 Windows 地址簿\"\n";

std::string UiJournal() { return tltest::ReadRootFile("ui/journal.txt"); }

void Touch(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  CloseHandle(h);
}

class WabDialogs : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    Touch("C:\\books\\office.wab");
    ASSERT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
  }
  // Runs context 3 (configure) under the steps; its result.
  HRESULT Configure3(const std::string& steps) {
    EXPECT_TRUE(TlUiRunScript((std::string(kConfig) + steps).c_str())) << UiJournal();
    HRESULT hr = entry_(lib_, 0, 0, MSG_SERVICE_CONFIGURE, 0, nullptr, &section_, &support_);
    EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
    return hr;
  }
};

TEST_F(WabDialogs, ConfigurationDialogRefusesAndStores) {
  const std::string long259 = "C:\\books\\" + std::string(250, 'a');
  struct Case {
    const char* why;
    std::string steps;
    HRESULT want;
    const char* message;  // a text of the journal's message box, or null
    std::string path;     // the path the section ends with ("" none)
  } cases[] = {
      {"a path without extension passes as the .wab file",
       "type id=1002 \"Office\"\ntype id=1001 \"C:\\\\books\\\\office\"\nclick id=1\n", S_OK, nullptr,
       "C:\\books\\office.wab"},
      {"a folder path",
       "type id=1002 \"Office\"\ntype id=1001 \"C:\\\\books\\\\\"\nclick id=1\n"
       "answer text~=\"指定的文件不存在\" OK\nclick id=2\n",
       MAPI_E_USER_CANCEL, "指定的文件不存在", ""},
      {"a blank name",
       "type id=1002 \"   \"\ntype id=1001 \"C:\\\\books\\\\office.wab\"\nclick id=1\n"
       "answer text~=\"未指定名称\" OK\nclick id=2\n",
       MAPI_E_USER_CANCEL, "未指定名称", ""},
      {"259 characters without extension",
       "type id=1002 \"Office\"\ntype id=1001 \"" + std::string("C:\\\\books\\\\") + std::string(250, 'a') +
           "\"\nclick id=1\nanswer text~=\"指定的文件不存在\" OK\nclick id=2\n",
       MAPI_E_USER_CANCEL, "指定的文件不存在", ""},
      {"Chinese characters kept as given",
       "type id=1002 \"通讯录\"\ntype id=1001 \"C:\\\\books\\\\通讯录\"\nclick id=1\n", S_OK, nullptr,
       "C:\\books\\\xCD\xA8\xD1\xB6\xC2\xBC.wab"},
  };
  Touch("C:\\books\\\xCD\xA8\xD1\xB6\xC2\xBC.wab");
  (void)long259;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    section_.strings.clear();
    section_.saves = 0;
    tltest::WriteRootFile("ui/journal.txt", "");
    EXPECT_EQ(Configure3(c.steps), c.want);
    std::string j = UiJournal();
    if (c.message) {
      EXPECT_NE(j.find(c.message), std::string::npos) << j;
      EXPECT_NE(j.find("添加/编辑 Windows 地址簿"), std::string::npos) << "the caption of string 53";
    } else {
      EXPECT_EQ(j.find("message-box"), std::string::npos) << j;
    }
    if (c.path.empty()) {
      EXPECT_EQ(section_.strings.count(PR_WAB_FILE_PATH), 0u);
    } else {
      EXPECT_EQ(section_.strings[PR_WAB_FILE_PATH], c.path);
      EXPECT_FALSE(section_.strings[PR_DISPLAY_NAME].empty());
    }
    EXPECT_EQ(section_.saves, 0) << "the dialog never saves the section";
  }
}

// Browse opens the open-file dialog in the path field's folder; the chosen
// path enters the field lower-cased.
TEST_F(WabDialogs, BrowseStartsInThePathsFolderAndLowerCasesTheChoice) {
  const char kOpen[] = "window caption=\"选择 WAB 文件\"\n";
  std::string steps = "type id=1001 \"C:\\\\file.wab\"\nclick id=1000\n" + std::string(kOpen) +
                      "expect id=1088 text=\"C:\"\nfile cancel\n" + std::string(kConfig) +
                      "type id=1001 \"C:\\\\dir\\\\file.wab\"\nclick id=1000\n" + kOpen +
                      "expect id=1088 text=\"C:\\\\dir\"\nfile cancel\n" + kConfig +
                      "type id=1001 \"file.wab\"\nclick id=1000\n" + kOpen + "file cancel\n" + kConfig +
                      "expect id=1001 text=\"file.wab\"\nclick id=1000\n" + kOpen +
                      "file \"C:\\\\Books\\\\Office.WAB\"\n" + kConfig +
                      "expect id=1001 text=\"c:\\\\books\\\\office.wab\"\ntype id=1002 \"Office\"\nclick id=1\n";
  EXPECT_EQ(Configure3(steps), S_OK);
  EXPECT_EQ(section_.strings[PR_WAB_FILE_PATH], "c:\\books\\office.wab");
  EXPECT_EQ(section_.strings[PR_DISPLAY_NAME], "Office");
}

TEST_F(WabDialogs, ContextHelpOpensTheFaxHelpFile) {
  EXPECT_EQ(Configure3("help id=1002\nrclick id=1000\nclick id=2\n"), MAPI_E_USER_CANCEL);
  std::string j = UiJournal();
  EXPECT_NE(j.find("faxhelp50.hlp"), std::string::npos) << j;
  EXPECT_NE(j.find("context=3841"), std::string::npos) << j;
  EXPECT_NE(j.find("command=HELP_CONTEXTMENU control=1000 context=3843"), std::string::npos) << j;
}

// Creating the service shows the dialog only when the flags allow it.
TEST_F(WabDialogs, CreateShowsTheDialogWhenAllowed) {
  ASSERT_TRUE(TlUiRunScript((std::string(kConfig) + "click id=2\n").c_str()));
  EXPECT_EQ(entry_(lib_, 0, SERVICE_UI_ALLOWED, MSG_SERVICE_CREATE, 0, nullptr, &section_, &support_),
            MAPI_E_USER_CANCEL);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
}

// The name and path already in the section fill the fields.
TEST_F(WabDialogs, TheSectionsValuesFillTheFields) {
  section_.strings[PR_DISPLAY_NAME] = "Kept";
  section_.strings[PR_WAB_FILE_PATH] = "C:\\books\\office.wab";
  EXPECT_EQ(Configure3("expect id=1002 text=\"Kept\"\nexpect id=1001 text=\"C:\\\\books\\\\office.wab\"\nclick id=1\n"),
            S_OK);
}

// NewEntry without a template runs dialog 102: Cancel calls nothing of
// WAB's; OK with no personal address book asks WAB without a template.
TEST_F(WabDialogs, NewEntryAsksForTheEntryType) {
  ProviderTest::Configure("Book");
  ASSERT_EQ(Open(), S_OK);
  ClearJournal();
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  ASSERT_TRUE(TlUiRunScript("timeout 6000000\nwindow caption=\"新建条目\"\nexpect id=1004 rows=2\nclick id=2\n"));
  EXPECT_EQ(provider_->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id), MAPI_E_USER_CANCEL);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
  EXPECT_TRUE(Journal("NewEntry").empty());
  // The contact type, and its template from the personal address book;
  // WAB's own contact dialog then makes the entry.
  ASSERT_TRUE(
      TlUiRunScript("timeout 6000000\nwindow caption=\"新建条目\"\nclick id=1\nwindow caption=\"联系人属性\"\n"
                    "type id=1001 \"New One\"\nclick id=1\n"));
  EXPECT_EQ(provider_->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id), S_OK);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
  ASSERT_TRUE(id);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 4, 16), std::string(reinterpret_cast<const char*>(kUid), 16));
  StoreFree(id);
  std::vector<std::string> asked = Journal("NewEntry");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].substr(asked[0].size() - 10), "template=-") << "a template is passed: " << asked[0];
  // No personal address book: the template stays empty.
  EXPECT_EQ(provider_->Release(), 0u);
  provider_ = nullptr;
  Switches("FailMethod=GetPAB\nFailResult=0x8004010F\nFailCall=1\n");
  ASSERT_EQ(Open(), S_OK);
  ClearJournal();
  ASSERT_TRUE(TlUiRunScript(
      "timeout 6000000\nwindow caption=\"新建条目\"\nclick id=1\nwindow caption=\"联系人属性\"\nclick id=2\n"));
  EXPECT_EQ(provider_->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id), MAPI_E_USER_CANCEL);
  EXPECT_EQ(TlUiWaitScript(6000000), 0u) << UiJournal();
  asked = Journal("NewEntry");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].substr(asked[0].size() - 10), "template=-") << "no template: " << asked[0];
}

}  // namespace
